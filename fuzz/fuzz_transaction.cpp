// The fuzzer plays the reader: its bytes answer the command frame and each
// ENQ of a real transaction over the scripted port, with delays of its
// choosing, so the waits, the retries, the reply acceptance and the reply
// conversion of every exported function meet arbitrary input.  Each call runs
// with every caller output fenced by guard bytes.  Any of these aborts:
//  - a write outside what the call owns, past a capacity, or on failure
//    beyond what the contract allows (the sensor block's partial copy, the
//    transmit code before an answer to reset that does not fit);
//  - a result the call cannot give, or data that differ from the accepted
//    reply left in the frame buffer;
//  - more than two sendings of the frame or of ENQ, a malformed frame on the
//    line, or anything sent after a refused argument or an unknown handle;
//  - an APDU length past what a frame holds that is not refused unsent, or
//    a frame that carries other than exactly the APDU's bytes;
//  - a following good command on the same reader that does not succeed.
//
// Input: a header (function, switches, null pointers, capacity, arguments,
// APDU length mode and length, reader address), then one segment per write
// the library makes: flags, delay, gap between bytes, length, bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "link/frame.h"
#include "reader/card_reader.h"
#include "reader/registry.h"
#include "support/scripted_port.h"
#include "unit/output_contract.h"

using namespace q8contract;
using q8test::Bytes;
using q8test::ScriptedPort;

namespace {

// Header flags.
enum : uint8_t {
    kUseNulls = 1 << 0,
    kUnknownHandle = 1 << 1,
    kPurgeFails = 1 << 2,
    kWriteFails = 1 << 3,
    kWriteTimesOut = 1 << 4,
    kQueryFails = 1 << 5,
    kHugeCapacity = 1 << 6,
    kReadFails = 1 << 7,
};

// Segment flags: what the reader does with its bytes and to the line after
// sending them.
enum : uint8_t {
    kSealFrame = 1 << 0,  // make the bytes from the first STX a frame: LEN and BCC fitted
    kThenReadFails = 1 << 1,
    kThenWriteFails = 1 << 2,
    kThenWriteTimesOut = 1 << 3,
    kThenQueryFails = 1 << 4,
};

struct Segment {
    uint8_t flags;
    uint64_t delayMs;
    uint64_t gapMs;
    Bytes bytes;
};

void Seal(Bytes& b) {
    size_t stx = 0;
    while (stx < b.size() && b[stx] != q8::STX) ++stx;
    if (b.size() - stx < 6) return;
    const size_t len = b.size() - stx - 6;
    if (len > 0xFFFF) return;
    b[stx + 2] = static_cast<uint8_t>(len >> 8);
    b[stx + 3] = static_cast<uint8_t>(len);
    uint8_t bcc = 0;
    for (size_t i = stx; i + 1 < b.size(); ++i) bcc ^= b[i];
    b.back() = bcc;
}

std::vector<Segment> Segments(q8fuzz::Stream& in) {
    std::vector<Segment> out;
    while (!in.Empty() && out.size() < 8) {
        Segment s;
        s.flags = in.U8();
        const uint8_t d = in.U8();
        // Fine steps below 200 ms, then 250 ms steps past the 10 s wait.
        s.delayMs = d < 200 ? d : 200 + (d - 200) * 250u;
        s.gapMs = in.U8() & 0x7F;  // past 50 ms the port's interval time-out cuts a read
        s.bytes = in.Take(in.U16() & 0x7FF);
        if (s.flags & kSealFrame) Seal(s.bytes);
        out.push_back(std::move(s));
    }
    return out;
}

const uint8_t* InputBytes() {
    static uint8_t input[kInputSize];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < kInputSize; ++i) input[i] = static_cast<uint8_t>(i * 13 + 7);
        ready = true;
    }
    return input;
}

