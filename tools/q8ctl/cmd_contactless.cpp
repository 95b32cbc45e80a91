// The contactless commands: rf (activate, deactivate, status), typea and
// typeb (APDU exchange) and mf (the Mifare Classic operations, dump and
// restore), and the operations they share with the demo.

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "apdu.h"
#include "call_report.h"
#include "cards/mifare_classic.h"
#include "contactless_codes.h"
#include "contactless_ops.h"
#include "secrets.h"
#include "virtual_reader.h"

namespace q8ctl {

namespace {

// What the emulator's cards answer an activation with, under --virtual: the
// ATS, the ATQB, or UID SAK ATQA; "" for another answer.
std::string AnswerMeaning(const Context& ctx, const uint8_t* a, uint32_t n) {
    if (ctx.emu == nullptr) return "";
    char text[256];
    if (Bytes(a, a + n) == Bytes(std::begin(q8emu::kTypeAAts), std::end(q8emu::kTypeAAts))) {
        std::snprintf(text, sizeof text,
                      "a Type A CPU card's ATS: TL %02X T0 %02X TA1 %02X TB1 %02X TC1 %02X, "
                      "historical bytes \"%s\"",
                      a[0], a[1], a[2], a[3], a[4], Printable(a + 5, n - 5).c_str());
    } else if (n == sizeof q8emu::kTypeBAtqb && a[0] == 0x50) {
        std::snprintf(text, sizeof text,
                      "a Type B card's ATQB: PUPI %s, application data %s, protocol info %s",
                      Hex(a + 1, 4).c_str(), Hex(a + 5, 4).c_str(), Hex(a + 9, 3).c_str());
    } else if (n == q8emu::kMifareAnswerSize) {
        std::snprintf(text, sizeof text, "a Mifare Classic card: UID %s, SAK %02X (%s), ATQA %s",
                      Hex(a, 4).c_str(), a[4],
                      a[4] == 0x18   ? "4K"
                      : a[4] == 0x08 ? "1K"
                                     : "?",
                      Hex(a + 5, 2).c_str());
    } else {
        return "";
    }
    return text;
}

}  // namespace

void KeyArgument(const Context& ctx, CallReport& call, const MfKey& key) {
    call.Bytes("password", SecretHex(ctx, key.data(), key.size()));
}

std::function<bool(size_t)> MfKeyBytes(uint8_t sector, uint8_t block, size_t from) {
    return [sector, block, from](size_t i) { return IsMifareKeyByte(sector, block, from + i); };
}

// ---- rf ----------------------------------------------------------------------

int DoRfActivate(Context& ctx, uint8_t byte1, uint8_t byte2, Bytes* answer) {
    uint8_t buf[256];
    uint32_t n = sizeof buf;
    CallReport call(ctx, "Q8_RfcActivate");
    call.Out("answer, &length").Byte("byte1", byte1).Byte("byte2", byte2);
    if (int s = call.Result(Q8_RfcActivate(ctx.reader, buf, &n, byte1, byte2))) return s;
    const std::string meaning = AnswerMeaning(ctx, buf, n);
    call.Output("answer", buf, n, meaning);
    std::fprintf(ctx.out, "  answer (%u) %s\n", static_cast<unsigned>(n), Hex(buf, n).c_str());
    if (!meaning.empty()) std::fprintf(ctx.out, "   emulator: %s\n", meaning.c_str());
    if (answer != nullptr) answer->assign(buf, buf + n);
    return kExitOk;
}

int DoRfDeactivate(Context& ctx) {
    CallReport call(ctx, "Q8_RfcDeactivate");
    return call.Result(Q8_RfcDeactivate(ctx.reader));
}

int ShowRfStatus(Context& ctx) {
    uint8_t status = 0;
    CallReport call(ctx, "Q8_RfcGetStatus");
    call.Out("&status");
    if (int s = call.Result(Q8_RfcGetStatus(ctx.reader, &status))) return s;
    std::string meaning;
    if (ctx.emu != nullptr)
        if (const q8emu::RfStatusCode* code = q8emu::FindRfStatusByCode(status))
            meaning = std::string(code->name) + ": " + code->meaning;
    call.Output("status", &status, 1, meaning);
    std::fprintf(ctx.out, "  contactless status 0x%02X", status);
    if (status == Q8_CARD_UNKNOWN)
        std::fprintf(ctx.out, " (the reader's digits name no status the library knows)");
    if (!meaning.empty()) std::fprintf(ctx.out, "   emulator: %s", meaning.c_str());
    std::fprintf(ctx.out, "\n");
    return kExitOk;
}

int DoApdu(Context& ctx, bool typeB, const Bytes& apdu, Bytes* response) {
    uint8_t buf[Q8_MAX_REPLY_DATA_LEN];
    uint32_t n = sizeof buf;
    CallReport call(ctx, typeB ? "Q8_TypeBCpuTransmit" : "Q8_TypeACpuTransmit");
    call.Bytes("apdu", Hex(apdu.data(), apdu.size()))
        .Number("apduLen", static_cast<uint32_t>(apdu.size()))
        .Out("response, &length");
    const uint8_t none = 0;
    const Q8_RESULT r = (typeB ? Q8_TypeBCpuTransmit : Q8_TypeACpuTransmit)(
        ctx.reader, apdu.empty() ? &none : apdu.data(), static_cast<uint32_t>(apdu.size()), buf,
        &n);
    if (int s = call.Result(r)) return s;
    if (response != nullptr) response->assign(buf, buf + n);
    return ShowResponse(ctx, call, buf, n);
}

// ---- mf ----------------------------------------------------------------------

int DoMfVerify(Context& ctx, uint8_t sector, int32_t select, const MfKey& key) {
    CallReport call(ctx, "Q8_MfVerifyPassword");
    call.Number("sector", sector).Number("passwordSelect", select);
    KeyArgument(ctx, call, key);
    return call.Result(Q8_MfVerifyPassword(ctx.reader, sector, select, key.data()));
}

int DoMfUpdateKey(Context& ctx, uint8_t sector, const MfKey& key) {
    CallReport call(ctx, "Q8_MfUpdatePassword");
    call.Number("sector", sector);
    KeyArgument(ctx, call, key);
    return call.Result(Q8_MfUpdatePassword(ctx.reader, sector, key.data()));
}

int DoMfLoadKey(Context& ctx, uint8_t sector, int32_t select) {
    CallReport call(ctx, "Q8_MfLoadPassword");
    call.Number("sector", sector).Number("passwordSelect", select);
    return call.Result(Q8_MfLoadPassword(ctx.reader, sector, select));
}

int DoMfDownloadKey(Context& ctx, uint8_t sector, int32_t select, const MfKey& key) {
    CallReport call(ctx, "Q8_MfDownloadPassword");
    call.Number("sector", sector).Number("passwordSelect", select);
    KeyArgument(ctx, call, key);
    return call.Result(Q8_MfDownloadPassword(ctx.reader, sector, select, key.data()));
}

int DoMfRead(Context& ctx, uint8_t sector, uint8_t block, uint8_t length, Bytes* data) {
    uint8_t buf[256];
    uint32_t n = sizeof buf;
    CallReport call(ctx, "Q8_MfReadSector");
    call.Number("sector", sector).Number("block", block).Number("length", length);
    call.Out("data, &length");
    if (int s = call.Result(Q8_MfReadSector(ctx.reader, sector, block, length, buf, &n))) return s;
    call.Output("data", MaskedHex(ctx, buf, n, MfKeyBytes(sector, block)));
    std::fprintf(ctx.out, "  data (%u)\n", static_cast<unsigned>(n));
    for (uint32_t at = 0; at < n; at += 16) {
        const uint32_t k = n - at < 16 ? n - at : 16;
        const auto key = MfKeyBytes(sector, block, at);
        std::fprintf(ctx.out, "    block %-3u %-47s  %s\n", static_cast<unsigned>(block + at / 16),
                     MaskedHex(ctx, buf + at, k, key).c_str(),
                     MaskedPrintable(ctx, buf + at, k, key).c_str());
    }
    if (data != nullptr) data->assign(buf, buf + n);
    return kExitOk;
}

int DoMfWrite(Context& ctx, uint8_t sector, uint8_t block, const Bytes& data) {
    const std::string shown = MaskedHex(ctx, data.data(), data.size(), MfKeyBytes(sector, block));
    CallReport call(ctx, "Q8_MfWriteSector");
    call.Number("sector", sector)
        .Number("block", block)
        .Number("length", static_cast<uint32_t>(data.size()))
        .Bytes("data", shown);
    const uint8_t none = 0;
    return call.Result(Q8_MfWriteSector(ctx.reader, sector, block,
                                        static_cast<uint32_t>(data.size()),
                                        data.empty() ? &none : data.data()));
}

int DoMfValue(Context& ctx, ValueOp op, uint8_t sector, uint8_t block, int32_t value) {
    const char* names[] = {"Q8_MfInitializeValue", "Q8_MfIncrementValue", "Q8_MfDecrementValue"};
    decltype(&Q8_MfInitializeValue) fns[] = {Q8_MfInitializeValue, Q8_MfIncrementValue,
                                             Q8_MfDecrementValue};
    const auto i = static_cast<size_t>(op);
    CallReport call(ctx, names[i]);
    call.Number("sector", sector).Number("block", block).Number("value", value);
    return call.Result(fns[i](ctx.reader, sector, block, value));
}

int DoMfReadValue(Context& ctx, uint8_t sector, uint8_t block, int32_t* value) {
    int32_t v = 0;
    CallReport call(ctx, "Q8_MfReadValue");
    call.Number("sector", sector).Number("block", block).Out("&value");
    if (int s = call.Result(Q8_MfReadValue(ctx.reader, sector, block, &v))) return s;
    call.Value("value", v);
    std::fprintf(ctx.out, "  value %d (0x%08X)\n", v, static_cast<unsigned>(v));
    if (value != nullptr) *value = v;
    return kExitOk;
}

int32_t ParseKeySelect(const std::string& word) {
    if (word == "A" || word == "a") return kSelectKeyA;
    if (word == "B" || word == "b") return kSelectKeyB;
    if (!word.empty() && word[0] == '-')
        return -static_cast<int32_t>(ParseNumber(word.substr(1), 0x7FFFFFFF, "key selector"));
    return static_cast<int32_t>(ParseNumber(word, 0xFFFFFFFFu, "key selector"));
}

MfKey ParseMfKey(const std::string& word) {
    // The library reads six bytes from the key it is given, whatever was typed.
    const Bytes b = ParseHex(SecretWord(word, "key"), "key", true);
    if (b.size() != 6)
        throw UsageError{"bad key: a Mifare key is 6 bytes (12 hex digits), not " +
                         std::to_string(b.size())};
    MfKey key;
    std::copy(b.begin(), b.end(), key.begin());
    return key;
}

namespace {

const OptionSpec kRfOptions[] = {
    {"activate", 0, nullptr}, {"key", 'k', "[A:|B:]KEY"}, {"key-file", 0, "FILE"},
    {"image", 0, "FILE"},     {"save-image", 0, "FILE"},  {"size", 0, "1k|4k"},
    {nullptr, 0, nullptr},
};

// The options every contactless command takes after its arguments.
struct RfOptions {
    bool activate = false;
    std::vector<KeyCandidate> keys;
    std::string image;
    std::string saveImage;
    int sizeK = 0;
};

// "[A:|B:]KEY" of --key, or the lines of a key file, each in that form.
void ParseCandidates(const std::string& text, std::vector<KeyCandidate>& into) {
    if (!text.empty() && text[0] == '@') {
        for (const std::string& line : ReadSecretLines(text.substr(1), "key")) {
            if (line[0] == '@') throw UsageError{"a key file names no other file"};
            ParseCandidates(line, into);
        }
        return;
    }
    KeyCandidate c;
    if (text.size() > 2 && text[1] == ':') {
        c.anyType = false;
        c.select = ParseKeySelect(text.substr(0, 1));
        c.key = ParseMfKey(text.substr(2));
    } else {
        c.key = ParseMfKey(text);
    }
    into.push_back(c);
}

RfOptions ParseOptions(const Invocation& in) {
    RfOptions o;
    for (const OptionUse& use : in.own) {
        const std::string& v = use.value;
        if (use.Is("activate")) {
            o.activate = true;
        } else if (use.Is("key")) {
            ParseCandidates(v, o.keys);
        } else if (use.Is("key-file")) {
            ParseCandidates("@" + v, o.keys);
        } else if (use.Is("image")) {
            o.image = v;
        } else if (use.Is("save-image")) {
            o.saveImage = v;
        } else if (use.Is("size")) {
            if (v == "1k" || v == "1K") {
                o.sizeK = 1;
            } else if (v == "4k" || v == "4K") {
                o.sizeK = 4;
            } else {
                throw UsageError{"bad --size '" + v + "': give 1k or 4k"};
            }
        }
    }
    if (!o.image.empty() && !in.options.virtualReader)
        throw UsageError{
            "--image puts a card image into the built-in emulator: it needs --virtual"};
    if (!o.saveImage.empty() && !in.options.virtualReader)
        throw UsageError{"--save-image writes the built-in emulator's card: it needs --virtual"};
    return o;
}

// The options that only mf takes.
void ExpectNoMfOptions(const RfOptions& o, const char* command) {
    if (!o.keys.empty() || o.sizeK != 0)
        throw UsageError{std::string("--key, --key-file and --size are for mf, not ") + command};
}

// The card images of --virtual: before the command into the card in the
// emulator, after it back out.
int LoadVirtualImage(Context& ctx, const std::string& path) {
    if (path.empty()) return kExitOk;
    Bytes image;
    std::string error;
    if (!VirtualReader::ReadImageFile(path, image, &error)) {
        std::fprintf(stderr, "q8ctl: %s\n", error.c_str());
        return kExitFailed;
    }
    const bool dump = image.size() == q8emu::MifareClassicCard::kDump1KSize ||
                      image.size() == q8emu::MifareClassicCard::kDump4KSize;
    const std::string command = dump ? "mf" : "rf";
    bool ok = false;
    const std::string answer = ctx.emu->LoadImage(command, image, path, &ok);
    const std::string line = command + " load " + path;
    if (ok) {
        std::fprintf(ctx.out, "  (emulator) %s: %s\n", line.c_str(), answer.c_str());
        return kExitOk;
    }
    std::fprintf(stderr, "q8ctl: the emulator refused '%s': %s\n", line.c_str(), answer.c_str());
    return kExitFailed;
}

int SaveVirtualImage(Context& ctx, const std::string& path) {
    if (path.empty()) return kExitOk;
    std::string answer;
    for (const char* command : {"mf", "rf"}) {
        bool ok = false;
        answer = ctx.emu->SaveImage(command, path, &ok);
        if (ok) {
            std::fprintf(ctx.out, "  (emulator) %s\n", answer.c_str());
            return kExitOk;
        }
    }
    std::fprintf(stderr, "q8ctl: cannot save the card image: %s\n", answer.c_str());
    return kExitFailed;
}

// Runs body between the image options and, with --activate, after an
// activation of whatever card is in the field.
int WithOptions(Context& ctx, const RfOptions& o, const Plan& body) {
    if (int s = LoadVirtualImage(ctx, o.image)) return s;
    int status = o.activate ? DoRfActivate(ctx, 0, 0) : kExitOk;
    if (status == kExitOk) status = body(ctx);
    const int saved = SaveVirtualImage(ctx, o.saveImage);
    return status != kExitOk ? status : saved;
}

Plan Around(const RfOptions& o, Plan body) {
    return [o, body](Context& ctx) { return WithOptions(ctx, o, body); };
}

int32_t ParseSigned(const std::string& word, const char* what) {
    if (!word.empty() && word[0] == '-') {
        const uint32_t v = ParseNumber(word.substr(1), 0x80000000u, what);
        return static_cast<int32_t>(0u - v);
    }
    return static_cast<int32_t>(ParseNumber(word, 0xFFFFFFFFu, what));
}

Plan PlanRf(const Invocation& in) {
    const Args& w = in.operands;
    ExpectArgs(in, 1, 3);
    const RfOptions o = ParseOptions(in);
    ExpectNoMfOptions(o, "rf");
    const std::string& verb = w[0];
    if (verb == "activate") {
        uint8_t b1 = q8emu::kPollNone, b2 = q8emu::kPollNone;
        if (w.size() == 2) {
            const std::string& t = w[1];
            if (t == "A" || t == "a") {
                b1 = q8emu::kPollTypeA;
            } else if (t == "B" || t == "b") {
                b1 = q8emu::kPollTypeB;
            } else if (t == "AB" || t == "ab") {
                b1 = q8emu::kPollTypeA;
                b2 = q8emu::kPollTypeB;
            } else if (t != "any") {
                throw UsageError{"bad card types '" + t +
                                 "': give A, B, AB, any, or the two bytes"};
            }
        } else if (w.size() == 3) {
            b1 = ParseCodeByte(w[1], "byte1");
            b2 = ParseCodeByte(w[2], "byte2");
        }
        return Around(o, [b1, b2](Context& ctx) { return DoRfActivate(ctx, b1, b2); });
    }
    ExpectArgs(in, 1, 1);
    if (verb == "deactivate") return Around(o, DoRfDeactivate);
    if (verb == "status") return Around(o, ShowRfStatus);
    throw UsageError{"unknown rf verb '" + verb + "': give activate, deactivate or status"};
}

Plan PlanApdus(const Invocation& in, bool typeB) {
    ExpectArgs(in, 1, 64);
    const RfOptions o = ParseOptions(in);
    ExpectNoMfOptions(o, in.spec.name);
    const std::vector<Bytes> apdus = ReadApdus(in.operands);
    TakesExpectSw(in);
    return Around(o, [typeB, apdus](Context& ctx) {
        for (const Bytes& apdu : apdus)
            if (int s = DoApdu(ctx, typeB, apdu)) return s;
        return kExitOk;
    });
}

Plan PlanTypeA(const Invocation& in) { return PlanApdus(in, false); }
Plan PlanTypeB(const Invocation& in) { return PlanApdus(in, true); }

// With --key T:KEY a sector command first authenticates its sector.
Plan AuthenticatedFirst(const RfOptions& o, uint8_t sector, Plan op) {
    for (const KeyCandidate& k : o.keys)
        if (k.anyType)
            throw UsageError{
                "--key for a sector command names its type: --key A:HEX or --key B:HEX"};
    if (o.sizeK != 0) throw UsageError{"--size is for mf dump"};
    const std::vector<KeyCandidate> keys = o.keys;
    return Around(o, [keys, sector, op](Context& ctx) {
        for (const KeyCandidate& k : keys)
            if (int s = DoMfVerify(ctx, sector, k.select, k.key)) return s;
        return op(ctx);
    });
}

// The words of an mf command: the verb and what follows it.
struct MfWords {
    const Args& w;
    const std::string& verb;

