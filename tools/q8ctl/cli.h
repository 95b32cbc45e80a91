// q8ctl's frame: global options, the table of subcommands, and the helpers
// every subcommand uses (argument parsing, hex output, result codes by name).
//
// A subcommand lives in a file of its own (cmd_reader.cpp, ...), which gives
// its table to the one list of commands (commands.cpp) through a function:
//
//   const q8ctl::OptionSpec kMineOptions[] = {{"plus4", '4', nullptr}, {}};
//   const q8ctl::CommandSpec kMine[] = {
//       {"init", "reader", "init MODE", "...", "...", kMineOptions, PlanInit, true},
//   };
//   q8ctl::CommandTable MineCommands() { return q8ctl::TableOf(kMine); }
//
// and a line in commands.cpp names MineCommands.  The list is explicit, not
// built by objects that register themselves as the program starts: a linker
// leaves out of a static library every object file that nothing refers to,
// and their commands with it, without a word.
//
// A command runs in two steps.  Its plan function reads the command line
// (its own options and its operands, with the global options already
// known) and either throws UsageError or returns the plan: what to run once
// the reader is there.  main connects only after the plan is made, so a bad
// argument never reaches the reader, not even as a connect command.
//
// Only the public API is used to reach a reader; the built-in emulator of --virtual is the one
// exception (virtual_reader.h).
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
constexpr int kExitFailed = 1;   // a call returned a result other than Q8_OK, or output was lost
constexpr int kExitUsage = 2;    // bad option or argument
constexpr int kExitConnect = 3;  // no connection: port missing or busy, no reader answered
constexpr int kExitTimeout = 4;  // wait: the state was not reached in the time given

// A status word of --expect-sw: the bits of mask must be those of value
// (a hex digit given as X has no bits in the mask).
struct StatusWordPattern {
    uint16_t value;
    uint16_t mask;
    std::string text;  // as the messages show it: "90 00", "61 XX"
};

// The global options: which reader, and how to show what happens.
struct Options {
    int32_t port = 0;    // 0: none given
    std::string device;  // --device PATH, turned into port
    uint32_t baud = 9600;
    uint32_t address = 0;
    bool virtualReader = false;
    std::string card;  // --card FAMILY (with --virtual)
    bool trace = false;
    bool showSecrets = false;                 // PSCs and keys in the clear
    bool json = false;                        // one JSON object a library call on standard output
    std::vector<StatusWordPattern> expectSw;  // --expect-sw: the card's words that succeed
};

class VirtualReader;

// What a subcommand works with.
struct Context {
    Options options;
    Q8_HANDLE reader = nullptr;    // connected before a subcommand that needs a reader
    VirtualReader* emu = nullptr;  // the built-in emulator under --virtual, else null
    FILE* out = stdout;            // the text for people; under --json, nowhere
    FILE* json = nullptr;          // under --json: the objects of the calls (call_report.h)
};

// ---- Command lines ----------------------------------------------------------

using Args = std::vector<std::string>;

// An option as --help lists it.  A table of them ends with an entry whose
// name is null.
struct OptionSpec {
    const char* name;   // the long form without "--": "port"
    char shortName;     // 'p' for -p, or 0
    const char* value;  // what the value is called ("N"), or null for a flag
};

// One option as the user gave it.
struct OptionUse {
    const OptionSpec* spec;
    std::string value;  // empty for a flag
    bool Is(const char* name) const;
};

// The words of a command line read by the conventions of getopt_long:
// --name VALUE and --name=VALUE, -x VALUE and -xVALUE, flags grouped as -xy,
// and "--" ending the options.  Options and operands may be mixed.  "-" alone
// and a dash followed by a digit ("-5") are operands unless a table has that
// digit as a short option.  Long names are matched whole, never abbreviated:
// a name added later must not change what an existing command line means.
struct CommandLine {
    std::vector<OptionUse> options;  // in the order given
    Args operands;                   // in order
    bool optionsEnded = false;       // "--" was read: every later word is an operand
};

