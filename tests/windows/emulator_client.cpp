/*
 * Steers a running q8emu over a loopback TCP connection, one text command at a time. RunnerLines
 * turns the environment variable into connection details, and Open must succeed with one of them
 * before commands get through. Execute sends a command and gathers the reply through ReadLine;
 * Control, Stats and Log build on it and differ in how they read the text. Bytes received past the
 * end of a line wait in pending_ for the next ReadLine, and problem_ holds the reason when Open or
 * Control fails.
 */
#include "emulator_client.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace q8win {

namespace {

// Takes blank-separated words of two characters, so "0A 1F" appends 0x0A and 0x1F while "0A1F" is
// refused. Bytes read before a bad word stay in out, which is why Log clears them. Empty text
// succeeds and adds nothing.
bool ParseHex(const std::string& text, Bytes& out) {
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(word.c_str(), &end, 16);
        if (word.size() != 2 || *end != '\0' || v > 0xFF) return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// Answers carry no length, so this test is what ends the reading in Execute.
bool IsLastLine(const std::string& line) { return line == "ok" || line.rfind("error", 0) == 0; }

}  // namespace

std::vector<Line> RunnerLines(std::string& problem) {
    std::vector<Line> lines;
    const char* text = std::getenv("Q8_WINDOWS_LINES");
    if (text == nullptr || *text == '\0') {
        problem = "Q8_WINDOWS_LINES is not set: run this program through scripts/windows-tests.sh";
        return lines;
    }
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        Line line;
        int com = 0;
        unsigned control = 0;
        // %n stores the number of characters read and is not counted in sscanf's result, hence the
        // comparison with 2. "5:40125:Z:\tmp\key" gives com 5, control 40125 and fileAt 8; fileAt
        // stays 0 when the second colon is absent.
        int fileAt = 0;
        // The file's name is the rest of the item: a Windows path has a colon.
        if (std::sscanf(item.c_str(), "%d:%u:%n", &com, &control, &fileAt) != 2 || fileAt == 0 ||
            static_cast<size_t>(fileAt) == item.size() || control == 0 || control > 65535) {
            problem =
                "Q8_WINDOWS_LINES holds a malformed item '" + item + "' (want COM:PORT:SECRETFILE)";
            // One bad item drops the lines already parsed, so an empty result comes with a reason
            // in problem.
            return {};
        }
        line.com = com;
        line.controlPort = static_cast<uint16_t>(control);
        line.secretFile = item.substr(static_cast<size_t>(fileAt));
        lines.push_back(line);
    }
    return lines;
}

EmulatorClient::~EmulatorClient() {
    // All bits set marks a client that never stored a socket.
    if (socket_ != ~uintptr_t{0}) closesocket(static_cast<SOCKET>(socket_));
}

bool EmulatorClient::Open(uint16_t controlPort, const std::string& secretFile) {
    std::string secret;
    std::ifstream in(secretFile);
    if (!std::getline(in, secret) || secret.empty()) {
        problem_ = "cannot read q8emu's secret from " + secretFile;
        return false;
    }
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        problem_ = "WSAStartup failed";
        return false;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        problem_ = "socket failed: " + std::to_string(WSAGetLastError());
        return false;
    }
    // The limit applies to each recv, so a silent emulator makes ReadLine fail instead of blocking
    // the tests.
    const DWORD limitMs = 10000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limitMs), sizeof limitMs);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(controlPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        problem_ = "cannot reach q8emu on 127.0.0.1:" + std::to_string(controlPort) + " (" +
                   std::to_string(WSAGetLastError()) + ")";
        closesocket(s);
        return false;
    }
    // Stored before the secret is sent, since Execute refuses to work without a socket. After a
    // refusal the destructor still closes it.
    socket_ = static_cast<uintptr_t>(s);
    const std::string answer = Execute("auth " + secret);
    if (answer != "ok") {
        problem_ = "q8emu on 127.0.0.1:" + std::to_string(controlPort) +
                   " refused the secret from " + secretFile + ": " + answer;
        return false;
    }
    return true;
}

