// Every code the emulated reader's contact side gives or takes beyond the card
// models' own: the parameter codes of commands 'Q', 'R', 'S' and 'T', and the
// error digits of their negative replies.  The handlers act on these tables,
// q8ctl explains replies with them and docs/emulator/contact_wiring.md lists
// them.  Constexpr data only: safe to include from anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mechanism_codes.h"

namespace q8emu {

// ---- Command codes and parameter codes --------------------------------------

constexpr uint8_t kCpuCommand = 'Q';
constexpr uint8_t kSamCommand = 'R';
constexpr uint8_t kSleCommand = 'S';
constexpr uint8_t kI2cCommand = 'T';

// Shared by the four commands.
constexpr uint8_t kContactActivate = '0';
constexpr uint8_t kContactDeactivate = '1';
constexpr uint8_t kContactStatus = '2';
// 'Q' and 'R'.
constexpr uint8_t kContactWarmReset = '8';
// 'Q': the APDU exchange takes the transmit code as its parameter code, the
// one the activation reported for the card's protocol.
constexpr uint8_t kTransmitT0 = '3';
constexpr uint8_t kTransmitT1 = '4';
// 'R': the APDU exchange, and the SAM selection (data: number + 0x2F).
constexpr uint8_t kSamApdu = '3';
constexpr uint8_t kSamSelect = '@';
constexpr uint8_t kSamNumberOffset = 0x2F;
// 'S': card commands; '3' the SLE4442 commands and the SLE4428 main memory
// read, '4' the other SLE4428 commands.  'T': '3' the I2C card commands.
constexpr uint8_t kCardCommand3 = '3';
constexpr uint8_t kCardCommand4 = '4';

// The status byte of 'Q' '2', 'S' '2' and 'T' '2' when the contacts hold no
// card of the command's family (the card models give the others).
constexpr uint8_t kStatusNoCard = '0';

// ---- Error digits of negative replies ------------------------------------

// kErrNoContactCard ('6' '0', mechanism_codes.h): no card at the contact
// position.  kErrBadParameter ('0' '1'): an unknown parameter code, or data
// the command does not take (an unknown I2C card type included).  And ours:
constexpr MechanismError kErrContactWrongCard = {
    '6', '7', "contact-wrong-card",
    "the card at the contacts is not of this command's family (an SLE4442 command to a CPU card, "
    "...)"};
constexpr MechanismError kErrContactNotPowered = {
    '6', '8', "contact-not-powered",
    "the card (or the selected SAM) is not powered: activate it first"};
constexpr MechanismError kErrWrongProtocol = {
    '6', '9', "wrong-protocol",
    "the transmit code names the other protocol than the card's: use the one its activation gave"};
constexpr MechanismError kErrNoSam = {
    '5', '0', "no-sam", "no SAM in the selected slot, or no slot of that number (1..4)"};

constexpr MechanismError kContactErrors[] = {
    kErrBadParameter,      kErrNoContactCard, kErrContactWrongCard,
    kErrContactNotPowered, kErrWrongProtocol, kErrNoSam,
};

}  // namespace q8emu
