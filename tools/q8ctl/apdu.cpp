/*
 * Turns command-line words and script files into APDUs, and judges and prints what the card
 * answers. ReadApdus collects the whole list first, passing @ words through ReadScript and
 * ParseApduLine, so a UsageError in a late line stops the run before an exchange. ParseStatusWords
 * makes value and mask pairs, which ExpectedWord reads back from ctx.options.expectSw once
 * ShowResponse has printed a response. The exit code of ShowResponse carries that verdict.
 */
#include "apdu.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace q8ctl {

namespace {

// More than any script of APDUs; a larger file is a mistake (a dump, a device).
constexpr size_t kMaxScript = 1 << 20;

// Lasts for the whole run, because standard input can be read to its end just once; a second @-
// would find nothing left.
bool standardInputRead = false;

// The text of a file, or of standard input for "-".  Throws UsageError.
std::string ReadScript(const std::string& source) {
    const bool standardInput = source == "-";
    if (source.empty())
        throw UsageError{"no file named for the APDUs: give @FILE, or @- for standard input"};
    if (standardInput && standardInputRead)
        throw UsageError{"standard input gives one APDU file a run: name the others (@FILE)"};
    if (standardInput) {
        standardInputRead = true;
        if (::isatty(STDIN_FILENO))
            std::fprintf(stderr, "q8ctl: APDUs in hex, one a line; end with Ctrl-D\n");
    }
    std::FILE* f = standardInput ? stdin : std::fopen(source.c_str(), "r");
    if (f == nullptr)
        throw UsageError{"cannot open the APDU file " + source + ": " + std::strerror(errno)};
    std::string text;
    char chunk[4096];
    size_t n = 0;
    // The size is tested before each read, so an endless source stops at most one chunk past the
    // limit, and the excess is what the check below detects.
    while (text.size() <= kMaxScript && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, n);
    // Asked before fclose, after which the stream may no longer be used.
    const bool failed = std::ferror(f) != 0;
    if (!standardInput) std::fclose(f);
    const std::string name = standardInput ? "standard input" : source;
    if (failed) throw UsageError{"cannot read the APDUs from " + name};
    if (text.size() > kMaxScript)
        throw UsageError{name + " is larger than any file of APDUs (1 MiB): is it the right file?"};
    return text;
}

// Hex digits with or without blanks; false for anything else.
bool ParseApduLine(const std::string& line, Bytes& apdu) {
    apdu.clear();
    // Holds the first digit of a byte until its second arrives; -1 means none is waiting. For
    // "A4", A sets high to 10 and 4 pushes 10 << 4 | 4, which is 0xA4. Blanks are skipped even
    // between the two digits.
    int high = -1;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r') continue;
        const int v = HexDigit(c);
        if (v < 0) return false;
        if (high < 0) {
            high = v;
        } else {
            apdu.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    // A digit still waiting means an odd number of digits, which is refused.
    return high < 0;
}

// The APDUs of a script: one a line, '#' to the end of the line a comment.
void ReadScriptApdus(const std::string& source, std::vector<Bytes>& into) {
    const std::string text = ReadScript(source);
    const std::string name = source == "-" ? "standard input" : source;
    size_t count = 0, number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        // A last line without a newline ends at the end of the text; at then becomes size + 1 and
        // the loop stops.
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(at, nl - at);
        at = nl + 1;
        ++number;
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        Bytes apdu;
        if (!ParseApduLine(line, apdu)) {
            // Both searches succeed, since a line of nothing but blanks was skipped above. The
            // quoted text therefore shows the line without its margins or its comment.
            const size_t b = line.find_first_not_of(" \t");
            const size_t e = line.find_last_not_of(" \t\r");
            throw UsageError{name + " line " + std::to_string(number) + ": '" +
                             line.substr(b, e - b + 1) +
                             "' is not an APDU: give one a line in hex (00 A4 04 00 or "
                             "00A40400), # for a comment; nothing was sent"};
        }
        into.push_back(apdu);
        ++count;
    }
    // A file of comments and blank lines alone is refused, so a script cannot quietly contribute
    // nothing.
    if (count == 0) throw UsageError{"no APDU in " + name};
}

}  // namespace

std::vector<Bytes> ReadApdus(const Args& words) {
    std::vector<Bytes> apdus;
    for (const std::string& word : words) {
        if (!word.empty() && word[0] == '@') {
            ReadScriptApdus(word.substr(1), apdus);
        } else {
            apdus.push_back(ParseHex(word, "APDU"));
        }
    }
    return apdus;
}

