#!/usr/bin/env python3
"""A tour of the package against the emulator: the reader opened by its device's path, card
events, an APDU to a contact CPU card, and a purse on a Mifare Classic card.

    python3 tour.py              # starts q8emu itself (found as q8api.emulator says)

It needs the library (Q8API_LIBRARY, or installed) and q8emu (Q8EMU, or beside the library, or
on the PATH).
"""

import queue
import sys

import q8api
from q8api import Position
from q8api.emulator import Emulator

SELECT_APPLICATION = bytes.fromhex("00A4040007F05138454D5501")
SELECT_IDENTITY = bytes.fromhex("00A40000022F01")
READ_IDENTITY = bytes.fromhex("00B0000018")
PURSE_SECTOR, PURSE_BLOCK = 1, 0
TRANSPORT_KEY = b"\xff" * 6


def main() -> int:
    with Emulator() as emu, q8api.Reader(emu.device) as reader:
        print(f"status of {emu.device} (port {reader.port}):", reader.status())

        # A contact CPU card, offered at the gate and drawn in, which a monitor tells of; then
        # power it, select its application, read a file.
        events: "queue.Queue[q8api.CardEvent]" = queue.Queue()
        with q8api.CardMonitor(reader, interval=0.05) as monitor:
            monitor.add_observer(events.put)
            reader.permit_insertion()
            emu.insert("cpu")
            print("the monitor says:", events.get(timeout=10).kind.value)
        reader.deny_insertion()
        activation = reader.cpu.activate()
        print("cpu ATR:", activation.atr.hex(" "), "transmit code", activation.transmit_code)
        reader.cpu.transmit(SELECT_IDENTITY)
        identity = reader.cpu.transmit(READ_IDENTITY)
        print("identity:", identity.data[:16].decode(), "sw", hex(identity.sw or 0))
        print("select the application:", reader.cpu.transmit(SELECT_APPLICATION))
        missing = reader.cpu.transmit(bytes.fromhex("00A40200029999"))
        print("a file it has not:", missing, "ok" if missing.ok else "(no exception)")
        reader.cpu.deactivate()
        reader.move_card(Position.GATE)  # eject; the person takes the card
        emu.remove()

        # A Mifare Classic purse: a value block, paid from and topped up.
        emu.insert("mifare1k", "inside")
        print("mifare answer:", reader.rf.activate().hex(" "))
        reader.mifare.verify_password(PURSE_SECTOR, TRANSPORT_KEY)
        reader.mifare.initialize_value(PURSE_SECTOR, PURSE_BLOCK, 100)
        reader.mifare.decrement_value(PURSE_SECTOR, PURSE_BLOCK, 30)
        reader.mifare.increment_value(PURSE_SECTOR, PURSE_BLOCK, 5)
        balance = reader.mifare.read_value(PURSE_SECTOR, PURSE_BLOCK)
        print("purse balance:", balance)
        try:
            reader.mifare.read_value(PURSE_SECTOR + 1, 0)  # not the authenticated sector
        except q8api.CardError as e:
            print("another sector:", e.name)
    return 0 if balance == 75 else 1


if __name__ == "__main__":
    sys.exit(main())
