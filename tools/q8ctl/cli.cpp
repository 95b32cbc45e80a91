#include "cli.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "emulator_errors.h"

namespace q8ctl {

const CommandSpec* FindCommand(const std::string& name) {
    for (const CommandSpec* spec : Commands())
        if (name == spec->name) return spec;
    return nullptr;
}

void PrintCommandHelp(FILE* out, const CommandSpec& spec, const std::string& verb) {
    // A verb's own lines in the help: the one that starts "NAME VERB" and
    // the indented ones that carry it on.
    std::string usage, lines;
    // A missing verb, or an option in its place, leaves lines empty, and the whole help is printed
    // below.
    if (!verb.empty() && verb[0] != '-') {
        const std::string head = std::string(spec.name) + " " + verb;
        bool inVerb = false;
        for (const char* at = spec.help; *at != '\0';) {
            const char* nl = std::strchr(at, '\n');
            const std::string line(at, nl != nullptr ? nl : at + std::strlen(at));
            at = nl != nullptr ? nl + 1 : at + line.size();
            // The name must end at a blank or at the line's end: "sle4428 write" must not pick up
            // the lines of "sle4428 write-pb".
            if (line.compare(0, head.size(), head) == 0 &&
                (line.size() == head.size() || line[head.size()] == ' ')) {
                inVerb = true;
                // The first two blanks in a row end the usage part: "cpu activate [OPTION]
                // Q8_CpuActivate: ..." gives "cpu activate [OPTION]". When several entries match,
                // the first gives the usage line.
                if (usage.empty()) usage = line.substr(0, line.find("  "));
            } else if (line.empty() || line[0] != ' ') {
                inVerb = false;
            }
            if (inVerb) lines += line + "\n";
        }
    }
    // A verb that the help text does not list also ends here and gets the whole help instead of an
    // error.
    if (lines.empty()) {
        std::fprintf(out, "usage: q8ctl [OPTIONS] %s\n\n%s\n", spec.usage, spec.summary);
        if (spec.help[0] != '\0') std::fprintf(out, "\n%s\n", spec.help);
    } else {
        std::fprintf(
            out,
            "usage: q8ctl [OPTIONS] %s\n\n%s\nThe options and the other verbs: q8ctl help %s\n",
            usage.c_str(), lines.c_str(), spec.name);
    }
    if (spec.needsReader)
        std::fprintf(out,
                     "\nConnects to the reader given by --port, --device or --virtual (see q8ctl "
                     "--help).\n");
}

uint32_t ParseNumber(const std::string& word, uint32_t max, const char* what) {
    // A bare "0x" is too short to count as hex; it is read as decimal and refused at the x.
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    const std::string digits = hex ? word.substr(2) : word;
    // The digits are checked by hand because strtoull also takes leading blanks and a sign, and
    // would turn "-1" into a huge number.
    bool ok = !digits.empty();
    for (char c : digits)
        ok = ok && (hex ? std::isxdigit(static_cast<unsigned char>(c))
                        : std::isdigit(static_cast<unsigned char>(c)));
    // strtoull sets errno on overflow but does not clear it on success, so a stale value would
    // refuse a good number.
    errno = 0;
    const unsigned long long v = ok ? std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10) : 0;
    // The comparison is made in 64 bits, before the cast: 4294967296 is refused instead of
    // becoming 0.
    if (!ok || errno != 0 || v > max) {
        throw UsageError{std::string("bad ") + what + " '" + word + "': give a number 0.." +
                         std::to_string(max) + " (decimal or 0x hex)"};
    }
    return static_cast<uint32_t>(v);
}

uint8_t ParseByte(const std::string& word, const char* what) {
    return static_cast<uint8_t>(ParseNumber(word, 255, what));
}