bool EmulatorClient::ReadLine(std::string& line) {
    for (;;) {
        // One recv may bring half a line or several, so the buffer is searched before more is
        // read. With "a\nb" pending, the call returns "a" and leaves "b".
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        char buf[4096];
        const int n = ::recv(static_cast<SOCKET>(socket_), buf, sizeof buf, 0);
        // Zero means the connection was closed, a negative value an error or the timeout.
        if (n <= 0) return false;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

std::string EmulatorClient::Execute(const std::string& command) {
    if (socket_ == ~uintptr_t{0}) return "error: not connected";
    const std::string text = command + "\n";
    if (::send(static_cast<SOCKET>(socket_), text.data(), static_cast<int>(text.size()), 0) !=
        static_cast<int>(text.size()))
        return "error: send failed";
    std::string answer;
    std::string line;
    while (ReadLine(line)) {
        answer += line;
        if (IsLastLine(line)) return answer;
        answer += '\n';
    }
    // The lines gathered so far each end in a newline, so the error text forms a last line of its
    // own and AnswerSucceeded returns false.
    return answer + "error: no answer";
}

bool AnswerSucceeded(const std::string& answer) {
    const size_t last = answer.rfind('\n');
    // For "enqs 3\nok" the newline is at 6 and the text from 7 on is compared; an answer of one
    // line is compared whole.
    return answer.substr(last == std::string::npos ? 0 : last + 1) == "ok";
}

bool EmulatorClient::Control(const std::string& command) {
    const std::string answer = Execute(command);
    if (AnswerSucceeded(answer)) return true;
    problem_ = command + ": " + answer;
    return false;
}

LinkStats EmulatorClient::Stats() {
    LinkStats s;
    std::istringstream lines(Execute("stats"));
    std::string name;
    uint64_t value = 0;
    // The closing "ok" has no number after it, so the extraction fails and ends the loop. "error:
    // not connected" ends it at once and leaves the counters at zero. A name not listed below is
    // passed over.
    while (lines >> name >> value) {
        if (name == "good-frames")
            s.goodFrames = value;
        else if (name == "commands")
            s.commands = value;
        else if (name == "repeats")
            s.repeats = value;
        else if (name == "damaged-frames")
            s.damagedFrames = value;
        else if (name == "enqs")
            s.enqs = value;
        else if (name == "noise-bytes")
            s.noiseBytes = value;
        else if (name == "acks")
            s.acks = value;
        else if (name == "replies")
            s.replies = value;
        else if (name == "bytes-sent")
            s.bytesSent = value;
    }
    return s;
}

std::vector<LogLine> EmulatorClient::Log() {
    std::vector<LogLine> log;
    std::istringstream lines(Execute("log 100000"));
    std::string line;
    while (std::getline(lines, line)) {
        if (IsLastLine(line) || line == "log empty") continue;
        LogLine entry;
        const size_t space = line.find(' ');
        entry.kind = line.substr(0, space);
        // A damaged frame names its damage in parentheses before the bytes.
        std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        // Without a closing parenthesis find gives npos, and npos + 1 wraps to 0: nothing is
        // erased and ParseHex then refuses the text.
        if (!rest.empty() && rest[0] == '(') rest.erase(0, rest.find(')') + 1);
        if (!ParseHex(rest, entry.bytes)) entry.bytes.clear();
        log.push_back(entry);
    }
    return log;
}

std::vector<Bytes> EmulatorClient::Commands() {
    std::vector<Bytes> frames;
    for (const LogLine& e : Log())
        if (e.kind == "command") frames.push_back(e.bytes);
    return frames;
}

bool EmulatorClient::Reset() {
    // Stops at the first command refused, so problem_ names that one.
    return Control("clear") && Control("pace 0") && Control("stats reset");
}

void EmulatorClient::Pause() { ::Sleep(5); }

}  // namespace q8win
