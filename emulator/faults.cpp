#include "faults.h"

#include <algorithm>

#include "hex.h"

namespace q8emu {

namespace {

enum class ArgShape : uint8_t {
    None,
    Byte,         // one hex byte
    Hex,          // a byte string, blanks allowed, "-" for none
    Digits,       // two characters: E1 E0
    Status,       // three characters: St0 St1 St2
    Ms,           // milliseconds
    OptionalMs,   // milliseconds, with a default
    OptionalLen,  // a LEN below 5, default 4
};

struct FaultInfo {
    const char* name;
    ArgShape shape;
    const char* usage;
    const char* help;
};

// Indexed by FaultKind.
constexpr FaultInfo kFaults[kFaultCount] = {
    {"silent", ArgShape::None, "", "no answer at all to the frame"},
    {"ack-second", ArgShape::None, "", "ignore the first sending of the frame, ACK the second"},
    {"wrong-ack", ArgShape::Byte, "BYTE", "send BYTE instead of ACK"},
    {"no-reply", ArgShape::None, "", "ACK the frame, send nothing after ENQ"},
    {"noise-ack", ArgShape::Hex, "HEX", "send HEX before the ACK"},
    {"noise-stx", ArgShape::Hex, "HEX", "send HEX before the reply's STX"},
    {"torn", ArgShape::None, "",
     "first ENQ: about half the reply, then nothing; later ENQs: all of it"},
    {"bad-bcc", ArgShape::None, "", "reply with a wrong BCC"},
    {"len1019", ArgShape::None, "", "reply header announcing LEN 1019, then the reply's own bytes"},
    {"short-len", ArgShape::OptionalLen, "[LEN]",
     "reply announcing LEN 0..4 (default 4) with as many body bytes and a correct BCC"},
    {"bad-type", ArgShape::Byte, "BYTE", "reply type BYTE instead of 'P' or 'N'"},
    {"negative", ArgShape::Digits, "E1E0",
     "negative reply with these two error digits; the command is not run"},
    {"delay", ArgShape::Ms, "MS", "wait MS before every answer (the ACK and the reply)"},
    {"babble", ArgShape::OptionalMs, "[MS]",
     "answer the frame with bytes other than ACK, without pause, until the next frame or MS "
     "(default 30000)"},
    {"reply-data", ArgShape::Hex, "HEX", "positive reply with HEX as data; the command is not run"},
    {"reply-status", ArgShape::Status, "S0S1S2",
     "these status bytes in the positive reply, e.g. 300"},
    {"reply-raw", ArgShape::Hex, "HEX",
     "send HEX as the whole reply frame; the command is not run"},
};

const char* ModeName(FaultMode m) {
    switch (m) {
        case FaultMode::Off: return "off";
        case FaultMode::Once: return "once";
        case FaultMode::Always: return "always";
    }
    return "?";
}

std::string Printable(uint8_t c) {
    if (c >= 0x21 && c <= 0x7E) return std::string(1, static_cast<char>(c));
    return "\\x" + ToHex(&c, 1);
}

std::string DescribeArgs(ArgShape shape, const FaultArgs& a) {
    switch (shape) {
        case ArgShape::None: return "";
        case ArgShape::Byte: return " " + ToHex(&a.byte, 1);
        case ArgShape::OptionalLen: return " " + std::to_string(a.byte);
        case ArgShape::Hex:
            return a.bytes.empty() ? " -" : " " + ToHex(a.bytes.data(), a.bytes.size());
        case ArgShape::Digits: return " " + Printable(a.e1) + Printable(a.e0);
        case ArgShape::Status:
            return " " + Printable(a.status.st0) + Printable(a.status.st1) +
                   Printable(a.status.st2);
        case ArgShape::Ms:
        case ArgShape::OptionalMs: return " " + std::to_string(a.ms);
    }
    return "";
}

}  // namespace

const char* FaultTable::Name(FaultKind kind) {
    const size_t i = static_cast<size_t>(kind);
    return i < kFaultCount ? kFaults[i].name : "?";
}

bool FaultTable::Lookup(const std::string& name, FaultKind& kind) {
    for (size_t i = 0; i < kFaultCount; ++i) {
        if (name == kFaults[i].name) {
            kind = static_cast<FaultKind>(i);
            return true;
        }
    }
    return false;
}

std::string FaultTable::Help() {
    std::string text;
    for (const FaultInfo& f : kFaults) {
        if (!text.empty()) text += '\n';
        std::string head = std::string(f.name) + (f.usage[0] ? " " : "") + f.usage;
        head.resize(std::max<size_t>(head.size() + 2, 22), ' ');
        text += head + f.help;
    }
    return text;
}

void FaultTable::Arm(FaultKind kind, FaultMode mode, FaultArgs args) {
    const size_t i = static_cast<size_t>(kind);
    if (i >= kFaultCount) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (modes_[i] != FaultMode::Off) --armed_;
    modes_[i] = mode;
    args_[i] = mode == FaultMode::Off ? FaultArgs{} : std::move(args);
    if (mode != FaultMode::Off) ++armed_;
}

void FaultTable::ClearAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    modes_.fill(FaultMode::Off);
    for (FaultArgs& a : args_) a = FaultArgs{};
    armed_ = 0;
}

