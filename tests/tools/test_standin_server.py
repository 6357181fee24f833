import concurrent.futures
import email.utils
import http.client
import json
import os
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import EVENT_WAIT_SECONDS, ServerProcess, wait_until
from bundlezip import pattern_bytes
from fixtures import write_pattern_file

PATTERN_SIZE = 100_000
HUGE_SIZE = 3 * 1024 ** 3  # past 2 GiB and 4 GiB offsets alike


# How long a stalled reply must stay silent and open.
SILENCE_SECONDS = 0.5


def raw_exchange(port, request, stalled_after=None):
    """Sends a raw request; returns (head, body, closed) where closed tells
    whether the server closed the connection. It reads to the end, or, where
    the reply stalls after `stalled_after` body bytes, until those came and
    then nothing more did for a moment."""
    with socket.create_connection(("127.0.0.1", port), timeout=EVENT_WAIT_SECONDS) as connection:
        connection.sendall(request.encode())
        data = b""
        closed = False

        def stalled():
            head_end = data.find(b"\r\n\r\n")
            if stalled_after is None or (stalled_after > 0 and head_end < 0):
                return False
            return stalled_after == 0 or len(data) - head_end - 4 >= stalled_after

        try:
            while True:
                if stalled():
                    connection.settimeout(SILENCE_SECONDS)
                chunk = connection.recv(65536)
                if not chunk:
                    closed = True
                    break
                data += chunk
        except socket.timeout:
            pass
    head, _, body = data.partition(b"\r\n\r\n")
    return head.decode(), body, closed


def logged_requests(port):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=EVENT_WAIT_SECONDS)
    try:
        connection.request("GET", "/__control/requests")
        return json.loads(connection.getresponse().read())["requests"]
    finally:
        connection.close()


def get_request(path, *headers):
    lines = [f"GET /{path} HTTP/1.1", "Host: 127.0.0.1", *headers, "", ""]
    return "\r\n".join(lines)


class StandInServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.root = os.path.join(cls.folder.name, "www")
        cls.log_path = os.path.join(cls.folder.name, "requests.jsonl")
        cls.port_file = os.path.join(cls.folder.name, "port")
        write_pattern_file(os.path.join(cls.root, "files/pattern.bin"), PATTERN_SIZE)
        write_pattern_file(os.path.join(cls.root, "files/huge.bin"), HUGE_SIZE, sparse=True)
        with open(os.path.join(cls.root, "files/Corvalynth Installer.zip"), "wb") as out:
            out.write(b"installer")
        cls.server = ServerProcess(cls.root, "--log", cls.log_path, "--port-file", cls.port_file,
                                   "--lifetime", "120")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.folder.cleanup()

    def setUp(self):
        self.control("DELETE", "script")
        self.control("DELETE", "requests")

    # --- helpers ------------------------------------------------------------

    def request(self, method, path, headers=None, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=EVENT_WAIT_SECONDS)
        try:
            connection.request(method, "/" + path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def control(self, method, name, value=None):
        body = json.dumps(value).encode() if value is not None else None
        status, _, reply = self.request(method, "__control/" + name, body=body)
        return status, json.loads(reply)

    def script(self, *rules):
        status, reply = self.control("POST", "script", list(rules))
        self.assertEqual(status, 200, reply)

    def requests(self):
        return logged_requests(self.server.port)

    # --- tests --------------------------------------------------------------

    def test_reports_its_port_on_stdout_and_in_the_port_file(self):
        with open(self.port_file, encoding="utf-8") as source:
            self.assertEqual(int(source.read()), self.server.port)
        status, headers, body = self.request("GET", "files/pattern.bin")
        self.assertEqual((status, len(body)), (200, PATTERN_SIZE))
        self.assertEqual(headers["Content-Length"], str(PATTERN_SIZE))

    def test_conditional_requests(self):
        _, headers, _ = self.request("GET", "files/pattern.bin")
        etag, modified = headers["ETag"], headers["Last-Modified"]
        earlier = email.utils.formatdate(time.time() - 10 * 86400, usegmt=True)
        cases = [
            ({"If-None-Match": etag}, 304),
            ({"If-None-Match": f'"other", W/{etag}'}, 304),
            ({"If-None-Match": '"other"'}, 200),
            ({"If-Modified-Since": modified}, 304),
            ({"If-Modified-Since": earlier}, 200),
            ({"If-Modified-Since": "not a date"}, 200),
            # If-None-Match is preferred when both are given.
            ({"If-None-Match": '"other"', "If-Modified-Since": modified}, 200),
            ({"If-None-Match": etag, "If-Modified-Since": earlier}, 304),
        ]
        for request_headers, expected in cases:
            with self.subTest(request_headers):
                status, answer, body = self.request("GET", "files/pattern.bin", request_headers)
                self.assertEqual(status, expected)
                if expected == 304:
                    self.assertEqual(body, b"")
                    self.assertEqual(answer["ETag"], etag)

    def test_ranges(self):
        cases = [
            ("bytes=52000-", 206, 52000, 99999),
            ("bytes=0-9", 206, 0, 9),
            ("bytes=99990-200000", 206, 99990, 99999),
            ("bytes=-10", 206, 99990, 99999),
            ("bytes=100000-", 416, None, None),
            ("bytes=0-1,5-6", 200, 0, PATTERN_SIZE - 1),
            ("items=0-9", 200, 0, PATTERN_SIZE - 1),
        ]
        for header, expected, first, last in cases:
            with self.subTest(header):
                status, headers, body = self.request("GET", "files/pattern.bin", {"Range": header})
                self.assertEqual(status, expected)
                if expected == 416:
                    self.assertEqual(headers["Content-Range"], f"bytes */{PATTERN_SIZE}")
                    continue
                if expected == 206:
                    self.assertEqual(headers["Content-Range"], f"bytes {first}-{last}/{PATTERN_SIZE}")
                self.assertEqual(headers["Content-Length"], str(last - first + 1))
                self.assertEqual(body, pattern_bytes(first, last - first + 1))
        self.assertEqual(self.requests()[0]["range"], "bytes=52000-")

    def test_serves_files_beyond_4_gib_offsets_without_reading_them_whole(self):
        status, headers, _ = self.request("HEAD", "files/huge.bin")
        self.assertEqual((status, headers["Content-Length"]), (200, str(HUGE_SIZE)))
        start = HUGE_SIZE - 16
        status, headers, body = self.request("GET", "files/huge.bin", {"Range": f"bytes={start}-"})
        self.assertEqual(status, 206)
        self.assertEqual(headers["Content-Range"], f"bytes {start}-{HUGE_SIZE - 1}/{HUGE_SIZE}")
        self.assertEqual(body, bytes(16))

    def test_cut_body_closes_the_connection_after_n_bytes_once(self):
        self.script({"path": "files/pattern.bin", "cut_after": 1000, "times": 1})
        head, body, closed = raw_exchange(self.server.port, get_request("files/pattern.bin"))
        self.assertIn(f"Content-Length: {PATTERN_SIZE}", head)
        self.assertTrue(closed)
        self.assertEqual(body, pattern_bytes(0, 1000))
        status, _, body = self.request("GET", "files/pattern.bin")
        self.assertEqual((status, len(body)), (200, PATTERN_SIZE))
        self.assertEqual([record["fault"] for record in self.requests()], ["cut", ""])

    def test_error_status_n_times_then_normal(self):
        page = "<html><body>Busy</body></html>"
        self.script({"path": "files/pattern.bin", "status": 503, "body": page, "times": 2})
        answers = [self.request("GET", "files/pattern.bin") for _ in range(3)]
        self.assertEqual([status for status, _, _ in answers], [503, 503, 200])
        self.assertEqual(answers[0][2], page.encode())
        self.assertEqual(answers[0][1]["Content-Length"], str(len(page)))
        self.assertEqual([record["status"] for record in self.requests()], [503, 503, 200])

    def test_error_page_and_body_file_replies(self):
        self.script({"path": "files/pattern.bin", "status": 404, "body": "<p>gone</p>"},
                    {"path": "alias.bin", "body_file": "files/Corvalynth Installer.zip"})
        self.assertEqual(self.request("GET", "files/pattern.bin")[::2], (404, b"<p>gone</p>"))
        self.assertEqual(self.request("GET", "files/missing.bin")[0], 404)
        self.assertEqual(self.request("GET", "alias.bin")[::2], (200, b"installer"))

    def test_stall_after_headers_and_some_bytes(self):
        self.script({"path": "files/pattern.bin", "stall_after": 10, "stall_seconds": 60, "times": 1})
        head, body, closed = raw_exchange(self.server.port, get_request("files/pattern.bin"), stalled_after=10)
        self.assertFalse(closed)
        self.assertTrue(head.startswith("HTTP/1.1 200"))
        self.assertEqual(body, pattern_bytes(0, 10))

    def test_stall_before_anything_is_sent(self):
        self.script({"path": "files/pattern.bin", "stall_before_headers": True, "stall_seconds": 60})
        head, body, closed = raw_exchange(self.server.port, get_request("files/pattern.bin"), stalled_after=0)
        self.assertEqual((head, body, closed), ("", b"", False))
        self.assertTrue(wait_until(lambda: self.requests()))
        self.assertEqual(self.requests()[0]["status"], 0)

    def test_stall_that_resumes_completes_the_body(self):
        self.script({"path": "files/pattern.bin", "stall_after": 10, "stall_seconds": 0.2,
                     "resume_after_stall": True})
        status, _, body = self.request("GET", "files/pattern.bin")
        self.assertEqual((status, body), (200, pattern_bytes(0, PATTERN_SIZE)))

    def test_released_stall_ends_at_once(self):
        self.script({"path": "files/pattern.bin", "stall_after": 10, "stall_seconds": 600,
                     "resume_after_stall": True})
        answer = {}
        worker = threading.Thread(target=lambda: answer.update(reply=self.request("GET", "files/pattern.bin")))
        worker.start()
        deadline = time.monotonic() + EVENT_WAIT_SECONDS
        while not self.requests() and time.monotonic() < deadline:
            time.sleep(0.02)
        # The record is logged before the stall begins: release until it was caught.
        released = 0
        while released == 0 and time.monotonic() < deadline:
            released = self.control("POST", "release")[1]["released"]
        worker.join(EVENT_WAIT_SECONDS)
        self.assertEqual(released, 1)
        status, _, body = answer["reply"]
        self.assertEqual((status, body), (200, pattern_bytes(0, PATTERN_SIZE)))
        self.assertEqual(self.control("POST", "release")[1], {"released": 0})

    def test_lying_answers(self):
        # A partial answer to a request for the whole file, and to a range asked elsewhere.
        self.script({"path": "files/pattern.bin", "partial": "0-99"})
        for headers in ({}, {"Range": "bytes=52000-"}):
            with self.subTest(headers):
                status, answer, body = self.request("GET", "files/pattern.bin", headers)
                self.assertEqual((status, answer["Content-Range"]), (206, f"bytes 0-99/{PATTERN_SIZE}"))
                self.assertEqual(body, pattern_bytes(0, 100))
        self.assertEqual(self.requests()[0]["fault"], "partial")

        # A close-delimited body: no length, the connection's end is the body's, also when cut short.
        self.control("DELETE", "script")
        for rule, size in (({}, PATTERN_SIZE), ({"cut_after": 1000}, 1000)):
            with self.subTest(rule):
                self.script(dict(rule, path="files/pattern.bin", close_delimited=True, times=1))
                head, body, closed = raw_exchange(self.server.port, get_request("files/pattern.bin"))
                self.assertNotIn("Content-Length", head)
                self.assertIn("Connection: close", head)
                self.assertTrue(closed)
                self.assertEqual(body, pattern_bytes(0, size))

    def test_endless_reply_goes_on_until_the_client_leaves(self):
        self.script({"path": "data/getSession", "json": {"session": {"id": "abc"}}, "endless": True})
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=EVENT_WAIT_SECONDS) as connection:
            connection.sendall(get_request("data/getSession").encode())
            received = b""
            while len(received) < 4 * 1024 * 1024:
                received += connection.recv(1 << 20)
        head, _, body = received.partition(b"\r\n\r\n")
        self.assertNotIn(b"Content-Length", head)
        self.assertTrue(body.startswith(b'{"session": {"id": "abc"}}   '))
        self.assertEqual(self.requests()[0]["fault"], "reply+endless")

    def test_trickle_sends_one_byte_at_a_time(self):
        self.script({"path": "files/pattern.bin", "cut_after": 4, "trickle_seconds": 0.2, "times": 1})
        started = time.monotonic()
        head, body, closed = raw_exchange(self.server.port, get_request("files/pattern.bin"))
        self.assertGreaterEqual(time.monotonic() - started, 0.6)
        self.assertIn(f"Content-Length: {PATTERN_SIZE}", head)
        self.assertEqual((body, closed), (pattern_bytes(0, 4), True))
        for rule in ({"path": "a", "partial": "9-1"}, {"path": "a", "partial": "x"},
                     {"path": "a", "trickle_seconds": -1}):
            with self.subTest(rule):
                self.assertEqual(self.control("POST", "script", rule)[0], 400)

    def test_range_answered_in_full(self):
        self.script({"path": "files/pattern.bin", "ignore_range": True})
        status, headers, body = self.request("GET", "files/pattern.bin", {"Range": "bytes=52000-"})
        self.assertEqual((status, len(body)), (200, PATTERN_SIZE))
        self.assertNotIn("Content-Range", headers)

    def test_redirects(self):
        self.script({"path": "old.bin", "redirect": "files/pattern.bin", "status": 301},
                    {"path": "away.bin", "redirect": "https://example.invalid/x.zip", "status": 307},
                    {"path": "moved.bin", "redirect": "/files/pattern.bin"})
        cases = [("old.bin", 301, self.server.url("files/pattern.bin")),
                 ("away.bin", 307, "https://example.invalid/x.zip"),
                 ("moved.bin", 302, self.server.url("files/pattern.bin"))]
        for path, expected, location in cases:
            with self.subTest(path):
                status, headers, _ = self.request("GET", path)
                self.assertEqual((status, headers["Location"]), (expected, location))

    def test_latency_delays_the_answer(self):
        self.script({"path": "files/pattern.bin", "latency": 0.3})
        started = time.monotonic()
        self.assertEqual(self.request("GET", "files/pattern.bin")[0], 200)
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        self.assertEqual(self.requests()[0]["fault"], "latency")

    def test_api_replies_match_path_and_query(self):
        reply = {"session": {"id": "abc", "users": []}}
        self.script({"path": "data/getSession", "query": {"session_id": "abc"}, "json": reply},
                    {"path": "data/claimInstall", "status": 500})
        status, headers, body = self.request("GET", "data/getSession?session_id=abc&quicksync=true")
        self.assertEqual((status, json.loads(body)), (200, reply))
        self.assertEqual(headers["Content-Type"], "application/json")
        self.assertEqual(self.request("GET", "data/getSession?session_id=xyz")[0], 404)
        self.assertEqual(self.request("GET", "data/claimInstall?session_id=abc&install_id=")[0], 500)
        records = self.requests()
        self.assertEqual(records[0]["query"], "session_id=abc&quicksync=true")
        self.assertEqual(records[2]["query"], "session_id=abc&install_id=")

    def test_request_log_endpoint_file_and_clear(self):
        self.request("GET", "files/Corvalynth%20Installer.zip")
        self.request("HEAD", "files/pattern.bin", {"If-None-Match": '"x"', "Range": "bytes=5-"})
        records = self.requests()
        self.assertEqual([(r["method"], r["path"], r["status"]) for r in records],
                         [("GET", "files/Corvalynth Installer.zip", 200), ("HEAD", "files/pattern.bin", 206)])
        self.assertEqual((records[1]["ifNoneMatch"], records[1]["range"]), ('"x"', "bytes=5-"))
        with open(self.log_path, encoding="utf-8") as source:
            logged = [json.loads(line) for line in source]
        self.assertEqual(logged[-2:], records)
        self.assertEqual(self.control("DELETE", "requests")[1], {"cleared": 2})
        self.assertEqual(self.requests(), [])

    def test_refuses_paths_outside_the_root_and_bad_rules(self):
        for path in ("../requests.jsonl", "files/%2e%2e/%2e%2e/requests.jsonl"):
            with self.subTest(path):
                self.assertEqual(self.request("GET", path)[0], 404)
        for rule in ({"path": "a", "bogus": 1}, {"status": 500}, {"path": "a", "times": 0}):
            with self.subTest(rule):
                self.assertEqual(self.control("POST", "script", rule)[0], 400)

    def test_many_concurrent_connections(self):
        with concurrent.futures.ThreadPoolExecutor(max_workers=40) as pool:
            results = list(pool.map(lambda _: self.request("GET", "files/pattern.bin"), range(80)))
        self.assertTrue(all(status == 200 and len(body) == PATTERN_SIZE for status, _, body in results))


