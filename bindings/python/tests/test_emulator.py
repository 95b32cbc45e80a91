"""The emulator as a fixture: started and stopped around a test whatever the test does, several
at once, and its control commands (cards, faults, images, counters, log)."""

import os
import textwrap
import threading

import pytest

import q8api
from q8api.emulator import Emulator, EmulatorError, LogEntry

pytest_plugins = ["pytester"]

# The inner runs register the plugin as the tests here do: installed, its entry point does.
INNER_CONFTEST = """
import q8api.pytest_plugin as plugin

def pytest_configure(config):
    if not config.pluginmanager.is_registered(plugin):
        config.pluginmanager.register(plugin, "q8api")
"""


def run(pytester):
    pytester.makeconftest(INNER_CONFTEST)
    return pytester.runpytest_subprocess("-q")


def gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    # A child not yet reaped still answers signal 0: look at its state.
    with open(f"/proc/{pid}/stat") as f:
        return f.read().split()[2] == "Z"


APPLICATION = '''
    import q8api

    def pay(reader, amount):
        """The application: takes amount from the purse, tries once more when the line fails."""
        for attempt in range(2):
            try:
                reader.rf.activate()
                reader.mifare.verify_password(1, b"\\xff" * 6)
                reader.mifare.decrement_value(1, 0, amount)
                return reader.mifare.read_value(1, 0)
            except q8api.LinkError:
                if attempt:
                    return None
'''


def test_an_application_test_with_the_fixture_alone(pytester):
    pytester.makepyfile(app=APPLICATION)
    pytester.makepyfile(test_app=textwrap.dedent('''
        import app

        def test_pays_after_one_lost_answer(q8_reader, q8_emulator):
            q8_emulator.insert("mifare1k", "inside")
            q8_reader.rf.activate()
            q8_reader.mifare.verify_password(1, b"\\xff" * 6)
            q8_reader.mifare.initialize_value(1, 0, 100)
            q8_emulator.fault("silent")
            assert app.pay(q8_reader, 30) == 70

        def test_gives_up_on_a_dead_line(q8_reader, q8_emulator):
            q8_emulator.insert("mifare1k", "inside")
            with q8_emulator.fault("bad-bcc", always=True):
                assert app.pay(q8_reader, 30) is None
            assert q8_emulator.faults() == []
    '''))
    result = run(pytester)
    result.assert_outcomes(passed=2)


def test_a_failing_test_leaves_no_emulator(pytester, tmp_path):
    record = tmp_path / "pids"
    pytester.makepyfile(test_fails=textwrap.dedent(f'''
        import pytest

        @pytest.mark.q8_emulator(card="cpu")
        def test_fails(q8_emulator, q8_emulators):
            other = q8_emulators("typea")
            open({str(record)!r}, "w").write(f"{{q8_emulator.pid}} {{other.pid}}")
            raise AssertionError("the application failed")
    '''))
    result = run(pytester)
    result.assert_outcomes(failed=1)
    pids = [int(p) for p in record.read_text().split()]
    assert len(pids) == 2 and all(gone(p) for p in pids)


def test_the_mark_chooses_the_card_and_pacing(pytester):
    pytester.makepyfile(test_mark=textwrap.dedent('''
        import pytest

        @pytest.mark.q8_emulator("sle4442", pace=115200)
        def test_card(q8_reader, q8_emulator):
            assert q8_emulator.card() == "sle4442"
            assert "pace 115200" in q8_emulator.state()
            assert q8_reader.detect_icc_type() == 0x20
    '''))
    run(pytester).assert_outcomes(passed=1)


def test_several_emulators_at_once_in_threads(q8_emulators):
    emus = [q8_emulators(card) for card in ("cpu", "mifare1k", "i2c")]
    assert len({e.port for e in emus}) == 3 and len({e.control_address for e in emus}) == 3
    results = {}

    def work(emu):
        with emu.reader() as reader:
            results[emu.port] = [reader.detect_icc_type() for _ in range(20)]

    threads = [threading.Thread(target=work, args=(e,)) for e in emus]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert [results[e.port][-1] for e in emus] == [0x10, 0xFF, 0x35]
    assert all(e.stats()["commands"] == 21 for e in emus)  # the connect and 20 detections


def test_stop_ends_the_process_and_removes_its_files():
    emu = Emulator("cpu").start()
    pid, folder = emu.pid, emu._res.folder
    assert emu.running and os.path.isdir(folder)
    emu.stop()
    emu.stop()
    assert not emu.running and gone(pid) and not os.path.exists(folder)
    with pytest.raises(EmulatorError):
        emu.insert("cpu")


def test_control_port_takes_only_its_secret(q8_emulator):
    import socket

    with socket.create_connection(q8_emulator.control_address, timeout=5) as s:
        s.sendall(b"insert cpu\n")
        answer = s.recv(4096)
    assert answer.startswith(b"error") or answer == b""
    assert q8_emulator.card() is None
    assert "secret" not in repr(q8_emulator._res.control)


def test_a_bad_start_says_why(tmp_path):
    with pytest.raises(ValueError):
        Emulator("floppy")
    with pytest.raises(EmulatorError, match="image"):
        Emulator("sle4442", image=b"short").start()
    with pytest.raises(EmulatorError, match="cannot run"):
        Emulator(program=str(tmp_path / "nothing")).start()


