/*
 * Keeps the armed link faults and turns them into the effects that apply to one command. One
 * constant table gives every fault its name, the shape of its arguments, its help text and a small
 * function that writes its effect. A control line passes through ArmFromWords, which splits off
 * the mode, parses the rest by the shape and stores the result with Arm. TakeForCommand then
 * copies what is armed into the caller's plan, applies the effects in table order and uses up the
 * faults armed for once. Modes, arguments and the count of armed faults are shared between threads
 * and change together under one mutex.
 */
#include "faults.h"

#include <algorithm>
#include <iterator>

#include "hex.h"

namespace q8emu {

namespace {

// The shape steers both ParseArgs, which reads the arguments, and DescribeArgs, which prints them.
// A new shape needs a case in each.
enum class ArgShape : uint8_t {
    None,
    Byte,         // one hex byte
    Hex,          // a byte string, blanks allowed, "-" for none
    DataHex,      // the same, no longer than a reply's data
    Digits,       // two characters: E1 E0
    Status,       // three characters: St0 St1 St2
    Ms,           // milliseconds
    OptionalMs,   // milliseconds, with a default
    OptionalLen,  // a LEN below 5, default 4
};

using Effect = void (*)(const FaultArgs& args, FaultEffects& effects);

// One row of the table. Parsing, help and description all work from it, so adding a fault with an
// existing shape takes a new enum value and a row, and no change to the functions.
struct FaultInfo {
    FaultKind kind;
    const char* name;
    ArgShape shape;
    // The argument part of the usage line, or "" for none; its first character is tested to decide
    // whether a blank goes before it.
    const char* usage;
    const char* help;
    // May store pointers into the arguments it is given (noise-ack keeps the address of its
    // bytes), so those arguments must outlive the effects.
    Effect effect;
};

// Every fault: what it is called, what it takes, and what it does.
constexpr FaultInfo kFaults[] = {
    {FaultKind::Silent, "silent", ArgShape::None, "", "no answer at all to the frame",
     [](const FaultArgs&, FaultEffects& e) { e.firstAnsweredSending = FaultEffects::kNoSending; }},
    {FaultKind::AckSecond, "ack-second", ArgShape::None, "",
     "ignore the first sending of the frame, ACK the second",
     [](const FaultArgs&, FaultEffects& e) {
         // Only raises the value: 1 becomes 2, while a larger one set by silent, which runs
         // earlier in table order, is kept.
         e.firstAnsweredSending = std::max(e.firstAnsweredSending, 2u);
     }},
    {FaultKind::WrongAck, "wrong-ack", ArgShape::Byte, "BYTE", "send BYTE instead of ACK",
     [](const FaultArgs& a, FaultEffects& e) { e.ack = a.byte; }},
    {FaultKind::NoReply, "no-reply", ArgShape::None, "", "ACK the frame, send nothing after ENQ",
     [](const FaultArgs&, FaultEffects& e) { e.noReply = true; }},
    {FaultKind::NoiseAck, "noise-ack", ArgShape::Hex, "HEX", "send HEX before the ACK",
     [](const FaultArgs& a, FaultEffects& e) { e.beforeAck = &a.bytes; }},
    {FaultKind::NoiseStx, "noise-stx", ArgShape::Hex, "HEX", "send HEX before the reply's STX",
     [](const FaultArgs& a, FaultEffects& e) { e.beforeStx = &a.bytes; }},
    {FaultKind::Torn, "torn", ArgShape::None, "",
     "first ENQ: about half the reply, then nothing; later ENQs: all of it",
     [](const FaultArgs&, FaultEffects& e) { e.tornFirstEnq = true; }},
    {FaultKind::BadBcc, "bad-bcc", ArgShape::None, "", "reply with a wrong BCC",
     [](const FaultArgs&, FaultEffects& e) { e.bccInverted = true; }},
    {FaultKind::Len1019, "len1019", ArgShape::None, "",
     "reply header announcing LEN 1019, then the reply's own bytes",
     [](const FaultArgs&, FaultEffects& e) { e.announcedLen = 1019; }},
    {FaultKind::ShortLen, "short-len", ArgShape::OptionalLen, "[LEN]",
     "reply announcing LEN 0..4 (default 4) with as many body bytes and a correct BCC",
     [](const FaultArgs& a, FaultEffects& e) { e.cutLen = a.byte; }},
    {FaultKind::BadType, "bad-type", ArgShape::Byte, "BYTE",
     "reply type BYTE instead of 'P' or 'N'",
     [](const FaultArgs& a, FaultEffects& e) { e.replyType = a.byte; }},
    {FaultKind::Negative, "negative", ArgShape::Digits, "E1E0",
     "negative reply with these two error digits; the command is not run",
     [](const FaultArgs& a, FaultEffects& e) { e.negative = std::make_pair(a.e1, a.e0); }},
    {FaultKind::Delay, "delay", ArgShape::Ms, "MS",
     "wait MS before every answer (the ACK and the reply)",
     [](const FaultArgs& a, FaultEffects& e) { e.delayMs = a.ms; }},
    {FaultKind::Babble, "babble", ArgShape::OptionalMs, "[MS]",
     "answer the frame with bytes other than ACK, without pause, until the next frame or MS "
     "(default 30000)",
     [](const FaultArgs& a, FaultEffects& e) { e.babbleMs = a.ms; }},
    {FaultKind::ReplyData, "reply-data", ArgShape::DataHex, "HEX",
     "positive reply with HEX as data; the command is not run",
     [](const FaultArgs& a, FaultEffects& e) { e.replyData = &a.bytes; }},
    {FaultKind::ReplyStatus, "reply-status", ArgShape::Status, "S0S1S2",
     "these status bytes in the positive reply, e.g. 300",
     [](const FaultArgs& a, FaultEffects& e) { e.replyStatus = a.status; }},
    {FaultKind::ReplyRaw, "reply-raw", ArgShape::Hex, "HEX",
     "send HEX as the whole reply frame; the command is not run",
     [](const FaultArgs& a, FaultEffects& e) { e.rawReply = &a.bytes; }},
};

// The table is indexed by FaultKind: one entry for each, in its order, and
// each does something.
constexpr bool InKindOrder() {
    // Finds an entry out of place or without an effect: were the first two rows swapped, kind 1
    // would stand at index 0 and the result would be false.
    for (size_t i = 0; i < std::size(kFaults); ++i)
        if (static_cast<size_t>(kFaults[i].kind) != i || kFaults[i].effect == nullptr) return false;
    // The loop cannot notice rows missing at the end, so the count is compared as well.
    return std::size(kFaults) == kFaultCount;
}
// Makes the build fail on a mismatch. Name, Lookup, TakeForCommand and ArmFromWords turn a kind
// into an index and back without a check of their own on the order.
static_assert(InKindOrder(), "kFaults needs one entry per FaultKind, in the enum's order");

const char* ModeName(FaultMode m) {
    // There is no default case, so a compiler can warn when a new mode is not handled; the "?"
    // below is for a value outside the enum.
    switch (m) {
        case FaultMode::Off: return "off";
        case FaultMode::Once: return "once";
        case FaultMode::Always: return "always";
    }
    return "?";
}

// Gives the arguments with a leading blank, in the form the "fault" command takes them, so that a
// line of Describe can be typed back: 500 milliseconds become " 500", as in "delay 500 always".
std::string DescribeArgs(ArgShape shape, const FaultArgs& a) {
    switch (shape) {
        case ArgShape::None: return "";
        case ArgShape::Byte: return " " + ToHex(&a.byte, 1);
        case ArgShape::OptionalLen: return " " + std::to_string(a.byte);
        case ArgShape::Hex:
        case ArgShape::DataHex:
            // An empty byte string shows as "-", the same sign ParseBytesArg accepts for it.
            return a.bytes.empty() ? " -" : " " + ToHex(a.bytes.data(), a.bytes.size());
        case ArgShape::Digits: return " " + PrintableByte(a.e1) + PrintableByte(a.e0);
        case ArgShape::Status:
            return " " + PrintableByte(a.status.st0) + PrintableByte(a.status.st1) +
                   PrintableByte(a.status.st2);
        case ArgShape::Ms:
        case ArgShape::OptionalMs: return " " + std::to_string(a.ms);
    }
    return "";
}

}  // namespace

const char* FaultTable::Name(FaultKind kind) {
    const size_t i = static_cast<size_t>(kind);
    // The bound check lets a value outside the enum give "?" instead of reading past the table.
    return i < kFaultCount ? kFaults[i].name : "?";
}

bool FaultTable::Lookup(const std::string& name, FaultKind& kind) {
    for (size_t i = 0; i < kFaultCount; ++i) {
        // The match is exact, including case. The index of the row is the kind because of the
        // checked table order, and kind is left untouched when no name fits.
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
        // Pads the name and usage to 22 columns but leaves at least two blanks before the help:
        // "torn" is filled up to 22, while a head of 21 characters would get 23.
        head.resize(std::max<size_t>(head.size() + 2, 22), ' ');
        text += head + f.help;
    }
    return text;
}

// Replaces whatever was armed for this kind, arguments included; one kind cannot be armed twice at
// a time. A kind outside the table is ignored.
void FaultTable::Arm(FaultKind kind, FaultMode mode, FaultArgs args) {
    const size_t i = static_cast<size_t>(kind);
    if (i >= kFaultCount) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking the old state out of the count and adding the new one below keeps armed_ equal to the
    // number of modes that are not Off. Going from once to always takes it from 1 to 0 and back to
    // 1.
    if (modes_[i] != FaultMode::Off) --armed_;
    modes_[i] = mode;
    // Turning a fault off also drops its stored arguments, so no old byte string stays behind.
    args_[i] = mode == FaultMode::Off ? FaultArgs{} : std::move(args);
    if (mode != FaultMode::Off) ++armed_;
}

void FaultTable::ClearAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    modes_.fill(FaultMode::Off);
    for (FaultArgs& a : args_) a = FaultArgs{};
    // Reset under the same lock as the modes, because TakeForCommand relies on the count alone to
    // decide that there is nothing to do.
    armed_ = 0;
}

