#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/).

Each seed is one well-formed exchange or one known hard case, so that the
fuzzers start from inputs that reach deep into every function; the byte
layouts are those described at the top of each fuzz_*.cpp.  Run it again
after changing a layout:  python3 fuzz/make_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

STX, ETX, ACK, ENQ = 0xF2, 0x03, 0x06, 0x05


def bcc(b):
    x = 0
    for v in b:
        x ^= v
    return x


def frame(body, addr=0):
    f = bytes([STX, addr, len(body) >> 8, len(body) & 0xFF]) + bytes(body) + bytes([ETX])
    return f + bytes([bcc(f)])


def positive(data, status=b"000", card=False):
    return frame(b"PXX" + status + bytes(data) + (b"\x90\x00" if card else b""))


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# ---- fuzz_transaction ------------------------------------------------------
# The exported functions in the order of the shared table, without Connect:
# (name, card command, reply data of a successful call).
FUNCTIONS = [
    ("Disconnect", False, b""), ("SetCRAddress", False, b""), ("GetCRAddress", False, b""),
    ("GetCRStatus", False, b""), ("GetSenserDetail", False, bytes(range(1, 13))),
    ("Initialize", False, b"V1.0"), ("MoveCard", False, b""), ("PermitInsertion", False, b""),
    ("DenieInsertion", False, b""), ("DetectIccType", False, b"30"), ("DetectRfcType", False, b"12"),
    ("CpuActivate", False, b"1\x3b\x02\x14\x50"), ("CpuWarmReset", False, b"0\x3b\x00"),
    ("CpuDeactivate", False, b""), ("CpuGetStatus", False, b"2"),
    ("CpuTransmit", False, b"\x12\x34\x90\x00"), ("SamActivate", False, b"0\x3b\x8e\x01"),
    ("SamWarmReset", False, b"1\x3b"), ("SamDeactivate", False, b""), ("SamGetStatus", False, b"11"),
    ("SamTransmit", False, b"\x90\x00"), ("SamSelect", False, b""),
    ("Sle4442Activate", False, b"\xa2\x13\x10\x91"), ("Sle4428Activate", False, b"\x92\x23"),
    ("Sle4442Deactivate", False, b""), ("Sle4428Deactivate", False, b""),
    ("Sle4442GetStatus", False, b"1"), ("Sle4428GetStatus", False, b"2"),
    ("Sle4442ReadMainMemory", True, b"\x11\x22\x33"), ("Sle4442ReadProtectionMemory", True, b"\xff\xfe"),
    ("Sle4442ReadSecurityMemory", True, b"\x07\xff\xff\xff"), ("Sle4442UpdateMainMemory", True, b""),
    ("Sle4442WriteProtectionMemory", True, b""), ("Sle4442VerifyPSC", True, b""),
    ("Sle4442UpdatePSC", True, b""), ("Sle4442WriteErrorCounter", True, b""),
    ("Sle4428ReadMainMemory", True, b"\x01\x02"), ("Sle4428ReadProtectionBits", True, b"\x00\x01"),
    ("Sle4428WriteWithoutPB", True, b""), ("Sle4428WriteWithPB", True, b""),
    ("Sle4428WriteWithDataComparison", True, b""), ("Sle4428VerifyPSC", True, b""),
    ("I2cActivate", False, b""), ("I2cDeactivate", False, b""), ("I2cGetStatus", False, b"7"),
    ("I2cReadMemory", True, b"\xde\xad"), ("I2cWriteMemory", True, b""),
    ("RfcActivate", False, b"\x04\x00\x08\xa1"), ("RfcDeactivate", False, b""),
    ("RfcGetStatus", False, b"21"), ("TypeACpuTransmit", False, b"\x6f\x10\x90\x00"),
    ("TypeBCpuTransmit", False, b"\x6a\x82"), ("MfVerifyPassword", True, b""),
    ("MfUpdatePassword", True, b""), ("MfLoadPassword", True, b""), ("MfDownloadPassword", True, b""),
    ("MfReadSector", True, bytes(range(16))), ("MfWriteSector", True, b""),
    ("MfInitializeValue", True, b""), ("MfReadValue", True, b"\x64\x00\x00\x00"),
    ("MfIncrementValue", True, b""), ("MfDecrementValue", True, b""),
]

