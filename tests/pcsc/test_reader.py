"""The reader as a whole: card events, sharing between applications, the
mechanism's control codes, a reader that falls silent or disappears, and
keys kept out of pcscd's log."""

import os
import subprocess
import sys
import threading
import time

from smartcard import scard

from conftest import Card, Context, Emulator, Pcscd, hexs, reader_conf, unhex, wait_until

CTL = 0x42000000
GET_STATUS, GET_SENSORS, EJECT, CAPTURE, TO_CONTACT, TO_CONTACTLESS, PERMIT, DENY = \
    (CTL + 3500 + n for n in range(8))
FEATURES = CTL + 3400


class Waiter(threading.Thread):
    """SCardGetStatusChange on one reader, from a state, in the background,
    in a context of its own (the client library runs one call at a time per
    context)."""

    def __init__(self, reader, current):
        super().__init__(daemon=True)
        self.ctx = Context()
        self.args = (reader, current)
        self.result = None
        self.start()

    def run(self):
        reader, current = self.args
        self.result = self.ctx.state(reader, current, timeout_ms=20000)
        self.ctx.release()


def direct(stack, reader=None):
    """A connection for control codes only: no card needed."""
    return stack.connect(reader or stack.contact, share=scard.SCARD_SHARE_DIRECT, protocols=0)


def control(card, code):
    rv, answer = card.control(code)
    assert rv == scard.SCARD_S_SUCCESS, scard.SCardGetErrorMessage(rv)
    return answer


def test_status_change_wakes_on_insertion_and_removal(make_stack):
    s = make_stack(None)
    assert s.ctx.state(s.contact)[1] & scard.SCARD_STATE_EMPTY
    waiter = Waiter(s.contact, scard.SCARD_STATE_EMPTY)
    waiter.join(1.0)
    assert waiter.is_alive()  # nothing happened yet
    s.emu.command("insert cpu")  # offered at the gate; the driver permitted insertion
    waiter.join(20)
    rv, event, atr = waiter.result
    assert rv == scard.SCARD_S_SUCCESS and event & scard.SCARD_STATE_PRESENT
    assert hexs(atr) == "3B 68 00 00 51 38 45 4D 55 20 54 30"

    # Ejected through the control code: the card leaves the slot.
    ctl = direct(s)
    waiter = Waiter(s.contact, event)
    assert control(ctl, EJECT) == [0, 0]
    waiter.join(20)
    assert waiter.result[0] == scard.SCARD_S_SUCCESS, scard.SCardGetErrorMessage(waiter.result[0])
    assert waiter.result[1] & scard.SCARD_STATE_EMPTY
    assert control(ctl, GET_STATUS) == list(b"11") + [ord("0"), 0, 0]  # at the gate
    s.emu.command("remove")  # the person takes it
    assert control(ctl, GET_SENSORS)[:1] == [ord("0")]


def test_a_contactless_card_goes_on_to_the_antenna(make_stack):
    s = make_stack(None)
    s.emu.command("insert mifare1k")
    assert s.wait_present(s.contactless)
    assert not s.ctx.present(s.contact)
    assert "position: contactless" in s.emu.command("card")
    # Moved away by the control code, it leaves the contactless slot and shows
    # at the contacts as a card that does not answer.
    ctl = direct(s, s.contactless)
    assert control(ctl, TO_CONTACT) == [0, 0]
    assert s.wait_present(s.contactless, False)
    assert wait_until(lambda: s.ctx.state(s.contact)[1] & scard.SCARD_STATE_MUTE)
    assert control(ctl, TO_CONTACTLESS) == [0, 0]
    assert s.wait_present(s.contactless)


def test_position_keep_leaves_a_contactless_card_at_the_contacts(make_stack):
    s = make_stack(None, options=":9600:position=keep:insertion=permit")
    s.emu.command("insert mifare1k")
    assert wait_until(lambda: s.ctx.state(s.contact)[1] & scard.SCARD_STATE_MUTE)
    assert not s.ctx.present(s.contactless)
    assert "position: contact\n" in s.emu.command("card") + "\n"


