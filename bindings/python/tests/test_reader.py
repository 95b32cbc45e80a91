"""Every group of functions against q8emu: the frame each call puts on the line, and what the
calls give back on the emulated cards."""

import pytest

import q8api
from q8api import CardError, DeviceError, Response
from q8api.protocol import IccType, InitMode, Position, RfcStatus, RfcType, TransmitCode

H = bytes.fromhex
SELECT_DF = H("00A4040007F05138454D5501")  # the emulated CPU card's application
FF6 = b"\xff" * 6


def last_command(emu):
    frames = emu.commands()
    assert frames, "no command reached the emulator"
    return frames[-1]


# (card at its place, steps before the call, the call, the frame it sends)
FRAMES = [
    (None, None, lambda r: r.status(), "F2 00 00 03 43 31 30 03 B0"),
    (None, None, lambda r: r.sensors(), "F2 00 00 03 43 31 31 03 B1"),
    (None, None, lambda r: r.permit_insertion(), "F2 00 00 03 43 33 30 03 B2"),
    (None, None, lambda r: r.deny_insertion(), "F2 00 00 03 43 33 31 03 B3"),
    (None, None, lambda r: r.initialize("0", mode_flag=True), "F2 00 00 03 43 30 34 03 B5"),
    (None, None, lambda r: r.detect_icc_type(), "F2 00 00 03 43 50 30 03 D1"),
    (None, None, lambda r: r.detect_rfc_type(), "F2 00 00 03 43 50 31 03 D0"),
    ("cpu", None, lambda r: r.move_card("2"), "F2 00 00 03 43 32 32 03 B1"),
    # a name sends what its character and its byte value send
    ("cpu", None, lambda r: r.move_card(Position.CONTACTLESS), "F2 00 00 03 43 32 32 03 B1"),
    ("cpu", None, lambda r: r.move_card(0x32), "F2 00 00 03 43 32 32 03 B1"),
    (None, None, lambda r: r.initialize(InitMode.EJECT, mode_flag=True),
     "F2 00 00 03 43 30 34 03 B5"),
    (None, None, lambda r: r.initialize(), "F2 00 00 03 43 30 32 03 B3"),  # InitMode.KEEP
    ("cpu", None, lambda r: r.cpu.activate(), "F2 00 00 03 43 51 30 03 D0"),
    ("cpu", None, lambda r: r.cpu.activate(0x30), "F2 00 00 04 43 51 30 30 03 E7"),
    ("cpu", lambda r: r.cpu.activate(), lambda r: r.cpu.transmit(H("0084000008")),
     "F2 00 00 08 43 51 33 00 84 00 00 08 03 54"),
    ("cpu", lambda r: r.cpu.activate(), lambda r: r.cpu.transmit(H("0084000008"),
                                                                 TransmitCode.T0),
     "F2 00 00 08 43 51 33 00 84 00 00 08 03 54"),
    (None, None, lambda r: r.sam.select(1), "F2 00 00 04 43 52 40 30 03 94"),
    (None, None, lambda r: r.sam.status(), "F2 00 00 03 43 52 32 03 D1"),
    ("sle4442", lambda r: r.sle4442.activate(), lambda r: r.sle4442.read_main(0x20, 16),
     "F2 00 00 08 43 53 33 00 B0 00 20 10 03 5A"),
    ("sle4442", lambda r: r.sle4442.activate(), lambda r: r.sle4442.read_security(0, 4),
     "F2 00 00 08 43 53 33 00 B0 02 00 04 03 6C"),
    ("sle4428", lambda r: r.sle4428.activate(), lambda r: r.sle4428.read_main(0x123, 4),
     "F2 00 00 08 43 53 33 00 B0 01 23 04 03 4C"),
    ("sle4428", lambda r: r.sle4428.activate(),
     lambda r: r.sle4428.read_protection_bits(0x123, 4),
     "F2 00 00 08 43 53 34 00 B0 01 23 04 03 4B"),
    ("sle4428", lambda r: (r.sle4428.activate(), r.sle4428.verify_psc(H("FFFF"))),
     lambda r: r.sle4428.write_with_pb(0x123, H("55")),
     "F2 00 00 09 43 53 34 00 D0 21 23 01 55 03 5A"),
    ("sle4428", lambda r: (r.sle4428.activate(), r.sle4428.verify_psc(H("FFFF"))),
     lambda r: r.sle4428.write_without_pb(0x123, H("55")),
     "F2 00 00 09 43 53 34 00 D0 01 23 01 55 03 7A"),
    ("i2c", None, lambda r: r.i2c.activate(5), "F2 00 00 04 43 54 30 05 03 D7"),
    ("i2c", lambda r: r.i2c.activate(5), lambda r: r.i2c.read(0x0123, 16),
     "F2 00 00 08 43 54 33 00 B0 01 23 10 03 5F"),
    ("i2c", lambda r: r.i2c.activate(5), lambda r: r.i2c.write(0x0010, H("AA55")),
     "F2 00 00 0A 43 54 33 00 D0 00 10 02 AA 55 03 E2"),
    ("typea", None, lambda r: r.rf.activate("A", "B"), "F2 00 00 05 43 60 30 41 42 03 E4"),
    (None, None, lambda r: r.rf.status(), "F2 00 00 03 43 60 32 03 E3"),
    ("mifare1k", lambda r: (r.rf.activate(), r.mifare.verify_password(1, FF6)),
     lambda r: r.mifare.read(1, 0, 16), "F2 00 00 08 43 60 33 00 B0 01 00 10 03 48"),
    ("mifare1k", lambda r: (r.rf.activate(), r.mifare.verify_password(1, FF6)),
     lambda r: r.mifare.initialize_value(1, 2, 0x12345678),
     "F2 00 00 0C 43 60 33 00 D2 01 02 04 78 56 34 12 03 30"),
]


