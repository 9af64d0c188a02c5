#!/usr/bin/env python3
"""A quote service outside Wine for test_launcher's foreign-service test.

Answers every request on 127.0.0.1:80 with a quote answer in the service's
layout, as a plain Linux process (to Wine, a program whose Windows owner cannot
be told), and runs test_launcher.exe under Wine with QUOTARION_FOREIGN_PEER set,
so its test AQuoteServiceThatIsNotThisUsersIsNamedInAMessage runs.

Usage (ctest passes these): launcher_peer.py --test test_launcher.exe
    --runner scripts/wine-run.sh --prefix WINEPREFIX
"""
import argparse
import os
import socket
import subprocess
import sys
import threading

ANSWER_BODY = b'\n// [\n{\n"id": "1"\n,"t" : "MSFT"\n}\n]\n'
ANSWER = (b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
          % len(ANSWER_BODY)) + ANSWER_BODY
FILTER = "LauncherPort80.AQuoteServiceThatIsNotThisUsersIsNamedInAMessage"


def serve_one(conn):
    try:
        conn.settimeout(30)
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = conn.recv(4096)
            if not chunk:
                return
            request += chunk
        conn.sendall(ANSWER)
        conn.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--test", required=True)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--prefix", required=True)
    args = parser.parse_args()

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 80))
    listener.listen(16)

    def accept_loop():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve_one, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    env = dict(os.environ, QUOTARION_FOREIGN_PEER="1")
    done = subprocess.run([args.runner, args.prefix, args.test, "--gtest_filter=" + FILTER],
                          cwd=os.path.dirname(os.path.abspath(args.test)), env=env, capture_output=True, text=True)
    listener.close()
    sys.stdout.write(done.stdout)
    sys.stderr.write(done.stderr)
    if done.returncode == 0 and "[  PASSED  ] 1 test" not in done.stdout:
        print("launcher_peer: the test did not run")
        return 1
    return done.returncode


if __name__ == "__main__":
    sys.exit(main())
