#!/usr/bin/env python3
"""Stand-in for Corvalynth's web server, for tests, benchmarks and the demo.

Serves a document root over HTTP/1.1 on 127.0.0.1 (GET and HEAD) with ETag,
Last-Modified, conditional requests (304) and byte ranges (206/416). Paths can
be scripted with faults (cut bodies, error statuses, stalls, redirects,
ranges answered in full, latency, canned replies), from a JSON file at start
and through the control endpoints under "/__control/" at run time. Every
request is logged to memory (GET /__control/requests) and optionally to a
JSON-lines file.

It binds a free port, prints "PORT <n>" on stdout and stops by itself after a
bounded time, when its parent process dies, or on SIGTERM. See
tools/README.md.
"""

import argparse
import email.utils
import json
import math
import os
import signal
import socket
import sys
import threading
import time
import urllib.parse
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HOST = "127.0.0.1"
CONTROL_PREFIX = "/__control/"
DEFAULT_LIFETIME_SECONDS = 600.0
DEFAULT_STALL_SECONDS = 3600.0
WATCH_INTERVAL_SECONDS = 0.2
CHUNK_SIZE = 1 << 16


class ScriptError(ValueError):
    """A fault rule that cannot be understood."""


# key -> accepted types; every rule key is checked so that a typo in a test
# fails loudly instead of silently serving the file.
RULE_KEYS = {
    "name": (str,),
    "path": (str,),
    "prefix": (str,),
    "query": (str, dict),
    "method": (str,),
    "times": (int,),
    "latency": (int, float),
    "status": (int,),
    "body": (str,),
    "body_file": (str,),
    "json": (dict, list, str, int, float, bool),
    "content_type": (str,),
    "headers": (dict,),
    "omit_headers": (list,),
    "redirect": (str,),
    "cut_after": (int,),
    "stall_after": (int,),
    "stall_before_headers": (bool,),
    "stall_seconds": (int, float),
    "resume_after_stall": (bool,),
    "ignore_range": (bool,),
    "ignore_conditional": (bool,),
    "partial": (str,),
    "close_delimited": (bool,),
    "endless": (bool,),
    "trickle_seconds": (int, float),
}


def coerce(key, value):
    """A value of the key's type from its text too: writers such as Boost's
    property tree give every JSON value as a string."""
    if key not in RULE_KEYS:
        raise ScriptError(f"unknown rule key '{key}'")
    types = RULE_KEYS[key]
    if not isinstance(value, str) or str in types:
        return value
    if bool in types and value in ("true", "false"):
        return value == "true"
    for kind in (int, float):
        if kind in types:
            try:
                return kind(value)
            except ValueError:
                pass
    return value


def normalize_path(text):
    """The decoded request path without its leading slash."""
    return urllib.parse.unquote(text).lstrip("/")


