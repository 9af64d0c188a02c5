"""A local WebSocket server over TLS (wss) that plays a provider's price stream
for the tests and the benchmark: Yahoo's streamer (PricingData in base64) and
Finnhub's trade stream, told apart by the subscriptions a client sends.

It runs Debian's python3-websockets (use /usr/bin/python3) on an asyncio loop
in a thread of its own, with a certificate from the same test authority as the
HTTPS replay (replay_server.py). Pings are never sent (ping_interval=None):
Wine's WebSocket client fails on a ping that carries data (see ARCHITECTURE.md,
Notes on Wine); a test sends one on purpose.

Every connection is recorded (its path, query, the messages it sent and what
it subscribed); every price frame sent is logged with its symbol, its price
time and the monotonic time it was sent. Frames go out once a second per
subscribed symbol (rate), priced by a function the test can replace; the
server can be told to stay silent, to refuse handshakes with a status (all of
them, or the next few, with a Retry-After or not), to close every connection or
one, or to send any text to every client.

A few paths exist for the WebSocket client's own tests: /echo (sends each
message back), /fragments (a 40,000-byte message in four fragments, then a
70,000-byte one), /pingdata and /emptyping (a message, a ping with data or
without, a message), /closeme (a message, then a close with 1001), /deaf (a
message, then nothing is read: a close is never answered).
"""
import asyncio
import base64
import http
import json
import struct
import threading
import time
import urllib.parse

import ssl
import websockets
import websockets.exceptions


def _varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def _zigzag(value):
    return value * 2 if value >= 0 else -value * 2 - 1


def _field(number, wire, payload):
    return _varint(number << 3 | wire) + payload


def pricing_data(symbol, price, time_ms, market_hours=1, price_hint=2, previous_close=None, change=None,
                 exchange="NMS", currency="USD"):
    """A protobuf PricingData as Yahoo's streamer sends it (fields: 1 id, 2 price
    float, 3 time sint64, 4 currency, 5 exchange, 7 market_hours, 12 change float,
    16 previous_close float, 27 price_hint sint64)."""
    out = _field(1, 2, _varint(len(symbol.encode())) + symbol.encode())
    out += _field(2, 5, struct.pack("<f", price))
    out += _field(3, 0, _varint(_zigzag(time_ms)))
    out += _field(4, 2, _varint(len(currency)) + currency.encode())
    out += _field(5, 2, _varint(len(exchange)) + exchange.encode())
    if market_hours:  # proto3: 0 (pre-market) is not sent
        out += _field(7, 0, _varint(market_hours))
    if change is not None:
        out += _field(12, 5, struct.pack("<f", change))
    if previous_close is not None:
        out += _field(16, 5, struct.pack("<f", previous_close))
    if price_hint is not None:
        out += _field(27, 0, _varint(_zigzag(price_hint)))
    return out


def yahoo_frame(data, old_form=False):
    """The text message carrying a PricingData: {"type":"pricing","message":B64}, or the base64 alone."""
    text = base64.b64encode(data).decode()
    return text if old_form else json.dumps({"type": "pricing", "message": text})


def default_price(symbol, count):
    """T000..T999 trade at 10 + their number, a cent more each frame; others at 100."""
    base = 10.0 + int(symbol[1:]) if len(symbol) == 4 and symbol[0] == "T" and symbol[1:].isdigit() else 100.0
    return base + (count % 50) / 100.0


class Conn:
    def __init__(self, ws, path):
        self.ws = ws
        url = urllib.parse.urlsplit(path)
        self.path = url.path
        self.query = urllib.parse.parse_qs(url.query)
        self.raw_path = path
        self.received = []          # (monotonic time, text)
        self.subscribed = []        # symbols, in order
        self.kind = None            # "yahoo" or "finnhub", by its first subscription
        self.opened = time.monotonic()
        self.closed = None


