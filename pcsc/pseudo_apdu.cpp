// The PC/SC pseudo-APDUs of the contactless slot (class FF), as PC/SC Part 3
// defines them for contactless cards:
//   FF CA 00 00 Le       GET DATA: the UID (Mifare: UID; Type B: PUPI)
//   FF CA 01 00 Le       GET DATA: Type A historical bytes, Type B application data
//   FF 82 00 KN 06 key   LOAD KEYS into the reader's volatile key store
//   FF 86 00 00 05 01 00 BLK KT KN   GENERAL AUTHENTICATE (KT 60 key A, 61 key B)
//   FF 88 00 BLK KT KN   AUTHENTICATE, its older form
//   FF B0 00 BLK Le      READ BINARY (16-byte blocks)
//   FF D6 00 BLK Lc data UPDATE BINARY
// Mifare Classic blocks are numbered across the card here, as PC/SC does;
// the library numbers them within their sector.  The key store lives in the
// driver: the reader's own keeps a key per sector and key type, while a
// PC/SC key number names a key for any sector.  Authentication hands the key
// to the reader with the command, as Q8_MfVerifyPassword does.
#include <cstring>

#include "log.h"
#include "q8_pcsc.h"
#include "slots.h"

namespace q8pcsc {

namespace {

// Status words of PC/SC Part 3 and ISO/IEC 7816-4.
enum : uint16_t {
    kOk = 0x9000,
    kEndOfData = 0x6282,      // GET DATA: fewer bytes than Le
    kNoInformation = 0x6300,  // the operation failed (a wrong key among others)
    kWrongLength = 0x6700,
    kNotSatisfied = 0x6982,        // the sector is not authenticated, or its access bits forbid it
    kCannotAuthenticate = 0x6983,  // no such block to authenticate
    kKeyNotUsable = 0x6984,        // no key loaded under that number
    kSecureNotSupported = 0x6985,  // secured key transmission
    kKeyTypeUnknown = 0x6986,      // neither key A nor key B
    kNoNonVolatile = 0x6987,       // LOAD KEYS into non-volatile memory
    kBadKeyNumber = 0x6988,
    kBadKeyLength = 0x6989,
    kNotSupported = 0x6A81,  // the card has no such data, or takes no such command
    kWrongData = 0x6A80,     // a field of the command's data holds a value not known
    kNoSuchBlock = 0x6A82,
    kWrongP1P2 = 0x6A86,
    kReaderKey = 0x6983,  // LOAD KEYS of a reader key
    kWrongLe = 0x6C00,    // + the right Le
    kNoInstruction = 0x6D00,
};

constexpr uint8_t kKeyA = 0x60, kKeyB = 0x61;

// A short command APDU, cases 1 to 4.
struct Command {
    uint8_t ins = 0, p1 = 0, p2 = 0;
    const uint8_t* data = nullptr;
    size_t lc = 0;
    bool hasLe = false;
    size_t le = 0;  // 1..256 (Le 00 is 256)
};

bool Parse(const uint8_t* a, size_t n, Command& c) {
    if (n < 4) return false;
    c.ins = a[1], c.p1 = a[2], c.p2 = a[3];
    if (n == 4) return true;
    if (n == 5) {
        c.hasLe = true, c.le = a[4] == 0 ? 256 : a[4];
        return true;
    }
    c.lc = a[4];
    c.data = a + 5;
    if (c.lc == 0 || n < 5 + c.lc || n > 6 + c.lc) return false;
    if (n == 6 + c.lc) c.hasLe = true, c.le = a[5 + c.lc] == 0 ? 256 : a[5 + c.lc];
    return true;
}

// A response: data, then the status word.
class Response {
public:
    explicit Response(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}
    RESPONSECODE Sw(uint16_t sw, const uint8_t* data = nullptr, size_t n = 0) {
        if (n + 2 > capacity_) return IFD_ERROR_INSUFFICIENT_BUFFER;
        if (n != 0) std::memcpy(out_, data, n);
        out_[n] = static_cast<uint8_t>(sw >> 8);
        out_[n + 1] = static_cast<uint8_t>(sw);
        length_ = n + 2;
        return IFD_SUCCESS;
    }
    size_t Length() const { return length_; }

private:
    uint8_t* out_;
    size_t capacity_;
    size_t length_ = 0;
};

// The library's sector and in-sector block of a card-wide block number:
// sectors of 4 blocks, and on a 4K card from block 128 on sectors of 16.
bool Locate(RfKind kind, unsigned block, uint32_t& sector, uint32_t& inSector) {
    const unsigned blocks = kind == RfKind::Mifare4K ? 256 : 64;
    if (block >= blocks) return false;
    if (block < 128) {
        sector = block / 4, inSector = block % 4;
    } else {
        sector = 32 + (block - 128) / 16, inSector = (block - 128) % 16;
    }
    return true;
}

class PseudoCommands {
public:
    PseudoCommands(Line& line, Q8_HANDLE h, Response& out)
        : line_(line), h_(h), out_(out), s_(line.Slot(Q8_PCSC_SLOT_CONTACTLESS)) {}

