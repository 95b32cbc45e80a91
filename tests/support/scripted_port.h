// A serial port made of a byte script and a virtual clock.  Bytes are queued
// with the virtual time at which they arrive; reads, waits and sleeps advance
// the clock exactly as the port time-outs would, so the 500 ms, 10 s and 20 s
// paths of the handshake run in microseconds.  A responder called after every
// write plays the reader.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "link/poll_wait.h"
#include "link/serial_port.h"
#include "q8api.h"

namespace q8test {

using Bytes = std::vector<uint8_t>;

class ScriptedPort final : public q8::SerialPort, public q8::PolledQueue {
public:
    struct Write {
        uint64_t at;
        Bytes bytes;
    };

    // Queue bytes arriving `delayMs` from now, `gapMs` apart.
    void Feed(const Bytes& bytes, uint64_t delayMs = 0, uint64_t gapMs = 0);

    uint64_t now = 0;         // virtual milliseconds
    uint32_t tickOffset = 0;  // TickCount() = now + tickOffset, wrapping at 32 bits
    std::function<void(ScriptedPort&, const Bytes& written)> onWrite;

    std::vector<Write> writes;
    int purges = 0;
    int sleeps = 0;
    bool closed = false;

    // Failure switches.
    bool writeFails = false;     // hard failure
    bool writeTimesOut = false;  // cut short by the time-out
    bool readFails = false;      // hard failure (device gone)
    bool purgeFails = false;
    bool queryFails = false;
    bool closeFails = false;

    size_t Pending() const { return input_.size(); }
    // Number of writes that were exactly one ENQ, and the rest (frames).
    int EnqCount() const;
    int FrameCount() const;

    // SerialPort
    bool WriteExact(const uint8_t* bytes, uint32_t count, bool& timedOut) override;
    bool ReadExact(uint8_t* buffer, uint32_t count, bool& timedOut, uint32_t& moved) override;
    q8::InputWait WaitForInput(uint32_t limitMs) override;
    bool Purge() override;
    bool Close() override;

    // PolledQueue
    uint32_t TickCount() override { return static_cast<uint32_t>(now + tickOffset); }
    void Sleep10() override;
    bool QueuedBytes(uint32_t& count) override;

private:
    struct Incoming {
        uint64_t at;
        uint8_t byte;
    };
    std::deque<Incoming> input_;
};

// A reply frame as the reader sends it.
Bytes PositiveReply(uint8_t cm, uint8_t pm, const Bytes& data, const char* status = "000",
                    uint8_t addr = 0);
Bytes NegativeReply(uint8_t cm, uint8_t pm, char e1, char e0, uint8_t addr = 0);
Bytes CardReply(uint8_t cm, uint8_t pm, const Bytes& data, uint8_t sw1, uint8_t sw2);
Bytes Frame(uint8_t addr, const Bytes& body);  // STX ADDR LEN body ETX BCC
Bytes Concat(const Bytes& a, const Bytes& b);

// A well-behaved reader: ACK after every frame, the given reply after every ENQ.
void AnswerWith(ScriptedPort& port, const Bytes& reply, uint64_t ackDelayMs = 1,
                uint64_t replyDelayMs = 1);

// Registers a reader object that talks over `port` (which it then owns) and
// returns its handle, as Q8_Connect would without the connect command.
Q8_HANDLE AttachReader(ScriptedPort* port, uint8_t address = 0);

}  // namespace q8test