SEAL = 1  # segment flag: fit LEN and BCC


def header(selector, flags=0, nulls=0, capacity=64, a=0x20, b=16, c=4, apdu=5, addr=0,
           apdu_mode=1):
    # Mode 1 takes the APDU length as it is; an even mode reduces it to below 1100.
    return (bytes([selector, flags, nulls]) + struct.pack("<HIIIBI", capacity, a, b, c, apdu_mode, apdu) +
            bytes([addr]))


def segment(data, flags=0, delay=1, gap=0):
    return bytes([flags, delay, gap]) + struct.pack("<H", len(data)) + bytes(data)


def transaction_seeds():
    for i, (name, card, data) in enumerate(FUNCTIONS):
        good = positive(data, b"201", card)
        write("fuzz_transaction", f"ok-{name}",
              header(i) + segment([ACK]) + segment(good, SEAL))
    status = FUNCTIONS.index(("GetCRStatus", False, b""))
    read = [n for n, _, _ in FUNCTIONS].index("MfReadSector")
    transmit = [n for n, _, _ in FUNCTIONS].index("CpuTransmit")
    sensors = [n for n, _, _ in FUNCTIONS].index("GetSenserDetail")
    seeds = {
        # No answer at all: the frame twice, then a time-out.
        "silent": header(status),
        # A foreign byte for ACK, then the second sending acknowledged.
        "nak-then-ack": header(status) + segment([0x15]) + segment([ACK]) + segment(positive(b"", b"000"), SEAL),
        # ACK later than 500 ms: the frame goes again.
        "late-ack": header(status) + segment([ACK], delay=202) + segment([ACK]) + segment(positive(b""), SEAL),
        # No reply to the first ENQ within 10 s.
        "second-enq": header(read) + segment([ACK]) + segment(positive(b"\x01", card=True), delay=245) +
                      segment(positive(b"\x01\x02", card=True), SEAL),
        # A reply torn by a long pause, then whole after the second ENQ.
        "torn": header(read) + segment([ACK]) + segment(positive(b"\x01\x02\x03", card=True), gap=90) +
                segment(positive(b"\x01\x02\x03", card=True), SEAL),
        "noise-before-stx": header(status) + segment([ACK]) + segment(b"\x00\xff" + positive(b""), SEAL),
        "bad-bcc": header(status) + segment([ACK]) + segment(positive(b"")[:-1] + b"\x00"),
        "len-1019": header(status) + segment([ACK]) + segment(b"\xf2\x00\x03\xfbP10000000"),
        "short-len": header(status) + segment([ACK]) + segment(frame(b"P1")),
        "negative": header(status) + segment([ACK]) + segment(frame(b"N10A0"), SEAL),
        "card-error": header(read) + segment([ACK]) + segment(frame(b"P`3000\x6b\x00"), SEAL),
        "too-small": header(read, capacity=2) + segment([ACK]) + segment(positive(b"\x01\x02\x03", card=True), SEAL),
        "sensor-short": header(sensors) + segment([ACK]) + segment(positive(bytes(11)), SEAL),
        "long-apdu": header(transmit, apdu=1015) + segment([ACK]) + segment(positive(bytes(1012)), SEAL),
        "apdu-1016": header(transmit, apdu=1016),
        "apdu-wrap": header(transmit, apdu=0x10005) + segment([ACK]) + segment(positive(b"\x90\x00"), SEAL),
        "apdu-max": header(transmit, apdu=0xFFFFFFFF) + segment([ACK]) + segment(positive(b"\x90\x00"), SEAL),
        "read-fails": header(status) + segment([ACK], flags=2),
        "purge-fails": header(status, flags=4),
        "nulls": header(transmit, flags=1, nulls=0x81),
        "unknown-handle": header(read, flags=2),
    }
    for name, data in seeds.items():
        write("fuzz_transaction", name, data)