uint8_t ParseCodeByte(const std::string& word, const char* what) {
    // A lone digit is taken as its character, so "3" gives 0x33, while "0x3" gives 3. A word such
    // as "10" fits neither form and is refused.
    if (word.size() == 1) return static_cast<uint8_t>(word[0]);
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
        return static_cast<uint8_t>(ParseNumber(word, 0xFF, what));
    throw UsageError{std::string("bad ") + what + " '" + word +
                     "': give one character (0 stands for the byte 0x30) or a byte 0xNN"};
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<uint8_t> ParseHex(const std::string& text, const char* what, bool secret) {
    std::vector<uint8_t> out;
    // The first digit of a pair while it waits for the second; -1 between pairs.
    int high = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == ',' || c == ':') continue;
        // A 0x is skipped just where a byte may start. In "00x1" the second 0 completes the byte
        // 00, and the x is then refused.
        if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            high < 0) {
            ++i;
            continue;
        }
        const int v = HexDigit(c);
        if (v < 0) {
            // The position counts from 1 and includes the separators, so the user can find the
            // character without the message repeating part of a secret.
            if (secret)
                throw UsageError{std::string("bad ") + what + ": character " +
                                 std::to_string(i + 1) + " is not a hex digit"};
            throw UsageError{std::string("bad ") + what + ": '" + c + "' is not a hex digit"};
        }
        if (high < 0) {
            high = v;
        } else {
            // "A4" arrives as 10 and then 4: 10 << 4 | 4 is 0xA4.
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) throw UsageError{std::string("bad ") + what + ": an odd number of hex digits"};
    return out;
}

void ExpectArgs(const Invocation& in, size_t min, size_t max) {
    const Args& args = in.operands;
    if (args.size() < min) throw UsageError{std::string("missing argument to ") + in.spec.name};
    // args[max] is the first word too many; it exists because size is greater than max.
    if (args.size() > max)
        throw UsageError{"too many arguments to " + std::string(in.spec.name) + ": '" + args[max] +
                         "'"};
}

void ExpectNoOptions(const Invocation& in) {
    if (!in.own.empty())
        throw UsageError{"unknown option '--" + std::string(in.own[0].spec->name) + "'"};
}

void TakeOutputPath(const Invocation& in, const std::string& path) {
    if (path != "-") return;
    if (in.options.json)
        throw UsageError{"under --json standard output carries the objects: give a file, not -"};
    if (in.standardOutputTaken)
        throw UsageError{"standard output takes one file a run: give a file for the other"};
    in.standardOutputTaken = true;
}

bool OptionUse::Is(const char* name) const { return std::strcmp(spec->name, name) == 0; }

namespace {

// Earlier tables win. A null table is skipped, so a command without options can pass its null
// pointer as it is.
const OptionSpec* FindLong(const std::vector<const OptionSpec*>& tables, const std::string& name) {
    for (const OptionSpec* table : tables)
        for (const OptionSpec* o = table; o != nullptr && o->name != nullptr; ++o)
            if (name == o->name) return o;
    return nullptr;
}

const OptionSpec* FindShort(const std::vector<const OptionSpec*>& tables, char c) {
    for (const OptionSpec* table : tables)
        for (const OptionSpec* o = table; o != nullptr && o->name != nullptr; ++o)
            if (o->shortName != 0 && o->shortName == c) return o;
    return nullptr;
}

}  // namespace

