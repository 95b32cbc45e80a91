"""A contact CPU card and the SAMs through pyscard."""

import pytest
from smartcard import scard

from conftest import hexs, unhex

SELECT_DF = "00 A4 04 04 07 F0 51 38 45 4D 55 01"  # by AID, with its FCP
SELECT_DATA = "00 A4 02 0C 02 10 01"                  # EF 1001 by FID, no FCP
SELECT_SECRET = "00 A4 02 0C 02 10 02"
READ = "00 B0 00 00 10"


@pytest.fixture(scope="module")
def cpu(request):
    from conftest import Stack
    s = Stack("cpu", options=":115200:sams=2")
    request.addfinalizer(s.stop)
    assert s.wait_present(s.contact)
    return s


def test_a_session_selects_reads_and_verifies(cpu):
    card = cpu.connect(cpu.contact)
    assert card.protocol == scard.SCARD_PROTOCOL_T0  # as the activation reported
    fcp = card.transmit(unhex(SELECT_DF))
    assert hexs(fcp) == "62 10 82 01 38 83 02 10 00 84 07 F0 51 38 45 4D 55 01 90 00"
    assert hexs(card.transmit(unhex(SELECT_DATA))) == "90 00"
    # EF 1001 holds byte i = (i + i / 256) mod 256.
    assert card.transmit(unhex("00 B0 01 00 04")) == [1, 2, 3, 4, 0x90, 0x00]
    assert hexs(card.transmit(unhex(SELECT_SECRET))) == "90 00"
    # The card's own status words come back unchanged.
    assert hexs(card.transmit(unhex(READ))) == "69 82"
    assert hexs(card.transmit(unhex("00 20 00 01 04 39 39 39 39"))) == "63 C2"
    assert hexs(card.transmit(unhex("00 20 00 01 04 31 32 33 34"))) == "90 00"
    assert bytes(card.transmit(unhex(READ))[:14]) == b"Q8 SECRET FILE"
    assert hexs(card.transmit(unhex("00 A4 02 0C 02 77 77"))) == "6A 82"
    # A reset ends the card's session: the PIN must be presented again.
    assert scard.SCardReconnect(card.h, scard.SCARD_SHARE_SHARED, scard.SCARD_PROTOCOL_T0,
                                scard.SCARD_RESET_CARD)[0] == scard.SCARD_S_SUCCESS
    card.transmit(unhex(SELECT_DF))
    card.transmit(unhex(SELECT_SECRET))
    assert hexs(card.transmit(unhex(READ))) == "69 82"
    card.disconnect(scard.SCARD_RESET_CARD)


def test_only_the_protocol_of_the_activation_is_accepted(cpu):
    rv, _, _ = scard.SCardConnect(cpu.ctx.h, cpu.contact, scard.SCARD_SHARE_SHARED,
                                  scard.SCARD_PROTOCOL_T1)
    assert rv == scard.SCARD_E_PROTO_MISMATCH


def test_each_sam_slot_reaches_its_own_sam(cpu):
    assert len(cpu.sams) == 2  # sams=2
    sam1, sam2 = cpu.connect(cpu.sams[0]), cpu.connect(cpu.sams[1])
    # EF 2F01 ends with the SAM's serial: 'S' 'A' 'M' 00 00 00 00 n.  The
    # slots take turns, so each exchange must select its own SAM first.
    for _ in range(3):
        for card, n in ((sam1, 1), (sam2, 2), (sam1, 1)):
            assert hexs(card.transmit(unhex("00 A4 00 0C 02 2F 01"))) == "90 00"
            assert card.transmit(unhex("00 B0 00 10 08")) == list(b"SAM\0\0\0\0") + [n, 0x90, 0x00]
    sam1.disconnect()
    sam2.disconnect()


def test_an_empty_sam_slot_shows_no_card(make_stack):
    s = make_stack(None, options=":9600:sams=2", before=["sam 2 remove"])
    assert s.wait_present(s.sams[0])
    assert s.ctx.state(s.sams[1])[1] & scard.SCARD_STATE_EMPTY
    assert s.ctx.state(s.contact)[1] & scard.SCARD_STATE_EMPTY
