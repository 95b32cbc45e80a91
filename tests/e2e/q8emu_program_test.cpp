// The q8emu program: it prints where to connect, takes control commands on
// its standard input and on its loopback control port, and quits cleanly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixture.h"
#include "process.h"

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
    void Send(const std::string& line) { ASSERT_TRUE(child_.Send(line)); }
    int Wait() { return child_.Wait(5s); }

private:
    ChildProcess child_;
    std::string buffer_;
};

std::string AskOverTcp(int port, const std::string& line) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return "connect failed";
    }
    const std::string msg = line + "\n";
    if (write(fd, msg.data(), msg.size()) < 0) {
        close(fd);
        return "write failed";
    }
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (answer.find("ok\n") == std::string::npos && answer.find("error") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char chunk[512];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        answer.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
}

TEST(Q8emuProgram, PrintsThePortTakesCommandsAndQuits) {
    Program emu({"--control", "0"});
    const std::string portLine = emu.LineStartingWith("port ");
    ASSERT_NE(portLine, kNone);
    const int port = std::stoi(portLine);
    ASSERT_GE(port, 3000);
    const std::string control = emu.LineStartingWith("control 127.0.0.1:");
    ASSERT_NE(control, kNone);

    Q8_HANDLE h = nullptr;
    ASSERT_EQ(Q8_Connect(port, 9600, 0, &h), Q8_OK);
    // Standard input: a fault for the next command.
    emu.Send("fault bad-bcc once\n");
    EXPECT_EQ(emu.LineStartingWith("ok"), "");
    EXPECT_EQ(Q8_Initialize(h, '3', 0, nullptr, nullptr), Q8_E_BAD_REPLY);
    // The control port: the same language.
    EXPECT_NE(AskOverTcp(std::stoi(control), "fault negative 62 once").find("ok"),
              std::string::npos);
    EXPECT_EQ(Q8_Initialize(h, '3', 0, nullptr, nullptr), 0x4E03u);
    EXPECT_EQ(Q8_Initialize(h, '3', 0, nullptr, nullptr), Q8_OK);
    // Bad input is reported, not fatal.
    EXPECT_NE(AskOverTcp(std::stoi(control), "no-such-command").find("error"), std::string::npos);
    EXPECT_EQ(Q8_Disconnect(h), Q8_OK);

    emu.Send("quit\n");
    EXPECT_EQ(emu.Wait(), 0);
}

TEST(Q8emuProgram, EndsWhenItsInputCloses) {
    Program emu({});
    ASSERT_NE(emu.LineStartingWith("port "), kNone);
    emu.CloseInput();  // without a control port, the end of its input is its cue
    EXPECT_EQ(emu.Wait(), 0);
}

}  // namespace
