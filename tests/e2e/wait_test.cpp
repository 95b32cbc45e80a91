// Waiting for a card: `q8ctl wait` and the README's polling program
// (examples/wait_card.c) run as programs against the emulator of this
// process, while the test plays the person at the reader.
#if defined(Q8CTL_PATH) && defined(Q8_EXAMPLE_WAIT_CARD_PATH)

#include <string>
#include <vector>

#include "fixture.h"
#include "process.h"

using namespace q8e2e;

namespace {

// Reads the child's output into `out` until it holds `text`, within a bound.
bool ReadUntil(ChildProcess& child, std::string& out, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (out.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || !child.ReadOutput(out, 100ms))
            return out.find(text) != std::string::npos;
    }
    return true;
}

class WaitTest : public EmulatorTest {
protected:
    std::vector<std::string> Args(const std::vector<std::string>& rest) const {
        std::vector<std::string> args = {"--port", std::to_string(emu->PortNumber())};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }
    // True once the emulator has answered `polls` status commands after the
    // connect command: the waiting program has seen the state before.
    bool Polled(uint64_t polls) { return emu->WaitForCommands(1 + polls, 20000ms); }
};

struct WaitRow {
    const char* state;
    std::vector<std::string> before;  // control commands before q8ctl starts
    std::vector<std::string> during;  // and while it waits
    const char* from;                 // the status line of the first poll
    const char* to;                   // and of the last
    const char* reached;
};

TEST_F(WaitTest, EachStateIsReachedWhenThePersonActs) {
    const WaitRow rows[] = {
        {"inserted",
         {"permit"},
         {"insert cpu"},
         "st0 0x30 '0'",
         "st0 0x32 '2'",
         "reached: a card inside the reader (St0 0x32 '2') after"},
        {"inserted",
         {"insert sle4442 gate"},
         {"permit"},
         "st0 0x31 '1'",
         "st0 0x32 '2'",
         "reached: a card inside the reader"},
        {"at-gate",
         {},
         {"insert typea"},
         "st0 0x30 '0'",
         "st0 0x31 '1'",
         "reached: a card at the gate (St0 0x31 '1')"},
        {"removed",
         {"insert cpu ejected"},
         {"remove"},
         "st0 0x31 '1'",
         "st0 0x30 '0'",
         "reached: no card in the card path (St0 0x30 '0')"},
    };
    for (const WaitRow& row : rows) {
        SCOPED_TRACE(std::string(row.state) + " from " + row.from);
        emu = StartEmulator();
        for (const std::string& line : row.before) Control(line);
        ChildProcess q8ctl(Q8CTL_PATH,
                           Args({"wait", row.state, "--interval", "10", "--timeout", "60"}));
        ASSERT_TRUE(Polled(2));
        for (const std::string& line : row.during) Control(line);
        std::string out, err;
        EXPECT_EQ(q8ctl.Finish(out, err, 30s), 0) << out << err;
        const size_t from = out.find(row.from), to = out.rfind(row.to);
        ASSERT_NE(from, std::string::npos) << out;
        ASSERT_NE(to, std::string::npos) << out;
        EXPECT_LT(from, to) << out;
        EXPECT_HAS(out, row.reached);
        EXPECT_EQ(err, "");
        // A line per change, not per poll: the first status and the last.
        size_t shown = 0;
        for (size_t at = out.find("Q8_GetCRStatus"); at != std::string::npos;
             at = out.find("Q8_GetCRStatus", at + 1))
            ++shown;
        EXPECT_EQ(shown, 2u) << out;
    }
}

TEST_F(WaitTest, AStateThatHoldsAlreadyEndsAtTheFirstPoll) {
    Control("insert mifare1k inside");
    const Outcome o = RunQ8ctl(Args({"wait", "inserted"}));
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_HAS(o.out, "after 1 poll,");
    // Inside: the sensor block says where.
    EXPECT_HAS(o.out, "Q8_GetSenserDetail(reader, sensors) -> Q8_OK");
    EXPECT_HAS(o.out, "sensors 30 30 31 31 30 30 30 30 30 30 30 31");
    const std::vector<Bytes> frames = Commands();
    ASSERT_EQ(frames.size(), 3u);  // connect, status, sensors
    EXPECT_EQ(frames[1], (Bytes{0xF2, 0x00, 0x00, 0x03, 0x43, 0x31, 0x30, 0x03, 0xB0}));
}

