"""Shared helpers of the tools' tests: the tools folder on the import path and
a stand-in server run as a real child process."""

import os
import select
import subprocess
import sys
import time

SOURCE_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOLS = os.path.join(SOURCE_ROOT, "tools")
if TOOLS not in sys.path:
    sys.path.insert(0, TOOLS)

SERVER_SCRIPT = os.path.join(TOOLS, "standin_server.py")
FIXTURES_SCRIPT = os.path.join(TOOLS, "fixtures.py")
# The bound of every wait for an event: the limit of a case of the build
# (CMake hands it on), so that only a stuck test fails, never a slow one.
EVENT_WAIT_SECONDS = float(os.environ.get("CORVALYNTH_TEST_CASE_SECONDS") or 300)


def wait_until(condition, timeout=EVENT_WAIT_SECONDS, interval=0.02):
    """Polls the condition until it holds or the time bound passes."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(interval)
    return condition()


class ServerProcess:
    """The stand-in server started as a child process; its port is read from
    the "PORT <n>" line it prints."""

    def __init__(self, root, *arguments):
        self.process = subprocess.Popen(
            [sys.executable, SERVER_SCRIPT, "--root", root, *arguments],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.port = self._read_port()

    def _read_port(self):
        ready, _, _ = select.select([self.process.stdout], [], [], EVENT_WAIT_SECONDS)
        if not ready:
            self.stop()
            raise RuntimeError("the stand-in server did not report its port")
        line = self.process.stdout.readline().decode().strip()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError(f"unexpected first line from the stand-in server: {line!r}")
        return int(line.split()[1])

    def url(self, path=""):
        return f"http://127.0.0.1:{self.port}/{path}"

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        return self.process.returncode
