"""A local HTTPS server that plays a live quote provider for the tests.

It answers Yahoo's chart path and Finnhub's quote path from the recorded answers
in tests/fixtures/providers/ (and small charts it writes for tickers named
T000, T001, ...), and Yahoo's spark path with those same chart results in the
spark envelope (as the composed fixture yahoo-v8-spark_*.json has them; an
unknown symbol is left out). It logs every request it gets (time, path,
headers), and can be told to misbehave: answer 429 with either recorded body,
500, an HTML page, an error object inside a 200, reset the connection, or never
answer at all; the spark path alone can fail in its own ways (spark_fault, or
spark_script for its next requests, one way each), or refuse batches over a
size (spark_limit).

The certificates are made with the openssl command line tool: a test
certificate authority and a server certificate for localhost signed by it.
"""
import http.server
import json
import os
import socket
import ssl
import struct
import subprocess
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(os.path.dirname(HERE), "fixtures", "providers")


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        data = f.read()
    if name.endswith(".wrapped.json"):
        data = json.dumps(json.loads(data)["response"]["bodyJson"]).encode()
    return data


def make_authority(folder, name):
    """A certificate authority (name.key, name.pem) in folder; returns the pem path."""
    key = os.path.join(folder, name + ".key")
    pem = os.path.join(folder, name + ".pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", pem,
                    "-days", "2", "-subj", "/CN=Quotarion test authority " + name,
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
                   check=True, capture_output=True)
    return pem


def make_server_cert(folder, authority, name):
    """A certificate for localhost and 127.0.0.1 signed by authority; returns (cert, key)."""
    ca_key = authority[:-4] + ".key"
    key = os.path.join(folder, name + ".key")
    csr = os.path.join(folder, name + ".csr")
    crt = os.path.join(folder, name + ".crt")
    ext = os.path.join(folder, name + ".ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
                "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n")
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                    "-subj", "/CN=localhost"], check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", authority, "-CAkey", ca_key,
                    "-CAcreateserial", "-out", crt, "-days", "2", "-extfile", ext],
                   check=True, capture_output=True)
    return crt, key


def synthetic_chart(symbol, number, when, session=None):
    """A small chart answer: two daily bars, the quote at when (a New York 4PM);
    session, when given, is the regular session (start, end) of its
    currentTradingPeriod."""
    price = 10.0 + number
    day = 86400
    meta = {"currency": "USD", "symbol": symbol, "exchangeName": "NYQ", "fullExchangeName": "NYSE",
            "regularMarketPrice": price, "regularMarketTime": when, "gmtoffset": -18000,
            "timezone": "EST", "exchangeTimezoneName": "America/New_York"}
    if session:
        meta["currentTradingPeriod"] = {"regular": {"timezone": "EST", "start": session[0], "end": session[1],
                                                    "gmtoffset": -18000}}
    return json.dumps({"chart": {"result": [{
        "meta": meta,
        "timestamp": [when - day - 23400, when - 23400],
        "indicators": {"quote": [{"open": [price - 1, price], "high": [price, price + 1],
                                  "low": [price - 2, price - 1], "close": [price - 0.5, price],
                                  "volume": [1000, 2000]}]}}], "error": None}}).encode()


FAULTS = {
    "429plain": (429, "text/plain", lambda: fixture("yahoo_429_plain.body.txt")),
    "429edge": (429, "text/plain", lambda: fixture("yahoo_429_edge.body.txt")),
    "500": (500, "text/plain", lambda: b"Internal Server Error"),
    "html": (200, "text/html", lambda: b"<!DOCTYPE html><html><body><h1>Will be right back</h1></body></html>"),
    "error200": (200, "application/json",
                 lambda: b'{"chart":{"result":null,"error":{"code":"Internal Server Error","description":"x"}}}'),
}

# Ways the spark path alone fails, while the chart path goes on answering.
SPARK_FAULTS = {
    "404": (404, "text/html", lambda: b"<html>no such page</html>"),
    "400": (400, "application/json", lambda: b'{"finance":{"result":null,"error":{"code":"Bad Request"}}}'),
    "413": (413, "text/plain", lambda: b"Payload Too Large"),
    "414": (414, "text/plain", lambda: b"URI Too Long"),
    "500": (500, "text/plain", lambda: b"Internal Server Error"),
    "503": (503, "text/html", lambda: b"<html><body>Service Unavailable</body></html>"),
    "html": (200, "text/html", lambda: b"<!DOCTYPE html><html><body>Will be right back</body></html>"),
    "badjson": (200, "application/json", lambda: b'{"spark":{"result":[{"symbol":"MSFT","resp'),
    "error": (200, "application/json",
              lambda: b'{"spark":{"result":null,"error":{"code":"Internal Server Error","description":"x"}}}'),
    "envelope": (200, "application/json", lambda: b'{"finance":{"result":[]}}'),
    "empty": (200, "application/json", lambda: b'{"spark":{"result":[],"error":null}}'),  # every symbol left out
    "429": (429, "text/plain", lambda: fixture("yahoo_429_plain.body.txt")),
}