class Rule:
    """One scripted behaviour for the requests that match it."""

    def __init__(self, spec):
        if not isinstance(spec, dict):
            raise ScriptError("a rule must be a JSON object")
        spec = {key: coerce(key, value) for key, value in spec.items()}
        for key, value in spec.items():
            if isinstance(value, bool) and bool not in RULE_KEYS[key]:
                raise ScriptError(f"rule key '{key}' has the wrong type")
            if not isinstance(value, RULE_KEYS[key]):
                raise ScriptError(f"rule key '{key}' has the wrong type")
        if ("path" in spec) == ("prefix" in spec):
            raise ScriptError("a rule needs exactly one of 'path' and 'prefix'")
        if "times" in spec and spec["times"] < 1:
            raise ScriptError("'times' must be at least 1")
        if sum(key in spec for key in ("body", "body_file", "json")) > 1:
            raise ScriptError("give at most one of 'body', 'body_file' and 'json'")
        for key in ("cut_after", "stall_after", "trickle_seconds"):
            if spec.get(key, 0) < 0:
                raise ScriptError(f"'{key}' must not be negative")
        if "partial" in spec and parse_partial(spec["partial"]) is None:
            raise ScriptError("'partial' must be a byte range 'first-last'")
        self.spec = dict(spec)
        self.path = normalize_path(spec["path"]) if "path" in spec else None
        self.prefix = normalize_path(spec["prefix"]) if "prefix" in spec else None
        self.remaining = spec.get("times")

    def get(self, key, default=None):
        return self.spec.get(key, default)

    def matches(self, method, path, query):
        if self.remaining == 0:
            return False
        if self.get("method", method).upper() != method:
            return False
        if self.path is not None and path != self.path:
            return False
        if self.prefix is not None and not path.startswith(self.prefix):
            return False
        wanted = self.get("query")
        if isinstance(wanted, str) and wanted != query:
            return False
        if isinstance(wanted, dict):
            params = urllib.parse.parse_qs(query, keep_blank_values=True)
            for name, value in wanted.items():
                if str(value) not in params.get(name, []):
                    return False
        return True

    def faults(self):
        """Names of what the rule does, for the request log."""
        names = []
        for key, name in (("latency", "latency"), ("redirect", "redirect"), ("status", "status"),
                          ("json", "reply"), ("body", "reply"), ("body_file", "reply"),
                          ("stall_before_headers", "stall"), ("stall_after", "stall"),
                          ("cut_after", "cut"), ("ignore_range", "ignore_range"),
                          ("ignore_conditional", "ignore_conditional"), ("headers", "headers"),
                          ("omit_headers", "headers"), ("partial", "partial"),
                          ("close_delimited", "close_delimited"), ("endless", "endless"),
                          ("trickle_seconds", "trickle")):
            if self.get(key) not in (None, False) and name not in names:
                names.append(name)
        return "+".join(names)

    def describe(self):
        return dict(self.spec, remaining=self.remaining)


def parse_rules(document):
    """Rules from a JSON document: one rule, a list of rules, or {"rules": [...]}."""
    if isinstance(document, dict) and "rules" in document:
        document = document["rules"]
    if isinstance(document, dict):
        document = [document]
    if not isinstance(document, list):
        raise ScriptError("a script is a rule, a list of rules or {\"rules\": [...]}")
    return [Rule(spec) for spec in document]


class Script:
    """The ordered fault rules; the first live rule that matches a request wins."""

    def __init__(self, rules=()):
        self._lock = threading.Lock()
        self._rules = list(rules)

    def add(self, rules):
        with self._lock:
            self._rules.extend(rules)

    def clear(self):
        with self._lock:
            self._rules.clear()

    def take(self, method, path, query):
        """The rule for this request, with one of its occurrences used up."""
        with self._lock:
            for rule in self._rules:
                if rule.matches(method, path, query):
                    if rule.remaining is not None:
                        rule.remaining -= 1
                    return rule
        return None

    def describe(self):
        with self._lock:
            return [rule.describe() for rule in self._rules]


class RequestLog:
    """Every request seen, in memory and optionally appended to a JSON-lines file."""

    def __init__(self, path=None):
        self._lock = threading.Lock()
        self._records = []
        self._sequence = 0
        self._file = open(path, "a", encoding="utf-8") if path else None

    def add(self, record):
        with self._lock:
            self._sequence += 1
            record = dict(record, seq=self._sequence)
            self._records.append(record)
            if self._file:
                self._file.write(json.dumps(record) + "\n")
                self._file.flush()

    def records(self):
        with self._lock:
            return list(self._records)

    def clear(self):
        with self._lock:
            count = len(self._records)
            self._records.clear()
            return count


class Response:
    """What one answer consists of before it is sent."""

    def __init__(self, status, headers=None, body=b"", file=None, offset=0, length=None):
        self.status = status
        self.headers = dict(headers or {})
        self.body = body
        self.file = file
        self.offset = offset
        self.length = len(body) if file is None else length

    def close(self):
        if self.file is not None:
            self.file.close()