def test_cards_move_between_gate_and_reader(q8_emulator, q8_reader):
    q8_emulator.insert("sle4428", "gate")
    assert q8_reader.status().st0 == "1"
    with pytest.raises(EmulatorError, match="insert"):
        q8_emulator.insert("cpu")  # the path holds a card
    q8_emulator.remove()
    assert q8_emulator.card() is None
    q8_emulator.permit()
    q8_emulator.insert("typeb")
    assert q8_reader.status() == ("2", "1", 0)
    q8_reader.move_card("3")
    assert q8_emulator.captured() == 1
    q8_emulator.empty_bin()
    assert q8_emulator.captured() == 0 and q8_reader.status().st2 == 0
    q8_emulator.insert("cpu", "ejected")
    q8_emulator.deny()
    assert q8_reader.status() == ("1", "0", 0)


@pytest.mark.parametrize("family,write,read", [
    ("sle4442", lambda r: (r.sle4442.activate(), r.sle4442.verify_psc(b"\xff" * 3),
                           r.sle4442.update_main(0x80, b"image")),
     lambda r: (r.sle4442.activate(), r.sle4442.read_main(0x80, 5))[1]),
    ("mifare1k", lambda r: (r.rf.activate(), r.mifare.verify_password(3, b"\xff" * 6),
                            r.mifare.write(3, 0, b"image".ljust(16, b"."))),
     lambda r: (r.rf.activate(), r.mifare.verify_password(3, b"\xff" * 6),
                r.mifare.read(3, 0, 5))[2]),
    ("typea", lambda r: (r.rf.activate(), r.rf.transmit_a(bytes.fromhex("00A4040007F05138454D5501")),
                         r.rf.transmit_a(bytes.fromhex("00A40200021001")),
                         r.rf.transmit_a(b"\x00\xd6\x00\x00\x05image")),
     lambda r: (r.rf.activate(), r.rf.transmit_a(bytes.fromhex("00A4040007F05138454D5501")),
                r.rf.transmit_a(bytes.fromhex("00A40200021001")),
                r.rf.transmit_a(b"\x00\xb0\x00\x00\x05").data)[3]),
])
def test_images_carry_a_card_from_one_emulator_to_the_next(q8_emulators, family, write, read):
    first = q8_emulators(family)
    with first.reader() as reader:
        write(reader)
    image = first.save_image()
    second = q8_emulators(family, image=image)
    with second.reader() as reader:
        assert read(reader) == b"image"
    third = q8_emulators(family)
    third.load_image(image)
    assert third.save_image() == image


def test_sam_images_and_slots(q8_emulator, q8_reader):
    image = q8_emulator.save_image(sam=2)
    assert len(image) == 569
    q8_emulator.load_image(image, sam=1)
    q8_emulator.remove_sam(1)
    assert q8_reader.sam.status() == ("0", 1)
    q8_emulator.install_sam(1)
    assert q8_reader.sam.status() == ("1", 1)


def test_counters_log_and_faults(q8_emulator, q8_reader):
    q8_emulator.reset_stats()
    assert q8_emulator.log() == []
    q8_emulator.fault("ack-second")
    assert q8_emulator.faults() == ["ack-second once"]
    q8_reader.status()
    stats = q8_emulator.stats()
    assert (stats["commands"], stats["repeats"], stats["acks"], stats["replies"]) == (1, 1, 1, 1)
    log = q8_emulator.log()
    status = bytes.fromhex("F2 00 00 03 43 31 30 03 B0")
    assert [(e.kind, e.data) for e in log[:3]] == [
        ("command", status), ("repeat", status), ("sent", b"\x06")]
    assert "command F2 00 00 03 43 31 30 03 B0" in repr(log[0])
    q8_emulator.fault("reply-raw", b"\x01\x02")
    q8_emulator.fault("delay", 5, always=True)
    assert sorted(q8_emulator.faults()) == ["delay 5 always", "reply-raw 01 02 once"]
    q8_emulator.clear("delay")
    assert q8_emulator.faults() == ["reply-raw 01 02 once"]
    q8_emulator.clear()
    with pytest.raises(EmulatorError, match="fault"):
        q8_emulator.fault("no-such-fault")
    with pytest.raises(ValueError):
        q8_emulator.command("state\nquit")
    assert q8_emulator.wait_for(lambda s: s["commands"] >= 1)["commands"] >= 1
    with pytest.raises(EmulatorError):
        q8_emulator.wait_for(lambda s: s["commands"] > 100, timeout=0.05)


def test_damaged_frames_are_logged_with_their_reason(q8_emulator):
    # Half a frame from outside the library, then a pause: the emulator drops it as damaged.
    with open(q8_emulator.device, "wb", buffering=0) as line:
        line.write(bytes.fromhex("F2 00 00 03 43"))
        q8_emulator.wait_for(lambda s: s["damaged-frames"] == 1)
    entry = [e for e in q8_emulator.log() if e.kind == "damaged"][0]
    assert isinstance(entry, LogEntry) and entry.damage
    assert entry.data == bytes.fromhex("F2 00 00 03 43")