TEST_F(WaitTest, TimeOutHasAnExitStatusOfItsOwn) {
    const Outcome o = RunQ8ctl(Args({"wait", "at-gate", "-t", "0.3", "-i", "50"}));
    EXPECT_EQ(o.status, 4) << o.out << o.err;
    EXPECT_HAS(o.err, "wait at-gate: not reached within 0.3 s");
    EXPECT_HAS(o.err, "St0 is still 0x30 '0', not 0x31 '1'");
    EXPECT_HAS(o.err, "next: wait longer (--timeout SECONDS)");
    // The last poll falls on the deadline: at least one at the start and one there.
    EXPECT_GE(Commands().size(), 3u);
}

TEST_F(WaitTest, AReaderThatStopsAnsweringEndsTheWaitWithItsResult) {
    ChildProcess q8ctl(Q8CTL_PATH, Args({"wait", "inserted", "-i", "10", "-t", "60"}));
    ASSERT_TRUE(Polled(1));
    Control("fault silent always");
    std::string out, err;
    EXPECT_EQ(q8ctl.Finish(out, err, 30s), 1) << out << err;
    EXPECT_HAS(out, "Q8_GetCRStatus(reader, &status) -> Q8_E_TIMEOUT");
    EXPECT_HAS(err, "Q8_E_TIMEOUT");
}

TEST_F(WaitTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    const std::vector<std::vector<std::string>> lines = {
        {"wait"},
        {"wait", "sideways"},
        {"wait", "inserted", "removed"},
        {"wait", "inserted", "--timeout", "soon"},
        {"wait", "inserted", "--timeout", "1.2345"},
        {"wait", "inserted", "--timeout", "-1"},
        {"wait", "inserted", "--interval", "0"},
        {"wait", "inserted", "--interval", "60001"},
        {"wait", "inserted", "--plus4"},
    };
    for (const auto& words : lines) {
        const Outcome o = RunQ8ctl(Args(words));
        EXPECT_EQ(o.status, 2) << words.back() << "\n" << o.err;
        EXPECT_HAS(o.err, "usage: q8ctl [OPTIONS] wait");
    }
    EXPECT_TRUE(Commands().empty());
}

TEST_F(WaitTest, TheReadmeProgramFollowsACardInAndOut) {
    ChildProcess program(Q8_EXAMPLE_WAIT_CARD_PATH, {std::to_string(emu->PortNumber())});
    std::string out;
    ASSERT_TRUE(ReadUntil(program, out, "St0 '0': no card in the reader")) << out;
    Control("insert cpu");
    ASSERT_TRUE(ReadUntil(program, out, "ejected; waiting for it to be taken")) << out;
    ASSERT_TRUE(ReadUntil(program, out, "St0 '1': a card at the gate")) << out;
    Control("remove");
    std::string rest, err;
    EXPECT_EQ(program.Finish(rest, err, 20s), 0) << out << rest << err;
    out += rest;
    const std::vector<std::string> lines = {
        "insertion permitted; waiting for a card\n",
        "St0 '0': no card in the reader\n",
        "St0 '2': a card inside\n",
        "at the contact position; sensors 30 30 31 30 31 30 30 30 30 30 30 31\n",
        "ejected; waiting for it to be taken\n",
        "St0 '1': a card at the gate\n",
        "St0 '0': no card in the reader\n",
    };
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "no '" << line << "' in order in\n" << out;
        at = found + line.size();
    }
    // What it sent around the polls: permit; deny, to the contact position,
    // the sensors and eject once the card was in.
    std::vector<Bytes> sent;
    for (const Bytes& f : Commands())
        if (f[5] != '1' || f[6] != '0') sent.push_back(Bytes(f.begin() + 5, f.begin() + 7));
    const std::vector<Bytes> expected = {{'0', '3'}, {'3', '0'}, {'3', '1'},
                                         {'2', '1'}, {'1', '1'}, {'2', '0'}};
    EXPECT_EQ(sent, expected);
}

}  // namespace

#endif