class StreamServer:
    """start() runs it on a free port of 127.0.0.1; url() is its address."""

    def __init__(self, cert, key):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.lock = threading.Lock()
        self.conns = []
        self.sent = []              # (monotonic time, symbol, price time ms, price) of every price frame
        self.refuse = None          # an HTTP status answering every handshake, or None
        self.refuse_next = []       # (status, Retry-After or None) answering the next handshakes, one each
        self.retry_after = None     # a Retry-After header sent with refuse's status, or None
        self._silent = False        # no price frames (the property silent)
        self._wake = None           # set when a pump waiting for work may have some
        self.rate = 1.0             # frames a second per symbol
        self.price = default_price  # (symbol, count) -> price
        self.clock = lambda: int(time.time() * 1000)  # the price time of a frame, ms (a benchmark's fast clock)
        self.market_hours = 1
        self.price_hint = 2
        self.previous_close = None  # symbol -> previous close sent with each frame, or None
        self.old_form = False       # Yahoo frames as bare base64
        self.keep_sent = True
        self.handshakes = 0
        self.refused = 0
        self.loop = asyncio.new_event_loop()
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.port = None

    @property
    def silent(self):
        return self._silent

    @silent.setter
    def silent(self, value):
        """Any thread: price frames stop (True) or go on (False) at once."""
        self._silent = value
        loop = getattr(self, "loop", None)
        if loop is not None and not loop.is_closed():
            try:
                loop.call_soon_threadsafe(self._poke)
            except RuntimeError:
                pass  # the loop is ending: no pump waits any more

    def _poke(self):
        """The loop's thread: wakes every pump waiting for symbols or for the end of a silence."""
        if self._wake is not None:
            self._wake.set()
        self._wake = asyncio.Event()

    def url(self, path="/"):
        return "wss://localhost:%d%s" % (self.port, path)

    def start(self):
        self.thread.start()
        self.ready.wait(30)
        return self

    def stop(self):
        async def shut():
            self.server.close()
            for conn in self.connections(open_only=True):
                conn.ws.transport.abort()  # the test has its verdict: no closing handshake to wait for
            await self.server.wait_closed()
        try:
            asyncio.run_coroutine_threadsafe(shut(), self.loop).result(10)
        except Exception:  # noqa: BLE001 - a stop must not fail the test that already has its verdict
            pass
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(10)
        if not self.thread.is_alive():
            self.loop.close()

    def connections(self, open_only=False):
        with self.lock:
            return [c for c in self.conns if not open_only or c.closed is None]

    def subscriptions(self):
        """Symbols subscribed on each open connection."""
        return [list(c.subscribed) for c in self.connections(open_only=True)]

    def received(self):
        """Every message any client sent, in order: (monotonic time, text)."""
        out = []
        for c in self.connections():
            out.extend(c.received)
        return sorted(out)

    def send_all(self, message):
        """Sends a text (or bytes) message to every open connection."""
        async def send():
            for conn in self.connections(open_only=True):
                try:
                    await conn.ws.send(message)
                except websockets.exceptions.ConnectionClosed:
                    pass
        asyncio.run_coroutine_threadsafe(send(), self.loop).result(10)

    def send_all_fragments(self, text, pieces):
        """Sends a text message to every open connection in pieces (one message, several frames)."""
        step = -(-len(text) // pieces)
        parts = [text[i:i + step] for i in range(0, len(text), step)]

        async def send():
            for conn in self.connections(open_only=True):
                await conn.ws.send(iter(parts))
        asyncio.run_coroutine_threadsafe(send(), self.loop).result(10)

    def ping_all(self, data):
        """A ping carrying data (or none) to every open connection."""
        async def ping():
            for conn in self.connections(open_only=True):
                try:
                    await conn.ws.ping(data)
                except websockets.exceptions.ConnectionClosed:
                    pass
        asyncio.run_coroutine_threadsafe(ping(), self.loop).result(10)

    def close_all(self, code=1001, reason="going away", only=None):
        """Closes every open connection, or the one given (only)."""
        async def close():
            for conn in self.connections(open_only=True):
                if only is None or conn is only:
                    await conn.ws.close(code, reason)
        asyncio.run_coroutine_threadsafe(close(), self.loop).result(10)

    # The server itself, on the loop's thread.

    def _run(self):
        asyncio.set_event_loop(self.loop)
        # Clients that break off (on purpose, in tests) leave futures nobody reads: no noise about them.
        self.loop.set_exception_handler(lambda loop, context: None)
        self.server = self.loop.run_until_complete(websockets.serve(
            self._handler, "127.0.0.1", 0, ssl=self.context, ping_interval=None, max_size=1 << 20,
            process_request=self._process_request))
        self.port = self.server.sockets[0].getsockname()[1]
        self.ready.set()
        self.loop.run_forever()

    async def _process_request(self, path, headers):
        with self.lock:
            self.handshakes += 1
            status, retry_after = self.refuse, self.retry_after
            if self.refuse_next:
                status, retry_after = self.refuse_next.pop(0)
            if status is not None:
                self.refused += 1
                headers = [("Content-Type", "text/plain")]
                if retry_after is not None:
                    headers.append(("Retry-After", str(retry_after)))
                return http.HTTPStatus(status), headers, b"refused\n"
        return None

    async def _handler(self, ws, path=None):
        conn = Conn(ws, path if path is not None else ws.path)
        with self.lock:
            self.conns.append(conn)
        pump = None
        try:
            script = self._scripts().get(conn.path)
            if script:
                await script(conn)
                return
            pump = asyncio.ensure_future(self._pump(conn))
            async for message in ws:
                self._subscribe(conn, message)
        except websockets.exceptions.ConnectionClosed:
            pass
        finally:
            if pump:
                pump.cancel()
            with self.lock:
                conn.closed = time.monotonic()

    def _subscribe(self, conn, message):
        now = time.monotonic()
        self._poke()
        with self.lock:
            conn.received.append((now, message))
            try:
                doc = json.loads(message)
            except ValueError:
                return
            if "subscribe" in doc or "unsubscribe" in doc:
                conn.kind = "yahoo"
                for s in doc.get("subscribe", []):
                    if s not in conn.subscribed:
                        conn.subscribed.append(s)
                for s in doc.get("unsubscribe", []):
                    if s in conn.subscribed:
                        conn.subscribed.remove(s)
            elif doc.get("type") in ("subscribe", "unsubscribe"):
                conn.kind = "finnhub"
                s = doc.get("symbol")
                if doc["type"] == "subscribe" and s not in conn.subscribed:
                    conn.subscribed.append(s)
                elif doc["type"] == "unsubscribe" and s in conn.subscribed:
                    conn.subscribed.remove(s)

    async def _pump(self, conn):
        """Sends each subscribed symbol a frame every 1/rate seconds, spread over the second.
        Its waits are the provider's cadence, which the stream's tests and the
        benchmark measure against; no test judges anything by them."""
        count = 0
        while True:
            with self.lock:
                symbols = list(conn.subscribed)
                silent, kind, rate = self.silent, conn.kind, self.rate
            if not symbols or silent:
                if self._wake is None:
                    self._wake = asyncio.Event()
                await self._wake.wait()  # a subscription or the end of a silence
                continue
            step = 1.0 / rate / len(symbols)
            if kind == "finnhub":
                when = self.clock()
                items = [(s, when, self.price(s, count)) for s in symbols]
                await conn.ws.send(json.dumps({"type": "trade", "data": [
                    {"p": price, "s": s, "t": when, "v": 100} for s, when, price in items]}))
                self._sent(items)
                await asyncio.sleep(1.0 / rate)
            else:
                for s in symbols:
                    when = self.clock()
                    price = self.price(s, count)
                    prev = self.previous_close(s) if callable(self.previous_close) else self.previous_close
                    frame = yahoo_frame(pricing_data(s, price, when, self.market_hours, self.price_hint, prev),
                                        self.old_form)
                    await conn.ws.send(frame)
                    self._sent([(s, when, price)])
                    await asyncio.sleep(step)
            count += 1

    def _sent(self, items):
        if not self.keep_sent:
            return
        now = time.monotonic()
        with self.lock:
            self.sent.extend((now, s, when, price) for s, when, price in items)

    # The WebSocket client's own scenarios.

    def _scripts(self):
        return {"/echo": self._echo, "/fragments": self._fragments, "/pingdata": self._pingdata,
                "/emptyping": self._emptyping, "/closeme": self._closeme, "/deaf": self._deaf}

    async def _echo(self, conn):
        async for message in conn.ws:
            with self.lock:
                conn.received.append((time.monotonic(), message))
            await conn.ws.send(message)

    async def _fragments(self, conn):
        await conn.ws.send(("%05d" % i) * 2000 for i in range(4))  # one message, four fragments of 10,000
        await conn.ws.send("y" * 70000)
        await conn.ws.wait_closed()

    async def _pingdata(self, conn):
        # An empty ping behind the one with data: Windows answers each with its
        # own data, Wine 8 the first with an empty pong, which answers this one.
        await self._ping_between(conn, b"ping-data", b"")

    async def _emptyping(self, conn):
        await self._ping_between(conn, b"")

    async def _ping_between(self, conn, *pings):
        """Sends "before", the pings, and "after" once the client has answered the
        last (a connection that ends first is simply waited out)."""
        await conn.ws.send("before")
        for data in pings:
            pong = await conn.ws.ping(data)
        try:
            await pong
        except (asyncio.CancelledError, websockets.ConnectionClosed):
            await conn.ws.wait_closed()
            return
        await conn.ws.send("after")
        await conn.ws.wait_closed()

    async def _deaf(self, conn):
        """A message, then nothing read any more: a close is never answered."""
        await conn.ws.send("hello")
        conn.ws.transport.pause_reading()
        await asyncio.get_running_loop().create_future()  # never done: held until the server ends

    async def _closeme(self, conn):
        await conn.ws.send("bye")
        await conn.ws.close(1001, "going away")
