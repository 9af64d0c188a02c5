#!/usr/bin/env python3
"""How fresh live quotes stay: QuoteServer.exe under Wine against the local
HTTPS replay (tests/service/replay_server.py), polled as Quotarion polls.

Each scenario starts a service with Yahoo played by the replay, then asks for
all its tickers in one quote request every 3 seconds, as the program does, and
measures from outside:
  - upstream requests a minute (the replay's log, per minute of the run; the
    highest minute and the mean);
  - each ticker's quote age: the replay stamps every chart result with the time
    it answered, so a record's last-trade time tells when it was fetched; the
    age is taken at every poll, and the oldest seen per ticker is reported
    (median and worst over the tickers);
  - with markets closed, requests per ticker in every 15 minutes after the
    first round.

Minutes of the service's time pass in seconds: the service runs its cache's
clock --clock-speed times as fast (every interval, the budget's minute, the
refresh and the 15 minutes of a closed market shrink alike), and the poller and
the replay keep the same fast clock. Figures are in the service's time.
Network time does not shrink, so a request's round trip (some 0.1 to 0.2 s
here, Wine and Python on a shared machine) counts speed times over: the ages,
which include it, are too high by that much, and a speed is chosen per
scenario so that the round trips still fit between the requests the budget
allows (the worker makes one request at a time). "Re-fetched every" is the
longest time between two requests naming a ticker, from the replay's log.

Usage: bench_fresh.py --exe QuoteServer.exe --prefix WINEPREFIX --runner
    scripts/wine-run.sh --trust trust_root.exe  (bench/fresh.sh passes these)
"""
import argparse
import calendar
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "service"))
import replay_server  # noqa: E402
import test_service_http as base  # noqa: E402

POLL_S = 3.0         # the program's cycle, in the service's time
EST = -5 * 3600      # the synthetic charts' zone offset


class Clock:
    """The fast clock shared by the poller and the replay: epoch seconds."""

    def __init__(self, speed):
        self.speed = speed
        self.real0 = time.time()
        self.mono0 = time.monotonic()

    def now(self):
        return self.real0 + (time.monotonic() - self.mono0) * self.speed

    def at(self, mono):
        return self.real0 + (mono - self.mono0) * self.speed


RECORD = re.compile(r'"t" : "([^"]*)"\n(?:,"[a-z_]+" : "[^"]*"\n)*?,"lt_dts" : "([^"]*)"')


def records(port, tickers):
    """The records of a quote answer: ticker -> {"lt_dts": ...}. One regular
    expression over the whole answer, so the poller holds Python's lock briefly
    (the replay answers from threads of the same process)."""
    line = "GET /finance/info?client=ig&q=%s, HTTP/1.0\r\n\r\n" % ",".join(tickers)
    answer, _ = base.exchange(port, line.encode())
    _, _, body = base.split_answer(answer)
    return {t: {"lt_dts": stamp} for t, stamp in RECORD.findall(body.decode("latin-1"))}


def fetched_at(record):
    """When the replay answered with this record's quote (epoch seconds)."""
    # lt_dts is the wall-clock time at the exchange, written with a Z.
    return calendar.timegm(time.strptime(record["lt_dts"], "%Y-%m-%dT%H:%M:%SZ")) - EST


