// The control language: one line, one command, one answer.  Commands are
// registered by name with a line of help, so card and mechanism code adds its
// own (insert, remove, ...) without touching the table's owner.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace q8emu {

// Thrown by a control command for bad input or a state that forbids it; the
// answer becomes "error: <what>".
class ControlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using ControlArgs = std::vector<std::string>;  // the words after the command name
// Returns the text to show before "ok" (empty for none, lines separated by
// '\n'), or throws ControlError.
using ControlFn = std::function<std::string(const ControlArgs&)>;

// Argument helpers that throw ControlError with a message naming what.
uint64_t ParseUnsigned(const std::string& word, uint64_t max, const char* what);
void ExpectArgs(const ControlArgs& args, size_t min, size_t max, const char* usage);

// Splits on blanks.  A line starting with '#' has no words.
std::vector<std::string> SplitWords(const std::string& line);

class ControlTable {
public:
    ControlTable();  // with "help" built in

    // Adds or replaces a command; true when one of that name was replaced.
    bool Register(const std::string& name, const std::string& help, ControlFn fn);
    bool Has(const std::string& name) const { return commands_.count(name) != 0; }

    // Runs one line.  The answer is zero or more lines of text followed by a
    // last line "ok" or "error: ..."; an empty line answers "ok".  Never
    // throws for anything the line holds.
    std::string Run(const std::string& line) const;

    std::string Help() const;

private:
    struct Entry {
        std::string help;
        ControlFn fn;
    };
    std::map<std::string, Entry> commands_;
};

}  // namespace q8emu
