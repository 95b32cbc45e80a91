// q8emu's TCP control port on its own, with an executor that records what
// reached it: who may speak, what ends a connection, and that clients do
// not wait for one another.

#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control_port.h"
#include "support/control_client.h"

namespace {

using namespace std::chrono_literals;
using q8emu::ControlPort;
using q8emu::ControlPortLimits;
using q8test::ControlClient;

const std::string kSecret = "0123456789abcdef0123456789abcdef";
const std::string kAuthFirst =
    "error: authenticate first with 'auth SECRET' (the secret is in the control-secret file)";

// A control port on a free port, served on a thread of its own; commands
// answer "did LINE" (or `answer` when set).
class Served {
public:
    explicit Served(ControlPortLimits limits = {}, std::string answer = "")
        : answer_(std::move(answer)),
          port_(
              0, kSecret, [this](const std::string& line) { return Run(line); }, limits) {
        stop_ = eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { port_.Serve(stop_); });
    }
    ~Served() {
        const uint64_t one = 1;
        EXPECT_EQ(write(stop_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
        thread_.join();
        close(stop_);
    }
    uint16_t Port() const { return port_.Port(); }
    std::vector<std::string> Ran() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ran_;
    }

private:
    std::string Run(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        ran_.push_back(line);
        return answer_.empty() ? "did " + line + "\nok" : answer_ + "\nok";
    }
    std::mutex mutex_;
    std::vector<std::string> ran_;
    std::string answer_;
    ControlPort port_;
    int stop_ = -1;
    std::thread thread_;
};

TEST(EmuControlPort, TellsHttpFromControlLines) {
    const struct {
        const char* line;
        bool http;
    } rows[] = {
        {"GET / HTTP/1.1", true},
        {"POST /image HTTP/1.1", true},
        {"OPTIONS * HTTP/1.1", true},
        {"PRI * HTTP/2.0", true},
        {"POST", true},
        {"get /x http/1.0 HTTP/1.0", true},  // ends in the version
        {"Host: 127.0.0.1:4000", true},
        {"Content-Type:text/plain", true},
        {"  Origin: http://example.com", true},
        {"state", false},
        {"fault reply-raw F2:00:00", false},
        {"image save /tmp/x", false},
        {"auth 0123", false},
        {"# GET / HTTP/1.1", false},  // a comment has no words
        {"", false},
    };
    for (const auto& row : rows) EXPECT_EQ(q8emu::LooksLikeHttp(row.line), row.http) << row.line;
}

TEST(EmuControlPort, SplitsLinesAndDropsTheOverlong) {
    q8emu::LineSplitter lines(8);
    using Got = q8emu::LineSplitter::Got;
    std::string line;
    lines.Append("sta", 3);
    EXPECT_EQ(lines.Next(line), Got::Nothing);
    lines.Append("te\r\n0123456789abcdef", 20);  // the second line passes the bound unfinished
    ASSERT_EQ(lines.Next(line), Got::Line);
    EXPECT_EQ(line, "state");
    EXPECT_EQ(lines.Next(line), Got::Nothing);
    lines.Append("more\nok\n", 8);
    EXPECT_EQ(lines.Next(line), Got::TooLong);
    ASSERT_EQ(lines.Next(line), Got::Line);
    EXPECT_EQ(line, "ok");
    EXPECT_FALSE(lines.HasLine());
}

// What the first line of a connection gets, and whether the connection stays.
TEST(EmuControlPort, AFirstLineOtherThanTheSecretEndsTheConnection) {
    const struct {
        std::string first;
        std::string answer;  // "" for none at all
        bool staysOpen;
    } rows[] = {
        {"auth " + kSecret, "ok\n", true},
        {"auth  " + kSecret + "\r", "ok\n", true},
        {"auth " + kSecret.substr(0, 31) + "0", "error: wrong secret\n", false},
        {"auth " + kSecret + "0", "error: wrong secret\n", false},
        {"auth", "error: wrong secret\n", false},
        {"state", kAuthFirst + "\n", false},
        {"", kAuthFirst + "\n", false},
        {"GET / HTTP/1.1", "", false},
        {"POST / HTTP/1.1", "", false},
        {"Host: 127.0.0.1", "", false},
    };
    Served served;
    for (const auto& row : rows) {
        ControlClient client(served.Port());
        ASSERT_TRUE(client.Connected());
        ASSERT_TRUE(client.Send(row.first + "\nstate\n"));
        std::string got;
        if (row.staysOpen) {
            ASSERT_TRUE(client.ReadLine(got)) << row.first;
            EXPECT_EQ(got + "\n", row.answer) << row.first;
            EXPECT_EQ(client.Ask("faults"), "did state\nok");  // the second line ran
        } else {
            EXPECT_TRUE(client.WaitForEnd(got)) << row.first;
            EXPECT_EQ(got, row.answer) << row.first;
        }
    }
    // Only the authenticated clients' lines reached the emulator.
    EXPECT_EQ(served.Ran(), std::vector<std::string>({"state", "faults", "state", "faults"}));
}

TEST(EmuControlPort, AnHttpLineAfterTheSecretEndsTheConnectionUnanswered) {
    Served served;
    ControlClient client(served.Port());
    ASSERT_EQ(client.Ask("auth " + kSecret), "ok");
    ASSERT_TRUE(client.Send("state\nHost: 127.0.0.1\nimage save /tmp/x\n"));
    std::string rest;
    EXPECT_TRUE(client.WaitForEnd(rest));
    EXPECT_EQ(rest, "did state\nok\n");
    EXPECT_EQ(served.Ran(), std::vector<std::string>({"state"}));
}

TEST(EmuControlPort, ServesSeveralClientsAtOnce) {
    Served served;
    ControlClient first(served.Port()), second(served.Port()), third(served.Port());
    ASSERT_EQ(first.Ask("auth " + kSecret), "ok");
    // The first stays connected and says nothing; the others are answered.
    ASSERT_EQ(second.Ask("auth " + kSecret), "ok");
    EXPECT_EQ(second.Ask("state"), "did state\nok");
    ASSERT_TRUE(third.Send("auth "));  // half a line: nobody waits for the rest
    EXPECT_EQ(second.Ask("faults"), "did faults\nok");
    EXPECT_EQ(first.Ask("stats"), "did stats\nok");
    EXPECT_EQ(third.Ask(kSecret), "ok");
    EXPECT_EQ(third.Ask("log"), "did log\nok");
}

// A client that sends and never reads fills its socket; the others go on
// being answered, and it gets every answer once it reads.
TEST(EmuControlPort, AClientThatDoesNotReadHoldsNobodyUp) {
    Served served({}, std::string(256 * 1024, 'x'));
    ControlClient greedy(served.Port()), other(served.Port());
    ASSERT_EQ(greedy.Ask("auth " + kSecret), "ok");
    ASSERT_EQ(other.Ask("auth " + kSecret), "ok");
    std::string many;
    for (int i = 0; i < 40; ++i) many += "state\n";
    ASSERT_TRUE(greedy.Send(many));
    for (int i = 0; i < 3; ++i) {
        const std::string answer = other.Ask("faults");
        EXPECT_EQ(answer.size(), 256 * 1024 + 3) << answer.substr(0, 40);
    }
    for (int i = 0; i < 40; ++i) {
        const std::string answer = greedy.Ask("");  // an empty line: the executor's "did"
        ASSERT_EQ(answer.size(), 256 * 1024 + 3) << i;
    }
}

TEST(EmuControlPort, DropsIdleClientsAndTurnsAwayOneTooMany) {
    ControlPortLimits limits;
    limits.clients = 2;
    limits.idle = 300ms;
    limits.authenticate = 300ms;
    Served served(limits);
    ControlClient quiet(served.Port()), authenticated(served.Port());
    ASSERT_EQ(authenticated.Ask("auth " + kSecret), "ok");
    ControlClient tooMany(served.Port());
    std::string said;
    ASSERT_TRUE(tooMany.WaitForEnd(said));
    EXPECT_EQ(said,
              "error: the control port serves 2 clients at once: close one and connect again\n");
    // Past the limits both are dropped, with a word why.
    ASSERT_TRUE(quiet.WaitForEnd(said));
    EXPECT_EQ(said.rfind("error: not authenticated within ", 0), 0u) << said;
    ASSERT_TRUE(authenticated.WaitForEnd(said));
    EXPECT_EQ(said.rfind("error: idle for ", 0), 0u) << said;
    // The places are free again.
    ControlClient next(served.Port());
    EXPECT_EQ(next.Ask("auth " + kSecret), "ok");
}

TEST(EmuControlPort, AnOverlongFirstLineEndsTheConnection) {
    Served served;
    ControlClient client(served.Port());
    ASSERT_TRUE(client.Send("auth " + std::string(300, 'a')));  // no end of line yet
    std::string said;
    EXPECT_TRUE(client.WaitForEnd(said));
    EXPECT_EQ(said, kAuthFirst + "\n");
    EXPECT_TRUE(served.Ran().empty());
}

// The time to authenticate runs from accept, once: a client that sends a
// byte now and then, never a whole line, is dropped all the same.  With the
// limit restarted by each byte, 16 such clients held every place for ever.
TEST(EmuControlPort, TheTimeToAuthenticateIsNotRestartedByEachByte) {
    ControlPortLimits limits;
    limits.authenticate = 500ms;
    Served served(limits);
    ControlClient dripping(served.Port());
    const auto start = std::chrono::steady_clock::now();
    std::string said, part;
    bool ended = false;
    // A byte every 100 ms for up to 5 s: ten times the limit.
    while (!ended && std::chrono::steady_clock::now() - start < 5s) {
        if (!dripping.Send("a")) break;
        ended = dripping.WaitForEnd(part, 100ms);
        said += part;
    }
    if (!ended) ended = dripping.WaitForEnd(part, 1s);
    said += part;
    ASSERT_TRUE(ended) << "still served after 5 s of one byte every 100 ms";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(said.rfind("error: not authenticated within ", 0), 0u) << said;
    EXPECT_TRUE(served.Ran().empty());
}

}  // namespace