    RESPONSECODE Run(const uint8_t* apdu, size_t n) {
        // The older AUTHENTICATE carries its three bytes where Lc would be.
        if (n == 6 && apdu[1] == 0x88) return Authenticate(apdu[3], apdu[4], apdu[5], apdu[2]);
        Command c;
        if (!Parse(apdu, n, c)) return out_.Sw(kWrongLength);
        switch (c.ins) {
            case 0xCA: return GetData(c);
            case 0x82: return LoadKey(c);
            case 0x86: return GeneralAuthenticate(c);
            case 0xB0: return ReadBinary(c);
            case 0xD6: return UpdateBinary(c);
            default: return out_.Sw(kNoInstruction);
        }
    }

private:
    RESPONSECODE GetData(const Command& c) {
        const uint8_t* data = c.p1 == 0x00 ? s_.rf.uid : s_.rf.info;
        const size_t n = c.p1 == 0x00 ? s_.rf.uidLen : s_.rf.infoLen;
        if (c.p1 > 0x01 || c.p2 != 0x00 || c.lc != 0 || n == 0) return out_.Sw(kNotSupported);
        const size_t le = c.hasLe ? c.le : 256;
        if (le == 256 || le == n) return out_.Sw(kOk, data, n);
        if (le < n) return out_.Sw(static_cast<uint16_t>(kWrongLe | n));
        return out_.Sw(kEndOfData, data, n);
    }

    RESPONSECODE LoadKey(const Command& c) {
        // P1: bit 8 a reader key, bit 7 secured transmission, bit 6
        // non-volatile memory; this store is volatile and takes card keys
        // in plain.
        if (c.p1 & 0x80) return out_.Sw(kReaderKey);
        if (c.p1 & 0x40) return out_.Sw(kSecureNotSupported);
        if (c.p1 & 0x20) return out_.Sw(kNoNonVolatile);
        if (c.p1 != 0x00) return out_.Sw(kWrongP1P2);
        if (c.p2 >= kKeySlots) return out_.Sw(kBadKeyNumber);
        if (c.lc != 6) return out_.Sw(kBadKeyLength);
        Key& k = line_.KeySlot(c.p2);
        std::memcpy(k.bytes, c.data, 6);
        k.loaded = true;
        return out_.Sw(kOk);
    }

    RESPONSECODE GeneralAuthenticate(const Command& c) {
        if (c.p1 != 0 || c.p2 != 0) return out_.Sw(kWrongP1P2);
        if (c.lc != 5) return out_.Sw(kWrongLength);
        if (c.data[0] != 0x01) return out_.Sw(kWrongData);  // version 1 of the data
        return Authenticate(c.data[2], c.data[3], c.data[4], c.data[1]);
    }

