// The device side of the handshake on one file descriptor: takes command
// frames, answers them with ACK, runs them through the device, and answers
// each ENQ with the reply, playing whatever faults are armed: each step
// reads what the command's faults do at that step (FaultEffects) and knows
// no fault by name.  One thread runs it; everything it shares with other threads goes through
// Device, FaultTable and Observer, each with its own lock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "device.h"
#include "faults.h"
#include "host_parser.h"
#include "link/frame_secrets.h"
#include "observer.h"

namespace q8emu {

class LinkEngine {
public:
    LinkEngine(Device& device, FaultTable& faults, Observer& observer);
    LinkEngine(const LinkEngine&) = delete;
    LinkEngine& operator=(const LinkEngine&) = delete;

    // Serves fd (non-blocking, raw) until stopFd turns readable (returns "")
    // or the line fails (returns what happened).  Starts with a clean link
    // state each time.
    std::string Run(int fd, int stopFd);
    // The same, taking `pending` first as if it had just been read: the
    // bytes a replay stopped at, for the models to answer.
    std::string Run(int fd, int stopFd, const std::vector<uint8_t>& pending);

    // Line pacing: bytes sent are spaced as on a line of this many bits per
    // second (10 bits a byte) and a received frame counts as complete when
    // its last byte would have arrived at that rate.  0 turns it off.
    void SetPace(uint32_t baud) { paceBaud_.store(baud); }
    uint32_t Pace() const { return paceBaud_.load(); }

    // The command in progress, for the "state" command.
    std::string StateText() const;

private:
    struct Chunk {
        size_t length;
        size_t sent;
        int64_t readyNs;
    };

    void ResetSession();
    // One pass of Run, each returning when it next has something to do (or
    // kNever): the bytes received, the babble, the line.
    int64_t TakeInput(int64_t nowNs);
    int64_t KeepBabbling(int64_t nowNs);
    // Waits for the line, the stop descriptor or wakeNs and reads what came;
    // false when Run must end (failure_ says why, empty for a stop).
    bool AwaitLine(int fd, int stopFd, int64_t wakeNs);
    bool ReadLine(int fd);

    void Handle(const HostEvent& ev, int64_t nowNs);
    void OnGoodFrame(const HostEvent& ev, int64_t nowNs);
    bool IsRepeat(const HostEvent& ev) const;
    void StartCommand(const HostEvent& ev);
    void OnEnq(int64_t nowNs);
    // The reply to the current command, built once: from the device or the
    // faults (MakeReply), then laid into its frame (EncodeReply).
    void TakeCommand();
    void MakeReply();
    size_t EncodeReply();
    void StopBabble();
    int64_t ReadyTime(int64_t nowNs) const;

    // Output queue: chunks of bytes, each sent no earlier than its ready time.
    // Logged and traced unless Quiet (the babble); an Ack is one known byte,
    // everything else is read by the secret rule as a reply to the command.
    enum class Sent : uint8_t { Quiet, Ack, Reply };
    void Send(const uint8_t* p, size_t n, int64_t readyNs, Sent what);
    // Which bytes of a frame received, or of bytes sent, carry a PSC or a
    // key (secret_), or null for none.
    const bool* MarkCommand(const uint8_t* frame, size_t n);
    const bool* MarkReply(const uint8_t* bytes, size_t n);
    void ClearOutput();
    // Writes what is due; returns the next time something will be due (or
    // kNever).  Sets failure_ when the line fails.
    int64_t Flush(int fd, int64_t nowNs);
    void PublishState();

    static constexpr int64_t kNever = INT64_MAX;
    static constexpr uint8_t kBabbleByte = 0x55;

    Device& device_;
    FaultTable& faults_;
    Observer& observer_;
    std::atomic<uint32_t> paceBaud_{0};
    int64_t byteNs_ = 0;  // 0 while pacing is off

    HostByteParser parser_;
    q8::FrameSecretRule secrets_;
    std::array<bool, FaultTable::kMaxBytes + kMaxFrame> secret_{};
    std::array<uint8_t, 4096> in_{};
    size_t inPos_ = 0;
    size_t inLen_ = 0;
    int64_t inArrivalNs_ = 0;
    int64_t rxLineFreeNs_ = 0;
    bool deferred_ = false;
    HostEvent deferredEvent_{};
    int64_t deferredDueNs_ = 0;

    // The current command: its frame, how often it came, its reply.
    bool haveCommand_ = false;
    std::array<uint8_t, kMaxFrame> frame_{};
    size_t frameLen_ = 0;
    unsigned sendings_ = 0;
    bool taken_ = false;
    bool enqSinceFrame_ = false;
    unsigned enqs_ = 0;
    FaultPlan plan_;
    Reply reply_;
    std::array<uint8_t, kMaxFrame> body_{};
    std::array<uint8_t, FaultTable::kMaxBytes + kMaxFrame> replyFrame_{};
    size_t replyLen_ = 0;

    bool babbling_ = false;
    int64_t babbleReadyNs_ = 0;
    int64_t babbleEndNs_ = 0;

    std::array<uint8_t, 16384> out_{};
    size_t outFront_ = 0;
    size_t outEnd_ = 0;
    std::array<Chunk, 64> chunks_{};
    size_t chunkCount_ = 0;
    int64_t txLineFreeNs_ = 0;
    bool wantWrite_ = false;
    std::string failure_;

    struct Snapshot {
        bool haveCommand = false;
        uint8_t cm = 0;
        uint8_t pm = 0;
        unsigned sendings = 0;
        bool taken = false;
        unsigned enqs = 0;
        size_t replyLen = 0;
        bool babbling = false;
    };
    mutable std::mutex stateMutex_;
    Snapshot snapshot_;
};

}  // namespace q8emu
