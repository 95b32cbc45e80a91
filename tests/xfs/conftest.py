"""q8xfs against q8emu, through a client written for the tests.

Each test gets its own emulators (q8emu on pseudo-terminals, steered on
standard input) and its own q8xfs on a free port of 127.0.0.1.  Every
message the service sends is checked against the schemas of xfs/schemas
as it arrives, so a test that only reads an answer still fails on a
message of the wrong shape.

Environment: Q8_BUILD_DIR (the build tree, default build/default).
"""

import asyncio
import json
import os
import socket
import subprocess
import tempfile
import time

import sys

import jsonschema
import pytest
import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from q8emu_stdin import StdinEmulator  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(os.environ.get("Q8_BUILD_DIR", os.path.join(ROOT, "build", "default")))
Q8EMU = os.path.join(BUILD, "emulator", "q8emu")
Q8XFS = os.path.join(BUILD, "xfs", "q8xfs")
SCHEMAS = os.path.join(ROOT, "xfs", "schemas")

_schema_cache = {}


def schema_for(message):
    """The schema a message of the service must fit, by its type and name."""
    header = message["header"]
    kind, name = header["type"], header["name"]
    if kind == "acknowledge":
        file_name = "acknowledge.json"
    elif kind == "completion":
        file_name = name + ".completion.json"
        if not os.path.exists(os.path.join(SCHEMAS, file_name)):
            file_name = "completion.generic.json"
    else:
        file_name = name + ".json"
    path = os.path.join(SCHEMAS, file_name)
    assert os.path.exists(path), "no schema for %s %s" % (kind, name)
    if path not in _schema_cache:
        with open(path) as f:
            schema = json.load(f)
        resolver = jsonschema.RefResolver("file://" + SCHEMAS + "/", schema)
        _schema_cache[path] = jsonschema.Draft7Validator(schema, resolver=resolver)
    return _schema_cache[path]


def validate(message):
    schema_for(message).validate(message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Emulator(StdinEmulator):
    """q8emu on a pseudo-terminal, steered through its standard input."""

    def __init__(self, card=None):
        super().__init__([Q8EMU] + (["--card", card] if card else []))


class Service:
    """q8xfs serving the given emulators, on a free port of 127.0.0.1."""

    def __init__(self, readers, extra=(), scheme="ws"):
        self.port = free_port()
        args = [Q8XFS, "--port", str(self.port), "--poll", "50"]
        for name, emu in readers.items():
            args += ["--reader", "%s=%d" % (name, emu.port)]
        args += list(extra)
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        line = self.proc.stdout.readline()
        assert line.startswith("q8xfs: publisher"), line + self.proc.stderr.read()
        self.base = "%s://127.0.0.1:%d/xfs4iot/v1.0" % (scheme, self.port)

    def uri(self, name=None):
        return self.base + ("/" + name if name else "")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


class Client:
    """One connection: commands with rising request IDs, every message
    received kept (and checked against its schema) until a test takes it."""

    def __init__(self, ws):
        self.ws = ws
        self.inbox = []
        self.next_id = 1

    @classmethod
    async def open(cls, uri, **kw):
        return cls(await websockets.connect(uri, max_size=2**22, **kw))

    async def send(self, name, payload=None, request_id=None, timeout=None, version="2.0"):
        if request_id is None:
            request_id = self.next_id
            self.next_id += 1
        header = {"type": "command", "name": name, "requestId": request_id, "version": version}
        if timeout is not None:
            header["timeout"] = timeout
        await self.ws.send(json.dumps({"header": header, "payload": payload or {}}))
        return request_id

    async def receive(self, wait=10.0):
        message = json.loads(await asyncio.wait_for(self.ws.recv(), wait))
        validate(message)
        return message

    async def expect(self, predicate, wait=10.0):
        """The first message (kept or new) for which predicate holds."""
        for i, m in enumerate(self.inbox):
            if predicate(m):
                return self.inbox.pop(i)
        end = time.monotonic() + wait
        while True:
            m = await self.receive(max(0.01, end - time.monotonic()))
            if predicate(m):
                return m
            self.inbox.append(m)

    async def acknowledge(self, request_id):
        return await self.expect(lambda m: m["header"]["type"] == "acknowledge" and
                                 m["header"]["requestId"] == request_id)

    async def completion(self, request_id, wait=10.0):
        return await self.expect(lambda m: m["header"]["type"] == "completion" and
                                 m["header"]["requestId"] == request_id, wait)

    async def event(self, name, wait=10.0, where=None):
        return await self.expect(lambda m: m["header"]["name"] == name and
                                 m["header"]["type"] in ("event", "unsolicited") and
                                 (where is None or where(m["payload"])), wait)

    async def call(self, name, payload=None, **kw):
        """Sends a command; its completion, after an accepting acknowledge."""
        rid = await self.send(name, payload, **kw)
        ack = await self.acknowledge(rid)
        assert "status" not in ack["header"], ack
        return await self.completion(rid)

    async def close(self):
        await self.ws.close()


def run(coroutine):
    return asyncio.run(coroutine)


def _made(cls):
    """Objects of cls made during a test, each stopped when it ends."""
    made = []

    def make(*args, **kw):
        made.append(cls(*args, **kw))
        return made[-1]
    yield make
    # A service must end cleanly on SIGTERM: under the sanitizers a leak or
    # an error at exit shows here.
    codes = [obj.stop() for obj in made]
    assert all(code in (None, 0) for code in codes), codes


@pytest.fixture
def emulators():
    yield from _made(Emulator)


@pytest.fixture
def services():
    yield from _made(Service)


@pytest.fixture
def tmpdir_path():
    with tempfile.TemporaryDirectory(prefix="q8xfs-") as d:
        yield d
