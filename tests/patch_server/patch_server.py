#!/usr/bin/env python3
"""Test patch server: router answer, list and content files, request log, crash uploads and faults on demand.

Start it (Python 3 standard library only):

    python3 tests/patch_server/patch_server.py --root DIR [--port-file FILE] [--tls-cert PEM --tls-key PEM]
        [--router-path /router/version.php] [--router-answer FILE] [--crash-dir DIR] [--verbose]

It listens on 127.0.0.1 only, on an ephemeral port unless --port is given, and prints the port alone on
its first line of standard output (and writes it to --port-file when asked). SIGTERM or SIGINT stops it;
so does the end of the process that started it. Logs go to standard error, only with --verbose.

What it answers:
  GET  <router path>?mkt=GOOG&ver=2326&os=XXX[&kakao=1]
        the router answer: the text set through /_control, else --router-answer, else ROOT/router_answer.txt;
        "{server}" in it becomes this server's own address (e.g. http://127.0.0.1:PORT). A query other
        than these keys, in this order and with these values (os: any three characters unless set), is 400.
  GET  /any/path             the file ROOT/any/path (404 when missing or outside ROOT)
  POST <router folder>/minidump_ver2.php   multipart form ("package", "dumpfile"): stored in the crash folder
  POST <router folder>/luadump_ver2.php    raw body: stored in the crash folder
  GET  /_requests[?format=kv]  every request except the /_ ones, with its headers, in arrival order
  GET  /_crash[?format=kv]     every crash upload received, with where its parts were stored
  POST /_control             a JSON object, any of:
        {"faults": {"/path": FAULT or null}}   set (or remove) the fault of a path
        {"clear_faults": true} {"clear_requests": true} {"clear_crash": true} {"reset": true}
        {"router_answer": "text" or null}
        {"router_expect": {"os": "And" or null, "kakao": true/false/null}}
FAULT is an object of any of these keys:
        "times": N            only the next N requests of the path get the fault (default: all)
        "status": 500         that status with a short body
        "redirect": "URL"     302 (or "redirect_status") to URL; "{server}" expands as above
        "drop_after": N       the full length is announced, N body bytes sent, then the connection dropped
        "wrong_bytes": true   one byte flipped (at "wrong_offset", default the middle), length unchanged
        "no_length": "chunked" or "close"   no Content-Length: chunked, or delimited by closing
        "content_length": "TEXT"   announce this Content-Length instead of the real one (then close)
        "rate": B             send the body at B bytes per second
        "delay": S            wait S seconds before answering

The kv format: records separated by an empty line, one "key=value" per line; a value is one or more
tab-separated components in which "%", tab, CR and LF are written %25, %09, %0D and %0A.
"""

import argparse
import http.server
import json
import os
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse

MAX_POST_BYTES = 64 * 1024 * 1024
SEND_PIECE = 16384
RATE_TICK = 0.05


def kv_escape(text):
    return (str(text).replace("%", "%25").replace("\t", "%09").replace("\r", "%0D").replace("\n", "%0A"))


def kv_line(key, *components):
    return key + "=" + "\t".join(kv_escape(c) for c in components) + "\n"


