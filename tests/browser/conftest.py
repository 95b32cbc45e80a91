"""The console's stack for the browser tests: q8emu with its control port and
console socket, q8xfs serving the reader and the page, and chromium.  Each
is started by the test on 127.0.0.1 ports chosen at run time and stopped
however the test ends.
"""

import os
import pathlib
import socket
import subprocess
import threading
import time

import pytest

from cdp import Browser, stop_process

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("Q8_BUILD_DIR", ROOT / "build" / "default"))
OUT = pathlib.Path(os.environ.get("Q8_BROWSER_OUT", ROOT / "build" / "browser"))


class Program:
    """A program whose standard output is read line by line as it comes."""

    def __init__(self, args, name):
        self.name = name
        self.lines = []
        self.err = []
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self._readers = [threading.Thread(target=self._read, args=(self.proc.stdout, self.lines)),
                         threading.Thread(target=self._read, args=(self.proc.stderr, self.err))]
        for t in self._readers:
            t.daemon = True
            t.start()

    @staticmethod
    def _read(stream, into):
        for line in stream:
            into.append(line.rstrip("\n"))

    def line_starting(self, prefix, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in list(self.lines):
                if line.startswith(prefix):
                    return line[len(prefix):]
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise AssertionError(f"{self.name} printed no '{prefix}' line; out: {self.lines} "
                             f"err: {self.err[-20:]}")

    def output(self):
        return "\n".join(self.lines + self.err)

    def stop(self):
        stop_process(self.proc)
        for t in self._readers:
            t.join(5)


class Control:
    """q8emu's TCP control port, authenticated."""

    def __init__(self, port, secret):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buf = b""
        assert self.run("auth " + secret) == "ok"

    def run(self, line):
        self.sock.sendall(line.encode() + b"\n")
        answer = []
        while True:
            while b"\n" not in self.buf:
                chunk = self.sock.recv(65536)
                assert chunk, "the control port closed"
                self.buf += chunk
            one, self.buf = self.buf.split(b"\n", 1)
            text = one.decode()
            answer.append(text)
            if text == "ok" or text.startswith("error:"):
                return "\n".join(answer)

    def close(self):
        self.sock.close()


class Emulator:
    def __init__(self):
        self.program = Program([str(BUILD / "emulator" / "q8emu"), "--control", "0",
                                "--console", "0"], "q8emu")
        self.port = int(self.program.line_starting("port "))
        self.control_port = int(self.program.line_starting("control 127.0.0.1:"))
        self.console_port = int(self.program.line_starting("console 127.0.0.1:"))
        with open(self.program.line_starting("control-secret ")) as f:
            self.secret = f.read().strip()
        self.control = Control(self.control_port, self.secret)

    def stop(self):
        self.control.close()
        self.program.stop()
        # SIGTERM ends q8emu as 'quit' does; anything else (a sanitizer's
        # report in an instrumented build) is a fault of the run.
        assert self.program.proc.returncode == 0, "\n".join(self.program.err[-40:])


@pytest.fixture
def emulator():
    emu = Emulator()
    yield emu
    emu.stop()


def q8xfs_path():
    if os.environ.get("Q8XFS"):
        return pathlib.Path(os.environ["Q8XFS"])
    for p in (BUILD / "xfs" / "q8xfs", BUILD / "q8xfs"):
        if p.exists():
            return p
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def service(emulator):
    """q8xfs with the emulator as reader r1, serving the tree's console page."""
    exe = q8xfs_path()
    if exe is None:
        pytest.fail(f"no q8xfs in {BUILD}: build the tree first")
    port = free_port()
    program = Program([str(exe), "--reader", f"r1={emulator.port}:115200", "--port", str(port),
                       "--poll", "100", "--console-dir", str(ROOT / "xfs" / "console")],
                      "q8xfs")
    deadline = time.monotonic() + 15
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            if program.proc.poll() is not None or time.monotonic() > deadline:
                program.stop()
                raise AssertionError("q8xfs did not listen: " + program.output())
            time.sleep(0.05)
    program.port = port
    yield program
    program.stop()


@pytest.fixture
def browser():
    b = Browser()
    yield b
    b.close()


@pytest.fixture
def shots(request):
    """Where a test keeps its screenshots: build/browser/TEST-STEP.png."""
    OUT.mkdir(parents=True, exist_ok=True)
    name = request.node.name.replace("test_", "", 1)
    return lambda step: str(OUT / f"{name}-{step}.png")
