"""Each of the library's 63 functions is reached by a method of the package."""

import pytest

from q8api import _lib


class Recording:
    """Stands for the library: records the names of the functions called (not merely looked up,
    as a reader looks some up once when it opens) and passes the call on."""

    def __init__(self, lib):
        self.lib, self.called = lib, set()

    def __getattr__(self, name):
        function = getattr(self.lib, name)

        def call(*args):
            self.called.add(name)
            return function(*args)

        return call


SESSION = {
    None: lambda r: (r.status(), r.sensors(), r.initialize("2"), r.permit_insertion(),
                     r.deny_insertion(), r.detect_icc_type(), r.detect_rfc_type(), r.address,
                     setattr(r, "address", 0), r.sam.select(1), r.sam.activate(),
                     r.sam.warm_reset(), r.sam.status(), r.sam.transmit(b"\x00\x84\x00\x00\x08"),
                     r.sam.deactivate()),
    "cpu": lambda r: (r.move_card("1"), r.cpu.activate(), r.cpu.warm_reset(), r.cpu.status(),
                      r.cpu.transmit(b"\x00\x84\x00\x00\x08"), r.cpu.deactivate()),
    "sle4442": lambda r: (r.sle4442.activate(), r.sle4442.is_active(),
                          r.sle4442.verify_psc(b"\xff\xff\xff"), r.sle4442.read_main(0, 4),
                          r.sle4442.read_protection(0, 4), r.sle4442.read_security(0, 4),
                          r.sle4442.update_main(0x40, b"\x01"),
                          r.sle4442.write_protection(8, b"\xff"),
                          r.sle4442.update_psc(b"\xff\xff\xff"),
                          r.sle4442.write_error_counter(7), r.sle4442.deactivate()),
    "sle4428": lambda r: (r.sle4428.activate(), r.sle4428.is_active(),
                          r.sle4428.verify_psc(b"\xff\xff"), r.sle4428.read_main(0, 4),
                          r.sle4428.read_protection_bits(0, 4),
                          r.sle4428.write_without_pb(0x40, b"\x01"),
                          r.sle4428.write_with_pb(0x41, b"\x01"),
                          r.sle4428.write_with_data_comparison(0x40, b"\x01"),
                          r.sle4428.deactivate()),
    "i2c": lambda r: (r.i2c.activate(5), r.i2c.status(), r.i2c.write(0, b"\x01"),
                      r.i2c.read(0, 1), r.i2c.deactivate()),
    "typea": lambda r: (r.rf.activate(), r.rf.status(), r.rf.transmit_a(b"\x00\x84\x00\x00\x08"),
                        r.rf.deactivate()),
    "typeb": lambda r: (r.rf.activate(), r.rf.transmit_b(b"\x00\x84\x00\x00\x08")),
    "mifare1k": lambda r: (r.rf.activate(), r.mifare.download_password(1, b"\xff" * 6),
                           r.mifare.load_password(1), r.mifare.verify_password(1, b"\xff" * 6),
                           r.mifare.read(1, 0), r.mifare.write(1, 1, bytes(16)),
                           r.mifare.initialize_value(1, 2, 5), r.mifare.increment_value(1, 2, 1),
                           r.mifare.decrement_value(1, 2, 1), r.mifare.read_value(1, 2),
                           r.mifare.update_password(1, b"\xff" * 6)),
}


def test_every_function_is_reached_and_succeeds(q8_emulators, monkeypatch):
    recording = Recording(_lib.library())
    monkeypatch.setattr(_lib, "library", lambda: recording)
    for card, session in SESSION.items():
        emu = q8_emulators(card)
        with emu.reader() as reader:
            session(reader)  # every call succeeds on the emulated card
    called = recording.called
    assert sorted(set(_lib.FUNCTIONS) - called) == []
    assert len(_lib.FUNCTIONS) == 63