@pytest.mark.parametrize("card,setup,call,frame", FRAMES)
def test_each_call_sends_its_frame(q8_emulator, card, setup, call, frame):
    if card:
        q8_emulator.insert(card, "inside")
    with q8_emulator.reader() as reader:
        if setup:
            setup(reader)
        call(reader)
    assert last_command(q8_emulator) == H(frame)


def test_address_goes_into_every_frame_and_nothing_is_sent_for_it(q8_emulator):
    with q8_emulator.reader(address=0x15) as reader:
        assert q8_emulator.commands() == [H("F2 15 00 03 43 30 33 03 A7")]  # the connect
        assert reader.address == 0x15
        reader.address = 0xA5
        assert reader.address == 0xA5
        assert len(q8_emulator.commands()) == 1
        reader.status()
    assert last_command(q8_emulator)[:2] == H("F2 A5")


def test_mechanism_moves_a_card_through_the_reader(q8_emulator, q8_reader):
    assert q8_reader.status() == q8api.ReaderStatus("0", "0", 0)
    q8_emulator.insert("cpu")  # offered at the gate while insertion is refused
    assert q8_reader.status() == ("1", "0", 0)
    q8_reader.permit_insertion()  # the waiting card is drawn in
    assert q8_reader.status() == ("2", "1", 0)
    sensors = q8_reader.sensors()
    assert len(sensors) == 12 and sensors[4:5] == b"1"  # at the contact position
    assert q8_reader.detect_icc_type() is IccType.CPU
    q8_reader.move_card("2")
    # a contact card does not answer the field
    assert q8_reader.detect_rfc_type() is RfcType.UNKNOWN == 0xFF
    q8_reader.move_card("3")  # captured
    assert q8_reader.status() == ("0", "1", 1)
    assert q8_emulator.captured() == 1 and q8_emulator.card() is None
    assert q8_reader.initialize("2", mode_flag=True) == b"Q8EMU MECHANISM 1.0"
    with pytest.raises(DeviceError) as e:
        q8_reader.move_card("0")  # no card in the path
    assert e.value.code == 0x4E10


@pytest.mark.q8_emulator(card="cpu")
def test_cpu_card_session(q8_reader):
    cpu = q8_reader.cpu
    assert cpu.status() == "1"
    activation = cpu.activate()
    assert activation == q8api.Activation("3", H("3B680000") + b"Q8EMU T0")
    assert activation.transmit_code is TransmitCode.T0
    assert cpu.status() == "2"
    assert cpu.transmit(SELECT_DF).ok
    assert cpu.transmit(H("00A40200021001")).ok
    data = cpu.transmit(H("00B0000004"))
    assert (data.data, data.sw) == (H("00010203"), 0x9000)
    missing = cpu.transmit(H("00A40200029999"))  # a card error word does not raise
    assert (missing.sw, missing.sw1, missing.sw2, missing.ok) == (0x6A82, 0x6A, 0x82, False)
    assert bytes(missing) == H("6A82")
    assert cpu.warm_reset().transmit_code == "3"
    with pytest.raises(DeviceError) as e:
        cpu.transmit(H("0084000008"), transmit_code="4")  # T=1 code to a T=0 card
    assert e.value.code == 0x4E69
    cpu.deactivate()
    assert cpu.status() == "1"


