// The library's trace read back as a program reads it: each line split into
// its time, thread, handle, event and fields (docs/trace.md).  Header-only
// and platform-free, for the unit, end-to-end and Wine suites alike.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace q8trace {

struct Line {
    std::string text;  // as written, without the newline
    bool wellFormed = false;
    uint64_t time = 0;
    uint64_t thread = 0;
    std::string handle;  // "0x..." or "-"
    std::string event;
    std::vector<std::string> fields;  // without an rx line's arrival times
    // An rx line's arrival times (first=, last=), on the clock of `time`; 0
    // when the line has none.
    uint64_t first = 0;
    uint64_t last = 0;

    // The value of a "name=value" field, or "" when there is none.
    std::string Value(const std::string& name) const {
        for (const std::string& f : fields)
            if (f.compare(0, name.size() + 1, name + "=") == 0) return f.substr(name.size() + 1);
        return "";
    }
    bool Has(const std::string& name) const {
        for (const std::string& f : fields)
            if (f.compare(0, name.size() + 1, name + "=") == 0) return true;
        return false;
    }
    // The fields from `from` on, joined by single spaces: the bytes of a
    // tx or rx line after its kind (and number).
    std::string Rest(size_t from) const {
        std::string out;
        for (size_t i = from; i < fields.size(); ++i) out += (i > from ? " " : "") + fields[i];
        return out;
    }
    std::string Field(size_t i) const { return i < fields.size() ? fields[i] : ""; }
};

inline bool IsDecimal(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

inline bool IsHandle(const std::string& s) {
    if (s == "-") return true;
    if (s.size() < 3 || s.compare(0, 2, "0x") != 0) return false;
    for (size_t i = 2; i < s.size(); ++i)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
    return true;
}

inline Line Parse(const std::string& text) {
    Line line;
    line.text = text;
    std::istringstream in(text);
    std::string time, thread;
    if (!(in >> time >> thread >> line.handle >> line.event)) return line;
    for (std::string f; in >> f;) {
        if (line.event == "rx" && f.compare(0, 6, "first=") == 0) {
            line.first = std::strtoull(f.c_str() + 6, nullptr, 10);
        } else if (line.event == "rx" && f.compare(0, 5, "last=") == 0) {
            line.last = std::strtoull(f.c_str() + 5, nullptr, 10);
        } else {
            line.fields.push_back(f);
        }
    }
    // Exactly one space between words, none at either end.
    const bool spacing = text.find("  ") == std::string::npos && !text.empty() &&
                         text.front() != ' ' && text.back() != ' ';
    line.wellFormed = spacing && IsDecimal(time) && IsDecimal(thread) && IsHandle(line.handle);
    if (line.wellFormed) {
        line.time = std::strtoull(time.c_str(), nullptr, 10);
        line.thread = std::strtoull(thread.c_str(), nullptr, 10);
    }
    return line;
}

inline std::vector<Line> ParseText(const std::string& text) {
    std::vector<Line> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(Parse(l));
    }
    return lines;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

inline std::vector<Line> ReadLines(const std::string& path) { return ParseText(ReadFile(path)); }

// A handle as the trace writes it: "0x" and lowercase hex.
inline std::string HandleText(const void* handle) {
    static const char kDigits[] = "0123456789abcdef";
    uintptr_t v = reinterpret_cast<uintptr_t>(handle);
    std::string digits;
    do digits.insert(digits.begin(), kDigits[v & 0xF]);
    while ((v >>= 4) != 0);
    return "0x" + digits;
}

// Bytes as a tx or rx line carries them: "F2 00 00 03".
inline std::string Spaced(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// The lines of one event, in order.
inline std::vector<Line> Events(const std::vector<Line>& lines, const std::string& event) {
    std::vector<Line> out;
    for (const Line& l : lines)
        if (l.event == event) out.push_back(l);
    return out;
}

// The byte-level lines as "event kind ..." strings, in order: "tx frame 1 F2 ...",
// "rx ack 06", "timeout ack 1": the handshake as a table row compares it.
inline std::vector<std::string> Handshake(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (const Line& l : lines)
        if (l.event == "tx" || l.event == "rx" || l.event == "timeout" || l.event == "error" ||
            l.event == "reject" || l.event == "purge")
            out.push_back(l.event + " " + l.Rest(0));
    return out;
}

}  // namespace q8trace