    RESPONSECODE Authenticate(uint8_t block, uint8_t keyType, uint8_t keyNumber, uint8_t msb) {
        if (!IsMifare(s_.rf.kind)) return out_.Sw(kNotSupported);
        if (keyType != kKeyA && keyType != kKeyB) return out_.Sw(kKeyTypeUnknown);
        if (keyNumber >= kKeySlots) return out_.Sw(kBadKeyNumber);
        const Key& k = line_.KeySlot(keyNumber);
        if (!k.loaded) return out_.Sw(kKeyNotUsable);
        uint32_t sector = 0, inSector = 0;
        if (msb != 0 || !Locate(s_.rf.kind, block, sector, inSector))
            return out_.Sw(kCannotAuthenticate);
        // The library's selector: 0 for key A, anything else for key B.
        const Q8_RESULT r = Q8_MfVerifyPassword(h_, sector, keyType == kKeyB, k.bytes);
        return Card(r, Q8_E_CARD_6F01, kNoInformation);
    }

    RESPONSECODE ReadBinary(const Command& c) {
        uint32_t sector = 0, inSector = 0;
        if (!IsMifare(s_.rf.kind)) return out_.Sw(kNotSupported);
        if (c.p1 != 0 || !Locate(s_.rf.kind, c.p2, sector, inSector) || c.lc != 0)
            return out_.Sw(kNoSuchBlock);
        // Le 00 (or none) reads the one block; more blocks of the same
        // sector are read in multiples of 16.
        const size_t le = !c.hasLe || c.le == 256 ? 16 : c.le;
        if (le % 16 != 0) return out_.Sw(kWrongLe | 16);
        uint8_t data[256];
        uint32_t n = sizeof data;
        const Q8_RESULT r =
            Q8_MfReadSector(h_, sector, inSector, static_cast<uint32_t>(le), data, &n);
        return r == Q8_OK ? out_.Sw(kOk, data, n) : Card(r, 0, 0);
    }

    RESPONSECODE UpdateBinary(const Command& c) {
        uint32_t sector = 0, inSector = 0;
        if (!IsMifare(s_.rf.kind)) return out_.Sw(kNotSupported);
        if (c.p1 != 0 || !Locate(s_.rf.kind, c.p2, sector, inSector)) return out_.Sw(kNoSuchBlock);
        // No data at all (no Lc) is a wrong length too, not a write of nothing.
        if (c.lc == 0 || c.lc % 16 != 0 || c.hasLe) return out_.Sw(kWrongLength);
        const Q8_RESULT r =
            Q8_MfWriteSector(h_, sector, inSector, static_cast<uint32_t>(c.lc), c.data);
        return Card(r, 0, 0);
    }

    // The status word for the library's result of a Mifare command; `special`
    // gets `specialSw` (a wrong key gives 63 00 to an authentication).
    RESPONSECODE Card(Q8_RESULT r, Q8_RESULT special, uint16_t specialSw) {
        if (r == Q8_OK) return out_.Sw(kOk);
        if (special != 0 && r == special) return out_.Sw(specialSw);
        if (RfCardLost(r)) {
            DropCard(s_);
            return IFD_ICC_NOT_PRESENT;
        }
        switch (r) {
            case Q8_E_CARD_6F01:
            case Q8_E_CARD_6F02: return out_.Sw(kNotSatisfied);
            case Q8_E_CARD_6B00: return out_.Sw(kNoSuchBlock);
            case Q8_E_CARD_6700: return out_.Sw(kWrongLength);
            case Q8_E_CARD_STATUS: return out_.Sw(kNoInformation);
            default: return line_.Failure(r, IFD_COMMUNICATION_ERROR);
        }
    }

    Line& line_;
    Q8_HANDLE h_;
    Response& out_;
    SlotState& s_;
};

}  // namespace

RESPONSECODE PseudoApdu(Line& line, Q8_HANDLE h, const uint8_t* apdu, size_t n, uint8_t* out,
                        size_t& outLen) {
    Response response(out, outLen);
    const RESPONSECODE rc = PseudoCommands(line, h, response).Run(apdu, n);
    outLen = rc == IFD_SUCCESS ? response.Length() : 0;
    return rc;
}

}  // namespace q8pcsc