FaultMode FaultTable::ModeOf(FaultKind kind) const {
    const size_t i = static_cast<size_t>(kind);
    std::lock_guard<std::mutex> lock(mutex_);
    // A fault armed for once reads as Off as soon as a command has taken it, even if that command
    // is still being answered.
    return i < kFaultCount ? modes_[i] : FaultMode::Off;
}

// Takes the faults for one command. Later changes to the table do not reach a plan already filled,
// so the answer to that command stays consistent while control commands arm or clear faults.
void FaultTable::TakeForCommand(FaultPlan& plan) {
    // A plan may be used again, so the former effects go first, before the early return. Old
    // entries of plan.args may remain, but the fresh effects do not point to them.
    plan.effects = FaultEffects{};
    std::lock_guard<std::mutex> lock(mutex_);
    // The usual case without faults ends here, with default effects and no walk through the table.
    if (armed_ == 0) return;
    for (size_t i = 0; i < kFaultCount; ++i) {
        if (modes_[i] == FaultMode::Off) continue;
        // The copy must come before the effect and the effect must get the copy: it may keep a
        // pointer to the bytes, and one into args_ would be read without the lock and could change
        // on re-arming. The effects therefore last only as long as this plan's own arguments.
        plan.args[i] = args_[i];
        kFaults[i].effect(plan.args[i], plan.effects);
        // A once fault is used up when it is taken, whether or not the answer comes to show it.
        // With "torn once" and "delay 100 always" armed, the first command gets both and armed_
        // falls from 2 to 1; the next gets only the delay.
        if (modes_[i] == FaultMode::Once) {
            modes_[i] = FaultMode::Off;
            --armed_;
        }
    }
}