def status_page(status):
    try:
        phrase = HTTPStatus(status).phrase
    except ValueError:
        phrase = "Status"
    return f"<html><body><h1>{status} {phrase}</h1></body></html>\n".encode()


def parse_range(header, size):
    """(start, end) inclusive for a single byte range, "unsatisfiable", or None to ignore it."""
    unit, _, spec = header.partition("=")
    if unit.strip().lower() != "bytes" or "," in spec:
        return None
    first, dash, last = spec.strip().partition("-")
    if not dash:
        return None
    try:
        if first == "":
            suffix = int(last)
            if suffix <= 0:
                return "unsatisfiable"
            return (max(size - suffix, 0), size - 1) if size > 0 else "unsatisfiable"
        start = int(first)
        end = int(last) if last != "" else size - 1
    except ValueError:
        return None
    if start >= size:
        return "unsatisfiable"
    if end < start:
        return None
    return start, min(end, size - 1)


def parse_partial(text):
    """(first, last) of a scripted "first-last" range, or None."""
    first, dash, last = text.partition("-")
    if not dash or not first.isdigit() or not last.isdigit() or int(last) < int(first):
        return None
    return int(first), int(last)


def etag_matches(header, etag):
    """If-None-Match comparison (weak, as for GET and HEAD)."""
    strip = lambda tag: tag.strip()[2:] if tag.strip().startswith("W/") else tag.strip()
    tags = [tag for tag in header.split(",") if tag.strip()]
    return any(tag.strip() == "*" or strip(tag) == strip(etag) for tag in tags)


def http_date_seconds(text):
    try:
        parsed = email.utils.parsedate_to_datetime(text)
    except (TypeError, ValueError, IndexError):
        return None
    return parsed.timestamp() if parsed is not None else None


