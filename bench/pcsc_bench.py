#!/usr/bin/python3
"""The cost of the PC/SC path, as ratios from one run:

- an APDU through pcscd and libifd_q8.so against the same APDU through the
  library directly, on the same emulator and card, unpaced and with the
  emulator pacing its bytes as a line at 115200 baud;
- the serial line's use by presence polling: transactions per second while a
  card sits idle in each slot (and with the path empty), pcscd polling every
  slot every 400 ms.

Usage: bench/pcsc_bench.py [--apdus N] [--seconds S]   (Q8_BUILD_DIR as for the tests)
"""

import argparse
import ctypes
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "pcsc"))

from conftest import BUILD, Stack  # noqa: E402  (sets up the private pcscd socket)
from smartcard import scard  # noqa: E402

SELECT_DF = [0x00, 0xA4, 0x00, 0x0C, 0x02, 0x10, 0x00]
SELECT_EF = [0x00, 0xA4, 0x02, 0x0C, 0x02, 0x10, 0x01]
READ = [0x00, 0xB0, 0x00, 0x00, 0x80]  # 128 bytes of EF 1001


def library_apdus(port, n):
    """Seconds per READ BINARY through Q8_CpuTransmit."""
    lib = ctypes.CDLL(os.path.join(BUILD, "link", "libq8api.so"))
    h = ctypes.c_void_p()
    assert lib.Q8_Connect(port, 115200, 0, ctypes.byref(h)) == 0
    code = ctypes.c_uint8()
    assert lib.Q8_CpuActivate(h, ctypes.byref(code), None, None, 0) == 0
    out = (ctypes.c_uint8 * 1024)()
    length = ctypes.c_uint32()

    def transmit(apdu):
        buf = (ctypes.c_uint8 * len(apdu))(*apdu)
        length.value = 1024
        assert lib.Q8_CpuTransmit(h, code.value, buf, len(apdu), out, ctypes.byref(length)) == 0
        return bytes(out[:length.value])

    assert transmit(SELECT_DF)[-2:] == b"\x90\x00"
    assert transmit(SELECT_EF)[-2:] == b"\x90\x00"
    start = time.perf_counter()
    for _ in range(n):
        transmit(READ)
    elapsed = time.perf_counter() - start
    lib.Q8_CpuDeactivate(h)
    lib.Q8_Disconnect(h)
    return elapsed / n


def pcsc_apdus(stack, n):
    """Seconds per READ BINARY through SCardTransmit."""
    card = stack.connect(stack.contact)
    assert card.transmit(SELECT_DF)[-2:] == [0x90, 0x00]
    assert card.transmit(SELECT_EF)[-2:] == [0x90, 0x00]
    start = time.perf_counter()
    for _ in range(n):
        rv, _ = scard.SCardTransmit(card.h, scard.SCARD_PCI_T0, READ)
        assert rv == scard.SCARD_S_SUCCESS
    elapsed = time.perf_counter() - start
    card.disconnect()
    return elapsed / n


def polling_rate(stack, seconds):
    """Line transactions per second while nobody uses the cards."""
    time.sleep(2.5)  # arrivals identified, pcscd's power-down after insertion done
    before = int(stack.emu.stats()["commands"])
    time.sleep(seconds)
    return (int(stack.emu.stats()["commands"]) - before) / seconds


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--apdus", type=int, default=300)
    ap.add_argument("--seconds", type=float, default=10.0)
    args = ap.parse_args()

    print("APDU: READ BINARY of 128 bytes, %d times; library direct vs pcscd + libifd_q8.so" %
          args.apdus)
    for pace in (None, 115200):
        # One emulator for both paths: the library first, then pcscd on the
        # same line (the port is exclusive, so one after the other).
        times = {}
        stack = Stack("cpu", options=":115200:sams=1", pace=pace, before=[
            lambda emu: times.update(direct=library_apdus(emu.port, args.apdus))])
        assert stack.wait_present(stack.contact)
        through = pcsc_apdus(stack, args.apdus)
        stack.stop()
        direct = times["direct"]
        label = "paced at 115200 baud" if pace else "unpaced"
        print("  %-22s library %7.3f ms   pcscd %7.3f ms   ratio %.2f" %
              (label, direct * 1e3, through * 1e3, through / direct))

    print("Presence polling, %.0f s each, pcscd polling 6 slots (contact, contactless, 4 SAMs):" %
          args.seconds)
    for card, where in ((None, "path empty"), ("cpu", "CPU card idle at the contacts"),
                        ("mifare1k", "Mifare card idle at the antenna")):
        stack = Stack(card, options=":115200")
        rate = polling_rate(stack, args.seconds)
        stack.stop()
        naive = 6 / 0.4
        print("  %-34s %5.2f transactions/s   (one per slot and poll: %.1f; ratio %.2f)" %
              (where, rate, naive, rate / naive))


if __name__ == "__main__":
    main()
