// Commands that need no reader: the result codes, and the emulator's code table.

#include <cctype>
#include <cstdlib>
#include <string>

#include "call_report.h"
#include "card_slot.h"
#include "cli.h"
#include "emulator_errors.h"
#include "mechanism_codes.h"
#include "q8api_results.h"

namespace q8ctl {

namespace {

// Shows a byte as a quoted character in Markdown code, so 0x30 comes out as '0' between backticks.
// The byte is not escaped: a '|' or a backtick in a table would break the row it lands in.
std::string Char(uint8_t c) { return std::string("`'") + static_cast<char>(c) + "'`"; }

// Takes the array by reference so that N is deduced and the loop covers the whole table; a plain
// pointer would not bind.
template <size_t N>
void CodeTable(FILE* out, const char* title, const char* column,
               const q8emu::MechanismCode (&table)[N]) {
    // The blank lines around the heading keep it and the table apart from the text before them, as
    // Markdown needs.
    std::fprintf(out, "\n### %s\n\n| %s | name | meaning |\n|---|---|---|\n", title, column);
    for (const q8emu::MechanismCode& c : table)
        std::fprintf(out, "| %s | %s | %s |\n", Char(c.value).c_str(), c.name, c.meaning);
}

// Prints the listing as one Markdown document. CodeTable serves the tables whose values are
// characters; the sensor, error and family tables have other columns and are written out here.
int ShowCodes(Context& ctx) {
    FILE* out = ctx.out;
    std::fprintf(out,
                 "<!-- q8ctl codes: generated from emulator/mechanism_codes.h, contact_codes.h and "
                 "contactless_codes.h -->\n");
    CodeTable(out, "Status byte St0", "St0", q8emu::kSt0Codes);
    CodeTable(out, "Status byte St1", "St1", q8emu::kSt1Codes);
    CodeTable(out, "Status byte St2", "St2", q8emu::kSt2Codes);
    std::fprintf(out,
                 "\n### Sensor block: 12 bytes, each `'0'` (off) or `'1'` (on)\n\n| byte | name | "
                 "on when |\n|---|---|---|\n");
    // A sensor's value is a byte position, not a character, so it is printed as a number and does
    // not go through Char.
    for (const q8emu::MechanismCode& c : q8emu::kSensorCodes)
        std::fprintf(out, "| %u | %s | %s |\n", static_cast<unsigned>(c.value), c.name, c.meaning);
    CodeTable(out, "Initialise modes (command '0')", "mode", q8emu::kInitModes);
    std::fprintf(out, "\nIdentification in the reply data of the +4 modes: `%s`\n",
                 q8emu::kIdentification);
    CodeTable(out, "Move positions (command '2')", "position", q8emu::kMovePositions);
    std::fprintf(out, "\nCapture bin: %zu cards.\n", q8emu::kBinCapacity);
    std::fprintf(out,
                 "\n### Error digits of negative replies\n\n"
                 "| E1 E0 | result | name | from | meaning |\n|---|---|---|---|---|\n");
    // Each row joins two sources: the digits, name and meaning come from the emulator's error
    // entry, the result name from DescribeResult.
    for (const EmulatorError& e : EmulatorErrors())
        std::fprintf(out, "| `'%c''%c'` | %s | %s | %s | %s |\n", e.error->e1, e.error->e0,
                     DescribeResult(e.result).name, e.error->name, e.from.c_str(),
                     e.error->meaning);
    std::fprintf(out,
                 "\n### Card families and card detection (command 'P')\n\n"
                 "| family | card | side | digits | type code |\n|---|---|---|---|---|\n");
    for (const q8emu::FamilyInfo& f : q8emu::kFamilies)
        std::fprintf(out, "| %s | %s | %s | `'%c''%c'` | 0x%02X |\n", f.name, f.title,
                     f.side == q8emu::CardSide::Contact ? "contact" : "contactless", f.d0, f.d1,
                     f.code);
    // Having no card is not an entry of kFamilies, so its row is added by hand from separate
    // constants, with the same five columns.
    std::fprintf(out,
                 "| (none) | no card of the side where it reaches | both | `'%c''%c'` | 0x%02X |\n",
                 q8emu::kNoCardD0, q8emu::kNoCardD1, q8emu::kNoCardCode);
    return kExitOk;
}

// The JSON counterpart of CodeTable. The table name goes into every object because the same value
// can stand in several tables.
template <size_t N>
void CodeObjects(Context& ctx, const char* table, const q8emu::MechanismCode (&codes)[N]) {
    for (const q8emu::MechanismCode& c : codes)
        JsonLine(ctx, JsonObject()
                          .Text("table", table)
                          .Text("value", Hex(&c.value, 1))
                          .Text("name", c.name)
                          .Text("meaning", c.meaning));
}

// The same table as one object a code, under --json.
int CodesAsJson(Context& ctx) {
    CodeObjects(ctx, "st0", q8emu::kSt0Codes);
    CodeObjects(ctx, "st1", q8emu::kSt1Codes);
    CodeObjects(ctx, "st2", q8emu::kSt2Codes);
    // Written apart from CodeObjects because the value is a position: it goes out as the number
    // "byte", not as a hex "value".
    for (const q8emu::MechanismCode& c : q8emu::kSensorCodes)
        JsonLine(ctx, JsonObject()
                          .Text("table", "sensor")
                          .Number("byte", c.value)
                          .Text("name", c.name)
                          .Text("meaning", c.meaning));
    CodeObjects(ctx, "init", q8emu::kInitModes);
    CodeObjects(ctx, "move", q8emu::kMovePositions);
    for (const EmulatorError& e : EmulatorErrors()) {
        // Hex reads consecutive bytes, so the two digits are first put side by side, E1 before E0
        // as in the text table.
        const uint8_t digits[] = {e.error->e1, e.error->e0};
        JsonLine(ctx, JsonObject()
                          .Text("table", "error")
                          .Text("value", Hex(digits, 2))
                          .Text("result", DescribeResult(e.result).name)
                          .Text("name", e.error->name)
                          .Text("from", e.from)
                          .Text("meaning", e.error->meaning));
    }
    for (const q8emu::FamilyInfo& f : q8emu::kFamilies) {
        const uint8_t digits[] = {f.d0, f.d1};
        JsonLine(ctx,
                 JsonObject()
                     .Text("table", "family")
                     .Text("value", Hex(digits, 2))
                     .Text("type", Hex(&f.code, 1))
                     .Text("name", f.name)
                     .Text("meaning", f.title)
                     .Text("side", f.side == q8emu::CardSide::Contact ? "contact" : "contactless"));
    }
    return kExitOk;
}

// Arguments are checked while planning; the choice between JSON and Markdown waits for the Context
// the returned function is given.
Plan PlanCodes(const Invocation& in) {
    ExpectNoOptions(in);
    ExpectArgs(in, 0, 0);
    return [](Context& ctx) { return ctx.json != nullptr ? CodesAsJson(ctx) : ShowCodes(ctx); };
}

// A result code under --json.
bool ResultObject(Context& ctx, const ResultInfo& r) {
    // Room for "0x", eight hex digits and the terminator, 11 bytes. The 4 in the format is a
    // minimum width: 5 gives 0x0005, and longer values are not cut.
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(r.code));
    // Returns what JsonLine returns, and callers print their text form only on false. The code
    // goes out twice, as hex text and as a number: 0x3011 is also 12305.
    return JsonLine(ctx, JsonObject()
                             .Text("code", code)
                             .Number("value", r.code)
                             .Text("name", r.name)
                             .Text("meaning", r.meaning)
                             .Text("next", r.next));
}

// A result code by its value in hex (3011, 0x3011) or by its name
// (Q8_E_TIMEOUT, in any case).
Q8_RESULT ParseResultCode(const std::string& word) {
    // Work on a copy, since the error message quotes the word as typed.
    std::string upper = word;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int found = 0;
    // Names are tried before hex, and found, not the returned value, tells whether there was a
    // match.
    const Q8_RESULT named = q8_result_by_name(upper.c_str(), &found);
    if (found != 0) return named;
    // A bare "0x" is too short to count as prefixed, so its X stays and fails the digit check
    // below.
    const bool prefixed = upper.size() > 2 && upper[0] == '0' && upper[1] == 'X';
    const std::string digits = prefixed ? upper.substr(2) : upper;
    // An empty word has no characters for the loop to reject, so it is refused here. Eight digits
    // at most keep the value within 32 bits.
    bool hex = !digits.empty() && digits.size() <= 8;
    for (char c : digits) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (!hex)
        throw UsageError{"bad result code '" + word +
                         "': give its value in hex (3011 or 0x3011) or its name (Q8_E_TIMEOUT)"};
    // Only hex digits get this far, so strtoul meets no sign, space or trailing text. The base is
    // always 16: 3011 becomes 0x3011, never decimal 3011. The value need not belong to a known
    // result.
    return static_cast<Q8_RESULT>(std::strtoul(digits.c_str(), nullptr, 16));
}

Plan PlanResults(const Invocation& in) {
    ExpectNoOptions(in);
    ExpectArgs(in, 0, 1);
    if (in.operands.size() == 1) {
        // Parsed while planning, so a bad code throws UsageError before the command runs. The
        // lambda keeps its own copy and does not depend on the Invocation.
        const Q8_RESULT code = ParseResultCode(in.operands[0]);
        return [code](Context& ctx) {
            const ResultInfo r = DescribeResult(code);
            if (ResultObject(ctx, r)) return kExitOk;
            std::fprintf(ctx.out, "0x%04X %s: %s.\n  next: %s\n", static_cast<unsigned>(r.code),
                         r.name, r.meaning, r.next);
            return kExitOk;
        };
    }
    // Without an operand, every result is listed. The empty padded field puts "next:" under the
    // meaning, for four-digit codes and names of up to 24 characters.
    return [](Context& ctx) {
        for (const ResultInfo& r : AllResults())
            if (!ResultObject(ctx, r))
                std::fprintf(ctx.out, "0x%04X %-24s %s\n       %-24s next: %s\n",
                             static_cast<unsigned>(r.code), r.name, r.meaning, "", r.next);
        return kExitOk;
    };
}

// Each row ties a command word and its help texts to the function that plans it.
const CommandSpec kInfoCommands[] = {
    {"results", "information", "results [CODE|NAME]",
     "every result code, or one by value (3011) or name",
     "Each code with its meaning and what to do next.  CODE is the value in hex, with\n"
     "or without 0x (3011 and 0x3011 are Q8_E_TIMEOUT), or the name in any case.",
     nullptr, PlanResults, false},
    {"codes", "information", "codes",
     "the emulator's status, sensor, mode, position, error and card codes",
     "The one table the emulator acts on, as Markdown (docs/emulator/mechanism.md\n"
     "holds the same).",
     nullptr, PlanCodes, false},
};
}  // namespace

CommandTable InfoCommands() { return TableOf(kInfoCommands); }

}  // namespace q8ctl
