#!/usr/bin/env python3
"""A history service outside Wine for test_market's peer test.

Serves 127.0.0.1:80 as a plain Linux process (as a live service's side looks to
Wine) and runs test_market.exe under Wine with QUOTARION_HISTORY_PEER set, so its
test AHistoryFromAPeerOutsideWineIsDrawnOnlyWhenWhole runs. Each ticker gets one
kind of answer (see that test): CUT declares its length, sends 80 lines, waits
until the program's side has read them all and resets (SO_LINGER 0); SHORT does
the same but closes gracefully; WHOLE and PLAIN send the whole year, with and
without Content-Length. No probe bytes are ever expected from the program: the
peer only reads the request.

Usage (ctest passes these): history_peer.py --test test_market.exe
    --runner scripts/wine-run.sh --prefix WINEPREFIX
"""
import datetime
import fcntl
import socket
import struct
import sys
import termios
import time

sys.dont_write_bytecode = True  # the module imported from here leaves no cache in the sources
import port80_peer  # noqa: E402

FILTER = "MarketTest.AHistoryFromAPeerOutsideWineIsDrawnOnlyWhenWhole"
DELIVERY_DEADLINE_S = 60


def unread_bytes(conn):
    """Bytes sent on conn that the program's side has not read yet: those not
    acknowledged (in the peer's send queue) and those waiting in the receive
    queue of the program's socket, which is on this machine too (/proc/net/tcp,
    matched by its local port, the peer's remote one)."""
    unacked = struct.unpack("i", fcntl.ioctl(conn.fileno(), termios.TIOCOUTQ, b"\0\0\0\0"))[0]
    program_port = conn.getpeername()[1]
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            local_port = int(fields[1].split(":")[1], 16)
            remote_port = int(fields[2].split(":")[1], 16)
            if local_port == program_port and remote_port == 80:
                return unacked + int(fields[4].split(":")[1], 16)
    return unacked


def wait_until_read(conn):
    """Waits until the program has read every byte sent, so the reset that
    follows cuts an answer the program holds in part, as a live service's reset
    would; a reset while bytes still wait lets the system drop them unread."""
    deadline = time.monotonic() + DELIVERY_DEADLINE_S
    while unread_bytes(conn) and time.monotonic() < deadline:
        time.sleep(0.01)


def year():
    """252 lines, newest first; the top close 523.40 on line 8, in the first 80."""
    day = datetime.date(2026, 12, 10)
    rows = []
    for i in range(252):
        close = 523.40 if i == 7 else 400.00 + 0.25 * i
        rows.append("%s,%.2f,%.2f,%.2f,%.2f,%d\n" % (day.strftime("%d-%b-%y"), close, close, close, close, 1000 + i))
        day -= datetime.timedelta(days=1)
    return "Date,Open,High,Low,Close,Volume\n", rows


def answer(kind):
    header_line, rows = year()
    body = (header_line + "".join(rows)).encode()
    part = (header_line + "".join(rows[:80])).encode()
    head = "HTTP/1.0 200 OK\r\nContent-Type: text/csv\r\n"
    if kind != "PLAIN":
        head += "Content-Length: %d\r\n" % len(body)
    head += "Connection: close\r\n\r\n"
    return head.encode(), body, part


def serve_one(conn):
    try:
        conn.settimeout(30)
        request = port80_peer.read_request(conn)
        if request is None:
            return
        line = request.split(b"\r\n", 1)[0].decode("latin-1")
        ticker = line.split("q=", 1)[1].split("&", 1)[0] if "q=" in line else ""
        head, body, part = answer(ticker)
        if ticker in ("CUT", "SHORT"):
            conn.sendall(head + part)
            wait_until_read(conn)
            if ticker == "CUT":
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.close()
                return
        else:
            conn.sendall(head + body)
        conn.shutdown(socket.SHUT_WR)
        conn.settimeout(5)
        try:
            while conn.recv(4096):
                pass
        except OSError:
            pass
    finally:
        conn.close()


def main():
    return port80_peer.run(serve_one, "QUOTARION_HISTORY_PEER", FILTER, "history_peer")


if __name__ == "__main__":
    sys.exit(main())