@pytest.mark.q8_emulator(card="cpu")
@pytest.mark.parametrize("group", ["cpu", "sam"])
@pytest.mark.parametrize("call", ["activate", "warm_reset"])
def test_an_activation_without_an_answer_to_reset_gives_an_empty_one(q8_emulator, q8_reader,
                                                                      group, call):
    # A reply of the protocol digit alone sets the count to 0: an empty answer to reset.
    longest = bytes(range(0x40, 0x60))
    q8_emulator.fault("reply-data", b"1")
    assert getattr(getattr(q8_reader, group), call)() == ("4", b"")
    q8_emulator.fault("reply-data", b"0" + longest)
    assert getattr(getattr(q8_reader, group), call)() == ("3", longest)


def test_sam_slots(q8_emulator, q8_reader):
    sam = q8_reader.sam
    assert sam.status() == q8api.SamStatus("1", 1)
    sam.select(3)
    activation = sam.activate()
    assert activation.transmit_code == "4" and activation.atr.endswith(b"Q8 SAM 3\x85")
    assert sam.status() == ("2", 3)
    assert sam.transmit(H("0084000008")).data.__len__() == 8
    q8_emulator.remove_sam(2)
    sam.select(2)
    assert sam.status() == ("0", 2)
    with pytest.raises(DeviceError) as e:
        sam.activate()
    assert e.value.code == 0x4E50
    sam.deactivate()


@pytest.mark.q8_emulator(card="sle4442")
def test_sle4442_psc_and_memory(q8_reader):
    card = q8_reader.sle4442
    assert card.activate() == H("A2131091")
    assert card.is_active()
    assert card.read_main(0, 8) == H("A2131091") + b"Q842"
    assert card.read_security(0, 4) == H("07000000")  # counter 07, PSC hidden
    with pytest.raises(CardError) as e:
        card.update_main(0x40, H("AABB"))
    assert e.value.code == 0x6F01  # no PSC presented
    with pytest.raises(CardError) as e:
        card.verify_psc(H("123456"))
    assert e.value.code == 0x6F00 and "123456" not in str(e.value)
    card.verify_psc(H("FFFFFF"))
    assert card.read_security(0, 4) == H("07FFFFFF")
    card.update_main(0x40, H("AABB"))
    assert card.read_main(0x40, 2) == H("AABB")
    card.write_protection(8, H("FF00"))  # protects byte 8 (it holds FF), not byte 9
    assert card.read_protection(0, 4) == H("00FEFFFF")
    card.write_error_counter(0x03)
    card.update_psc(H("010203"))
    card.deactivate()
    assert not card.is_active()


@pytest.mark.q8_emulator(card="sle4428")
def test_sle4428_write_modes(q8_reader):
    card = q8_reader.sle4428
    assert card.activate() == H("92231091")
    assert card.is_active() and not q8_reader.sle4442.is_active()
    card.verify_psc(H("FFFF"))
    card.write_without_pb(0x100, H("0102"))
    card.write_with_pb(0x102, H("03"))
    card.write_with_data_comparison(0x100, H("0103"))  # protects 0x100 only: it holds 01
    assert card.read_main(0x100, 3) == H("010203")
    assert card.read_protection_bits(0x100, 3) == H("000100")  # 00: protected


@pytest.mark.q8_emulator(card="i2c")
def test_i2c_memory(q8_reader):
    card = q8_reader.i2c
    assert card.status() == "1"
    card.activate(0x05)
    assert card.status() == "2"
    card.write(0x0123, b"kiosk")
    assert card.read(0x0123, 5) == b"kiosk"
    with pytest.raises(CardError) as e:
        card.read(0x07FF, 2)  # runs past the 2 KiB of a 24C16
    assert e.value.code == 0x6B00
    card.deactivate()


