// q8ctl's frame: global options, the table of subcommands, and the helpers
// every subcommand uses (argument parsing, hex output, result codes by name).
//
// A subcommand lives in a file of its own (cmd_reader.cpp, ...) and adds
// itself with a CommandTable object at namespace scope:
//
//   const q8ctl::CommandSpec kMine[] = {
//       {"status", "reader", "status", "the reader's status bytes", "...", RunStatus, true},
//   };
//   const q8ctl::CommandTable kMineTable(kMine);
//
// q8ctl is one executable built from every tools/q8ctl/*.cpp, so these
// objects are all constructed before main runs.  Only the public API is used
// to reach a reader; the built-in emulator of --virtual is the one exception
// (virtual_reader.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "q8api.h"

namespace q8ctl {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;   // a call returned a result other than Q8_OK
constexpr int kExitUsage = 2;    // bad option or argument
constexpr int kExitConnect = 3;  // no connection: port missing or busy, no reader answered

struct Options {
    int32_t port = 0;    // 0: none given
    std::string device;  // --device PATH, turned into port
    uint32_t baud = 9600;
    uint32_t address = 0;
    bool virtualReader = false;
    std::string card;  // --card FAMILY (with --virtual)
    bool trace = false;
};

class VirtualReader;

// What a subcommand works with.
struct Context {
    Options options;
    Q8_HANDLE reader = nullptr;    // connected before a subcommand that needs a reader
    VirtualReader* emu = nullptr;  // the built-in emulator under --virtual, else null
    FILE* out = stdout;
};

using Args = std::vector<std::string>;  // the words after the subcommand's name
// Returns the exit status.
using RunFn = int (*)(Context& ctx, const Args& args);

struct CommandSpec {
    const char* name;     // "status", "detect"
    const char* group;    // heading in `q8ctl --help`: "reader", "contact", ...
    const char* usage;    // "detect icc|rfc"
    const char* summary;  // one line
    const char* help;     // more lines for `q8ctl help NAME`, or ""
    RunFn run;
    bool needsReader;  // connect before run, disconnect after
};

// Adds its specs to the table of subcommands (the specs must outlive it:
// give a static array).
class CommandTable {
public:
    template <size_t N>
    explicit CommandTable(const CommandSpec (&specs)[N]) : CommandTable(specs, N) {}
    CommandTable(const CommandSpec* specs, size_t n);
};

// Every subcommand, in the order of registration (the help text sorts them
// by group).
const std::vector<const CommandSpec*>& Commands();
const CommandSpec* FindCommand(const std::string& name);
// `q8ctl help NAME` / `q8ctl NAME --help`; with a verb the help has lines
// for ("mf read"), only those.
void PrintCommandHelp(FILE* out, const CommandSpec& spec, const std::string& verb = "");

// ---- Arguments --------------------------------------------------------------

// Thrown for a bad argument; main prints "q8ctl: <what>" and the usage line
// of the subcommand, and exits with kExitUsage.
struct UsageError {
    std::string what;
};

// An unsigned number, decimal or 0x-hex, at most max.
uint32_t ParseNumber(const std::string& word, uint32_t max, const char* what);
// A parameter byte: one character stands for itself ("0" is 0x30, 'A' 0x41),
// "0xNN" for that byte value.
uint8_t ParseCodeByte(const std::string& word, const char* what);
// Hex pairs, blanks and 0x allowed ("00 A4 04 00", "00a40400").
std::vector<uint8_t> ParseHex(const std::string& text, const char* what);
// Fails with a usage error unless min <= args.size() <= max.
void ExpectArgs(const Args& args, size_t min, size_t max, const CommandSpec& spec);
// The value after an option: the next word, or a usage error.
using OptionValue = std::function<const std::string&()>;
// The words of args with the options taken out: `option` is offered every
// word with the way to its value, and returns false for a word that is not
// one of its options.  A word it does not take that starts with "--" is an
// unknown option (a usage error).
Args SplitOptions(const Args& args,
                  const std::function<bool(const std::string&, const OptionValue&)>& option);
// True when args holds "--help" or "-h".
bool WantsHelp(const Args& args);

// ---- Output -----------------------------------------------------------------

std::string Hex(const uint8_t* p, size_t n);        // "F2 00 03"
std::string Printable(const uint8_t* p, size_t n);  // ASCII with '.' for the rest
std::string ByteText(uint8_t b);                    // "0x32 '2'"

// ---- Result codes -----------------------------------------------------------

struct ResultInfo {
    Q8_RESULT code;
    const char* name;     // "Q8_E_TIMEOUT"
    const char* meaning;  // one line
    const char* next;     // what to do next
};
// The entry for a code of the header; for a code the header does not list, an
// entry with name "unknown result".
ResultInfo DescribeResult(Q8_RESULT code);
// Every code of the header, in order.
const std::vector<ResultInfo>& AllResults();

// Prints "  -> NAME (0xNNNN)" for the call; on failure also the meaning and
// the next step (on stderr as "q8ctl: ..."), with what the emulator means by
// device error digits under --virtual (emulator_errors.h), and `explanation`,
// when given, before the next step.  Returns kExitOk or kExitFailed.
int ReportResult(Context& ctx, const std::string& call, Q8_RESULT code,
                 const std::string& explanation = "");

}  // namespace q8ctl