class State:
    """Everything the handlers share; one lock guards it."""

    def __init__(self, root, router_path, router_answer_file, crash_dir):
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.root = os.path.realpath(root)
        self.router_path = router_path
        cut = router_path.find("/version")
        folder = router_path[:cut] if cut >= 0 else router_path.rsplit("/", 1)[0]
        self.minidump_path = folder + "/minidump_ver2.php"
        self.luadump_path = folder + "/luadump_ver2.php"
        self.router_answer_file = router_answer_file
        self.crash_dir = crash_dir
        self.server_url = ""
        self.connections = 0
        self.reset()

    def reset(self):
        self.faults = {}
        self.requests = []
        self.uploads = []
        self.router_answer = None
        self.expect_os = None
        self.expect_kakao = None

    def next_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def take_fault(self, path):
        with self.lock:
            fault = self.faults.get(path)
            if fault is None:
                return None
            times = fault.get("times")
            if times is not None:
                if fault.get("_used", 0) >= int(times):
                    return None
                fault["_used"] = fault.get("_used", 0) + 1
            return dict(fault)

    def answer_text(self):
        with self.lock:
            text = self.router_answer
        if text is None:
            path = self.router_answer_file or os.path.join(self.root, "router_answer.txt")
            try:
                with open(path, "rb") as f:
                    text = f.read().decode("utf-8")
            except OSError:
                return None
        return text.replace("{server}", self.server_url)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PatchServer/1"
    # Small answers go out at once instead of waiting for the client's delayed ACK (about 40 ms).
    disable_nagle_algorithm = True
    # An idle keep-alive connection is closed after this long.
    timeout = 30

    def setup(self):
        super().setup()
        self.connection_id = self.server.state.next_connection()
        self.record = None

    def log_message(self, format, *args):
        if self.server.verbose:
            sys.stderr.write("[patch_server] " + (format % args) + "\n")

    def send_response(self, code, message=None):
        if self.record is not None:
            self.record["status"] = code
        super().send_response(code, message)

    # --- requests -------------------------------------------------------------------------------------

    def start_record(self):
        self.record = {
            "method": self.command,
            "path": self.path,
            "connection": self.connection_id,
            "tls": isinstance(self.connection, ssl.SSLSocket),
            "status": 0,
            "headers": [[k, v] for k, v in self.headers.items()],
        }
        with self.server.state.lock:
            self.server.state.requests.append(self.record)

    def do_GET(self):
        state = self.server.state
        path, _, query = self.path.partition("?")
        if path == "/_requests":
            return self.send_listing(state.requests, self.request_kv, query)
        if path == "/_crash":
            return self.send_listing(state.uploads, self.upload_kv, query)
        self.start_record()
        try:
            fault = state.take_fault(path) or {}
            if fault.get("delay") and state.stopping.wait(float(fault["delay"])):
                self.close_connection = True
                return
            if "redirect" in fault:
                location = str(fault["redirect"]).replace("{server}", state.server_url)
                return self.send_bytes(int(fault.get("redirect_status", 302)), b"", {}, [("Location", location)])
            if "status" in fault:
                status = int(fault["status"])
                return self.send_bytes(status, b"status %d\n" % status, fault, content_type="text/plain")
            if path == state.router_path:
                return self.answer_router(query, fault)
            self.send_file(path, fault)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, socket.timeout):
            self.close_connection = True

    def answer_router(self, query, fault):
        state = self.server.state
        problem = self.check_router_query(query)
        if problem:
            return self.send_bytes(400, (problem + "\n").encode(), {}, content_type="text/plain")
        text = state.answer_text()
        if text is None:
            return self.send_bytes(404, b"no router answer\n", {}, content_type="text/plain")
        self.send_bytes(200, text.encode("utf-8"), fault, content_type="text/plain")

    def check_router_query(self, query):
        state = self.server.state
        pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
        keys = [k for k, _ in pairs]
        if keys not in (["mkt", "ver", "os"], ["mkt", "ver", "os", "kakao"]):
            return "query keys must be mkt, ver, os[, kakao]"
        values = dict(pairs)
        if values["mkt"] != "GOOG":
            return "mkt must be GOOG"
        if values["ver"] != "2326":
            return "ver must be 2326"
        if len(values["os"]) != 3:
            return "os must be three characters"
        with state.lock:
            expect_os, expect_kakao = state.expect_os, state.expect_kakao
        if expect_os is not None and values["os"] != expect_os:
            return "os must be " + expect_os
        if "kakao" in values and values["kakao"] != "1":
            return "kakao must be 1"
        if expect_kakao is not None and ("kakao" in values) != bool(expect_kakao):
            return "kakao must be " + ("present" if expect_kakao else "absent")
        return None

    def send_file(self, path, fault):
        root = self.server.state.root
        name = urllib.parse.unquote(path)
        parts = [p for p in name.split("/") if p]
        if "\0" in name or "\\" in name or ".." in parts or not parts:
            return self.send_bytes(404, b"not found\n", {}, content_type="text/plain")
        full = os.path.realpath(os.path.join(root, *parts))
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return self.send_bytes(404, b"not found\n", {}, content_type="text/plain")
        with open(full, "rb") as f:
            body = f.read()
        self.send_bytes(200, body, fault)

    def send_bytes(self, status, body, fault, extra_headers=(), content_type="application/octet-stream"):
        body = bytearray(body)
        if fault.get("wrong_bytes") and body:
            offset = min(max(int(fault.get("wrong_offset", len(body) // 2)), 0), len(body) - 1)
            body[offset] ^= 0xFF
        framing = fault.get("no_length")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for key, value in extra_headers:
            self.send_header(key, value)
        if framing == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif framing == "close":
            self.send_header("Connection", "close")
            self.close_connection = True
        elif "content_length" in fault:
            # The bytes after a false length would corrupt the next response on this connection.
            self.send_header("Content-Length", str(fault["content_length"]))
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()

        drop_after = fault.get("drop_after")
        limit = len(body) if drop_after is None else min(len(body), max(int(drop_after), 0))
        rate = fault.get("rate")
        piece = SEND_PIECE if not rate else max(1, int(float(rate) * RATE_TICK))
        stopping = self.server.state.stopping
        sent = 0
        while sent < limit and not stopping.is_set():
            data = bytes(body[sent:min(limit, sent + piece)])
            if framing == "chunked":
                self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
            else:
                self.wfile.write(data)
            sent += len(data)
            if rate:
                self.wfile.flush()
                if stopping.wait(len(data) / float(rate)):
                    break
        self.wfile.flush()
        if drop_after is not None or sent < limit:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if framing == "chunked":
            self.wfile.write(b"0\r\n\r\n")

    def send_listing(self, records, to_kv, query):
        with self.server.state.lock:
            snapshot = json.loads(json.dumps(records))
        if urllib.parse.parse_qs(query).get("format") == ["kv"]:
            body = "".join(to_kv(r) + "\n" for r in snapshot).encode("utf-8")
            content_type = "text/plain; charset=utf-8"
        else:
            body = json.dumps(snapshot, indent=1).encode("utf-8")
            content_type = "application/json"
        self.send_bytes(200, body, {}, content_type=content_type)

    @staticmethod
    def request_kv(r):
        text = kv_line("method", r["method"]) + kv_line("path", r["path"])
        text += kv_line("connection", r["connection"]) + kv_line("status", r["status"])
        text += kv_line("tls", 1 if r["tls"] else 0)
        for key, value in r["headers"]:
            text += kv_line("header", key, value)
        return text

    @staticmethod
    def upload_kv(u):
        text = kv_line("endpoint", u["endpoint"]) + kv_line("path", u["path"])
        text += kv_line("content_type", u["content_type"]) + kv_line("size", u["size"])
        text += kv_line("body_path", u["body_path"])
        for name, value in u["fields"].items():
            text += kv_line("field", name, value)
        for f in u["files"]:
            text += kv_line("file", f["field"], f["filename"], f["content_type"], f["size"], f["path"])
        return text

    # --- uploads and control --------------------------------------------------------------------------

    def read_body(self):
        """The request body, or None after answering 4xx. Chunked bodies are accepted too."""
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = bytearray()
            while True:
                line = self.rfile.readline(1024)
                try:
                    size = int(line.split(b";")[0].strip(), 16)
                except ValueError:
                    self.send_bytes(400, b"bad chunk\n", {}, content_type="text/plain")
                    return None
                if size == 0:
                    while self.rfile.readline(1024).strip():
                        pass
                    return bytes(body)
                if len(body) + size > MAX_POST_BYTES:
                    self.send_bytes(413, b"too large\n", {}, content_type="text/plain")
                    self.close_connection = True
                    return None
                body += self.rfile.read(size)
                self.rfile.readline(1024)
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            length = -1
        if length < 0 or length > MAX_POST_BYTES:
            self.send_bytes(413, b"bad length\n", {}, content_type="text/plain")
            self.close_connection = True
            return None
        return self.rfile.read(length)

    def do_POST(self):
        state = self.server.state
        path = self.path.partition("?")[0]
        try:
            if path == "/_control":
                body = self.read_body()
                if body is not None:
                    self.control(body)
                return
            self.start_record()
            # A status fault on an upload path answers it without storing what was sent.
            fault = state.take_fault(path) or {}
            if fault.get("delay") and state.stopping.wait(float(fault["delay"])):
                self.close_connection = True
                return
            if "status" in fault:
                self.read_body()
                status = int(fault["status"])
                return self.send_bytes(status, b"status %d\n" % status, {}, content_type="text/plain")
            if path not in (state.minidump_path, state.luadump_path):
                self.read_body()
                return self.send_bytes(404, b"not found\n", {}, content_type="text/plain")
            body = self.read_body()
            if body is None:
                return
            self.store_upload("minidump" if path == state.minidump_path else "luadump", body)
            self.send_bytes(200, b"ok\n", {}, content_type="text/plain")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, socket.timeout):
            self.close_connection = True

    def store_upload(self, endpoint, body):
        state = self.server.state
        content_type = self.headers.get("Content-Type", "")
        with state.lock:
            number = len(state.uploads) + 1
        folder = os.path.join(state.crash_dir, "%04d-%s" % (number, endpoint))
        os.makedirs(folder, exist_ok=True)
        body_path = os.path.join(folder, "body")
        with open(body_path, "wb") as f:
            f.write(body)
        upload = {"endpoint": endpoint, "path": self.path, "content_type": content_type, "size": len(body),
                  "body_path": body_path, "fields": {}, "files": []}
        if content_type.lower().startswith("multipart/form-data"):
            for index, (headers, data) in enumerate(parse_multipart(content_type, body)):
                disposition = parse_disposition(headers.get("content-disposition", ""))
                name = disposition.get("name", "part%d" % index)
                if "filename" in disposition:
                    stored = os.path.join(folder, "file-%d" % index)
                    with open(stored, "wb") as f:
                        f.write(data)
                    upload["files"].append({"field": name, "filename": disposition["filename"],
                                            "content_type": headers.get("content-type", ""),
                                            "size": len(data), "path": stored})
                else:
                    upload["fields"][name] = data.decode("utf-8", "replace")
        with state.lock:
            state.uploads.append(upload)

    def control(self, body):
        state = self.server.state
        try:
            command = json.loads(body.decode("utf-8"))
            if not isinstance(command, dict):
                raise ValueError("a JSON object is expected")
            with state.lock:
                if command.get("reset"):
                    state.reset()
                if command.get("clear_faults"):
                    state.faults = {}
                if command.get("clear_requests"):
                    state.requests = []
                if command.get("clear_crash"):
                    state.uploads = []
                for fault_path, fault in (command.get("faults") or {}).items():
                    if fault is None:
                        state.faults.pop(fault_path, None)
                    elif isinstance(fault, dict):
                        state.faults[fault_path] = dict(fault)
                    else:
                        raise ValueError("a fault is an object or null")
                if "router_answer" in command:
                    state.router_answer = command["router_answer"]
                expect = command.get("router_expect") or {}
                if "os" in expect:
                    state.expect_os = expect["os"]
                if "kakao" in expect:
                    state.expect_kakao = expect["kakao"]
        except (ValueError, UnicodeDecodeError) as error:
            return self.send_bytes(400, json.dumps({"ok": False, "error": str(error)}).encode(), {},
                                   content_type="application/json")
        self.send_bytes(200, b'{"ok": true}', {}, content_type="application/json")


def parse_multipart(content_type, body):
    """(headers with lower-case names, data) for every part of a multipart body."""
    boundary = None
    for param in content_type.split(";")[1:]:
        key, _, value = param.strip().partition("=")
        if key.lower() == "boundary":
            boundary = value.strip().strip('"')
    if not boundary:
        return []
    delimiter = b"--" + boundary.encode("latin-1")
    parts = []
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        if chunk.startswith(b"\r\n"):
            chunk = chunk[2:]
        head, separator, data = chunk.partition(b"\r\n\r\n")
        if not separator:
            continue
        if data.endswith(b"\r\n"):
            data = data[:-2]
        headers = {}
        for line in head.decode("latin-1").split("\r\n"):
            key, _, value = line.partition(":")
            if key:
                headers[key.strip().lower()] = value.strip()
        parts.append((headers, data))
    return parts


def parse_disposition(value):
    params = {}
    for item in value.split(";")[1:]:
        key, _, text = item.strip().partition("=")
        if key:
            params[key.lower()] = text.strip().strip('"')
    return params


class PatchServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False
    request_queue_size = 64

    def __init__(self, address, state, tls_context, verbose):
        self.state = state
        self.tls_context = tls_context
        self.verbose = verbose
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, on the connection's own thread, so a stalled client stalls nothing else.
        if self.tls_context is not None:
            request.settimeout(5)
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as error:
                if self.verbose:
                    sys.stderr.write("[patch_server] handshake failed: %s\n" % error)
                request.close()
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        if self.verbose:
            sys.stderr.write("[patch_server] error on a connection from %s: %s\n"
                             % (client_address, sys.exc_info()[1]))


def main():
    parser = argparse.ArgumentParser(description="Test patch server")
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--router-path", default="/router/version.php")
    parser.add_argument("--router-answer")
    parser.add_argument("--crash-dir")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    if not os.path.isdir(args.root):
        parser.error("--root must be a folder")
    crash_dir = os.path.abspath(args.crash_dir or os.path.join(args.root, "_crash"))
    state = State(args.root, args.router_path, args.router_answer, crash_dir)

    tls_context = None
    if args.tls_cert:
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_context.minimum_version = ssl.TLSVersion.TLSv1_2
        tls_context.load_cert_chain(args.tls_cert, args.tls_key)

    server = PatchServer(("127.0.0.1", args.port), state, tls_context, args.verbose)
    port = server.server_address[1]
    state.server_url = "%s://127.0.0.1:%d" % ("https" if tls_context else "http", port)

    def stop(*_):
        if not state.stopping.is_set():
            state.stopping.set()
            threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    # A server whose starter died (a crashed test) stops by itself instead of lingering.
    parent = os.getppid()

    def watch_parent():
        while not state.stopping.wait(0.5):
            if os.getppid() != parent:
                stop()

    threading.Thread(target=watch_parent, daemon=True).start()

    if args.port_file:
        temporary = args.port_file + ".tmp"
        with open(temporary, "w") as f:
            f.write("%d\n" % port)
        os.replace(temporary, args.port_file)
    sys.stdout.write("%d\n" % port)
    sys.stdout.flush()

    try:
        server.serve_forever(poll_interval=0.05)
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
