// Commands that need no reader: the result codes, and the emulator's code table.

#include <string>

#include "card_slot.h"
#include "cli.h"
#include "emulator_errors.h"
#include "mechanism_codes.h"

namespace q8ctl {

namespace {

std::string Char(uint8_t c) { return std::string("`'") + static_cast<char>(c) + "'`"; }

template <size_t N>
void CodeTable(FILE* out, const char* title, const char* column,
               const q8emu::MechanismCode (&table)[N]) {
    std::fprintf(out, "\n### %s\n\n| %s | name | meaning |\n|---|---|---|\n", title, column);
    for (const q8emu::MechanismCode& c : table)
        std::fprintf(out, "| %s | %s | %s |\n", Char(c.value).c_str(), c.name, c.meaning);
}

int RunCodes(Context& ctx, const Args& args) {
    ExpectArgs(args, 0, 0, *FindCommand("codes"));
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
    std::fprintf(out,
                 "| (none) | no card of the side where it reaches | both | `'%c''%c'` | 0x%02X |\n",
                 q8emu::kNoCardD0, q8emu::kNoCardD1, q8emu::kNoCardCode);
    return kExitOk;
}

int RunResults(Context& ctx, const Args& args) {
    ExpectArgs(args, 0, 1, *FindCommand("results"));
    if (args.size() == 1) {
        const ResultInfo r = DescribeResult(ParseNumber(args[0], 0xFFFFFFFFu, "result code"));
        std::fprintf(ctx.out, "0x%04X %s: %s.\n  next: %s\n", static_cast<unsigned>(r.code), r.name,
                     r.meaning, r.next);
        return kExitOk;
    }
    for (const ResultInfo& r : AllResults())
        std::fprintf(ctx.out, "0x%04X %-24s %s\n       %-24s next: %s\n",
                     static_cast<unsigned>(r.code), r.name, r.meaning, "", r.next);
    return kExitOk;
}

const CommandSpec kInfoCommands[] = {
    {"results", "information", "results [CODE]", "every result code by name, or one (e.g. 0x3011)",
     "Each code with its meaning and what to do next.", RunResults, false},
    {"codes", "information", "codes",
     "the emulator's status, sensor, mode, position, error and card codes",
     "The one table the emulator acts on, as Markdown (docs/emulator/mechanism.md\n"
     "holds the same).",
     RunCodes, false},
};
const CommandTable kInfoTable(kInfoCommands);

}  // namespace

}  // namespace q8ctl