def test_insertion_refused_by_an_application_stays_refused_when_pcscd_restarts(make_stack):
    # pcscd starts on demand and exits when idle; with the configuration's
    # default the driver leaves the reader's setting as the last one left it.
    s = make_stack(None, options=":9600")
    ctl = direct(s)
    assert control(ctl, PERMIT) == [0, 0]
    assert control(ctl, DENY) == [0, 0]
    ctl.disconnect()
    s.ctx.release()
    s.ctx = None
    assert s.pcscd.stop() is not None
    s.pcscd = Pcscd(s.emu.device + ":9600")
    s.ctx = Context()
    assert wait_until(lambda: len(s.ctx.readers()) >= 2), s.pcscd.log()[-3000:]
    assert control(direct(s), GET_STATUS) == list(b"000") + [0, 0]  # empty, refused, bin empty
    s.emu.command("insert cpu")  # it waits at the gate
    time.sleep(1.0)
    assert not s.ctx.present(s.contact)


def test_control_codes_drive_the_mechanism(make_stack):
    s = make_stack("cpu")
    ctl = direct(s)
    assert control(ctl, GET_STATUS) == list(b"210") + [0, 0]  # inside, permitted, bin empty
    sensors = control(ctl, GET_SENSORS)
    assert len(sensors) == 14 and sensors[12:] == [0, 0]
    assert bytes(sensors[:12]).decode() == s.emu.command("card").split("sensors: ")[1][:12]
    assert control(ctl, DENY) == [0, 0]
    assert control(ctl, CAPTURE) == [0, 0]
    assert control(ctl, GET_STATUS) == list(b"001") + [0, 0]  # empty, refused, bin used
    # The reader's refusal comes back as its result code: no card to move.
    assert control(ctl, EJECT) == [0x4E, 0x10]
    s.emu.command("insert cpu")  # refused: it waits at the gate
    time.sleep(1.0)
    assert not s.ctx.present(s.contact)
    assert control(ctl, PERMIT) == [0, 0]  # the shutter opens on the waiting card
    assert s.wait_present(s.contact)
    assert ctl.control(CTL + 3999)[0] == scard.SCARD_E_UNSUPPORTED_FEATURE
    assert ctl.control(GET_STATUS, [1])[0] == scard.SCARD_E_UNSUPPORTED_FEATURE
    assert ctl.control(FEATURES) == [scard.SCARD_S_SUCCESS, []]  # no PIN pad, no display


OTHER_APPLICATION = r"""
import sys
from smartcard import scard
rv, ctx = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
rv, h, proto = scard.SCardConnect(ctx, sys.argv[1], scard.SCARD_SHARE_SHARED,
                                  scard.SCARD_PROTOCOL_T0 | scard.SCARD_PROTOCOL_T1)
print(hex(rv & 0xFFFFFFFF))
if rv == 0:
    rv, r = scard.SCardTransmit(h, scard.SCARD_PCI_T0, [0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00])
    print(rv, r)
"""


def other_application(reader):
    r = subprocess.run(["/usr/bin/python3", "-c", OTHER_APPLICATION, reader],
                       capture_output=True, text=True, timeout=60, env=dict(os.environ))
    return r.stdout.split()


def test_a_card_held_exclusively_is_refused_to_another_application(make_stack):
    s = make_stack("cpu")
    assert s.wait_present(s.contact)
    mine = s.connect(s.contact, share=scard.SCARD_SHARE_EXCLUSIVE)
    assert other_application(s.contact)[:1] == [hex(scard.SCARD_E_SHARING_VIOLATION)]
    assert hexs(mine.transmit(unhex("00 A4 00 0C 02 3F 00"))) == "90 00"
    mine.disconnect()
    assert other_application(s.contact) == ["0x0", "0", "[144,", "0]"]


def test_a_silent_reader_fails_calls_and_comes_back(make_stack):
    s = make_stack("cpu")
    assert s.wait_present(s.contact)
    card = s.connect(s.contact)
    s.emu.command("fault silent always")
    rv, _ = scard.SCardTransmit(card.h, scard.SCARD_PCI_T0, unhex("00 A4 00 0C 02 3F 00"))
    assert rv != scard.SCARD_S_SUCCESS
    s.emu.command("clear")
    # The reader answers again: its card comes back as a new card (the old
    # session is gone), and works.
    assert wait_until(lambda: s.card_answers(), 30), s.pcscd.log()[-3000:]


