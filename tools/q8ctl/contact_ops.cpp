// The contact card operations (contact_ops.h): one library call each, its
// result, and the bytes it gave, explained under --virtual.

#include "contact_ops.h"

#include <cstdio>
#include <functional>

#include "cards/card_command.h"
#include "contact_codes.h"
#include "secrets.h"

namespace q8ctl {

namespace {

std::string Num(uint32_t v) { return std::to_string(v); }
std::string HexNum(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(v));
    return text;
}
std::string Quoted(const uint8_t* p, size_t n) {
    return n == 0 ? "" : "  \"" + Printable(p, n) + "\"";
}

// The emulator's reading of the card status words its memory cards answer
// with (docs/emulator/contact_cards.md), by the result the library makes of them.
const struct {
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
        const uint32_t k = n - at < 16 ? n - at : 16;
        const auto masked = [&](size_t i) {
            return secret(address + at + static_cast<unsigned>(i));
        };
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
           IsSle4428PscByte(address & 0x3FF);
}

// The bytes of a PSC as a call's argument: "[** ** **]", or "NULL".
std::string PscArgument(const Context& ctx, const Bytes& psc) {
    return psc.empty() ? std::string("NULL") : "[" + SecretHex(ctx, psc.data(), psc.size()) + "]";
}

// The status byte of 'Q' '2', 'R' '2', 'T' '2' as the emulator means it.
const char* ContactStatusMeaning(uint8_t status, bool sam) {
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

int ReportContact(Context& ctx, const std::string& call, Q8_RESULT code) {
    std::string words;
    if (ctx.emu != nullptr)
        for (const auto& w : kCardWords)
            if (w.code == code)
                words = std::string("the emulator's memory cards answer ") + w.meaning;
    return ReportResult(ctx, call, code, words);
}

// ---- CPU card and SAM --------------------------------------------------------

int DoCpuActivate(Context& ctx, bool sam, bool warm, uint32_t option, uint8_t* transmitCode) {
    uint8_t code = 0;
    uint8_t atr[32];
    uint32_t n = sizeof atr;
    const std::string fn =
        std::string(sam ? "Q8_Sam" : "Q8_Cpu") + (warm ? "WarmReset" : "Activate");
    const std::string call =
        fn + "(reader, &code, atr, &length" + (warm ? "" : ", " + HexNum(option)) + ")";
    const Q8_RESULT r =
        warm ? (sam ? Q8_SamWarmReset : Q8_CpuWarmReset)(ctx.reader, &code, atr, &n)
             : (sam ? Q8_SamActivate : Q8_CpuActivate)(ctx.reader, &code, atr, &n, option);
    if (int s = ReportContact(ctx, call, r)) return s;
    std::fprintf(ctx.out, "  transmit code %s  (%s)\n", ByteText(code).c_str(),
                 sam ? "Q8_SamTransmit sends '3' whatever it is given"
                     : "Q8_CpuTransmit sends it as its PM");
    std::fprintf(ctx.out, "  ATR (%u) %s%s\n", static_cast<unsigned>(n), Hex(atr, n).c_str(),
                 Quoted(atr, n).c_str());
    if (ctx.emu != nullptr)
        std::fprintf(ctx.out, "   emulator: the reader's protocol digit was '%c': %s\n",
                     code == '4' ? '1' : '0', code == '4' ? "T=1" : "T=0");
    if (transmitCode != nullptr) *transmitCode = code;
    return kExitOk;
}

int DoCpuDeactivate(Context& ctx, bool sam) {
    return sam ? ReportContact(ctx, "Q8_SamDeactivate(reader)", Q8_SamDeactivate(ctx.reader))
               : ReportContact(ctx, "Q8_CpuDeactivate(reader)", Q8_CpuDeactivate(ctx.reader));
}

int ShowCpuStatus(Context& ctx, bool sam) {
    uint8_t status = 0;
    uint8_t number = 0;
    if (sam) {
        if (int s = ReportContact(ctx, "Q8_SamGetStatus(reader, &status, &number)",
                                  Q8_SamGetStatus(ctx.reader, &status, &number)))
            return s;
    } else if (int s = ReportContact(ctx, "Q8_CpuGetStatus(reader, &status)",
                                     Q8_CpuGetStatus(ctx.reader, &status))) {
        return s;
    }
    std::fprintf(ctx.out, "  status %s", ByteText(status).c_str());
    if (ctx.emu != nullptr)
        std::fprintf(ctx.out, "   emulator: %s", ContactStatusMeaning(status, sam));
    if (sam) std::fprintf(ctx.out, "\n  selected SAM %u", static_cast<unsigned>(number));
    std::fprintf(ctx.out, "\n");
    return kExitOk;
}

int DoSamSelect(Context& ctx, uint32_t number) {
    return ReportContact(ctx, "Q8_SamSelect(reader, " + Num(number) + ")",
                         Q8_SamSelect(ctx.reader, number));
}

int DoCpuApdu(Context& ctx, bool sam, uint8_t transmitCode, const Bytes& apdu, Bytes* response) {
    uint8_t buf[1024];
    uint32_t n = sizeof buf;
    const std::string call = std::string(sam ? "Q8_SamTransmit" : "Q8_CpuTransmit") + "(reader, " +
                             ByteText(transmitCode) + ", [" + Hex(apdu.data(), apdu.size()) +
                             "], " + Num(static_cast<uint32_t>(apdu.size())) +
                             ", response, &length)";
    const uint8_t none = 0;
    const uint8_t* p = apdu.empty() ? &none : apdu.data();
    const auto len = static_cast<uint32_t>(apdu.size());
    const Q8_RESULT r =
        (sam ? Q8_SamTransmit : Q8_CpuTransmit)(ctx.reader, transmitCode, p, len, buf, &n);
    if (int s = ReportContact(ctx, call, r)) return s;
    if (n >= 2) {
        const bool ok = buf[n - 2] == 0x90 && buf[n - 1] == 0x00;
        std::fprintf(ctx.out, "  response data (%u)%s%s%s\n  status word %02X %02X%s\n",
                     static_cast<unsigned>(n - 2), n > 2 ? " " : "", Hex(buf, n - 2).c_str(),
                     Quoted(buf, n - 2).c_str(), buf[n - 2], buf[n - 1],
                     ok ? " (success)" : " (the card's error: the call still succeeds)");
    } else {
        std::fprintf(ctx.out, "  response (%u) %s (no status word)\n", static_cast<unsigned>(n),
                     Hex(buf, n).c_str());
    }
    if (response != nullptr) response->assign(buf, buf + n);
    return kExitOk;
}

// ---- Memory cards -------------------------------------------------------------

const char* FamilyName(MemoryFamily family) {
    switch (family) {
        case MemoryFamily::Sle4442: return "Sle4442";
        case MemoryFamily::Sle4428: return "Sle4428";
        case MemoryFamily::I2c: return "I2c";
    }
    return "?";
}

int DoMemoryActivate(Context& ctx, MemoryFamily family, uint8_t cardType) {
    if (family == MemoryFamily::I2c) {
        const std::string call = "Q8_I2cActivate(reader, " + HexNum(cardType) + ")";
        return ReportContact(ctx, call, Q8_I2cActivate(ctx.reader, cardType));
    }
    uint8_t answer[64];
    uint32_t n = sizeof answer;
    const bool sle4428 = family == MemoryFamily::Sle4428;
    const std::string call =
        std::string("Q8_") + FamilyName(family) + "Activate(reader, answer, &length)";
    if (int s = ReportContact(
            ctx, call, (sle4428 ? Q8_Sle4428Activate : Q8_Sle4442Activate)(ctx.reader, answer, &n)))
        return s;
    std::fprintf(ctx.out, "  answer to reset (%u) %s\n", static_cast<unsigned>(n),
                 Hex(answer, n).c_str());
    return kExitOk;
}

int DoMemoryDeactivate(Context& ctx, MemoryFamily family) {
    const std::string call = std::string("Q8_") + FamilyName(family) + "Deactivate(reader)";
    switch (family) {
        case MemoryFamily::Sle4442:
            return ReportContact(ctx, call, Q8_Sle4442Deactivate(ctx.reader));
        case MemoryFamily::Sle4428:
            return ReportContact(ctx, call, Q8_Sle4428Deactivate(ctx.reader));
        case MemoryFamily::I2c: break;
    }
    return ReportContact(ctx, call, Q8_I2cDeactivate(ctx.reader));
}

int ShowMemoryStatus(Context& ctx, MemoryFamily family) {
    if (family == MemoryFamily::I2c) {
        uint8_t status = 0;
        if (int s = ReportContact(ctx, "Q8_I2cGetStatus(reader, &status)",
                                  Q8_I2cGetStatus(ctx.reader, &status)))
            return s;
        std::fprintf(ctx.out, "  status digit %s", ByteText(status).c_str());
        if (ctx.emu != nullptr)
            std::fprintf(ctx.out, "   emulator: %s", ContactStatusMeaning(status, false));
        std::fprintf(ctx.out, "\n");
        return kExitOk;
    }
    int32_t active = 0;
    const bool sle4428 = family == MemoryFamily::Sle4428;
    const std::string call = std::string("Q8_") + FamilyName(family) + "GetStatus(reader, &active)";
    if (int s = ReportContact(
            ctx, call, (sle4428 ? Q8_Sle4428GetStatus : Q8_Sle4442GetStatus)(ctx.reader, &active)))
        return s;
    std::fprintf(ctx.out, "  active %d  (the reader's status byte was%s '%c')\n",
                 static_cast<int>(active), active != 0 ? "" : " not", sle4428 ? '2' : '1');
    return kExitOk;
}

namespace {

using ReadCall = decltype(&Q8_Sle4442ReadMainMemory);
using WriteCall = decltype(&Q8_Sle4442UpdateMainMemory);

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
    if (which == MemoryRead::Sle4442Security && (address & 0xFF) == 0 && n >= 1) {
        int attempts = 0;
        for (uint8_t bit = 1; bit != 0x08; bit = static_cast<uint8_t>(bit << 1))
            attempts += (p[0] & bit) != 0;
        const bool hidden = n >= 4 && (p[1] | p[2] | p[3]) == 0;
        std::fprintf(ctx.out, "  error counter %02X: %d attempt%s left%s\n", p[0], attempts,
                     attempts == 1 ? "" : "s",
                     hidden ? "; PSC 00 00 00: it reads so until it has been presented" : "");
    } else if (which == MemoryRead::Sle4442Protection) {
        std::fprintf(ctx.out,
                     "  a 0 bit protects its byte: bit n of byte n/8 covers main memory byte n\n");
    } else if (which == MemoryRead::Sle4428Bits && ctx.emu != nullptr) {
        std::fprintf(ctx.out, "   emulator: one byte an address, 00 protected, 01 not\n");
    }
}

}  // namespace

int DoMemoryRead(Context& ctx, MemoryRead which, uint32_t address, uint32_t length, Bytes* data) {
    const auto& fn = kReadCalls[static_cast<size_t>(which)];
    uint8_t buf[1024];
    uint32_t n = sizeof buf;
    const std::string call = std::string(fn.name) + "(reader, " + HexNum(address) + ", " +
                             Num(length) + ", data, &length)";
    if (int s = ReportContact(ctx, call, fn.call(ctx.reader, address, length, buf, &n))) return s;
    PrintData(ctx, address, buf, n, [which](unsigned a) { return ReadsPsc(which, a); });
    ExplainRead(ctx, which, address, buf, n);
    if (data != nullptr) data->assign(buf, buf + n);
    return kExitOk;
}

int DoMemoryWrite(Context& ctx, MemoryWrite which, uint32_t address, const Bytes& data) {
    const auto& fn = kWriteCalls[static_cast<size_t>(which)];
    const auto n = static_cast<uint32_t>(data.size());
    const std::string shown = MaskedHex(ctx, data.data(), data.size(), [&](size_t i) {
        return WritesPsc(which, address + static_cast<unsigned>(i));
    });
    const std::string call =
        std::string(fn.name) + "(reader, " + HexNum(address) + ", " + Num(n) + ", [" + shown + "])";
    const uint8_t none = 0;
    return ReportContact(ctx, call,
                         fn.call(ctx.reader, address, n, data.empty() ? &none : data.data()));
}

int DoVerifyPsc(Context& ctx, MemoryFamily family, const Bytes& psc) {
    // No bytes: the library sends the length byte and no PSC.
    const uint8_t* p = psc.empty() ? nullptr : psc.data();
    const std::string call = std::string("Q8_") + FamilyName(family) + "VerifyPSC(reader, " +
                             PscArgument(ctx, psc) + ")";
    const bool sle4428 = family == MemoryFamily::Sle4428;
    return ReportContact(ctx, call,
                         (sle4428 ? Q8_Sle4428VerifyPSC : Q8_Sle4442VerifyPSC)(ctx.reader, p));
}

int DoUpdatePsc(Context& ctx, const Bytes& psc) {
    const uint8_t* p = psc.empty() ? nullptr : psc.data();
    const std::string call = "Q8_Sle4442UpdatePSC(reader, " + PscArgument(ctx, psc) + ")";
    return ReportContact(ctx, call, Q8_Sle4442UpdatePSC(ctx.reader, p));
}

int DoWriteErrorCounter(Context& ctx, uint8_t counter) {
    return ReportContact(ctx, "Q8_Sle4442WriteErrorCounter(reader, " + HexNum(counter) + ")",
                         Q8_Sle4442WriteErrorCounter(ctx.reader, counter));
}

}  // namespace q8ctl