std::vector<StatusWordPattern> ParseStatusWords(const std::string& text) {
    std::vector<StatusWordPattern> words;
    size_t at = 0;
    // The body runs once even for empty text, and a trailing comma leaves at equal to the size,
    // which gives one more, empty item. Both end in the error for a bad status word. After the
    // last item, at is size + 1, which ends the loop.
    do {
        const size_t comma = text.find(',', at);
        const std::string item =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? text.size() + 1 : comma + 1;
        std::string digits;
        // Blanks go and letters become capitals, so "61xx" and "61 XX" give the same pattern.
        for (char c : item)
            if (c != ' ') digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        bool ok = digits.size() == 4;
        for (char c : digits) ok = ok && (c == 'X' || HexDigit(c) >= 0);
        if (!ok)
            throw UsageError{"bad status word '" + item +
                             "' for --expect-sw: give 4 hex digits (9000 or \"90 00\"), X for "
                             "any digit (61XX), several with commas (9000,6283)"};
        StatusWordPattern w{0, 0, digits.substr(0, 2) + " " + digits.substr(2)};
        // Each digit fills four bits, the first at shift 12. "61XX" gives value 0x6100 and mask
        // 0xFF00, so 0x6110 matches because 0x6110 & 0xFF00 is 0x6100. An X leaves its bits clear
        // in both; a value bit outside the mask could never match.
        for (int i = 0; i < 4; ++i) {
            const char c = digits[static_cast<size_t>(i)];
            if (c == 'X') continue;
            const auto v = static_cast<unsigned>(HexDigit(c));
            const int shift = 12 - 4 * i;
            w.value = static_cast<uint16_t>(w.value | v << shift);
            w.mask = static_cast<uint16_t>(w.mask | 0xFu << shift);
        }
        words.push_back(w);
    } while (at <= text.size());
    return words;
}

void TakesExpectSw(const Invocation& in) { in.expectSwTaken = true; }

namespace {

// Three patterns read as "90 00, 62 83 or 61 XX", two as "90 00 or 62 83".
std::string ExpectedText(const std::vector<StatusWordPattern>& expected) {
    std::string out;
    for (size_t i = 0; i < expected.size(); ++i)
        out += (i == 0 ? "" : i + 1 == expected.size() ? " or " : ", ") + expected[i].text;
    return out;
}

// Under --expect-sw: whether the word is one of those expected, said on
// standard error when it is not.
bool ExpectedWord(Context& ctx, CallReport& call, const uint8_t* response, uint32_t n) {
    const std::vector<StatusWordPattern>& expected = ctx.options.expectSw;
    // Without the option every response passes, and the call's record gets no "expected" entry.
    if (expected.empty()) return true;
    bool ok = false;
    if (n >= 2) {
        // The status word is the last two bytes, high byte first: 90 00 becomes 0x9000. With fewer
        // than two bytes ok stays false.
        const auto sw = static_cast<uint16_t>(response[n - 2] << 8 | response[n - 1]);
        for (const StatusWordPattern& w : expected) ok = ok || (sw & w.mask) == w.value;
    }
    call.Extra().Bool("expected", ok);
    if (ok) return true;
    // Sends the buffered response text out first, so that the complaint on standard error follows
    // it.
    std::fflush(ctx.out);
    const std::string got =
        n >= 2 ? "answered " + Hex(response + n - 2, 2) : std::string("answered no status word");
    std::fprintf(stderr,
                 "q8ctl: %s: the card %s, not %s (--expect-sw)\n"
                 "q8ctl: next: see what the card means by it (ISO/IEC 7816-4 lists the common "
                 "words); the APDUs after it, if any, were not sent\n",
                 call.CallText().c_str(), got.c_str(), ExpectedText(expected).c_str());
    return false;
}

}  // namespace

int ShowResponse(Context& ctx, CallReport& call, const uint8_t* response, uint32_t n) {
    call.Output("response", response, n);
    if (n >= 2) {
        const uint8_t sw1 = response[n - 2], sw2 = response[n - 1];
        const uint32_t data = n - 2;
        call.Output("sw", response + data, 2);
        // The strings built among the arguments live until fprintf returns, so their c_str()
        // pointers stay valid for the call. With no data bytes the blank and the quoted text are
        // left out.
        std::fprintf(ctx.out, "  response data (%u)%s%s%s\n  status word %02X %02X%s\n",
                     static_cast<unsigned>(data), data != 0 ? " " : "", Hex(response, data).c_str(),
                     data != 0 ? ("  \"" + Printable(response, data) + "\"").c_str() : "", sw1, sw2,
                     sw1 == 0x90 && sw2 == 0x00 ? " (success)"
                                                : " (the card's error: the call still succeeds)");
    } else {
        std::fprintf(ctx.out, "  response (%u) %s (no status word)\n", static_cast<unsigned>(n),
                     Hex(response, n).c_str());
    }
    // Judged last, so an unexpected status word is still shown and recorded before the command
    // fails.
    return ExpectedWord(ctx, call, response, n) ? kExitOk : kExitFailed;
}

}  // namespace q8ctl
