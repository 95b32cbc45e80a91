#include "operations.h"

#include <array>
#include <cstring>

namespace q8bench {

namespace {

// ---- What the card benchmarks need of the emulated reader ----------------
//
// A card is put in place with the emulator's control language and brought
// into service with the public functions, the way an application would.
// When a step is refused the benchmark is skipped with that step's answer.
const char* const kInsertCpuCard = "insert cpu contact";
const char* const kInsertMifareCard = "insert mifare1k inside";

constexpr uint8_t kMifareSector = 1;
constexpr uint8_t kMifareBlock = 0;
constexpr uint8_t kMifareBlockSize = 16;
// Keys of a blank Mifare Classic card.
constexpr uint8_t kTransportKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

constexpr size_t kEchoBytes = 255;
constexpr uint8_t kEchoIns = 0xEE;  // the emulated card's echo command

// 00 EE 00 00 FF and 255 data bytes: the card answers them back with 90 00.
const std::array<uint8_t, 5 + kEchoBytes>& EchoApdu() {
    static const std::array<uint8_t, 5 + kEchoBytes> apdu = [] {
        std::array<uint8_t, 5 + kEchoBytes> a{};
        a[1] = kEchoIns;
        a[4] = static_cast<uint8_t>(kEchoBytes);
        for (size_t i = 0; i < kEchoBytes; ++i) a[5 + i] = static_cast<uint8_t>(i * 7 + 1);
        return a;
    }();
    return apdu;
}

// The transmit code the last activation reported; the APDU exchange uses it.
uint8_t g_transmitCode = '3';

std::string Refused(const char* step, Q8_RESULT r) {
    return std::string(step) + " answered " + ResultName(r);
}

std::string Unneeded(Rig&) { return ""; }

// ---- connect command -----------------------------------------------------

Q8_RESULT RunConnect(Q8_HANDLE h) { return Q8_Initialize(h, '3', 0, nullptr, nullptr); }

// ---- status --------------------------------------------------------------

Q8_RESULT RunStatus(Q8_HANDLE h) {
    ReaderStatus status;
    return Q8_GetCRStatus(h, &status);
}

std::string PrepareStatus(Rig& rig) {
    const Q8_RESULT r = RunStatus(rig.handle());
    if (r != Q8_OK) return Refused("Q8_GetCRStatus", r);
    return "";
}

// ---- 255-byte APDU exchange ----------------------------------------------

// What the last exchange on this thread answered, for the set-up to check.
thread_local uint8_t t_response[kEchoBytes + 2];
thread_local uint32_t t_responseCount = 0;

Q8_RESULT RunApdu(Q8_HANDLE h) {
    const auto& apdu = EchoApdu();
    t_responseCount = sizeof t_response;
    return Q8_CpuTransmit(h, g_transmitCode, apdu.data(), static_cast<uint32_t>(apdu.size()),
                          t_response, &t_responseCount);
}

std::string PrepareApdu(Rig& rig) {
    if (!rig.Control(kInsertCpuCard)) return rig.error();
    uint8_t atr[40];
    uint32_t atrLen = sizeof atr;
    Q8_RESULT r = Q8_CpuActivate(rig.handle(), &g_transmitCode, atr, &atrLen, 0);
    if (r != Q8_OK) return Refused("Q8_CpuActivate", r);
    r = RunApdu(rig.handle());
    if (r != Q8_OK) return Refused("Q8_CpuTransmit", r);
    if (t_responseCount != kEchoBytes + 2 ||
        std::memcmp(t_response, EchoApdu().data() + 5, kEchoBytes) != 0)
        return "the card did not echo the 255 bytes back";
    return "";
}

// ---- Mifare block read ---------------------------------------------------

thread_local uint8_t t_block[kMifareBlockSize];
thread_local uint32_t t_blockCount = 0;

Q8_RESULT RunMifareRead(Q8_HANDLE h) {
    t_blockCount = sizeof t_block;
    return Q8_MfReadSector(h, kMifareSector, kMifareBlock, kMifareBlockSize, t_block,
                           &t_blockCount);
}

std::string PrepareMifare(Rig& rig) {
    if (!rig.Control(kInsertMifareCard)) return rig.error();
    uint8_t answer[64];
    uint32_t answerLen = sizeof answer;
    Q8_RESULT r = Q8_RfcActivate(rig.handle(), answer, &answerLen, 0, 0);
    if (r != Q8_OK) return Refused("Q8_RfcActivate", r);
    r = Q8_MfVerifyPassword(rig.handle(), kMifareSector, 0, kTransportKey);
    if (r != Q8_OK) return Refused("Q8_MfVerifyPassword", r);
    r = RunMifareRead(rig.handle());
    if (r != Q8_OK) return Refused("Q8_MfReadSector", r);
    if (t_blockCount != kMifareBlockSize)
        return "the block read gave " + std::to_string(t_blockCount) + " bytes, not 16";
    return "";
}

const Operation kOperations[] = {
    {OpId::Connect, "connect", "connect command", Unneeded, RunConnect},
    {OpId::Status, "status", "status transaction", PrepareStatus, RunStatus},
    {OpId::Apdu255, "apdu255", "255-byte APDU exchange", PrepareApdu, RunApdu},
    {OpId::MifareRead, "mifare_read", "Mifare block read", PrepareMifare, RunMifareRead},
};

}  // namespace

const Operation& Op(OpId id) {
    for (const Operation& op : kOperations)
        if (op.id == id) return op;
    return kOperations[0];
}

}  // namespace q8bench
