// The frame codec with arbitrary arguments.
//  - BuildCommandFrame / BuildCardCommandFrame: the frame must have the
//    right LEN, BCC and total, read back through a parse of its own to the
//    arguments it was built from, and leave the buffer past its end alone; a
//    command too long must leave the buffer and the frame length as they were.
//  - ParseReply on any reply that passed acceptance (LEN 5..1018, BCC right),
//    with any capacity and any of its pointers null: the result and every
//    byte of the caller's memory must be what the reply rules give.
// Any difference aborts.
//
// Input: mode, CM, PM, INS, P1, P2, n, address, data length (2 bytes), then
// the reply: type, reply mode, capacity (2 bytes), then the reply's bytes
// after the type byte; what is left over is the command data.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "link/frame.h"
#include "reader/card_reader.h"

namespace {

constexpr uint8_t kUnused = 0xCC;

// A command frame read back without the codec: the fields, or false.
struct Parsed {
    uint8_t addr, cm, pm;
    const uint8_t* body;  // after PM, up to ETX
    size_t bodyLen;
};

bool ParseCommand(const uint8_t* f, uint32_t total, Parsed& p) {
    if (total < 9 || total > q8::kFrameBufferSize) return false;
    if (f[0] != 0xF2 || f[4] != 'C' || f[total - 2] != 0x03) return false;
    if (((uint32_t{f[2]} << 8) | f[3]) + 6 != total) return false;
    uint8_t x = 0;
    for (uint32_t i = 0; i + 1 < total; ++i) x ^= f[i];
    if (x != f[total - 1]) return false;
    p = {f[1], f[5], f[6], f + 7, total - 9};
    return true;
}

void RequireUntouchedFrom(const q8::CCardReader& r, uint32_t from) {
    for (uint32_t i = from; i < q8::kFrameBufferSize; ++i) REQUIRE(r.frameBuffer[i] == kUnused);
}

void CheckPlain(q8::CCardReader& reader, uint8_t cm, uint8_t pm, const uint8_t* data,
                uint32_t dataLen) {
    std::memset(reader.frameBuffer, kUnused, sizeof reader.frameBuffer);
    reader.frameLength = 0xDEADBEEF;
    const Q8_RESULT r = q8::BuildCommandFrame(reader.frame(), cm, pm, data, dataLen);
    const uint32_t n = data != nullptr ? dataLen : 0;
    if (n > q8::kMaxLen - 3) {
        REQUIRE(r == Q8_E_DATA_TOO_LONG);
        REQUIRE(reader.frameLength == 0xDEADBEEF);
        RequireUntouchedFrom(reader, 0);
        return;
    }
    REQUIRE(r == Q8_OK);
    REQUIRE(reader.frameLength == n + 9);
    Parsed p;
    REQUIRE(ParseCommand(reader.frameBuffer, reader.frameLength, p));
    REQUIRE(p.addr == reader.address && p.cm == cm && p.pm == pm && p.bodyLen == n);
    REQUIRE(n == 0 || std::memcmp(p.body, data, n) == 0);
    RequireUntouchedFrom(reader, reader.frameLength);
}

void CheckCard(q8::CCardReader& reader, uint8_t cm, uint8_t pm, uint8_t ins, uint8_t p1, uint8_t p2,
               uint8_t n, const uint8_t* data) {
    std::memset(reader.frameBuffer, kUnused, sizeof reader.frameBuffer);
    reader.frameLength = 0xDEADBEEF;
    REQUIRE(q8::BuildCardCommandFrame(reader.frame(), cm, pm, ins, p1, p2, n, data) == Q8_OK);
    // Length byte only when n is not 0; data only when they are given too.
    const size_t expectedBody = 4 + (n != 0 ? 1 : 0) + (n != 0 && data != nullptr ? n : 0);
    REQUIRE(reader.frameLength == expectedBody + 9);
    Parsed p;
    REQUIRE(ParseCommand(reader.frameBuffer, reader.frameLength, p));
    REQUIRE(p.addr == reader.address && p.cm == cm && p.pm == pm && p.bodyLen == expectedBody);
    REQUIRE(p.body[0] == 0x00 && p.body[1] == ins && p.body[2] == p1 && p.body[3] == p2);
    if (n != 0) REQUIRE(p.body[4] == n);
    if (n != 0 && data != nullptr) REQUIRE(std::memcmp(p.body + 5, data, n) == 0);
    RequireUntouchedFrom(reader, reader.frameLength);
}

// The caller's side of ParseReply, fenced.
struct Caller {
    uint8_t before[16];
    uint8_t out[1100];
    uint8_t after[16];
    uint32_t count;
    uint8_t guard[16];
    ReaderStatus status;
    uint8_t tail[16];
};

// The reply rules, step by step, to compare ParseReply with.
Q8_RESULT ExpectedReply(const uint8_t* f, uint32_t total, bool wantStatus, bool cardMode,
                        bool haveOut, Caller& c) {
    if (f[4] == 'N') return q8::MapDeviceError(f[7], f[8]);
    if (f[4] != 'P') return Q8_E_BAD_REPLY;
    if (wantStatus) {
        const bool ok = (f[7] == '0' || f[7] == '1' || f[7] == '2') &&
                        (f[8] == '0' || f[8] == '1') && (f[9] == '0' || f[9] == '1');
        if (!ok) return Q8_E_BAD_REPLY;
        c.status.st0 = f[7];
        c.status.st1 = f[8];
        c.status.st2 = f[9] == '1' ? 1 : 0;
    }
    int64_t count = static_cast<int64_t>(total) - 12;
    if (cardMode) {
        const Q8_RESULT sw = q8::MapCardStatus(f[total - 4], f[total - 3]);
        if (sw != Q8_OK) return sw;
        count -= 2;
    }
    if (haveOut) {
        if (count < 0 || count > static_cast<int64_t>(c.count)) return Q8_E_BUFFER_TOO_SMALL;
        std::memcpy(c.out, f + 10, static_cast<size_t>(count));
        c.count = static_cast<uint32_t>(count);
    }
    return Q8_OK;
}

void CheckReply(q8::CCardReader& reader, q8fuzz::Stream& in) {
    const uint8_t type = in.U8();
    const uint8_t mode = in.U8();
    const uint16_t capacity = in.U16();
    size_t avail = 0;
    const uint8_t* rest = in.Rest(avail);
    // Bytes after the type byte up to ETX: CM PM and what follows, at least
    // two (LEN 5 is the shortest reply accepted), at most 1017.
    size_t bodyLen = (mode >> 4) < 8 ? (mode >> 4) + 2 : avail;
    if (bodyLen > q8::kMaxLen - 1) bodyLen = q8::kMaxLen - 1;
    if (bodyLen < 4) bodyLen = 4;
    const uint32_t len = static_cast<uint32_t>(bodyLen + 1);
    const uint32_t total = len + 6;

    uint8_t* f = reader.frameBuffer;
    std::memset(f, 0, sizeof reader.frameBuffer);
    f[0] = 0xF2;
    f[1] = 0x00;
    f[2] = static_cast<uint8_t>(len >> 8);
    f[3] = static_cast<uint8_t>(len);
    f[4] = (mode & 8) ? type : ((type & 1) ? 'N' : 'P');
    for (size_t i = 0; i < bodyLen; ++i)
        f[5 + i] = i < avail ? rest[i] : static_cast<uint8_t>('0' + i % 3);
    f[total - 2] = (mode & 4) ? type : 0x03;  // the ETX position is not looked at
    f[total - 1] = q8::ComputeBcc(f, total);
    reader.frameLength = total;
    in.Skip(bodyLen);

    const bool wantStatus = mode & 1;
    const bool cardMode = mode & 2;
    const uint8_t pointers = type >> 5;  // out, count: each given or not
    const bool giveOut = !(pointers & 1), giveCount = !(pointers & 2);

    Caller got;
    std::memset(&got, 0xA5, sizeof got);
    got.count = capacity;
    Caller expected = got;
    const Q8_RESULT want =
        ExpectedReply(f, total, wantStatus, cardMode, giveOut && giveCount, expected);
    const Q8_RESULT r =
        q8::ParseReply(reader.frame(), wantStatus ? &got.status : nullptr, cardMode,
                       giveOut ? got.out : nullptr, giveCount ? &got.count : nullptr);
    REQUIRE(r == want);
    REQUIRE(std::memcmp(&got, &expected, sizeof got) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static q8::CCardReader reader;
    q8fuzz::Stream in(data, size);
    const uint8_t mode = in.U8();
    const uint8_t cm = in.U8(), pm = in.U8(), ins = in.U8(), p1 = in.U8(), p2 = in.U8();
    const uint8_t n = in.U8();
    reader.address = in.U8();
    const uint16_t dataLen = in.U16();

    CheckReply(reader, in);

    // The command data: what is left, then zeros, from a buffer as long as
    // the longest count the builders accept.
    static uint8_t payload[65536];
    size_t avail = 0;
    const uint8_t* rest = in.Rest(avail);
    std::memset(payload, 0, sizeof payload);
    std::memcpy(payload, rest, avail < sizeof payload ? avail : sizeof payload);
    const uint8_t* given = (mode & 1) ? nullptr : payload;

    CheckPlain(reader, cm, pm, given, dataLen);
    CheckCard(reader, cm, pm, ins, p1, p2, n, given);
    REQUIRE(q8::ComputeBcc(payload, 0) == 0 && q8::ComputeBcc(payload, 1) == 0);
    return 0;
}
