"""A peer outside Wine on 127.0.0.1:80 for a Windows test program.

The peer tests (history_peer.py, launcher_peer.py) each serve port 80 as a plain
Linux process, as a live service looks to Wine, while one test of a Windows test
program runs under Wine against it. This module holds what they share: the
command line ctest passes, the listener and its accepting thread, running the
one test and judging that it really ran.
"""
import argparse
import os
import socket
import subprocess
import sys
import threading


def read_request(conn):
    """The request's head (through its blank line), or None when the program
    closed first."""
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        request += chunk
    return request


def run(serve_one, env_name, test_filter, name):
    """Serves every connection with serve_one(conn) on its own thread while the
    test program runs only test_filter with env_name set; returns its exit code,
    or 1 when it passed without running that test."""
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
    env = dict(os.environ, **{env_name: "1"})
    done = subprocess.run([args.runner, args.prefix, args.test, "--gtest_filter=" + test_filter],
                          cwd=os.path.dirname(os.path.abspath(args.test)), env=env, capture_output=True, text=True)
    listener.close()
    sys.stdout.write(done.stdout)
    sys.stderr.write(done.stderr)
    if done.returncode == 0 and "[  PASSED  ] 1 test" not in done.stdout:
        print("%s: the test did not run" % name)
        return 1
    return done.returncode
