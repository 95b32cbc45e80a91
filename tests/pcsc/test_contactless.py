"""Contactless cards as PC/SC presents them: ATRs built from the card's
answer, GET DATA, Mifare Classic through the pseudo-APDUs, and APDUs to
Type A and Type B CPU cards."""

import pytest
from smartcard import scard

from conftest import Stack, hexs, unhex

KEY = "FF FF FF FF FF FF"  # the transport key A (and B) of every sector


def load(card, number=0, key=KEY):
    return hexs(card.transmit(unhex("FF 82 00 %02X 06 " % number + key)))


def auth(card, block, key_type=0x60, number=0):
    return hexs(card.transmit(unhex("FF 86 00 00 05 01 00 %02X %02X %02X" %
                                    (block, key_type, number))))


@pytest.fixture(scope="module")
def mifare(request):
    s = Stack("mifare1k")
    request.addfinalizer(s.stop)
    assert s.wait_present(s.contactless)
    return s


@pytest.fixture
def mf(mifare):
    card = mifare.connect(mifare.contactless)
    yield card
    card.disconnect(scard.SCARD_RESET_CARD)


def test_mifare_uid_and_storage_card_atr(mifare, mf):
    assert mf.protocol == scard.SCARD_PROTOCOL_T1
    _, _, atr = mifare.ctx.state(mifare.contactless)
    # Standard 03 (ISO/IEC 14443 A part 3), card name 00 01 (Mifare Classic 1K).
    assert hexs(atr) == "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A"
    assert hexs(mf.transmit(unhex("FF CA 00 00 00"))) == "51 38 4B 01 90 00"
    assert hexs(mf.transmit(unhex("FF CA 00 00 04"))) == "51 38 4B 01 90 00"
    assert hexs(mf.transmit(unhex("FF CA 00 00 02"))) == "6C 04"
    assert hexs(mf.transmit(unhex("FF CA 00 00 08"))) == "51 38 4B 01 62 82"
    assert hexs(mf.transmit(unhex("FF CA 01 00 00"))) == "6A 81"  # no ATS


def test_mifare_load_authenticate_read_update(mf):
    assert load(mf, 3) == "90 00"
    assert auth(mf, 4, 0x60, 3) == "90 00"
    assert hexs(mf.transmit(unhex("FF B0 00 04 10"))) == "00 " * 16 + "90 00"
    data = "01 23 45 67 89 AB CD EF 10 32 54 76 98 BA DC FE"
    assert hexs(mf.transmit(unhex("FF D6 00 05 10 " + data))) == "90 00"
    assert hexs(mf.transmit(unhex("FF B0 00 05 10"))) == data + " 90 00"
    # Two blocks of the sector in one read; the trailer shows key A as zeros.
    both = mf.transmit(unhex("FF B0 00 06 20"))
    assert hexs(both[16:]) == "00 00 00 00 00 00 FF 07 80 69 FF FF FF FF FF FF 90 00"
    # The older AUTHENTICATE, with key B, on another sector.
    assert hexs(mf.transmit(unhex("FF 88 00 08 61 03"))) == "90 00"


@pytest.mark.parametrize("apdu, sw", [
    ("FF B0 00 08 10", "69 82"),           # sector 2 was not authenticated
    ("FF D6 00 00 10" + " 00" * 16, "69 82"),  # the manufacturer block is never written
    ("FF B0 00 40 10", "6A 82"),           # no block 64 on a 1K card
    ("FF B0 00 04 0F", "6C 10"),           # blocks are 16 bytes
    ("FF D6 00 05 08" + " 00" * 8, "67 00"),
    ("FF 86 00 00 05 01 00 04 62 00", "69 86"),  # neither key A nor key B
    ("FF 86 00 00 05 01 00 04 60 20", "69 88"),  # key numbers 00..1F
    ("FF 86 00 00 05 01 00 04 60 1F", "69 84"),  # nothing loaded there
    ("FF 82 20 00 06 " + KEY, "69 87"),    # the store is volatile
    ("FF 82 00 00 05 FF FF FF FF FF", "69 89"),
    ("FF CA 02 00 00", "6A 81"),
    ("FF 00 00 00 00", "6D 00"),
    ("00 A4 04 00 00", "6E 00"),           # a storage card takes no APDUs of its own
])
def test_mifare_refusals_give_part_3_status_words(mf, apdu, sw):
    assert load(mf, 0) == "90 00"
    assert auth(mf, 0) == "90 00"
    assert hexs(mf.transmit(unhex(apdu))) == sw


