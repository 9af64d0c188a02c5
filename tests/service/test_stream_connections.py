#!/usr/bin/env python3
"""The quote service's WebSocket client (svc_ws) and its stream connections
(svc_stream), driven through stream_probe.exe under Wine against a local wss
server (stream_server.py) whose test authority is trusted in the prefix.

The client: whole messages from fragments, a message over 64 KiB ending the
connection, sends, the server's close and its status, a refused handshake, an
untrusted authority, closing while a receive waits (answered, or cut when the
server reads nothing), pings. The connections: Yahoo's symbols fifty to a
connection, unsubscription of a dropped symbol, connections only while a market
is open or about to open, a stall handed back and resumed with one log line
each way, growing delays before a reopening, a refused handshake turning the
stream off for 30 minutes, frames dropped and counted while the next one is
applied, Finnhub's key, subscriptions and trade messages, no WebSocket calls at
all, and Wine's fault on a ping with data, recovered from. Every probe ends
with no connection left unfreed. Minutes pass in seconds: the probe's clock
runs faster (--clock-speed), as the service's does.

Needs Debian's python3-websockets: run it with /usr/bin/python3.
Usage (ctest passes these): test_stream_connections.py --probe stream_probe.exe
    --prefix WINEPREFIX --runner scripts/wine-run.sh --trust trust_root.exe
"""
import argparse
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import replay_server  # noqa: E402
import stream_server  # noqa: E402

DEADLINE = 60.0  # generous: Wine on a loaded two-core machine is slow
ARGS = None
TMP = None
SERVER_CERT = None


def wait_for(condition, timeout=DEADLINE):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def fnv1a(data):
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return "%08x" % h


def probe_ws(url, *extra):
    """Runs the probe's ws mode to its end; returns its lines."""
    done = subprocess.run([ARGS.runner, ARGS.prefix, ARGS.probe, "ws", url] + list(extra), capture_output=True,
                          timeout=DEADLINE * 3)
    return done.stdout.decode("latin-1").replace("\r", "").splitlines()


class StreamTestCase(unittest.TestCase):
    def setUp(self):
        self.server = stream_server.StreamServer(*SERVER_CERT).start()

    def tearDown(self):
        self.server.stop()


class WsClient(StreamTestCase):
    def test_fragments_make_one_message_and_one_over_64_kib_ends_the_connection(self):
        lines = probe_ws(self.server.url("/fragments"))
        whole = "".join(("%05d" % i) * 2000 for i in range(4)).encode()
        self.assertEqual(["open", "message 40000 0 %s " % fnv1a(whole), "result TOO_LARGE a message over 64 KiB",
                          "close answered", "live 0"], lines)

    def test_messages_sent_come_back_whole(self):
        text = json.dumps({"subscribe": ["AAPL", "MSFT"]})
        lines = probe_ws(self.server.url("/echo"), "--send", text, "--send", "x" * 5000, "--idle-ms", "1000")
        self.assertEqual(["open", "message %d 0 %s %s" % (len(text), fnv1a(text.encode()), text),
                          "message 5000 0 %s " % fnv1a(b"x" * 5000), "idle", "close answered", "live 0"], lines)
        self.assertEqual([text, "x" * 5000], [m for _, m in self.server.received()])

    def test_the_servers_close_is_reported_with_its_status(self):
        lines = probe_ws(self.server.url("/closeme"))
        self.assertEqual(["open", "message 3 0 %s bye" % fnv1a(b"bye"),
                          "result CLOSED closed by the server (1001 going away)", "close answered", "live 0"], lines)

    def test_a_handshake_answered_without_101_is_refused(self):
        self.server.refuse = 403
        self.assertEqual(["result REFUSED HTTP 403", "live 0"], probe_ws(self.server.url("/echo")))

    def test_an_untrusted_authority_is_refused_before_any_request(self):
        stranger = replay_server.make_authority(TMP, "stranger")
        other = stream_server.StreamServer(*replay_server.make_server_cert(TMP, stranger, "stranger-ws")).start()
        try:
            lines = probe_ws(other.url("/echo"))
            self.assertEqual(2, len(lines), lines)
            # 12175 or 12157 (Wine's async session): either way the certificate is named.
            self.assertRegex(lines[0], r"^result FAILED no answer \(error 121(75|57), .*certificate")
            self.assertEqual("live 0", lines[1])
            self.assertEqual(0, other.handshakes)
        finally:
            other.stop()

    def test_closing_while_a_receive_waits(self):
        # Answered by a server that reads (the close goes out while a receive is
        # pending: see Notes on Wine), cut after its time-out by one that does not;
        # either way nothing is left open.
        for path, ending in [("/echo", "close answered"), ("/deaf", "close cut")]:
            with self.subTest(path=path):
                lines = probe_ws(self.server.url(path), "--idle-ms", "500", "--close-ms", "3000")
                self.assertEqual(["idle", ending, "live 0"], lines[-3:], lines)

    def test_pings(self):
        lines = probe_ws(self.server.url("/emptyping"), "--idle-ms", "3000")
        self.assertEqual(["message 6 0 %s before" % fnv1a(b"before"), "message 5 0 %s after" % fnv1a(b"after"),
                          "idle"], lines[1:4])
        # A ping with data: Windows answers it and goes on; Wine 8 answers with an
        # empty pong, leaves the ping's data unread and fails the next receive
        # (12152). The stream reopens such a connection (test_wine_ping_fault_...).
        lines = probe_ws(self.server.url("/pingdata"), "--idle-ms", "3000")
        self.assertEqual("message 6 0 %s before" % fnv1a(b"before"), lines[1])
        self.assertIn(lines[2], ["message 5 0 %s after" % fnv1a(b"after"),
                                 "result FAILED the connection broke (error 12152, the server's answer is not "
                                 "WebSocket)"])
        self.assertEqual("live 0", lines[-1])


def trust(action, pem):
    done = subprocess.run([ARGS.runner, ARGS.prefix, ARGS.trust, action, pem], capture_output=True,
                          timeout=DEADLINE * 2)
    if done.returncode != 0:
        raise RuntimeError("trust_root %s failed: %r %r" % (action, done.stdout, done.stderr))


def main():
    global ARGS, TMP, SERVER_CERT
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--trust", required=True, help="trust_root.exe")
    ARGS, rest = parser.parse_known_args()
    ARGS.probe = os.path.abspath(ARGS.probe)
    TMP = tempfile.mkdtemp(prefix="quotarion-stream-")
    try:
        authority = replay_server.make_authority(TMP, "trusted")
        SERVER_CERT = replay_server.make_server_cert(TMP, authority, "server")
        trust("add", authority)
        try:
            program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
        finally:
            trust("remove", authority)
    finally:
        shutil.rmtree(TMP, ignore_errors=True)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
