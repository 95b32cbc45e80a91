// A trace taken at a site, played back at a desk: sessions recorded with
// Q8_TRACE against the emulator with faults armed, then replayed by a second
// emulator that knows nothing but the trace.  The same q8ctl commands must
// get the same results and output bytes, and take as long as they took.
#ifdef Q8CTL_PATH

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "process.h"
#include "trace_reader.h"

using namespace q8e2e;

namespace {

// A step of a session: "emu LINE" is a control command for the recorded
// emulator (what the site's reader or its user did between two commands),
// anything else the words of a q8ctl command.
struct ReplayCase {
    const char* name;
    std::vector<std::string> steps;
};

const ReplayCase kSessions[] = {
    {"clean",
     {"emu insert cpu inside", "status", "cpu activate", "cpu apdu --activate 0084000008"}},
    {"silent", {"emu fault silent once", "status", "status"}},
    {"torn", {"emu insert cpu inside", "emu fault torn once", "cpu activate"}},
    {"bad-bcc", {"emu fault bad-bcc once", "status", "sensors"}},
    {"delay", {"emu fault delay 120 always", "status", "emu clear", "status"}},
    {"babble", {"emu fault babble 100 once", "status"}},
    {"removed",
     {"emu insert cpu inside", "cpu activate", "move gate", "emu remove", "cpu apdu 0084000008"}},
    {"noise", {"emu fault noise-stx 1122 once", "emu fault noise-ack 3344 once", "status"}},
};

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// What q8ctl showed for one command: what the user sees.
struct Shown {
    int status;
    std::string out;
    bool operator==(const Shown& o) const { return status == o.status && out == o.out; }
};

std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << "exit " << s.status << "\n" << s.out;
}

// Runs the q8ctl steps of a session against `port`, the library's trace
// appended to `trace`; control steps go to `emu` when there is one.
std::vector<Shown> RunSession(const ReplayCase& c, int port, const std::string& trace,
                              q8emu::Emulator* emu, const std::vector<std::string>& environment) {
    std::vector<Shown> shown;
    for (const std::string& step : c.steps) {
        if (step.rfind("emu ", 0) == 0) {
            if (emu != nullptr) {
                EXPECT_TRUE(AnswerSucceeded(emu->Execute(step.substr(4)))) << step;
            }
            continue;
        }
        std::vector<std::string> words = {"Q8_TRACE=" + trace};
        words.insert(words.end(), environment.begin(), environment.end());
        words.push_back(Q8CTL_PATH);
        words.push_back("--port");
        words.push_back(std::to_string(port));
        for (const std::string& w : Words(step)) words.push_back(w);
        const Outcome o = RunProgram("/usr/bin/env", words);
        shown.push_back({o.status, o.out});
    }
    return shown;
}

std::vector<q8emu::TraceRecord> Records(const std::string& path) {
    std::ifstream in(path);
    std::vector<q8emu::TraceRecord> records;
    std::string error;
    EXPECT_TRUE(q8emu::ReadTraceRecords(in, records, error)) << error;
    return records;
}

// How long each call took, in the order of the trace.
std::vector<int64_t> CallTimes(const std::vector<q8emu::TraceRecord>& records) {
    std::vector<int64_t> times;
    int64_t start = 0;
    for (const q8emu::TraceRecord& r : records) {
        if (r.event == "call") start = r.us;
        if (r.event == "result") times.push_back(r.us - start);
    }
    return times;
}

std::unique_ptr<q8emu::Emulator> ReplayEmulator(const std::string& trace,
                                                q8emu::ReplayOptions options,
                                                std::string* parted = nullptr) {
    q8emu::Recording recording;
    std::string error;
    EXPECT_TRUE(q8emu::ReadRecording(trace, recording, error)) << error;
    auto emu = std::make_unique<q8emu::Emulator>();
    emu->OpenPty();
    q8emu::InstallReaderModel(*emu);
    emu->SetReplay(std::move(recording), options, [parted](const std::string& text) {
        if (parted != nullptr) *parted = text;
    });
    emu->Start();
    return emu;
}

class ReplaySession : public EmulatorTest, public ::testing::WithParamInterface<ReplayCase> {
protected:
    ScratchFiles files;
};