@pytest.mark.parametrize("family,answer,status,transmit", [
    ("typea", H("0D78807002") + b"Q8EMU TA", RfcStatus.TYPE_A, "transmit_a"),
    ("typeb", H("505138420100000000008171"), RfcStatus.TYPE_B, "transmit_b"),
])
def test_contactless_cpu_cards(q8_emulator, q8_reader, family, answer, status, transmit):
    q8_emulator.insert(family, "inside")
    assert q8_reader.rf.status() is RfcStatus.IDLE == 0x11
    assert q8_reader.rf.activate() == answer
    assert q8_reader.rf.status() is status
    response = getattr(q8_reader.rf, transmit)(SELECT_DF)
    assert isinstance(response, Response) and response.ok
    other = "transmit_b" if transmit == "transmit_a" else "transmit_a"
    with pytest.raises(DeviceError) as e:
        getattr(q8_reader.rf, other)(SELECT_DF)
    assert e.value.code == 0x4E66
    q8_reader.rf.deactivate()
    assert q8_reader.rf.status() == 0x11


@pytest.mark.q8_emulator(card="mifare1k")
def test_mifare_blocks_values_and_keys(q8_reader):
    rf, mf = q8_reader.rf, q8_reader.mifare
    assert rf.activate() == H("51384B01080004")
    with pytest.raises(CardError) as e:
        mf.read(1, 0)
    assert e.value.code == 0x6F01  # not authenticated
    with pytest.raises(CardError) as e:
        mf.verify_password(1, H("A0A1A2A3A4A5"))
    assert e.value.code == 0x6F01 and "a0a1" not in str(e.value).lower()
    mf.verify_password(1, FF6)
    mf.write(1, 1, bytes(range(16)))
    assert mf.read(1, 1) == bytes(range(16))
    assert mf.read(1, 0, 32) == bytes(16) + bytes(range(16))
    mf.initialize_value(1, 2, 100)
    mf.increment_value(1, 2, 25)
    mf.decrement_value(1, 2, 0xFFFFFFFF)  # the unsigned form of -1
    assert mf.read_value(1, 2) == 126
    mf.initialize_value(1, 2, -5)
    assert mf.read_value(1, 2) == -5
    mf.download_password(2, FF6)
    mf.load_password(2)
    assert mf.read(2, 0) == bytes(16)
    mf.update_password(2, H("A0A1A2A3A4A5"))
    with pytest.raises(CardError):
        mf.verify_password(2, FF6)
    mf.verify_password(2, H("A0A1A2A3A4A5"))
    with pytest.raises(CardError) as e:
        mf.read(2, 3, 32)  # past the sector's last block
    assert e.value.code == 0x6700


@pytest.mark.parametrize("call,error", [
    (lambda r: r.cpu.transmit("00A4"), TypeError),
    (lambda r: r.cpu.transmit(5), TypeError),
    (lambda r: r.move_card("10"), ValueError),
    (lambda r: r.move_card(256), ValueError),
    (lambda r: r.sle4442.verify_psc(b"\xff\xff"), ValueError),
    (lambda r: r.sle4428.verify_psc(b"\xff\xff\xff"), ValueError),
    (lambda r: r.mifare.verify_password(1, b"\xff" * 5), ValueError),
    (lambda r: r.mifare.read(256, 0), ValueError),
    (lambda r: r.mifare.initialize_value(1, 1, 1 << 32), ValueError),
    (lambda r: r.sle4442.read_main(0x100, 1), ValueError),
    (lambda r: r.i2c.read(0x10000, 1), ValueError),
    (lambda r: r.i2c.write(0, bytes(256)), ValueError),
    (lambda r: r.i2c.activate(True), TypeError),
])
def test_a_wrong_call_fails_in_python_and_sends_nothing(q8_emulator, q8_reader, call, error):
    q8_emulator.reset_stats()
    with pytest.raises(error):
        call(q8_reader)
    assert q8_emulator.stats()["good-frames"] == 0


def test_bytes_like_arguments_are_taken(q8_emulator, q8_reader):
    q8_emulator.insert("cpu", "inside")
    q8_reader.cpu.activate()
    for apdu in (bytearray(SELECT_DF), memoryview(SELECT_DF)):
        assert q8_reader.cpu.transmit(apdu).ok