// The codes a negative reply maps to (anything else becomes
// Q8_E_COMM_FAILURE).
bool IsDeviceError(Q8_RESULT r) {
    static const Q8_RESULT kCodes[] = {0x4E00, 0x4E01, 0x4E02, 0x4E03, 0x4E05, 0x4E10, 0x4E12,
                                       0x4E13, 0x4E14, 0x4E40, 0x4E41, 0x4E43, 0x4E45, 0x4E50,
                                       0x4E51, 0x4E60, 0x4E61, 0x4E65, 0x4E66, 0x4E67, 0x4E68,
                                       0x4E69, 0x4EA1, 0x4EA2, 0x4EB0};
    for (Q8_RESULT c : kCodes)
        if (r == c) return true;
    return false;
}

bool IsCardStatus(Q8_RESULT r) {
    return r == 0x6F00 || r == 0x6F01 || r == 0x6F02 || r == 0x6B00 || r == 0x6700;
}

bool UsesBuffer(Output o) {
    return o == Output::Pair || o == Output::Sensor || o == Output::Activation;
}

// The call refuses its arguments: some pointer it needs is null.  A count is
// needed only with its buffer.
bool Refuses(const Row& row, uint32_t nulls) {
    uint32_t refused = nulls & row.rejected;
    if ((row.dropped & kBuf) && (nulls & kBuf)) refused &= ~static_cast<uint32_t>(kCount);
    return refused != 0;
}

// The reply data go to the caller's buffer: both pointers of the pair given.
bool CopiesData(const Row& row, uint32_t nulls) {
    if (row.output == Output::Sensor) return !(nulls & kBuf);
    return !(nulls & (kBuf | kCount));
}

// Byte ranges of CallerMemory that a call may change.
class Allowed {
public:
    void Mark(const void* base, const void* field, size_t n) {
        const size_t at = static_cast<const uint8_t*>(field) - static_cast<const uint8_t*>(base);
        for (size_t i = 0; i < n; ++i) ok_[at + i] = true;
    }
    bool operator[](size_t i) const { return ok_[i]; }

private:
    bool ok_[sizeof(CallerMemory)] = {};
};

void RequireWellFormedFrame(const Bytes& f, uint8_t address, bool card) {
    REQUIRE(f.size() >= 9 && f.size() <= q8::kFrameBufferSize);
    REQUIRE(f[0] == q8::STX);
    REQUIRE(f[1] == address);
    const size_t len = (size_t{f[2]} << 8) | f[3];
    REQUIRE(len + 6 == f.size());
    REQUIRE(len >= 3 && len <= q8::kMaxLen);
    REQUIRE(f[4] == 'C');
    REQUIRE(f[f.size() - 2] == q8::ETX);
    uint8_t bcc = 0;
    for (size_t i = 0; i + 1 < f.size(); ++i) bcc ^= f[i];
    REQUIRE(f.back() == bcc);
    if (card) {
        REQUIRE(len >= 7 && f[7] == 0x00);  // the class byte
        if (len > 7) REQUIRE(len == 8 || len == 8u + f[11]);
    }
}

// The line: at most two sendings of one frame, then at most two ENQs.
void RequireHandshake(const ScriptedPort& port, uint8_t address, bool card) {
    int frames = 0, enqs = 0;
    for (const auto& w : port.writes) {
        if (w.bytes.size() == 1 && w.bytes[0] == q8::ENQ) {
            REQUIRE(frames >= 1);
            ++enqs;
        } else {
            REQUIRE(enqs == 0);  // no frame once the command was acknowledged
            REQUIRE(w.bytes == port.writes[0].bytes);
            ++frames;
        }
    }
    REQUIRE(frames <= 2 && enqs <= 2);
    if (!port.writes.empty()) RequireWellFormedFrame(port.writes[0].bytes, address, card);
}

