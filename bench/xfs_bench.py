#!/usr/bin/python3
"""q8xfs figures against q8emu: run from the source tree after a build.

  1. An APDU through CardReader.ChipIO against the same APDU by the library
     directly (ctypes on libq8api.so), on a line paced at 115200 baud and
     unpaced: the ratio, and the latency the service adds.
  2. Sixteen clients on one reader: each receives each status event.
  3. The service's resident memory over 10,000 commands.

Usage: bench/xfs_bench.py [BUILD_DIR]   (default build/default)
The Python client's figures include the client's own time (JSON and
WebSocket in Python, which a direct library call does not pay); they bound
what q8xfs adds from above.  Where q8xfs_bench_client was built, the same
APDU is also timed from C++, by the library (on a second emulator, paced
alike) and through the service, in ten alternating blocks of 100: those
lines, medians of neighbouring blocks, are the figures held against the
goals (at most 1.05 paced at 115200 baud, at most 150 us added unpaced).
"""

import asyncio
import base64
import ctypes
import json
import os
import socket
import statistics
import subprocess
import sys
import time

import websockets

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "default"))
APDU = bytes.fromhex("00A4040007F05138454D5501")
N = 1000


def emulator(pace=None):
    args = [os.path.join(BUILD, "emulator", "q8emu"), "--card", "cpu"]
    if pace:
        args += ["--pace", str(pace)]
    p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    p.stdout.readline()
    port = int(p.stdout.readline().split()[1])
    return p, port


def direct(port, baud):
    lib = ctypes.CDLL(os.path.join(BUILD, "link", "libq8api.so"))
    h = ctypes.c_void_p()
    assert lib.Q8_Connect(port, baud, 0, ctypes.byref(h)) == 0
    code = ctypes.c_uint8()
    atr = (ctypes.c_uint8 * 64)()
    n = ctypes.c_uint32(64)
    assert lib.Q8_CpuActivate(h, ctypes.byref(code), atr, ctypes.byref(n), 0) == 0
    apdu = (ctypes.c_uint8 * len(APDU))(*APDU)
    out = (ctypes.c_uint8 * 1024)()
    times = []
    for _ in range(N):
        m = ctypes.c_uint32(1024)
        t = time.perf_counter()
        r = lib.Q8_CpuTransmit(h, code.value, apdu, len(APDU), out, ctypes.byref(m))
        times.append(time.perf_counter() - t)
        assert r == 0
    lib.Q8_Disconnect(h)
    return statistics.median(times)


CLIENT = os.path.join(BUILD, "xfs", "q8xfs_bench_client")


def cpp(pace, baud, uri):
    """The C++ client's figures by name: times in seconds, the ratio as is."""
    emu, port = emulator(pace)
    host_port, path = uri[len("ws://"):].split("/", 1)
    try:
        out = subprocess.run([CLIENT, str(port), str(baud)] + host_port.split(":") +
                             ["/" + path, "10", "100"], check=True, capture_output=True,
                             text=True, timeout=120).stdout.split()
    finally:
        emu.stdin.close()
        emu.wait()
    return {out[i]: float(out[i + 1]) * (1 if out[i] == "ratio" else 1e-6)
            for i in range(0, len(out), 2)}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def service(emu_port, baud):
    port = free_port()
    p = subprocess.Popen([os.path.join(BUILD, "xfs", "q8xfs"), "--port", str(port),
                          "--reader", "R=%d:%d" % (emu_port, baud), "--poll", "1000"],
                         stdout=subprocess.PIPE, text=True)
    p.stdout.readline()
    return p, "ws://127.0.0.1:%d/xfs4iot/v1.0/R" % port


async def call(ws, rid, name, payload):
    await ws.send(json.dumps({"header": {"type": "command", "name": name, "requestId": rid,
                                         "version": "2.0"}, "payload": payload}))
    while True:
        m = json.loads(await ws.recv())
        if m["header"]["type"] == "completion" and m["header"]["requestId"] == rid:
            assert m["header"]["completionCode"] == "success", m
            return m


