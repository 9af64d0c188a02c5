#!/usr/bin/env python3
"""QuoteServer.exe with a provider's price stream, the whole path on loopback.

The HTTPS replay (replay_server.py) plays the provider's polled answers and a
wss server (stream_server.py) its stream, both with certificates from a test
authority trusted in the Wine prefix; QuoteServer.exe under Wine is pointed at
both (--provider-url, --stream-url) and asked as the program asks. Covered:
streamed prices in the answers (rounded, in the exchange's zone, with the
change against the polled previous close), an older frame, a frame outside
the regular session and a malformed one left out while the next is applied, a
message in fragments, /status; a frame stamped in the future dropped; a price
its open market did not renew called stale, a closed market's never; a stream
that goes silent handing its tickers back to polling and streaming again, with
the polls it saves and the age of the streamed price; a refused
handshake leaving polling as it was; a dropped ticker unsubscribed; Finnhub's
trade messages with its key never in the log; streaming off; and the real
program's cells showing a streamed price. Minutes pass in seconds where needed
(--clock-speed).

Needs Debian's python3-websockets: run it with /usr/bin/python3.
Usage (ctest passes these): test_service_live_stream.py --exe QuoteServer.exe
    --prefix WINEPREFIX --runner scripts/wine-run.sh --trust trust_root.exe
    [--app-test test_app.exe] [unittest arguments]
"""
import argparse
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import replay_server  # noqa: E402
import stream_server  # noqa: E402
import test_service_http as base  # noqa: E402
import test_service_live as live  # noqa: E402

DEADLINE = base.DEADLINE
ARGS = None
TMP = None
SERVER_CERT = None
wait_for = live.wait_for
records = live.records


