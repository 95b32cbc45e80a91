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

// The file a command loads or saves ("image load FILE").  The command sees
// bytes only: whoever runs it reads the file before and writes it after,
// outside any lock the command runs under, so that a slow file holds up
// nothing else.
struct ControlFile {
    enum class Use { None, Load, Save };
    Use use = Use::None;
    std::string path;
    std::vector<std::uint8_t> bytes;  // Load: what the file holds; Save: what to write
    std::string readError;            // Load: why the file could not be read

    // The bytes loaded; throws ControlError with why when there are none.
    const std::vector<std::uint8_t>& Loaded() const;
    // What to write once the command has answered.
    void Save(std::vector<std::uint8_t> data) { bytes = std::move(data); }
};
using FileControlFn = std::function<std::string(const ControlArgs&, ControlFile&)>;

// Argument helpers that throw ControlError with a message naming what.
uint64_t ParseUnsigned(const std::string& word, uint64_t max, const char* what);
void ExpectArgs(const ControlArgs& args, size_t min, size_t max, const char* usage);

// Splits on blanks.  A line starting with '#' has no words.
std::vector<std::string> SplitWords(const std::string& line);

// Whether an answer says the command succeeded: its last line is "ok".
bool AnswerSucceeded(const std::string& answer);

class ControlTable {
public:
    ControlTable();  // with "help" built in

    // Adds or replaces a command; true when one of that name was replaced.
    bool Register(const std::string& name, const std::string& help, ControlFn fn);
    // A command that loads or saves a file: its word number `verbAt` (0 is
    // the first after the name) may be "load" or "save", and the path the
    // last word after it.
    bool Register(const std::string& name, const std::string& help, std::size_t verbAt,
                  FileControlFn fn);
    bool Has(const std::string& name) const { return commands_.count(name) != 0; }

    // A line runs in steps, so that its caller can hold a lock around the
    // command alone (Device::RunControl): FileOf names the file of the line's
    // words (Use::None for none), ReadFile reads the file it loads,
    // RunWords runs the command and WriteFile writes the file it saves
    // (user_files.h).  The answer is zero or more lines of text followed by
    // a last line "ok" or "error: ..."; no words answer "ok".  No step
    // throws for anything the line holds.
    ControlFile FileOf(const std::vector<std::string>& words) const;
    static void ReadFile(ControlFile& file);
    static std::string WriteFile(const ControlFile& file, std::string answer);
    std::string RunWords(const std::vector<std::string>& words, ControlFile& file) const;

    std::string Help() const;

private:
    struct Entry {
        std::string help;
        FileControlFn fn;
        std::size_t verbAt = kNoFile;
    };
    static constexpr std::size_t kNoFile = ~std::size_t{0};
    std::map<std::string, Entry> commands_;
};

}  // namespace q8emu