// Gives one line for each armed fault in table order, with no newline at the end, for example
// "wrong-ack 15 once"; "none" stands for an empty list.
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

namespace {

// Takes a trailing once, always or off off the words; once without one.
FaultMode TakeMode(std::vector<std::string>& words) {
    if (words.empty()) return FaultMode::Once;
    // A reference into the vector, so the comparisons have to be finished before pop_back removes
    // the word.
    const std::string& last = words.back();
    FaultMode mode;
    if (last == "once") {
        mode = FaultMode::Once;
    } else if (last == "always") {
        mode = FaultMode::Always;
    } else if (last == "off") {
        mode = FaultMode::Off;
    } else {
        // The last word is no mode, so it stays as an argument: "500" alone gives once and keeps
        // "500", while "500 always" gives always and leaves "500".
        return FaultMode::Once;
    }
    words.pop_back();
    return mode;
}

// A byte string of at most max bytes, "-" for none.
void ParseBytesArg(const std::vector<std::string>& words, size_t max, const std::string& usage,
                   std::vector<uint8_t>& bytes) {
    // Leaving the bytes out is an error, so an empty string has to be asked for with "-".
    if (words.empty())
        throw ControlError("usage: " + usage + " (HEX like 00FF or 00 FF, - for none)");
    std::string joined;
    // The control line arrives split at blanks; joining the words first makes "00 FF" and "00FF"
    // the same input.
    for (const std::string& w : words) joined += w;
    // For "-" nothing is parsed and bytes stays as it came in, so the caller must pass an empty
    // vector, as ParseArgs does.
    if (joined != "-" && !ParseHex(joined, bytes)) throw ControlError("bad hex '" + joined + "'");
    if (bytes.size() > max) throw ControlError("at most " + std::to_string(max) + " bytes");
}

// A fixed number of characters, taken as they are (error or status digits).
const std::string& CharactersArg(const std::vector<std::string>& words, size_t n,
                                 const std::string& usage, const char* example) {
    // Only the number of characters is checked, not that they are digits, so codes outside 0 to 9
    // can be sent too. The result refers into words and must not outlive them.
    if (words.size() != 1 || words[0].size() != n) {
        // The message knows only the two lengths in use; another n would need its own wording.
        throw ControlError("usage: " + usage + " (" + (n == 2 ? "two" : "three") +
                           " characters, e.g. " + example + ")");
    }
    return words[0];
}

// The optional number of ARGS, def when it is left out.
uint32_t OptionalNumberArg(const std::vector<std::string>& words, uint32_t def, uint32_t max,
                           const char* what, const std::string& usage) {
    if (words.size() > 1) throw ControlError("usage: " + usage);
    // The default is returned as it is, without a check against max, so the caller must give one
    // within the range. For short-len both are 4: no word gives 4, and "2" gives 2.
    return words.empty() ? def : static_cast<uint32_t>(ParseUnsigned(words[0], max, what));
}

// The arguments of a fault in the shape its entry gives.
FaultArgs ParseArgs(ArgShape shape, const std::vector<std::string>& words,
                    const std::string& usage) {
    // Only the fields that belong to the shape are filled; the others keep the defaults of
    // FaultArgs.
    FaultArgs args;
    switch (shape) {
        case ArgShape::None:
            if (!words.empty()) throw ControlError("usage: " + usage);
            break;
        case ArgShape::Byte:
            if (words.size() != 1 || !ParseHexByte(words[0], args.byte))
                throw ControlError("usage: " + usage + " (BYTE in hex, e.g. 15)");
            break;
        case ArgShape::Hex: ParseBytesArg(words, FaultTable::kMaxBytes, usage, args.bytes); break;
        // The limit here is what a reply can hold as data, since these bytes go into a normal
        // reply, while Hex has the table's own limit.
        case ArgShape::DataHex: ParseBytesArg(words, Reply::kMaxData, usage, args.bytes); break;
        case ArgShape::Digits: {
            const std::string& d = CharactersArg(words, 2, usage, "62");
            // The character codes are kept, not the numbers: "62" gives 0x36 and 0x32, the bytes
            // as they appear on the line.
            args.e1 = static_cast<uint8_t>(d[0]);
            args.e0 = static_cast<uint8_t>(d[1]);
            break;
        }
        case ArgShape::Status: {
            const std::string& d = CharactersArg(words, 3, usage, "300");
            // Position decides the field: in "300" the '3' becomes St0, and both zeros are the
            // character '0', not the value 0.
            args.status = StatusBytes{static_cast<uint8_t>(d[0]), static_cast<uint8_t>(d[1]),
                                      static_cast<uint8_t>(d[2])};
            break;
        }
        case ArgShape::Ms:
            if (words.size() != 1) throw ControlError("usage: " + usage);
            args.ms =
                static_cast<uint32_t>(ParseUnsigned(words[0], FaultTable::kMaxMs, "milliseconds"));
            break;
        case ArgShape::OptionalMs:
            args.ms = OptionalNumberArg(words, FaultTable::kDefaultBabbleMs, FaultTable::kMaxMs,
                                        "milliseconds", usage);
            break;
        case ArgShape::OptionalLen:
            // The upper limit of 4 makes the cast to one byte lossless.
            args.byte = static_cast<uint8_t>(OptionalNumberArg(words, 4, 4, "LEN", usage));
            break;
    }
    return args;
}

}  // namespace

