// The q8emu program: it prints where to connect, takes control commands on
// its standard input and, from clients that know its secret, on its loopback
// control port, and quits cleanly.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "process.h"
#include "support/control_client.h"

using namespace q8e2e;

namespace {

const std::string kNone = "<no such line>";

// q8emu as a child process, read a line at a time.
class Program {
public:
    explicit Program(const std::vector<std::string>& args) : child_(Q8EMU_PATH, args) {}

    // The next line the program prints that starts with `prefix`, within a bound.
    std::string LineStartingWith(const std::string& prefix) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
                continue;
            }
            if (std::chrono::steady_clock::now() > deadline) return kNone;
            if (!child_.ReadOutput(buffer_, 100ms)) return kNone;
        }
    }

    void CloseInput() { child_.CloseInput(); }
    pid_t Pid() const { return child_.Pid(); }
    void Send(const std::string& line) { ASSERT_TRUE(child_.Send(line)); }
    int Wait() { return child_.Wait(5s); }
    // Asks it to end, if it still runs, so that it removes its files.
    void Quit() {
        if (child_.Send("quit\n")) child_.Wait(5s);
    }

private:
    ChildProcess child_;
    std::string buffer_;
};

// q8emu with a control port, and where it said to reach it.
struct Controlled {
    explicit Controlled(std::vector<std::string> args = {})
        : program([&] {
              args.insert(args.begin(), {"--control", "0"});
              return args;
          }()) {
        const std::string portLine = program.LineStartingWith("port ");
        if (portLine != kNone) port = std::stoi(portLine);
        const std::string control = program.LineStartingWith("control 127.0.0.1:");
        if (control != kNone) controlPort = static_cast<uint16_t>(std::stoi(control));
        secretFile = program.LineStartingWith("control-secret ");
    }
    ~Controlled() { program.Quit(); }
    bool Ready() const { return port >= 3000 && controlPort != 0 && secretFile != kNone; }
    // A control client past the secret.
    std::unique_ptr<q8test::ControlClient> Client() {
        auto client = std::make_unique<q8test::ControlClient>(controlPort);
        EXPECT_EQ(client->Ask("auth " + q8test::ReadSecret(secretFile)), "ok");
        return client;
    }

    Program program;
    int port = -1;
    uint16_t controlPort = 0;
    std::string secretFile;
};

// The processor time a process has used so far, user and system.
std::chrono::milliseconds CpuTime(pid_t pid) {
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    // After the name in parentheses: state, then 10 fields before utime and stime.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;
    long long user = 0, system = 0;
    fields >> user >> system;
    return std::chrono::milliseconds((user + system) * 1000 / sysconf(_SC_CLK_TCK));
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

TEST(Q8emuProgram, PrintsThePortTakesCommandsAndQuits) {
    Controlled emu;
    ASSERT_TRUE(emu.Ready());

    Q8_HANDLE h = nullptr;
    ASSERT_EQ(Q8_Connect(emu.port, 9600, 0, &h), Q8_OK);
    // Standard input: a fault for the next command.
    emu.program.Send("fault bad-bcc once\n");
    EXPECT_EQ(emu.program.LineStartingWith("ok"), "");
    EXPECT_EQ(Q8_Initialize(h, '3', 0, nullptr, nullptr), Q8_E_BAD_REPLY);
    // The control port: the same language, once the secret is given.
    auto client = emu.Client();
    EXPECT_EQ(client->Ask("fault negative 62 once"), "ok");
    EXPECT_EQ(Q8_Initialize(h, '3', 0, nullptr, nullptr), 0x4E03u);
    EXPECT_EQ(Q8_Initialize(h, '3', 0, nullptr, nullptr), Q8_OK);
    // Bad input is reported, not fatal.
    EXPECT_EQ(client->Ask("no-such-command").rfind("error: unknown command", 0), 0u);
    EXPECT_EQ(Q8_Disconnect(h), Q8_OK);

    emu.program.Send("quit\n");
    EXPECT_EQ(emu.program.Wait(), 0);
}

// The secret: 32 hex digits in a file of the user's alone, in a directory of
// its own, both gone when q8emu ends.
TEST(Q8emuProgram, KeepsItsSecretInAPrivateFileThatGoesWithIt) {
    Controlled emu;
    ASSERT_TRUE(emu.Ready());
    const std::string dir = emu.secretFile.substr(0, emu.secretFile.rfind('/'));
    EXPECT_EQ(ModeOf(emu.secretFile), 0600u);
    EXPECT_EQ(ModeOf(dir), 0700u);
    const std::string text = ReadText(emu.secretFile);
    ASSERT_EQ(text.size(), 33u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), 32u);
    EXPECT_EQ(text.back(), '\n');

    // Another run has another secret.
    Controlled other;
    ASSERT_TRUE(other.Ready());
    EXPECT_NE(q8test::ReadSecret(other.secretFile), q8test::ReadSecret(emu.secretFile));
    q8test::ControlClient wrong(other.controlPort);
    EXPECT_EQ(wrong.Ask("auth " + q8test::ReadSecret(emu.secretFile)), "error: wrong secret");

    auto client = emu.Client();
    EXPECT_EQ(client->Ask("quit"), "ok");
    EXPECT_EQ(emu.program.Wait(), 0);
    EXPECT_FALSE(Exists(emu.secretFile));
    EXPECT_FALSE(Exists(dir));
}

