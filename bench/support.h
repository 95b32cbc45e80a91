// What every benchmark stands on: an emulated reader on its own
// pseudo-terminal with the library connected to it, the bytes one
// transaction put on the line, and the floor those bytes set: two bare
// write/read round trips on the same pseudo-terminal with no protocol at
// either end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator.h"
#include "q8api.h"

namespace q8bench {

using Bytes = std::vector<uint8_t>;

// Line speed the library is told; on a pseudo-terminal it paces nothing, the
// emulator's pacing does.
constexpr uint32_t kConnectBaud = 115200;

// One emulator on a fresh pseudo-terminal, optionally pacing its line, and
// the library connected to it.  Set-up failures land in error(), never in an
// exception, so a benchmark can skip with the reason.
class Rig {
public:
    explicit Rig(uint32_t paceBaud = 0);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    q8emu::Emulator& emu() { return *emu_; }
    Q8_HANDLE handle() const { return handle_; }

    // Connects the library (again), to the emulator's pseudo-terminal or to
    // the port given (a line that leads to it); false with error() set when
    // it fails.
    bool Connect(int port = -1);
    void Disconnect();

    // Runs a control line; false with error() set unless it answers "ok".
    bool Control(const std::string& line);

    // The emulator side of the pseudo-terminal, for a responder of our own
    // while the emulator is stopped; -1 when it cannot be found.
    int MasterFd();

private:
    std::unique_ptr<q8emu::Emulator> emu_;
    Q8_HANDLE handle_ = nullptr;
    std::string error_;
    int master_ = -1;
};

// The bytes of one transaction on the line: the command frame, the answer to
// it (ACK), ENQ, the reply.
struct Exchange {
    Bytes frame;
    Bytes ack;
    Bytes reply;
    size_t WireBytes() const { return frame.size() + ack.size() + 1 + reply.size(); }
};

// Reads the exchange of the one transaction the emulator saw since its log
// was last cleared.  False, with why, unless it was exactly one frame, one
// ACK, one ENQ and one reply: a retry would not be the exchange we time.
bool CaptureExchange(const q8emu::Emulator& emu, Exchange& exchange, std::string& why);

// The emulator's side of the line without the protocol: a thread that reads
// a request of known size and writes its answer (the frame -> the ACK, ENQ
// -> the reply), the way the emulator's link does it (poll, read, write).
// The emulator must be stopped while a Responder lives.
class Responder {
public:
    Responder(int masterFd, const Exchange& exchange);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    void Run();

    const int master_;
    const Exchange exchange_;
    int stop_ = -1;
    std::thread thread_;
    std::string error_;
};

// The floor: two bare round trips of an exchange's bytes.  The client writes
// the frame to the device side and reads the ACK, writes ENQ and reads the
// reply, with plain blocking calls; a Responder answers.  The library must
// not be connected while a Floor lives.
class Floor {
public:
    Floor(int masterFd, const std::string& slavePath, const Exchange& exchange);
    ~Floor();
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // One exchange; false when a transfer failed (error() says which).
    bool RoundTrips();

private:
    const Exchange exchange_;
    int client_ = -1;
    std::unique_ptr<Responder> responder_;
    std::string error_;
};

// Seconds a paced line needs for n bytes at baud, 10 bits a byte.
inline double WireSeconds(size_t bytes, uint32_t baud) {
    return 10.0 * static_cast<double>(bytes) / baud;
}

// The result code's name, for messages.
std::string ResultName(Q8_RESULT r);

}  // namespace q8bench
