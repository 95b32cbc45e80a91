// The handshake on the scripted port with its virtual clock: every retry and
// time-out rule, and the locked transactions around it.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "link/frame.h"
#include "link/transaction.h"
#include "reader/by_handle.h"
#include "reader/card_reader.h"
#include "support/scripted_port.h"

using namespace q8;
using namespace q8test;

namespace {

// Layout: F2, the reader address, a two-byte length with the high byte first (00 03), the body 'C'
// '1' '0', then 03 and the XOR of everything before it. Here F2^03^43^31^30^03 gives B0.
const Bytes kStatusFrame{0xF2, 0x00, 0x00, 0x03, 0x43, 0x31, 0x30, 0x03, 0xB0};
const Bytes kReply = PositiveReply('1', '0', {0x11, 0x22});

// The size test matters: a frame may hold the ENQ value among its bytes, but only a lone ENQ byte
// counts as one. Install treats every other write as a sending of the frame.
bool IsEnq(const Bytes& b) { return b.size() == 1 && b[0] == ENQ; }

// The reader's behaviour, by the number of the frame sending and of the ENQ.
struct Script {
    // Numbers start at 1, so n == 2 means the repeat. An empty function leaves that kind of write
    // unanswered, which is how the rows model a silent reader.
    std::function<void(ScriptedPort&, int frame)> onFrame;
    std::function<void(ScriptedPort&, int enq)> onEnq;
};

void Install(ScriptedPort& port, Script script) {
    // The counters live behind shared pointers because the lambda is not mutable, and because
    // copies of the std::function must go on counting together. They run for the life of the
    // handler and do not restart with a new command.
    auto frames = std::make_shared<int>(0), enqs = std::make_shared<int>(0);
    port.onWrite = [script, frames, enqs](ScriptedPort& p, const Bytes& written) {
        if (IsEnq(written)) {
            if (script.onEnq) script.onEnq(p, ++*enqs);
        } else if (script.onFrame) {
            script.onFrame(p, ++*frames);
        }
    };
}

// The second argument of Feed is a delay in virtual milliseconds, so these answers arrive shortly
// after the write and cost no real time.
auto Ack = [](ScriptedPort& p, int) { p.Feed({ACK}, 2); };
auto Reply = [](ScriptedPort& p, int) { p.Feed(kReply, 3); };

struct Row {
    const char* name;
    Script script;
    Q8_RESULT result;
    // Counts sendings, so a frame that had to be repeated gives 2 here even though it is one
    // command.
    int frames;
    int enqs;
};

// Test names show the row, not its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class Handshake : public ::testing::TestWithParam<Row> {};

TEST_P(Handshake, ResultAndSendings) {
    const Row& row = GetParam();
    // Nothing here deletes the port after AttachReader has it, so every look at it must come
    // before Q8_Disconnect.
    auto* port = new ScriptedPort;
    Install(*port, row.script);
    Q8_HANDLE h = AttachReader(port);
    uint8_t out[8];
    // Goes in as the room in out and comes back as the number of data bytes, 2 for kReply.
    uint32_t len = sizeof out;
    EXPECT_EQ(SendCommandByHandle(h, '1', '0', nullptr, 0, out, &len, nullptr), row.result);
    EXPECT_EQ(port->FrameCount(), row.frames);
    EXPECT_EQ(port->EnqCount(), row.enqs);
    // A repeated sending must be the same frame byte for byte, so each write that is not an ENQ is
    // compared, not just the first.
    for (const auto& w : port->writes) {
        if (!IsEnq(w.bytes)) {
            EXPECT_EQ(w.bytes, kStatusFrame);
        }
    }
    if (row.result == Q8_OK) {
        EXPECT_EQ(len, 2u);
        EXPECT_EQ(out[0], 0x11);
    }
    EXPECT_EQ(Q8_Disconnect(h), Q8_OK);
}

// Rounds down. The gap_inside_reply row starts its second piece at the same index, so the two
// pieces together are exactly kReply.
Bytes Half(const Bytes& b) { return Bytes(b.begin(), b.begin() + static_cast<long>(b.size() / 2)); }

INSTANTIATE_TEST_SUITE_P(
    Rows, Handshake,
    ::testing::Values(
        Row{"answers", {Ack, Reply}, Q8_OK, 1, 1},
        Row{"silent", {nullptr, nullptr}, Q8_E_TIMEOUT, 2, 0},
        Row{"ack_only_second_sending",
            {[](ScriptedPort& p, int n) {
                 // The first sending gets no answer at all, so success here depends on the repeat.
                 if (n == 2) p.Feed({ACK}, 5);
             },
             Reply},
            Q8_OK,
            2,
            1},
        Row{"other_byte_then_silent",
            {[](ScriptedPort& p, int) { p.Feed({0x15}, 5); }, nullptr},
            Q8_E_TIMEOUT,
            2,
            0},
        Row{"noise_before_ack",
            {[](ScriptedPort& p, int) {
                 // The scan for ACK must pass over all three leading bytes, even F2, which would
                 // open a reply, and must not spend a second sending on them.
                 p.Feed({0x00, 0x15, 0xF2, ACK}, 1, 1);
             },
             Reply},
            Q8_OK,
            1,
            1},
        Row{"ack_but_no_reply", {Ack, nullptr}, Q8_E_TIMEOUT, 1, 2},
        Row{"noise_before_stx",
            {Ack,
             [](ScriptedPort& p, int) {
                 // The same tolerance while waiting for the start of the reply: two stray bytes
                 // are skipped without another ENQ.
                 p.Feed(Concat({0x00, 0xFF}, kReply), 1);
             }},
            Q8_OK,
            1,
            1},
        Row{"torn_then_whole",
            {Ack, [](ScriptedPort& p, int n) { p.Feed(n == 1 ? Half(kReply) : kReply, 1); }},
            Q8_OK,
            1,
            2},
        Row{"torn_twice",
            {Ack, [](ScriptedPort& p, int) { p.Feed(Half(kReply), 1); }},
            Q8_E_TIMEOUT,
            1,
            2},
        Row{"gap_inside_reply",
            {Ack,
             [](ScriptedPort& p, int n) {
                 // The pause before the second half ends the first read as torn. Recovery is a
                 // second ENQ, not a second frame, hence 1 and 2 in this row.
                 if (n == 1) {
                     p.Feed(Half(kReply), 1);
                     p.Feed(
                         Bytes(kReply.begin() + static_cast<long>(kReply.size() / 2), kReply.end()),
                         60);
                 } else
                     p.Feed(kReply, 1);
             }},
            Q8_OK,
            1,
            2},
        Row{"wrong_bcc",
            {Ack,
             [](ScriptedPort& p, int) {
                 Bytes b = kReply;
                 // Flipping one bit of the last byte spoils only the check byte. A complete but
                 // wrong reply is final: unlike a torn one, it is not asked for again.
                 b.back() ^= 1;
                 p.Feed(b, 1);
             }},
            Q8_E_BAD_REPLY,
            1,
            1},
        Row{"len_1019",
            {Ack,
             [](ScriptedPort& p, int) {
                 // 03 FB is 1019. Only two bytes of the body ever come, yet the result is not a
                 // time-out, so the refusal rests on the length alone.
                 p.Feed({0xF2, 0x00, 0x03, 0xFB, 'P', '1'}, 1);
             }},
            Q8_E_DATA_TOO_LONG,
            1,
            1},
        Row{"len_below_5",
            {Ack,
             [](ScriptedPort& p, int) {
                 // A whole frame with a body of four bytes is refused as a bad reply, again
                 // without a second ENQ.
                 p.Feed(Frame(0, {'P', '1', '0', '0'}), 1);
             }},
            Q8_E_BAD_REPLY,
            1,
            1},
        Row{"negative",
            {Ack, [](ScriptedPort& p, int) { p.Feed(NegativeReply('1', '0', 'A', '0'), 1); }},
            0x4EA1,
            1,
            1},
        // An ACK that comes too late for the first sending counts for the second.
        Row{"late_ack_after_500ms",
            {[](ScriptedPort& p, int n) {
                 // The first wait ends at about 500 ms and the frame goes out again, so the ACK at
                 // 600 ms falls about 100 ms into the second wait.
                 if (n == 1) p.Feed({ACK}, 600);
             },
             Reply},
            Q8_OK,
            2,
            1},
        Row{"ack_later_than_both_waits",
            {[](ScriptedPort& p, int n) {
                 // Both waits are over by about 1000 ms, so this ACK finds nobody waiting and no
                 // ENQ is sent.
                 if (n == 1) p.Feed({ACK}, 1100);
             },
             Reply},
            Q8_E_TIMEOUT,
            2,
            0},
        Row{"reply_just_inside_10s",
            {Ack, [](ScriptedPort& p, int) { p.Feed(kReply, 9990); }},
            Q8_OK,
            1,
            1},
        Row{"babbling_peer",
            {[](ScriptedPort& p, int) { p.Feed(Bytes(3 * kScanDiscardLimit, 0x00), 1); }, Reply},
            Q8_E_TIMEOUT,
            2,
            0}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(Handshake, SilentReaderSendsTheFrameTwiceAbout500msApart) {
    auto* port = new ScriptedPort;
    Q8_HANDLE h = AttachReader(port);
    EXPECT_EQ(SendCommandByHandle(h, '1', '0', nullptr, 0, nullptr, nullptr, nullptr),
              Q8_E_TIMEOUT);
    ASSERT_EQ(port->writes.size(), 2u);
    // Times come from the virtual clock. The upper bounds leave room for the polling step, since a
    // wait can end slightly past its limit.
    const uint64_t gap = port->writes[1].at - port->writes[0].at;
    EXPECT_GE(gap, 500u);
    EXPECT_LT(gap, 520u);
    // The second sending gets a full wait of its own: two times 500 ms before the command gives
    // up.
    EXPECT_GE(port->now, 1000u);
    EXPECT_LT(port->now, 1050u);
    Q8_Disconnect(h);
}

TEST(Handshake, ForeignByteIsDiscardedAndTheNextReadEndsAfter150ms) {
    auto* port = new ScriptedPort;
    Install(*port, {[](ScriptedPort& p, int) { p.Feed({0x15}, 5); }, nullptr});
    Q8_HANDLE h = AttachReader(port);
    EXPECT_EQ(SendCommandByHandle(h, '1', '0', nullptr, 0, nullptr, nullptr, nullptr),
              Q8_E_TIMEOUT);
    ASSERT_EQ(port->writes.size(), 2u);
    // 5 ms to the foreign byte (polled in 10 ms steps), then a one-byte read that gives up at 150
    // ms.
    const uint64_t gap = port->writes[1].at - port->writes[0].at;
    // The byte due at 5 ms is seen by the poll at 10 ms, and 150 ms more makes about 160. A full
    // wait started afresh would give over 500.
    EXPECT_GE(gap, 155u);
    EXPECT_LE(gap, 170u);
    Q8_Disconnect(h);
}

TEST(Handshake, AcknowledgedButNeverAnsweredTakesTwoTenSecondWaits) {
    auto* port = new ScriptedPort;
    Install(*port, {Ack, nullptr});
    Q8_HANDLE h = AttachReader(port);
    EXPECT_EQ(SendCommandByHandle(h, '1', '0', nullptr, 0, nullptr, nullptr, nullptr),
              Q8_E_TIMEOUT);
    // The writes are the frame, an ENQ and a second ENQ, so the gap measured below lies between
    // the two ENQs.
    ASSERT_EQ(port->writes.size(), 3u);
    EXPECT_GE(port->writes[2].at - port->writes[1].at, 10000u);
    EXPECT_LT(port->writes[2].at - port->writes[1].at, 10030u);
    EXPECT_GE(port->now, 20000u);
    Q8_Disconnect(h);
}

TEST(Handshake, RemainderOfAnOverlongReplyIsPurgedByTheNextCommand) {
    auto* port = new ScriptedPort;
    // Each frame is acknowledged at once and so never repeated, which makes the number of frames
    // the number of commands.
    int command = 0;
    port->onWrite = [&command](ScriptedPort& p, const Bytes& w) {
        if (!IsEnq(w)) {
            ++command;
            p.Feed({ACK}, 1);
            return;
        }
        if (command == 1) {
            Bytes b{0xF2, 0x00, 0x03, 0xFB};
            // Makes 300 bytes in all, the four of the header and 296 of filler, well short of the
            // 1019 announced but enough to leave a remainder.
            b.resize(300, 'x');
            p.Feed(b, 1);
        } else
            p.Feed(kReply, 1);
    };
    Q8_HANDLE h = AttachReader(port);
    EXPECT_EQ(SendCommandByHandle(h, '1', '0', nullptr, 0, nullptr, nullptr, nullptr),
              Q8_E_DATA_TOO_LONG);
    // Proves the setup: without unread bytes the second command would succeed even if nothing were
    // purged.
    EXPECT_GT(port->Pending(), 0u);
    uint8_t out[4];
    uint32_t len = 4;
    EXPECT_EQ(SendCommandByHandle(h, '1', '0', nullptr, 0, out, &len, nullptr), Q8_OK);
    EXPECT_EQ(len, 2u);
    // One purge for each command, the first included, whether or not anything was waiting.
    EXPECT_EQ(port->purges, 2);
    Q8_Disconnect(h);
}

TEST(Handshake, LinkFailuresEndAtOnce) {
    const struct {
        const char* name;
        std::function<void(ScriptedPort&)> breakIt;
        Q8_RESULT result;
        // Writes expected on the port. A value of 1 shows that a hard failure after the sending
        // does not lead to a repeat, as silence would.
        size_t writes;
    } rows[] = {
        {"purge", [](ScriptedPort& p) { p.purgeFails = true; }, Q8_E_COMM_FAILURE, 0},
        {"write_hard", [](ScriptedPort& p) { p.writeFails = true; }, Q8_E_COMM_FAILURE, 0},
        {"write_timeout", [](ScriptedPort& p) { p.writeTimesOut = true; }, Q8_E_TIMEOUT, 0},
        {"read_hard",
         [](ScriptedPort& p) {
             p.readFails = true;
             // With input already waiting, the queue query succeeds and the read itself is what
             // fails. The queue_query row covers the step before it.
             p.Feed({ACK}, 0);
         },
         Q8_E_COMM_FAILURE, 1},
        {"queue_query", [](ScriptedPort& p) { p.queryFails = true; }, Q8_E_COMM_FAILURE, 1},
    };
    for (const auto& row : rows) {
        auto* port = new ScriptedPort;
        // The port is first set to answer properly, so the fault applied next is the only reason
        // for the command to fail.
        AnswerWith(*port, kReply);
        row.breakIt(*port);
        Q8_HANDLE h = AttachReader(port);
        EXPECT_EQ(SendCommandByHandle(h, '1', '0', nullptr, 0, nullptr, nullptr, nullptr),
                  row.result)
            << row.name;
        EXPECT_EQ(port->writes.size(), row.writes) << row.name;
        Q8_Disconnect(h);
    }
}

TEST(Handshake, UnknownHandleSendsNothing) {
    auto* port = new ScriptedPort;
    Q8_HANDLE h = AttachReader(port);
    // Its address is a non-null pointer that AttachReader never gave out. It must be refused by
    // look-up, even though another reader is attached.
    int local = 0;
    EXPECT_EQ(SendCommandByHandle(&local, '1', '0', nullptr, 0, nullptr, nullptr, nullptr),
              Q8_E_INVALID_HANDLE);
    EXPECT_EQ(SendCommandByHandle(nullptr, '1', '0', nullptr, 0, nullptr, nullptr, nullptr),
              Q8_E_INVALID_HANDLE);
    EXPECT_EQ(SendCardCommandByHandle(&local, 0x60, '3', 0xB0, 1, 0, 16, nullptr, nullptr, nullptr),
              Q8_E_INVALID_HANDLE);
    EXPECT_EQ(port->writes.size(), 0u);
    EXPECT_EQ(port->purges, 0);
    Q8_Disconnect(h);
}

TEST(Handshake, CardCommandGoesThroughTheStatusWordMap) {
    auto* port = new ScriptedPort;
    AnswerWith(*port, CardReply(0x60, '3', {0xAB, 0xCD}, 0x90, 0x00));
    Q8_HANDLE h = AttachReader(port, 0x07);
    uint8_t out[16];
    uint32_t len = 16;
    EXPECT_EQ(SendCardCommandByHandle(h, 0x60, '3', 0xB0, 1, 0, 16, nullptr, out, &len), Q8_OK);
    EXPECT_EQ(len, 2u);
    // Address 07 comes from AttachReader. The length 8 covers 43 60 33 00 B0 01 00 10, where the
    // last byte is the 16 asked for, and the XOR comes to 4F.
    EXPECT_EQ(port->writes[0].bytes, (Bytes{0xF2, 0x07, 0x00, 0x08, 0x43, 0x60, 0x33, 0x00, 0xB0,
                                            0x01, 0x00, 0x10, 0x03, 0x4F}));
    AnswerWith(*port, CardReply(0x60, '3', {}, 0x6F, 0x02));
    // The first call left 2 here, so the room must be set again before the variable is reused.
    len = 16;
    EXPECT_EQ(SendCardCommandByHandle(h, 0x60, '3', 0xB0, 1, 0, 16, nullptr, out, &len), 0x6F02u);
    // On a failing status word the length keeps the caller's value. The word itself becomes the
    // result, 6F 02 giving 0x6F02, while 90 00 above gave Q8_OK.
    EXPECT_EQ(len, 16u);
    Q8_Disconnect(h);
}

// ---- WaitForInput by polling the tick counter -------------------------------

TEST(PollForInput, InputAlreadyWaitingReturnsWithoutSleeping) {
    ScriptedPort port;
    port.Feed({0x06});
    EXPECT_EQ(port.WaitForInput(500), InputWait::Ready);
    // The queue must be looked at before the first sleep, or each byte already there would cost a
    // polling step.
    EXPECT_EQ(port.sleeps, 0);
}

TEST(PollForInput, NoInputEndsOnceTheLimitHasPassedAlsoAcrossTheWrap) {
    // The 32-bit counter wraps after 101 ms, exactly at 500 ms, and at the first millisecond;
    // offset 0 is the plain case. Elapsed time must be an unsigned difference, since a stored end
    // time would wrap and compare wrongly.
    for (uint32_t offset : {0u, 0xFFFFFFFFu - 100u, 0xFFFFFFFFu - 499u, 0xFFFFFFFFu}) {
        ScriptedPort port;
        port.tickOffset = offset;
        EXPECT_EQ(port.WaitForInput(500), InputWait::TimedOut) << offset;
        EXPECT_GE(port.now, 500u) << offset;
        EXPECT_LT(port.now, 520u) << offset;
    }
}

TEST(PollForInput, InputArrivingDuringTheLastSleepCounts) {
    ScriptedPort port;
    // The look at 490 ms finds nothing and the next sleep ends at 500, the limit itself. The queue
    // must be checked once more before the time-out is declared.
    port.Feed({0x06}, 495);
    EXPECT_EQ(port.WaitForInput(500), InputWait::Ready);
    EXPECT_EQ(port.now, 500u);
}

TEST(PollForInput, FailedQueueQueryIsAHardFailure) {
    ScriptedPort port;
    port.queryFails = true;
    // Failed has to stay distinct from TimedOut, because a time-out leads to a second sending and
    // a hard failure ends the command.
    EXPECT_EQ(port.WaitForInput(500), InputWait::Failed);
}

}  // namespace
