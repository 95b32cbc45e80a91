// The emulator's side of the line with arbitrary host bytes, each with its
// arrival time: HostByteParser must account for every event consistently
// (a good frame is a correct frame and its fields are its bytes; a damaged
// one is damaged the way it says), and every good frame is then carried out
// by the complete reader model (mechanism, contact and contactless handlers,
// the card chosen by the input), as the link engine would hand it over.  The
// reply frame the emulator would send must fit its frame and pass the
// library's own reply rules.  Any difference aborts.
//
// The link engine itself is not run: it needs a descriptor and real time;
// what it does with the bytes is the parser's and the device's work, both
// fuzzed here.
//
// Input: a card byte (no card, or one of the families, put at its place
// inside), then pairs of (timing, byte).  A timing below 0xC0 is that many
// 100 us steps; up to 0xFE, (timing - 0xC0) steps of 10 ms, past the
// parser's gap limit; 0xFF asks the parser to expire an unfinished frame
// (byte: ms to wait first) instead of taking a byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device.h"
#include "emulator.h"
#include "fuzz_support.h"
#include "host_parser.h"
#include "link/frame.h"
#include "mechanism_codes.h"
#include "reader/card_reader.h"
#include "reader_model.h"
#include "reply.h"
#include "wire.h"

using namespace q8emu;

namespace {

uint8_t Xor(const uint8_t* p, size_t n) {
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i) x ^= p[i];
    return x;
}

size_t LenOf(const uint8_t* f) { return (size_t{f[2]} << 8) | f[3]; }

// One parser event, checked against the bytes it reports.
void RequireConsistent(const HostEvent& ev, uint8_t fed, bool fromExpire) {
    switch (ev.kind) {
        case HostEventKind::None: REQUIRE(ev.frame == nullptr); break;
        case HostEventKind::Enq: REQUIRE(!fromExpire && ev.byte == kEnq && fed == kEnq); break;
        case HostEventKind::Noise:
            REQUIRE(!fromExpire && ev.byte == fed && fed != kEnq && fed != kStx);
            break;
        case HostEventKind::GoodFrame: {
            REQUIRE(!fromExpire && ev.frame != nullptr);
            const uint8_t* f = ev.frame;
            const size_t total = ev.frameSize;
            REQUIRE(total >= kMinCommandLen + kFrameOverhead && total <= kMaxFrame);
            REQUIRE(f[0] == kStx && LenOf(f) + kFrameOverhead == total);
            REQUIRE(f[total - 1] == Xor(f, total - 1) && f[total - 2] == kEtx &&
                    f[4] == kTypeCommand);
            REQUIRE(ev.addr == f[1] && ev.cm == f[5] && ev.pm == f[6]);
            REQUIRE(ev.data == f + 7 && ev.dataSize == total - 9);
            REQUIRE(fed == f[total - 1]);
            break;
        }
        case HostEventKind::DamagedFrame: {
            REQUIRE(ev.frame != nullptr && ev.frameSize >= 1 && ev.frameSize <= kMaxFrame);
            const uint8_t* f = ev.frame;
            const size_t total = ev.frameSize;
            REQUIRE(f[0] == kStx);
            switch (ev.damage) {
                case Damage::BadLength:
                    REQUIRE(!fromExpire && total == 4);
                    REQUIRE(LenOf(f) < kMinCommandLen || LenOf(f) > kMaxLen);
                    break;
                case Damage::BadBcc:
                    REQUIRE(!fromExpire && LenOf(f) + kFrameOverhead == total);
                    REQUIRE(f[total - 1] != Xor(f, total - 1));
                    break;
                case Damage::BadEtx:
                    REQUIRE(!fromExpire && LenOf(f) + kFrameOverhead == total);
                    REQUIRE(f[total - 1] == Xor(f, total - 1) && f[total - 2] != kEtx);
                    break;
                case Damage::BadType:
                    REQUIRE(!fromExpire && LenOf(f) + kFrameOverhead == total);
                    REQUIRE(f[total - 2] == kEtx && f[4] != kTypeCommand);
                    break;
                case Damage::Incomplete:
                    REQUIRE(fromExpire);
                    REQUIRE(total < 4 || total < LenOf(f) + kFrameOverhead);
                    break;
                case Damage::None:
                    q8fuzz::Violated("damaged frame without a damage", __FILE__, __LINE__);
            }
            break;
        }
    }
}

// The reply the emulator would send, through the library's own rules.
void RequireAcceptedByLibrary(const Command& c, const Reply& reply) {
    static uint8_t body[kMaxLen];
    static q8::CCardReader reader;
    const size_t bodyLen = reply.EncodeBody(c.cm, c.pm, body);
    REQUIRE(bodyLen >= 5 && bodyLen <= kMaxLen);
    const size_t total = EncodeFrame(c.addr, body, bodyLen, reader.frameBuffer);
    REQUIRE(total == bodyLen + kFrameOverhead && total <= q8::kFrameBufferSize);
    REQUIRE(reader.frameBuffer[total - 1] ==
            q8::ComputeBcc(reader.frameBuffer, static_cast<uint32_t>(total)));
    reader.frameLength = static_cast<uint32_t>(total);

    static uint8_t out[kMaxLen];
    uint32_t count = sizeof out;
    ReaderStatus status{};
    const Q8_RESULT r = q8::ParseReply(reader.frame(), &status, false, out, &count);
    if (reply.positive()) {
        REQUIRE(r == Q8_OK && count == reply.size());
        REQUIRE(std::memcmp(out, reply.data(), count) == 0);
    } else {
        REQUIRE(r == q8::MapDeviceError(reply.e1(), reply.e0()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Emulator emulator;  // no line: commands go to its device directly
    InstallReaderModel(emulator);
    const size_t family = data[0] % (kFamilyCount + 1);
    if (family != 0) {
        const std::string answer =
            emulator.Execute(std::string("insert ") + kFamilies[family - 1].name + " inside");
        REQUIRE(answer.find("error") == std::string::npos);
    }
    Device& device = emulator.device();

    HostByteParser parser;
    int64_t now = 0;
    static Reply reply;
    for (size_t i = 1; i + 1 < size; i += 2) {
        const uint8_t timing = data[i];
        const uint8_t byte = data[i + 1];
        if (timing == 0xFF) {
            now += byte * 1000;
            const bool expires = parser.InFrame() && now > parser.Deadline();
            const HostEvent ev = parser.Expire(now);
            REQUIRE(ev.kind == (expires ? HostEventKind::DamagedFrame : HostEventKind::None));
            RequireConsistent(ev, byte, true);
            continue;
        }
        now += timing < 0xC0 ? timing * 100 : (timing - 0xC0) * 10000;
        const HostEvent ev = parser.Feed(byte, now);
        RequireConsistent(ev, byte, false);
        if (ev.kind != HostEventKind::GoodFrame) continue;

        Command c;
        c.addr = ev.addr;
        c.cm = ev.cm;
        c.pm = ev.pm;
        c.data = ev.data;
        c.size = ev.dataSize;
        reply.Reset();
        device.Execute(c, reply);
        REQUIRE(!reply.overflowed());
        RequireAcceptedByLibrary(c, reply);
    }
    return 0;
}
