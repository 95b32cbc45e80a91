// Checking and writing XFS4IoT messages.  The checks follow the order an
// application can act on: text that is no JSON object, then the request ID
// (so that a refusal can still name the request), then the rest of the
// header, then the payload of a known command.
#include "xfs/protocol.h"

#include <cstring>

namespace json = boost::json;

namespace q8xfs {
namespace {

// name, version written in the header of what the service sends, whether
// the service answers it.
struct MessageInfo {
    const char* name;
    const char* version;
};
// Versions as the XFS4IoT message definitions carry them.
constexpr MessageInfo kMessages[] = {
    {"ServicePublisher.GetServices", "2.0"},
    {"Common.Status", "3.0"},
    {"Common.Capabilities", "3.0"},
    {"Common.Cancel", "2.0"},
    {"CardReader.ReadRawData", "3.0"},
    {"CardReader.Move", "2.0"},
    {"CardReader.Reset", "2.0"},
    {"CardReader.ChipIO", "3.0"},
    {"CardReader.ChipPower", "3.0"},
    {"Storage.GetStorage", "2.1"},
    {"Common.StatusChangedEvent", "3.0"},
    {"Storage.StorageChangedEvent", "2.1"},
    {"CardReader.InsertCardEvent", "2.0"},
    {"CardReader.MediaInsertedEvent", "2.0"},
    {"CardReader.MediaRemovedEvent", "2.0"},
    {"CardReader.MediaDetectedEvent", "2.0"},
};
// KnownCommand scans only this many rows. A new command has to go before the events, with the
// count raised; placed after them it would have a version but count as unknown.
constexpr std::size_t kCommandCount = 10;  // the first rows: the commands

// Searches commands and events alike, by exact, case-sensitive name. Null for an unknown name
// makes Header and VersionOf fall back to "1.0".
const MessageInfo* Find(std::string_view name) {
    for (const MessageInfo& m : kMessages)
        if (name == m.name) return &m;
    return nullptr;
}

// These accept ASCII only and do not depend on the locale, unlike the functions of <cctype>.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsDigit(c) || IsAlpha(c); }

// "Interface.Command": letters, one dot, letters.
bool WellFormedName(std::string_view s) {
    // Only the first dot is exempt from the letter test, so "A.B.C" fails at its second dot. An
    // empty text has no dot and fails too, which is how ParseCommand refuses a missing name.
    std::size_t dot = s.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == s.size() || s.size() > 128)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (i != dot && !IsAlpha(s[i])) return false;
    return true;
}

// "MAJOR.MINOR": no leading zero in MAJOR, MINOR 0 or without leading zero.
bool WellFormedVersion(std::string_view s) {
    std::size_t dot = s.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == s.size() || s.size() > 16)
        return false;
    // "2.0" passes because its minor zero is the last character; "2.01" and "0.1" are refused.
    if (s[0] == '0' || (s[dot + 1] == '0' && dot + 2 != s.size())) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (i != dot && !IsDigit(s[i])) return false;
    return true;
}

// exit, transport or a storage unit "unit" + letters and digits.
bool IsUnitId(std::string_view s) {
    // At least one character must follow the prefix: "unit1" passes, "unit" does not. The limit of
    // 32 counts the prefix.
    if (s.size() <= 4 || s.size() > 32 || s.substr(0, 4) != "unit") return false;
    for (char c : s.substr(4))
        if (!IsAlnum(c)) return false;
    return true;
}
bool IsPlace(std::string_view s) { return s == "exit" || s == "transport" || IsUnitId(s); }

bool OneOf(std::string_view s, std::initializer_list<const char*> values) {
    for (const char* v : values)
        if (s == v) return true;
    return false;
}

// An integer of the JSON text, whichever of Boost.JSON's kinds holds it.
std::optional<int64_t> AsInteger(const json::value& v) {
    // Boost.JSON parses a number with a fraction or an exponent as a double, so 5.0 and 1e3 give
    // nothing here. An unsigned value is taken only when it fits int64_t.
    if (v.is_int64()) return v.get_int64();
    if (v.is_uint64() && v.get_uint64() <= INT64_MAX) return static_cast<int64_t>(v.get_uint64());
    return std::nullopt;
}

