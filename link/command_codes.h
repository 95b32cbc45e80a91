// The command codes the library sends: CM, PM and the INS of card commands.
// The families that send them (reader/, contact/, contactless/) and the rule
// that decides which bytes on the line are secret (frame_secrets.cpp) both
// read them here, so that a new command carrying a PSC or a key is written
// where the rule sees it.  The emulator keeps tables of its own
// (emulator/wire.h says why).
#pragma once

#include <cstdint>

namespace q8 {

// CM: the command groups.
namespace cm {
constexpr uint8_t kInitialize = '0';  // initialise; the connect is its mode '3'
constexpr uint8_t kStatus = '1';      // PM '0' status, '1' sensor block
constexpr uint8_t kMove = '2';        // PM the position
constexpr uint8_t kInsertion = '3';   // PM '0' permit, '1' deny
constexpr uint8_t kCardType = 'P';    // PM '0' contact, '1' contactless
constexpr uint8_t kCpu = 'Q';
constexpr uint8_t kSam = 'R';
constexpr uint8_t kSle = 'S';  // SLE4442 and SLE4428
constexpr uint8_t kI2c = 'T';
constexpr uint8_t kRf = 0x60;  // contactless: Type A/B and Mifare Classic
}  // namespace cm

// PM shared by the card families.
namespace pm {
constexpr uint8_t kActivate = '0';
constexpr uint8_t kDeactivate = '1';
constexpr uint8_t kCardStatus = '2';
constexpr uint8_t kSamTransmit = '3';
constexpr uint8_t kSamSelect = '@';
constexpr uint8_t kWarmReset = '8';
constexpr uint8_t kConnect = '3';       // with cm::kInitialize
constexpr uint8_t kSensors = '1';       // with cm::kStatus
constexpr uint8_t kReaderStatus = '0';  // with cm::kStatus
constexpr uint8_t kPermit = '0';        // with cm::kInsertion
constexpr uint8_t kDeny = '1';
constexpr uint8_t kContact = '0';  // with cm::kCardType
constexpr uint8_t kContactless = '1';
constexpr uint8_t kSle4442 = '3';  // also the SLE4428 main memory read
constexpr uint8_t kSle4428 = '4';
constexpr uint8_t kI2cMemory = '3';
constexpr uint8_t kMifare = '3';
constexpr uint8_t kTypeA = '4';
constexpr uint8_t kTypeB = '5';
}  // namespace pm

// INS of the card commands.
namespace ins {
constexpr uint8_t kRead = 0xB0;
constexpr uint8_t kWrite = 0xD0;      // a memory write; Mifare: download a key to the reader
constexpr uint8_t kVerify = 0x20;     // present a PSC; Mifare: authenticate with a key given
constexpr uint8_t kMfLoadKey = 0x21;  // Mifare: authenticate with a key the reader holds
constexpr uint8_t kMfReadValue = 0xB1;
constexpr uint8_t kMfWriteBlock = 0xD1;
constexpr uint8_t kMfInitValue = 0xD2;
constexpr uint8_t kMfIncrement = 0xD3;
constexpr uint8_t kMfDecrement = 0xD4;
constexpr uint8_t kMfUpdateKey = 0xD5;
}  // namespace ins

// SLE4442 zones, carried in P1.
namespace sle4442 {
constexpr uint8_t kMain = 0x00;
constexpr uint8_t kProtection = 0x01;
constexpr uint8_t kSecurity = 0x02;
constexpr uint8_t kVerifyZone = 0x03;  // P1 of the PSC verification
}  // namespace sle4442

}  // namespace q8
