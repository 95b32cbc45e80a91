// The contact card operations (contact_ops.h): one library call each, its
// result, and the bytes it gave, explained under --virtual.

#include "contact_ops.h"

#include <cstdio>
#include <functional>

#include "apdu.h"
#include "call_report.h"
#include "cards/card_command.h"
#include "contact_codes.h"
#include "secrets.h"

namespace q8ctl {

namespace {

// Gives nothing at all for no bytes, so an empty answer to reset is not followed by a pair of
// empty quotes.
std::string Quoted(const uint8_t* p, size_t n) {
    return n == 0 ? "" : "  \"" + Printable(p, n) + "\"";
}

// The emulator's reading of the card status words its memory cards answer
// with (docs/emulator/contact_cards.md), by the result the library makes of them.
const struct {
    // The key that ContactWords searches for. A result without a row gets no explanation, so a new
    // result code needs a row here to be explained.
    Q8_RESULT code;
    const char* meaning;
} kCardWords[] = {
    {Q8_E_CARD_6F01, "6F 01: a write, PSC change or counter write without a presented PSC"},
    {Q8_E_CARD_6F02, "6F 02: the error counter has no attempt left: the card is locked"},
    {Q8_E_CARD_6B00, "6B 00: the address range leaves the memory or the zone"},
    {Q8_E_CARD_6700, "6700: a wrong length (none, or not the PSC's, or more than the card sends)"},
    {Q8_E_CARD_STATUS,
     "another word, e.g. 63 Cx a wrong PSC with x attempts left, 69 82 a protected byte that kept "
     "its value"},
};

// Prints the data of a read, 16 bytes a line with their addresses; the
// bytes at addresses for which secret() holds are masked.
void PrintData(Context& ctx, uint32_t address, const uint8_t* p, uint32_t n,
               const std::function<bool(unsigned)>& secret) {
    std::fprintf(ctx.out, "  data (%u)%s\n", static_cast<unsigned>(n), n == 0 ? " none" : "");
    for (uint32_t at = 0; at < n; at += 16) {
        // The last row takes what is left: 20 bytes make a row of 16 and one of 4.
        const uint32_t k = n - at < 16 ? n - at : 16;
        // MaskedHex and MaskedPrintable count from the start of the row, while secret() wants an
        // address on the card, so both offsets are added. In a read from 0x10, byte 3 of the
        // second row is 0x10 + 16 + 3 = 0x23.
        const auto masked = [&](size_t i) {
            return secret(address + at + static_cast<unsigned>(i));
        };
        // A full row of hex takes 47 columns, 16 times two digits and 15 spaces between; a shorter
        // one is padded so that the text column stays in line. The address is cut to four digits
        // for display, while secret() gets it uncut.
        std::fprintf(ctx.out, "    %04X  %-47s  %s\n",
                     static_cast<unsigned>((address + at) & 0xFFFF),
                     MaskedHex(ctx, p + at, k, masked).c_str(),
                     MaskedPrintable(ctx, p + at, k, masked).c_str());
    }
}

// Where a read or a write of each memory meets the card's PSC.
bool ReadsPsc(MemoryRead which, unsigned address) {
    if (which == MemoryRead::Sle4442Security) return IsSle4442PscByte(address);
    return which == MemoryRead::Sle4428Main && IsSle4428PscByte(address);
}
bool WritesPsc(MemoryWrite which, unsigned address) {
    // The SLE4428 write modes travel in bits 12 and 13 of the address.
    return (which == MemoryWrite::Sle4428Plain || which == MemoryWrite::Sle4428WithPb ||
            which == MemoryWrite::Sle4428Compare) &&
           IsSle4428PscByte(address);
}

// The status byte of 'Q' '2', 'R' '2', 'T' '2' as the emulator means it.
const char* ContactStatusMeaning(uint8_t status, bool sam) {
    // The flag sam changes just the wording for an empty contact; the codes are the same for the
    // card and the SAM. An unknown code gets a text as well, so the result is never null.
    switch (status) {
        case q8emu::kStatusNoCard:
            return sam ? "the selected SAM slot is empty"
                       : "no card of this family at the contacts";
        case q8emu::kStatusPoweredOff: return "a card, not powered";
        case q8emu::kStatusPowered: return "a card, powered";
        default: return "not one of its codes";
    }
}

}  // namespace

// The second argument of Result in the operations below. It is "" without an emulator and for a
// result with no row in kCardWords, so callers can pass it for success and failure alike.
std::string ContactWords(const Context& ctx, Q8_RESULT code) {
    if (ctx.emu != nullptr)
        for (const auto& w : kCardWords)
            if (w.code == code)
                return std::string("the emulator's memory cards answer ") + w.meaning;
    return "";
}

// ---- CPU card and SAM --------------------------------------------------------

int DoCpuActivate(Context& ctx, bool sam, bool warm, uint32_t option, uint8_t* transmitCode) {
    uint8_t code = 0;
    uint8_t atr[Q8_MAX_ATR_LEN];
    uint32_t n = sizeof atr;  // 0 after a reply of the protocol digit alone
    const std::string fn =
        std::string(sam ? "Q8_Sam" : "Q8_Cpu") + (warm ? "WarmReset" : "Activate");
    CallReport call(ctx, fn.c_str());
    call.Out("&code").Out("atr, &length");
    if (!warm) call.HexNumber("option", option);
    const Q8_RESULT r =
        warm ? (sam ? Q8_SamWarmReset : Q8_CpuWarmReset)(ctx.reader, &code, atr, &n)
             : (sam ? Q8_SamActivate : Q8_CpuActivate)(ctx.reader, &code, atr, &n, option);
    if (int s = call.Result(r, ContactWords(ctx, r))) return s;
    const std::string protocol = ctx.emu == nullptr
                                     ? ""
                                     : std::string("the reader's protocol digit was '") +
                                           (code == Q8_PROTOCOL_T1 ? "1': T=1" : "0': T=0");
    call.Output("transmitCode", &code, 1, protocol).Output("atr", atr, n);
    std::fprintf(ctx.out, "  transmit code %s  (%s)\n", ByteText(code).c_str(),
                 sam ? "Q8_SamTransmit sends '3' whatever it is given"
                     : "Q8_CpuTransmit sends it as its PM");
    std::fprintf(ctx.out, "  ATR (%u) %s%s\n", static_cast<unsigned>(n), Hex(atr, n).c_str(),
                 Quoted(atr, n).c_str());
    if (!protocol.empty()) std::fprintf(ctx.out, "   emulator: %s\n", protocol.c_str());
    if (transmitCode != nullptr) *transmitCode = code;
    return kExitOk;
}

int DoCpuDeactivate(Context& ctx, bool sam) {
    CallReport call(ctx, sam ? "Q8_SamDeactivate" : "Q8_CpuDeactivate");
    const Q8_RESULT r = (sam ? Q8_SamDeactivate : Q8_CpuDeactivate)(ctx.reader);
    return call.Result(r, ContactWords(ctx, r));
}

int ShowCpuStatus(Context& ctx, bool sam) {
    uint8_t status = 0;
    // Filled in by the SAM call alone; the CPU card's status has no such number, so it is neither
    // listed as an output nor printed for that card.
    uint8_t number = 0;
    CallReport call(ctx, sam ? "Q8_SamGetStatus" : "Q8_CpuGetStatus");
    call.Out("&status");
    if (sam) call.Out("&number");
    const Q8_RESULT r =
        sam ? Q8_SamGetStatus(ctx.reader, &status, &number) : Q8_CpuGetStatus(ctx.reader, &status);
    if (int s = call.Result(r, ContactWords(ctx, r))) return s;
    // The same table explains the I2C status in ShowMemoryStatus; here sam goes along so that an
    // empty SAM slot is named as one.
    const std::string meaning = ctx.emu != nullptr ? ContactStatusMeaning(status, sam) : "";
    call.Output("status", &status, 1, meaning);
    std::fprintf(ctx.out, "  status %s", ByteText(status).c_str());
    if (!meaning.empty()) std::fprintf(ctx.out, "   emulator: %s", meaning.c_str());
    if (sam) {
        call.Output("samNumber", &number, 1);
        std::fprintf(ctx.out, "\n  selected SAM %u", static_cast<unsigned>(number));
    }
    std::fprintf(ctx.out, "\n");
    return kExitOk;
}

// The number is passed on as given, with no range check here, so a slot the reader does not have
// is answered by the result of the call.
int DoSamSelect(Context& ctx, uint32_t number) {
    CallReport call(ctx, "Q8_SamSelect");
    call.Number("samNumber", number);
    const Q8_RESULT r = Q8_SamSelect(ctx.reader, number);
    return call.Result(r, ContactWords(ctx, r));
}

int DoCpuApdu(Context& ctx, bool sam, uint8_t transmitCode, const Bytes& apdu, Bytes* response) {
    uint8_t buf[Q8_MAX_REPLY_DATA_LEN];
    uint32_t n = sizeof buf;
    CallReport call(ctx, sam ? "Q8_SamTransmit" : "Q8_CpuTransmit");
    const auto len = static_cast<uint32_t>(apdu.size());
    call.Byte("transmitCode", transmitCode)
        .Bytes("apdu", Hex(apdu.data(), apdu.size()))
        .Number("apduLen", len)
        .Out("response, &length");
    const uint8_t none = 0;
    const uint8_t* p = apdu.empty() ? &none : apdu.data();
    const Q8_RESULT r =
        (sam ? Q8_SamTransmit : Q8_CpuTransmit)(ctx.reader, transmitCode, p, len, buf, &n);
    if (int s = call.Result(r, ContactWords(ctx, r))) return s;
    if (response != nullptr) response->assign(buf, buf + n);
    return ShowResponse(ctx, call, buf, n);
}

// ---- Memory cards -------------------------------------------------------------

const char* FamilyName(MemoryFamily family) {
    // The names are parts of library function names, such as "Q8_" + "I2c" + "Activate", so their
    // spelling and case must follow the library and not the way the chips are written elsewhere.
    switch (family) {
        case MemoryFamily::Sle4442: return "Sle4442";
        case MemoryFamily::Sle4428: return "Sle4428";
        case MemoryFamily::I2c: return "I2c";
    }
    return "?";
}

int DoMemoryActivate(Context& ctx, MemoryFamily family, uint8_t cardType) {
    const std::string fn = std::string("Q8_") + FamilyName(family) + "Activate";
    CallReport call(ctx, fn.c_str());
    // I2C goes its own way: its call takes the card type and gives no answer to reset. For the two
    // SLE families cardType is not used.
    if (family == MemoryFamily::I2c) {
        call.HexNumber("cardType", cardType);
        const Q8_RESULT r = Q8_I2cActivate(ctx.reader, cardType);
        return call.Result(r, ContactWords(ctx, r));
    }
    uint8_t answer[64];
    uint32_t n = sizeof answer;
    call.Out("answer, &length");
    const bool sle4428 = family == MemoryFamily::Sle4428;
    // I2C has returned by now, so what is not an SLE4428 is an SLE4442. The two calls share one
    // signature, which lets the function be picked in place.
    const Q8_RESULT r = (sle4428 ? Q8_Sle4428Activate : Q8_Sle4442Activate)(ctx.reader, answer, &n);
    if (int s = call.Result(r, ContactWords(ctx, r))) return s;
    call.Output("answer", answer, n);
    std::fprintf(ctx.out, "  answer to reset (%u) %s\n", static_cast<unsigned>(n),
                 Hex(answer, n).c_str());
    return kExitOk;
}

int DoMemoryDeactivate(Context& ctx, MemoryFamily family) {
    const std::string fn = std::string("Q8_") + FamilyName(family) + "Deactivate";
    CallReport call(ctx, fn.c_str());
    // The order of tests leaves I2C as the last case, so a family added later would end up in the
    // I2C call unless it gets its own test here. Its name would then come from FamilyName and not
    // match.
    const Q8_RESULT r = family == MemoryFamily::Sle4442   ? Q8_Sle4442Deactivate(ctx.reader)
                        : family == MemoryFamily::Sle4428 ? Q8_Sle4428Deactivate(ctx.reader)
                                                          : Q8_I2cDeactivate(ctx.reader);
    return call.Result(r, ContactWords(ctx, r));
}

// The library reports the families differently: I2C gives the reader's status byte, which can be
// explained from the emulator's codes, and the SLE calls give just a yes or no.
int ShowMemoryStatus(Context& ctx, MemoryFamily family) {
    const std::string fn = std::string("Q8_") + FamilyName(family) + "GetStatus";
    CallReport call(ctx, fn.c_str());
    if (family == MemoryFamily::I2c) {
        uint8_t status = 0;
        call.Out("&status");
        const Q8_RESULT r = Q8_I2cGetStatus(ctx.reader, &status);
        if (int s = call.Result(r, ContactWords(ctx, r))) return s;
        const std::string meaning = ctx.emu != nullptr ? ContactStatusMeaning(status, false) : "";
        call.Output("status", &status, 1, meaning);
        std::fprintf(ctx.out, "  status digit %s", ByteText(status).c_str());
        if (!meaning.empty()) std::fprintf(ctx.out, "   emulator: %s", meaning.c_str());
        std::fprintf(ctx.out, "\n");
        return kExitOk;
    }
    int32_t active = 0;
    const bool sle4428 = family == MemoryFamily::Sle4428;
    call.Out("&active");
    const Q8_RESULT r = (sle4428 ? Q8_Sle4428GetStatus : Q8_Sle4442GetStatus)(ctx.reader, &active);
    if (int s = call.Result(r, ContactWords(ctx, r))) return s;
    call.Value("active", active);
    // Words the yes or no as the comparison behind it: the SLE4428 counts as active at status '2'
    // and the SLE4442 at '1'. An active of 0 for an SLE4428 thus reads "was not '2'".
    std::fprintf(ctx.out, "  active %d  (the reader's status byte was%s '%c')\n",
                 static_cast<int>(active), active != 0 ? "" : " not", sle4428 ? '2' : '1');
    return kExitOk;
}

namespace {

using ReadCall = decltype(&Q8_Sle4442ReadMainMemory);
using WriteCall = decltype(&Q8_Sle4442UpdateMainMemory);

// Indexed with the value of MemoryRead, so the rows must stand in the order of that enumeration; a
// row out of place would read another memory under its own correct name. ReadCall makes the
// compiler refuse a function with other parameters.
const struct {
    const char* name;
    ReadCall call;
} kReadCalls[] = {
    {"Q8_Sle4442ReadMainMemory", Q8_Sle4442ReadMainMemory},
    {"Q8_Sle4442ReadProtectionMemory", Q8_Sle4442ReadProtectionMemory},
    {"Q8_Sle4442ReadSecurityMemory", Q8_Sle4442ReadSecurityMemory},
    {"Q8_Sle4428ReadMainMemory", Q8_Sle4428ReadMainMemory},
    {"Q8_Sle4428ReadProtectionBits", Q8_Sle4428ReadProtectionBits},
    {"Q8_I2cReadMemory", Q8_I2cReadMemory},
};
// The same for MemoryWrite: row order is enumeration order. A mistake here matters more than in
// the read table, as it would send the data to the card with another write command.
const struct {
    const char* name;
    WriteCall call;
} kWriteCalls[] = {
    {"Q8_Sle4442UpdateMainMemory", Q8_Sle4442UpdateMainMemory},
    {"Q8_Sle4442WriteProtectionMemory", Q8_Sle4442WriteProtectionMemory},
    {"Q8_Sle4428WriteWithoutPB", Q8_Sle4428WriteWithoutPB},
    {"Q8_Sle4428WriteWithPB", Q8_Sle4428WriteWithPB},
    {"Q8_Sle4428WriteWithDataComparison", Q8_Sle4428WriteWithDataComparison},
    {"Q8_I2cWriteMemory", Q8_I2cWriteMemory},
};

// What a read of the chips' control bytes says, for people.
void ExplainRead(Context& ctx, MemoryRead which, uint32_t address, const uint8_t* p, uint32_t n) {
    // The counter is the first byte of the security memory, so it can be explained just when the
    // read starts there and gave at least one byte. Only the low eight bits of the address count,
    // so 0x100 is treated like 0.
    if (which == MemoryRead::Sle4442Security && (address & 0xFF) == 0 && n >= 1) {
        int attempts = 0;
        // Counts the set bits among 1, 2 and 4, and stops when the shift reaches 8. A counter of
        // 07 gives three attempts, 06 gives two and 00 none.
        for (uint8_t bit = 1; bit != 0x08; bit = static_cast<uint8_t>(bit << 1))
            attempts += (p[0] & bit) != 0;
        // Looks at the three bytes after the counter, so all four must have been read; a shorter
        // read says nothing about the PSC.
        const bool hidden = n >= 4 && (p[1] | p[2] | p[3]) == 0;
        std::fprintf(ctx.out, "  error counter %02X: %d attempt%s left%s\n", p[0], attempts,
                     attempts == 1 ? "" : "s",
                     hidden ? "; PSC 00 00 00: it reads so until it has been presented" : "");
    } else if (which == MemoryRead::Sle4442Protection) {
        // As an example, main memory byte 10 is covered by byte 1 of this data, bit 2, counted
        // from bit 0: 10 / 8 is 1 and the remainder is 2.
        std::fprintf(ctx.out,
                     "  a 0 bit protects its byte: bit n of byte n/8 covers main memory byte n\n");
    } else if (which == MemoryRead::Sle4428Bits && ctx.emu != nullptr) {
        std::fprintf(ctx.out, "   emulator: one byte an address, 00 protected, 01 not\n");
    }
}

}  // namespace

int DoMemoryRead(Context& ctx, MemoryRead which, uint32_t address, uint32_t length, Bytes* data) {
    const auto& fn = kReadCalls[static_cast<size_t>(which)];
    uint8_t buf[Q8_MAX_REPLY_DATA_LEN];
    uint32_t n = sizeof buf;
    CallReport call(ctx, fn.name);
    call.HexNumber("address", address).Number("length", length).Out("data, &length");
    const Q8_RESULT r = fn.call(ctx.reader, address, length, buf, &n);
    if (int s = call.Result(r, ContactWords(ctx, r))) return s;
    const auto secret = [which, address](size_t i) {
        return ReadsPsc(which, address + static_cast<unsigned>(i));
    };
    call.Output("data", MaskedHex(ctx, buf, n, secret));
    PrintData(ctx, address, buf, n, [which](unsigned a) { return ReadsPsc(which, a); });
    ExplainRead(ctx, which, address, buf, n);
    if (data != nullptr) data->assign(buf, buf + n);
    return kExitOk;
}

int DoMemoryWrite(Context& ctx, MemoryWrite which, uint32_t address, const Bytes& data) {
    const auto& fn = kWriteCalls[static_cast<size_t>(which)];
    const auto n = static_cast<uint32_t>(data.size());
    // Just the text for the report is masked; the call below gets the data unchanged. The index is
    // turned into an address first, as WritesPsc works on addresses.
    const std::string shown = MaskedHex(ctx, data.data(), data.size(), [&](size_t i) {
        return WritesPsc(which, address + static_cast<unsigned>(i));
    });
    CallReport call(ctx, fn.name);
    call.HexNumber("address", address).Number("length", n).Bytes("data", shown);
    // Stands in for the pointer of an empty vector, which may be null; with a length of 0 the byte
    // is not part of the data.
    const uint8_t none = 0;
    const Q8_RESULT r = fn.call(ctx.reader, address, n, data.empty() ? &none : data.data());
    return call.Result(r, ContactWords(ctx, r));
}

namespace {

// The PSC as an argument: masked unless --show-secrets; none at all, NULL.
void PscArgument(const Context& ctx, CallReport& call, const Bytes& psc) {
    if (psc.empty()) {
        call.NoBytes("psc");
    } else {
        call.Bytes("psc", SecretHex(ctx, psc.data(), psc.size()));
    }
}

}  // namespace

// For the SLE4442 and the SLE4428. The library is given a pointer and no length, so psc must be
// either empty or as long as the PSC of that family; nothing here checks it.
int DoVerifyPsc(Context& ctx, MemoryFamily family, const Bytes& psc) {
    // No bytes: the library sends the length byte and no PSC.
    const uint8_t* p = psc.empty() ? nullptr : psc.data();
    const std::string fn = std::string("Q8_") + FamilyName(family) + "VerifyPSC";
    CallReport call(ctx, fn.c_str());
    PscArgument(ctx, call, psc);
    // Picks the call only; the name in the report comes from FamilyName, and the two agree for
    // both SLE families.
    const bool sle4428 = family == MemoryFamily::Sle4428;
    const Q8_RESULT r = (sle4428 ? Q8_Sle4428VerifyPSC : Q8_Sle4442VerifyPSC)(ctx.reader, p);
    return call.Result(r, ContactWords(ctx, r));
}

// Writes a new PSC to an SLE4442. The card wants the present one first, through DoVerifyPsc: the
// emulator's cards answer a change without it with 6F 01. As there, no length goes along, so psc
// must be complete or empty.
int DoUpdatePsc(Context& ctx, const Bytes& psc) {
    const uint8_t* p = psc.empty() ? nullptr : psc.data();
    CallReport call(ctx, "Q8_Sle4442UpdatePSC");
    PscArgument(ctx, call, psc);
    const Q8_RESULT r = Q8_Sle4442UpdatePSC(ctx.reader, p);
    return call.Result(r, ContactWords(ctx, r));
}

// Needs a presented PSC like DoUpdatePsc. The three low bits of counter are the ones ExplainRead
// counts as attempts, so 07 reads back as three left and 00 as none, which locks the card.
int DoWriteErrorCounter(Context& ctx, uint8_t counter) {
    CallReport call(ctx, "Q8_Sle4442WriteErrorCounter");
    call.HexNumber("counter", counter);
    const Q8_RESULT r = Q8_Sle4442WriteErrorCounter(ctx.reader, counter);
    return call.Result(r, ContactWords(ctx, r));
}

}  // namespace q8ctl