FaultMode FaultTable::ModeOf(FaultKind kind) const {
    const size_t i = static_cast<size_t>(kind);
    std::lock_guard<std::mutex> lock(mutex_);
    return i < kFaultCount ? modes_[i] : FaultMode::Off;
}

void FaultTable::TakeForCommand(FaultPlan& plan) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (armed_ == 0) {
        plan.on.fill(false);
        return;
    }
    for (size_t i = 0; i < kFaultCount; ++i) {
        plan.on[i] = modes_[i] != FaultMode::Off;
        if (!plan.on[i]) continue;
        plan.args[i] = args_[i];
        if (modes_[i] == FaultMode::Once) {
            modes_[i] = FaultMode::Off;
            --armed_;
        }
    }
}

std::string FaultTable::Describe() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (size_t i = 0; i < kFaultCount; ++i) {
        if (modes_[i] == FaultMode::Off) continue;
        if (!text.empty()) text += '\n';
        text += std::string(kFaults[i].name) + DescribeArgs(kFaults[i].shape, args_[i]) + " " +
                ModeName(modes_[i]);
    }
    return text.empty() ? "none" : text;
}

void FaultTable::ArmFromWords(const ControlArgs& words) {
    if (words.empty())
        throw ControlError("usage: fault NAME [ARGS] [once|always|off] (see 'fault list')");
    FaultKind kind;
    if (!Lookup(words[0], kind))
        throw ControlError("unknown fault '" + words[0] + "' (see 'fault list')");
    const FaultInfo& info = kFaults[static_cast<size_t>(kind)];

    std::vector<std::string> rest(words.begin() + 1, words.end());
    FaultMode mode = FaultMode::Once;
    if (!rest.empty()) {
        const std::string& last = rest.back();
        if (last == "once" || last == "always" || last == "off") {
            mode = last == "once"     ? FaultMode::Once
                   : last == "always" ? FaultMode::Always
                                      : FaultMode::Off;
            rest.pop_back();
        }
    }
    const std::string usage = std::string("fault ") + info.name + (info.usage[0] ? " " : "") +
                              info.usage + " [once|always|off]";
    if (mode == FaultMode::Off) {
        if (!rest.empty()) throw ControlError("usage: " + usage);
        Disarm(kind);
        return;
    }

    FaultArgs args;
    std::string joined;
    for (const std::string& w : rest) joined += w;
    switch (info.shape) {
        case ArgShape::None:
            if (!rest.empty()) throw ControlError("usage: " + usage);
            break;
        case ArgShape::Byte:
            if (rest.size() != 1 || !ParseHexByte(rest[0], args.byte)) {
                throw ControlError("usage: " + usage + " (BYTE in hex, e.g. 15)");
            }
            break;
        case ArgShape::Hex:
            if (rest.empty())
                throw ControlError("usage: " + usage + " (HEX like 00FF or 00 FF, - for none)");
            if (joined != "-" && !ParseHex(joined, args.bytes)) {
                throw ControlError("bad hex '" + joined + "'");
            }
            {
                const size_t max = kind == FaultKind::ReplyData ? Reply::kMaxData : kMaxBytes;
                if (args.bytes.size() > max)
                    throw ControlError("at most " + std::to_string(max) + " bytes");
            }
            break;
        case ArgShape::Digits:
            if (rest.size() != 1 || rest[0].size() != 2) {
                throw ControlError("usage: " + usage + " (two characters, e.g. 62)");
            }
            args.e1 = static_cast<uint8_t>(rest[0][0]);
            args.e0 = static_cast<uint8_t>(rest[0][1]);
            break;
        case ArgShape::Status:
            if (rest.size() != 1 || rest[0].size() != 3) {
                throw ControlError("usage: " + usage + " (three characters, e.g. 300)");
            }
            args.status =
                StatusBytes{static_cast<uint8_t>(rest[0][0]), static_cast<uint8_t>(rest[0][1]),
                            static_cast<uint8_t>(rest[0][2])};
            break;
        case ArgShape::Ms:
            if (rest.size() != 1) throw ControlError("usage: " + usage);
            args.ms = static_cast<uint32_t>(ParseUnsigned(rest[0], kMaxMs, "milliseconds"));
            break;
        case ArgShape::OptionalMs:
            if (rest.size() > 1) throw ControlError("usage: " + usage);
            args.ms = rest.empty()
                          ? kDefaultBabbleMs
                          : static_cast<uint32_t>(ParseUnsigned(rest[0], kMaxMs, "milliseconds"));
            break;
        case ArgShape::OptionalLen:
            if (rest.size() > 1) throw ControlError("usage: " + usage);
            args.byte = rest.empty() ? 4 : static_cast<uint8_t>(ParseUnsigned(rest[0], 4, "LEN"));
            break;
    }
    Arm(kind, mode, std::move(args));
}

}  // namespace q8emu
