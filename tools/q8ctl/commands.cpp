// Every command of q8ctl and every chapter of its demo, in one list each.  A
// file of commands or chapters joins q8ctl by a line here (cli.h, demo.h).

#include <algorithm>
#include <initializer_list>

#include "cli.h"
#include "demo.h"

namespace q8ctl {

namespace {

template <class T>
std::vector<const T*> Gather(std::initializer_list<Table<T>> tables) {
    std::vector<const T*> all;
    for (const Table<T>& t : tables)
        for (const T& entry : t) all.push_back(&entry);
    return all;
}

}  // namespace

const std::vector<const CommandSpec*>& Commands() {
    // Gathered on first use, when every file's tables (some of whose help
    // texts are built as the program starts) are complete.
    static const std::vector<const CommandSpec*> all = Gather({
        ReaderCommands(),
        WaitCommands(),
        ContactCommands(),
        ContactlessCommands(),
        SessionCommands(),
        InfoCommands(),
        PortsCommands(),
        ReplayCommands(),
    });
    return all;
}

std::vector<const DemoChapter*> DemoChapters() {
    std::vector<const DemoChapter*> all = Gather({
        MechanismChapters(),
        ContactChapters(),
        ContactlessChapters(),
    });
    std::stable_sort(all.begin(), all.end(), [](const DemoChapter* a, const DemoChapter* b) {
        return a->order < b->order;
    });
    return all;
}

}  // namespace q8ctl
