// Link faults the emulator can play, so the host's handling of each can be
// seen.  A fault is armed for the next command only (once) or for every
// command (always).  A command is one new frame: a second sending of the same
// frame, and the enquiries after it, belong to the same command, so each
// command takes a snapshot of the armed faults when its frame first arrives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control.h"
#include "reply.h"

namespace q8emu {

// Each fault is one entry of the table in faults.cpp: its name, its
// arguments, its help line and what it does to a command (FaultEffects).
// Adding a fault is a name here and its entry there; only a fault that does
// something no field of FaultEffects can say needs a new field, played by
// the link engine at the one step it belongs to.
enum class FaultKind : uint8_t {
    Silent,
    AckSecond,
    WrongAck,
    NoReply,
    NoiseAck,
    NoiseStx,
    Torn,
    BadBcc,
    Len1019,
    ShortLen,
    BadType,
    Negative,
    Delay,
    Babble,
    ReplyData,
    ReplyStatus,
    ReplyRaw,
    kCount,
};

constexpr size_t kFaultCount = static_cast<size_t>(FaultKind::kCount);

enum class FaultMode : uint8_t { Off, Once, Always };

struct FaultArgs {
    uint8_t byte = 0;
    uint8_t e1 = 0;
    uint8_t e0 = 0;
    StatusBytes status{};
    uint32_t ms = 0;
    std::vector<uint8_t> bytes;
};

// What the faults armed for one command do to it, step by step as the link
// engine answers.  The defaults are a reader without faults.  Byte strings
// point into the FaultPlan that holds the faults' arguments.
struct FaultEffects {
    static constexpr unsigned kNoSending = ~0u;

    // The answer to the command frame.
    unsigned firstAnsweredSending = 1;  // earlier sendings get nothing (kNoSending: none)
    uint32_t delayMs = 0;               // before every answer, the ACK and each reply
    const std::vector<uint8_t>* beforeAck = nullptr;
    std::optional<uint8_t> ack;  // in place of ACK (not counted as one)
    std::optional<uint32_t>
        babbleMs;  // noise in place of the ACK until the next frame, or this long

    // The reply: where it comes from (the raw bytes, standing for the whole
    // frame, before all else; then a negative reply; then given data; else
    // the device runs the command) ...
    const std::vector<uint8_t>* rawReply = nullptr;
    std::optional<std::pair<uint8_t, uint8_t>> negative;  // E1 E0
    const std::vector<uint8_t>* replyData = nullptr;
    std::optional<StatusBytes> replyStatus;  // a positive reply's status bytes
    // ... and what is done to its frame.
    std::optional<uint8_t> replyType;      // in place of 'P' / 'N'
    std::optional<uint8_t> cutLen;         // LEN below the body's, the body cut to it
    std::optional<uint16_t> announcedLen;  // LEN_H LEN_L over the true one (unless cut)
    bool bccInverted = false;

    // The answer to each ENQ.
    bool noReply = false;
    const std::vector<uint8_t>* beforeStx = nullptr;
    bool tornFirstEnq = false;  // the first ENQ gets half the reply
};

// The faults that apply to one command, and what they do to it.
struct FaultPlan {
    FaultPlan() = default;
    FaultPlan(const FaultPlan&) = delete;  // effects point into args
    FaultPlan& operator=(const FaultPlan&) = delete;

    std::array<FaultArgs, kFaultCount> args{};  // of the faults that apply
    FaultEffects effects;
};

class FaultTable {
public:
    // Byte strings given to a fault are kept to this size.
    static constexpr size_t kMaxBytes = 2048;
    static constexpr uint32_t kDefaultBabbleMs = 30000;
    static constexpr uint32_t kMaxMs = 600000;

    void Arm(FaultKind kind, FaultMode mode, FaultArgs args = FaultArgs{});
    void Disarm(FaultKind kind) { Arm(kind, FaultMode::Off); }
    void ClearAll();
    FaultMode ModeOf(FaultKind kind) const;

    // Fills plan with what applies to the command that starts now, and what
    // it does, and disarms the faults that were armed once.  Reuses plan's
    // storage.
    void TakeForCommand(FaultPlan& plan);

    // One line per armed fault ("silent once", "wrong-ack 15 always"), or
    // "none".
    std::string Describe() const;

    // The words after "fault": NAME [ARGS] [once|always|off].  Throws
    // ControlError for an unknown name or bad arguments.
    void ArmFromWords(const ControlArgs& words);

    static const char* Name(FaultKind kind);
    static bool Lookup(const std::string& name, FaultKind& kind);
    static std::string Help();  // one line per fault: name, arguments, effect

private:
    mutable std::mutex mutex_;
    std::array<FaultMode, kFaultCount> modes_{};
    std::array<FaultArgs, kFaultCount> args_{};
    size_t armed_ = 0;
};

}  // namespace q8emu