def test_a_wrong_key_fails_the_authentication(mf):
    assert load(mf, 1, "A0 A1 A2 A3 A4 A5") == "90 00"
    assert auth(mf, 4, 0x60, 1) == "63 00"
    # Nothing stays authenticated after a failure.
    assert hexs(mf.transmit(unhex("FF B0 00 04 10"))) == "69 82"


def test_mifare_4k_large_sectors(make_stack):
    s = make_stack("mifare4k")
    assert s.wait_present(s.contactless)
    card = s.connect(s.contactless)
    assert hexs(s.ctx.state(s.contactless)[2])[36:47] == "03 00 02 00"  # Mifare Classic 4K
    assert load(card) == "90 00"
    # Block 200 is block 8 of sector 36, a sector of 16 blocks.
    assert auth(card, 200) == "90 00"
    assert hexs(card.transmit(unhex("FF D6 00 C8 10 " + "AA " * 16))) == "90 00"
    assert hexs(card.transmit(unhex("FF B0 00 C8 10"))) == "AA " * 16 + "90 00"
    assert hexs(card.transmit(unhex("FF B0 00 CF 10")))[-5:] == "90 00"  # its trailer, 207
    assert hexs(card.transmit(unhex("FF B0 00 BF 10"))) == "69 82"  # sector 35


@pytest.mark.parametrize("family, uid, info", [
    ("typea", "6A 81", "51 38 45 4D 55 20 54 41 90 00"),  # the ATS's historical bytes
    ("typeb", "51 38 42 01 90 00", "00 00 00 00 90 00"),  # PUPI; ATQB application data
])
def test_iso14443_4_cards_take_apdus_as_they_are(make_stack, family, uid, info):
    s = make_stack(family)
    assert s.wait_present(s.contactless)
    card = s.connect(s.contactless)
    assert hexs(card.transmit(unhex("FF CA 00 00 00"))) == uid
    assert hexs(card.transmit(unhex("FF CA 01 00 00"))) == info
    fcp = card.transmit(unhex("00 A4 04 04 07 F0 51 38 45 4D 55 01 00"))
    assert hexs(fcp[-2:]) == "90 00" and fcp[0] == 0x62
    assert hexs(card.transmit(unhex("00 A4 02 0C 02 10 02"))) == "90 00"
    assert hexs(card.transmit(unhex("00 B0 00 00 10"))) == "69 82"  # the card's own word
    assert hexs(card.transmit(unhex("FF B0 00 04 10"))) == "6A 81"  # no blocks here


@pytest.mark.parametrize("family, apdu, sw", [
    ("mifare1k", "FF CA 00 00 00", "51 38 4B 01 90 00"),
    ("typea", "00 A4 04 04 07 F0 51 38 45 4D 55 01 00", None),
    ("typeb", "00 A4 04 04 07 F0 51 38 45 4D 55 01 00", None),
])
def test_contactless_cards_connect_with_t0_alone(make_stack, family, apdu, sw):
    # The PC/SC contactless ATR (TD1 80, TD2 01) makes T=0 the first
    # protocol, which is what pcscd asks the driver for here.
    s = make_stack(family)
    assert s.wait_present(s.contactless)
    card = s.connect(s.contactless, protocols=scard.SCARD_PROTOCOL_T0)
    assert card.protocol == scard.SCARD_PROTOCOL_T0
    response = hexs(card.transmit(unhex(apdu)))
    assert response == sw if sw else response[-5:] == "90 00"
