#!/usr/bin/env python3
"""QuoteServer.exe as a gateway to a live provider, the whole path on loopback.

A local HTTPS server (replay_server.py) plays Yahoo and Finnhub from recorded
answers, with a certificate from a test authority that the test adds to the Wine
prefix's current-user Root store (trust_root.exe); QuoteServer.exe under Wine
fetches from it through WinHTTP with its usual certificate checks, and the
answers of QuoteServer are read like the program reads them. Covered: the
recorded quote and year, unknown tickers, a refused certificate authority, the
provider's faults and the back-off from them, the budget and coalescing under
many clients, Finnhub with its key (and a symbol it refuses alone), a history
request that waits for the provider without holding up quote answers, batched
quotes with each of their fallbacks (a symbol left out, a batch refused for its
size, the batch endpoint failing or vanishing mid-run), and /status.

Usage (ctest passes these): test_service_live.py --exe QuoteServer.exe
    --prefix WINEPREFIX --runner scripts/wine-run.sh [unittest arguments]
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # the helpers imported from here leave no cache in the sources
sys.path.insert(0, HERE)
import replay_server  # noqa: E402
import test_service_http as base  # noqa: E402

DEADLINE = base.DEADLINE
TMP = None          # scratch folder of this run: certificates, key file
AUTHORITY = None    # the trusted test authority's pem
SERVER_CERT = None  # (cert, key) signed by it


def wait_for(condition, timeout=DEADLINE):
    return base.Server.wait_for(condition, timeout)


def trust(action, pem):
    done = subprocess.run([ARGS.runner, ARGS.prefix, ARGS.trust, action, pem], capture_output=True,
                          timeout=DEADLINE * 2)
    if done.returncode != 0:
        raise RuntimeError("trust_root %s failed: %r %r" % (action, done.stdout, done.stderr))


def ask(port, tickers):
    """The quote records for tickers, as the program asks for them."""
    line = "GET /finance/info?client=ig&q=%s, HTTP/1.0\r\n\r\n" % ",".join(tickers)
    answer, _ = base.exchange(port, line.encode())
    status, _, body = base.split_answer(answer)
    assert status == "HTTP/1.0 200 OK", status
    return body


def answered(test, port, tickers):
    """Every record of one quote answer, by ticker: prices, and the records of
    tickers without one, whose exchange says why."""
    return {r["t"]: r for r in base.parse_quote_body(test, ask(port, tickers))}


def records(test, port, tickers):
    """The records with a price, by ticker."""
    return {t: r for t, r in answered(test, port, tickers).items() if r["l"]}


def history(port, ticker):
    answer, _ = base.exchange(port, ("GET /finance/historical?q=%s&output=csv HTTP/1.0\r\n\r\n" % ticker).encode())
    status, _, body = base.split_answer(answer)
    return status, body.decode("latin-1")


def live_server(replay, *extra):
    return base.Server("--provider", "yahoo", "--provider-url", "https://localhost:%d" % replay.port, *extra)


class LiveYahoo(unittest.TestCase):
    """One replay server and one QuoteServer for the tests that share them."""

    @classmethod
    def setUpClass(cls):
        cls.replay = replay_server.Replay(*SERVER_CERT).start()
        cls.server = live_server(cls.replay, "--refresh", "1", "--budget", "600")

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        cls.replay.stop()
        assert code == 0, "exit code %r, output tail %r" % (code, cls.server.output()[-5:])

    def setUp(self):
        self.replay.fault = None
        self.replay.retry_after = None
        self.replay.bodies = {}
        self.replay.spark_fault = None
        self.replay.spark_limit = None

    def wait_record(self, ticker, condition=lambda r: True):
        found = {}

        def check():
            got = records(self, self.server.port, [ticker])
            if ticker in got and condition(got[ticker]):
                found.update(got[ticker])
                return True
            return False

        self.assertTrue(wait_for(check), "no record for %s; service output %r" % (ticker, self.server.output()[-8:]))
        return found

    def test_recorded_quote_with_its_own_market_time(self):
        msft = self.wait_record("MSFT")
        self.assertEqual("NASDAQ", msft["e"])
        self.assertEqual("408.21", msft["l"])
        # The previous close is the newest recorded bar before the trade day (28 Jan 2022).
        self.assertEqual("+99.95", msft["c"])
        self.assertEqual("32.42", msft["cp"])
        self.assertEqual("chg", msft["ccol"])
        self.assertEqual("Feb 21, 4:00PM EST", msft["lt"])
        self.assertEqual("4:00PM EST", msft["ltt"])
        self.assertEqual("2025-02-21T16:00:01Z", msft["lt_dts"])
        aapl = self.wait_record("aapl")  # the ticker as asked, letter case kept
        self.assertEqual(("227.55", "-1.49", "-0.65", "chr", "Oct 11, 4:00PM EDT"),
                         (aapl["l"], aapl["c"], aapl["cp"], aapl["ccol"], aapl["lt"]))
        prefixed = self.wait_record("NASDAQ:MSFT")
        self.assertEqual("408.21", prefixed["l"])

    def test_unknown_and_unaskable_tickers_say_so(self):
        self.wait_record("MSFT")
        for _ in range(2):
            ask(self.server.port, ["NOPE", "CAPIO.ST", "LON:VOD", "MSFT"])
        # Wait until the provider was asked for both unknown symbols and answered.
        self.assertTrue(wait_for(lambda: len(self.replay.requests("/v8/finance/chart/NOPE")) >= 1 and
                                 len(self.replay.requests("/v8/finance/chart/CAPIO.ST")) >= 1))
        got = {}
        # Each says why it has no price, its other cells empty.
        self.assertTrue(wait_for(lambda: got.update(answered(self, self.server.port,
                                                               ["NOPE", "CAPIO.ST", "LON:VOD", "MSFT"])) or
                                 all(got.get(t, {}).get("e") == "unknown symbol"
                                     for t in ("NOPE", "CAPIO.ST", "LON:VOD"))), got)
        self.assertEqual("408.21", got["MSFT"]["l"])
        for t in ("NOPE", "CAPIO.ST", "LON:VOD"):
            self.assertEqual(("", "", "", ""), (got[t]["l"], got[t]["c"], got[t]["lt"], got[t]["ccol"]), t)
        # A ticker the provider cannot take is never sent to it.
        self.assertFalse([r for r in self.replay.requests() if "VOD" in r[1] or "LON" in r[1]])
        status, _ = history(self.server.port, "NOPE")
        self.assertEqual("HTTP/1.0 404 Not Found", status)

    def test_recorded_year_becomes_the_history_answer(self):
        status, csv = history(self.server.port, "MSFT")
        self.assertEqual("HTTP/1.0 200 OK", status)
        rows = csv.split("\n")
        self.assertEqual("Date,Open,High,Low,Close,Volume", rows[0])
        self.assertEqual("28-Jan-22,300.23,308.48,294.45,308.26,49743700", rows[1])
        self.assertEqual(252, len(rows) - 2)
        self.assertTrue(rows[-2].startswith("1-Feb-21,"))
        year = [r for r in self.replay.requests("/v8/finance/chart/MSFT") if "range=1y" in r[1]]
        self.assertTrue(year)
        # Every request looked like a browser's.
        for _, _, headers in self.replay.requests():
            self.assertIn("Mozilla/5.0", headers.get("user-agent", ""))

    def test_history_wait_does_not_hold_up_quotes(self):
        """A history the provider is slow to give waits in the service, not on its
        I/O thread: quote answers keep coming while it waits, and it ends in 404."""
        self.wait_record("MSFT")
        self.replay.fault = "hang"
        result = {}

        def slow():
            result["history"] = history(self.server.port, "T777")
            result["done"] = time.monotonic()

        waiting = threading.Thread(target=slow)
        waiting.start()
        self.assertTrue(wait_for(lambda: self.replay.requests("/v8/finance/chart/T777")))
        quote_done = None
        while "done" not in result and quote_done is None:
            got = records(self, self.server.port, ["MSFT"])
            self.assertIn("MSFT", got)
            quote_done = time.monotonic()
        waiting.join(DEADLINE)
        self.replay.fault = None
        self.assertIsNotNone(quote_done, "the quote answer came only after the history answer")
        self.assertLess(quote_done, result["done"])
        self.assertEqual("HTTP/1.0 404 Not Found", result["history"][0])

    def test_faults_back_off_keep_old_quotes_and_recover(self):
        old = self.wait_record("T900")  # no trading period: refreshed every second
        faults = [("429plain", "7"), ("429edge", None), ("500", None), ("html", None), ("error200", None),
                  ("reset", None), ("hang", None)]
        for n, (fault, retry_after) in enumerate(faults):
            with self.subTest(fault=fault):
                before = len([l for l in self.server.output() if "backing off" in l])
                start = time.monotonic()
                self.replay.retry_after = retry_after
                self.replay.fault = fault
                # The service notices, says so once, and keeps the old quote with its old time.
                self.assertTrue(wait_for(lambda: len([l for l in self.server.output() if "backing off" in l])
                                         > before), self.server.output()[-5:])
                def calls():
                    # A batch that fails (other than 429 or no answer) puts the quotes on
                    # per-ticker requests, which then back off: their cadence counts.
                    after = [r for r in self.replay.requests() if r[0] > start]
                    if any("/spark" in r[1] for r in after) and any("/chart/" in r[1] for r in after):
                        after = [r for r in after if "/chart/" in r[1]]
                    return after

                self.assertTrue(wait_for(lambda: len(calls()) >= 3, DEADLINE * 2))
                got = records(self, self.server.port, ["T900"])
                self.assertEqual((old["l"], old["lt"]), (got["T900"]["l"], got["T900"]["lt"]))
                times = [r[0] for r in calls()]
                gaps = [b - a for a, b in zip(times, times[1:])]
                # Growing delays (2 s, 4 s, ...), or the Retry-After asked for; a hang
                # takes the service's own time-out before the next try.
                least = 6.5 if retry_after else 1.5
                self.assertGreater(gaps[0], least, (fault, gaps))
                if not retry_after and fault != "hang":
                    self.assertGreater(gaps[1], gaps[0] * 1.5, (fault, gaps))
                # One log line for the whole failing stretch, not one per failure.
                self.assertEqual(before + 1, len([l for l in self.server.output() if "backing off" in l]))
                # Recovery: a new recorded price with its own time shows.
                self.replay.fault = None
                price = 500 + n
                self.replay.bodies["T900"] = replay_server.synthetic_chart("T900", price - 10, 1765486800 + n * 60)
                new = self.wait_record("T900", lambda r, p=price: r["l"] == "%d.00" % p)
                self.assertEqual("Dec 11, %d:%02dPM EST" % (4 + n // 60, n % 60), new["lt"])
                self.assertTrue(wait_for(lambda: any("answering again" in l for l in self.server.output()
                                                     [-20:])))
                self.replay.bodies = {}
                old = self.wait_record("T900", lambda r: r["l"] == "910.00")


class LiveSeparately(unittest.TestCase):
    """Tests that need a service (or replay server) of their own."""

    def test_untrusted_authority_is_refused(self):
        stranger = replay_server.make_authority(TMP, "stranger")
        replay = replay_server.Replay(*replay_server.make_server_cert(TMP, stranger, "stranger-server")).start()
        server = live_server(replay)
        try:
            self.assertEqual([], base.parse_quote_body(self, ask(server.port, ["MSFT"])))  # asks for it
            self.assertTrue(wait_for(lambda: any("backing off" in l for l in server.output())),
                            server.output()[-5:])
            line = [l for l in server.output() if "backing off" in l][0]
            self.assertIn("certificate", line)
            # No price, and the row says why.
            self.assertEqual({"MSFT": ("unreachable", "")},
                             {t: (r["e"], r["l"]) for t, r in answered(self, server.port, ["MSFT"]).items()})
            self.assertEqual([], replay.requests())  # no request was sent over the refused connection
        finally:
            self.assertEqual(0, server.stop())
            replay.stop()

    def test_budget_and_coalescing_under_fifty_clients(self):
        replay = replay_server.Replay(*SERVER_CERT).start()
        budget, refresh = 30, 5
        server = live_server(replay, "--budget", str(budget), "--refresh", str(refresh), "--batch", "1")
        tickers = ["T%03d" % i for i in range(20)]
        stop = threading.Event()
        seen = []
        errors = []

        def client():
            while not stop.is_set():
                try:
                    seen.append(len(records(self, server.port, tickers)))
                except Exception as e:  # noqa: BLE001 - reported below
                    errors.append(e)
                stop.wait(0.3)  # the pace of a polling program; ends at once at the stop

        try:
            pool = [threading.Thread(target=client) for _ in range(50)]
            for t in pool:
                t.start()
            # Until every ticker shows, and then until refreshes have followed the
            # first round of calls while the clients went on asking.
            self.assertTrue(wait_for(lambda: seen and seen[-1] == 20), seen[-3:])
            self.assertTrue(wait_for(lambda: len(replay.requests("/v8/finance/chart/")) >= len(tickers) + 5
                                     and len(seen) > 500))
            stop.set()
            for t in pool:
                t.join(DEADLINE)
            self.assertEqual([], errors[:3])
            calls = replay.requests("/v8/finance/chart/")
            self.assertGreater(len(seen), 500)
            # Never more calls in any minute than the budget.
            times = [c[0] for c in calls]
            for i, t in enumerate(times):
                self.assertLessEqual(len([u for u in times[i:] if u - t < 60]), budget)
            # Each ticker asked once per refresh at most, however many clients asked
            # (times are taken where the requests arrive, so a slow handshake of one
            # request may bring the next one closer: half the interval is the bound).
            for ticker in tickers:
                mine = [c[0] for c in calls if c[1].startswith("/v8/finance/chart/%s?" % ticker)]
                self.assertGreaterEqual(len(mine), 1, ticker)
                for a, b in zip(mine, mine[1:]):
                    self.assertGreater(b - a, refresh / 2, ticker)
        finally:
            stop.set()
            self.assertEqual(0, server.stop())
            replay.stop()

    def test_finnhub_with_its_key_and_yahoo_histories(self):
        replay = replay_server.Replay(*SERVER_CERT).start()
        key = "test-key-%d" % os.getpid()
        key_file = os.path.join(TMP, "finnhub.key")
        # Saved as Notepad's "Unicode": UTF-16 little-endian with its mark, CRLF.
        with open(key_file, "wb") as f:
            f.write(b"\xff\xfe" + (key + "\r\n").encode("utf-16-le"))
        url = "https://localhost:%d" % replay.port
        # No --history-url: the provider's address serves the histories too.
        server = base.Server("--provider", "finnhub", "--provider-url", url,
                             "--key-file", key_file, "--refresh", "1")
        try:
            got = {}
            self.assertTrue(wait_for(lambda: got.update(records(self, server.port, ["WSO", "ZZZZ"])) or
                                     "WSO" in got))
            wso = got["WSO"]
            self.assertEqual(("278.90", "-8.56", "-2.98", "chr", "Jan 25, 4:00PM EST"),
                             (wso["l"], wso["c"], wso["cp"], wso["ccol"], wso["lt"]))
            self.assertTrue(wait_for(lambda: replay.requests("/api/v1/quote?symbol=ZZZZ")))
            self.assertTrue(wait_for(lambda: len(replay.requests("/api/v1/quote?symbol=ZZZZ")) >= 1 and
                                     answered(self, server.port, ["ZZZZ"]).get("ZZZZ", {}).get("e") ==
                                     "unknown symbol"))
            # Finnhub's free tier has no daily history: it comes from Yahoo.
            status, csv = history(server.port, "AAPL")
            self.assertEqual("HTTP/1.0 200 OK", status)
            self.assertTrue(csv.split("\n")[1].startswith("11-Oct-24,"))
            status, _ = history(server.port, "NOPE")
            self.assertEqual("HTTP/1.0 404 Not Found", status)
            # The key went in a header, never in a path, and never reached the log.
            quotes = replay.requests("/api/v1/quote")
            self.assertTrue(quotes)
            for _, path, headers in quotes:
                self.assertNotIn(key, path)
                self.assertEqual(key, headers.get("x-finnhub-token"))
            for _, path, headers in replay.requests("/v8/"):
                self.assertNotIn(key, path + repr(headers))
        finally:
            self.assertEqual(0, server.stop())
            replay.stop()
        self.assertFalse([l for l in server.output() if key in l])

    @staticmethod
    def refused_start(*extra, env=None):
        """Runs QuoteServer.exe with options it must refuse; (exit code, stdout, stderr).
        A copy that starts after all is killed, and the test fails."""
        port = base.free_port()
        proc = subprocess.Popen([ARGS.runner, ARGS.prefix, ARGS.exe, "--port", str(port)] + list(extra),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        try:
            out, err = proc.communicate(timeout=DEADLINE * 2)
        except subprocess.TimeoutExpired:
            for entry in os.listdir("/proc"):
                try:
                    with open("/proc/%s/cmdline" % entry, "rb") as f:
                        cmdline = f.read().split(b"\0")
                except OSError:
                    continue
                if any(b"QuoteServer.exe" in part for part in cmdline) and str(port).encode() in cmdline:
                    os.kill(int(entry), 9)
            proc.kill()
            out, err = proc.communicate()
            raise AssertionError("QuoteServer started with %r: %r" % (extra, out[-300:]))
        return proc.returncode, out, err

    def test_finnhub_without_a_usable_key_does_not_start(self):
        env = dict(os.environ)
        env.pop("QUOTARION_FINNHUB_KEY", None)
        code, _, err = self.refused_start("--provider", "finnhub", env=env)
        self.assertEqual(2, code)
        self.assertIn(b"finnhub needs a key", err)
        # A key that would add a header of its own is refused, and not echoed.
        env["QUOTARION_FINNHUB_KEY"] = "abc\r\nX-Injected: 1"
        code, out, err = self.refused_start("--provider", "finnhub", env=env)
        self.assertEqual(2, code)
        self.assertIn(b"finnhub key holds a character", err)
        self.assertNotIn(b"Injected", out + err)
        empty = os.path.join(TMP, "empty.key")
        open(empty, "w").close()
        code, _, err = self.refused_start("--provider", "finnhub", "--key-file", empty)
        self.assertEqual(2, code)
        self.assertIn(b"no key in", err)
        # Each refusal names its real problem, and never shows the key.
        missing = os.path.join(TMP, "no-such.key")
        code, _, err = self.refused_start("--provider", "finnhub", "--key-file", missing)
        self.assertEqual(2, code)
        self.assertIn(b"the key file", err)
        self.assertIn(b"is not there", err)
        blank = os.path.join(TMP, "blank-inside.key")
        with open(blank, "wb") as f:
            f.write(b"\xef\xbb\xbfsecret42 part\r\n")  # UTF-8 with its mark, a blank inside
        code, out, err = self.refused_start("--provider", "finnhub", "--key-file", blank)
        self.assertEqual(2, code)
        self.assertIn(b"holds a character no key has", err)
        self.assertNotIn(b"secret42", out + err)
        code, _, err = self.refused_start("--budget", "5")
        self.assertEqual(2, code)
        self.assertIn(b"need --provider", err)
        code, _, err = self.refused_start("--provider", "yahoo", "--provider-url", "ftp://localhost")
        self.assertEqual(2, code)
        self.assertIn(b"cannot use ftp://localhost", err)

class Poller:
    """Asks for tickers as the program does, every interval seconds, until the end
    of its with block (so that a fast clock does not forget them meanwhile)."""

    def __init__(self, test, server, tickers, interval=0.1):
        self.test, self.server, self.tickers, self.interval = test, server, tickers, interval
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self.stop.is_set():
            try:
                ask(self.server.port, self.tickers)
            except Exception:  # noqa: BLE001 - the test's own checks tell
                pass
            self.stop.wait(self.interval)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(DEADLINE)


def log_lines(server, text):
    return [l for l in server.output() if text in l]


def status(port):
    """The service's /status document."""
    answer, _ = base.exchange(port, b"GET /status HTTP/1.0\r\n\r\n")
    line, _, body = base.split_answer(answer)
    assert line == "HTTP/1.0 200 OK", line
    return json.loads(body)