// --control-secret FILE: replaced if it is there, never written through a link.
TEST(Q8emuProgram, WritesTheSecretWhereAskedButNeverThroughALink) {
    ScratchFiles files;
    const std::string secret = files.Path("secret");
    {
        std::ofstream(secret) << "an old secret\n";
        chmod(secret.c_str(), 0644);
        Controlled emu({"--control-secret", secret});
        ASSERT_TRUE(emu.Ready());
        EXPECT_EQ(emu.secretFile, secret);
        EXPECT_EQ(ModeOf(secret), 0600u);
        EXPECT_EQ(q8test::ReadSecret(secret).size(), 32u);
        EXPECT_TRUE(q8emu::AnswerSucceeded(emu.Client()->Ask("state")));
        emu.program.Send("quit\n");
        EXPECT_EQ(emu.program.Wait(), 0);
        EXPECT_FALSE(Exists(secret));
    }
    const std::string target = files.Path("target");
    std::ofstream(target) << "keep me\n";
    ASSERT_EQ(symlink(target.c_str(), secret.c_str()), 0);
    const Outcome refused = RunProgram(Q8EMU_PATH, {"--control", "0", "--control-secret", secret});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("symbolic link"), std::string::npos) << refused.err;
    EXPECT_EQ(q8test::ReadSecret(target), "keep me");
}

// What a web page can make a browser send: a cross-site POST to the loopback
// port with commands in its body.  The connection ends at its first line.
TEST(Q8emuProgram, AnHttpRequestEndsTheConnectionBeforeItsBody) {
    ScratchFiles files;
    const std::string written = files.Path("from-the-web");
    Controlled emu({"--card", "sle4442"});
    ASSERT_TRUE(emu.Ready());
    q8test::ControlClient browser(emu.controlPort);
    ASSERT_TRUE(
        browser.Send("POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(emu.controlPort) +
                     "\r\nContent-Type: text/plain\r\nContent-Length: 40\r\n\r\n"
                     "state\nimage save " +
                     written + "\n"));
    std::string answer;
    EXPECT_TRUE(browser.WaitForEnd(answer));
    EXPECT_EQ(answer, "");
    // The emulator goes on, and ran nothing of it.
    auto client = emu.Client();
    EXPECT_TRUE(q8emu::AnswerSucceeded(client->Ask("stats")));
    EXPECT_FALSE(Exists(written));
}

