#!/usr/bin/env python3
"""A quote service outside Wine for test_launcher's foreign-service test.

Answers every request on 127.0.0.1:80 with a quote answer in the service's
layout, as a plain Linux process (to Wine, a program whose Windows owner cannot
be told), and runs test_launcher.exe under Wine with QUOTARION_FOREIGN_PEER set,
so its test AQuoteServiceThatIsNotThisUsersIsNamedInAMessage runs.

Usage (ctest passes these): launcher_peer.py --test test_launcher.exe
    --runner scripts/wine-run.sh --prefix WINEPREFIX
"""
import socket
import sys

sys.dont_write_bytecode = True  # the module imported from here leaves no cache in the sources
import port80_peer  # noqa: E402

ANSWER_BODY = b'\n// [\n{\n"id": "1"\n,"t" : "MSFT"\n}\n]\n'
ANSWER = (b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
          % len(ANSWER_BODY)) + ANSWER_BODY
FILTER = "LauncherPort80.AQuoteServiceThatIsNotThisUsersIsNamedInAMessage"


def serve_one(conn):
    try:
        conn.settimeout(30)
        if port80_peer.read_request(conn) is None:
            return
        conn.sendall(ANSWER)
        conn.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    return port80_peer.run(serve_one, "QUOTARION_FOREIGN_PEER", FILTER, "launcher_peer")


if __name__ == "__main__":
    sys.exit(main())