// The APDU length is taken whole: past 1015 bytes nothing is sent; up to it
// the frame carries exactly those bytes.
void RequireWholeApdu(const ScriptedPort& port, const Args& args, Q8_RESULT r) {
    if (args.inputLen > q8::kMaxLen - 3) {
        REQUIRE(r == Q8_E_DATA_TOO_LONG && port.writes.empty());
        return;
    }
    REQUIRE(r != Q8_E_DATA_TOO_LONG || !port.writes.empty());  // only a reply may be too long
    if (port.writes.empty()) return;
    const Bytes& f = port.writes[0].bytes;
    REQUIRE(f.size() == args.inputLen + 9u);
    REQUIRE(std::memcmp(f.data() + 7, args.input, args.inputLen) == 0);
}

// After Q8_OK the frame buffer holds the accepted reply: check it as the
// reader's frame and the outputs against its data.
void RequireOkFromReply(const Row& row, const q8::CCardReader& reader, const CallerMemory& m,
                        const CallerMemory& before, uint32_t nulls) {
    const uint8_t* f = reader.frameBuffer;
    const uint32_t total = reader.frameLength;
    REQUIRE(total >= 11 && total <= q8::kFrameBufferSize);
    REQUIRE(f[0] == q8::STX);
    const uint32_t len = (uint32_t{f[2]} << 8) | f[3];
    REQUIRE(len + 6 == total && len >= 5 && len <= q8::kMaxLen);
    uint8_t bcc = 0;
    for (uint32_t i = 0; i + 1 < total; ++i) bcc ^= f[i];
    REQUIRE(f[total - 1] == bcc);
    REQUIRE(f[4] == 'P');
    if (row.card) REQUIRE(f[total - 4] == 0x90 && f[total - 3] == 0x00);
    const int64_t count = static_cast<int64_t>(total) - (row.card ? 14 : 12);
    const bool copies = CopiesData(row, nulls);

    switch (row.output) {
        case Output::Pair:
            if (!copies) break;
            REQUIRE(count >= 0 && m.count == count && m.count <= before.count);
            REQUIRE(std::memcmp(m.buf, f + 10, m.count) == 0);
            break;
        case Output::Sensor:
            if (!copies) break;
            REQUIRE(count == 12 && std::memcmp(m.buf, f + 10, 12) == 0);
            break;
        case Output::Activation:
            REQUIRE(count >= 1 && count <= 33);
            REQUIRE(m.byte1 == (f[10] == '0' ? '3' : '4') && (f[10] == '0' || f[10] == '1'));
            if (copies && count > 1) {
                REQUIRE(m.count == count - 1 && m.count <= before.count);
                REQUIRE(std::memcmp(m.buf, f + 11, m.count) == 0);
            }
            break;
        case Output::Exact: REQUIRE(count == static_cast<int64_t>(row.sample.size())); break;
        case Output::Status:
            REQUIRE(m.status.st0 == f[7] && m.status.st1 == f[8]);
            REQUIRE(m.status.st2 == (f[9] == '1' ? 1 : 0));
            break;
        default: break;
    }
}

// What the call may have changed, given its result and, after Q8_OK, the
// number of data bytes of the accepted reply.
void MarkAllowed(Allowed& a, const Row& row, const CallerMemory& m, const CallerMemory& before,
                 Q8_RESULT r, uint32_t nulls, int64_t replyCount) {
    const bool copies = CopiesData(row, nulls);
    if (r != Q8_OK) {
        // A sensor block of fewer than 12 bytes is copied before it is refused.
        if (row.output == Output::Sensor && copies && r == Q8_E_BAD_REPLY) a.Mark(&m, m.buf, 11);
        // The transmit code is stored before the answer to reset is found too long.
        if (row.output == Output::Activation && r == Q8_E_BUFFER_TOO_SMALL) {
            a.Mark(&m, &m.byte1, 1);
            REQUIRE(m.byte1 == before.byte1 || m.byte1 == '3' || m.byte1 == '4');
        }
        return;
    }
    const auto copied = [&](int64_t n) {
        if (!copies || n < 0) return;
        a.Mark(&m, &m.count, sizeof m.count);
        a.Mark(&m, m.buf, static_cast<size_t>(n < kBufferSize ? n : kBufferSize));
    };
    switch (row.output) {
        case Output::Pair: copied(replyCount); break;
        case Output::Activation:
            // Without answer-to-reset bytes the buffer stays as it was and
            // its count says 0.
            a.Mark(&m, &m.byte1, 1);
            copied(replyCount - 1);
            if (copies && replyCount == 1) REQUIRE(m.count == 0);
            break;
        case Output::Sensor:
            if (copies) a.Mark(&m, m.buf, 12);
            break;
        case Output::Exact:
        case Output::Local:
            if (row.values & kByte1) a.Mark(&m, &m.byte1, 1);
            if (row.values & kByte2) a.Mark(&m, &m.byte2, 1);
            if (row.values & kI32) a.Mark(&m, &m.i32, sizeof m.i32);
            break;
        case Output::Status:
            a.Mark(&m, &m.status.st0, 1);
            a.Mark(&m, &m.status.st1, 1);
            a.Mark(&m, &m.status.st2, sizeof m.status.st2);
            break;
        default: break;
    }
}

