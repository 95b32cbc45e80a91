#include "json.h"

#include <cstdio>

namespace q8ctl {

namespace {

// The length of the UTF-8 sequence that starts at text[i], or 0 when the
// bytes there are not one (a stray continuation byte, a sequence cut short,
// an overlong form, a surrogate, a code point past U+10FFFF).
size_t Utf8Length(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    size_t n = 0;
    unsigned long cp = 0;
    if (b < 0x80) return 1;
    // C0 and C1 could only begin overlong forms, and bytes from F5 up only code points past
    // U+10FFFF, so neither is accepted as a lead byte.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07u;
    } else {
        return 0;
    }
    // Must come before the loop, which reads n - 1 bytes past the first.
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
        cp = cp << 6 | (byte(i + k) & 0x3Fu);
    }
    // Indexed by n, the smallest code point that needs that many bytes: E0 80 80 decodes to 0,
    // below 0x800, and is refused as overlong.
    const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    // No step in the loop header, because a pass consumes either one byte or a whole UTF-8
    // sequence.
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
                    out += escape;
                } else if (const size_t n = Utf8Length(text, i)) {
                    out.append(text, i, n);
                    i += n;
                    // Skips the ++i below, as i already stands after the sequence.
                    continue;
                } else {
                    // Only one byte is consumed, so a cut-off E2 82 gives two replacements and
                    // reading resumes at the next byte.
                    out += "\\uFFFD";
                }
        }
        ++i;
    }
    return out + "\"";
}

// The json argument goes in unescaped, so callers must pass a complete JSON value.
JsonObject& JsonObject::Member(const std::string& key, const std::string& json) {
    if (!members_.empty()) members_ += ',';
    members_ += JsonString(key) + ':' + json;
    return *this;
}

JsonObject& JsonObject::Text(const std::string& key, const std::string& value) {
    return Member(key, JsonString(value));
}

JsonObject& JsonObject::Number(const std::string& key, long long value) {
    return Member(key, std::to_string(value));
}

JsonObject& JsonObject::Bool(const std::string& key, bool value) {
    return Member(key, value ? "true" : "false");
}

JsonObject& JsonObject::Null(const std::string& key) { return Member(key, "null"); }

JsonObject& JsonObject::Object(const std::string& key, const JsonObject& value) {
    return Member(key, value.Str());
}

JsonObject& JsonObject::Texts(const std::string& key, const std::vector<std::string>& values) {
    std::string json = "[";
    // A size above 1 means an element already follows the bracket; even an empty string adds its
    // two quotes.
    for (const std::string& v : values) json += (json.size() > 1 ? "," : "") + JsonString(v);
    return Member(key, json + "]");
}

JsonObject& JsonObject::Numbers(const std::string& key, const std::vector<long long>& values) {
    std::string json = "[";
    for (long long v : values) json += (json.size() > 1 ? "," : "") + std::to_string(v);
    return Member(key, json + "]");
}

JsonObject& JsonObject::Objects(const std::string& key, const std::vector<JsonObject>& values) {
    std::string json = "[";
    for (const JsonObject& v : values) json += (json.size() > 1 ? "," : "") + v.Str();
    return Member(key, json + "]");
}

JsonObject& JsonObject::Append(const JsonObject& other) {
    // A comma is due only between two non-empty lists; otherwise it would lead or trail.
    if (!members_.empty() && !other.members_.empty()) members_ += ',';
    members_ += other.members_;
    return *this;
}

}  // namespace q8ctl
