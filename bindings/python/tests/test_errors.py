"""Every exception class from a real fault on the line or a real refusal, with its code, name,
meaning and function, and nothing of the call's secrets in its message."""

import os
import pickle

import pytest

import q8api
from q8api import errors

CASES = [
    # (exception, code, card, fault armed before the call, the call)
    (errors.ReaderTimeoutError, 0x3011, None, ("silent",), lambda r: r.status()),
    (errors.ReaderTimeoutError, 0x3011, None, ("wrong-ack", b"\x15"), lambda r: r.status()),
    (errors.BadReplyError, 0x3010, None, ("bad-bcc",), lambda r: r.status()),
    (errors.BadReplyError, 0x3010, None, ("bad-type", b"\x51"), lambda r: r.sensors()),
    (errors.BadReplyError, 0x3010, None, ("reply-status", "900"), lambda r: r.status()),
    (errors.CommFailureError, 0x3021, None, ("negative", "99"), lambda r: r.status()),
    (errors.ReplyTooLongError, 0x4000, None, ("reply-data", bytes(13)), lambda r: r.sensors()),
    (errors.DataTooLongError, 0x4010, None, ("len1019",), lambda r: r.status()),
    (errors.DataTooLongError, 0x4010, "cpu", None, lambda r: r.cpu.transmit(bytes(1016))),
    (errors.DeviceError, 0x4E10, None, None, lambda r: r.move_card("1")),
    (errors.DeviceError, 0x4EA1, None, ("negative", "A0"), lambda r: r.permit_insertion()),
    (errors.InvalidParameterError, 0x4E01, None, None, lambda r: r.move_card("9")),
    (errors.CardError, 0x6F01, "sle4442", None, lambda r: r.sle4442.update_main(0, b"x")),
    (errors.CardError, 0x6F00, "sle4442", None, lambda r: r.sle4442.verify_psc(b"\x12\x34\x56")),
    (errors.CardError, 0x6B00, "i2c", None, lambda r: r.i2c.read(0x0FFF, 2)),
]


@pytest.mark.parametrize("cls,code,card,fault,call", CASES)
def test_each_failure_raises_its_class(q8_emulator, q8_reader, cls, code, card, fault, call):
    if card:
        q8_emulator.insert(card, "inside")
        {"sle4442": q8_reader.sle4442.activate, "i2c": lambda: q8_reader.i2c.activate(5),
         "cpu": q8_reader.cpu.activate}[card]()
    if fault:
        q8_emulator.fault(*fault)
    with pytest.raises(cls) as caught:
        call(q8_reader)
    e = caught.value
    assert type(e) is cls and isinstance(e, q8api.Q8Error)
    assert e.code == code
    assert e.name == q8api.result_by_value(code).name
    assert e.meaning == q8api.result_by_value(code).meaning
    assert e.function.startswith("Q8_") and e.function in str(e) and e.name in str(e)
    assert "123456" not in str(e) and "12 34 56" not in str(e)
    assert pickle.loads(pickle.dumps(e)).code == code
    q8_emulator.clear()
    assert q8_reader.status()  # the reader works on after the failure


def test_groups_catch_what_a_caller_means():
    assert issubclass(errors.ReaderTimeoutError, errors.LinkError)
    # a reply longer than a frame is line trouble, as the header's q8_result_is_link says
    assert issubclass(errors.DataTooLongError, errors.LinkError)
    assert issubclass(errors.InvalidParameterError, errors.DeviceError)
    assert issubclass(errors.OutOfMemoryError, MemoryError)
    assert errors.error_class(0x4E42) is errors.DeviceError
    assert errors.error_class(0x6A82) is errors.CardError
    unknown = errors.error_for(0x1234, "Q8_X")
    assert type(unknown) is errors.Q8Error and unknown.name is None and "0x1234" in str(unknown)


def test_port_unavailable_for_a_missing_port_and_a_held_one(q8_emulator, q8_reader):
    with pytest.raises(errors.PortUnavailableError) as e:
        q8api.Reader(q8_emulator.port)  # exclusive: q8_reader holds it
    assert e.value.function == "Q8_Connect"
    missing = 3000 + max(int(n) for n in os.listdir("/dev/pts") if n.isdigit()) + 100
    with pytest.raises(errors.PortUnavailableError):
        q8api.Reader(missing)


def test_connect_failed_when_the_reader_is_silent(q8_emulator):
    q8_emulator.fault("silent", always=True)
    with pytest.raises(errors.ConnectFailedError) as e:
        q8_emulator.reader()
    assert e.value.code == 0x3002
    q8_emulator.clear()
    with q8_emulator.reader() as reader:  # the port was closed again
        assert reader.status()


def test_a_closed_reader_raises_invalid_handle(q8_emulator):
    reader = q8_emulator.reader()
    reader.close()
    reader.close()  # twice does nothing
    assert reader.closed and "closed" in repr(reader)
    q8_emulator.reset_stats()
    with pytest.raises(errors.InvalidHandleError):
        reader.status()
    with pytest.raises(errors.InvalidHandleError):
        reader.mifare.read(1, 0)
    assert q8_emulator.stats()["good-frames"] == 0


def test_the_error_that_ended_a_with_block_is_the_one_raised(q8_emulator):
    with pytest.raises(KeyError):
        with q8_emulator.reader() as reader:
            raise KeyError("application")
    assert reader.closed