// A member whose value is null counts as absent. The pointer leads into the object and is good
// only while that object lives unchanged.
const json::value* Member(const json::object& o, std::string_view key) {
    auto it = o.find(key);
    return it == o.end() || it->value().is_null() ? nullptr : &it->value();
}

// A string member that, when present, passes `ok`.
template <class Check>
bool OptionalString(const json::object& p, std::string_view key, Check ok) {
    // An absent member passes, so a required one needs a test of its own, as "to" has in
    // CardReader.Move.
    const json::value* v = Member(p, key);
    return !v || (v->is_string() && ok(std::string_view(v->get_string())));
}

// The payload's shape, for the commands this service answers.  Empty when
// it fits, else what is wrong.
std::string CheckPayload(std::string_view name, const json::object& p) {
    // Members that no rule mentions are ignored. Common.Cancel may leave out requestIds or send an
    // empty array; both pass.
    if (name == "Common.Cancel") {
        const json::value* ids = Member(p, "requestIds");
        if (!ids) return {};
        if (!ids->is_array()) return "requestIds is not an array";
        for (const json::value& id : ids->get_array()) {
            auto n = AsInteger(id);
            if (!n || *n < 1) return "requestIds holds other than positive integers";
        }
        return {};
    }
    if (name == "CardReader.ReadRawData") {
        // Each flag may be absent; the first one that is present and not a boolean is reported.
        for (const char* key : {"track1", "track2", "track3", "chip", "security", "fluxInactive",
                                "watermark", "memoryChip", "track1Front", "frontImage", "backImage",
                                "track1JIS", "track3JIS", "ddi"}) {
            const json::value* v = Member(p, key);
            if (v && !v->is_bool()) return std::string(key) + " is not a boolean";
        }
        return {};
    }
    if (name == "CardReader.Move") {
        if (!OptionalString(p, "from", IsPlace)) return "from is not exit, transport or unitN";
        if (!Member(p, "to")) return "to is missing";
        if (!OptionalString(p, "to", IsPlace)) return "to is not exit, transport or unitN";
        return {};
    }
    if (name == "CardReader.Reset") {
        if (!OptionalString(p, "to", [](std::string_view s) {
                return OneOf(s, {"exit", "retain", "currentPosition", "auto"});
            }))
            return "to is not exit, retain, currentPosition or auto";
        if (!OptionalString(p, "storageId", IsUnitId)) return "storageId is not unitN";
        return {};
    }
    if (name == "CardReader.ChipIO") {
        const json::value* proto = Member(p, "chipProtocol");
        if (!proto || !proto->is_string() ||
            !OneOf(proto->get_string(),
                   {"chipT0", "chipT1", "chipProtocolNotRequired", "chipTypeAPart3",
                    "chipTypeAPart4", "chipTypeB", "chipTypeNFC"}))
            return "chipProtocol is missing or unknown";
        const json::value* data = Member(p, "chipData");
        // The empty string is refused separately because Base64Decode accepts it as zero bytes.
        // The decoded bytes are dropped: this step only proves that the text can be decoded.
        if (!data || !data->is_string() || data->get_string().empty() ||
            !Base64Decode(data->get_string()))
            return "chipData is missing or not Base64";
        return {};
    }
    if (name == "CardReader.ChipPower") {
        const json::value* v = Member(p, "chipPower");
        if (!v || !v->is_string() || !OneOf(v->get_string(), {"cold", "warm", "off"}))
            return "chipPower is not cold, warm or off";
        return {};
    }
    // Reached by commands without payload rules and by names the service does not know; both pass.
    return {};
}

