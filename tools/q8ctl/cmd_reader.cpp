// The reader commands: connect test, status, sensors, initialise, move,
// permit / deny insertion, card type detection and the address byte.

#include <string>

#include "call_report.h"
#include "cli.h"
#include "mechanism_codes.h"
#include "reader_ops.h"

namespace q8ctl {

namespace {

// What the emulator means by a code byte, under --virtual; "" otherwise.
template <size_t N>
std::string Meaning(const Context& ctx, const q8emu::MechanismCode (&table)[N], uint8_t value) {
    // An empty result means only that no emulator is in use; under the emulator a byte missing
    // from the table still gets a text, "not one of its codes".
    if (ctx.emu == nullptr) return "";
    const q8emu::MechanismCode* code = q8emu::FindCode(table, value);
    if (code == nullptr) return "not one of its codes";
    return std::string(code->name) + ": " + code->meaning;
}

// The byte, and under --virtual what the emulator means by it, as an output
// of the call: "   emulator: NAME: MEANING" in the text.
template <size_t N>
void Explain(Context& ctx, CallReport& call, const char* name,
             const q8emu::MechanismCode (&table)[N], uint8_t value) {
    // The same meaning goes to the report and to the text. The output line is left open, so the
    // caller has to end it.
    const std::string meaning = Meaning(ctx, table, value);
    call.Output(name, &value, 1, meaning);
    if (!meaning.empty()) std::fprintf(ctx.out, "   emulator: %s", meaning.c_str());
}

// Table names are tried first and must match exactly, including case; only a word that is no name
// goes on to ParseCodeByte.
template <size_t N>
uint8_t ParseNamed(const std::string& word, const q8emu::MechanismCode (&table)[N],
                   const char* what) {
    for (const q8emu::MechanismCode& c : table)
        if (word == c.name) return c.value;
    return ParseCodeByte(word, what);
}

// "'0' eject, '1' capture, ..." from a table.
template <size_t N>
std::string NameList(const q8emu::MechanismCode (&table)[N]) {
    std::string out;
    size_t lineStart = 0;
    for (const q8emu::MechanismCode& c : table) {
        const std::string item = std::string("'") + static_cast<char>(c.value) + "' " + c.name;
        if (!out.empty()) out += ",";
        // Wraps the list for the help text. The comma just added is counted in the current line:
        // with 60 characters there, an item of 17 makes 77 and starts a new line, while one of 16
        // makes 76 and stays. lineStart then moves to the start of the new line.
        if (out.size() - lineStart + item.size() > 76) {
            out += "\n";
            lineStart = out.size();
        } else if (!out.empty()) {
            out += " ";
        }
        out += item;
    }
    return out;
}

}  // namespace

// Uses the same table as NameList in kInitHelp, so the names shown in the help are the names
// accepted here.
uint8_t ParseInitMode(const std::string& word) {
    return ParseNamed(word, q8emu::kInitModes, "mode");
}
uint8_t ParseMovePosition(const std::string& word) {
    return ParseNamed(word, q8emu::kMovePositions, "position");
}

int ShowStatus(Context& ctx) {
    ReaderStatus st{};
    CallReport call(ctx, "Q8_GetCRStatus");
    call.Out("&status");
    // Result turns the library's code into an exit status, with zero for success. A failure
    // returns at once, before st is read or printed; the other commands follow the same pattern.
    if (int s = call.Result(Q8_GetCRStatus(ctx.reader, &st))) return s;
    PrintStatus(ctx, call, st);
    return kExitOk;
}

// Adds its outputs to the caller's report, so it must be called while that report is still in
// scope and after the status call has succeeded.
void PrintStatus(Context& ctx, CallReport& call, const ReaderStatus& st) {
    std::fprintf(ctx.out, "  st0 %s", ByteText(st.st0).c_str());
    Explain(ctx, call, "st0", q8emu::kSt0Codes, st.st0);
    // The newline comes first because Explain leaves the st0 line unfinished.
    std::fprintf(ctx.out, "\n  st1 %s", ByteText(st.st1).c_str());
    Explain(ctx, call, "st1", q8emu::kSt1Codes, st.st1);
    // st2 is 0 or 1 in the record, for the reader's '0' or '1'.
    std::fprintf(ctx.out, "\n  st2 %d       ", static_cast<int>(st.st2));
    // The table is keyed by character, so the number is turned back into '0' or '1' for the
    // lookup; any nonzero value is looked up as '1'. The report still receives the number itself.
    const std::string meaning = Meaning(ctx, q8emu::kSt2Codes, st.st2 != 0 ? '1' : '0');
    call.Value("st2", st.st2, meaning);
    if (!meaning.empty()) std::fprintf(ctx.out, "   emulator: %s", meaning.c_str());
    std::fprintf(ctx.out, "\n");
}

// The raw bytes are printed in every successful case, while names appear only under the emulator.
// everySensor chooses between a line for each sensor and a single line naming those that are on.
int ShowSensors(Context& ctx, bool everySensor) {
    uint8_t s[Q8_SENSOR_BLOCK_LEN] = {};
    CallReport call(ctx, "Q8_GetSenserDetail");
    call.Out("sensors");
    if (int status = call.Result(Q8_GetSenserDetail(ctx.reader, s))) return status;
    std::fprintf(ctx.out, "  sensors %s  \"%s\"\n", Hex(s, sizeof s).c_str(),
                 Printable(s, sizeof s).c_str());
    std::string on;
    // Position is the only link between a byte and its sensor: s[i] belongs to kSensorCodes[i], so
    // the table's order must follow the block's.
    for (size_t i = 0; i < q8emu::kSensorCount; ++i)
        if (s[i] == q8emu::kSensorOn)
            on += std::string(on.empty() ? "" : " ") + q8emu::kSensorCodes[i].name;
    // The report gets the list of sensors that are on whichever text form is chosen below; with
    // none on it is just "on: ".
    call.Output("sensors", s, sizeof s, ctx.emu != nullptr ? "on: " + on : "");
    if (ctx.emu == nullptr) return kExitOk;
    if (!everySensor) {
        std::fprintf(ctx.out, "   emulator: on: %s\n", on.c_str());
        return kExitOk;
    }
    for (size_t i = 0; i < q8emu::kSensorCount; ++i) {
        const q8emu::MechanismCode& c = q8emu::kSensorCodes[i];
        // A byte that is neither the on nor the off code shows as "?" and is not taken for off.
        const char* state = s[i] == q8emu::kSensorOn    ? "on "
                            : s[i] == q8emu::kSensorOff ? "off"
                                                        : "?  ";
        std::fprintf(ctx.out, "  %2zu %s %-12s %s\n", i, state, c.name, c.meaning);
    }
    return kExitOk;
}

int DoInitialize(Context& ctx, uint8_t mode, bool plusFour) {
    uint8_t data[Q8_MAX_REPLY_DATA_LEN];
    // Goes in as the capacity of data and comes back as the number of bytes filled. The array is
    // not initialised, so nothing past len may be read afterwards.
    uint32_t len = sizeof data;
    CallReport call(ctx, "Q8_Initialize");
    call.Byte("mode", mode).Number("modeFlag", plusFour ? 1 : 0).Out("buffer, &length");
    if (int s = call.Result(Q8_Initialize(ctx.reader, mode, plusFour ? 1 : 0, data, &len)))
        return s;
    // Worked out for display only; the library is given mode and the flag separately and does its
    // own addition. Mode '0' (0x30) with the flag shows as 0x34, the character '4'. The cast keeps
    // the low eight bits, so 0xFD would show as 0x01.
    const uint8_t pm = static_cast<uint8_t>(mode + (plusFour ? 4 : 0));
    std::fprintf(ctx.out, "  mode sent %s", ByteText(pm).c_str());
    const std::string meaning = Meaning(ctx, q8emu::kInitModes, pm);
    if (!meaning.empty()) std::fprintf(ctx.out, "   emulator: %s", meaning.c_str());
    // Recorded even when the reply is empty, whereas the quoted text further down is left out for
    // a length of 0.
    call.Output("data", data, len);
    std::fprintf(ctx.out, "\n  reply data (%u) %s", static_cast<unsigned>(len),
                 Hex(data, len).c_str());
    if (len != 0) std::fprintf(ctx.out, "  \"%s\"", Printable(data, len).c_str());
    std::fprintf(ctx.out, "\n");
    return kExitOk;
}

int DoMove(Context& ctx, uint8_t position) {
    CallReport call(ctx, "Q8_MoveCard");
    call.Byte("position", position);
    if (int s = call.Result(Q8_MoveCard(ctx.reader, position))) return s;
    // Without the emulator there is no table to explain the byte, so the call report is all that
    // is shown.
    if (ctx.emu != nullptr) {
        std::fprintf(ctx.out, "  position sent %s   emulator: %s\n", ByteText(position).c_str(),
                     Meaning(ctx, q8emu::kMovePositions, position).c_str());
    }
    return kExitOk;
}

int DoInsertion(Context& ctx, bool permit) {
    // The name reported and the function called are chosen by separate tests of permit, so the two
    // must be kept in step.
    CallReport call(ctx, permit ? "Q8_PermitInsertion" : "Q8_DenieInsertion");
    return call.Result(permit ? Q8_PermitInsertion(ctx.reader) : Q8_DenieInsertion(ctx.reader));
}

namespace {

// What the emulator means by a card type code of one side, under --virtual.
std::string TypeMeaning(const Context& ctx, bool contactless, uint8_t type) {
    if (ctx.emu == nullptr) return "";
    const q8emu::CardSide side =
        contactless ? q8emu::CardSide::Contactless : q8emu::CardSide::Contact;
    // A code is matched together with its side, because the contact and contactless sides are
    // looked up as separate sets. A code that is neither a family of that side nor the no-card
    // code gives "", unlike Meaning, which says so in words.
    for (const q8emu::FamilyInfo& f : q8emu::kFamilies)
        if (f.side == side && f.code == type) return std::string(f.name) + ", " + f.title;
    if (type == q8emu::kNoCardCode)
        return std::string("no ") + (contactless ? "contactless" : "contact") +
               " card where this side reaches";
    return "";
}

}  // namespace

int ShowCardType(Context& ctx, bool contactless, uint8_t* outType) {
    uint8_t type = 0;
    CallReport call(ctx, contactless ? "Q8_DetectRfcType" : "Q8_DetectIccType");
    call.Out("&type");
    if (int s = call.Result(contactless ? Q8_DetectRfcType(ctx.reader, &type)
                                        : Q8_DetectIccType(ctx.reader, &type)))
        return s;
    // Written only after the call has succeeded, so on failure the caller's variable keeps its old
    // value. A null pointer means the caller does not want the type, as with the detect command.
    if (outType != nullptr) *outType = type;
    const std::string meaning = TypeMeaning(ctx, contactless, type);
    call.Output("type", &type, 1, meaning);
    std::fprintf(ctx.out, "  %s card type 0x%02X", contactless ? "contactless" : "contact", type);
    // The note is about the byte itself and appears with or without the emulator; the emulator's
    // own meaning, if there is one, follows on the same line.
    if (type == Q8_CARD_UNKNOWN)
        std::fprintf(ctx.out, " (the reader's digits name no type the library knows)");
    if (!meaning.empty()) std::fprintf(ctx.out, "   emulator: %s", meaning.c_str());
    std::fprintf(ctx.out, "\n");
    return kExitOk;
}

// Returns the library's own code, not an exit status as the other operations do; the status that
// call.Result computes is dropped.
Q8_RESULT ConnectReader(Context& ctx, CallReport::Shown shown) {
    const Options& o = ctx.options;
    CallReport call(ctx, "Q8_Connect", false);
    call.Show(shown).Number("port", o.port).Number("baudRate", o.baud).Number("address", o.address);
    call.Out("&reader");
    Q8_HANDLE h = nullptr;
    const Q8_RESULT r = Q8_Connect(o.port, o.baud, o.address, &h);
    call.Result(r);
    // The handle is stored only on success, so a failed connect leaves ctx.reader as it was.
    if (r == Q8_OK) ctx.reader = h;
    return r;
}

int DisconnectReader(Context& ctx, CallReport::Shown shown) {
    CallReport call(ctx, "Q8_Disconnect");
    const Q8_RESULT r = Q8_Disconnect(ctx.reader);
    // Cleared whatever the result, so the old handle cannot be used again through ctx even when
    // the disconnect reports an error.
    ctx.reader = nullptr;
    return call.Show(shown).Result(r);
}

// Reports the call but prints no line of its own about the value; ShowConnect and the address
// command each word that themselves from outAddress.
int ShowAddress(Context& ctx, uint8_t* outAddress) {
    uint8_t address = 0;
    CallReport call(ctx, "Q8_GetCRAddress");
    call.Out("&address");
    if (int s = call.Result(Q8_GetCRAddress(ctx.reader, &address))) return s;
    call.Output("address", &address, 1);
    if (outAddress != nullptr) *outAddress = address;
    return kExitOk;
}

namespace {

int ShowConnect(Context& ctx) {
    // Q8_Connect was made before the plan ran; it is shown here, as its own
    // report is silent for people.
    std::fprintf(ctx.out, "  Q8_Connect(%d, %u, 0x%02X, &reader) -> Q8_OK (0x0000)\n",
                 ctx.options.port, static_cast<unsigned>(ctx.options.baud),
                 static_cast<unsigned>(ctx.options.address));
    uint8_t address = 0;
    // The only call to the reader library made by this plan; if it fails, the closing line about
    // the reader having answered is not printed.
    if (int s = ShowAddress(ctx, &address)) return s;
    std::fprintf(ctx.out, "  the reader on port %d answered; address byte 0x%02X\n",
                 ctx.options.port, address);
    return kExitOk;
}

// The commands without options, with the number of operands they take.
void Expect(const Invocation& in, size_t min, size_t max) {
    ExpectNoOptions(in);
    ExpectArgs(in, min, max);
}

// Like the other Plan functions, this checks the words of the command and returns the work as a
// function to run later, so a usage error is raised before that work starts.
Plan PlanConnect(const Invocation& in) {
    Expect(in, 0, 0);
    return ShowConnect;
}

Plan PlanStatus(const Invocation& in) {
    Expect(in, 0, 0);
    return ShowStatus;
}

Plan PlanSensors(const Invocation& in) {
    Expect(in, 0, 0);
    // Asks for the full table; passing false would give the one-line summary.
    return [](Context& ctx) { return ShowSensors(ctx, true); };
}

// The entry with a null name ends the list.
const OptionSpec kInitOptions[] = {{"plus4", '4', nullptr}, {nullptr, 0, nullptr}};

Plan PlanInit(const Invocation& in) {
    // Checks only the operands: Expect would also refuse options, and this command takes one.
    ExpectArgs(in, 1, 1);
    const bool plusFour = !in.own.empty();  // --plus4 is its one option
    const uint8_t mode = ParseInitMode(in.operands[0]);
    // Captures the parsed values by copy, so the function does not depend on the Invocation still
    // existing when it runs.
    return [mode, plusFour](Context& ctx) { return DoInitialize(ctx, mode, plusFour); };
}

Plan PlanMove(const Invocation& in) {
    Expect(in, 1, 1);
    const uint8_t position = ParseMovePosition(in.operands[0]);
    return [position](Context& ctx) { return DoMove(ctx, position); };
}

Plan PlanPermit(const Invocation& in) {
    Expect(in, 0, 0);
    return [](Context& ctx) { return DoInsertion(ctx, true); };
}

Plan PlanDeny(const Invocation& in) {
    Expect(in, 0, 0);
    return [](Context& ctx) { return DoInsertion(ctx, false); };
}

// Takes two words for each side, icc or contact and rfc or contactless; anything else throws
// UsageError, so no plan is returned.
Plan PlanDetect(const Invocation& in) {
    Expect(in, 1, 1);
    const std::string& what = in.operands[0];
    bool contactless = false;
    if (what == "rfc" || what == "contactless") {
        contactless = true;
    } else if (what != "icc" && what != "contact") {
        throw UsageError{"detect what, '" + what + "'? give icc (contact) or rfc (contactless)"};
    }
    return [contactless](Context& ctx) { return ShowCardType(ctx, contactless); };
}

Plan PlanAddress(const Invocation& in) {
    Expect(in, 0, 1);
    // Kept apart from the number because 0 is a valid address: "address 0" sets it, while
    // "address" alone only shows it.
    const bool set = in.operands.size() == 1;
    const uint32_t a = set ? ParseNumber(in.operands[0], 255, "address") : 0;
    return [set, a](Context& ctx) {
        // The inner block ends the report of the set call before ShowAddress opens its own. The
        // address is then read back through the library, so the line printed shows what the
        // library returns and not just the operand.
        if (set) {
            CallReport call(ctx, "Q8_SetCRAddress");
            call.Number("address", a);
            if (int s = call.Result(Q8_SetCRAddress(ctx.reader, a))) return s;
        }
        uint8_t address = 0;
        if (int s = ShowAddress(ctx, &address)) return s;
        std::fprintf(ctx.out, "  address byte 0x%02X (%u)\n", address,
                     static_cast<unsigned>(address));
        return kExitOk;
    };
}

// kReaderCommands keeps the c_str() of this string and of kMoveHelp. Both must therefore be
// defined above the table, as objects in one source file are initialised in order, and must not be
// changed afterwards.
const std::string kInitHelp =
    "MODE is the mode byte: one character stands for itself (0 is 0x30), 0xNN for any\n"
    "byte, or a name from the emulator's table:\n" +
    NameList(q8emu::kInitModes) +
    ".\n--plus4 (-4) sets the library's mode flag, which adds 4 to the byte sent.\n"
    "Prints the reply data, which the +4 modes of the emulator fill with its\n"
    "identification.";
const std::string kMoveHelp =
    "POSITION is the position byte: one character stands for itself, 0xNN for any\n"
    "byte, or a name from the emulator's table:\n" +
    NameList(q8emu::kMovePositions) + ".";

// Each row ties a command word to its Plan function. Rows with a null options entry use plans that
// refuse options through Expect; init alone supplies a list.
const CommandSpec kReaderCommands[] = {
    {"connect", "reader", "connect", "connect, check that a reader answers, disconnect",
     "Q8_Connect sends the connect command; a reader that does not answer it gives\n"
     "Q8_E_CONNECT_FAILED and exit status 3.",
     nullptr, PlanConnect, true},
    {"status", "reader", "status", "the reader's status bytes St0 St1 St2",
     "Q8_GetCRStatus.  Under --virtual each byte is explained from the emulator's table.", nullptr,
     PlanStatus, true},
    {"sensors", "reader", "sensors", "the 12 sensor bytes",
     "Q8_GetSenserDetail.  Under --virtual each sensor is named from the emulator's table.",
     nullptr, PlanSensors, true},
    {"init", "reader", "init MODE [--plus4]",
     "initialise the reader (eject, capture or keep the card)", kInitHelp.c_str(), kInitOptions,
     PlanInit, true},
    {"move", "reader", "move POSITION", "move the card (gate, contact, contactless, capture)",
     kMoveHelp.c_str(), nullptr, PlanMove, true},
    {"permit", "reader", "permit", "permit the insertion of a card", "Q8_PermitInsertion.", nullptr,
     PlanPermit, true},
    {"deny", "reader", "deny", "refuse the insertion of a card", "Q8_DenieInsertion.", nullptr,
     PlanDeny, true},
    {"detect", "reader", "detect icc|rfc",
     "the type of the contact (icc) or contactless (rfc) card",
     "Q8_DetectIccType or Q8_DetectRfcType.  0xFF: the reader answered digits the\n"
     "library knows no type for (the emulator answers so when no card of that kind\n"
     "is where the side reaches).",
     nullptr, PlanDetect, true},
    {"address", "reader", "address [N]", "show the reader's address byte, or set it to N first",
     "Q8_SetCRAddress changes the address byte of the later commands of this\n"
     "connection only; nothing is sent.  Use --address N to talk to a reader at N.",
     nullptr, PlanAddress, true},
};
}  // namespace

CommandTable ReaderCommands() { return TableOf(kReaderCommands); }

}  // namespace q8ctl
