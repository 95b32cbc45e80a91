// The link on Linux and, through tests/e2e/fixture.h, under Wine: what the
// handshake retries, what it gives up on, that nothing carries over to the
// next command, and one status transaction byte for byte.  Wine's serial
// layer differs from Windows in the details of time-outs; these rows
// exercise each of them.
#include <cctype>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"

using namespace q8e2e;
using namespace std::chrono_literals;

namespace {

// Transaction faults with a connected reader.
struct FaultRow {
    const char* fault;
    Q8_RESULT result;
    uint64_t frames;  // sendings of the frame
    uint64_t enqs;
    uint32_t paceBaud;  // the emulator's line speed for this row; 0: answers at once
};

// Test names show the row, not its bytes.
void PrintTo(const FaultRow& row, std::ostream* os) {
    *os << row.fault << " pace " << row.paceBaud;
}

class LinkFaults : public EmulatorTest, public ::testing::WithParamInterface<FaultRow> {};

// The faulted command is the initialise command with mode '3' (the connect
// command), which the bare emulator answers.  The recovery is a status query:
// a frame of its own, so the emulator takes it for a new command and not for
// a late second sending of the faulted one (a babble lasts until a new
// command arrives, and under Wine the scans of a babble take long enough for
// that to matter).
TEST_P(LinkFaults, ResultSendingsAndRecovery) {
    const FaultRow& row = GetParam();
    Connect();
    Control("pace " + std::to_string(row.paceBaud));
    Control(std::string("fault ") + row.fault + " once");
    EXPECT_EQ(Q8_Initialize(handle, '3', 0, nullptr, nullptr), row.result) << row.fault;
    // The line is asynchronous: the emulator may take the last sending a
    // moment after the library has given up.
    emu->WaitFor(
        [&](const q8emu::LinkStats& s) { return s.goodFrames >= row.frames && s.enqs >= row.enqs; },
        2s);
    const q8emu::LinkStats stats = emu->Stats();
    EXPECT_EQ(stats.goodFrames, row.frames) << row.fault;
    EXPECT_EQ(stats.enqs, row.enqs) << row.fault;
    // Nothing carries over: the next command on the same reader succeeds.
    ReaderStatus status;
    EXPECT_EQ(Q8_GetCRStatus(handle, &status), Q8_OK) << row.fault << "\n"
                                                      << emu->Execute("log 40");
}

std::string RowName(const ::testing::TestParamInfo<FaultRow>& info) {
    std::string name = info.param.fault;
    if (info.param.paceBaud != 0) name += " paced " + std::to_string(info.param.paceBaud);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkFaults,
    ::testing::Values(
        FaultRow{"ack-second", Q8_OK, 2, 1, 0}, FaultRow{"silent", Q8_E_TIMEOUT, 2, 0, 0},
        // The byte is discarded; the next one-byte read ends by
        // the port time-out with nothing read, which must count
        // as a time-out (and so a second sending), not a failure.
        FaultRow{"wrong-ack 15", Q8_E_TIMEOUT, 2, 0, 0},
        FaultRow{"noise-ack 00FF15", Q8_OK, 1, 1, 0}, FaultRow{"noise-stx 00FF", Q8_OK, 1, 1, 0},
        FaultRow{"torn", Q8_OK, 1, 2, 0}, FaultRow{"bad-bcc", Q8_E_BAD_REPLY, 1, 1, 0},
        FaultRow{"len1019", Q8_E_DATA_TOO_LONG, 1, 1, 0},
        FaultRow{"short-len 4", Q8_E_BAD_REPLY, 1, 1, 0},
        FaultRow{"bad-type 51", Q8_E_BAD_REPLY, 1, 1, 0}, FaultRow{"negative 62", 0x4E03, 1, 1, 0},
        FaultRow{"negative A1", 0x4EA2, 1, 1, 0},
        FaultRow{"negative 06", Q8_E_COMM_FAILURE, 1, 1, 0}, FaultRow{"delay 200", Q8_OK, 1, 1, 0},
        // Paced, as a real line would carry it.
        FaultRow{"babble 3000", Q8_E_TIMEOUT, 2, 0, 9600},
        // The reply never comes: two waits of 10 s in real time (the
        // unit tests time them on the virtual clock).
        FaultRow{"no-reply", Q8_E_TIMEOUT, 1, 2, 0}),
    RowName);

#ifndef _WIN32
// Unpaced, a babble fills the pseudo-terminal with far more than a real line
// would hold; the library here reads it as fast as it comes.  Under Wine that
// is more than the scan for ACK discards, and the command after it finds the
// rest first.
INSTANTIATE_TEST_SUITE_P(Pty, LinkFaults,
                         ::testing::Values(FaultRow{"babble 3000", Q8_E_TIMEOUT, 2, 0, 0}),
                         RowName);
#endif

// A reply announcing LEN 1019 is refused unread; its bytes wait in the input
// queue until the purge of the next command, which then succeeds cleanly.
TEST_F(EmulatorTest, Len1019IsDiscardedByTheNextCommandsPurge) {
    Connect();
    Control("fault len1019 once");
    EXPECT_EQ(Q8_Initialize(handle, '3', 0, nullptr, nullptr), Q8_E_DATA_TOO_LONG);
    emu->ClearLog();
    EXPECT_EQ(Q8_Initialize(handle, '3', 0, nullptr, nullptr), Q8_OK);
    const q8emu::LinkStats stats = emu->Stats();
    EXPECT_EQ(stats.goodFrames, 1u);
    EXPECT_EQ(stats.enqs, 1u);
}

// The port's own read-ahead is part of what the purge empties.  The reply
// announcing LEN 1019 arrives in one piece with what follows it, an ACK and
// a whole positive frame, and the read that took its STX took those too.
// Left over, they would answer the next command before the reader does.
TEST_F(EmulatorTest, PurgeEmptiesWhatTheLastReplyLeftBehind) {
    Connect();
    const Bytes stale = Frame({'P', '0', '3', '0', '0', '0', 'S', 'T', 'A', 'L', 'E'});
    Bytes leftover = {0xF2, 0x00, 0x03, 0xFB, 0x06};
    leftover.insert(leftover.end(), stale.begin(), stale.end());
    Control("fault reply-raw " + HexOf(leftover) + " once");
    EXPECT_EQ(Q8_Initialize(handle, '3', 0, nullptr, nullptr), Q8_E_DATA_TOO_LONG);

    Control("fault reply-data 4F4B once");  // "OK", from the reader this time
    uint8_t out[16] = {};
    uint32_t n = sizeof out;
    ASSERT_EQ(Q8_Initialize(handle, '3', 0, out, &n), Q8_OK);
    EXPECT_EQ(Bytes(out, out + n), Bytes({'O', 'K'}));
}

// One status transaction: the frame on the wire and the status record the
// caller gets from the reply's status bytes.
TEST_F(EmulatorTest, StatusTransaction) {
    Connect();
    const Bytes reply = Frame({'P', '1', '0', '2', '1', '1'});
    Control("fault reply-raw " + HexOf(reply) + " once");
    ReaderStatus status;
    std::memset(&status, 0xEE, sizeof status);
    ASSERT_EQ(Q8_GetCRStatus(handle, &status), Q8_OK);
    EXPECT_EQ(status.st0, '2');
    EXPECT_EQ(status.st1, '1');
    EXPECT_EQ(status.st2, 1);
    const std::vector<Bytes> commands = Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], CommandFrame('1', '0'));
}