namespace {

// --name, --name=VALUE or --name VALUE at words[i]; returns the index of
// the last word it took.
size_t ReadLongOption(const Args& words, size_t i, const std::vector<const OptionSpec*>& tables,
                      CommandLine& into) {
    const std::string& w = words[i];
    const size_t eq = w.find('=');
    // The name ends at the first '=', so a value may contain more of them. For "--type=5", eq is 6
    // and the name is the 4 characters from index 2.
    const std::string name = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const OptionSpec* spec = FindLong(tables, name);
    if (spec == nullptr) throw UsageError{"unknown option '--" + name + "'"};
    if (spec->value == nullptr) {
        if (eq != std::string::npos) throw UsageError{"--" + name + " takes no value"};
        into.options.push_back({spec, ""});
    } else if (eq != std::string::npos) {
        into.options.push_back({spec, w.substr(eq + 1)});
    } else {
        if (i + 1 >= words.size()) throw UsageError{"--" + name + " needs a value"};
        // The next word is taken as the value whatever it looks like, even when it starts with a
        // dash.
        into.options.push_back({spec, words[++i]});
    }
    return i;
}

// -x, -xy (flags together), -xVALUE or -x VALUE at words[i]; returns the
// index of the last word it took.
size_t ReadShortOptions(const Args& words, size_t i, const std::vector<const OptionSpec*>& tables,
                        CommandLine& into) {
    const std::string& w = words[i];
    for (size_t k = 1; k < w.size(); ++k) {
        const OptionSpec* spec = FindShort(tables, w[k]);
        if (spec == nullptr) throw UsageError{std::string("unknown option '-") + w[k] + "'"};
        if (spec->value == nullptr) {
            into.options.push_back({spec, ""});
            continue;
        }
        // What is left of the word is the value, even if its letters are options too; just the
        // last letter of a word can take the next word.
        if (k + 1 < w.size()) {
            into.options.push_back({spec, w.substr(k + 1)});
        } else {
            if (i + 1 >= words.size())
                throw UsageError{std::string("-") + w[k] + " (--" + spec->name + ") needs a value"};
            into.options.push_back({spec, words[++i]});
        }
        break;
    }
    return i;
}

}  // namespace

size_t ReadCommandLine(const Args& words, size_t from, const std::vector<const OptionSpec*>& tables,
                       bool stopAtOperand, CommandLine& into) {
    size_t i = from;
    // A reference into the result, so that a second call with the same CommandLine still knows
    // that "--" was read.
    bool& optionsEnded = into.optionsEnded;
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (!optionsEnded && w == "--") {
            optionsEnded = true;
            continue;
        }
        const bool looksLikeOption =
            !optionsEnded && w.size() > 1 && w[0] == '-' &&
            !(std::isdigit(static_cast<unsigned char>(w[1])) && FindShort(tables, w[1]) == nullptr);
        if (!looksLikeOption) {
            if (stopAtOperand) break;
            into.operands.push_back(w);
        } else if (w[1] == '-') {
            // The helper returns the last word it used, and the loop's ++i then steps to the next
            // unread one.
            i = ReadLongOption(words, i, tables, into);
        } else {
            i = ReadShortOptions(words, i, tables, into);
        }
    }
    return i;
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
    for (size_t i = 0; i < n; ++i)
        out += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '.';
    return out;
}

std::string Shown(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += ch;
        }
    }
    return out;
}

std::string ByteText(uint8_t b) {
    std::string out = "0x" + Hex(&b, 1);
    if (b >= 0x20 && b < 0x7F) out += std::string(" '") + static_cast<char>(b) + "'";
    return out;
}

int ReportResult(Context& ctx, const std::string& call, Q8_RESULT code,
                 const std::string& explanation) {
    const ResultInfo info = DescribeResult(code);
    std::fprintf(ctx.out, "  %s -> %s (0x%04X)\n", call.c_str(), info.name,
                 static_cast<unsigned>(code));
    if (code == Q8_OK) return kExitOk;
    // stdout may be buffered while stderr is not; without the flush the failure text could appear
    // before its call line.
    std::fflush(ctx.out);
    std::fprintf(stderr, "q8ctl: %s failed: %s (0x%04X): %s\n", call.c_str(), info.name,
                 static_cast<unsigned>(code), info.meaning);
    if (ctx.emu != nullptr) {
        // Several emulator errors can map to one result code, so the loop prints each match and
        // does not stop at the first.
        for (const EmulatorError& e : EmulatorErrors()) {
            if (e.result != code) continue;
            std::fprintf(stderr, "q8ctl: the emulator means by '%c''%c': %s: %s\n", e.error->e1,
                         e.error->e0, e.error->name, e.error->meaning);
        }
    }
    if (!explanation.empty()) std::fprintf(stderr, "q8ctl: %s\n", explanation.c_str());
    std::fprintf(stderr, "q8ctl: next: %s\n", info.next);
    return kExitFailed;
}

}  // namespace q8ctl