class StandInHTTPServer(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 256
    allow_reuse_address = True

    def __init__(self, root, script, log, verbose=False):
        self.root = root
        self.script = script
        self.log = log
        self.verbose = verbose
        self.stopping = threading.Event()
        self.wakeup = threading.Condition()
        self.releases = 0  # how often the waits in progress were released
        self.waiting = 0
        super().__init__((HOST, 0), Handler)

    @property
    def port(self):
        return self.server_address[1]

    def pause(self, seconds):
        """Sleeps, but ends at once when the server stops or the waits are released."""
        deadline = time.monotonic() + seconds
        with self.wakeup:
            release = self.releases
            self.waiting += 1
            try:
                while not self.stopping.is_set() and self.releases == release:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        return
                    # Woken by a release; the stop flag is looked at every tick.
                    self.wakeup.wait(min(left, 0.05))
            finally:
                self.waiting -= 1

    def release_pauses(self):
        """Ends every stall and latency wait in progress as if its time were over."""
        with self.wakeup:
            released = self.waiting
            self.releases += 1
            self.wakeup.notify_all()
            return released

    def handle_error(self, request, client_address):
        if isinstance(sys.exc_info()[1], (ConnectionError, socket.timeout, TimeoutError)):
            return  # clients that go away are part of the tests
        super().handle_error(request, client_address)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "CorvalynthStandIn/1.0"
    # The headers and the body go out in separate writes; with Nagle's
    # algorithm the body would wait for the client's delayed acknowledgement
    # of the headers (some 40 ms) on every request of a reused connection.
    disable_nagle_algorithm = True
    sys_version = ""

    def log_message(self, format, *args):
        if self.server.verbose:
            sys.stderr.write("standin: " + (format % args) + "\n")

    def do_GET(self):
        self.handle_request()

    def do_HEAD(self):
        self.handle_request()

    def do_POST(self):
        self.handle_request()

    def do_DELETE(self):
        self.handle_request()

    def do_PUT(self):
        self.handle_request()

    # --- dispatch -----------------------------------------------------------

    def handle_request(self):
        target = urllib.parse.urlsplit(self.path)
        if target.path.startswith(CONTROL_PREFIX):
            self.handle_control(target.path[len(CONTROL_PREFIX):])
            return
        path = normalize_path(target.path)
        record = {
            "time": time.time(),
            "method": self.command,
            "target": self.path,
            "path": path,
            "query": target.query,
            "version": self.request_version,
            "client": "%s:%d" % self.client_address[:2],
            "range": self.headers.get("Range", ""),
            "ifNoneMatch": self.headers.get("If-None-Match", ""),
            "ifModifiedSince": self.headers.get("If-Modified-Since", ""),
            "ifRange": self.headers.get("If-Range", ""),
            "headers": {name: value for name, value in self.headers.items()},
        }
        self.drain_request_body()
        if self.command not in ("GET", "HEAD"):
            response = Response(405, {"Allow": "GET, HEAD", "Content-Type": "text/html"}, status_page(405))
            self.finish_response(response, None, record)
            return
        rule = self.server.script.take(self.command, path, target.query)
        record["fault"] = rule.faults() if rule else ""
        record["rule"] = rule.get("name", "") if rule else ""
        if rule and rule.get("latency"):
            self.server.pause(rule.get("latency"))
        if rule and rule.get("stall_before_headers"):
            self.server.log.add(dict(record, status=0))
            self.server.pause(rule.get("stall_seconds", DEFAULT_STALL_SECONDS))
            self.close_connection = True
            return
        response = self.plan(path, rule)
        self.finish_response(response, rule, record)

    def drain_request_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    # --- planning an answer -------------------------------------------------

    def plan(self, path, rule):
        if rule and rule.get("redirect") is not None:
            location = rule.get("redirect")
            if "://" not in location:
                location = f"http://{HOST}:{self.server.port}/" + location.lstrip("/")
            status = rule.get("status", 302)
            return Response(status, {"Location": location, "Content-Type": "text/html"}, status_page(status))
        if rule and any(rule.get(key) is not None for key in ("status", "body", "body_file", "json")):
            return self.canned(rule)
        return self.file_response(path, rule)

    def canned(self, rule):
        status = rule.get("status", 200)
        if rule.get("json") is not None:
            body, content_type = json.dumps(rule.get("json")).encode(), "application/json"
        elif rule.get("body") is not None:
            body, content_type = rule.get("body").encode(), "text/html; charset=utf-8"
        elif rule.get("body_file") is not None:
            full = self.resolve(normalize_path(rule.get("body_file")))
            if full is None:
                return Response(404, {"Content-Type": "text/html"}, status_page(404))
            with open(full, "rb") as source:
                body = source.read()
            content_type = "application/octet-stream"
        else:
            body, content_type = status_page(status), "text/html; charset=utf-8"
        return Response(status, {"Content-Type": rule.get("content_type", content_type)}, body)

    def resolve(self, path):
        """The file for a decoded path inside the root, or None."""
        parts = path.split("/")
        if any(part in ("..", ".") or "\0" in part for part in parts):
            return None
        full = os.path.join(self.server.root, *[part for part in parts if part])
        return full if os.path.isfile(full) else None

    def file_response(self, path, rule):
        full = self.resolve(path)
        if full is None:
            return Response(404, {"Content-Type": "text/html"}, status_page(404))
        source = open(full, "rb")
        info = os.fstat(source.fileno())
        size = info.st_size
        etag = f'"{size:x}-{info.st_mtime_ns:x}"'
        last_modified = email.utils.formatdate(int(info.st_mtime), usegmt=True)
        headers = {
            "Content-Type": content_type_for(full),
            "ETag": etag,
            "Last-Modified": last_modified,
            "Accept-Ranges": "bytes",
        }
        if not (rule and rule.get("ignore_conditional")) and self.not_modified(etag, info.st_mtime):
            source.close()
            return Response(304, {"ETag": etag, "Last-Modified": last_modified})
        byte_range = None
        if rule and rule.get("partial") is not None:
            # A partial answer whatever was asked, as a lying server gives it.
            first, last = parse_partial(rule.get("partial"))
            if first < size:
                byte_range = first, min(last, size - 1)
        elif not (rule and rule.get("ignore_range")) and self.headers.get("Range"):
            if self.range_still_valid(etag, last_modified):
                byte_range = parse_range(self.headers["Range"], size)
        if byte_range == "unsatisfiable":
            source.close()
            return Response(416, {"Content-Range": f"bytes */{size}", "Content-Type": "text/html"},
                            status_page(416))
        if byte_range is not None:
            start, end = byte_range
            headers["Content-Range"] = f"bytes {start}-{end}/{size}"
            return Response(206, headers, file=source, offset=start, length=end - start + 1)
        return Response(200, headers, file=source, offset=0, length=size)

    def not_modified(self, etag, mtime):
        # If-None-Match wins over If-Modified-Since when both are given.
        if_none_match = self.headers.get("If-None-Match")
        if if_none_match is not None:
            return etag_matches(if_none_match, etag)
        since = self.headers.get("If-Modified-Since")
        if since is not None:
            seconds = http_date_seconds(since)
            return seconds is not None and int(mtime) <= seconds
        return False

    def range_still_valid(self, etag, last_modified):
        if_range = self.headers.get("If-Range")
        if if_range is None:
            return True
        return if_range.strip() in (etag, last_modified)

    # --- sending ------------------------------------------------------------

    def finish_response(self, response, rule, record):
        try:
            if rule:
                for name in rule.get("omit_headers", []):
                    response.headers.pop(name, None)
                response.headers.update(rule.get("headers", {}))
            self.server.log.add(dict(record, status=response.status))
            self.send_response(response.status)
            for name, value in response.headers.items():
                self.send_header(name, value)
            # A close-delimited body has no length: its end is the connection's.
            close_delimited = rule is not None and (rule.get("close_delimited") or rule.get("endless"))
            if close_delimited:
                self.send_header("Connection", "close")
                self.close_connection = True
            elif response.status != 304 and not 100 <= response.status < 200 and response.status != 204:
                self.send_header("Content-Length", str(response.length))
            self.end_headers()
            if self.command != "HEAD":
                self.send_body(response, rule)
        finally:
            response.close()

    def send_body(self, response, rule):
        total = response.length
        sent = 0
        stall_after = rule.get("stall_after") if rule else None
        if stall_after is not None and stall_after < total:
            self.send_bytes(response, 0, stall_after)
            self.server.pause(rule.get("stall_seconds", DEFAULT_STALL_SECONDS))
            if not rule.get("resume_after_stall") or self.server.stopping.is_set():
                self.close_connection = True
                return
            sent = stall_after
        cut_after = rule.get("cut_after") if rule else None
        end = total if cut_after is None else min(cut_after, total)
        trickle = rule.get("trickle_seconds") if rule else None
        if trickle is not None:
            if not self.trickle_bytes(response, sent, end, trickle):
                return
        elif end > sent:
            self.send_bytes(response, sent, end - sent)
        if end < total:
            self.close_connection = True
        elif rule and rule.get("endless"):
            self.send_endlessly()

    def trickle_bytes(self, response, offset, end, seconds):
        """Sends one byte every `seconds`; False when the server stopped meanwhile."""
        for position in range(offset, end):
            if position > offset:
                self.server.pause(seconds)
            if self.server.stopping.is_set():
                self.close_connection = True
                return False
            self.send_bytes(response, position, 1)
            self.wfile.flush()
        return True

    def send_endlessly(self):
        """Blanks after the body until the client goes away or the server stops."""
        self.close_connection = True
        filler = b" " * CHUNK_SIZE
        while not self.server.stopping.is_set():
            self.wfile.write(filler)

    def send_bytes(self, response, offset, count):
        if count <= 0:
            return
        if response.file is None:
            self.wfile.write(response.body[offset:offset + count])
            return
        self.wfile.flush()
        self.connection.sendfile(response.file, response.offset + offset, count)

    # --- control endpoints --------------------------------------------------

    def handle_control(self, name):
        body = self.drain_request_body()
        server = self.server
        try:
            if name == "requests" and self.command == "GET":
                reply = {"requests": server.log.records()}
            elif name == "requests" and self.command == "DELETE":
                reply = {"cleared": server.log.clear()}
            elif name == "script" and self.command == "GET":
                reply = {"rules": server.script.describe()}
            elif name == "script" and self.command == "POST":
                rules = parse_rules(json.loads(body.decode("utf-8") or "null"))
                server.script.add(rules)
                reply = {"added": len(rules)}
            elif name == "script" and self.command == "DELETE":
                server.script.clear()
                reply = {"cleared": True}
            elif name == "release" and self.command == "POST":
                reply = {"released": server.release_pauses()}
            elif name == "stop" and self.command == "POST":
                server.stopping.set()
                reply = {"stopping": True}
            else:
                self.send_json(404, {"error": f"no control endpoint {self.command} {name}"})
                return
        except (ScriptError, ValueError) as error:
            self.send_json(400, {"error": str(error)})
            return
        self.send_json(200, reply)

    def send_json(self, status, value):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)


