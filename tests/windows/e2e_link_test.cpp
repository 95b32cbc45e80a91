// Link faults through q8api.dll on a Wine COM port: what the handshake
// retries, what it gives up on, and that nothing carries over to the next
// command.  Wine's serial layer differs from Windows in the details of
// time-outs; these rows exercise each of them.
#include <cctype>
#include <cstring>
#include <string>

#include "fixture.h"

using namespace q8e2e;

namespace {

struct FaultRow {
    const char* fault;
    Q8_RESULT result;
    uint64_t frames;  // sendings of the frame
    uint64_t enqs;
    uint32_t paceBaud;  // the emulator's line speed for this row; 0: answers at once
};

class WineLinkFaults : public EmulatorTest, public ::testing::WithParamInterface<FaultRow> {};

// The faulted command is the initialise command with mode '3' (the connect
// command).  The recovery is a status query: a frame of its own, so the
// emulator takes it for a new command and not for a late second sending of
// the faulted one (a babble lasts until a new command arrives, and under
// Wine the scans of a babble take long enough for that to matter).
TEST_P(WineLinkFaults, ResultSendingsAndRecovery) {
    const FaultRow& row = GetParam();
    Connect();
    Control("pace " + std::to_string(row.paceBaud));
    Control(std::string("fault ") + row.fault + " once");
    EXPECT_EQ(Q8_Initialize(handle, '3', 0, nullptr, nullptr), row.result) << row.fault;
    const q8emu::LinkStats stats = emu->Stats();
    EXPECT_EQ(stats.goodFrames, row.frames) << row.fault;
    EXPECT_EQ(stats.enqs, row.enqs) << row.fault;
    // The emulator ends a babble when a new command arrives.  Babble runs
    // paced: unpaced, it fills the pseudo-terminal with far more than a real
    // line would hold, more than the scan for ACK discards, and the command
    // after it would find that first.
    ReaderStatus status;
    EXPECT_EQ(Q8_GetCRStatus(handle, &status), Q8_OK) << row.fault << "\n" << emu->Execute("log 40");
}

INSTANTIATE_TEST_SUITE_P(
    Table, WineLinkFaults,
    ::testing::Values(FaultRow{"ack-second", Q8_OK, 2, 1, 0},
                      FaultRow{"silent", Q8_E_TIMEOUT, 2, 0, 0},
                      // The byte is discarded; the next one-byte read ends by
                      // the port time-out with nothing read, which must count
                      // as a time-out (and so a second sending), not a failure.
                      FaultRow{"wrong-ack 15", Q8_E_TIMEOUT, 2, 0, 0},
                      FaultRow{"noise-ack 00FF15", Q8_OK, 1, 1, 0},
                      FaultRow{"noise-stx 00FF", Q8_OK, 1, 1, 0},
                      FaultRow{"torn", Q8_OK, 1, 2, 0},
                      FaultRow{"no-reply", Q8_E_TIMEOUT, 1, 2, 0},
                      FaultRow{"bad-bcc", Q8_E_BAD_REPLY, 1, 1, 0},
                      FaultRow{"len1019", Q8_E_DATA_TOO_LONG, 1, 1, 0},
                      FaultRow{"short-len 4", Q8_E_BAD_REPLY, 1, 1, 0},
                      FaultRow{"bad-type 51", Q8_E_BAD_REPLY, 1, 1, 0},
                      FaultRow{"negative 62", 0x4E03, 1, 1, 0},
                      FaultRow{"negative 06", Q8_E_COMM_FAILURE, 1, 1, 0},
                      FaultRow{"delay 200", Q8_OK, 1, 1, 0},
                      FaultRow{"babble 3000", Q8_E_TIMEOUT, 2, 0, 9600}),
    [](const ::testing::TestParamInfo<FaultRow>& info) {
        std::string name = info.param.fault;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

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

Bytes Frame(const Bytes& body) {
    Bytes frame = {0xF2, 0x00, static_cast<uint8_t>(body.size() >> 8),
                   static_cast<uint8_t>(body.size() & 0xFF)};
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(0x03);
    uint8_t bcc = 0;
    for (uint8_t b : frame) bcc ^= b;
    frame.push_back(bcc);
    return frame;
}

std::string Hex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

// One status transaction: the frame on the wire and the status record the
// caller gets from the reply's status bytes.
TEST_F(EmulatorTest, StatusTransaction) {
    Connect();
    const Bytes reply = Frame({'P', '1', '0', '2', '1', '1'});
    Control("fault reply-raw " + Hex(reply) + " once");
    ReaderStatus status;
    std::memset(&status, 0xEE, sizeof status);
    ASSERT_EQ(Q8_GetCRStatus(handle, &status), Q8_OK);
    EXPECT_EQ(status.st0, '2');
    EXPECT_EQ(status.st1, '1');
    EXPECT_EQ(status.st2, 1);
    const std::vector<Bytes> commands = Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], Frame({'C', '1', '0'}));
}

// The emulator's own account of its status bytes, from the "card" command's
// line "status: '2' inside, '0' refused, '0' bin-empty".
bool ModelStatus(RemoteEmulator& emu, char (&st)[3]) {
    const std::string answer = emu.Execute("card");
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
        ASSERT_TRUE(ModelStatus(*emu, st)) << emu->Execute("card");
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