# ---- fuzz_frames -------------------------------------------------------------
def frames_seed(mode, cm, pm, ins, p1, p2, n, addr, data_len, rtype, rmode, cap, reply, data):
    return (bytes([mode, cm, pm, ins, p1, p2, n, addr]) + struct.pack("<H", data_len) +
            bytes([rtype, rmode]) + struct.pack("<H", cap) + bytes(reply) + bytes(data))


def frames_seeds():
    big = 0xF0  # reply mode: the body takes the bytes that follow
    seeds = {
        "status": frames_seed(0, 0x31, 0x30, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, b"", b""),
        "plain-data": frames_seed(0, 0x51, 0x33, 0, 0, 0, 0, 0x15, 5, 0, 0x10, 8, b"", b"\x00\x84\x00\x00\x08"),
        "too-long": frames_seed(0, 0x60, 0x34, 0, 0, 0, 0, 0, 1016, 0, 0x20, 4, b"", b"\x01"),
        "card-read": frames_seed(1, 0x60, 0x33, 0xB0, 1, 0, 16, 0, 0, 0, 0x32, 16, b"", b""),
        "card-write": frames_seed(0, 0x53, 0x33, 0xD0, 0, 0x40, 2, 0, 2, 0, 0x32, 16, b"", b"\xaa\xbb"),
        "reply-data": frames_seed(0, 0x31, 0x31, 0, 0, 0, 0, 0, 0, 0, big, 12,
                                  b"11000" + bytes(range(12)), b""),
        "reply-card": frames_seed(0, 0x60, 0x33, 0, 0, 0, 0, 0, 0, 0, big | 2, 16,
                                  b"`3000" + bytes(16) + b"\x90\x00", b""),
        "reply-negative": frames_seed(0, 0x30, 0x33, 0, 0, 0, 0, 0, 0, 1, 0x20, 0, b"0062", b""),
    }
    for name, data in seeds.items():
        write("fuzz_frames", name, data)


# ---- fuzz_emulator_parser --------------------------------------------------
def command(cm, pm, data=b"", addr=0):
    return frame(b"C" + bytes([cm, pm]) + bytes(data), addr)


def card_command(cm, pm, ins, p1, p2, length=None, data=b""):
    body = bytes([0, ins, p1, p2]) + (bytes([length]) if length is not None else b"") + bytes(data)
    return command(cm, pm, body)


def timed(*chunks, step=1):
    out = bytearray()
    for chunk in chunks:
        for b in chunk:
            out += bytes([step, b])
    return bytes(out)


# The card put inside before the bytes: its place in the emulator's family
# table, from 1 (0: no card).
CARDS = {"cpu": 1, "sle4442": 2, "sle4428": 3, "i2c": 4, "typea": 5, "typeb": 6, "mifare1k": 7,
         "mifare4k": 8}