def scenario(args, name, count, market, spark_fault=None, batch=None, minutes=10, speed=20):
    replay = replay_server.Replay(*args.cert).start()
    clock = Clock(speed)
    replay.when = lambda: int(clock.now())
    now = clock.now()
    if market == "open":
        replay.session = (int(now - 3600), int(now + 6 * 3600))
    else:
        replay.session = (int(now - 10 * 3600), int(now - 3 * 3600))  # over before the run
    replay.spark_fault = spark_fault
    tickers = ["T%03d" % i for i in range(count)]
    extra = ["--clock-speed", str(speed)] + (["--batch", str(batch)] if batch else [])
    server = base.Server("--provider", "yahoo", "--provider-url", "https://localhost:%d" % replay.port, *extra)
    oldest = {t: 0.0 for t in tickers}
    missing_polls = 0
    polls = 0
    try:
        # The first round: until every ticker shows.
        deadline = time.monotonic() + 600
        while time.monotonic() < deadline:
            if len(records(server.port, tickers)) == count:
                break
            time.sleep(POLL_S / speed)
        else:
            raise RuntimeError("%s: not every ticker showed: %r" % (name, server.output()[-5:]))
        start = clock.now()
        end = start + minutes * 60
        while clock.now() < end:
            got = records(server.port, tickers)
            now = clock.now()
            polls += 1
            for t in tickers:
                if t not in got:
                    missing_polls += 1
                    continue
                oldest[t] = max(oldest[t], now - fetched_at(got[t]))
            time.sleep(POLL_S / speed)
    finally:
        server.stop()
        replay.stop()
    calls = [(clock.at(r[0]), r[1]) for r in replay.requests() if "/v8/finance/" in r[1]]
    measured = [c for c in calls if start <= c[0] < end]
    per_minute = [len([c for c in measured if start + m * 60 <= c[0] < start + (m + 1) * 60])
                  for m in range(minutes)]
    result = {
        "name": name, "tickers": count, "market": market, "minutes": minutes,
        "max_per_minute": max(per_minute), "mean_per_minute": sum(per_minute) / len(per_minute),
        "batches": len([c for c in measured if "/spark" in c[1]]),
        "symbols_per_batch": statistics.mean([len(re.search(r"symbols=([^&]*)", c[1]).group(1).split(","))
                                              for c in measured if "/spark" in c[1]] or [0]),
        "charts": len([c for c in measured if "/chart/" in c[1]]),
        "age_median": statistics.median(oldest.values()), "age_worst": max(oldest.values()),
        "lost": missing_polls, "polls": polls,
    }
    # The longest time between two requests naming a ticker, in the run.
    named = {t: [] for t in tickers}
    for when, path in measured:
        m = re.search(r"symbols=([^&]*)", path) or re.search(r"/chart/([^?]*)", path)
        for t in m.group(1).split(","):
            if t in named:
                named[t].append(when)
    gaps = [max([b - a for a, b in zip(v, v[1:])] or [0]) for v in named.values()]
    result["refetch_worst"] = max(gaps)
    result["refetch_median"] = statistics.median(gaps)
    if market == "closed":
        # Requests naming each ticker, in every 15 minutes of the run.
        worst = 0
        for q in range(0, minutes, 15):
            lo, hi = start + q * 60, start + (q + 15) * 60
            window = [c[1] for c in measured if lo <= c[0] < hi]
            for t in tickers:
                worst = max(worst, len([p for p in window if re.search(r"[=,/]%s[,?&]" % t, p)]))
        result["per_ticker_per_15min"] = worst
    return result


def report(r):
    line = ("%-34s %3d tickers %-6s  requests/min max %4.1f mean %4.1f (%d batches of %.1f, %d charts)  "
            "re-fetched every median %5.1f s worst %5.1f s  "
            "oldest quote age median %5.1f s worst %5.1f s  tickers missing in polls: %d"
            % (r["name"], r["tickers"], r["market"], r["max_per_minute"], r["mean_per_minute"], r["batches"],
               r["symbols_per_batch"], r["charts"], r["refetch_median"], r["refetch_worst"], r["age_median"], r["age_worst"], r["lost"]))
    if "per_ticker_per_15min" in r:
        line += "  requests per ticker per 15 min: %d" % r["per_ticker_per_15min"]
    print(line, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--trust", required=True)
    parser.add_argument("--quick", action="store_true", help="fewer minutes per scenario")
    parser.add_argument("--only", type=int, action="append", help="run only scenario N (1 to 6; repeatable)")
    args = parser.parse_args()
    args.exe = os.path.abspath(args.exe)
    base.ARGS = args
    tmp = tempfile.mkdtemp(prefix="quotarion-bench-")
    try:
        authority = replay_server.make_authority(tmp, "bench")
        args.cert = replay_server.make_server_cert(tmp, authority, "bench-server")
        subprocess.run([args.runner, args.prefix, args.trust, "add", authority], check=True, capture_output=True,
                       timeout=120)
        try:
            open_minutes = 5 if args.quick else 10
            closed_minutes = 30 if args.quick else 45
            runs = [
                ("per ticker (--batch 1), as before", 30, "open", None, 1, open_minutes, 20),
                ("batched (default --batch 20)", 30, "open", None, None, open_minutes, 20),
                ("batched (default --batch 20)", 253, "open", None, None, min(open_minutes, 6), 4),
                ("batch endpoint gone (404)", 30, "open", "404", None, open_minutes, 20),
                ("batched (default --batch 20)", 30, "closed", None, None, closed_minutes, 60),
                ("batched (default --batch 20)", 253, "closed", None, None, closed_minutes, 60),
            ]
            for n, (name, count, market, fault, batch, minutes, speed) in enumerate(runs, 1):
                if args.only and n not in args.only:
                    continue
                report(scenario(args, name, count, market, fault, batch, minutes, speed))
        finally:
            subprocess.run([args.runner, args.prefix, args.trust, "remove", authority], capture_output=True,
                           timeout=120)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
