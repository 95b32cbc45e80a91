#include "cli.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "mechanism_codes.h"

namespace q8ctl {

namespace {

std::vector<const CommandSpec*>& Registry() {
    static std::vector<const CommandSpec*> commands;
    return commands;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The device result the library gives for one of the emulator's error digit
// pairs, so that a result can be traced back to the emulator's table.
Q8_RESULT DeviceResultOf(uint8_t e1, uint8_t e0) {
    if (e1 == 'A' && (e0 == '0' || e0 == '1')) return 0x4EA1u + static_cast<Q8_RESULT>(e0 - '0');
    if (e1 == '6' && e0 == '2') return 0x4E03u;
    if (e1 == '0' && e0 == '4') return 0x4E01u;
    return 0x4E00u | static_cast<Q8_RESULT>(HexValue(static_cast<char>(e1)) << 4) |
           static_cast<Q8_RESULT>(HexValue(static_cast<char>(e0)));
}

}  // namespace

CommandTable::CommandTable(const CommandSpec* specs, size_t n) {
    for (size_t i = 0; i < n; ++i) Registry().push_back(&specs[i]);
}

const std::vector<const CommandSpec*>& Commands() { return Registry(); }

const CommandSpec* FindCommand(const std::string& name) {
    for (const CommandSpec* spec : Registry())
        if (name == spec->name) return spec;
    return nullptr;
}

void PrintCommandHelp(FILE* out, const CommandSpec& spec) {
    std::fprintf(out, "usage: q8ctl [OPTIONS] %s\n\n%s\n", spec.usage, spec.summary);
    if (spec.help[0] != '\0') std::fprintf(out, "\n%s\n", spec.help);
    if (spec.needsReader)
        std::fprintf(out, "\nConnects to the reader given by --port, --device or --virtual (see q8ctl --help).\n");
}

uint32_t ParseNumber(const std::string& word, uint32_t max, const char* what) {
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    const std::string digits = hex ? word.substr(2) : word;
    bool ok = !digits.empty();
    for (char c : digits) ok = ok && (hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c)));
    errno = 0;
    const unsigned long long v = ok ? std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10) : 0;
    if (!ok || errno != 0 || v > max) {
        throw UsageError{std::string("bad ") + what + " '" + word + "': give a number 0.." + std::to_string(max) +
                         " (decimal or 0x hex)"};
    }
    return static_cast<uint32_t>(v);
}

uint8_t ParseCodeByte(const std::string& word, const char* what) {
    if (word.size() == 1) return static_cast<uint8_t>(word[0]);
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
        return static_cast<uint8_t>(ParseNumber(word, 0xFF, what));
    throw UsageError{std::string("bad ") + what + " '" + word +
                     "': give one character (0 stands for the byte 0x30) or a byte 0xNN"};
}

std::vector<uint8_t> ParseHex(const std::string& text, const char* what) {
    std::vector<uint8_t> out;
    int high = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == ',' || c == ':') continue;
        if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') && high < 0) {
            ++i;
            continue;
        }
        const int v = HexValue(c);
        if (v < 0) throw UsageError{std::string("bad ") + what + ": '" + c + "' is not a hex digit"};
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) throw UsageError{std::string("bad ") + what + ": an odd number of hex digits"};
    return out;
}

void ExpectArgs(const Args& args, size_t min, size_t max, const CommandSpec& spec) {
    if (args.size() < min) throw UsageError{std::string("missing argument to ") + spec.name};
    if (args.size() > max) throw UsageError{"too many arguments to " + std::string(spec.name) + ": '" + args[max] + "'"};
}

bool WantsHelp(const Args& args) {
    for (const std::string& a : args)
        if (a == "--help" || a == "-h") return true;
    return false;
}

std::string Hex(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i != 0) out += ' ';
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

std::string Printable(const uint8_t* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '.';
    return out;
}

std::string ByteText(uint8_t b) {
    std::string out = "0x" + Hex(&b, 1);
    if (b >= 0x20 && b < 0x7F) out += std::string(" '") + static_cast<char>(b) + "'";
    return out;
}

int ReportResult(Context& ctx, const char* call, Q8_RESULT code) {
    const ResultInfo info = DescribeResult(code);
    std::fprintf(ctx.out, "  %s -> %s (0x%04X)\n", call, info.name, static_cast<unsigned>(code));
    if (code == Q8_OK) return kExitOk;
    std::fflush(ctx.out);
    std::fprintf(stderr, "q8ctl: %s failed: %s (0x%04X): %s\n", call, info.name, static_cast<unsigned>(code),
                 info.meaning);
    if (ctx.emu != nullptr && (code & 0xFF00u) == 0x4E00u) {
        for (const q8emu::MechanismError& e : q8emu::kMechanismErrors) {
            if (DeviceResultOf(e.e1, e.e0) != code) continue;
            std::fprintf(stderr, "q8ctl: the emulator means by '%c''%c': %s: %s\n", e.e1, e.e0, e.name, e.meaning);
        }
    }
    std::fprintf(stderr, "q8ctl: next: %s\n", info.next);
    return kExitFailed;
}

}  // namespace q8ctl
