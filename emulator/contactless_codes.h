// Every code the emulated reader's contactless side gives or takes: the poll
// bytes of activation, the status digit pairs, the error digits, and the
// answers the Type A and Type B CPU cards give at activation.  The handlers act
// on these tables, q8ctl explains replies with them and the documentation
// (docs/emulator/contactless_wiring.md) lists them.
// Constexpr data only: safe to include from anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mechanism_codes.h"

namespace q8emu {

// ---- Parameter codes of command 0x60 ---------------------------------------

constexpr uint8_t kRfCommand = 0x60;
constexpr uint8_t kRfActivate = '0';
constexpr uint8_t kRfDeactivate = '1';
constexpr uint8_t kRfStatus = '2';
constexpr uint8_t kRfMifare = '3';
constexpr uint8_t kRfTypeAApdu = '4';
constexpr uint8_t kRfTypeBApdu = '5';

// ---- Activation: the two data bytes name the card types to poll for -------

// Each byte is one of these; the reader polls for every type named, and for
// both when neither byte names one (00 00).
constexpr uint8_t kPollNone = 0x00;
constexpr uint8_t kPollTypeA = 'A';  // Type A: Type A CPU cards and Mifare Classic
constexpr uint8_t kPollTypeB = 'B';  // Type B CPU cards

// ---- Status: the two digits of command 0x60 '2' ---------------------------

struct RfStatusCode {
    uint8_t d0;
    uint8_t d1;
    uint8_t code;  // what the library makes of the pair
    const char* name;
    const char* meaning;
};
constexpr RfStatusCode kRfNoCard = {'1', '0', 0x10, "no-card", "no contactless card in the field"};
constexpr RfStatusCode kRfPresent = {'1', '1', 0x11, "present",
                                     "a contactless card in the field, not activated"};
constexpr RfStatusCode kRfTypeAActive = {'1', '2', 0x12, "typea-active",
                                         "a Type A CPU card activated"};
constexpr RfStatusCode kRfTypeBActive = {'2', '0', 0x20, "typeb-active",
                                         "a Type B CPU card activated"};
// The library turns '2' '1' into 0x30.
constexpr RfStatusCode kRfMifareActive = {'2', '1', 0x30, "mifare-active",
                                          "a Mifare Classic card activated"};
constexpr RfStatusCode kRfStatusCodes[] = {
    kRfNoCard, kRfPresent, kRfTypeAActive, kRfTypeBActive, kRfMifareActive,
};

// The row of a pair, or null.
constexpr const RfStatusCode* FindRfStatus(uint8_t d0, uint8_t d1) {
    for (const RfStatusCode& s : kRfStatusCodes)
        if (s.d0 == d0 && s.d1 == d1) return &s;
    return nullptr;
}
// The row of a code as the library reports it, or null.
constexpr const RfStatusCode* FindRfStatusByCode(uint8_t code) {
    for (const RfStatusCode& s : kRfStatusCodes)
        if (s.code == code) return &s;
    return nullptr;
}

// ---- Error digits of negative replies to command 0x60 ---------------------

// kErrNoFieldCard ('6' '1', mechanism_codes.h): no contactless card in the
// field, or none of the types polled for.  kErrBadParameter ('0' '1'): an
// unknown parameter code or poll byte.  And two of our own:
constexpr MechanismError kErrRfNotActive = {'6', '5', "rf-not-active",
                                            "the card in the field has not been activated"};
constexpr MechanismError kErrRfWrongCard = {
    '6', '6', "rf-wrong-card",
    "the activated card does not take this command (Type A APDU to a Type B card, "
    "an APDU to a Mifare Classic card, a Mifare command to a CPU card, ...)"};
constexpr MechanismError kRfErrors[] = {
    kErrBadParameter,
    kErrNoFieldCard,
    kErrRfNotActive,
    kErrRfWrongCard,
};

// ---- What the CPU cards answer at activation ------------------------------

// Type A: the ATS.  TL 0D (13 bytes), T0 78 (TA1 TB1 TC1 follow, frames up
// to 256 bytes), TA1 80 (same bit rate both ways), TB1 70 (FWI 7, SFGI 0),
// TC1 02 (CID supported, no NAD), then 8 historical bytes "Q8EMU TA".
constexpr uint8_t kTypeAAts[] = {0x0D, 0x78, 0x80, 0x70, 0x02, 'Q', '8',
                                 'E',  'M',  'U',  ' ',  'T',  'A'};

// Type B: the ATQB.  50, PUPI 51 38 42 01, application data 00 00 00 00,
// protocol info 00 (same bit rate both ways) 81 (frames up to 256 bytes,
// ISO/IEC 14443-4) 71 (FWI 7, CID supported).
constexpr uint8_t kTypeBAtqb[] = {0x50, 0x51, 0x38, 0x42, 0x01, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x81, 0x71};

// Mifare Classic: UID (4 bytes), SAK, ATQA (most significant byte first).
constexpr size_t kMifareAnswerSize = 7;

}  // namespace q8emu
