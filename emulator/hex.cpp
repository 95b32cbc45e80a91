#include "hex.h"

namespace q8emu {

namespace {

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsSeparator(char c) { return c == ' ' || c == ',' || c == ':' || c == '-' || c == '\t'; }

}  // namespace

bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
    std::vector<uint8_t> bytes;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        if (IsSeparator(text[i])) {
            ++i;
            continue;
        }
        if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
        // A digit without its partner ends here, as in "F2 0", and so does a bare "0x".
        if (i + 1 >= n) return false;
        const int hi = DigitValue(text[i]);
        const int lo = DigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
    }
    // Empty text or separators alone also get here and give an empty list.
    out.swap(bytes);
    return true;
}

std::string ToHex(const uint8_t* p, size_t n) { return ToHex(p, n, nullptr); }

std::string ToHex(const uint8_t* p, size_t n, const bool* secret) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) {
        if (i != 0) s.push_back(' ');
        const bool masked = secret != nullptr && secret[i];
        s.push_back(masked ? '*' : kDigits[p[i] >> 4]);
        s.push_back(masked ? '*' : kDigits[p[i] & 0x0F]);
    }
    return s;
}

std::string PrintableByte(uint8_t c) {
    if (c >= 0x21 && c <= 0x7E) return std::string(1, static_cast<char>(c));
    return "\\x" + ToHex(&c, 1);
}

bool ParseHexByte(const std::string& text, uint8_t& out) {
    std::vector<uint8_t> bytes;
    // The count check is what turns away empty text, which ParseHex accepts.
    if (!ParseHex(text, bytes) || bytes.size() != 1) return false;
    out = bytes[0];
    return true;
}

}  // namespace q8emu
