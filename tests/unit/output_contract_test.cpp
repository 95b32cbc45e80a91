// What every exported function may write into its caller's memory.  Each row
// of the shared table runs against replies that succeed, carry one data byte
// too many or too few, are refused for their content, are negative or carry
// a card error, and against failures of the line; every output is fenced by
// guard bytes, and afterwards the whole of the caller's memory must be,
// byte for byte, what the output rules give:
//  - nothing past a capacity, nothing beyond the bytes the reply carried;
//  - on failure nothing, except the sensor block's partial copy of fewer
//    than 12 bytes and the transmit code stored before an answer to reset
//    that does not fit;
//  - single values only on Q8_OK, counts only on success.
// (A status record can be left filled by a later failure only where a call
// asks for the status and for data at once; none of the exported functions
// does, so the record is written on success only.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/scripted_port.h"
#include "unit/output_contract.h"

namespace q8contract {
// Test names and failure messages show the function's name.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
}  // namespace q8contract

using namespace q8contract;
using q8test::Bytes;
using q8test::ScriptedPort;

namespace {

enum class Shape {
    Good,           // the row's sample data
    OneMore,        // one data byte more
    OneLess,        // one data byte fewer
    Refused,        // well-formed data the call does not accept
    Negative,       // 'N' with the error digits '6' '2'
    CardError,      // card commands: the sample data with the status word 6B 00
    BadType,        // reply type 'X'
    BadBcc,         // the sample reply with a wrong BCC
    Overlong,       // a reply announcing LEN 1019
    Silent,         // no answer at all
    Torn,           // half of the reply after each ENQ
    PurgeFails,     // the port cannot be purged
    ReadFails,      // the port cannot be read
    UnknownHandle,  // a handle no connection handed out
    Dropped,        // the row's droppable pointers null, the sample reply
};

const char* Name(Shape s) {
    static const char* const kNames[] = {
        "good",       "one more byte", "one byte less", "refused content", "negative",
        "card error", "bad type",      "bad BCC",       "LEN 1019",        "silent",
        "torn",       "purge fails",   "read fails",    "unknown handle",  "data dropped"};
    return kNames[static_cast<int>(s)];
}

const Shape kShapes[] = {Shape::Good,      Shape::OneMore,       Shape::OneLess, Shape::Refused,
                         Shape::Negative,  Shape::CardError,     Shape::BadType, Shape::BadBcc,
                         Shape::Overlong,  Shape::Silent,        Shape::Torn,    Shape::PurgeFails,
                         Shape::ReadFails, Shape::UnknownHandle, Shape::Dropped};

bool Applies(const Row& row, Shape s) {
    switch (s) {
        case Shape::OneLess: return !row.sample.empty();
        case Shape::Refused: return !row.refused.empty() || row.output == Output::Status;
        case Shape::CardError: return row.card;
        case Shape::Dropped: return row.dropped != 0;
        default: return true;
    }
}

const uint8_t* Input() {
    static uint8_t bytes[kInputSize];
    for (uint32_t i = 0; i < kInputSize; ++i) bytes[i] = static_cast<uint8_t>(0x40 + i);
    return bytes;
}

Args Arguments(uint32_t nulls, uint32_t inputLen = 5) {
    Args a;
    a.a = 0x100 | kReaderAddress;  // the address functions keep the reader's address byte
    a.b = 16;
    a.c = 4;
    a.input = Input();
    a.inputLen = inputLen;
    a.nulls = nulls;
    return a;
}

// The capacity the caller gives: just what the sample carries.
uint32_t Capacity(const Row& row) {
    if (row.output == Output::Pair) return static_cast<uint32_t>(row.sample.size());
    if (row.output == Output::Activation) return static_cast<uint32_t>(row.sample.size() - 1);
    return 0x5A5A5A5A;
}

Bytes DataOf(const Row& row, Shape s) {
    Bytes d = s == Shape::Refused ? row.refused : row.sample;
    if (s == Shape::OneMore) d.push_back(0x5A);
    if (s == Shape::OneLess) d.pop_back();
    return d;
}

Bytes ReplyFor(const Row& row, Shape s) {
    const uint8_t cm = 'X', pm = 'Y';  // echoes are not compared
    const Bytes data = DataOf(row, s);
    switch (s) {
        case Shape::Negative: return q8test::NegativeReply(cm, pm, '6', '2');
        case Shape::CardError: return q8test::CardReply(cm, pm, data, 0x6B, 0x00);
        case Shape::Overlong: return {0xF2, 0x00, 0x03, 0xFB, 'P', cm, pm, '0', '0', '0'};
        default: break;
    }
    const bool badStatus = row.output == Output::Status && s == Shape::Refused;
    Bytes reply = row.card ? q8test::CardReply(cm, pm, data, 0x90, 0x00)
                           : q8test::PositiveReply(cm, pm, data, badStatus ? "311" : "211");
    if (s == Shape::BadBcc) reply.back() ^= 0xFF;
    if (s == Shape::BadType) {  // 'X' for 'P', the BCC kept right
        reply.back() ^= reply[4] ^ 'X';
        reply[4] = 'X';
    }
    return reply;
}

// The reader's side: ACK every frame, answer every ENQ (or half of it), and
// count what was sent, also for a call that frees the port.
void Script(ScriptedPort& port, const Row& row, Shape s, int& sent) {
    port.purgeFails = s == Shape::PurgeFails;
    const Bytes reply = ReplyFor(row, s);
    port.onWrite = [reply, s, &sent](ScriptedPort& p, const Bytes& written) {
        ++sent;
        if (s == Shape::Silent) return;
        if (written.size() == 1 && written[0] == 0x05) {
            p.Feed(
                s == Shape::Torn ? Bytes(reply.begin(), reply.begin() + reply.size() / 2) : reply,
                1);
        } else {
            p.Feed({0x06}, 1);
            if (s == Shape::ReadFails) p.readFails = true;
        }
    };
}

struct Outcome {
    Q8_RESULT result;
    CallerMemory memory;
    int sent;
    Bytes frame;  // the first thing written: the command frame
};

Outcome Call(const Row& row, Shape s, uint32_t nulls, CallerMemory& before, uint32_t inputLen = 5) {
    auto* port = new ScriptedPort;
    const Q8_HANDLE h = q8test::AttachReader(port, kReaderAddress);
    int sent = 0;
    Script(*port, row, s, sent);
    CallerMemory m;
    m.Fill();
    m.count = Capacity(row);
    before = m;
    CallerMemory elsewhere;
    const bool unknown = s == Shape::UnknownHandle || nulls != 0;
    const Q8_RESULT r = row.call(unknown ? static_cast<Q8_HANDLE>(&elsewhere) : h, m,
                                 Arguments(s == Shape::Dropped ? row.dropped : nulls, inputLen));
    Bytes frame;
    if (row.output != Output::Disconnect && !port->writes.empty()) frame = port->writes[0].bytes;
    Q8_Disconnect(h);  // after the Disconnect row: the handle is gone already
    return {r, m, sent, frame};
}

// The result and the caller's memory the rules give.
struct Expected {
    Q8_RESULT result = Q8_OK;
    CallerMemory memory;
    bool sends = true;
};

void Copy(CallerMemory& m, const Bytes& data, size_t from) {
    for (size_t i = from; i < data.size(); ++i) m.buf[i - from] = data[i];
}

void StoreValues(const Row& row, CallerMemory& m) {
    if (row.values & kByte1) m.byte1 = static_cast<uint8_t>(row.v1);
    if (row.values & kByte2) m.byte2 = static_cast<uint8_t>(row.v2);
    if (row.values & kI32) m.i32 = static_cast<int32_t>(row.v1);
}

// What a positive reply with these data leaves in the caller's memory.
Q8_RESULT Convert(const Row& row, Shape s, CallerMemory& m) {
    const Bytes data = DataOf(row, s);
    const size_t want = row.sample.size();
    switch (row.output) {
        case Output::None: return Q8_OK;
        case Output::Status:
            if (s == Shape::Refused) return Q8_E_BAD_REPLY;
            m.status.st0 = '2';
            m.status.st1 = '1';
            m.status.st2 = 1;
            return Q8_OK;
        case Output::Pair:
            if (s == Shape::Dropped) return Q8_OK;
            if (data.size() > m.count) return Q8_E_BUFFER_TOO_SMALL;
            Copy(m, data, 0);
            m.count = static_cast<uint32_t>(data.size());
            return Q8_OK;
        case Output::Sensor:
            if (data.size() > want) return Q8_E_BUFFER_TOO_SMALL;
            if (s != Shape::Dropped) Copy(m, data, 0);
            return data.size() == want || s == Shape::Dropped ? Q8_OK : Q8_E_BAD_REPLY;
        case Output::Activation:
            if (s == Shape::Refused) return Q8_E_BAD_REPLY;
            m.byte1 = static_cast<uint8_t>(row.v1);
            // Without answer-to-reset bytes the buffer and its count stay as they were.
            if (s == Shape::Dropped || data.size() == 1) return Q8_OK;
            if (data.size() - 1 > m.count) return Q8_E_BUFFER_TOO_SMALL;
            Copy(m, data, 1);
            m.count = static_cast<uint32_t>(data.size() - 1);
            return Q8_OK;
        case Output::Exact:
            if (data.size() > want) return Q8_E_BUFFER_TOO_SMALL;
            if (data.size() < want || s == Shape::Refused) return Q8_E_BAD_REPLY;
            StoreValues(row, m);
            return Q8_OK;
        default: return Q8_OK;
    }
}

Expected Expect(const Row& row, Shape s, const CallerMemory& before) {
    Expected e;
    e.memory = before;
    if (row.output == Output::Local) {  // no transaction, whatever the reader would say
        e.sends = false;
        if (s == Shape::UnknownHandle) {
            e.result = Q8_E_INVALID_HANDLE;
        } else {
            StoreValues(row, e.memory);
        }
        return e;
    }
    if (row.output == Output::Disconnect) {
        e.sends = false;
        e.result = s == Shape::UnknownHandle ? Q8_E_INVALID_HANDLE : Q8_OK;
        return e;
    }
    switch (s) {
        case Shape::UnknownHandle:
            e.result = Q8_E_INVALID_HANDLE;
            e.sends = false;
            return e;
        case Shape::PurgeFails:
            e.result = Q8_E_COMM_FAILURE;
            e.sends = false;
            return e;
        case Shape::ReadFails: e.result = Q8_E_COMM_FAILURE; return e;
        case Shape::Negative: e.result = Q8_E_DEVICE_03; return e;  // digits '6' '2'
        case Shape::CardError: e.result = Q8_E_CARD_6B00; return e;
        case Shape::BadType:
        case Shape::BadBcc: e.result = Q8_E_BAD_REPLY; return e;
        case Shape::Overlong: e.result = Q8_E_DATA_TOO_LONG; return e;
        case Shape::Silent:
        case Shape::Torn: e.result = Q8_E_TIMEOUT; return e;
        default: break;
    }
    // Conversion may write before it refuses (the sensor block, the transmit
    // code); whatever it leaves is what the call must leave.
    e.result = Convert(row, s, e.memory);
    return e;
}

// Names the field a byte offset of CallerMemory lies in.
std::string FieldAt(size_t at) {
    struct Field {
        const char* name;
        size_t offset, size;
    };
    static const Field kFields[] = {
        {"guard0", offsetof(CallerMemory, guard0), 16},
        {"buf", offsetof(CallerMemory, buf), kBufferSize},
        {"guard1", offsetof(CallerMemory, guard1), 16},
        {"count", offsetof(CallerMemory, count), 4},
        {"guard2", offsetof(CallerMemory, guard2), 16},
        {"byte1", offsetof(CallerMemory, byte1), 1},
        {"guard3", offsetof(CallerMemory, guard3), 15},
        {"byte2", offsetof(CallerMemory, byte2), 1},
        {"guard4", offsetof(CallerMemory, guard4), 15},
        {"i32", offsetof(CallerMemory, i32), 4},
        {"guard5", offsetof(CallerMemory, guard5), 16},
        {"status", offsetof(CallerMemory, status), sizeof(ReaderStatus)},
        {"guard6", offsetof(CallerMemory, guard6), 16},
        {"handle", offsetof(CallerMemory, handle), sizeof(Q8_HANDLE)},
        {"guard7", offsetof(CallerMemory, guard7), 16},
    };
    for (const Field& f : kFields)
        if (at >= f.offset && at < f.offset + f.size)
            return std::string(f.name) + "[" + std::to_string(at - f.offset) + "]";
    return "?";
}

// Every byte that differs, by field, with both values.
std::string Differences(const CallerMemory& got, const CallerMemory& want) {
    const auto* g = reinterpret_cast<const uint8_t*>(&got);
    const auto* w = reinterpret_cast<const uint8_t*>(&want);
    std::string out;
    int shown = 0;
    for (size_t i = 0; i < sizeof got && shown < 8; ++i) {
        if (g[i] == w[i]) continue;
        char line[96];
        std::snprintf(line, sizeof line, "\n  %s: 0x%02X, expected 0x%02X", FieldAt(i).c_str(),
                      g[i], w[i]);
        out += line;
        ++shown;
    }
    return out;
}

bool Same(const CallerMemory& a, const CallerMemory& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Q8_Connect opens a real line: a port that does not exist, then (on Linux)
// an emulated reader that refuses the connect command once.
void CheckConnect(const Row& row) {
    CallerMemory m, before;
    m.Fill();
    before = m;
    Args a = Arguments(kHandleOut);
    a.a = static_cast<uint32_t>(Q8_PORT_PTS(999999));
    EXPECT_EQ(row.call(nullptr, m, a), Q8_E_INVALID_PARAMETER);
    a.nulls = 0;
    EXPECT_EQ(row.call(nullptr, m, a), Q8_E_PORT_UNAVAILABLE);
    EXPECT_TRUE(Same(m, before)) << Differences(m, before);
#ifndef _WIN32
    const ConnectOutcome o = ConnectToEmulatedReader(row, m, a);
    ASSERT_TRUE(o.armed);
    EXPECT_EQ(o.refused, Q8_E_CONNECT_FAILED);
    EXPECT_TRUE(Same(o.afterRefused, before))
        << "after a refused connect command:" << Differences(o.afterRefused, before);
    ASSERT_EQ(o.accepted, Q8_OK);
    CallerMemory want = before;
    want.handle = m.handle;
    EXPECT_NE(m.handle, nullptr);
    EXPECT_TRUE(Same(m, want)) << Differences(m, want);
#endif
}

class OutputContract : public ::testing::TestWithParam<Row> {};

TEST_P(OutputContract, WritesOnlyWhatTheRulesAllow) {
    const Row& row = GetParam();
    if (row.output == Output::Connect) return CheckConnect(row);

    for (Shape s : kShapes) {
        if (!Applies(row, s)) continue;
        SCOPED_TRACE(Name(s));
        CallerMemory before;
        const Outcome got = Call(row, s, 0, before);
        const Expected want = Expect(row, s, before);
        EXPECT_EQ(got.result, want.result);
        EXPECT_TRUE(Same(got.memory, want.memory)) << Differences(got.memory, want.memory);
        EXPECT_EQ(got.sent != 0, want.sends) << got.sent << " writes";
    }

    // Each required pointer refused alone, before the handle is looked up.
    for (uint32_t bit = 1; bit <= kInput; bit <<= 1) {
        if (!(row.rejected & bit)) continue;
        SCOPED_TRACE("null pointer " + std::to_string(bit));
        CallerMemory before;
        const Outcome got = Call(row, Shape::Good, bit, before);
        EXPECT_EQ(got.result, Q8_E_INVALID_PARAMETER);
        EXPECT_TRUE(Same(got.memory, before)) << Differences(got.memory, before);
        EXPECT_EQ(got.sent, 0);
    }
}

// An APDU length is a full 32-bit count.  Every length past what one frame
// holds (1015 bytes) is refused with nothing sent and nothing written, also
// those whose low 16 bits would fit (0x10005, 0x103F7) and those for which
// 3 + length wraps (0xFFFFFFFF).  Up to the limit the frame carries exactly
// that many of the caller's bytes.
class ApduLength : public ::testing::TestWithParam<Row> {};

std::vector<Row> ApduRows() {
    std::vector<Row> rows;
    for (const Row& row : Rows())
        if (row.apdu) rows.push_back(row);
    return rows;
}

TEST_P(ApduLength, IsCheckedWhole) {
    const Row& row = GetParam();
    for (uint32_t n : {1016u, 1017u, 0xFFFFu, 0x10000u, 0x10005u, 0x103F7u, 0x7FFFFFFFu,
                       0x80000005u, 0xFFFFFFFDu, 0xFFFFFFFFu}) {
        SCOPED_TRACE("length " + std::to_string(n));
        CallerMemory before;
        const Outcome got = Call(row, Shape::Good, 0, before, n);
        EXPECT_EQ(got.result, Q8_E_DATA_TOO_LONG);
        EXPECT_TRUE(Same(got.memory, before)) << Differences(got.memory, before);
        EXPECT_EQ(got.sent, 0);
    }
    for (uint32_t n : {0u, 1u, 1015u}) {
        SCOPED_TRACE("length " + std::to_string(n));
        CallerMemory before;
        const Outcome got = Call(row, Shape::Good, 0, before, n);
        const Expected want = Expect(row, Shape::Good, before);
        EXPECT_EQ(got.result, want.result);
        EXPECT_TRUE(Same(got.memory, want.memory)) << Differences(got.memory, want.memory);
        ASSERT_EQ(got.frame.size(), n + 9u);
        EXPECT_EQ((uint32_t{got.frame[2]} << 8) | got.frame[3], n + 3);
        EXPECT_TRUE(std::equal(got.frame.begin() + 7, got.frame.end() - 2, Input()));
    }
}

INSTANTIATE_TEST_SUITE_P(AllExported, OutputContract, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(AllExported, ApduLength, ::testing::ValuesIn(ApduRows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OutputContractTable, HoldsEveryExportedFunctionOnce) {
    EXPECT_EQ(Rows().size(), 63u);
    EXPECT_EQ(ApduRows().size(), 4u);  // CPU, SAM, Type A, Type B
    for (size_t i = 0; i < Rows().size(); ++i)
        for (size_t j = i + 1; j < Rows().size(); ++j) EXPECT_STRNE(Rows()[i].name, Rows()[j].name);
}

}  // namespace