    // Fails unless exactly n words follow the verb.
    void Arity(size_t n) const {
        if (w.size() != n + 1)
            throw UsageError{"mf " + verb + " takes " + std::to_string(n) + " argument" +
                             (n == 1 ? "" : "s") + " (q8ctl help mf)"};
    }
};

// mf dump FILE, mf restore FILE.
Plan PlanMfImage(const Invocation& in, const MfWords& m) {
    m.Arity(1);
    const RfOptions o = ParseOptions(in);
    const bool dump = m.verb == "dump";
    if (o.sizeK != 0 && !dump)
        throw UsageError{"--size is for mf dump: a dump's size gives the card's"};
    std::vector<KeyCandidate> keys = o.keys;
    if (keys.empty())
        keys.push_back(KeyCandidate{true, kSelectKeyA, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
    const std::string path = m.w[1];
    const int sizeK = o.sizeK;
    RfOptions images;
    images.image = o.image;
    images.saveImage = o.saveImage;
    return Around(images, [dump, path, keys, sizeK](Context& ctx) {
        return dump ? DumpMifare(ctx, path, keys, sizeK) : RestoreMifare(ctx, path, keys);
    });
}

// mf store-key SECTOR A|B KEY: a key into the reader, no sector opened.
Plan PlanMfStoreKey(const Invocation& in, const MfWords& m) {
    m.Arity(3);
    const uint8_t sector = ParseByte(m.w[1], "sector");
    const int32_t select = ParseKeySelect(m.w[2]);
    const MfKey key = ParseMfKey(m.w[3]);
    const RfOptions o = ParseOptions(in);
    if (!o.keys.empty() || o.sizeK != 0)
        throw UsageError{"mf store-key takes its key as its argument, not --key"};
    return Around(o, [sector, select, key](Context& ctx) {
        return DoMfDownloadKey(ctx, sector, select, key);
    });
}

// The verbs on a sector's keys: auth, load-key, change-key.
Plan PlanMfKeys(const Invocation& in, const MfWords& m, uint8_t sector) {
    if (m.verb == "auth") {
        m.Arity(3);
        const int32_t select = ParseKeySelect(m.w[2]);
        const MfKey key = ParseMfKey(m.w[3]);
        return AuthenticatedFirst(ParseOptions(in), sector, [sector, select, key](Context& ctx) {
            return DoMfVerify(ctx, sector, select, key);
        });
    }
    m.Arity(2);
    if (m.verb == "load-key") {
        const int32_t select = ParseKeySelect(m.w[2]);
        return AuthenticatedFirst(ParseOptions(in), sector, [sector, select](Context& ctx) {
            return DoMfLoadKey(ctx, sector, select);
        });
    }
    const MfKey key = ParseMfKey(m.w[2]);
    return AuthenticatedFirst(ParseOptions(in), sector, [sector, key](Context& ctx) {
        return DoMfUpdateKey(ctx, sector, key);
    });
}

// The value block verbs: value-init, increment, decrement SECTOR BLOCK N.
Plan PlanMfValue(const Invocation& in, const MfWords& m, uint8_t sector, uint8_t block) {
    const struct {
        const char* verb;
        ValueOp op;
    } valueVerbs[] = {{"value-init", ValueOp::Initialize},
                      {"increment", ValueOp::Increment},
                      {"decrement", ValueOp::Decrement}};
    for (const auto& v : valueVerbs) {
        if (m.verb != v.verb) continue;
        m.Arity(3);
        const int32_t value = ParseSigned(m.w[3], "value");
        const ValueOp op = v.op;
        return AuthenticatedFirst(ParseOptions(in), sector,
                                  [op, sector, block, value](Context& ctx) {
                                      return DoMfValue(ctx, op, sector, block, value);
                                  });
    }
    throw UsageError{"unknown mf verb '" + m.verb + "' (q8ctl help mf)"};
}

// The verbs on a block: read, write, value, and the value operations.
Plan PlanMfBlock(const Invocation& in, const MfWords& m, uint8_t sector, uint8_t block) {
    const Args& w = m.w;
    if (m.verb == "read") {
        if (w.size() != 3 && w.size() != 4) m.Arity(3);
        const uint8_t length = w.size() == 4 ? ParseByte(w[3], "length") : 16;
        return AuthenticatedFirst(ParseOptions(in), sector, [sector, block, length](Context& ctx) {
            return DoMfRead(ctx, sector, block, length);
        });
    }
    if (m.verb == "write") {
        m.Arity(3);
        const Bytes data = ParseHex(w[3], "data");
        if (data.size() > 255)
            throw UsageError{"at most 255 bytes per write (the length byte is 8 bits)"};
        return AuthenticatedFirst(ParseOptions(in), sector, [sector, block, data](Context& ctx) {
            return DoMfWrite(ctx, sector, block, data);
        });
    }
    if (m.verb == "value") {
        m.Arity(2);
        return AuthenticatedFirst(ParseOptions(in), sector, [sector, block](Context& ctx) {
            return DoMfReadValue(ctx, sector, block);
        });
    }
    return PlanMfValue(in, m, sector, block);
}

Plan PlanMf(const Invocation& in) {
    const Args& w = in.operands;
    ExpectArgs(in, 1, 5);
    const MfWords m{w, w[0]};
    static const char* const kVerbs[] = {"auth",      "change-key", "store-key", "load-key",
                                         "read",      "write",      "value",     "value-init",
                                         "increment", "decrement",  "dump",      "restore"};
    if (std::find(std::begin(kVerbs), std::end(kVerbs), m.verb) == std::end(kVerbs))
        throw UsageError{"unknown mf verb '" + m.verb + "' (q8ctl help mf)"};
    // The verb's words are read before the options: a key from standard
    // input is not asked for when the command is wrong anyway.
    if (m.verb == "dump" || m.verb == "restore") return PlanMfImage(in, m);
    if (m.verb == "store-key") return PlanMfStoreKey(in, m);
    if (w.size() < 2) throw UsageError{"mf " + m.verb + ": missing the sector (q8ctl help mf)"};
    const uint8_t sector = ParseByte(w[1], "sector");
    if (m.verb == "auth" || m.verb == "load-key" || m.verb == "change-key")
        return PlanMfKeys(in, m, sector);
    if (w.size() < 3) throw UsageError{"mf " + m.verb + ": missing the block (q8ctl help mf)"};
    return PlanMfBlock(in, m, sector, ParseByte(w[2], "block"));
}

const char kRfHelp[] =
    "rf activate [TYPES]   Q8_RfcActivate: activate the card in the field; prints its answer.\n"
    "                      TYPES: A (byte1 'A'), B (byte1 'B'), AB, any (00 00, the default),\n"
    "                      or the two bytes (one character stands for itself, 0xNN any byte).\n"
    "                      The emulator polls for the types the bytes name ('A' Type A CPU and\n"
    "                      Mifare Classic, 'B' Type B, 00 none; none named: both) and answers\n"
    "                      with the ATS (Type A), the ATQB (Type B) or UID SAK ATQA (Mifare).\n"
    "rf deactivate         Q8_RfcDeactivate: the field off.\n"
    "rf status             Q8_RfcGetStatus: the contactless status code.\n"
    "\n"
    "Options of every contactless command (rf, typea, typeb, mf):\n"
    "  --activate          activate the card (any type) first, in the same connection\n"
    "  --image FILE        with --virtual: load FILE into the emulator's card first (a\n"
    "                      Mifare Classic dump of 1024 or 4096 bytes, which makes the card\n"
    "                      when there is none, or a Type A/B card's image)\n"
    "  --save-image FILE   with --virtual: save the card's image to FILE afterwards\n"
    "                      (created for its owner alone: the image holds the keys)\n"
    "Each run of q8ctl --virtual starts a fresh reader: join steps with these options, or\n"
    "run q8emu and use --port for a reader that keeps its state between runs.";

const char kApduHelp[] =
    "Sends each APDU (hex, e.g. 00A404000CF05138454D5501 or \"00 B0 00 00 10\") in\n"
    "order and prints the response data and the status word apart.  A card's error\n"
    "status word still gives Q8_OK: the library passes the response on unchanged.\n"
    "The emulator refuses an APDU for the other interface's card, or before\n"
    "activation, with its own error digits (shown under --virtual).\n"
    "An APDU word @FILE reads FILE (@- standard input): one APDU a line, in hex with\n"
    "or without blanks, '#' comments and blank lines as scriptor takes them; every\n"
    "line is checked before anything is sent.  --expect-sw SW (9000, 61XX, or a list\n"
    "9000,6283) fails the command, exit status 1, at the first other status word.\n"
    "Options: --activate, --image FILE, --save-image FILE (see q8ctl help rf).\n"
    "Example: q8ctl --virtual --card typea typea --activate 00A4040C07F05138454D5501 \\\n"
    "             00A4020C021001 00B0000010";

const char kMfHelp[] =
    "A key selector is A or B (passwordSelect 0 and 1; the library sends P1 01 for 0 and\n"
    "00 otherwise, and the emulator reads P1 01 as key A), or any number for\n"
    "passwordSelect itself.  KEY is 6 bytes of hex; @FILE reads it from FILE, @- from\n"
    "standard input.  Keys show as ** unless --show-secrets, the key bytes of a sector\n"
    "trailer read or written too.  Sectors and blocks are numbers;\n"
    "blocks count within their sector (0..3, or 0..15 in the large sectors of a 4K).\n"
    "\n"
    "mf auth SECTOR A|B KEY          Q8_MfVerifyPassword: authenticate the sector\n"
    "mf change-key SECTOR KEY        Q8_MfUpdatePassword: replace the key that authenticated it\n"
    "mf store-key SECTOR A|B KEY     Q8_MfDownloadPassword: store a key in the reader\n"
    "mf load-key SECTOR A|B          Q8_MfLoadPassword: authenticate with the stored key\n"
    "mf read SECTOR BLOCK [LENGTH]   Q8_MfReadSector: LENGTH bytes (default 16, 0 sends none)\n"
    "mf write SECTOR BLOCK HEX       Q8_MfWriteSector: whole blocks of 16 bytes\n"
    "mf value-init SECTOR BLOCK N    Q8_MfInitializeValue: make it a value block holding N\n"
    "mf value SECTOR BLOCK           Q8_MfReadValue\n"
    "mf increment SECTOR BLOCK N     Q8_MfIncrementValue\n"
    "mf decrement SECTOR BLOCK N     Q8_MfDecrementValue\n"
    "mf dump FILE [--key [A:|B:]KEY]... [--size 1k|4k]\n"
    "                                activate the card, authenticate every sector with the keys\n"
    "                                given (--key, or --key-file FILE with one [A:|B:]KEY a line;\n"
    "                                default FF FF FF FF FF FF; each tried as key A and as\n"
    "                                key B unless it names one), read every block and write the\n"
    "                                raw dump (1024 or 4096 bytes, blocks in order, trailers with\n"
    "                                key A and key B); the size comes from the card's SAK unless\n"
    "                                given.  A sector or block no key opens, and a key that stays\n"
    "                                unknown, is reported and written as zeros; the exit status\n"
    "                                is then 1.  A sector's line names the key that opened it\n"
    "                                by its place among those given (key #1 is the first).  The\n"
    "                                file is created for its owner alone (mode 0600).\n"
    "mf restore FILE [--key [A:|B:]KEY]...\n"
    "                                activate the card and write every sector of the dump: data\n"
    "                                blocks, then the trailer, with whichever key opens it (the\n"
    "                                keys given, and the dump's own); then read back what can be\n"
    "                                read.  The manufacturer block is never written.\n"
    "\n"
    "Options: --key A:KEY or B:KEY (-k) on a sector command authenticates that sector first;\n"
    "--key-file FILE (or --key @FILE) gives keys a line each, '-' from standard input;\n"
    "--activate, --image FILE, --save-image FILE as for every contactless command (q8ctl\n"
    "help rf).  Example without hardware:\n"
    "  q8ctl --virtual --card mifare1k mf read 1 0 --activate --key A:FFFFFFFFFFFF\n"
    "  q8ctl --virtual --card mifare1k mf dump card.mfd --save-image same.mfd";

const CommandSpec kContactlessCommands[] = {
    {"rf", "contactless", "rf activate [TYPES]|deactivate|status",
     "activate, deactivate, status of the contactless card", kRfHelp, kRfOptions, PlanRf, true},
    {"typea", "contactless", "typea APDU... [--activate]", "APDUs to a Type A CPU card", kApduHelp,
     kRfOptions, PlanTypeA, true},
    {"typeb", "contactless", "typeb APDU... [--activate]", "APDUs to a Type B CPU card", kApduHelp,
     kRfOptions, PlanTypeB, true},
    {"mf", "contactless", "mf VERB ARGS... [--key T:KEY]",
     "Mifare Classic: keys, blocks, values, dump, restore", kMfHelp, kRfOptions, PlanMf, true},
};
}  // namespace

CommandTable ContactlessCommands() { return TableOf(kContactlessCommands); }

}  // namespace q8ctl