def content_type_for(path):
    extension = os.path.splitext(path)[1].lower()
    return {
        ".json": "application/json",
        ".zip": "application/zip",
        ".txt": "text/plain",
        ".html": "text/html",
    }.get(extension, "application/octet-stream")


def process_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            state = stat.read().rsplit(b")", 1)[1].split()[0]
        return state != b"Z"
    except (OSError, IndexError):
        return True


def write_port_file(path, port):
    temporary = f"{path}.{os.getpid()}.tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write(f"{port}\n")
    os.replace(temporary, path)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Stand-in for Corvalynth's web server (127.0.0.1 only).")
    parser.add_argument("--root", required=True, help="document root to serve")
    parser.add_argument("--script", help="JSON file with fault rules to start with")
    parser.add_argument("--log", help="JSON-lines file that receives one record per request")
    parser.add_argument("--port-file", help="file that receives the port number")
    parser.add_argument("--lifetime", type=float, default=DEFAULT_LIFETIME_SECONDS,
                        help="seconds after which the server stops by itself (default 600; 0: no limit)")
    parser.add_argument("--parent-pid", type=int,
                        help="stop when this process ends (default: the parent process)")
    parser.add_argument("--verbose", action="store_true", help="log requests on stderr")
    return parser.parse_args(argv)