// Reads words[from...] against the tables (the first table that knows an
// option takes it).  With stopAtOperand it stops before the first operand
// and returns its index; otherwise it reads every word and returns
// words.size().  An unknown option or a missing value is a UsageError.
size_t ReadCommandLine(const Args& words, size_t from, const std::vector<const OptionSpec*>& tables,
                       bool stopAtOperand, CommandLine& into);

struct CommandSpec;

// What a command's plan is made from.
struct Invocation {
    const CommandSpec& spec;     // the command
    const Options& options;      // the global options, wherever they were given
    std::vector<OptionUse> own;  // the command's own options, in order
    Args operands;               // the words after the command's name
    // Set by a plan that checks the card's status words (TakesExpectSw):
    // --expect-sw is refused for a command that has none to check.
    mutable bool expectSwTaken = false;
    // Set by a plan that writes a file to standard output ("-"): the text
    // for people and the trace then go to standard error (TakeOutputPath).
    mutable bool standardOutputTaken = false;
};

// What a command does once the reader is there; returns the exit status.
using Plan = std::function<int(Context&)>;
// Checks every argument and returns the plan; throws UsageError.
using PlanFn = Plan (*)(const Invocation& in);

struct CommandSpec {
    const char* name;           // "status", "detect"
    const char* group;          // heading in `q8ctl --help`: "reader", "contact", ...
    const char* usage;          // "detect icc|rfc"
    const char* summary;        // one line
    const char* help;           // more lines for `q8ctl help NAME`, or ""
    const OptionSpec* options;  // the command's own options, or null for none
    PlanFn plan;
    bool needsReader;  // connect before the plan runs, disconnect after
};

// The entries of a static array, as a file hands its commands (or its demo
// chapters) to the one list.
template <class T>
struct Table {
    const T* entries;
    size_t count;
    const T* begin() const { return entries; }
    const T* end() const { return entries + count; }
};
template <class T, size_t N>
Table<T> TableOf(const T (&entries)[N]) {
    return {entries, N};
}
using CommandTable = Table<CommandSpec>;

// The tables of the command files, which commands.cpp lists.
CommandTable ReaderCommands();       // cmd_reader.cpp
CommandTable WaitCommands();         // cmd_wait.cpp
CommandTable ContactCommands();      // cmd_contact.cpp
CommandTable ContactlessCommands();  // cmd_contactless.cpp
CommandTable SessionCommands();      // demo.cpp
CommandTable InfoCommands();         // cmd_info.cpp
CommandTable PortsCommands();        // cmd_ports.cpp
CommandTable ReplayCommands();       // cmd_replay.cpp

// Every subcommand, in the order of the list (the help text sorts them by
// group).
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
// A byte as a number, 0..255 (ParseNumber).
uint8_t ParseByte(const std::string& word, const char* what);
// A parameter byte: one character stands for itself ("0" is 0x30, 'A' 0x41),
// "0xNN" for that byte value.
uint8_t ParseCodeByte(const std::string& word, const char* what);
// The value of a hex digit (either case), or -1 for any other character.
int HexDigit(char c);
// Hex pairs, blanks and 0x allowed ("00 A4 04 00", "00a40400").  A secret's
// error message says where the bad digit is, never what it is.
std::vector<uint8_t> ParseHex(const std::string& text, const char* what, bool secret = false);
// Fails with a usage error unless min <= in.operands.size() <= max.
void ExpectArgs(const Invocation& in, size_t min, size_t max);
// Fails with a usage error when the command got options at all.
void ExpectNoOptions(const Invocation& in);
// A path the command writes a file to (WriteOutputFile); "-", standard
// output, is taken by one file a run and not under --json, whose objects
// it carries.
void TakeOutputPath(const Invocation& in, const std::string& path);

// ---- Output -----------------------------------------------------------------

std::string Hex(const uint8_t* p, size_t n);        // "F2 00 03"
std::string Printable(const uint8_t* p, size_t n);  // ASCII with '.' for the rest
std::string ByteText(uint8_t b);                    // "0x32 '2'"
// Text from outside (a device path, a mapping, a file name) as a line of
// output shows it: control characters as \n, \t, \r or \xNN and a backslash
// as \\, so that a newline in Q8_PORT_<n> cannot forge a line of its own.
std::string Shown(const std::string& text);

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
