// The contact card commands: cpu and sam (activation, status, APDUs, SAM
// selection), sle4442, sle4428 and i2c (activation, status, reads, writes,
// PSC), with the options that join steps in one connection.
//
// Each command reads its options and its verb's words into a plan first, so
// that a bad argument is refused before the card is touched.

#include <functional>
#include <string>

#include "apdu.h"
#include "contact_ops.h"
#include "secrets.h"
#include "virtual_reader.h"

namespace q8ctl {

namespace {

// The family a command works on: the CPU card, the SAMs or a memory card.
enum class Target { Cpu, Sam, Sle4442, Sle4428, I2c };

// Cpu and Sam fall through to I2c as well, so callers must rule them out first: ParseOptions
// refuses a PSC for them, and WithOptions sends them down the CPU branch.
MemoryFamily MemoryOf(Target t) {
    return t == Target::Sle4442   ? MemoryFamily::Sle4442
           : t == Target::Sle4428 ? MemoryFamily::Sle4428
                                  : MemoryFamily::I2c;
}

// One table serves all five commands; ParseOptions decides which target may have a PSC. The entry
// with the null name ends the lookup loops and must stay last.
const OptionSpec kContactOptions[] = {
    {"activate", 0, nullptr}, {"type", 0, "N"},          {"psc", 0, "HEX"},
    {"psc-file", 0, "FILE"},  {"select", 0, "N"},        {"code", 0, "C"},
    {"image", 0, "FILE"},     {"save-image", 0, "FILE"}, {nullptr, 0, nullptr},
};

// The options every contact command takes after its arguments.
struct ContactOptions {
    bool activate = false;
    // The activate verb of i2c does not use this field; it reads the type from its own word.
    uint8_t cardType = 0x05;  // --type, for the I2C activation of --activate
    // Decides whether WithOptions presents psc. When it is set, psc has the family's full size,
    // because ParseOptions does not accept "-" as no PSC.
    bool pscGiven = false;
    Bytes psc;            // --psc, presented after --activate
    // -1 means not given, since 0 is a number the option accepts.
    int32_t select = -1;  // --select N, the SAM selected first
    // -1 means not given. The difference matters in WithOptions, where a given code outranks the
    // one the card's activation reports.
    int32_t code = -1;    // --code C, the transmit code of cpu apdu
    std::string image;
    std::string saveImage;
};

// A PSC of exactly the family's size: the library reads that many bytes from
// what it is given.  "-" (where allowed) stands for no PSC at all: the
// library then sends the length byte alone.
Bytes ParsePsc(const std::string& word, MemoryFamily family, bool noneAllowed) {
    // Tested before the word is read as a secret, so that "-" yields an empty PSC and skips the
    // size check below.
    if (noneAllowed && word == "-") return Bytes{};
    // The last argument marks the text as secret: a bad digit is reported by its position and not
    // shown.
    const Bytes psc = ParseHex(SecretWord(word, "PSC"), "PSC", true);
    const bool sle4442 = family == MemoryFamily::Sle4442;
    // Every family but the SLE4442 gets 2 here, so I2C must be refused earlier, as ParseOptions
    // does.
    const size_t size = sle4442 ? 3 : 2;
    // The message tells sizes and not contents: for an SLE4442 given two bytes it asks for 3 bytes
    // (6 hex digits), not 2.
    if (psc.size() != size)
        throw UsageError{std::string("bad PSC: an ") + (sle4442 ? "SLE4442" : "SLE4428") +
                         " PSC is " + std::to_string(size) + " bytes (" + std::to_string(2 * size) +
                         " hex digits), not " + std::to_string(psc.size()) +
                         (noneAllowed ? "; '-' sends none" : "")};
    return psc;
}

// Reads the command's own options into one ContactOptions without touching the card. Options are
// handled in the order given, so a repeated one overwrites the earlier value: "--type 1 --type 5"
// leaves 5.
ContactOptions ParseOptions(const Invocation& in, Target t) {
    ContactOptions o;
    for (const OptionUse& use : in.own) {
        const std::string& v = use.value;
        if (use.Is("activate")) {
            o.activate = true;
        } else if (use.Is("type")) {
            o.cardType = ParseByte(v, "card type");
        } else if (use.Is("psc") || use.Is("psc-file")) {
            // This has to come before MemoryOf below, which would turn the CPU card and the SAMs
            // into I2C.
            if (t == Target::Cpu || t == Target::Sam || t == Target::I2c)
                throw UsageError{"--" + std::string(use.spec->name) +
                                 " is for the SLE4442 and SLE4428 cards"};
            o.pscGiven = true;
            // A file name becomes the "@FILE" form that --psc takes itself, so "--psc-file -" is
            // read as "@-", standard input.
            o.psc = ParsePsc(use.Is("psc") ? v : "@" + v, MemoryOf(t), false);
        } else if (use.Is("select")) {
            o.select = static_cast<int32_t>(ParseNumber(v, 255, "SAM number"));
        } else if (use.Is("code")) {
            // The code is a character: "4" is stored as 0x34, and the number 4 has to be written
            // 0x04.
            o.code = ParseCodeByte(v, "transmit code");
        } else if (use.Is("image")) {
            o.image = v;
        } else if (use.Is("save-image")) {
            o.saveImage = v;
        }
    }
    // LoadImage and SaveImage use ctx.emu without a test, and it is null without --virtual. This
    // check, made while planning, is what lets them do so.
    if ((!o.image.empty() || !o.saveImage.empty()) && !in.options.virtualReader)
        throw UsageError{
            "--image and --save-image work on the built-in emulator's card: they need --virtual"};
    return o;
}

// A control line of the built-in emulator, printed with its answer.
int EmulatorAnswer(Context& ctx, const std::string& what, bool ok, const std::string& answer) {
    // The answer goes to ctx.out, which shows nothing under --json, while a refusal goes to
    // standard error in both modes.
    if (ok) {
        std::fprintf(ctx.out, "  (emulator) %s\n", answer.c_str());
        return kExitOk;
    }
    std::fprintf(stderr, "q8ctl: the emulator refused '%s': %s\n", what.c_str(), answer.c_str());
    return kExitFailed;
}

// Loading can fail in two places: the file cannot be read, which is reported here, or the emulator
// refuses its contents, which EmulatorAnswer reports.
int LoadImage(Context& ctx, const std::string& path) {
    Bytes image;
    std::string error;
    if (!VirtualReader::ReadImageFile(path, image, &error)) {
        std::fprintf(stderr, "q8ctl: %s\n", error.c_str());
        return kExitFailed;
    }
    bool ok = false;
    const std::string answer = ctx.emu->LoadImage("image", image, path, &ok);
    return EmulatorAnswer(ctx, "image load " + path, ok, answer);
}

int SaveImage(Context& ctx, const std::string& path) {
    bool ok = false;
    const std::string answer = ctx.emu->SaveImage("image", path, &ok);
    return EmulatorAnswer(ctx, "image save " + path, ok, answer);
}

// What a verb does once its words are read: with the transmit code for the
// APDU exchanges.
using Step = std::function<int(Context&, uint8_t code)>;

// The image options around the step, and the steps that join it to a fresh
// connection: the SAM selection, the activation, the PSC.
int WithOptions(Context& ctx, const ContactOptions& o, Target t, const Step& step) {
    // The image goes in first, so that the activation and the PSC meet the loaded card. If it
    // fails, the function returns at once and saves nothing, so --save-image does not write out a
    // card that was not the one asked for.
    if (!o.image.empty())
        if (int s = LoadImage(ctx, o.image)) return s;
    // The character '3' (0x33), not the number 3; it holds until an activation below reports
    // another code.
    uint8_t code = o.code >= 0 ? static_cast<uint8_t>(o.code) : '3';
    int status = kExitOk;
    // The selection precedes the activation because activating a SAM powers the one that is
    // selected. From here on each step runs only while status is still kExitOk.
    if (o.select >= 0) status = DoSamSelect(ctx, static_cast<uint32_t>(o.select));
    if (status == kExitOk && o.activate) {
        if (t == Target::Cpu || t == Target::Sam) {
            uint8_t reported = 0;
            status = DoCpuActivate(ctx, t == Target::Sam, false, 0, &reported);
            // Without --code the APDUs follow the protocol the card reported; an explicit --code
            // stays in force even after an activation.
            if (o.code < 0) code = reported;
        } else {
            status = DoMemoryActivate(ctx, MemoryOf(t), o.cardType);
        }
    }
    if (status == kExitOk && o.pscGiven) status = DoVerifyPsc(ctx, MemoryOf(t), o.psc);
    if (status == kExitOk) status = step(ctx, code);
    // The image is saved even when a step above failed, so the state the card was left in can be
    // examined.
    const int saved = o.saveImage.empty() ? kExitOk : SaveImage(ctx, o.saveImage);
    // The first failure decides the exit status; a failed save shows in it only when the steps
    // themselves succeeded.
    return status != kExitOk ? status : saved;
}

// A verb of a command: its name, how many words follow it, and how it reads
// them into its step.
struct Verb {
    const char* name;
    // PlanVerbs checks this range before it calls plan, so a plan may index its words up to
    // minArgs without a test of its own.
    size_t minArgs;
    size_t maxArgs;
    std::function<Step(const Args&)> plan;
};

// Finds the verb, checks its word count, then its options, then its words, and returns a plan that
// runs WithOptions. Whatever can be refused is refused here, by UsageError, before a connection
// exists.
Plan PlanVerbs(const Invocation& in, Target t, const std::vector<Verb>& verbs) {
    const char* command = in.spec.name;
    // At least one operand is required, which makes operands[0] below valid.
    ExpectArgs(in, 1, 256);
    const std::string& name = in.operands[0];
    for (const Verb& v : verbs) {
        if (name != v.name) continue;
        // The verb itself is dropped, so a[0] in a verb's plan is the first word after it.
        const Args rest(in.operands.begin() + 1, in.operands.end());
        if (rest.size() < v.minArgs || rest.size() > v.maxArgs) {
            // The three forms: 2 and 2 give "2", 2 and 3 give "2 or 3", and 1 and 64 give "at
            // least 1".
            const std::string count =
                v.minArgs == v.maxArgs ? std::to_string(v.minArgs)
                : v.maxArgs == v.minArgs + 1
                    ? std::to_string(v.minArgs) + " or " + std::to_string(v.maxArgs)
                    : "at least " + std::to_string(v.minArgs);
            // The plural is left out when either limit is 1: "1 argument" and "0 or 1 argument",
            // but "2 or 3 arguments".
            throw UsageError{std::string(command) + " " + name + " takes " + count + " argument" +
                             (v.minArgs != 1 && v.maxArgs != 1 ? "s" : "") + " (q8ctl help " +
                             command + ")"};
        }
        const ContactOptions o = ParseOptions(in, t);
        const Step step = v.plan(rest);
        // Records that this verb checks status words. For the other verbs the mark stays unset,
        // and --expect-sw is refused.
        if (name == "apdu") TakesExpectSw(in);
        // Everything is captured by value: the plan runs after this function has returned, when
        // the caller's list of verbs is gone.
        return [o, t, step](Context& ctx) { return WithOptions(ctx, o, t, step); };
    }
    throw UsageError{"unknown " + std::string(command) + " verb '" + name + "' (q8ctl help " +
                     command + ")"};
}

// A verb that takes no words: its step is the operation itself.
Verb Plain(const char* name, std::function<int(Context&)> run) {
    // With both limits at 0, PlanVerbs refuses extra words. The inner lambda drops the transmit
    // code, which the operation does not need.
    return {name, 0, 0,
            [run](const Args&) -> Step { return [run](Context& c, uint8_t) { return run(c); }; }};
}

uint32_t Address(const std::string& word, uint32_t max) {
    return ParseNumber(word, max, "address");
}
// The limit is that of a length byte. 0 is let through, and the help gives it a meaning for some
// reads: no length byte is sent.
uint32_t Length(const std::string& word) { return ParseNumber(word, 255, "length"); }
Bytes Data(const std::string& word) {
    Bytes b = ParseHex(word, "data");
    // The size is checked after parsing, so it counts bytes and not characters: 510 hex digits
    // pass, 512 do not.
    if (b.size() > 255) throw UsageError{"at most 255 bytes a write: the length byte has 8 bits"};
    return b;
}

// The CPU card and the SAMs share one list. The sam flag is copied into each lambda and tells the
// operations which of the two to address.
std::vector<Verb> CpuVerbs(bool sam) {
    std::vector<Verb> v = {
        {"activate", 0, 1,
         [sam](const Args& a) -> Step {
             // A digit is taken as its character, so "1" gives 0x31. Without a word the option is
             // 0, which is below the 0x30 from which the library sends it.
             const uint32_t option = a.empty() ? 0 : ParseCodeByte(a[0], "option");
             return [sam, option](Context& c, uint8_t) {
                 return DoCpuActivate(c, sam, false, option);
             };
         }},
        Plain("warm-reset", [sam](Context& c) { return DoCpuActivate(c, sam, true, 0); }),
        Plain("deactivate", [sam](Context& c) { return DoCpuDeactivate(c, sam); }),
        Plain("status", [sam](Context& c) { return ShowCpuStatus(c, sam); }),
        {"apdu", 1, 64,
         [sam](const Args& a) -> Step {
             // Files named in the words are read now, so a bad line in the last APDU stops the
             // command before the first is sent. The limit of 64 counts words of the command line.
             const std::vector<Bytes> apdus = ReadApdus(a);
             return [sam, apdus](Context& c, uint8_t code) {
                 // The first APDU that fails ends the run, and those after it are not sent. The
                 // code is the one WithOptions settled on: reported, given or '3'.
                 for (const Bytes& apdu : apdus)
                     if (int s = DoCpuApdu(c, sam, code, apdu)) return s;
                 return kExitOk;
             };
         }},
    };
    if (sam)
        v.push_back({"select", 1, 1, [](const Args& a) -> Step {
                         // The verb passes on the full 32-bit range, whereas --select stops at
                         // 255.
                         const uint32_t n = ParseNumber(a[0], 0xFFFFFFFFu, "SAM number");
                         return [n](Context& c, uint8_t) { return DoSamSelect(c, n); };
                     }});
    return v;
}

// activate, deactivate and status of a memory card family.
std::vector<Verb> PowerVerbs(MemoryFamily f) {
    // I2C must have exactly one word, the card type; the SLE families take none. Both limits are
    // set from the family, so PlanVerbs enforces this.
    return {
        {"activate", f == MemoryFamily::I2c ? 1u : 0u, f == MemoryFamily::I2c ? 1u : 0u,
         [f](const Args& a) -> Step {
             // The word is missing just for the SLE families, for which 0 is passed as the type.
             const uint8_t type = a.empty() ? 0 : ParseByte(a[0], "card type");
             return [f, type](Context& c, uint8_t) { return DoMemoryActivate(c, f, type); };
         }},
        Plain("deactivate", [f](Context& c) { return DoMemoryDeactivate(c, f); }),
        Plain("status", [f](Context& c) { return ShowMemoryStatus(c, f); }),
    };
}

// Binds a read whose words are already parsed. ReadVerb and the zoned read of the SLE4442 both end
// here, so memory reads run the same way.
Step ReadStep(MemoryRead which, uint32_t address, uint32_t length) {
    return [which, address, length](Context& c, uint8_t) {
        return DoMemoryRead(c, which, address, length);
    };
}

Verb ReadVerb(const char* name, MemoryRead which, uint32_t maxAddress) {
    // The address is parsed when the plan is made, and a value above maxAddress is a usage error.
    return {name, 2, 2, [which, maxAddress](const Args& a) {
                return ReadStep(which, Address(a[0], maxAddress), Length(a[1]));
            }};
}

// A write verb; `modeBit` is ORed into an address of the card's range (the
// SLE4428 write modes, which the reader takes from address bits 12 and 13).
Verb WriteVerb(const char* name, MemoryWrite which, uint32_t maxAddress, uint32_t modeBit = 0) {
    return {name, 2, 2, [which, maxAddress, modeBit](const Args& a) -> Step {
                uint32_t address = Address(a[0], maxAddress);
                // For write-pb (0x2000) the address 0x20 becomes 0x2020. An address above 0x3FF
                // keeps its own bits, so 0x2020 typed by the user is sent as it stands. With a
                // modeBit of 0 nothing changes.
                if (address <= 0x3FF) address |= modeBit;
                const Bytes data = Data(a[1]);
                return [which, address, data](Context& c, uint8_t) {
                    return DoMemoryWrite(c, which, address, data);
                };
            }};
}

// The PSC verbs: verify (either family) and change-psc (SLE4442).
Verb PscVerb(const char* name, MemoryFamily f, bool change) {
    return {name, 1, 1, [f, change](const Args& a) -> Step {
                // "-" is accepted here, unlike in --psc, and gives an empty PSC for either
                // operation.
                const Bytes psc = ParsePsc(a[0], f, true);
                // DoUpdatePsc takes no family, so change suits the SLE4442 alone; f has then
                // served just to set the expected size.
                if (change) return [psc](Context& c, uint8_t) { return DoUpdatePsc(c, psc); };
                return [f, psc](Context& c, uint8_t) { return DoVerifyPsc(c, f, psc); };
            }};
}

Plan PlanCpu(const Invocation& in) { return PlanVerbs(in, Target::Cpu, CpuVerbs(false)); }
Plan PlanSam(const Invocation& in) { return PlanVerbs(in, Target::Sam, CpuVerbs(true)); }

Plan PlanSle4442(const Invocation& in) {
    std::vector<Verb> v = PowerVerbs(MemoryFamily::Sle4442);
    // The words a user may put before the address, each with the memory it reads. The message for
    // a bad zone lists the same three by hand and must be kept in step.
    const struct {
        const char* zone;
        MemoryRead which;
    } zones[] = {{"main", MemoryRead::Sle4442Main},
                 {"protection", MemoryRead::Sle4442Protection},
                 {"security", MemoryRead::Sle4442Security}};
    v.push_back({"read", 2, 3, [zones](const Args& a) {
                     MemoryRead which = MemoryRead::Sle4442Main;
                     size_t at = 0;
                     // The word count alone tells whether a zone was given: "read 0 4" reads main
                     // memory with at = 0, while "read security 0 4" sets at = 1 and takes the
                     // address from a[1] and the length from a[2].
                     if (a.size() == 3) {
                         bool known = false;
                         for (const auto& z : zones) {
                             if (a[0] != z.zone) continue;
                             which = z.which;
                             known = true;
                         }
                         if (!known)
                             throw UsageError{"bad zone '" + a[0] +
                                              "': give main, protection or security"};
                         at = 1;
                     }
                     // The address may be any 32-bit number; it is not held to the card's size at
                     // this point.
                     return ReadStep(which, Address(a[at], 0xFFFFFFFFu), Length(a[at + 1]));
                 }});
    v.push_back(WriteVerb("write", MemoryWrite::Sle4442Main, 0xFFFFFFFFu));
    v.push_back(WriteVerb("protect", MemoryWrite::Sle4442Protection, 0xFFFFFFFFu));
    v.push_back(PscVerb("verify", MemoryFamily::Sle4442, false));
    v.push_back(PscVerb("change-psc", MemoryFamily::Sle4442, true));
    v.push_back({"counter", 1, 1, [](const Args& a) -> Step {
                     // A plain number, not a character: "7" writes 0x07, where ParseCodeByte would
                     // give 0x37.
                     const uint8_t counter = ParseByte(a[0], "error counter");
                     return
                         [counter](Context& c, uint8_t) { return DoWriteErrorCounter(c, counter); };
                 }});
    return PlanVerbs(in, Target::Sle4442, v);
}

Plan PlanSle4428(const Invocation& in) {
    std::vector<Verb> v = PowerVerbs(MemoryFamily::Sle4428);
    v.push_back(ReadVerb("read", MemoryRead::Sle4428Main, 0xFFFFFFFFu));
    v.push_back(ReadVerb("read-bits", MemoryRead::Sle4428Bits, 0xFFFFFFFFu));
    v.push_back(WriteVerb("write", MemoryWrite::Sle4428Plain, 0xFFFFFFFFu));
    v.push_back(WriteVerb("write-pb", MemoryWrite::Sle4428WithPb, 0xFFFFFFFFu, Q8_SLE4428_WITH_PB));
    v.push_back(WriteVerb("write-compare", MemoryWrite::Sle4428Compare, 0xFFFFFFFFu,
                          Q8_SLE4428_WITH_COMPARISON));
    v.push_back(PscVerb("verify", MemoryFamily::Sle4428, false));
    return PlanVerbs(in, Target::Sle4428, v);
}

Plan PlanI2c(const Invocation& in) {
    // PowerVerbs gives this family an activate that requires the card type; --activate takes it
    // from --type instead, with 0x05 as the default.
    std::vector<Verb> v = PowerVerbs(MemoryFamily::I2c);
    v.push_back(ReadVerb("read", MemoryRead::I2c, 0xFFFFFFFFu));
    v.push_back(WriteVerb("write", MemoryWrite::I2c, 0xFFFFFFFFu));
    return PlanVerbs(in, Target::I2c, v);
}

// Must stay above the help strings that append it: objects in one file are built in order of
// definition, and an earlier user would read a string not yet constructed. Its first line starts
// at the margin, which ends the lines PrintCommandHelp collects for a verb.
const std::string kOptionsHelp =
    "Options (after the command):\n"
    "  --activate          activate the card first, in the same connection (the SAM: the\n"
    "                      selected one; I2C: with the card type of --type, default 0x05)\n"
    "  --type N            the I2C card type of --activate\n"
    "  --psc HEX           SLE cards: present the PSC after --activate (3 bytes SLE4442,\n"
    "                      2 bytes SLE4428); --psc @FILE or --psc-file FILE reads it from\n"
    "                      FILE, '-' from standard input\n"
    "  --select N          sam: select SAM N first\n"
    "  --image FILE        with --virtual: load FILE into the emulator's contact card first\n"
    "  --save-image FILE   with --virtual: save the card's image to FILE afterwards\n"
    "                      (created for its owner alone: the image holds the PSC)\n"
    "Each run of q8ctl --virtual starts a fresh reader: join steps with these options, or\n"
    "run q8emu and use --port for a reader that keeps its state between runs.\n";

// PrintCommandHelp cuts this text by its layout. A verb's entry starts at the margin with command
// and verb, at least two blanks follow its usage, and the lines that carry it on are indented. An
// entry that breaks this is shown wrongly by "q8ctl help cpu VERB".
const std::string kCpuHelp =
    "cpu activate [OPTION]   Q8_CpuActivate: power the card; prints the transmit code and\n"
    "                        the ATR.  OPTION is the option byte (one character stands for\n"
    "                        itself, 0xNN any byte); the library sends it when it is 0x30\n"
    "                        or above.  The emulator accepts and ignores it.\n"
    "cpu warm-reset          Q8_CpuWarmReset: the same without power loss\n"
    "cpu deactivate          Q8_CpuDeactivate\n"
    "cpu status              Q8_CpuGetStatus: the status byte '0'..'2'\n"
    "cpu apdu APDU...        Q8_CpuTransmit of each APDU (hex) in order; prints the response\n"
    "                        data and the status word apart.  A card's error word still\n"
    "                        gives Q8_OK.  The transmit code is the one --activate reported,\n"
    "                        else --code C (default 3); the emulator refuses the code of the\n"
    "                        other protocol.  An APDU word @FILE reads FILE (@- standard\n"
    "                        input): one APDU a line, in hex with or without blanks, '#'\n"
    "                        comments, blank lines; every line is checked before anything\n"
    "                        is sent.  --expect-sw SW (9000, 61XX, or a list 9000,6283)\n"
    "                        fails the command at the first other status word.\n"
    "\n" +
    kOptionsHelp +
    "  --code C            the transmit code of cpu apdu ('3' T=0, '4' T=1)\n"
    "Example: q8ctl --virtual --card cpu cpu apdu --activate 00A4040C07F05138454D5501 \\\n"
    "             00A4020C021001 00B0000010";

// "q8ctl help sam select" prints just the "sam select N" line, because the next line starts at the
// margin with another verb.
const std::string kSamHelp =
    "sam activate [OPTION]   Q8_SamActivate: power the selected SAM (as cpu activate)\n"
    "sam warm-reset          Q8_SamWarmReset\n"
    "sam deactivate          Q8_SamDeactivate\n"
    "sam status              Q8_SamGetStatus: the status byte and the selected SAM\n"
    "sam select N            Q8_SamSelect: address SAM N (from 1; sent as N + 0x2F)\n"
    "sam apdu APDU...        Q8_SamTransmit of each APDU (always PM '3'); @FILE as for cpu\n"
    "                        apdu\n"
    "The emulated reader has four SAMs: 1 and 2 speak T=0, 3 and 4 T=1.\n"
    "\n" +
    kOptionsHelp + "Example: q8ctl --virtual sam apdu --select 3 --activate 0084000008";

// In the example the options follow the operands but act before them: WithOptions activates the
// card, presents FF FF FF, and then the step writes CA FE at 0x40.
const std::string kSle4442Help =
    "sle4442 activate                Q8_Sle4442Activate: power the card; prints its answer\n"
    "sle4442 deactivate              Q8_Sle4442Deactivate\n"
    "sle4442 status                  Q8_Sle4442GetStatus: active 1 or 0\n"
    "sle4442 read [ZONE] ADDR LEN    ZONE main (the default): Q8_Sle4442ReadMainMemory,\n"
    "                                protection: Q8_Sle4442ReadProtectionMemory,\n"
    "                                security: Q8_Sle4442ReadSecurityMemory;\n"
    "                                LEN 0 sends no length byte\n"
    "sle4442 write ADDR HEX          Q8_Sle4442UpdateMainMemory\n"
    "sle4442 protect ADDR HEX        Q8_Sle4442WriteProtectionMemory: protects the bytes from\n"
    "                                ADDR (0..31) that hold the data given\n"
    "sle4442 verify PSC              Q8_Sle4442VerifyPSC (3 bytes; '-' sends none; @FILE\n"
    "                                reads it from FILE, @- from standard input)\n"
    "sle4442 change-psc PSC          Q8_Sle4442UpdatePSC (needs the PSC presented)\n"
    "sle4442 counter N               Q8_Sle4442WriteErrorCounter\n"
    "A fresh emulated card has the PSC FF FF FF and three attempts.  The PSC shows as\n"
    "** ** **, in calls and in reads of the security memory, unless --show-secrets.\n"
    "\n" +
    kOptionsHelp +
    "Example: q8ctl --virtual --card sle4442 sle4442 write 0x40 CAFE --activate --psc FFFFFF";

// "write-compare ADDR HEX" is the longest usage here and leaves exactly two blanks before its
// text; with one, the usage line of its help would run on into the description.
const std::string kSle4428Help =
    "sle4428 activate                Q8_Sle4428Activate\n"
    "sle4428 deactivate              Q8_Sle4428Deactivate\n"
    "sle4428 status                  Q8_Sle4428GetStatus: active 1 or 0\n"
    "sle4428 read ADDR LEN           Q8_Sle4428ReadMainMemory (PM '3')\n"
    "sle4428 read-bits ADDR LEN      Q8_Sle4428ReadProtectionBits\n"
    "sle4428 write ADDR HEX          Q8_Sle4428WriteWithoutPB\n"
    "sle4428 write-pb ADDR HEX       Q8_Sle4428WriteWithPB: writes and protects\n"
    "sle4428 write-compare ADDR HEX  Q8_Sle4428WriteWithDataComparison: protects the bytes that\n"
    "                                hold the data given\n"
    "sle4428 verify PSC              Q8_Sle4428VerifyPSC (2 bytes; '-' sends none; @FILE\n"
    "                                reads it from FILE, @- from standard input)\n"
    "The reader takes the write mode from address bits 13 (with protection bit) and 12 (data\n"
    "comparison), which the library's masks let through: write-pb and write-compare add\n"
    "0x2000 and 0x1000 to an address of the card (0..0x3FF); a larger ADDR is sent as given.\n"
    "A fresh emulated card has the PSC FF FF and eight attempts.  The PSC (main memory\n"
    "0x3FE..0x3FF) shows as ** ** unless --show-secrets.\n"
    "\n" +
    kOptionsHelp;

const std::string kI2cHelp =
    "i2c activate TYPE       Q8_I2cActivate with the card-type byte; the emulator takes the\n"
    "                        chip from it: 01 24C01 (128 B), 02 24C02, 03 24C04, 04 24C08,\n"
    "                        05 24C16 (2 KiB), 06 24C32, 07 24C64, 08 24C128, 09 24C256,\n"
    "                        0A 24C512 (64 KiB)\n"
    "i2c deactivate          Q8_I2cDeactivate\n"
    "i2c status              Q8_I2cGetStatus: the status digit\n"
    "i2c read ADDR LEN       Q8_I2cReadMemory (LEN 0 sends no length byte)\n"
    "i2c write ADDR HEX      Q8_I2cWriteMemory: one page write; the chip wraps round inside\n"
    "                        the page\n"
    "\n" +
    kOptionsHelp + "Example: q8ctl --virtual --card i2c i2c read 0 32 --activate --type 0x05";

// The table keeps the c_str() pointers of the strings above, so it must come after them. They stay
// valid because the strings are constant and last as long as the program.
const CommandSpec kContactCommands[] = {
    {"cpu", "contact", "cpu VERB ARGS...", "the contact CPU card: power, status, APDUs",
     kCpuHelp.c_str(), kContactOptions, PlanCpu, true},
    {"sam", "contact", "sam VERB ARGS...", "the reader's SAMs: power, status, selection, APDUs",
     kSamHelp.c_str(), kContactOptions, PlanSam, true},
    {"sle4442", "contact", "sle4442 VERB ARGS...", "SLE4442: memories, PSC, error counter",
     kSle4442Help.c_str(), kContactOptions, PlanSle4442, true},
    {"sle4428", "contact", "sle4428 VERB ARGS...",
     "SLE4428: memory, protection bits, write modes, PSC", kSle4428Help.c_str(), kContactOptions,
     PlanSle4428, true},
    {"i2c", "contact", "i2c VERB ARGS...",
     "I2C memory cards: activate with the card type, read, write", kI2cHelp.c_str(),
     kContactOptions, PlanI2c, true},
};
}  // namespace

// The count comes from the array's type, so a new entry needs no change here. The table points at
// the static array and copies nothing.
CommandTable ContactCommands() { return TableOf(kContactCommands); }

}  // namespace q8ctl