// Once its standard input has ended, q8emu with a control port waits for
// its clients without using the processor (a closed pipe stays readable
// for poll(), and kept it spinning).
TEST(Q8emuProgram, IdlesAndServesItsControlPortOnceItsInputEnds) {
    Controlled emu;
    ASSERT_TRUE(emu.Ready());
    auto client = emu.Client();
    emu.program.CloseInput();
    ASSERT_TRUE(q8emu::AnswerSucceeded(client->Ask("state")));
    const std::chrono::milliseconds before = CpuTime(emu.program.Pid());
    std::this_thread::sleep_for(1s);
    // A spin takes the whole second; an idle program a few milliseconds.
    EXPECT_LT((CpuTime(emu.program.Pid()) - before).count(), 250);
    EXPECT_TRUE(q8emu::AnswerSucceeded(emu.Client()->Ask("stats")));
    EXPECT_EQ(client->Ask("quit"), "ok");
    EXPECT_EQ(emu.program.Wait(), 0);
}

TEST(Q8emuProgram, PrintsItsVersionAndHelp) {
    for (const char* option : {"--version", "-V"}) {
        const Outcome o = RunProgram(Q8EMU_PATH, {option});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, std::string("q8emu ") + Q8API_VERSION_STRING + "\n") << option;
    }
    for (const char* option : {"--help", "-h"}) {
        const Outcome o = RunProgram(Q8EMU_PATH, {option});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out.rfind("usage: q8emu ", 0), 0u) << option;
    }
}

// docs/emulator/link.md holds the help text word for word, below a marker.
TEST(Q8emuProgram, TheLinkPageShowsTheHelpAsItIs) {
    // The source tree is the one the export list came from.
    const std::string def = Q8API_DEF_PATH;
    const std::string page = def.substr(0, def.rfind("include/")) + "docs/emulator/link.md";
    std::ifstream in(page);
    ASSERT_TRUE(in) << page;
    std::string line, shown;
    bool marked = false, inside = false;
    while (std::getline(in, line)) {
        if (inside) {
            if (line == "```") break;
            shown += line + "\n";
        } else if (marked) {
            ASSERT_EQ(line.rfind("```", 0), 0u) << "a fenced block follows the marker";
            inside = true;
        } else {
            marked = line == "<!-- q8emu --help -->";
        }
    }
    ASSERT_TRUE(inside) << page << " has no '<!-- q8emu --help -->' block";
    EXPECT_EQ(shown, RunProgram(Q8EMU_PATH, {"--help"}).out)
        << "paste the output of q8emu --help into " << page;
}

// Options as getopt_long reads them; what is wrong is named, with exit 2.
TEST(Q8emuProgram, ReadsItsOptionsTheUsualWay) {
    {
        Program emu({"--control=0", "--pace=0", "-t", "--card=sle4442", "--"});
        EXPECT_NE(emu.LineStartingWith("control 127.0.0.1:"), kNone);
        emu.Send("quit\n");
        EXPECT_EQ(emu.Wait(), 0);
    }
    const struct {
        std::vector<std::string> args;
        std::string says;
    } rows[] = {
        {{"--bogus"}, "unknown or ambiguous option '--bogus'"},
        {{"-x"}, "unknown or ambiguous option '-x'"},
        {{"--contr", "0"}, "unknown or ambiguous option '--contr'"},
        {{"--trace=1"}, "option '--trace' takes no value"},
        {{"--device"}, "option '--device' needs a value"},
        {{"-b"}, "option '-b' needs a value"},
        {{"--baud=fast"}, "bad --baud 'fast'"},
        {{"--control", "70000"}, "bad --control '70000'"},
        {{"-c", "nope"}, "unknown card family 'nope'"},
        {{"--", "--trace"}, "unexpected argument '--trace'"},
        {{"--control-secret=/tmp/x"}, "give --control PORT too"},
        {{"--image", "x"}, "give both"},
    };
    for (const auto& row : rows) {
        const Outcome o = RunProgram(Q8EMU_PATH, row.args);
        EXPECT_EQ(o.status, 2) << row.args[0];
        EXPECT_EQ(o.err.rfind("q8emu: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(row.says), std::string::npos) << o.err;
    }
}

TEST(Q8emuProgram, EndsWhenItsInputCloses) {
    Program emu({});
    ASSERT_NE(emu.LineStartingWith("port "), kNone);
    emu.CloseInput();  // without a control port, the end of its input is its cue
    EXPECT_EQ(emu.Wait(), 0);
}

}  // namespace
