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
#include <string>
#include <vector>

#include "control.h"
#include "reply.h"

namespace q8emu {

enum class FaultKind : uint8_t {
    Silent,       // no answer at all to the frame
    AckSecond,    // ignore the first sending, ACK the second
    WrongAck,     // send args.byte instead of ACK
    NoReply,      // ACK, but nothing after ENQ
    NoiseAck,     // args.bytes before the ACK
    NoiseStx,     // args.bytes before the reply's STX
    Torn,         // first ENQ: about half the reply, then nothing
    BadBcc,       // reply with a wrong BCC
    Len1019,      // reply header announcing LEN 1019, then some bytes
    ShortLen,     // reply announcing LEN args.byte (below 5), BCC correct
    BadType,      // reply type args.byte instead of 'P' / 'N'
    Negative,     // negative reply args.e1 args.e0 instead of running the command
    Delay,        // args.ms before every answer (ACK and reply)
    Babble,       // bytes other than ACK without pause, up to args.ms
    ReplyData,    // positive reply carrying args.bytes instead of the handler's data
    ReplyStatus,  // status bytes args.status in the positive reply
    ReplyRaw,     // args.bytes sent as the whole reply frame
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

// The faults that apply to one command.
struct FaultPlan {
    std::array<bool, kFaultCount> on{};
    std::array<FaultArgs, kFaultCount> args{};

    bool Has(FaultKind k) const { return on[static_cast<size_t>(k)]; }
    const FaultArgs& Args(FaultKind k) const { return args[static_cast<size_t>(k)]; }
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

    // Fills plan with what applies to the command that starts now and
    // disarms the faults that were armed once.  Reuses plan's storage.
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
