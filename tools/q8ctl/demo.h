// The demo: a whole session against the built-in emulator, step by step, in
// chapters.  The mechanism chapter is in demo.cpp; a card family adds its own
// chapter from a file of its own (demo_contact.cpp, ...):
//
//   int RunSle4442(q8ctl::Demo& demo) {
//       if (int s = demo.BringIn("sle4442", '1')) return s;   // permit, insert, move
//       demo.Step("read the main memory");
//       if (q8ctl::ReportResult(demo.ctx, "Q8_Sle4442ReadMainMemory(...)", r)) return
//       q8ctl::kExitFailed; return demo.TakeOut();
//   }
//   const q8ctl::DemoChapter kChapters[] = {{200, "sle4442", "SLE4442 memory card", RunSle4442}};
//   q8ctl::DemoChapterTable Sle4442Chapters() { return q8ctl::TableOf(kChapters); }
//
// and a line in commands.cpp names Sle4442Chapters.
//
// Chapters run in the order of their number; the demo connects before the
// first and disconnects after the last.  A chapter returns an exit status;
// the demo stops at the first that is not 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli.h"
#include "virtual_reader.h"

namespace q8ctl {

class Demo {
public:
    Demo(Context& context, VirtualReader& emulator, std::string family)
        : ctx(context), emu(emulator), cardFamily(std::move(family)) {}

    // A numbered heading: "[4] a card is inserted".
    void Step(const std::string& title);
    // A line of explanation under the heading.
    void Say(const std::string& text);
    // What a person does at the reader, through the emulator's control
    // ("insert cpu", "remove"); prints it and the emulator's answer.  Returns
    // kExitOk, or kExitFailed when the emulator refused.
    int Operator(const std::string& line);

    // Permit insertion, a card of `family` is inserted, and moved to the
    // position byte `position` ('1' contact, '2' contactless) if it is not
    // there already.
    int BringIn(const std::string& family, uint8_t position);
    // Eject the card to the gate and take it away.
    int TakeOut();

    Context& ctx;
    VirtualReader& emu;
    // The family of the mechanism chapter's card (--card, default cpu).
    std::string cardFamily;

private:
    int step_ = 0;
};

struct DemoChapter {
    int order;
    const char* name;  // for 'demo NAME'
    const char* title;
    int (*run)(Demo& demo);
};

using DemoChapterTable = Table<DemoChapter>;

// The chapters of the demo files, which commands.cpp lists.
DemoChapterTable MechanismChapters();    // demo.cpp
DemoChapterTable ContactChapters();      // demo_contact.cpp
DemoChapterTable ContactlessChapters();  // demo_contactless.cpp

// Every chapter, in order.
std::vector<const DemoChapter*> DemoChapters();

}  // namespace q8ctl
