// `q8ctl --virtual demo`: connect, then every chapter in order, then
// disconnect.  This file holds the frame and the mechanism chapter.

#include "demo.h"

#include <algorithm>
#include <cstring>

#include "card_slot.h"
#include "reader_ops.h"

namespace q8ctl {

// Increments before printing, so the first heading is [1]. The count runs on across chapters,
// because RunChapters hands one Demo to all of them.
void Demo::Step(const std::string& title) {
    std::fprintf(ctx.out, "\n[%d] %s\n", ++step_, title.c_str());
}

void Demo::Say(const std::string& text) { std::fprintf(ctx.out, "  %s\n", text.c_str()); }

// Prints the emulator's answer whether or not it accepted the line; a refusal is repeated on
// stderr and becomes kExitFailed, which callers pass up to end the chapter.
int Demo::Operator(const std::string& line) {
    bool ok = false;
    const std::string answer = emu.Control(line, &ok);
    std::fprintf(ctx.out, "  (at the reader) %s", line.c_str());
    std::fprintf(ctx.out, "%s%s\n", answer.empty() ? "" : ": ", answer.c_str());
    if (ok) return kExitOk;
    // Empties the output stream before stderr is written, so the refusal appears after the step it
    // belongs to when both go to one terminal.
    std::fflush(ctx.out);
    std::fprintf(stderr, "q8ctl: the emulator refused '%s': %s\n", line.c_str(), answer.c_str());
    return kExitFailed;
}

int Demo::BringIn(const std::string& family, uint8_t position) {
    // The first letter alone picks the article, and just in lower case: "i2c" gives "an i2c card",
    // "sle4442" gives "a sle4442 card".
    const bool vowel = std::string("aeiou").find(family[0]) != std::string::npos;
    Step("permit insertion, and " + std::string(vowel ? "an " : "a ") + family +
         " card is inserted");
    // Permission has to come before the insertion; with insertion refused the card would wait at
    // the gate, as the Insertion part shows, and the move below would have no card to act on.
    if (int s = DoInsertion(ctx, true)) return s;
    if (int s = Operator("insert " + family)) return s;
    Step("move the card to the " + std::string(position == '2' ? "contactless" : "contact") +
         " position");
    return DoMove(ctx, position);
}

// Ejecting comes first because the operator takes the card from the gate. After success the reader
// is empty, so the next BringIn can start from there.
int Demo::TakeOut() {
    Step("eject the card to the gate, and it is taken away");
    if (int s = DoMove(ctx, '0')) return s;
    return Operator("remove");
}

namespace {

// Status, and a card offered while insertion is refused, then drawn in.
int Insertion(Demo& demo) {
    Context& ctx = demo.ctx;
    demo.Step("read the reader's status");
    demo.Say(
        "St0 says where a card is, St1 whether insertion is permitted, St2 whether the bin holds "
        "cards.");
    if (int s = ShowStatus(ctx)) return s;

    demo.Step("a card is offered while insertion is refused");
    // Insertion is refused explicitly, so the step does not depend on whatever permission the
    // reader had after connecting.
    if (int s = DoInsertion(ctx, false)) return s;
    if (int s = demo.Operator("insert " + demo.cardFamily)) return s;
    demo.Say("The shutter stays closed: the card waits at the gate (St0 '1').");
    if (int s = ShowStatus(ctx)) return s;

    demo.Step("permit insertion: the waiting card is drawn in");
    // No second "insert" is sent: the card offered above is still at the gate, and the permission
    // alone draws it in. CardPath then starts with that card at the contact position.
    if (int s = DoInsertion(ctx, true)) return s;
    demo.Say("A card taken in stops at the contact position.");
    return ShowStatus(ctx);
}

// The card inside: sensors, its type from both sides, the moves between them.
int CardPath(Demo& demo) {
    Context& ctx = demo.ctx;
    const q8emu::FamilyInfo* family = q8emu::FindFamily(demo.cardFamily.c_str());
    // The family's side decides where the card ends: a contactless card stays at '2' after the
    // move below, any other goes back to '1'.
    const bool contactless = family->side == q8emu::CardSide::Contactless;
    demo.Step("read the sensors");
    if (int s = ShowSensors(ctx, true)) return s;

    demo.Step("detect the card's type on both sides");
    demo.Say("Each side reaches only a card at its own position.");
    // Both sides are asked while the card is still at the contact position; the same question is
    // put again after each move, so the answers can be compared.
    if (int s = ShowCardType(ctx, false)) return s;
    if (int s = ShowCardType(ctx, true)) return s;

    demo.Step(contactless ? "move the card to the contactless position"
                          : "move the card to the contactless position, and back");
    if (int s = DoMove(ctx, '2')) return s;
    if (int s = ShowCardType(ctx, true)) return s;
    if (!contactless) {
        if (int s = DoMove(ctx, '1')) return s;
        if (int s = ShowCardType(ctx, false)) return s;
    }
    return ShowSensors(ctx, false);
}

// Ejected and taken, initialised, and a move with no card refused.
int Endings(Demo& demo) {
    Context& ctx = demo.ctx;
    demo.Step("eject the card: it is held at the gate");
    if (int s = DoMove(ctx, '0')) return s;
    if (int s = ShowStatus(ctx)) return s;
    if (int s = demo.Operator("remove")) return s;

    demo.Step("initialise with the +4 mode: the reply data carry the reader's identification");
    if (int s = DoInitialize(ctx, Q8_INIT_KEEP, true)) return s;

    demo.Step("a move with no card in the reader is refused");
    demo.Say(
        "The reader answers negatively; the library turns its error digits into a result code,");
    demo.Say("so the failure reported next is the one this step expects.");
    if (DoMove(ctx, '1') == kExitOk) return kExitFailed;
    std::fflush(stderr);
    return kExitOk;
}

int RunMechanism(Demo& demo) {
    // The order matters: CardPath needs the card that Insertion left inside, and Endings ejects
    // it. The first nonzero status ends the chapter.
    for (int (*part)(Demo&) : {Insertion, CardPath, Endings})
        if (int s = part(demo)) return s;
    return kExitOk;
}

const DemoChapter kMechanismChapter[] = {
    {100, "mechanism", "the card path: status, insertion, sensors, card type, moves", RunMechanism},
};

const OptionSpec kDemoOptions[] = {{"list", 0, nullptr}, {nullptr, 0, nullptr}};

// Declared ahead of its definition because the plan returned by PlanDemo calls it.
int RunChapters(Context& ctx, const std::vector<const DemoChapter*>& chosen);

// Checks the arguments and returns a closure that does the work later, so a wrong chapter name or
// a missing --virtual is reported before anything connects.
Plan PlanDemo(const Invocation& in) {
    const std::vector<const DemoChapter*> all = DemoChapters();
    // Handled ahead of the --virtual check, so the chapters can be listed without the emulator.
    if (!in.own.empty()) {  // --list, its one option
        ExpectArgs(in, 0, 0);
        // Captured by value, since the closure runs after this function's local vector is gone.
        return [all](Context& ctx) {
            for (const DemoChapter* c : all)
                if (!JsonLine(ctx, JsonObject().Text("chapter", c->name).Text("title", c->title)))
                    std::fprintf(ctx.out, "%-12s %s\n", c->name, c->title);
            return kExitOk;
        };
    }
    std::vector<const DemoChapter*> chosen;
    // Named chapters run in the order typed, and a name given twice runs twice: "demo contact
    // mechanism" starts with contact. The chapters' own numbers count only when no name is given.
    for (const std::string& name : in.operands) {
        auto it = std::find_if(all.begin(), all.end(),
                               [&](const DemoChapter* c) { return name == c->name; });
        if (it == all.end()) throw UsageError{"no demo chapter '" + name + "' (q8ctl demo --list)"};
        chosen.push_back(*it);
    }
    if (chosen.empty()) chosen = all;
    // RunChapters dereferences ctx.emu without testing it, so this check must stay in front of it.
    if (!in.options.virtualReader)
        throw UsageError{
            "the demo inserts cards through the built-in emulator: run q8ctl --virtual demo"};
    return [chosen](Context& ctx) { return RunChapters(ctx, chosen); };
}

int RunChapters(Context& ctx, const std::vector<const DemoChapter*>& chosen) {
    Demo demo(ctx, *ctx.emu, ctx.options.card.empty() ? "cpu" : ctx.options.card);
    std::fprintf(ctx.out, "q8ctl demo: a session with the emulated reader on %s (port %d)\n",
                 ctx.emu->DevicePath().c_str(), ctx.options.port);
    demo.Step("connect");
    demo.Say("Q8_Connect opens the port, registers the reader and sends the connect command.");
    // When connecting fails, no chapter runs and the disconnect step is skipped too.
    if (ConnectReader(ctx, CallReport::Shown::Always) != Q8_OK) return kExitFailed;

    int status = kExitOk;
    for (const DemoChapter* c : chosen) {
        std::fprintf(ctx.out, "\n== %s: %s ==\n", c->name, c->title);
        status = c->run(demo);
        // Leaves the loop instead of returning, so the reader is still disconnected after a failed
        // chapter.
        if (status != kExitOk) break;
    }

    demo.Step("disconnect");
    const int closed = DisconnectReader(ctx, CallReport::Shown::Always);
    // A chapter's failure takes precedence: the result of disconnecting counts only if every
    // chapter run returned kExitOk.
    if (status == kExitOk) status = closed;
    std::fprintf(ctx.out, "\n%s\n",
                 status == kExitOk ? "demo finished" : "demo stopped at a failure");
    return status;
}

const CommandSpec kDemoCommands[] = {
    {"demo", "session", "demo [--list] [CHAPTER...]", "walk through a whole session with --virtual",
     "Connects to the built-in emulator, runs every chapter (or those named) and\n"
     "disconnects, printing each call and its result; with --trace also the bytes on\n"
     "the line.  --card FAMILY chooses the card of the mechanism chapter (default\n"
     "cpu).  'demo --list' lists the chapters.",
     kDemoOptions, PlanDemo, false},
};
}  // namespace

CommandTable SessionCommands() { return TableOf(kDemoCommands); }
DemoChapterTable MechanismChapters() { return TableOf(kMechanismChapter); }

}  // namespace q8ctl