class Replay:
    """The server; start() runs it on a free port of 127.0.0.1 in a thread."""

    def __init__(self, cert, key):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.lock = threading.Lock()
        # Set whenever requests are not to hang (and at the stop): a hanging
        # request waits on it instead of polling the fault.
        self.released = threading.Event()
        self.stopping = False
        self.log = []            # (monotonic time, path, headers dict)
        self.handshake_failures = 0
        self.fault = None        # a FAULTS key, "reset", "hang", or None
        self.retry_after = None  # Retry-After header value sent with 429
        self.bodies = {}         # symbol -> body overriding the recordings
        self.spark_fault = None  # a SPARK_FAULTS key, or None
        self.spark_script = []   # SPARK_FAULTS keys (or None: a true answer) for the next spark requests, in turn
        self.spark_limit = None  # batches of more symbols are refused with 414
        self.session = None      # (start, end) of the synthetic charts' regular session, or None
        self.when = None         # the synthetic charts' quote time (epoch seconds), or None for the fixed one;
                                 # a function: called for each answer (a benchmark's clock)
        self.refused = set()     # Finnhub symbols refused with 403, as its free tier refuses foreign ones
        replay = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                replay._answer(self)

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def finish_request(self, request, client_address):
                try:
                    request.settimeout(30)
                    tls = replay.context.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError):
                    with replay.lock:
                        replay.handshake_failures += 1
                    return
                try:
                    Handler(tls, client_address, self)
                except OSError:
                    pass

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    @property
    def fault(self):
        return self._fault

    @fault.setter
    def fault(self, value):
        self._fault = value
        if value == "hang" and not self.stopping:
            self.released.clear()
        else:
            self.released.set()

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.stopping = True
        self.released.set()
        self.httpd.shutdown()
        self.httpd.server_close()

    def requests(self, prefix=""):
        with self.lock:
            return [entry for entry in self.log if entry[1].startswith(prefix)]

    def _answer(self, handler):
        now = time.monotonic()
        with self.lock:
            self.log.append((now, handler.path, {k.lower(): v for k, v in handler.headers.items()}))
            fault = self.fault
            retry_after = self.retry_after
        if fault == "hang":
            self.released.wait()
            handler.close_connection = True
            return
        if fault == "reset":
            handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            handler.close_connection = True
            handler.connection.close()
            return
        if fault in FAULTS:
            status, kind, body = FAULTS[fault]
            headers = {"Retry-After": retry_after} if status == 429 and retry_after else {}
            return self._send(handler, status, kind, body(), headers)
        url = urllib.parse.urlsplit(handler.path)
        if url.path == "/v8/finance/spark":
            return self._spark(handler, url)
        if url.path.startswith("/v8/finance/chart/"):
            symbol = urllib.parse.unquote(url.path[len("/v8/finance/chart/"):])
            return self._chart(handler, symbol)
        if url.path == "/api/v1/quote":
            symbol = urllib.parse.parse_qs(url.query).get("symbol", [""])[0]
            if symbol in self.refused:
                return self._send(handler, 403, "application/json",
                                  b'{"error":"You don\'t have access to this resource."}')
            if symbol in self.bodies:
                return self._send(handler, 200, "application/json", self.bodies[symbol])
            if symbol == "WSO":
                return self._send(handler, 200, "application/json",
                                  fixture("finnhub_quote_WSO_2022-01-25.body.json"))
            return self._send(handler, 200, "application/json",
                              fixture("finnhub_quote_unknown-symbol_http200.body.json"))
        self._send(handler, 404, "text/html", b"<html>no such page</html>")

    def _chart_answer(self, symbol):
        """(status, body) of the chart path for a symbol."""
        if symbol in self.bodies:
            return 200, self.bodies[symbol]
        recorded = {
            "MSFT": "yahoo-v8-chart_MSFT_1d_1y_body.reserialized.json",
            "AAPL": "yahoo-v8-chart_AAPL_1d_10days_scheb.json",
            "CAPIO.ST": "yahoo-v8-chart_CAPIO.ST_nodata_scheb.json",
        }
        if symbol in recorded:
            return 200, fixture(recorded[symbol])
        if len(symbol) == 4 and symbol[0] == "T" and symbol[1:].isdigit():
            when = self.when() if callable(self.when) else self.when if self.when is not None else 1765486800
            return 200, synthetic_chart(symbol, int(symbol[1:]), when, self.session)
        return 404, fixture("yahoo-v8-chart_404_not-found.body.json")

    def _chart(self, handler, symbol):
        status, body = self._chart_answer(symbol)
        self._send(handler, status, "application/json", body)

    def _spark(self, handler, url):
        with self.lock:
            fault = self.spark_script.pop(0) if self.spark_script else self.spark_fault
        if fault in SPARK_FAULTS:
            status, kind, body = SPARK_FAULTS[fault]
            return self._send(handler, status, kind, body())
        symbols = [s for s in urllib.parse.parse_qs(url.query).get("symbols", [""])[0].split(",") if s]
        if self.spark_limit is not None and len(symbols) > self.spark_limit:
            return self._send(handler, 414, "text/plain", b"URI Too Long")
        results = []
        for symbol in symbols:
            status, body = self._chart_answer(symbol)
            chart = json.loads(body)["chart"] if status == 200 else {}
            if chart.get("result"):
                results.append({"symbol": symbol, "response": [chart["result"][0]]})
        self._send(handler, 200, "application/json",
                   json.dumps({"spark": {"result": results, "error": None}}).encode())

    @staticmethod
    def _send(handler, status, kind, body, headers=None):
        handler.send_response(status)
        handler.send_header("Content-Type", kind)
        handler.send_header("Content-Length", str(len(body)))
        for name, value in (headers or {}).items():
            handler.send_header(name, value)
        handler.end_headers()
        handler.wfile.write(body)