def spark_symbols(entry):
    query = entry[1].split("?", 1)[1]
    return [s for s in re.search(r"symbols=([^&]*)", query).group(1).split(",") if s]


class LiveBatch(unittest.TestCase):
    """Yahoo's quotes in batches, and every way back to per-ticker requests."""

    TICKERS = ["T%03d" % i for i in range(25)]

    def start(self, *extra):
        self.replay = replay_server.Replay(*SERVER_CERT).start()
        self.server = live_server(self.replay, *extra)

    def tearDown(self):
        code = self.server.stop()
        self.replay.stop()
        self.assertEqual(0, code, self.server.output()[-5:])

    def wait_all(self, tickers, price=None):
        """Until every ticker shows (at price, when given: "%d.00")."""
        got = {}

        def check():
            got.clear()
            got.update(records(self, self.server.port, tickers))
            return all(t in got and (price is None or got[t]["l"] == price(t)) for t in tickers)

        self.assertTrue(wait_for(check, DEADLINE * 2),
                        "missing %r; service output %r" % ([t for t in tickers if t not in got],
                                                           self.server.output()[-8:]))
        return got

    def test_batches_read_like_charts_and_left_out_symbols_are_asked_alone(self):
        self.start("--refresh", "2")
        asked = self.TICKERS + ["MSFT", "aapl", "NOPE", "CAPIO.ST"]
        ask(self.server.port, asked)
        got = self.wait_all(self.TICKERS + ["MSFT", "aapl"])
        # The same record as through the chart endpoint.
        self.assertEqual(("NASDAQ", "408.21", "+99.95", "Feb 21, 4:00PM EST"),
                         (got["MSFT"]["e"], got["MSFT"]["l"], got["MSFT"]["c"], got["MSFT"]["lt"]))
        self.assertEqual(("227.55", "-1.49", "Oct 11, 4:00PM EDT"),
                         (got["aapl"]["l"], got["aapl"]["c"], got["aapl"]["lt"]))
        self.assertEqual("21.00", got["T011"]["l"])
        # The unknown and the price-less symbol are asked alone and say so.
        self.assertTrue(wait_for(lambda: self.replay.requests("/v8/finance/chart/NOPE?") and
                                 self.replay.requests("/v8/finance/chart/CAPIO.ST?")))
        self.assertTrue(wait_for(lambda: len(self.replay.requests("/v8/finance/spark")) >= 6))
        got = answered(self, self.server.port, asked)
        self.assertEqual("unknown symbol", got["NOPE"]["e"])
        self.assertEqual("unknown symbol", got["CAPIO.ST"]["e"])
        sparks = self.replay.requests("/v8/finance/spark")
        for entry in sparks:
            self.assertLessEqual(len(spark_symbols(entry)), 20, entry[1])
            self.assertIn("range=5d&interval=1d", entry[1])
        # Known tickers never went to the chart endpoint for their quotes.
        alone = [r[1] for r in self.replay.requests("/v8/finance/chart/") if "range=5d" in r[1]]
        self.assertFalse([p for p in alone if "/T0" in p or "/MSFT" in p or "/AAPL" in p], alone)
        # Unknown symbols are re-checked after minutes, not every round.
        self.assertLessEqual(len(self.replay.requests("/v8/finance/chart/NOPE?")), 1)
        self.assertEqual([], log_lines(self.server, "backing off") + log_lines(self.server, "batch"))

    def test_a_batch_naming_none_of_its_symbols_fails_only_when_a_batch_named_one_before(self):
        """A batch answered without any of its symbols: symbols no batch ever
        named (new, unknown) are asked alone, as any left-out symbol is, and the
        provider stays on batches; symbols a batch once named, now all left out,
        put the quotes on per-ticker requests."""
        known = ["T%03d" % i for i in range(20)]
        unknown = ["NOPE", "ZZZZ"]
        cases = [
            # (case, refresh, asked and shown first, asked then, spark fault then, the batch alone, falls back)
            ("all new and unknown", "300", known, known + unknown, None, unknown, False),
            ("mixed", "300", [], known[:2] + unknown, None, None, False),
            ("all once named, now all left out", "2", known[:5], known[:5], "empty", None, True),
        ]
        for case, refresh, first, then, fault, alone, falls_back in cases:
            with self.subTest(case=case):
                self.start("--refresh", refresh)
                try:
                    if first:
                        ask(self.server.port, first)
                        self.wait_all(first)
                    self.replay.spark_fault = fault
                    with Poller(self, self.server, then):
                        if falls_back:
                            self.assertTrue(wait_for(lambda: log_lines(self.server, "batch requests fail")))
                            self.assertIn("naming none of its symbols",
                                          log_lines(self.server, "batch requests fail")[0])
                            self.assertEqual("per-ticker", status(self.server.port)["provider"]["state"])
                        else:
                            self.assertTrue(wait_for(lambda: all(
                                answered(self, self.server.port, [t]).get(t, {}).get("e") == "unknown symbol"
                                for t in unknown)))
                            self.wait_all([t for t in then if t not in unknown])
                    if falls_back:
                        continue
                    # The unknown symbols went in a batch (only they, when the case says so),
                    # were asked alone after it, and the provider stayed on batches.
                    batches = [spark_symbols(e) for e in self.replay.requests("/v8/finance/spark")]
                    if alone:
                        self.assertIn(alone, batches)
                    for t in unknown:
                        self.assertTrue([b for b in batches if t in b], (t, batches))
                        self.assertEqual(1, len(self.replay.requests("/v8/finance/chart/%s?" % t)), t)
                    self.assertEqual([], log_lines(self.server, "batch requests fail"))
                    self.assertEqual("ok", status(self.server.port)["provider"]["state"])
                finally:
                    code = self.server.stop()
                    self.replay.stop()
                    self.assertEqual(0, code)
        self.start()  # for tearDown

    def test_a_batch_refused_for_its_size_halves_the_batch(self):
        self.start("--refresh", "2")
        self.replay.spark_limit = 6
        self.wait_all(self.TICKERS)
        lines = log_lines(self.server, "refused for its size")
        self.assertTrue(lines)
        self.assertIn("5 symbols a request", lines[-1])  # 20, 10, then 5 fits
        refused = len(lines)
        sizes = [len(spark_symbols(e)) for e in self.replay.requests("/v8/finance/spark")]
        self.assertGreater(sizes[0], 6)
        self.assertTrue(wait_for(lambda: len(self.replay.requests("/v8/finance/spark")) > len(sizes) + 3))
        sizes = [len(spark_symbols(e)) for e in self.replay.requests("/v8/finance/spark")]
        self.assertTrue(all(n <= 5 for n in sizes[refused:]), sizes)
        self.assertEqual([], log_lines(self.server, "backing off"))
        self.assertFalse([r for r in self.replay.requests("/v8/finance/chart/") if "/T0" in r[1]])

    def test_failing_batches_fall_back_to_per_ticker_requests(self):
        """Each way a batch answer can fail but a server error (which backs off
        first: see the statuses' table): one log line, every ticker refreshed
        through the chart endpoint, the provider never backed off."""
        for fault in ["html", "badjson", "error", "envelope"]:
            with self.subTest(fault=fault):
                self.start("--refresh", "2", "--budget", "600")
                try:
                    self.replay.spark_fault = fault
                    self.wait_all(self.TICKERS)
                    self.replay.when = 1765486800 + 60  # a new quote time: every ticker must be asked again
                    self.assertTrue(wait_for(lambda: all(
                        records(self, self.server.port, [t]).get(t, {}).get("lt") == "Dec 11, 4:01PM EST"
                        for t in self.TICKERS)))
                    self.assertEqual(1, len(log_lines(self.server, "batch requests fail")), self.server.output())
                    self.assertEqual(1, len(self.replay.requests("/v8/finance/spark")))
                    self.assertEqual([], log_lines(self.server, "backing off"))
                finally:
                    code = self.server.stop()
                    self.replay.stop()
                    self.assertEqual(0, code)
        self.start()  # for tearDown

    def test_what_each_status_of_a_batch_answer_leads_to(self):
        """The provider's log lines that follow the statuses of the next batch
        answers: a refusal for size halves the batch until the fallback time
        ends; a server error backs off as any failed request does and never
        counts as an answer, and a second in a row also puts the quotes on
        per-ticker requests; a missing endpoint does that at once."""
        refused = "a batch was refused for its size; "
        cases = [
            # (statuses of the next batch answers, the provider's log lines that follow, in order)
            (["400"] * 4, [refused + "10 ", refused + "5 ", refused + "2 ", refused + "1 ",
                           "trying 20 symbols a request again"]),
            (["414"], [refused + "10 "]),
            (["500"], ["HTTP 500; backing off", "answering again"]),
            (["503", "503"], ["HTTP 503; backing off", "batch requests fail (HTTP 503)", "answering again"]),
            (["429", "500"], ["HTTP 429, too many requests; backing off", "answering again"]),
            (["404"], ["batch requests fail (HTTP 404)"]),
        ]
        for statuses, expected in cases:
            with self.subTest(statuses=statuses):
                # A fast clock: the ten minutes of a fallback pass in half a minute.
                self.start("--refresh", "15", "--clock-speed", "20")
                try:
                    with Poller(self, self.server, self.TICKERS):
                        self.wait_all(self.TICKERS)
                        with self.replay.lock:
                            begun = len([e for e in self.replay.log if e[1].startswith("/v8/finance/spark")])
                            self.replay.spark_script = list(statuses)
                        lines = lambda: log_lines(self.server, "provider yahoo: ")
                        self.assertTrue(wait_for(lambda: len(lines()) >= len(expected), DEADLINE * 2), lines())
                        got = lines()[:len(expected)]
                        self.assertTrue(all(want in line for want, line in zip(expected, got)), (expected, got))
                        self.assertEqual([], self.replay.spark_script)
                        if statuses[0] == "400":
                            # Grown back only when the fallback time after the last refusal ended.
                            sparks = lambda: self.replay.requests("/v8/finance/spark")[begun:]
                            self.assertTrue(wait_for(lambda: len(sparks()) > len(statuses)))
                            last, grown = sparks()[len(statuses) - 1], sparks()[len(statuses)]
                            self.assertEqual(20, len(spark_symbols(grown)))
                            self.assertGreater((grown[0] - last[0]) * 20, 9 * 60)
                        batch = status(self.server.port)["provider"]["batch"]
                        self.assertEqual(10 if statuses == ["414"] else 20, batch)
                finally:
                    code = self.server.stop()
                    self.replay.stop()
                    self.assertEqual(0, code)
        self.start()  # for tearDown

    def test_the_batch_endpoint_vanishing_mid_run_loses_no_ticker(self):
        # A fast clock: ten minutes of per-ticker requests pass in half a minute.
        self.start("--refresh", "15", "--clock-speed", "20")
        with Poller(self, self.server, self.TICKERS):
            self.vanish()

    def vanish(self):
        self.wait_all(self.TICKERS)
        self.assertTrue(wait_for(lambda: len(self.replay.requests("/v8/finance/spark")) >= 4))
        vanished = time.monotonic()
        self.replay.spark_fault = "404"
        self.assertTrue(wait_for(lambda: log_lines(self.server, "batch requests fail")))
        self.assertIn("HTTP 404", log_lines(self.server, "batch requests fail")[0])
        self.replay.when = 1765486800 + 120
        self.assertTrue(wait_for(lambda: all(
            records(self, self.server.port, [t]).get(t, {}).get("lt") == "Dec 11, 4:02PM EST"
            for t in self.TICKERS), DEADLINE * 2))
        # After ten minutes the batch is tried again, fails again, and falls back again.
        self.assertTrue(wait_for(lambda: len(log_lines(self.server, "batch requests fail")) >= 2, DEADLINE * 2))
        sparks = [r[0] for r in self.replay.requests("/v8/finance/spark") if r[0] > vanished]
        self.assertGreaterEqual(len(sparks), 2)
        self.assertGreater((sparks[1] - sparks[0]) * 20, 9 * 60)
        self.replay.spark_fault = None
        self.replay.when = 1765486800 + 180
        self.wait_all(self.TICKERS)
        self.assertEqual([], log_lines(self.server, "backing off"))
        self.assertTrue(wait_for(lambda: log_lines(self.server, "trying batch requests again")))

    def test_429_on_a_batch_backs_off_as_before(self):
        self.start("--refresh", "1")
        self.wait_all(self.TICKERS)
        self.replay.retry_after = None
        self.replay.spark_fault = "429"
        self.assertTrue(wait_for(lambda: log_lines(self.server, "backing off")))
        self.assertIn("429", log_lines(self.server, "backing off")[0])
        self.assertEqual([], log_lines(self.server, "batch requests fail"))
        self.replay.spark_fault = None
        self.assertTrue(wait_for(lambda: log_lines(self.server, "answering again")))

    def test_status_tells_how_fresh_every_ticker_is(self):
        self.start("--refresh", "2")
        self.wait_all(self.TICKERS[:3])
        ask(self.server.port, ["NOPE"])
        self.assertTrue(wait_for(lambda: self.replay.requests("/v8/finance/chart/NOPE?")))

        def status():
            answer, _ = base.exchange(self.server.port, b"GET /status HTTP/1.0\r\n\r\n")
            line, headers, body = base.split_answer(answer)
            self.assertEqual("HTTP/1.0 200 OK", line)
            return json.loads(body)

        self.assertTrue(wait_for(lambda: any(t["symbol"] == "NOPE" and t["unknown"] for t in status()["tickers"])))
        doc = status()
        self.assertEqual(("yahoo", "ok", 20), (doc["provider"]["name"], doc["provider"]["state"],
                                               doc["provider"]["batch"]))
        self.assertGreaterEqual(doc["provider"]["usedLastMinute"], 2)
        self.assertEqual(20, doc["provider"]["budgetPerMinute"])
        tickers = {t["symbol"]: t for t in doc["tickers"]}
        self.assertEqual({"T000", "T001", "T002", "NOPE"}, set(tickers))
        self.assertEqual("unknown", tickers["T000"]["market"])  # the synthetic charts name no session
        self.assertFalse(tickers["T000"]["unknown"])
        self.assertLess(tickers["T000"]["ageSeconds"], 60)
        self.assertRegex(tickers["T000"]["lastFetch"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertIsNone(tickers["NOPE"]["lastFetch"])
        self.replay.spark_fault = "500"
        self.assertTrue(wait_for(lambda: status()["provider"]["state"] == "per-ticker"))
        self.assertIsNotNone(status()["provider"]["until"])


class LiveFinnhubRefusal(unittest.TestCase):
    def test_a_refused_symbol_is_unknown_alone(self):
        """Finnhub's free tier refuses foreign symbols with 403: that ticker only
        is unknown, the others keep their cadence, and the log stays quiet."""
        replay = replay_server.Replay(*SERVER_CERT).start()
        replay.refused = {"VOD.L"}
        key_file = os.path.join(TMP, "finnhub-refusal.key")
        with open(key_file, "w") as f:
            f.write("test-key\n")
        url = "https://localhost:%d" % replay.port
        # A fast clock (60 times): WSO's cadence is its market's (15 s while the US
        # market is open, 15 minutes while closed), VOD.L's that of an unknown
        # symbol (10 minutes).
        speed = 60
        server = base.Server("--provider", "finnhub", "--provider-url", url, "--history-url", url,
                             "--key-file", key_file, "--clock-speed", str(speed))
        try:
            with Poller(self, server, ["WSO", "VOD.L"]):
                self.assertTrue(wait_for(lambda: replay.requests("/api/v1/quote?symbol=VOD.L") and
                                         "WSO" in records(self, server.port, ["WSO"])))
                start = time.monotonic()
                self.assertTrue(wait_for(lambda: len([r for r in replay.requests("/api/v1/quote?symbol=WSO")
                                                      if r[0] > start]) >= 2, DEADLINE * 2))
                elapsed = (time.monotonic() - start) * speed
                self.assertNotIn("VOD.L", records(self, server.port, ["WSO", "VOD.L"]))
                # Re-checked like an unknown symbol, every ten minutes, not at every round.
                vod = replay.requests("/api/v1/quote?symbol=VOD.L")
                self.assertLessEqual(len(vod), 2 + elapsed / 600, (len(vod), elapsed))
                wso = [r[0] for r in replay.requests("/api/v1/quote?symbol=WSO")]
                self.assertLess(max(b - a for a, b in zip(wso, wso[1:])) * speed, 16 * 60, wso)
            self.assertEqual([], [l for l in server.output() if "backing off" in l or "provider finnhub" in l])
        finally:
            self.assertEqual(0, server.stop())
            replay.stop()


class LiveProgram(unittest.TestCase):
    """The real Quotarion.exe and QuoteServer.exe (on port 80) against the replay:
    run by test_app's test of that name, given the replay's address. Only when
    --app-test names test_app.exe (its ctest entry holds the display and port 80)."""

    def test_program_shows_the_recorded_price_and_year(self):
        if not ARGS.app_test:
            self.skipTest("needs --app-test test_app.exe")
        replay = replay_server.Replay(*SERVER_CERT).start()
        env = dict(os.environ, QUOTARION_LIVE_TEST_URL="https://localhost:%d" % replay.port)
        try:
            done = subprocess.run([ARGS.runner, ARGS.prefix, ARGS.app_test,
                                   "--gtest_filter=Program.ShowsAProvidersRecordedPriceAndYearThroughTheLiveService"],
                                  capture_output=True, timeout=600, env=env, cwd=os.path.dirname(ARGS.app_test))
        finally:
            replay.stop()
        out = done.stdout.decode("latin-1")
        sys.stderr.write(out[-1500:])
        self.assertEqual(0, done.returncode, out[-3000:])
        self.assertIn("[  PASSED  ] 1 test", out)
        self.assertTrue(replay.requests("/v8/finance/chart/MSFT"))


def main():
    global ARGS, TMP, AUTHORITY, SERVER_CERT
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--trust", required=True, help="trust_root.exe")
    parser.add_argument("--app-test", help="test_app.exe, for the whole program against the replay")
    ARGS, rest = parser.parse_known_args()
    ARGS.exe = os.path.abspath(ARGS.exe)
    if ARGS.app_test:
        ARGS.app_test = os.path.abspath(ARGS.app_test)
    base.ARGS = ARGS
    TMP = tempfile.mkdtemp(prefix="quotarion-live-")
    try:
        AUTHORITY = replay_server.make_authority(TMP, "trusted")
        SERVER_CERT = replay_server.make_server_cert(TMP, AUTHORITY, "server")
        trust("add", AUTHORITY)
        try:
            program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
        finally:
            trust("remove", AUTHORITY)
    finally:
        shutil.rmtree(TMP, ignore_errors=True)
    sys.exit(0 if program.result.wasSuccessful() else 1)


ARGS = None

if __name__ == "__main__":
    main()