void RequireOnlyAllowedChanges(const Allowed& a, const CallerMemory& m,
                               const CallerMemory& before) {
    const auto* now = reinterpret_cast<const uint8_t*>(&m);
    const auto* was = reinterpret_cast<const uint8_t*>(&before);
    for (size_t i = 0; i < sizeof m; ++i)
        if (now[i] != was[i] && !a[i]) {
            std::fprintf(stderr,
                         "fuzz_transaction: byte %zu of the caller's memory changed "
                         "(0x%02X to 0x%02X)\n",
                         i, was[i], now[i]);
            q8fuzz::Violated("write outside what the call may change", __FILE__, __LINE__);
        }
}

bool PossibleResult(const Row& row, Q8_RESULT r, uint32_t nulls) {
    switch (r) {
        case Q8_OK:
        case Q8_E_BAD_REPLY:
        case Q8_E_TIMEOUT:
        case Q8_E_COMM_FAILURE:
        case Q8_E_DATA_TOO_LONG: return true;
        case Q8_E_BUFFER_TOO_SMALL:
            return row.output == Output::Exact || row.output == Output::Activation ||
                   (UsesBuffer(row.output) && CopiesData(row, nulls));
        default: return IsDeviceError(r) || (row.card && IsCardStatus(r));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    q8fuzz::Stream in(data, size);
    const auto& rows = Rows();
    // Row 0, Q8_Connect, opens a real device: the fuzzer starts from a reader
    // already attached to the scripted port.
    const Row& row = rows[1 + in.U8() % (rows.size() - 1)];
    const uint8_t flags = in.U8();
    Args args;
    args.nulls = in.U8() & ((flags & kUseNulls) ? 0xFF : 0);
    const uint32_t capacity = (flags & kHugeCapacity) ? 0xFFFFFFFFu : in.U16();
    args.a = in.U32();
    args.b = in.U32();
    args.c = in.U32();
    // The APDU length: mostly around what a frame holds; with the mode's low
    // bit set, any 32-bit count.
    const uint8_t apduMode = in.U8();
    const uint32_t apdu = in.U32();
    args.inputLen = (apduMode & 1) ? apdu : apdu % 1100;
    args.input = InputBytes();
    const uint8_t address = in.U8();
    const std::vector<Segment> segments = Segments(in);

    auto* port = new ScriptedPort;
    const Q8_HANDLE h = q8test::AttachReader(port, address);
    // A handle is a number: the reader object comes from the registry, held
    // by a reference of ours so that it outlives a Q8_Disconnect row.
    const q8::ReaderRef reader = q8::FindReader(h);
    port->purgeFails = flags & kPurgeFails;
    port->writeFails = flags & kWriteFails;
    port->writeTimesOut = flags & kWriteTimesOut;
    port->queryFails = flags & kQueryFails;
    port->readFails = flags & kReadFails;
    size_t next = 0;
    port->onWrite = [&segments, &next](ScriptedPort& p, const Bytes&) {
        if (next >= segments.size()) return;  // the reader has nothing more to say
        const Segment& s = segments[next++];
        p.Feed(s.bytes, s.delayMs, s.gapMs);
        if (s.flags & kThenReadFails) p.readFails = true;
        if (s.flags & kThenWriteFails) p.writeFails = true;
        if (s.flags & kThenWriteTimesOut) p.writeTimesOut = true;
        if (s.flags & kThenQueryFails) p.queryFails = true;
    };

    CallerMemory m;
    m.Fill();
    m.count = capacity;
    const CallerMemory before = m;
    const bool unknown = flags & kUnknownHandle;
    CallerMemory elsewhere;  // an address no connection handed out
    const Q8_HANDLE handle = unknown ? static_cast<Q8_HANDLE>(&elsewhere) : h;
    const uint8_t addressAtCall = reader->address;
    const uint64_t started = port->now;

    const Q8_RESULT r = row.call(handle, m, args);

    if (row.output == Output::Disconnect) {
        // The reader and its port are gone unless the handle was unknown.
        REQUIRE(r == (unknown ? Q8_E_INVALID_HANDLE : Q8_OK));
        RequireOnlyAllowedChanges(Allowed{}, m, before);
        if (unknown) REQUIRE(Q8_Disconnect(h) == Q8_OK);
        REQUIRE(Q8_Disconnect(h) == Q8_E_INVALID_HANDLE);
        return 0;
    }

    if (Refuses(row, args.nulls)) {
        REQUIRE(r == Q8_E_INVALID_PARAMETER && port->writes.empty());
        RequireOnlyAllowedChanges(Allowed{}, m, before);
    } else if (unknown) {
        REQUIRE(r == Q8_E_INVALID_HANDLE && port->writes.empty());
        RequireOnlyAllowedChanges(Allowed{}, m, before);
    } else if (row.output == Output::Local) {
        REQUIRE(r == Q8_OK && port->writes.empty());
        if (row.values & kByte1) REQUIRE(m.byte1 == reader->address);
        Allowed a;
        MarkAllowed(a, row, m, before, r, args.nulls, 0);
        RequireOnlyAllowedChanges(a, m, before);
    } else {
        REQUIRE(PossibleResult(row, r, args.nulls));
        RequireHandshake(*port, addressAtCall, row.card);
        if (row.apdu) RequireWholeApdu(*port, args, r);
        // A command too long is refused before the purge.
        if (flags & kPurgeFails)
            REQUIRE((r == Q8_E_COMM_FAILURE || r == Q8_E_DATA_TOO_LONG) && port->writes.empty());
        int64_t replyCount = 0;
        if (r == Q8_OK) {
            RequireOkFromReply(row, *reader, m, before, args.nulls);
            replyCount = static_cast<int64_t>(reader->frameLength) - (row.card ? 14 : 12);
        }
        Allowed a;
        MarkAllowed(a, row, m, before, r, args.nulls, replyCount);
        RequireOnlyAllowedChanges(a, m, before);
        // Two sendings, two long waits, every read of a reply cut at its
        // longest, two scans discarding their limit: well below an hour.
        REQUIRE(port->now - started < 3600u * 1000u);
    }

    // Nothing carries over: once every byte still on its way has arrived,
    // the next command's purge discards it and a good exchange succeeds.
    port->purgeFails = port->writeFails = port->writeTimesOut = port->queryFails = port->readFails =
        false;
    port->now += 100u * 1000u * 1000u;
    port->writes.clear();
    q8test::AnswerWith(*port, q8test::PositiveReply('1', '0', {}, "201"));
    ReaderStatus status{};
    REQUIRE(Q8_GetCRStatus(h, &status) == Q8_OK);
    REQUIRE(status.st0 == '2' && status.st1 == '0' && status.st2 == 1);
    REQUIRE(port->FrameCount() == 1 && port->EnqCount() == 1);

    REQUIRE(Q8_Disconnect(h) == Q8_OK);
    return 0;
}