def eastern_long(ms, zone="EST", offset=-5 * 3600):
    """A market time as the service writes "lt": "Dec 13, 1:05AM EST"."""
    t = datetime.datetime.fromtimestamp(ms // 1000 + offset, datetime.timezone.utc)
    return "%s %d, %d:%02d%s %s" % (t.strftime("%b"), t.day, t.hour % 12 or 12, t.minute,
                                   "AM" if t.hour < 12 else "PM", zone)


def next_session():
    """A moment of the US regular session after now: the next weekday at 15:00 UTC
    (10AM or 11AM in New York), so that frames stamped now are never ahead of it."""
    day = datetime.datetime.now(datetime.timezone.utc).replace(hour=15, minute=0, second=0, microsecond=0)
    day += datetime.timedelta(days=1)
    while day.weekday() >= 5:
        day += datetime.timedelta(days=1)
    return day.strftime("%Y-%m-%dT%H:%M:%SZ")


def stamp(text):
    """Epoch seconds of a /status time ("2026-12-12T15:04:05Z")."""
    return int(datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ")
               .replace(tzinfo=datetime.timezone.utc).timestamp())


def frame(symbol, price, ms, **kw):
    return stream_server.yahoo_frame(stream_server.pricing_data(symbol, price, ms, **kw))


def status(port):
    answer, _ = base.exchange(port, b"GET /status HTTP/1.0\r\n\r\n")
    line, _, body = base.split_answer(answer)
    assert line == "HTTP/1.0 200 OK", line
    return json.loads(body)


class StreamCase(unittest.TestCase):
    """A replay, a stream server and a QuoteServer pointed at both, stopped after each test."""

    def setUp(self):
        self.server = self.stream = self.replay = None

    def start(self, *extra, provider="yahoo"):
        self.replay = replay_server.Replay(*SERVER_CERT).start()
        self.stream = stream_server.StreamServer(*SERVER_CERT).start()
        self.server = base.Server("--provider", provider, "--provider-url", "https://localhost:%d" % self.replay.port,
                                  "--stream-url", self.stream.url("/?version=2"), *extra)

    def tearDown(self):
        code = self.server.stop() if self.server else 0
        if self.stream:
            self.stream.stop()
        if self.replay:
            self.replay.stop()
        self.assertEqual(0, code, self.server and self.server.output()[-5:])

    def wait_price(self, ticker, price):
        got = {}
        self.assertTrue(wait_for(lambda: got.update(records(self, self.server.port, [ticker])) or
                                 got.get(ticker, {}).get("l_fix") == price),
                        "%s never showed %s: %r; %r" % (ticker, price, got.get(ticker), self.server.output()[-5:]))
        return got[ticker]


class LiveStream(StreamCase):
    def test_streamed_prices_reach_the_answers(self):
        self.start("--refresh", "2")
        self.stream.silent = True  # only the frames the test sends
        with live.Poller(self, self.server, ["T000", "T001"]):
            self.wait_price("T000", "10.00")  # polled first: the stream applies to a known quote
            self.wait_price("T001", "11.00")
            self.assertTrue(wait_for(lambda: [sorted(s) for s in self.stream.subscriptions()] == [["T000", "T001"]]),
                            self.stream.subscriptions())
            now = int(time.time() * 1000)
            # A 32-bit float, rounded to its hint; a new trading day against the
            # polled one (Dec 11): the change is against the last polled price.
            self.stream.send_all(frame("T000", 94745.08, now))
            t000 = self.wait_price("T000", "94745.08")
            self.assertEqual(("+94735.08", "NYSE", eastern_long(now), "chg"),
                             (t000["c"], t000["e"], t000["lt"], t000["ccol"]))
            # Left out, each followed by a frame of T001 that shows when it was read:
            # an older frame, one outside the regular session, a malformed one.
            for n, text in enumerate([frame("T000", 50.0, now - 600000),
                                      frame("T000", 51.0, now + 1000, market_hours=2),
                                      "not a frame at all"]):
                self.stream.send_all(text)
                self.stream.send_all(frame("T001", 20.0 + n, now + n))
                self.wait_price("T001", "%d.00" % (20 + n))
                self.assertEqual("94745.08", records(self, self.server.port, ["T000"])["T000"]["l_fix"], n)
            # A frame in fragments is one frame.
            self.stream.send_all_fragments(frame("T000", 123.456, now + 5000, price_hint=2), 4)
            t000 = self.wait_price("T000", "123.46")
            self.assertEqual(eastern_long(now + 5000), t000["lt"])
            doc = status(self.server.port)
            self.assertEqual("streaming", doc["stream"]["state"])
            self.assertEqual(1, doc["stream"]["dropped"]["malformed"])
            self.assertEqual(1, doc["stream"]["notRegularSession"])
            self.assertEqual(1, doc["stream"]["older"])
            self.assertEqual([["T000", "T001"]], [sorted(c["symbols"]) for c in doc["stream"]["connections"]])
            self.assertEqual({"T000": "stream", "T001": "stream"}, {t["symbol"]: t["source"] for t in doc["tickers"]})

    def test_a_frame_stamped_in_the_future_is_dropped(self):
        # A frame stamped 20 hours ahead would hold its price against every later
        # frame and poll: it is dropped and counted, and the next one applies.
        self.start("--refresh", "2")
        self.stream.silent = True
        with live.Poller(self, self.server, ["T000"]):
            polled = self.wait_price("T000", "10.00")
            self.assertTrue(wait_for(lambda: self.stream.subscriptions() == [["T000"]]))
            now = int(time.time() * 1000)
            self.stream.send_all(frame("T000", 50.0, now + 20 * 3600 * 1000))
            self.assertTrue(wait_for(lambda: status(self.server.port)["stream"]["dropped"].get("ahead") == 1))
            self.assertEqual(("10.00", polled["lt"]), (lambda r: (r["l_fix"], r["lt"]))(
                records(self, self.server.port, ["T000"])["T000"]))
            self.stream.send_all(frame("T000", 10.5, now))
            t000 = self.wait_price("T000", "10.50")
            self.assertEqual(eastern_long(now), t000["lt"])
            self.assertEqual(0, status(self.server.port)["stream"]["older"])

    def test_a_price_its_open_market_did_not_renew_is_stale(self):
        # Both tickers polled once, then the provider fails: the price of the
        # open market says it is stale in the Exchange cell and in /status after
        # two minutes (of a clock 20 times as fast), its price and trade time
        # kept; the closed market's never does.
        speed = 20
        start = int(time.time())
        self.start("--refresh", "15", "--clock-speed", str(speed), "--no-stream")
        self.replay.session = (start - 3600, start + 6 * 3600)
        self.replay.bodies["T001"] = replay_server.synthetic_chart("T001", 1, 1765486800,
                                                                   (start - 30 * 3600, start - 24 * 3600))
        with live.Poller(self, self.server, ["T000", "T001"]):
            t000 = self.wait_price("T000", "10.00")
            t001 = self.wait_price("T001", "11.00")
            self.assertEqual(("NYSE", "NYSE"), (t000["e"], t001["e"]))
            self.replay.fault = "500"
            got = {}
            self.assertTrue(wait_for(lambda: got.update(records(self, self.server.port, ["T000", "T001"])) or
                                     got["T000"]["e"].startswith("stale ")), got)
            self.assertRegex(got["T000"]["e"], r"^stale \d+ min$")
            self.assertGreaterEqual(int(got["T000"]["e"].split()[1]), 2)
            self.assertEqual((t000["l_fix"], t000["lt"], t000["c"]), (got["T000"]["l_fix"], got["T000"]["lt"],
                                                                      got["T000"]["c"]))
            self.assertEqual(("NYSE", "11.00"), (got["T001"]["e"], got["T001"]["l_fix"]))  # closed: never stale
            tickers = {t["symbol"]: t for t in status(self.server.port)["tickers"]}
        self.assertEqual(("open", "closed"), (tickers["T000"]["market"], tickers["T001"]["market"]))
        self.assertGreaterEqual(tickers["T000"]["staleMinutes"], 2)
        self.assertGreaterEqual(tickers["T000"]["ageSeconds"], 120)
        self.assertIsNone(tickers["T001"]["staleMinutes"])

    def test_a_silent_stream_goes_back_to_polling_and_streams_again(self):
        speed = 20
        self.start("--refresh", "15", "--clock-speed", str(speed))
        tickers = ["T%03d" % i for i in range(5)]

        def sources():
            return {t["source"] for t in status(self.server.port)["tickers"]}

        def sparks_in(seconds):
            start = time.monotonic()
            time.sleep(seconds)  # a window to count requests in, not a verdict on time
            return len([r for r in self.replay.requests("/v8/finance/spark") if r[0] > start])

        with live.Poller(self, self.server, tickers):
            self.assertTrue(wait_for(lambda: sources() == {"stream"}))
            # Fed by the stream: polled every 5 minutes, not every 15 s.
            window = 120 / speed  # two minutes of the clock
            self.assertLessEqual(sparks_in(window), 1)
            # The age is that of the price shown, streamed lately (a frame a second,
            # 20 s of this clock), not of the last poll.
            aged = []

            def polled_long_ago():
                doc = status(self.server.port)
                aged[:] = [t for t in doc["tickers"] if stamp(doc["now"]) - stamp(t["lastFetch"]) >= 90]
                return aged
            self.assertTrue(wait_for(polled_long_ago))
            self.assertLessEqual(aged[0]["ageSeconds"], 45, aged[0])
            self.assertIsNone(aged[0]["staleMinutes"])
            self.stream.silent = True
            self.assertTrue(wait_for(lambda: sources() == {"poll"}))
            self.assertTrue(wait_for(lambda: [l for l in self.server.output() if "stream yahoo: stopped" in l]))
            self.assertGreaterEqual(sparks_in(window), 4)  # every 15 s of the clock again
            self.stream.silent = False
            self.assertTrue(wait_for(lambda: sources() == {"stream"}))
            self.assertTrue(wait_for(lambda: [l for l in self.server.output() if "stream yahoo: streaming again" in l]))
        self.assertEqual(1, len([l for l in self.server.output() if "stream yahoo: stopped" in l]))

    def test_streamed_tickers_asked_per_ticker_are_polled_every_five_minutes(self):
        # Batches fail (404), so quotes are asked per ticker: the polls of the
        # tickers the stream feeds are spread by the requests they need in that
        # mode (one each, 10 in 5 minutes), not by batches (one for all 10).
        speed = 20
        self.start("--refresh", "15", "--clock-speed", str(speed))
        self.replay.spark_fault = "404"
        tickers = ["T%03d" % i for i in range(10)]
        with live.Poller(self, self.server, tickers):
            self.assertTrue(wait_for(lambda: {t["source"] for t in status(self.server.port)["tickers"]} == {"stream"}
                                     and len(status(self.server.port)["tickers"]) == 10))
            self.assertEqual("per-ticker", status(self.server.port)["provider"]["state"])
            fed = time.monotonic()
            # The first poll of a fed ticker once its 5 minutes are over...
            self.assertTrue(wait_for(lambda: [r for r in self.replay.requests("/v8/finance/chart/") if r[0] > fed]))
            first = [r for r in self.replay.requests("/v8/finance/chart/") if r[0] > fed][0][0]
            # ...and the next ones a tenth of that apart, not 5 minutes.
            self.assertTrue(wait_for(lambda: len([r for r in self.replay.requests("/v8/finance/chart/")
                                                  if r[0] > first]) >= 3))
            third = [r for r in self.replay.requests("/v8/finance/chart/") if r[0] > first][2][0]
            self.assertLess((third - first) * speed, 200)
            self.assertEqual({"stream"}, {t["source"] for t in status(self.server.port)["tickers"]})

    def test_a_refused_handshake_leaves_polling_as_it_was(self):
        self.start("--refresh", "1")
        self.stream.refuse = 403
        with live.Poller(self, self.server, ["T000"]):
            self.assertTrue(wait_for(lambda: [l for l in self.server.output() if "handshake was refused (HTTP 403)" in l]))
            self.assertEqual("refused", status(self.server.port)["stream"]["state"])
            # Polled every second as ever.
            self.replay.when = 1765486800 + 60
            rec = {}
            self.assertTrue(wait_for(lambda: rec.update(records(self, self.server.port, ["T000"])) or
                                     rec.get("T000", {}).get("lt") == "Dec 11, 4:01PM EST"))
        self.assertEqual(1, self.stream.refused)  # not asked again within 30 minutes

    def test_a_dropped_ticker_is_unsubscribed(self):
        self.start("--clock-speed", "20")  # the cache forgets an unasked ticker after 5 minutes: 15 s
        with live.Poller(self, self.server, ["T000", "T001"]) as poller:
            self.assertTrue(wait_for(lambda: [sorted(s) for s in self.stream.subscriptions()] == [["T000", "T001"]]))
            poller.tickers = ["T000"]
            self.assertTrue(wait_for(lambda: self.stream.subscriptions() == [["T000"]], DEADLINE * 2))
        sent = [json.loads(m) for _, m in self.stream.received()]
        self.assertEqual({"unsubscribe": ["T001"]}, sent[-1])
        self.assertEqual(["T000", "T001"], sorted(s for m in sent[:-1] for s in m["subscribe"]))

    def test_finnhub_trades_and_its_key_stays_out_of_the_log(self):
        key = "stream-key-%d" % os.getpid()
        key_file = os.path.join(TMP, "finnhub-stream.key")
        with open(key_file, "w") as f:
            f.write(key + "\n")
        # Finnhub's market is the US session by the cache's clock: a weekday morning.
        self.start("--key-file", key_file, "--refresh", "2", "--clock-start", next_session(), provider="finnhub")
        self.stream.silent = True
        with live.Poller(self, self.server, ["WSO"]):
            self.wait_price("WSO", "278.90")
            self.assertTrue(wait_for(lambda: self.stream.subscriptions() == [["WSO"]]))
            self.assertEqual([key], self.stream.connections()[0].query.get("token"))
            now = int(time.time() * 1000)
            self.stream.send_all(json.dumps({"type": "trade", "data": [
                {"p": 281.5, "s": "WSO", "t": now - 20, "v": 10},
                {"p": 282.25, "s": "WSO", "t": now, "v": 3},
                {"p": 1.0, "s": "NOPE", "t": now, "v": 1}]}))
            wso = self.wait_price("WSO", "282.25")  # the last trade of the message
            self.assertEqual(eastern_long(now), wso["lt"])
            # An error that quotes the key is logged without it.
            self.stream.send_all(json.dumps({"type": "error", "msg": "Invalid API key " + key}))
            self.assertTrue(wait_for(lambda: [l for l in self.server.output() if "the server says" in l]))
            doc = json.dumps(status(self.server.port))
        server, self.server = self.server, None
        self.assertEqual(0, server.stop())
        self.assertFalse([l for l in server.output() if key in l], server.output()[-5:])
        self.assertNotIn(key, doc)

    def test_streaming_off(self):
        # --no-stream, and a provider address of its own without a stream address.
        for extra in [("--no-stream",), ()]:
            with self.subTest(extra=extra):
                replay = replay_server.Replay(*SERVER_CERT).start()
                stream = stream_server.StreamServer(*SERVER_CERT).start()
                args = ["--provider", "yahoo", "--provider-url", "https://localhost:%d" % replay.port]
                if extra:
                    args += ["--stream-url", stream.url("/")] + list(extra)
                server = base.Server(*args)
                try:
                    with live.Poller(self, server, ["T000"]):
                        self.assertTrue(wait_for(lambda: "T000" in records(self, server.port, ["T000"])))
                        self.assertIsNone(status(server.port)["stream"])
                        self.assertIn("polled only", [l for l in server.output() if "listening" in l][0])
                    self.assertEqual(0, stream.handshakes)
                finally:
                    self.assertEqual(0, server.stop())
                    stream.stop()
                    replay.stop()



class LiveStreamProgram(StreamCase):
    """The real Quotarion.exe and QuoteServer.exe (on port 80) against the replay
    and the stream: run by test_app's test of that name, given their addresses.
    Only when --app-test names test_app.exe (its ctest entry holds the display
    and port 80)."""

    def run_app_test(self, name, price, **env):
        """Runs one test of test_app.exe against a replay and a stream priced by price."""
        if not ARGS.app_test:
            self.skipTest("needs --app-test test_app.exe")
        self.replay = replay_server.Replay(*SERVER_CERT).start()
        self.stream = stream_server.StreamServer(*SERVER_CERT).start()
        self.stream.price = price
        env = dict(os.environ, QUOTARION_LIVE_TEST_URL="https://localhost:%d" % self.replay.port,
                   QUOTARION_LIVE_TEST_STREAM_URL=self.stream.url("/?version=2"), **env)
        done = subprocess.run([ARGS.runner, ARGS.prefix, ARGS.app_test, "--gtest_filter=Program." + name],
                              capture_output=True, timeout=600, env=env, cwd=os.path.dirname(ARGS.app_test))
        out = done.stdout.decode("latin-1")
        sys.stderr.write(out[-1500:])
        self.assertEqual(0, done.returncode, out[-3000:])
        self.assertIn("[  PASSED  ] 1 test", out)
        self.assertTrue(self.stream.sent)
        return out

    def test_program_shows_a_streamed_price(self):
        self.run_app_test("ShowsAStreamedPriceThroughTheLiveService", lambda symbol, count: 12.34,
                          QUOTARION_LIVE_TEST_STREAM_DAY=eastern_long(int(time.time() * 1000)).split(",")[0] + ",")

    def test_program_alerts_on_a_streamed_price_while_hidden(self):
        """A user's alert on T000 (Above 12), the window hidden: the stream goes
        from 11.00 to 12.34 once the program's test creates the file, and the
        balloon follows; the seconds between are printed."""
        cross = os.path.join(TMP, "cross-now")
        price = lambda symbol, count: 12.34 if symbol == "T000" and os.path.exists(cross) else 11.00
        out = self.run_app_test("AlertsOnAStreamedPriceWhileHidden", price,
                                QUOTARION_LIVE_TEST_CROSS_FILE="Z:" + cross.replace("/", "\\"))
        self.assertIn("the balloon showed", out)
        crossing = [t for t, s, _, p in self.stream.sent if s == "T000" and p == 12.34]
        self.assertTrue(crossing)
        # When the first crossing frame went out after the file was made: the
        # balloon's delay behind the frame is the program's printed time less this.
        made = os.stat(cross).st_mtime
        sent = crossing[0] + (time.time() - time.monotonic())
        sys.stderr.write("the first crossing frame went out %.0f ms after the file was made\n" % ((sent - made) * 1000))


def main():
    global ARGS, TMP, SERVER_CERT
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--trust", required=True, help="trust_root.exe")
    parser.add_argument("--app-test", help="test_app.exe, for the whole program against the stream")
    ARGS, rest = parser.parse_known_args()
    ARGS.exe = os.path.abspath(ARGS.exe)
    if ARGS.app_test:
        ARGS.app_test = os.path.abspath(ARGS.app_test)
    base.ARGS = live.ARGS = ARGS
    TMP = tempfile.mkdtemp(prefix="quotarion-live-stream-")
    try:
        authority = replay_server.make_authority(TMP, "trusted")
        SERVER_CERT = replay_server.make_server_cert(TMP, authority, "server")
        live.trust("add", authority)
        try:
            program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
        finally:
            live.trust("remove", authority)
    finally:
        shutil.rmtree(TMP, ignore_errors=True)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