// A character's position is its six-bit value: A is 0, a is 26, the digit 0 is 52 and / is 63.
// Encoding indexes the string and Base64Value searches it, so the order must not change.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// strchr also finds the terminating NUL, which would give the value 64, so a NUL character is
// sorted out first.
int Base64Value(char c) {
    const char* p = c ? std::strchr(kBase64, c) : nullptr;
    return p ? static_cast<int>(p - kBase64) : -1;
}

// The version comes from the table; Acknowledge replaces it afterwards with the client's own.
json::object Header(std::string_view type, std::string_view name, int64_t request_id) {
    json::object h;
    h["type"] = type;
    h["name"] = name;
    h["requestId"] = request_id;
    const MessageInfo* m = Find(name);
    h["version"] = m ? m->version : "1.0";
    return h;
}

// The payload is written even when empty, as {}, so what the service sends has both members.
std::string Message(json::object header, json::object payload) {
    json::object msg;
    msg["header"] = std::move(header);
    msg["payload"] = std::move(payload);
    return json::serialize(msg);
}

}  // namespace

const char* RefusalName(Refusal r) {
    switch (r) {
        case Refusal::None: return "none";
        case Refusal::InvalidMessage: return "invalidMessage";
        case Refusal::InvalidRequestId: return "invalidRequestID";
        case Refusal::TooManyRequests: return "tooManyRequests";
    }
    // Reached only by a value outside the enum; the switch covers every enumerator.
    return "invalidMessage";
}

bool KnownCommand(std::string_view name) {
    for (std::size_t i = 0; i < kCommandCount; ++i)
        if (name == kMessages[i].name) return true;
    return false;
}

const char* VersionOf(std::string_view name) {
    const MessageInfo* m = Find(name);
    return m ? m->version : "1.0";
}

// Fills out step by step and returns it at the first failed check, so a refusal carries whatever
// had been read by then. An accepted command is one whose refusal is still None at the end.
Parsed ParseCommand(std::string_view text) {
    Parsed out;
    auto refuse = [&out](Refusal r, std::string why) {
        out.refusal = r;
        out.why = std::move(why);
        return out;
    };
    // Tested before parsing, so an oversized text costs no parse; exactly 65536 bytes still pass.
    if (text.size() > kMaxMessageBytes) return refuse(Refusal::InvalidMessage, "too long");
    boost::system::error_code ec;
    // With an error code passed in, parse reports malformed text through ec instead of throwing.
    json::value doc = json::parse(text, ec);
    if (ec) return refuse(Refusal::InvalidMessage, "not JSON: " + ec.message());
    if (!doc.is_object()) return refuse(Refusal::InvalidMessage, "not a JSON object");
    const json::object& msg = doc.get_object();
    const json::value* hv = Member(msg, "header");
    if (!hv || !hv->is_object()) return refuse(Refusal::InvalidMessage, "no header object");
    const json::object& h = hv->get_object();

    // The name and request ID first, so that a refusal can carry them.
    const json::value* name = Member(h, "name");
    // A missing, non-string or overlong name is left empty here and refused only by WellFormedName
    // below, so a bad request ID is reported ahead of a bad name.
    if (name && name->is_string() && name->get_string().size() <= 128)
        out.command.name = std::string(name->get_string());
    const json::value* id = Member(h, "requestId");
    std::optional<int64_t> n = id ? AsInteger(*id) : std::nullopt;
    // Zero is excluded, which keeps it free for Event to mark an unsolicited message. On refusal
    // request_id stays 0, and that is the value an acknowledgement would carry.
    if (!n || *n < 1 || *n > INT32_MAX)
        return refuse(Refusal::InvalidRequestId, "requestId missing, zero or out of range");
    out.command.request_id = *n;

    const json::value* type = Member(h, "type");
    if (!type || !type->is_string() || type->get_string() != "command")
        return refuse(Refusal::InvalidMessage, "type is not command");
    if (!WellFormedName(out.command.name))
        return refuse(Refusal::InvalidMessage, "name is not Interface.Command");
    const json::value* version = Member(h, "version");
    // Only the form is checked, not the number against the table: "9.9" passes for any command.
    if (!version || !version->is_string() || !WellFormedVersion(version->get_string()))
        return refuse(Refusal::InvalidMessage, "version is not MAJOR.MINOR");
    out.command.version = std::string(version->get_string());
    // Absent, null and 0 all leave timeout_ms at 0, meaning none; a negative or fractional value
    // is refused.
    if (const json::value* t = Member(h, "timeout")) {
        auto ms = AsInteger(*t);
        if (!ms || *ms < 0) return refuse(Refusal::InvalidMessage, "timeout is not a count of ms");
        out.command.timeout_ms = *ms;
    }

    // Without a payload the command keeps an empty object, which is still checked below:
    // CardReader.Move is then refused with "to is missing".
    if (const json::value* p = Member(msg, "payload")) {
        if (!p->is_object()) return refuse(Refusal::InvalidMessage, "payload is not an object");
        // Copied, because p leads into doc, which is gone when the function returns.
        out.command.payload = p->get_object();
    }
    std::string bad = CheckPayload(out.command.name, out.command.payload);
    if (!bad.empty()) return refuse(Refusal::InvalidMessage, "payload: " + bad);
    return out;
}