void FaultTable::ArmFromWords(const ControlArgs& words) {
    if (words.empty())
        throw ControlError("usage: fault NAME [ARGS] [once|always|off] (see 'fault list')");
    FaultKind kind;
    if (!Lookup(words[0], kind))
        throw ControlError("unknown fault '" + words[0] + "' (see 'fault list')");
    // A direct index is enough because Lookup succeeded and the table order is checked at build
    // time.
    const FaultInfo& info = kFaults[static_cast<size_t>(kind)];

    // A copy, because TakeMode removes the mode word from it and words is const.
    std::vector<std::string> rest(words.begin() + 1, words.end());
    const FaultMode mode = TakeMode(rest);
    const std::string usage = std::string("fault ") + info.name + (info.usage[0] ? " " : "") +
                              info.usage + " [once|always|off]";
    if (mode == FaultMode::Off) {
        // Turning a fault off takes no arguments: "delay off" is accepted, while "delay 500 off"
        // leaves "500" over and is answered with the usage.
        if (!rest.empty()) throw ControlError("usage: " + usage);
        Disarm(kind);
        return;
    }
    // The arguments are parsed in full before Arm is entered. A bad one throws first, so the fault
    // stays armed as it was, and the mutex is not held during parsing.
    Arm(kind, mode, ParseArgs(info.shape, rest, usage));
}

}  // namespace q8emu