def serve(args):
    root = os.path.realpath(args.root)
    if not os.path.isdir(root):
        sys.stderr.write(f"standin: the document root '{args.root}' is not a folder\n")
        return 2
    rules = []
    if args.script:
        with open(args.script, "r", encoding="utf-8") as source:
            rules = parse_rules(json.load(source))
    original_parent = os.getppid()
    watched_pid = args.parent_pid if args.parent_pid is not None else original_parent

    server = StandInHTTPServer(root, Script(rules), RequestLog(args.log), args.verbose)
    for signal_number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signal_number, lambda *_: server.stopping.set())
    if args.port_file:
        write_port_file(args.port_file, server.port)
    print(f"PORT {server.port}", flush=True)

    worker = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
    worker.start()
    deadline = time.monotonic() + args.lifetime if args.lifetime > 0 else math.inf
    reason = "stop requested"
    while not server.stopping.wait(WATCH_INTERVAL_SECONDS):
        if time.monotonic() >= deadline:
            reason = "lifetime over"
            break
        if os.getppid() != original_parent or not process_alive(watched_pid):
            reason = "parent process gone"
            break
    server.stopping.set()
    server.shutdown()
    server.server_close()
    if args.verbose:
        sys.stderr.write(f"standin: stopped ({reason})\n")
    return 0


def main(argv=None):
    try:
        return serve(parse_arguments(argv))
    except (OSError, ScriptError, json.JSONDecodeError) as error:
        sys.stderr.write(f"standin: {error}\n")
        return 2


if __name__ == "__main__":
    sys.exit(main())