// The emulator's own account of its status bytes, from the "card" command's
// line "status: '2' inside, '0' refused, '0' bin-empty".
bool ModelStatus(const std::string& answer, char (&st)[3]) {
    const size_t line = answer.find("status: ");
    if (line == std::string::npos) return false;
    size_t at = line;
    for (char& c : st) {
        at = answer.find('\'', at);
        if (at == std::string::npos || at + 2 >= answer.size()) return false;
        c = answer[at + 1];
        at += 3;
    }
    return true;
}

// Status transactions against the reader model: in each state the record
// the caller gets is what the model says of itself.
TEST_F(EmulatorTest, StatusFollowsTheReaderModel) {
    Connect();
    const char* steps[] = {"deny", "permit", "deny", "insert cpu gate"};
    for (const char* step : steps) {
        Control(step);
        char st[3];
        const std::string card = emu->Execute("card");
        ASSERT_TRUE(ModelStatus(card, st)) << card;
        ReaderStatus status;
        std::memset(&status, 0xEE, sizeof status);
        ASSERT_EQ(Q8_GetCRStatus(handle, &status), Q8_OK) << step;
        EXPECT_EQ(status.st0, st[0]) << step;
        EXPECT_EQ(status.st1, st[1]) << step;
        EXPECT_EQ(status.st2, st[2] == '1' ? 1 : 0) << step;
    }
    Control("remove");
}

}  // namespace
