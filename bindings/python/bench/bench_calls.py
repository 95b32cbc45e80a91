#!/usr/bin/env python3
"""The package's cost over C: a status call and an APDU exchange through q8api, against the same
calls made by a C loop, on one q8emu (answering at once), each as a ratio.

    Q8API_LIBRARY=build/bench/link/libq8api.so Q8EMU=build/bench/emulator/q8emu \\
        python3 bindings/python/bench/bench_calls.py [CALLS [ROUNDS]]

The C loop (calls.c beside this file) is compiled with cc against the same library and runs in
this process on the package's own connection: the two sides then share the library, the line,
the process and the moment, and differ only in who makes the calls.  Rounds alternate the two
sides, each round in the other order, and each figure is the median over the rounds of one
round's ratio (and of its difference, the package's own cost a call, which the ratio hides when
the line's round trip is long), so that a machine busy for a while weighs on both sides of that
round alike."""

import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "src"))

import q8api  # noqa: E402
from q8api.emulator import Emulator  # noqa: E402

SELECT = bytes.fromhex("00A4040007F05138454D5501")


def build_c(folder):
    lib = Path(q8api._lib.library_path(q8api.library()))
    so = Path(folder) / "libq8calls.so"
    include = HERE.parents[2] / "include"
    subprocess.run(["cc", "-O2", "-std=c99", "-D_POSIX_C_SOURCE=199309L", "-shared", "-fPIC",
                    f"-I{include}", str(HERE / "calls.c"), "-o", str(so), str(lib),
                    f"-Wl,-rpath,{lib.parent}"], check=True)
    c = ctypes.CDLL(str(so))
    c.q8bench_status.argtypes = [ctypes.c_void_p, ctypes.c_int]
    c.q8bench_status.restype = ctypes.c_double
    c.q8bench_apdu.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint32, ctypes.c_int]
    c.q8bench_apdu.restype = ctypes.c_double
    return c


def c_ns(c, reader, n):
    handle = reader._handle
    status = c.q8bench_status(handle, n)
    apdu = c.q8bench_apdu(handle, SELECT, len(SELECT), n)
    if status < 0 or apdu < 0:
        raise SystemExit("the C loop's calls failed")
    return status, apdu


def python_ns(reader, n):
    start = time.perf_counter_ns()
    for _ in range(n):
        reader.status()
    status = (time.perf_counter_ns() - start) / n
    start = time.perf_counter_ns()
    for _ in range(n):
        reader.cpu.transmit(SELECT)
    return status, (time.perf_counter_ns() - start) / n


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 161
    ratios, extra, c_runs, py_runs = [], [], [], []
    with tempfile.TemporaryDirectory() as folder, Emulator("cpu") as emu, \
            emu.reader() as reader:
        c = build_c(folder)
        reader.cpu.activate()
        c_ns(c, reader, 50)  # warm up both
        python_ns(reader, 50)
        for i in range(rounds):
            if i % 2:
                py, cc = python_ns(reader, n), c_ns(c, reader, n)
            else:
                cc, py = c_ns(c, reader, n), python_ns(reader, n)
            c_runs.append(cc)
            py_runs.append(py)
            ratios.append((py[0] / cc[0], py[1] / cc[1]))
            extra.append((py[0] - cc[0], py[1] - cc[1]))
    print(f"[python] {rounds} rounds of {n} calls a side on one q8emu, medians, nproc "
          f"{os.cpu_count()}")
    for i, name in enumerate(("status", "apdu exchange")):
        p = statistics.median(r[i] for r in py_runs)
        q = statistics.median(r[i] for r in c_runs)
        ratio = statistics.median(r[i] for r in ratios)
        more = statistics.median(r[i] for r in extra)
        # The ratio moves with the line's round trip; the package's own cost is the difference.
        print(f"[python] {name:14s} Python {p / 1000:8.1f} us   C {q / 1000:8.1f} us   "
              f"ratio {ratio:5.2f}   {more / 1000:+5.1f} us a call")


if __name__ == "__main__":
    main()