class StandInServerConnectionTest(unittest.TestCase):
    """The server in this process, so that its own end of a connection can be looked at."""

    def test_reused_connection_sends_without_waiting_for_acknowledgements(self):
        import standin_server
        with tempfile.TemporaryDirectory() as root:
            write_pattern_file(os.path.join(root, "files/small.bin"), 3000)
            server = standin_server.StandInHTTPServer(root, standin_server.Script(), standin_server.RequestLog())
            no_delay = []
            finish_request = server.finish_request

            def finish_and_look(request, client_address):
                finish_request(request, client_address)
                no_delay.append(request.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY))

            server.finish_request = finish_and_look
            worker = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
            worker.start()
            try:
                connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=EVENT_WAIT_SECONDS)
                etag = None
                for _ in range(2):  # a full answer, then a 304 on the same connection
                    connection.request("GET", "/files/small.bin", headers={"If-None-Match": etag} if etag else {})
                    response = connection.getresponse()
                    body = response.read()
                    etag = response.getheader("ETag")
                self.assertEqual((response.status, body), (304, b""))
                connection.close()
                self.assertTrue(wait_until(lambda: len(no_delay) == 1))
                self.assertNotEqual(no_delay[0], 0)
            finally:
                server.stopping.set()
                server.shutdown()
                server.server_close()


class StandInServerLifetimeTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_stops_when_its_lifetime_is_over(self):
        server = ServerProcess(self.folder.name, "--lifetime", "0.3")
        self.assertTrue(wait_until(lambda: server.process.poll() is not None))
        self.assertEqual(server.stop(), 0)

    def test_a_lifetime_of_zero_sets_no_time_limit(self):
        server = ServerProcess(self.folder.name, "--lifetime", "0")
        self.addCleanup(server.stop)
        # Several watch intervals pass: still there, and still answering.
        time.sleep(1.0)
        self.assertIsNone(server.process.poll())
        with socket.create_connection(("127.0.0.1", server.port)) as connection:
            connection.sendall(get_request("missing").encode())
            self.assertIn(b"404", connection.recv(100))

    def test_stops_when_the_watched_parent_dies(self):
        parent = subprocess.Popen(["sleep", "60"])
        server = ServerProcess(self.folder.name, "--parent-pid", str(parent.pid))
        self.assertIsNone(server.process.poll())
        parent.kill()
        parent.wait()
        self.assertTrue(wait_until(lambda: server.process.poll() is not None))
        self.assertEqual(server.stop(), 0)

    def test_stops_on_sigterm_even_while_a_request_stalls(self):
        script = os.path.join(self.folder.name, "script.json")
        with open(script, "w", encoding="utf-8") as out:
            json.dump({"rules": [{"prefix": "", "stall_before_headers": True}]}, out)
        server = ServerProcess(self.folder.name, "--script", script)
        with socket.create_connection(("127.0.0.1", server.port)) as connection:
            connection.sendall(get_request("anything").encode())
            self.assertTrue(wait_until(lambda: len(logged_requests(server.port)) == 1))
            server.process.send_signal(signal.SIGTERM)
            self.assertTrue(wait_until(lambda: server.process.poll() is not None))
        self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    unittest.main()