def test_a_reader_unplugged_and_plugged_again_comes_back(make_stack, tmp_path):
    link = str(tmp_path / "q8-by-id")
    first = Emulator("cpu")
    os.symlink(first.device, link)
    s = make_stack(None, device=link)  # DEVICENAME is the link, as /dev/serial/by-id/...
    s.emu.stop()
    assert wait_until(lambda: s.ctx.present(s.contact))
    first.stop()  # the device disappears
    assert wait_until(lambda: not s.ctx.present(s.contact), 20)
    second = Emulator("cpu")
    try:
        os.unlink(link)
        os.symlink(second.device, link)  # back, under another device name
        assert wait_until(lambda: s.card_answers(), 30), s.pcscd.log()[-3000:]
    finally:
        second.stop()


def test_a_torn_reply_is_asked_for_again(make_stack):
    s = make_stack("cpu")
    assert s.wait_present(s.contact)
    card = s.connect(s.contact)
    s.emu.command("fault torn once")
    assert hexs(card.transmit(unhex("00 A4 00 0C 02 3F 00"))) == "90 00"


def test_presence_shares_one_sensor_read_between_slots(make_stack):
    s = make_stack("cpu")
    assert s.wait_present(s.contact)
    time.sleep(1)
    before = int(s.emu.stats()["commands"])
    time.sleep(6)
    commands = int(s.emu.stats()["commands"]) - before
    # Six slots polled every 400 ms: a transaction per slot and poll would be
    # 90 in six seconds; with a card inside, one read every two seconds.
    assert commands <= 6, commands


def test_loaded_keys_stay_out_of_pcscd_log(make_stack):
    s = make_stack("mifare1k", apdu_log=False)
    assert s.wait_present(s.contactless)
    card = s.connect(s.contactless)
    assert hexs(card.transmit(unhex("FF 82 00 05 06 A1 B2 C3 D4 E5 F6"))) == "90 00"
    assert hexs(card.transmit(unhex("FF 86 00 00 05 01 00 04 60 05"))) == "63 00"
    card.disconnect()
    s.pcscd.stop()
    log = s.pcscd.log().upper().replace(":", " ")
    assert "libifd_q8" in log.lower() and "SCardTransmit" in s.pcscd.log()
    for form in ("A1 B2 C3 D4 E5 F6", "A1B2C3D4E5F6"):
        assert form not in log


def test_two_readers_in_one_pcscd_work_side_by_side(make_stack):
    one, two = Emulator("cpu"), Emulator("mifare1k")
    pcscd = Pcscd(None, conf_text={"q8-one": reader_conf("Q8 one", one.device + ":9600:sams=0"),
                                   "q8-two": reader_conf("Q8 two", two.device + ":9600:sams=0")})
    ctx = Context()
    try:
        assert wait_until(lambda: len(ctx.readers()) == 4), pcscd.log()[-3000:]
        # pcscd numbers the readers in the order it reads the files: 00 and 01.
        names = sorted(ctx.readers())
        assert [n[:-6] for n in names] == ["Q8 one"] * 2 + ["Q8 two"] * 2
        assert {n[-5:-3] for n in names[:2]} ^ {n[-5:-3] for n in names[2:]} == {"00", "01"}
        contact_one, contactless_two = names[0], names[3]
        assert wait_until(lambda: ctx.present(contact_one) and ctx.present(contactless_two))
        assert not ctx.present(names[1]) and not ctx.present(names[2])
        results = {}

        def use(reader, apdu, key):
            mine = Context()
            card = Card(mine, reader)
            results[key] = [hexs(card.transmit(unhex(apdu))) for _ in range(20)]
            card.disconnect()
            mine.release()

        threads = [threading.Thread(target=use, args=(contact_one, "00 A4 00 0C 02 3F 00", 1)),
                   threading.Thread(target=use, args=(contactless_two, "FF CA 00 00 00", 2))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        assert results == {1: ["90 00"] * 20, 2: ["51 38 4B 01 90 00"] * 20}
    finally:
        ctx.release()
        pcscd.stop()
        one.stop()
        two.stop()
