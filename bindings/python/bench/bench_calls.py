#!/usr/bin/env python3
"""The package's cost over C: a status call and an APDU exchange through q8api, against the same
calls from a C program, on one q8emu (answering at once), each as a ratio.

    Q8API_LIBRARY=build/bench/link/libq8api.so Q8EMU=build/bench/emulator/q8emu \\
        python3 bindings/python/bench/bench_calls.py [CALLS]

The C program (calls.c beside this file) is compiled with cc against the same library."""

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
    exe = Path(folder) / "calls"
    include = HERE.parents[2] / "include"
    subprocess.run(["cc", "-O2", "-std=c99", "-D_POSIX_C_SOURCE=199309L", f"-I{include}",
                    str(HERE / "calls.c"), "-o", str(exe), str(lib),
                    f"-Wl,-rpath,{lib.parent}"], check=True)
    return exe


def python_ns(reader, n):
    reader.cpu.activate()
    start = time.perf_counter_ns()
    for _ in range(n):
        reader.status()
    status = (time.perf_counter_ns() - start) / n
    start = time.perf_counter_ns()
    for _ in range(n):
        reader.cpu.transmit(SELECT)
    return status, (time.perf_counter_ns() - start) / n


def c_ns(exe, port, n):
    out = subprocess.run([str(exe), str(port), str(n)], check=True, capture_output=True,
                         text=True).stdout.split()
    return float(out[0]), float(out[1])


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    rounds = 5
    c_runs, py_runs = [], []
    with tempfile.TemporaryDirectory() as folder, Emulator("cpu") as emu:
        exe = build_c(folder)
        c_ns(exe, emu.port, 50)  # warm up both
        with emu.reader() as reader:
            python_ns(reader, 50)
        # Alternate the two, and take each one's median: a busy machine then costs both alike.
        for _ in range(rounds):
            c_runs.append(c_ns(exe, emu.port, n))
            with emu.reader() as reader:
                py_runs.append(python_ns(reader, n))
    c = [statistics.median(r[i] for r in c_runs) for i in (0, 1)]
    py = [statistics.median(r[i] for r in py_runs) for i in (0, 1)]
    print(f"[python] {rounds} rounds of {n} calls each on one q8emu, medians, nproc "
          f"{os.cpu_count()}")
    for name, p, q in (("status", py[0], c[0]), ("apdu exchange", py[1], c[1])):
        print(f"[python] {name:14s} Python {p / 1000:8.1f} us   C {q / 1000:8.1f} us   "
              f"ratio {p / q:5.2f}")


if __name__ == "__main__":
    main()
