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
each way (and /status saying so meanwhile), a connection opened before the
bell timed from the bell, growing delays before a reopening, a 503 or 429
(with its Retry-After) delaying only its own connection, a refused handshake
turning the stream off for 30 minutes, frames dropped and counted (one stamped
in the future among them) while the next one is applied, no price applied
after its hand-back however slow the hand-over, frames going on while the log
blocks, Finnhub's key, subscriptions and trade messages, no WebSocket calls at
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
import re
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

LOG_STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ")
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


class Probe:
    """The probe's stream mode: commands in, events out, collected with their times."""

    def __init__(self, url, *extra, provider="yahoo", speed=1):
        cmd = [ARGS.runner, ARGS.prefix, ARGS.probe, "stream", "--provider", provider, "--url", url,
               "--clock-speed", str(speed)] + list(extra)
        self.speed = speed
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.events = []  # (monotonic time, line)
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not wait_for(lambda: self.lines("started") or self.lines("start failed")):
            raise RuntimeError("the probe did not start: %r" % self.lines())

    def _read(self):
        for raw in self.proc.stdout:
            with self.lock:
                self.events.append((time.monotonic(), raw.decode("latin-1").rstrip("\r\n")))

    def lines(self, prefix=""):
        with self.lock:
            return [l for _, l in self.events if l.startswith(prefix)]

    def logs(self, prefix=""):
        """The stream's log lines (without their time) that start with prefix."""
        return [l[len("2026-12-12T15:04:05Z "):] for l in self.lines()
                if LOG_STAMP.match(l) and l[len("2026-12-12T15:04:05Z "):].startswith(prefix)]

    def timed(self, prefix=""):
        with self.lock:
            return [(t, l) for t, l in self.events if l.startswith(prefix)]

    def command(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def want(self, *symbols):
        before = len(self.lines("wanted"))
        self.command("want " + " ".join(symbols))
        assert wait_for(lambda: len(self.lines("wanted")) > before), self.lines()[-5:]

    def status(self):
        before = len(self.lines("status "))
        self.command("status")
        assert wait_for(lambda: len(self.lines("status ")) > before)
        return json.loads(self.lines("status ")[-1][len("status "):])

    def applied(self, symbol=None):
        """(symbol, cents, time ms, previous close) of each price applied."""
        out = []
        for l in self.lines("apply "):
            _, s, cents, when, prev = l.split()
            if symbol is None or s == symbol:
                out.append((s, int(cents), int(when), int(prev)))
        return out

    def quit(self):
        self.command("quit")
        self.proc.wait(DEADLINE * 2)
        self.reader.join(DEADLINE)
        return self.lines()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(DEADLINE)
        self.proc.stdin.close()
        self.proc.stdout.close()


class StreamTestCase(unittest.TestCase):
    def setUp(self):
        self.server = stream_server.StreamServer(*SERVER_CERT).start()
        self.probes = []

    def tearDown(self):
        for probe in self.probes:
            if probe.proc.poll() is None:
                lines = probe.quit()
                self.assertEqual("live 0", lines[-1], lines[-5:])  # every connection freed
            probe.kill()
        self.server.stop()

    def probe(self, path="/?version=2", *extra, **kw):
        p = Probe(self.server.url(path), *extra, **kw)
        self.probes.append(p)
        return p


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


def symbols(n, start=0):
    return ["T%03d" % i for i in range(start, start + n)]


class StreamConnections(StreamTestCase):
    def test_yahoo_takes_fifty_symbols_a_connection(self):
        probe = self.probe()
        probe.want(*symbols(120))
        self.assertTrue(wait_for(lambda: sorted(len(s) for s in self.server.subscriptions()) == [20, 50, 50]),
                        self.server.subscriptions())
        subscribed = [s for subs in self.server.subscriptions() for s in subs]
        self.assertEqual(sorted(symbols(120)), sorted(subscribed))  # each once
        # Each connection subscribed its symbols in one message, Yahoo's way.
        for conn in self.server.connections(open_only=True):
            self.assertEqual({"subscribe": conn.subscribed}, json.loads(conn.received[0][1]))
        self.assertTrue(wait_for(lambda: {a[0] for a in probe.applied()} == set(symbols(120))))
        self.assertTrue(wait_for(lambda: len([l for l in probe.logs() if "streaming 120 symbols on 3 "
                                              "connections" in l]) == 1), probe.logs())
        doc = probe.status()
        self.assertEqual(("yahoo", "streaming"), (doc["name"], doc["state"]))
        conns = sorted(doc["connections"], key=lambda c: c["symbols"][0])
        self.assertEqual([symbols(50), symbols(50, 50), symbols(20, 100)], [sorted(c["symbols"]) for c in conns])
        for c in conns:
            self.assertEqual("streaming", c["state"])
            self.assertGreater(c["framesLastMinute"], 0)
            self.assertLess(c["lastFrameAgeSeconds"], 30)
        self.assertEqual(0, doc["stalls"])
        # Fewer symbols: the connection left empty closes, the others stay.
        probe.want(*symbols(100))
        self.assertTrue(wait_for(lambda: sorted(len(s) for s in self.server.subscriptions()) == [50, 50]))
        self.assertEqual(3, len(self.server.connections()))

    def test_a_dropped_symbol_is_unsubscribed(self):
        probe = self.probe()
        probe.want(*symbols(10))
        self.assertTrue(wait_for(lambda: self.server.subscriptions() == [symbols(10)]))
        self.assertTrue(wait_for(lambda: probe.applied("T007")))
        probe.want(*(symbols(5) + ["T010"]))
        self.assertTrue(wait_for(lambda: self.server.subscriptions() == [symbols(5) + ["T010"]]),
                        self.server.subscriptions())
        sent = [json.loads(m) for _, m in self.server.received()]
        self.assertEqual([{"subscribe": symbols(10)}, {"unsubscribe": sorted(symbols(5, 5))}, {"subscribe": ["T010"]}],
                         [{k: sorted(v) for k, v in m.items()} for m in sent])
        self.assertTrue(wait_for(lambda: probe.applied("T010")))
        # Nothing of a dropped symbol is applied once it is dropped.
        lines = probe.lines()
        dropped_at = max(i for i, l in enumerate(lines) if l.startswith("wanted"))
        self.assertFalse([l for l in lines[dropped_at:] if l.startswith("apply T007 ")])

    def test_a_connection_is_open_only_while_a_market_is_open_or_about_to_open(self):
        probe = self.probe()
        probe.want("T000:closed", "T001:closed")
        self.assertEqual("off", probe.status()["state"])
        self.assertEqual(0, self.server.handshakes)
        probe.want("T000:closed", "T001:opening")
        self.assertTrue(wait_for(lambda: self.server.subscriptions() == [["T000", "T001"]]))
        self.assertTrue(wait_for(lambda: probe.applied("T000") and probe.applied("T001")))
        probe.want("T000:closed", "T001:closed")
        self.assertTrue(wait_for(lambda: not self.server.connections(open_only=True)))
        self.assertTrue(wait_for(lambda: "lost T000 T001" in probe.lines("lost")))
        # Handed back, the symbols get no streamed price any more (the close that
        # follows may still see frames).
        lines = probe.lines()
        self.assertFalse([l for l in lines[lines.index("lost T000 T001"):] if l.startswith("apply ")])
        self.assertTrue(wait_for(lambda: probe.status()["state"] == "off"))
        self.assertEqual([], probe.logs("stream yahoo: stopped"))  # a close at the bell is no stall

    def test_a_silent_stream_stalls_is_polled_and_resumes(self):
        probe = self.probe(speed=20)  # the 60 s of a stall pass in 3 s
        probe.want("T000", "T001")
        self.assertTrue(wait_for(lambda: probe.applied("T000") and probe.applied("T001")))
        self.server.silent = True
        silent = time.monotonic()
        self.assertTrue(wait_for(lambda: probe.lines("lost T000 T001")))
        self.assertTrue(wait_for(lambda: probe.logs("stream yahoo: stopped")))  # the log is written apart
        self.assertEqual(["stream yahoo: stopped (no frame for 60 s); its tickers are polled until it streams "
                          "again"], probe.logs("stream yahoo: stopped"))
        # The lost symbols were handed back at the stall, not later.
        lost_at = probe.timed("lost T000 T001")[0][0]
        self.assertGreater((lost_at - silent) * 20, 55)
        # It keeps reopening while the server stays silent, each time stalling again.
        self.assertTrue(wait_for(lambda: len(self.server.connections()) >= 3))
        # While nothing streams, /status says so, whatever the connection is doing:
        # waiting to reopen, or open again with no frame yet.
        for _ in range(8):
            doc = probe.status()
            self.assertIn(doc["state"], ["stalled", "reconnecting"], doc)
            self.assertEqual([], [c for c in doc["connections"] if c["state"] == "streaming"], doc)
        self.server.silent = False
        resumed = time.monotonic()
        self.assertTrue(wait_for(lambda: [t for t, _ in probe.timed("apply T001") if t > resumed]))
        self.assertTrue(wait_for(lambda: probe.logs("stream yahoo: streaming again")))
        self.assertEqual(1, len(probe.logs("stream yahoo: stopped")))  # one line each way
        self.assertEqual(1, len(probe.logs("stream yahoo: streaming again")))
        self.assertEqual(["T000", "T001"], self.server.subscriptions()[-1])  # subscribed anew
        self.assertTrue(wait_for(lambda: probe.status()["state"] == "streaming"))

    def test_a_connection_opened_before_the_bell_counts_its_silence_from_the_bell(self):
        # Opened early, no frame before the open (a quiet symbol, another
        # exchange's morning): at the bell it is not a stall, only a minute of
        # silence after it is.
        speed = 20
        self.server.silent = True
        probe = self.probe(speed=speed)
        probe.want("T000:opening")
        self.assertTrue(wait_for(lambda: self.server.subscriptions() == [["T000"]]))
        opened = time.monotonic()
        self.assertTrue(wait_for(lambda: (time.monotonic() - opened) * speed > 90))  # past a stall's minute
        self.assertEqual([], probe.lines("lost"))
        probe.want("T000:open")
        bell = time.monotonic()
        self.assertTrue(wait_for(lambda: probe.lines("lost T000")))
        self.assertGreater((probe.timed("lost T000")[0][0] - bell) * speed, 50, probe.lines()[-5:])
        self.assertTrue(wait_for(lambda: probe.logs("stream yahoo: cannot stream")))  # the log is written apart
        self.assertEqual(["stream yahoo: cannot stream (no frame for 60 s); its tickers are polled meanwhile"],
                         probe.logs("stream yahoo: cannot stream"))

    def test_a_busy_server_delays_only_its_connection(self):
        # 60 symbols on two connections; the smaller one is closed and its
        # reopening answered 503, then 429 with a Retry-After: it waits on its
        # own, the Retry-After at least, while the other streams on.
        speed = 20
        probe = self.probe(speed=speed)
        probe.want(*symbols(60))
        self.assertTrue(wait_for(lambda: sorted(len(s) for s in self.server.subscriptions()) == [10, 50]))
        small = [c for c in self.server.connections(open_only=True) if len(c.subscribed) == 10][0]
        big = [c for c in self.server.connections(open_only=True) if len(c.subscribed) == 50][0]
        self.server.refuse_next = [(503, None), (429, 100)]  # 100 s of the provider: 5 s of this clock
        self.server.close_all(1001, "going away", only=small)
        self.assertTrue(wait_for(lambda: self.server.refused == 2))
        refused = time.monotonic()
        self.assertTrue(wait_for(lambda: len(self.server.subscriptions()) == 2 and
                                 sorted(len(s) for s in self.server.subscriptions()) == [10, 50], DEADLINE * 2))
        back = [c for c in self.server.connections(open_only=True) if c is not small and c is not big][0]
        self.assertGreater((back.opened - refused) * speed, 100 * 0.9)  # not before its Retry-After
        self.assertIsNone(big.closed)  # the healthy connection stayed
        self.assertEqual(5, self.server.handshakes)  # two, the 503, the 429, the one back
        lost = [l.split()[1:] for l in probe.lines("lost")]
        # Handed back at each of its failures; the other's symbols never.
        self.assertEqual({tuple(sorted(small.subscribed))}, {tuple(sorted(l)) for l in lost})
        self.assertEqual([], probe.logs("stream yahoo: the handshake was refused"))
        self.assertTrue(wait_for(lambda: probe.status()["state"] == "streaming"))
        self.assertTrue(wait_for(lambda: probe.logs("stream yahoo: streaming again")))
        self.assertEqual(1, len(probe.logs("stream yahoo: streaming again")))

    def test_no_price_is_applied_after_its_symbols_were_handed_back(self):
        # A hand-back to the cache held until frames of its symbols have come
        # after it began (or their connection is gone), and the market closes
        # five times: each time no price of the symbols handed back comes after
        # their hand-back began (each round has symbols of its own).
        self.server.rate = 20.0
        probe = self.probe("/?version=2", "--hold-lost")
        for n in range(5):
            pair = symbols(2, 10 * n)
            probe.want(*pair)
            self.assertTrue(wait_for(lambda: probe.applied(pair[0]) and probe.applied(pair[1])))
            probe.want(*[s + ":closed" for s in pair])
            self.assertTrue(wait_for(lambda: probe.lines("lost " + " ".join(pair))))
            began = time.monotonic()

            def in_flight():
                with self.server.lock:
                    after = [s for s in self.server.sent if s[0] > began and s[1] in pair]
                gone = not any(pair[0] in c.subscribed for c in self.server.connections(open_only=True))
                return len(after) >= 2 or gone
            self.assertTrue(wait_for(in_flight))
            probe.command("release-lost")
        probe.want()
        lines = probe.quit()
        self.assertEqual("live 0", lines[-1])
        for n in range(5):
            pair = symbols(2, 10 * n)
            at = lines.index("lost " + " ".join(pair))
            self.assertEqual([], [l for l in lines[at:] if l.split()[:2] in (["apply", pair[0]], ["apply", pair[1]])])

    def test_frames_go_on_while_the_log_blocks(self):
        # The log's writing is held (as a console with a selection in it holds
        # its writer): the stream's own lines wait in the queue, and frames are
        # still applied, the first one (which says "streaming") among them.
        probe = self.probe()
        probe.command("hold-log")
        self.assertTrue(wait_for(lambda: probe.lines("log held")))
        try:
            probe.want("T000", "T001")
            self.assertTrue(wait_for(lambda: len(probe.applied("T000")) >= 3 and len(probe.applied("T001")) >= 3))
            self.assertEqual([], probe.logs())
        finally:
            probe.command("release-log")  # the stop writes the log
        self.assertTrue(wait_for(lambda: probe.logs("stream yahoo: streaming 2 symbols on 1 connection")))

    def test_a_closed_connection_or_a_message_too_large_is_a_stall(self):
        probe = self.probe()
        probe.want("T000")
        self.assertTrue(wait_for(lambda: probe.applied("T000")))
        for n, fault in enumerate([lambda: self.server.close_all(1001, "going away"),
                                   lambda: self.server.send_all("x" * 70000)]):
            with self.subTest(fault=n):
                conns = len(self.server.connections())
                lost = len(probe.lines("lost"))
                fault()
                self.assertTrue(wait_for(lambda: len(probe.lines("lost")) > lost))
                self.assertTrue(wait_for(lambda: len(self.server.connections()) > conns and
                                         self.server.subscriptions() == [["T000"]]))
                resumed = time.monotonic()
                self.assertTrue(wait_for(lambda: [t for t, _ in probe.timed("apply T000") if t > resumed]))
        logs = probe.logs("stream yahoo: stopped")
        self.assertIn("closed by the server (1001 going away)", logs[0])
        self.assertEqual(2, probe.status()["stalls"])

    def test_reopening_waits_longer_each_time_up_to_five_minutes(self):
        # A server that takes the connection and drops it at once: every attempt
        # fails, and the attempts come at growing delays, up to the cap (300 s of
        # the clock, 3 s at 100 times).
        accepts = []
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)

        def serve():
            while True:
                try:
                    conn, _ = listener.accept()
                except OSError:
                    return
                accepts.append(time.monotonic())
                conn.close()

        threading.Thread(target=serve, daemon=True).start()
        try:
            probe = Probe("wss://localhost:%d/" % listener.getsockname()[1], speed=100)
            self.probes.append(probe)
            probe.want("T000")
            self.assertTrue(wait_for(lambda: len(accepts) >= 12, DEADLINE * 2), accepts)
        finally:
            listener.close()
        gaps = [b - a for a, b in zip(accepts, accepts[1:])]
        self.assertGreater(gaps[7], 4 * gaps[3], gaps)   # growing: 8x the delay, jittered by a quarter
        for gap in gaps[9:11]:                           # 300 s of the clock at most
            self.assertGreater(gap, 300 / 100 * 0.7, gaps)
            self.assertLess(gap, 300 / 100 + 1.5, gaps)
        self.assertEqual(1, len(probe.logs("stream yahoo: cannot stream")))

    def test_a_refused_handshake_turns_streaming_off_for_thirty_minutes(self):
        self.server.refuse = 403
        probe = self.probe(speed=120)  # 30 minutes in 15 s
        probe.want("T000")
        start = time.monotonic()
        self.assertTrue(wait_for(lambda: probe.logs("stream yahoo: the handshake was refused")))
        self.assertEqual(["stream yahoo: the handshake was refused (HTTP 403); no streaming for 30 minutes, "
                          "polling as before"], probe.logs())
        self.assertTrue(wait_for(lambda: probe.lines("lost T000")))
        doc = probe.status()
        self.assertEqual("refused", doc["state"])
        self.assertRegex(doc["until"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(["refused"], [c["state"] for c in doc["connections"]])
        self.assertTrue(wait_for(lambda: self.server.refused >= 2, DEADLINE * 2))
        self.assertGreater((time.monotonic() - start) * 120, 29 * 60)  # not asked again before
        self.server.refuse = None
        self.assertTrue(wait_for(lambda: probe.applied("T000"), DEADLINE * 2))
        self.assertTrue(wait_for(lambda: probe.logs("stream yahoo: streaming again")))

    def test_bad_frames_are_dropped_and_counted_and_the_next_is_applied(self):
        self.server.silent = True  # only the frames below
        probe = self.probe()
        probe.want("T000", "T001")
        self.assertTrue(wait_for(lambda: self.server.subscriptions() == [["T000", "T001"]]))
        now = int(time.time() * 1000)
        frame = stream_server.yahoo_frame
        data = stream_server.pricing_data
        cases = [  # (frame, counter it raises, or the price it applies)
            (frame(data("T000", 94745.08, now)), ("T000", 9474508)),  # a 32-bit float, rounded to its hint
            ("not base64 at all!", "malformed"),
            (json.dumps({"type": "pricing", "message": base64.b64encode(b"\xff\x01\x02").decode()}), "malformed"),
            (frame(data("T000", 0.0, now)), "badPrice"),
            (frame(data("T000", float("nan"), now)), "badPrice"),
            (frame(data("T000", 12.0, now + 2 * 86400 * 1000)), "ahead"),
            (frame(data("T000", 50.0, now + 20 * 3600 * 1000)), "ahead"),  # tomorrow morning: never applied
            (frame(data("T000", 12.5, now + 60 * 1000)), ("T000", 1250)),   # a clock a minute behind: applied
            (frame(data("T000", 12.0, now, market_hours=2)), "notRegularSession"),
            (frame(data("T000", 12.0, now, market_hours=0)), "notRegularSession"),
            (frame(data("ZZZZ", 12.0, now)), "notSubscribed"),
            (frame(data("T001", 12.345, now, price_hint=None, previous_close=11.5), old_form=True),
             ("T001", 1235, 1150)),  # no hint: two decimals; the older bare form
            (frame(data("T000", 1.23456, now, price_hint=4)), ("T000", 123)),
        ]
        for n, (text, expect) in enumerate(cases):
            with self.subTest(case=n):
                before = probe.status()
                applied = len(probe.applied())
                self.server.send_all(text)
                if isinstance(expect, tuple):
                    self.assertTrue(wait_for(lambda: len(probe.applied()) > applied))
                    got = probe.applied()[-1]
                    self.assertEqual(expect, got[:len(expect)] if len(expect) == 2 else (got[0], got[1], got[3]))
                    continue
                key = expect

                def counted():
                    doc = probe.status()
                    return (doc["dropped"].get(key) if key in doc["dropped"] else doc[key]) > \
                        (before["dropped"].get(key) if key in before["dropped"] else before[key])
                self.assertTrue(wait_for(counted))
                self.assertEqual(applied, len(probe.applied()))
        self.assertEqual([], probe.lines("lost"))  # a bad frame never ends the connection
        self.assertEqual(1, len(self.server.connections()))

    def test_finnhub_subscribes_each_symbol_with_the_key_and_reads_trade_messages(self):
        key = "test-key-0123456789abcdef"
        key_file = os.path.join(TMP, "finnhub.key")
        with open(key_file, "w") as f:
            f.write(key + "\n")
        self.server.silent = True
        probe = self.probe("/", "--key-file", key_file, provider="finnhub")
        probe.want("AAPL", "MSFT", "WSO")
        self.assertTrue(wait_for(lambda: self.server.subscriptions() == [["AAPL", "MSFT", "WSO"]]))
        conn = self.server.connections()[0]
        self.assertEqual([key], conn.query.get("token"))
        self.assertEqual([{"type": "subscribe", "symbol": s} for s in ["AAPL", "MSFT", "WSO"]],
                         [json.loads(m) for _, m in conn.received])
        now = int(time.time() * 1000)
        self.server.send_all(json.dumps({"type": "ping"}))
        self.server.send_all(json.dumps({"type": "trade", "data": [
            {"p": 190.5, "s": "AAPL", "t": now - 20, "v": 10},
            {"p": 410.25, "s": "MSFT", "t": now - 10, "v": 5},
            {"p": 190.75, "s": "AAPL", "t": now, "v": 1},    # the last of AAPL's wins
            {"p": 10.0, "s": "NOPE", "t": now, "v": 1}]}))   # not subscribed: dropped
        self.assertTrue(wait_for(lambda: len(probe.applied()) >= 2))
        self.assertEqual([("AAPL", 19075, now, -1), ("MSFT", 41025, now - 10, -1)], probe.applied())
        for _ in range(2):
            self.server.send_all(json.dumps({"type": "error", "msg": "Subscribing to too many symbols"}))
        self.assertTrue(wait_for(lambda: probe.status()["frames"] >= 4 and probe.logs("stream finnhub: the server")))
        self.assertEqual(['stream finnhub: the server says "Subscribing to too many symbols"'],
                         probe.logs("stream finnhub: the server says"))  # once
        probe.want("AAPL", "WSO")
        self.assertTrue(wait_for(lambda: self.server.subscriptions() == [["AAPL", "WSO"]]))
        self.assertEqual({"type": "unsubscribe", "symbol": "MSFT"}, json.loads(conn.received[-1][1]))
        doc = probe.status()
        self.assertEqual(1, doc["dropped"]["notSubscribed"])
        lines = probe.quit()
        self.assertFalse([l for l in lines if key in l])  # never in a log line or the status
        self.assertEqual("live 0", lines[-1])

    def test_without_websocket_calls_nothing_streams_and_the_log_says_so_once(self):
        probe = self.probe("/?version=2", "--ws-module", "kernel32.dll")
        probe.want("T000")
        self.assertEqual("unavailable", probe.status()["state"])
        self.assertEqual(["stream yahoo: this Windows has no WebSocket calls in WinHTTP (Windows 8 and later "
                          "have them); polling as before"], probe.logs())
        self.assertEqual(0, self.server.handshakes)

    def test_wine_ping_fault_is_recovered_from(self):
        probe = self.probe(speed=20)
        probe.want("T000")
        self.assertTrue(wait_for(lambda: probe.applied("T000")))
        self.server.ping_all(b"ping-data")
        pinged = time.monotonic()
        # Under Wine the connection fails and is reopened; on Windows it goes on.
        self.assertTrue(wait_for(lambda: [t for t, _ in probe.timed("apply T000") if t > pinged + 1]))
        conns = len(self.server.connections())
        if conns > 1:
            self.assertIn("error 12152", probe.logs("stream yahoo: stopped")[0])
        self.assertTrue(wait_for(lambda: probe.status()["state"] == "streaming"))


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
