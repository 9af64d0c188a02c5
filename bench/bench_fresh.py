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

Streamed scenarios add the provider's price stream, played by a local wss
server (tests/service/stream_server.py) sending one frame a second per symbol,
each at a price of its own: the poller then asks every 3 s of real time, as the
program does, and each answered price is traced to the frame that carried it,
so its age is the answer's time minus the frame's (real seconds, the service's
whole path included). Also measured: the polled requests a minute in steady
state, the symbols on each connection, and the processor time of QuoteServer
and of Wine's server over the run. The silent scenario stops the frames and
measures, in the service's time, how long until every ticker is handed back to
polling and re-fetched, the oldest price any answer showed meanwhile, and how
long until the stream feeds every ticker again once frames come back.

Usage: bench_fresh.py --exe QuoteServer.exe --prefix WINEPREFIX --runner
    scripts/wine-run.sh --trust trust_root.exe  (bench/fresh.sh passes these)
"""
import argparse
import calendar
import json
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
import stream_server  # noqa: E402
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


PRICED = re.compile(r'"t" : "([^"]*)"\n(?:,"[a-z_]+" : "[^"]*"\n)*?,"l_fix" : "([^"]*)"\n'
                    r'(?:,"[a-z_]+" : "[^"]*"\n)*?,"lt_dts" : "([^"]*)"')


def priced(port, tickers):
    """The records of a quote answer with their prices: ticker -> (cents, {"lt_dts": ...})."""
    line = "GET /finance/info?client=ig&q=%s, HTTP/1.0\r\n\r\n" % ",".join(tickers)
    answer, _ = base.exchange(port, line.encode())
    _, _, body = base.split_answer(answer)
    return {t: (round(float(price) * 100), {"lt_dts": stamp})
            for t, price, stamp in PRICED.findall(body.decode("latin-1"))}


def status(port):
    answer, _ = base.exchange(port, b"GET /status HTTP/1.0\r\n\r\n")
    return json.loads(base.split_answer(answer)[2])


def sources(port):
    """How many tickers each source feeds now: {"stream": n, "poll": m}."""
    out = {}
    for t in status(port)["tickers"]:
        out[t["source"]] = out.get(t["source"], 0) + 1
    return out


def wine_cpu_s(pids):
    """Processor time so far of processes, threads that ended included (seconds)."""
    total = 0
    for pid in pids:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / os.sysconf("SC_CLK_TCK")


def wineserver_pid(prefix):
    """The Wine server of this prefix (other prefixes' servers may run beside it)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if not os.readlink("/proc/%s/exe" % entry).endswith(("wineserver", "wineserver64")):
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if b"WINEPREFIX=" + prefix.encode() in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return None


def fetched_at(record):
    """When the replay answered with this record's quote (epoch seconds)."""
    # lt_dts is the wall-clock time at the exchange, written with a Z.
    return calendar.timegm(time.strptime(record["lt_dts"], "%Y-%m-%dT%H:%M:%SZ")) - EST


def scenario(args, name, count, market, spark_fault=None, batch=None, minutes=10, speed=20, refused=False):
    replay = replay_server.Replay(*args.cert).start()
    stream = None
    if refused:
        # A stream whose every handshake is refused: polling as without one.
        stream = stream_server.StreamServer(*args.cert).start()
        stream.refuse = 403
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
    if stream:
        extra += ["--stream-url", stream.url("/?version=2")]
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
        if stream:
            stream.stop()
    if stream and not any("handshake was refused" in l for l in server.output()):
        raise RuntimeError("%s: the stream was not refused: %r" % (name, server.output()[-5:]))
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


def stream_scenario(args, name, count, minutes, speed, silent_minutes=0):
    """A provider that streams: steady for minutes (the service's), then, with
    silent_minutes, silent that long and streaming again."""
    replay = replay_server.Replay(*args.cert).start()
    stream = stream_server.StreamServer(*args.cert).start()
    server = base.Server("--provider", "yahoo", "--provider-url", "https://localhost:%d" % replay.port,
                         "--stream-url", stream.url("/?version=2"), "--clock-speed", str(speed))
    # The fast clock starts once the service's has (nothing is asked before):
    # frames are never stamped ahead of the service's clock by Wine's start-up,
    # which the service would drop as stamped in the future.
    clock = Clock(speed)
    replay.when = lambda: int(clock.now())
    stream.clock = lambda: int(clock.now() * 1000)
    stream.price = lambda symbol, n: 100 + (n % 10000) / 100.0  # a price of its own for each frame of a symbol
    now = clock.now()
    replay.session = (int(now - 3600), int(now + 6 * 3600))
    tickers = ["T%03d" % i for i in range(count)]
    result = {"name": name, "tickers": count, "minutes": minutes}
    frames = {}   # (symbol, cents) -> when its latest frame was sent (monotonic)
    indexed = 0

    def index():
        nonlocal indexed
        with stream.lock:
            fresh = stream.sent[indexed:]
            indexed = len(stream.sent)
        for sent, symbol, _, price in fresh:
            frames[(symbol, round(price * 100))] = sent

    try:
        deadline = time.monotonic() + 600
        while len(records(server.port, tickers)) < count or sources(server.port).get("stream", 0) < count:
            if time.monotonic() > deadline:
                raise RuntimeError("%s: not every ticker streamed: %r" % (name, server.output()[-5:]))
            time.sleep(POLL_S / speed)
        # Steady: the program's poll every 3 s of real time.
        ages, polled = [], 0
        pids = [server.windows_pid(), wineserver_pid(args.prefix)]
        cpu0, real0, start = wine_cpu_s(pids), time.monotonic(), clock.now()
        sent0 = len(stream.sent)
        while clock.now() < start + minutes * 60:
            got = priced(server.port, tickers)
            answered = time.monotonic()
            index()
            for t in tickers:
                sent = frames.get((t, got[t][0])) if t in got else None
                if sent is None:
                    polled += 1  # a polled price, or none
                else:
                    ages.append(answered - sent)
            time.sleep(max(0.0, POLL_S - (time.monotonic() - answered)))
        real = time.monotonic() - real0
        end = clock.now()
        result["cpu"] = (wine_cpu_s(pids) - cpu0) / real
        result["frames_per_s"] = (len(stream.sent) - sent0) / real
        result["age_median"] = statistics.median(ages)
        result["age_worst"] = max(ages)
        result["answers_polled"] = polled
        calls = [clock.at(r[0]) for r in replay.requests() if "/v8/finance/" in r[1]]
        per_minute = [len([c for c in calls if start + m * 60 <= c < start + (m + 1) * 60]) for m in range(minutes)]
        result["max_per_minute"] = max(per_minute)
        result["mean_per_minute"] = sum(per_minute) / len(per_minute)
        subs = stream.subscriptions()
        result["connections"] = len(subs)
        result["most_symbols"] = max(len(s) for s in subs)
        if silent_minutes:
            stream.silent = True
            # Silence counts from the last frame sent (a round under way ends first).
            while time.monotonic() - stream.sent[-1][0] < 1.2:
                time.sleep(0.1)
            quiet = clock.at(stream.sent[-1][0])
            worst = handback = refetched = None
            asked_since = set()
            while clock.now() < quiet + silent_minutes * 60:
                got = records(server.port, tickers)
                now = clock.now()
                worst = max([worst or 0] + [now - fetched_at(r) for r in got.values()])
                if handback is None and sources(server.port).get("poll", 0) == count:
                    handback = clock.now() - quiet
                if refetched is None:
                    for r in replay.requests("/v8/finance/"):
                        if clock.at(r[0]) > quiet:
                            m = re.search(r"symbols=([^&]*)", r[1]) or re.search(r"/chart/([^?]*)", r[1])
                            asked_since.update(m.group(1).split(","))
                    if asked_since >= set(tickers):
                        refetched = clock.now() - quiet
                time.sleep(POLL_S / speed)
            stream.silent = False
            loud = clock.now()
            while sources(server.port).get("stream", 0) < count:
                if clock.now() > loud + 30 * 60:
                    raise RuntimeError("%s: the stream did not come back" % name)
                time.sleep(POLL_S / speed)
            result.update(silent_worst_age=worst, handback=handback, refetched=refetched,
                          resumed=clock.now() - loud)
    finally:
        server.stop()
        stream.stop()
        replay.stop()
    return result


def report_stream(r):
    line = ("%-34s %3d tickers streamed  answered price behind its frame median %4.2f s worst %4.2f s "
            "(%d answers from polls)  polled requests/min max %d mean %4.1f  %d connections, at most %d symbols  "
            "%.0f frames/s  QuoteServer + wineserver %.1f %% of a core"
            % (r["name"], r["tickers"], r["age_median"], r["age_worst"], r["answers_polled"], r["max_per_minute"],
               r["mean_per_minute"], r["connections"], r["most_symbols"], r["frames_per_s"], r["cpu"] * 100))
    if "handback" in r:
        line += ("  silent (from the last frame): every ticker back on polling after %s s, all re-fetched after "
                 "%s s, oldest answered price %.1f s; streaming again after %.1f s"
                 % ("%.1f" % r["handback"] if r["handback"] is not None else "never",
                    "%.1f" % r["refetched"] if r["refetched"] is not None else "never",
                    r["silent_worst_age"], r["resumed"]))
    print(line, flush=True)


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
    parser.add_argument("--only", type=int, action="append", help="run only scenario N (1 to 9; repeatable)")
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
            # The stream: steady, then silent and back; refused (polling as without it).
            if not args.only or 7 in args.only:
                report_stream(stream_scenario(args, "streamed", 253, open_minutes, 6))
            if not args.only or 8 in args.only:
                report_stream(stream_scenario(args, "streamed, then silent 5 minutes", 253, 5, 6, silent_minutes=5))
            if not args.only or 9 in args.only:
                report(scenario(args, "stream refused (403), batched", 253, "open", None, None,
                                min(open_minutes, 6), 4, refused=True))
        finally:
            subprocess.run([args.runner, args.prefix, args.trust, "remove", authority], capture_output=True,
                           timeout=120)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