def emulator_seeds():
    S, T, Q, R, RF = ord("S"), ord("T"), ord("Q"), ord("R"), 0x60
    enq = bytes([ENQ])
    mechanism = timed(command(0x30, 0x33), enq, command(0x31, 0x30), enq, command(0x31, 0x31),
                      command(0x50, 0x30), command(0x50, 0x31), command(0x33, 0x30), command(0x32, 0x32),
                      command(0x30, 0x30))
    apdu = b"\x00\xa4\x04\x00\x02\x3f\x00"
    seeds = {
        "connect": (0, timed(command(0x30, 0x33), enq)),
        "mechanism": (1, mechanism),
        "cpu": (CARDS["cpu"], timed(command(Q, 0x30), enq, command(Q, 0x33, apdu), enq,
                                    command(Q, 0x33, b"\x00\x84\x00\x00\x08"), command(Q, 0x32),
                                    command(Q, 0x38), command(Q, 0x31))),
        "sam": (0, timed(command(R, 0x40, b"\x31"), command(R, 0x30), command(R, 0x32),
                         command(R, 0x33, b"\x00\xee\x00\x00\x02\x01\x02"), command(R, 0x31))),
        "sle4442": (CARDS["sle4442"], timed(command(S, 0x30), enq, command(S, 0x32),
                                            card_command(S, 0x33, 0x20, 3, 1, 3, b"\xff\xff\xff"), enq,
                                            card_command(S, 0x33, 0xB0, 0, 0x20, 16), enq,
                                            card_command(S, 0x33, 0xD0, 0, 0x40, 2, b"\xaa\xbb"), enq,
                                            card_command(S, 0x33, 0xB0, 2, 0, 4))),
        "sle4428": (CARDS["sle4428"], timed(command(S, 0x30), card_command(S, 0x34, 0x20, 0, 0, 2, b"\xff\xff"),
                                            card_command(S, 0x33, 0xB0, 1, 0x23, 4),
                                            card_command(S, 0x34, 0xB0, 1, 0x23, 4),
                                            card_command(S, 0x34, 0xD0, 0x21, 0x23, 1, b"\x55"))),
        "i2c": (CARDS["i2c"], timed(command(T, 0x30, b"\x05"), command(T, 0x32),
                                    card_command(T, 0x33, 0xB0, 0x01, 0x23, 16),
                                    card_command(T, 0x33, 0xD0, 0, 0x10, 2, b"\xaa\x55"))),
        "typea": (CARDS["typea"], timed(command(RF, 0x30, b"\x41\x42"), command(RF, 0x32),
                                        command(RF, 0x34, apdu), command(RF, 0x31))),
        "typeb": (CARDS["typeb"], timed(command(RF, 0x30, b"\x41\x42"), command(RF, 0x35, apdu))),
        "mifare": (CARDS["mifare1k"], timed(command(RF, 0x30, b"\x41\x42"),
                                            card_command(RF, 0x33, 0x20, 1, 1, 6, b"\xff" * 6),
                                            card_command(RF, 0x33, 0xB0, 1, 0, 16),
                                            card_command(RF, 0x33, 0xD2, 1, 2, 4, b"\x78\x56\x34\x12"),
                                            card_command(RF, 0x33, 0xD3, 1, 2, 4, b"\x01\x00\x00\x00"),
                                            card_command(RF, 0x33, 0xB1, 1, 2),
                                            card_command(RF, 0x33, 0xD0, 1, 2, 6, b"\x01\x02\x03\x04\x05\x06"),
                                            card_command(RF, 0x33, 0x21, 1, 2))),
        "mifare4k": (CARDS["mifare4k"], timed(card_command(RF, 0x33, 0x20, 1, 39, 6, b"\xff" * 6),
                                              card_command(RF, 0x33, 0xB0, 39, 0, 16))),
        "damaged": (0, timed(b"\x15\xf2\x00\x00\x02", command(0x31, 0x30)[:-1] + b"\x00",
                             b"\xf2\x00\x00\x03D10\x03\x86", b"\xf2\x00\x00\x03C10\x04\xb5")),
        # A frame cut by a pause past the parser's gap limit, then expired.
        "gap": (0, timed(command(0x31, 0x30)[:5]) + b"\xff\xc8" + timed(command(0x31, 0x30)) +
                timed(command(0x31, 0x31)[:4]) + b"\xd0\x43"),
    }
    for name, (card, data) in seeds.items():
        write("fuzz_emulator_parser", name, bytes([card]) + data)


if __name__ == "__main__":
    transaction_seeds()
    frames_seeds()
    emulator_seeds()