async def through_service(uri, count=N):
    async with websockets.connect(uri) as ws:
        await call(ws, 1, "CardReader.ChipPower", {"chipPower": "cold"})
        data = {"chipProtocol": "chipT0", "chipData": base64.b64encode(APDU).decode()}
        times = []
        for i in range(count):
            t = time.perf_counter()
            await call(ws, 2 + i % 1000, "CardReader.ChipIO", data)
            times.append(time.perf_counter() - t)
        return statistics.median(times)


async def client_floor(uri, count=N):
    """A round trip that reaches no reader (Common.Status is answered from
    the last poll): the client's and the socket's own share of a command."""
    async with websockets.connect(uri) as ws:
        times = []
        for i in range(count):
            t = time.perf_counter()
            await call(ws, 1 + i, "Common.Status", {})
            times.append(time.perf_counter() - t)
        return statistics.median(times)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])


async def memory(uri, pid):
    async with websockets.connect(uri) as ws:
        await call(ws, 1, "CardReader.ChipPower", {"chipPower": "cold"})
        data = {"chipProtocol": "chipT0", "chipData": base64.b64encode(APDU).decode()}
        for i in range(1000):
            await call(ws, 2 + i, "CardReader.ChipIO", data)
        before = rss_kb(pid)
        for i in range(9000):
            await call(ws, 2 + i % 5000, "CardReader.ChipIO", data)
        return before, rss_kb(pid)


async def fanout(uri, clients=16, rounds=50):
    conns = [await websockets.connect(uri) for _ in range(clients)]
    async with websockets.connect(uri) as driver:  # its own events are not counted
        for i in range(rounds):
            await call(driver, 10 + i, "CardReader.ChipPower",
                       {"chipPower": "off" if i % 2 == 0 else "cold"})
    got = []
    for ws in conns:
        n = 0
        try:
            while True:
                m = json.loads(await asyncio.wait_for(ws.recv(), 1.0))
                if m["header"]["name"] == "Common.StatusChangedEvent" and \
                        "chipPower" in m["payload"].get("cardReader", {}):
                    n += 1
        except asyncio.TimeoutError:
            pass
        got.append(n)
        await ws.close()
    return got


def main():
    for baud, pace in ((115200, 115200), (115200, None)):
        emu, port = emulator(pace)
        d = direct(port, baud)
        native = os.access(CLIENT, os.X_OK)
        svc, uri = service(port, baud)
        s = asyncio.run(through_service(uri))
        f = asyncio.run(client_floor(uri))
        label = "paced 115200" if pace else "unpaced"
        print("ChipIO %-12s  Python client: library %8.1f us  service %8.1f us  ratio %.3f"
              "  added %6.1f us  (client round trip without the reader %5.1f us)" %
              (label, d * 1e6, s * 1e6, s / d, (s - d) * 1e6, f * 1e6))
        if native:
            c = cpp(pace, baud, uri)
            goal = "goal at most 1.05" if pace else "goal at most 150 us added"
            print("ChipIO %-12s  C++ client:    library %8.1f us  service %8.1f us  ratio %.3f"
                  "  added %6.1f us  (Common.Status round trip %5.1f us)  %s" %
                  (label, c["library"] * 1e6, c["service"] * 1e6, c["ratio"], c["added"] * 1e6,
                   c["status"] * 1e6, goal))
        else:
            print("ChipIO %-12s  C++ client: skipped, %s not built" % (label, CLIENT))
        if not pace:
            got = asyncio.run(fanout(uri))
            print("16 clients, 50 chip power events: each client received %s" % sorted(set(got)))
            before, after = asyncio.run(memory(uri, svc.pid))
            print("RSS after 1,000 commands %d kB, after 10,000 %d kB (%+d kB)" %
                  (before, after, after - before))
        svc.terminate()
        svc.wait()
        emu.stdin.close()
        emu.wait()


if __name__ == "__main__":
    main()