TEST_P(ReplaySession, PlaysBackTheSameResultsBytesAndTimes) {
    const ReplayCase& c = GetParam();
    const std::string recorded = files.Path("recorded.trace");
    const std::vector<Shown> original = RunSession(c, emu->PortNumber(), recorded, emu.get(), {});

    const std::string replayed = files.Path("replayed.trace");
    auto player = ReplayEmulator(recorded, {true, true});
    const std::vector<Shown> again = RunSession(c, player->PortNumber(), replayed, nullptr, {});
    EXPECT_EQ(again, original);
    EXPECT_HAS(player->Execute("state"), "replay: step");
    EXPECT_LACKS(player->Execute("state"), "parted");

    const std::vector<int64_t> before = CallTimes(Records(recorded));
    const std::vector<int64_t> after = CallTimes(Records(replayed));
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        // A tenth of the recorded time; calls of a few milliseconds get as
        // much as a busy machine's scheduling adds.
        const int64_t slack = std::max<int64_t>(before[i] / 10, 5000);
        EXPECT_NEAR(after[i], before[i], slack) << "call " << i << " of " << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ReplaySession, ::testing::ValuesIn(kSessions),
                         [](const ::testing::TestParamInfo<ReplayCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

class Replay : public EmulatorTest {
protected:
    ScratchFiles files;
};

// Where the host sends another command than the recording holds, the replay
// says which frame parted, what it expected and what came; the models then
// answer it, or nothing does.
TEST_F(Replay, SaysWhereTheHostPartedAndHandsOverToTheModels) {
    const std::string recorded = files.Path("recorded.trace");
    const ReplayCase status{"status", {"status"}};
    ASSERT_EQ(RunSession(status, emu->PortNumber(), recorded, emu.get(), {})[0].status, 0);

    const ReplayCase other{"other", {"cpu activate"}};
    for (const bool model : {true, false}) {
        std::string parted;
        auto player = ReplayEmulator(recorded, {false, model}, &parted);
        const Shown s =
            RunSession(other, player->PortNumber(), files.Path("replayed.trace"), nullptr, {})[0];
        // Frame 1 is the connect, which matches; the activation parts.
        const std::string where =
            "parted at frame 2 (trace line 11): expected F2 00 00 03 43 31 30 03 B0, "
            "received F2 00 00 03 43 51 30 03 D0";
        EXPECT_HAS(parted, where);
        EXPECT_HAS(player->Execute("state"), where);
        // The models have no card inside; silence is a time-out.
        EXPECT_HAS(s.out, model ? "Q8_E_DEVICE_60" : "Q8_E_TIMEOUT");
    }
}

// A PSC the trace masked is played as a filler; a trace taken with the
// secrets shown plays them as they were.
TEST_F(Replay, MaskedSecretsAreFilledAndShownOnesPlayExactly) {
    Control("insert sle4442 inside");
    const ReplayCase read{"read", {"sle4442 read security 0 4 --activate"}};
    for (const bool shown : {false, true}) {
        const std::string recorded = files.Path(shown ? "shown.trace" : "masked.trace");
        const std::vector<std::string> env =
            shown ? std::vector<std::string>{"Q8_TRACE_SECRETS=1"} : std::vector<std::string>{};
        std::vector<std::string> steps = read.steps;
        if (shown) steps[0] += " --show-secrets";
        const ReplayCase c{"read", steps};
        const std::vector<Shown> original =
            RunSession(c, emu->PortNumber(), recorded, emu.get(), env);
        q8emu::Recording rec;
        std::string error;
        ASSERT_TRUE(q8emu::ReadRecording(recorded, rec, error)) << error;
        EXPECT_EQ(rec.maskedBytes == 0, shown);
        auto player = ReplayEmulator(recorded, {false, true});
        const std::vector<Shown> again =
            RunSession(c, player->PortNumber(), files.Path("replayed.trace"), nullptr, env);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].status, original[0].status) << again[0];
        if (shown) {
            EXPECT_EQ(again, original);
        }
    }
}

// q8ctl replay shows each call with its frames and result, and under --json
// one object a call; what the file holds reaches the terminal escaped.
TEST_F(Replay, Q8ctlShowsTheCallsFramesAndResults) {
    const std::string recorded = files.Path("recorded.trace");
    Control("fault silent once");
    const ReplayCase status{"status", {"status"}};
    RunSession(status, emu->PortNumber(), recorded, emu.get(), {});
    std::ofstream(recorded, std::ios::app) << "9 9 - note \x1b[2Jcleared\n";

    const Outcome text = RunQ8ctl({"replay", recorded});
    ASSERT_EQ(text.status, 0) << text.err;
    // The silent reader meets the connect: sent twice, no ACK either time.
    EXPECT_HAS(text.out, "Q8_Connect port=" + std::to_string(emu->PortNumber()));
    EXPECT_HAS(text.out, "-> frame 1 F2 00 00 03 43 30 33 03 B2");
    EXPECT_HAS(text.out, "timeout ack 1");
    EXPECT_HAS(text.out, "-> frame 2 F2 00 00 03 43 30 33 03 B2");
    EXPECT_HAS(text.out, "= Q8_E_CONNECT_FAILED 0x3002");
    EXPECT_HAS(text.out, "note \\x1B[2Jcleared");
    EXPECT_LACKS(text.out, "\x1b");

    const Outcome json = RunQ8ctl({"--json", "replay", recorded});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_HAS(json.out, "\"call\":\"Q8_Connect\"");
    EXPECT_HAS(json.out, "\"result\":\"Q8_E_CONNECT_FAILED\",\"code\":\"0x3002\"");
    EXPECT_HAS(json.out, "{\"line\":4,\"after_us\":");

    const Outcome missing = RunQ8ctl({"replay", files.Path("none.trace")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_HAS(missing.err, "next: give a file that Q8_TRACE=PATH wrote");
}

TEST_F(Replay, RefusesATraceOfAnOlderFormat) {
    const std::string path = files.Path("old.trace");
    ASSERT_TRUE(WriteFile(path, Bytes{}));
    std::ofstream(path) << "100 1 - trace q8api 1.1.0 secrets=masked\n"
                        << "101 1 - call Q8_Connect port=3001 baudRate=9600 address=0 "
                           "outHandle=out\n";
    q8emu::Recording rec;
    std::string error;
    EXPECT_FALSE(q8emu::ReadRecording(path, rec, error));
    EXPECT_HAS(error, "older release of the library (q8api 1.1.0)");
}

}  // namespace

#endif  // Q8CTL_PATH