std::string Acknowledge(const Command& c, Refusal status) {
    json::object h = Header("acknowledge", c.name, c.request_id);
    // Echoes the client's version. When the refusal came before the version was read, the one from
    // the table stays.
    if (!c.version.empty()) h["version"] = c.version;
    // An accepted command is acknowledged without any status member.
    if (status != Refusal::None) h["status"] = RefusalName(status);
    return Message(std::move(h), {});
}

std::string Completion(const Command& c, const char* completion_code,
                       const std::string& error_description, json::object payload) {
    // Unlike an acknowledgement, a completion keeps the table's version, whatever the client sent.
    json::object h = Header("completion", c.name, c.request_id);
    h["completionCode"] = completion_code;
    if (!error_description.empty()) h["errorDescription"] = error_description;
    return Message(std::move(h), std::move(payload));
}

std::string Event(std::string_view name, int64_t request_id, json::object payload) {
    // A request_id of 0 selects the unsolicited type. Header always writes a requestId, so it has
    // to be erased again for that type.
    json::object h = Header(request_id ? "event" : "unsolicited", name, request_id);
    if (!request_id) h.erase("requestId");
    return Message(std::move(h), std::move(payload));
}

std::string Base64Encode(const uint8_t* data, std::size_t n) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((n + 2) / 3 * 4);
    for (std::size_t i = 0; i < n; i += 3) {
        // Three bytes form 24 bits, the first byte highest, and are cut into four six-bit values.
        // The single byte 0x4D gives v = 0x4D0000, values 19 and 16, and so "TQ==". The bounds
        // tests keep the last group from reading past the data.
        uint32_t v = static_cast<uint32_t>(data[i]) << 16;
        if (i + 1 < n) v |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (i + 2 < n) v |= data[i + 2];
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
        out += i + 2 < n ? kBase64[v & 63] : '=';
    }
    return out;
}

// Empty text yields an empty vector, which is a success and differs from nullopt.
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // Padding is accepted only as the third or fourth character of the last group.
            // Anywhere else '=' goes on to Base64Value, which returns -1, and the text is refused.
            if (c == '=' && last && k >= 2) {
                // Zero fills the missing bits, so the group below is assembled the same way with
                // or without padding.
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad) return std::nullopt;  // data after padding
            v[k] = Base64Value(c);
            if (v[k] < 0) return std::nullopt;
        }
        // For "TQ==" the values 19, 16, 0, 0 give w = 0x4D0000. With pad at 2 only the top byte,
        // 0x4D, is stored; one '=' stores two bytes and none stores three.
        uint32_t w = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                     (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
        out.push_back(static_cast<uint8_t>(w >> 16));
        if (pad < 2) out.push_back(static_cast<uint8_t>(w >> 8));
        if (pad < 1) out.push_back(static_cast<uint8_t>(w));
    }
    return out;
}

}  // namespace q8xfs
