// The q8ctl program, run as a person would run it: the demo, help on every
// level, result codes by name, and a clear message with a non-zero exit for
// each way of not reaching a reader.
#ifdef Q8CTL_PATH

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "process.h"

using namespace q8e2e;

namespace {

// Each test runs the q8ctl executable through RunQ8ctl and checks the exit status, standard output
// and standard error in the Outcome it returns. The statuses split the cases: 0 for success, 1 for
// a call the reader refused, 2 for bad arguments, 3 for a reader not reached. Plain tests mostly
// use --virtual, while those on EmulatorTest point q8ctl at the fixture's emulator and can also
// look at the frames it received. Where a table of rows drives a test, each row is a run of its
// own, and Joined puts its arguments into the failure message.
std::string Joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += a + " ";
    return s;
}

// The repository's files, found from the export list's path.
std::string RepoFile(const std::string& relative) {
    std::string def = Q8API_DEF_PATH;
    // Only the length of the known ending is cut, so the export list's path must end in exactly
    // include/q8api.def. With /src/include/q8api.def that leaves /src/, slash included, and
    // `relative` goes straight behind it.
    return def.substr(0, def.size() - std::string("include/q8api.def").size()) + relative;
}

TEST(Q8ctl, DemoWalksThroughTheWholeSession) {
    const Outcome o = RunQ8ctl({"--virtual", "demo"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    // Each step is searched for on its own in the whole output, so a failure names the step that
    // is absent.
    for (const char* step : {
             "Q8_Connect(",
             "Q8_GetCRStatus(reader, &status) -> Q8_OK",
             "Q8_PermitInsertion(reader) -> Q8_OK",
             "(at the reader) insert cpu",
             "Q8_GetSenserDetail(reader, sensors) -> Q8_OK",
             "contact card type 0x10",
             "Q8_MoveCard(reader, 0x32 '2') -> Q8_OK",
             "Q8_MoveCard(reader, 0x30 '0') -> Q8_OK",
             "(at the reader) remove",
             "\"Q8EMU MECHANISM 1.0\"",
             "Q8_Disconnect(reader) -> Q8_OK",
             "demo finished",
         })
        EXPECT_HAS(o.out, step);
    // The status explained from the emulator's table, raw byte first.
    EXPECT_HAS(o.out, "st0 0x31 '1'   emulator: at-gate");
    // Twelve sensor bytes in hex, each the character '0' (30) or '1' (31); here the third, fifth,
    // eighth and twelfth are '1'.
    EXPECT_HAS(o.out, "sensors 30 30 31 30 31 30 30 31 30 30 30 31");
    EXPECT_EQ(o.out.find("--trace"), std::string::npos);
    EXPECT_EQ(o.out.find("line: rx"), std::string::npos);  // no bytes unless asked
}

TEST(Q8ctl, DemoWithTraceShowsTheBytesAndAnotherCard) {
    const Outcome o = RunQ8ctl({"--virtual", "--trace", "--card", "mifare1k", "demo"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    // The line log is written from the emulator's side: rx is what q8ctl sent and tx what the
    // emulator answered, the reverse of the library's own trace. The last byte is the XOR of those
    // before it: F2^03^43^30^33^03 = B2, the zeros changing nothing.
    EXPECT_HAS(o.out, "line: rx F2 00 00 03 43 30 33 03 B2");  // the connect command
    EXPECT_HAS(o.out, "line: rx F2 00 00 03 43 31 30 03 B0");  // status
    EXPECT_HAS(o.out, "line: tx 06");
    EXPECT_HAS(o.out, "line: rx F2 00 00 03 43 50 31 03 D0");  // contactless type
    EXPECT_HAS(o.out, "contactless card type 0x11   emulator: mifare1k");
    EXPECT_HAS(o.out, "demo finished");
}

TEST(Q8ctl, DemoChaptersCanBeListedAndChosen) {
    Outcome o = RunQ8ctl({"--virtual", "demo", "--list"});
    EXPECT_EQ(o.status, 0);
    EXPECT_HAS(o.out, "mechanism");
    // A chapter that does not exist counts as a bad argument, so the status is 2 and not the 1 of
    // a failed call.
    o = RunQ8ctl({"--virtual", "demo", "nosuchchapter"});
    EXPECT_EQ(o.status, 2);
    EXPECT_HAS(o.err, "no demo chapter 'nosuchchapter'");
    // The demo is refused without --virtual, and the message has to name the option that is
    // needed.
    o = RunQ8ctl({"demo"});
    EXPECT_EQ(o.status, 2);
    EXPECT_HAS(o.err, "--virtual");
}

TEST(Q8ctl, HelpOnEveryLevel) {
    Outcome o = RunQ8ctl({"--help"});
    ASSERT_EQ(o.status, 0);
    EXPECT_HAS(o.out, "usage: q8ctl [OPTIONS] COMMAND [ARGS]");
    EXPECT_HAS(o.out, "--device PATH");
    // Every command the overview lists has help of its own, both ways.
    std::vector<std::string> names;
    // Takes exactly two spaces of indent, then a lower-case word, then nothing or a space and more
    // text. A line indented deeper fails on its third character, so continuation lines are not
    // taken for commands.
    const std::regex line(R"(^  ([a-z][a-z0-9-]*)( .*)?$)");
    std::istringstream in(o.out);
    bool inCommands = false;
    for (std::string l; std::getline(in, l);) {
        // A heading with " commands:" in it opens the part that is read, and it stays open over
        // further such headings until a line starts with "Options".
        if (l.find(" commands:") != std::string::npos) inCommands = true;
        if (l.rfind("Options", 0) == 0) inCommands = false;
        std::smatch m;
        // help itself is left out, as it is the word the loop below uses to ask about the others.
        // The match refers into `l`, so the name is copied out before the next line is read.
        if (inCommands && std::regex_match(l, m, line) && m[1] != "help") names.push_back(m[1]);
    }
    // Without a lower bound, a change in the overview's layout could leave the list empty, and the
    // loop below would pass having checked nothing.
    ASSERT_GE(names.size(), 10u) << o.out;
    for (const std::string& name : names) {
        const Outcome a = RunQ8ctl({name, "--help"});
        EXPECT_EQ(a.status, 0) << name;
        EXPECT_HAS(a.out, "usage: q8ctl [OPTIONS] " + name);
        const Outcome b = RunQ8ctl({"help", name});
        EXPECT_EQ(b.status, 0) << name;
        // The text has to be identical, not just similar, whichever way the help is asked for.
        EXPECT_EQ(a.out, b.out) << name;
    }
}

TEST(Q8ctl, EveryResultCodeOfTheHeaderHasANameAndAnExplanation) {
    // The codes come from the header itself, so a code added there is expected in the output of
    // `results` without a change to this test.
    const std::string header = ReadText(RepoFile("include/q8api.h"));
    const Outcome o = RunQ8ctl({"results"});
    ASSERT_EQ(o.status, 0);
    // Group 1 is the name and group 2 the hex digits without 0x and the u suffix. A define written
    // in another form, such as one without the u, is passed over.
    const std::regex define(R"(#define (Q8_OK|Q8_E_[A-Z0-9_]+) +0x([0-9A-F]+)u)");
    size_t codes = 0;
    // The iterator keeps pointing at both the text and the regex, so both are named variables that
    // outlive the loop. The default-made `end` marks the end of the matches.
    for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it) {
        ++codes;
        const std::string name = (*it)[1];
        const std::string hex = (*it)[2];
        // Pads to four digits: "3" becomes 0x0003 and "4E10" stays 0x4E10. The min keeps the
        // unsigned subtraction from wrapping round when there are more than four digits.
        const std::string code = "0x" + std::string(4 - std::min<size_t>(4, hex.size()), '0') + hex;
        // The space after the name keeps it from matching as the mere beginning of a longer name.
        EXPECT_HAS(o.out, code + " " + name + " ");
    }
    // Guards against a regex that no longer fits the header, when the loop would check few codes
    // or none.
    EXPECT_GE(codes, 40u);
    EXPECT_EQ(o.out.find("unknown result"), std::string::npos);
}

TEST(Q8ctl, AFailedCallIsNamedExplainedAndExitsNonZero) {
    const Outcome o = RunQ8ctl({"--virtual", "move", "contact"});  // the reader is empty
    EXPECT_EQ(o.status, 1);
    // The reader's two error digits '1''0' can be read in the low byte of 0x4E10. The call goes to
    // standard output, the explanation and the next step to standard error.
    EXPECT_HAS(o.out, "Q8_MoveCard(reader, 0x31 '1') -> Q8_E_DEVICE_10 (0x4E10)");
    EXPECT_HAS(o.err, "error digits '1''0'");
    EXPECT_HAS(o.err, "no-card");
    EXPECT_HAS(o.err, "next:");
}

// The contact and contactless sides' own digits are explained as the
// mechanism's are, before the next step.
TEST(Q8ctl, EverySidesErrorDigitsAreExplainedBeforeTheNextStep) {
    const struct {
        std::vector<std::string> args;
        // Runs up to the colon after the short name, so the wording of the explanation behind it
        // can change freely.
        const char* explained;
    } rows[] = {
        {{"--virtual", "move", "contact"}, "the emulator means by '1''0': no-card: "},
        {{"--virtual", "--card", "cpu", "cpu", "apdu", "0084000008"},
         "the emulator means by '6''8': contact-not-powered: "},
        {{"--virtual", "--card", "i2c", "cpu", "activate"},
         "the emulator means by '6''7': contact-wrong-card: "},
        {{"--virtual", "--card", "typea", "typea", "0084000008"},
         "the emulator means by '6''5': rf-not-active: "},
        {{"--virtual", "--card", "typeb", "typea", "--activate", "0084000008"},
         "the emulator means by '6''6': rf-wrong-card: "},
        {{"--virtual", "rf", "activate"}, "the emulator means by '6''1': no-field-card: "},
    };
    for (const auto& row : rows) {
        const Outcome o = RunQ8ctl(row.args);
        EXPECT_EQ(o.status, 1) << Joined(row.args) << o.out << o.err;
        const size_t explained = o.err.find(row.explained), next = o.err.find("q8ctl: next: ");
        EXPECT_NE(explained, std::string::npos) << Joined(row.args) << "\n" << o.err;
        // Offsets in standard error stand for the order in which a person reads it: first what the
        // digits mean, then what to do.
        EXPECT_LT(explained, next) << Joined(row.args) << "\n" << o.err;
        // Starting one character past the first match skips that match, since the text of each row
        // begins with these same words. Any further hit is a second explanation.
        EXPECT_EQ(o.err.find("the emulator means by", explained + 1), std::string::npos)
            << "explained twice:\n"
            << o.err;
    }
}

TEST(Q8ctl, AVerbHasHelpOfItsOwn) {
    const Outcome a = RunQ8ctl({"mf", "read", "--help"});
    EXPECT_EQ(a.status, 0);
    EXPECT_HAS(a.out, "usage: q8ctl [OPTIONS] mf read SECTOR BLOCK [LENGTH]\n");
    EXPECT_HAS(a.out, "Q8_MfReadSector");
    EXPECT_HAS(a.out, "q8ctl help mf");
    // The help of one verb must not carry its neighbours along: the write call belongs to another
    // verb of mf.
    EXPECT_EQ(a.out.find("Q8_MfWriteSector"), std::string::npos) << a.out;
    const Outcome b = RunQ8ctl({"help", "mf", "read"});
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(a.out, b.out);
    // A verb's indented lines come with it; the next verb does not.
    const Outcome c = RunQ8ctl({"cpu", "apdu", "--help"});
    EXPECT_HAS(c.out, "usage: q8ctl [OPTIONS] cpu apdu APDU...\n");
    EXPECT_HAS(c.out, "other protocol.");
    EXPECT_EQ(c.out.find("cpu status"), std::string::npos) << c.out;
    // A word that is no verb gives the whole help.
    EXPECT_EQ(RunQ8ctl({"mf", "frob", "--help"}).out, RunQ8ctl({"mf", "--help"}).out);
}

TEST(Q8ctl, VirtualReaderWithACardAnswersEveryReaderCommand) {
    // The same card serves all rows, and `shows` is one telling piece of each output. Two rows
    // give the position in different ways: "2" is taken as the character, 0x32, and "0x30" as the
    // byte itself, '0'. Asking for a contactless card while a contact one is in gives type 0xFF
    // and still counts as success.
    const struct {
        std::vector<std::string> args;
        const char* shows;
    } rows[] = {
        {{"status"}, "st0 0x32 '2'   emulator: inside"},
        {{"sensors"}, " 4 on  contact"},
        {{"detect", "icc"}, "contact card type 0x21   emulator: sle4428"},
        {{"detect", "rfc"}, "contactless card type 0xFF"},
        {{"move", "2"}, "Q8_MoveCard(reader, 0x32 '2') -> Q8_OK"},
        {{"move", "0x30"}, "Q8_MoveCard(reader, 0x30 '0') -> Q8_OK"},
        {{"init", "capture", "--plus4"}, "reply data (19)"},
        {{"permit"}, "Q8_PermitInsertion(reader) -> Q8_OK"},
        {{"deny"}, "Q8_DenieInsertion(reader) -> Q8_OK"},
        {{"connect"}, "answered"},
        {{"address", "0x15"}, "address byte 0x15"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"--virtual", "--card", "sle4428"};
        // The options go in front of the command, as the usage line has it, so the row's words are
        // added at the end.
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Outcome o = RunQ8ctl(args);
        EXPECT_EQ(o.status, 0) << Joined(args) << o.err;
        EXPECT_HAS(o.out, row.shows);
    }
}

// ---- Not reaching a reader ------------------------------------------------------

TEST(Q8ctl, MissingPortSaysSoAndExitsThree) {
    // The rows pin how paths and port numbers map, as the message shows both: ttyS900 is 900+1 =
    // 901, ttyUSB987 is 1000+987 = 1987, ttyACM987 is 2000+987 = 2987 and pts/999999 is
    // 3000+999999 = 1002999. The numbers are high so that no such device is likely to exist. The
    // --port row goes the other way, from 1987 back to the path.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{"--device", "/dev/ttyUSB987", "status"},
         "cannot open port 1987 (/dev/ttyUSB987): /dev/ttyUSB987 does not exist"},
        {{"--device", "/dev/ttyS900", "status"}, "port 901 (/dev/ttyS900)"},
        {{"--device", "/dev/ttyACM987", "status"}, "port 2987 (/dev/ttyACM987)"},
        {{"--port", "1987", "connect"}, "/dev/ttyUSB987 does not exist"},
        {{"--device", "/dev/pts/999999", "status"}, "port 1002999 (/dev/pts/999999)"},
    };
    for (const auto& row : rows) {
        const Outcome o = RunQ8ctl(row.args);
        EXPECT_EQ(o.status, 3) << Joined(row.args);
        EXPECT_HAS(o.err, row.says);
        EXPECT_HAS(o.err, "Q8_E_PORT_UNAVAILABLE");
    }
}

TEST_F(EmulatorTest, BusyPortSaysSoAndExitsThree) {
    Connect();  // this process holds the port
    const std::string port = std::to_string(emu->PortNumber());
    const Outcome o = RunQ8ctl({"--port", port, "status"});
    EXPECT_EQ(o.status, 3);
    EXPECT_HAS(o.err, "is busy");
    // Only the number was given, yet the message has to show the device path as well.
    EXPECT_HAS(o.err, emu->DevicePath());
    EXPECT_EQ(emu->Stats().goodFrames, 0u);  // nothing reached the reader
}

TEST_F(EmulatorTest, SilentReaderSaysNoReaderAnsweredAndExitsThree) {
    // The fault has to last: with "once" it would be spent on a single command, and a second try
    // could be answered.
    Control("fault silent always");
    const std::string port = std::to_string(emu->PortNumber());
    const Outcome o = RunQ8ctl({"--port", port, "status"});
    EXPECT_EQ(o.status, 3);
    EXPECT_HAS(o.err,
               "no reader answered on port " + port + ": check cable, baud rate and address");
    // The port did open here, so the result differs from the missing port's Q8_E_PORT_UNAVAILABLE,
    // though both exit with 3.
    EXPECT_HAS(o.err, "Q8_E_CONNECT_FAILED");
}

TEST_F(EmulatorTest, RealPortByPathShowsRawBytesWithoutTheEmulatorsReading) {
    Control("insert typeb inside");
    // An address other than 0 shows that the option reaches the line: it is the second byte of the
    // frame checked below.
    const Outcome o = RunQ8ctl({"--device", emu->DevicePath(), "--address", "7", "status"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_HAS(o.out, "st0 0x32 '2'");
    EXPECT_EQ(o.out.find("emulator:"), std::string::npos);  // q8ctl cannot know this reader's codes
    const auto frames = Commands();
    ASSERT_FALSE(frames.empty());
    // The status is the last command, as disconnecting sends no frame. Against the frame for
    // address 0, only the address and the check byte differ: B0^07 = B7.
    EXPECT_EQ(frames.back(), Bytes({0xF2, 0x07, 0x00, 0x03, 0x43, 0x31, 0x30, 0x03, 0xB7}));
}

TEST(Q8ctl, BadArgumentsSayWhatIsWrongAndExitTwo) {
    // Most rows give --virtual or a port so that the fault under test is the one reported, not a
    // missing reader. The values 256 and 0x1FF lie beyond one byte, and port 0 is just below the
    // first valid number.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{}, "usage: q8ctl"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--frobnicate", "status"}, "unknown option '--frobnicate'"},
        {{"status"}, "no reader given: add --port N, --device PATH or --virtual"},
        {{"--port", "abc", "status"}, "bad port 'abc'"},
        {{"--port", "0", "status"}, "port numbers start at 1"},
        {{"--port"}, "--port needs a value"},
        {{"--device=", "status"}, "--device needs a path"},
        {{"--baud", "fast", "--virtual", "status"}, "bad baud rate 'fast'"},
        {{"--address", "256", "--virtual", "status"}, "bad address '256'"},
        {{"--virtual", "--port", "3", "status"}, "leave out --port"},
        {{"--card", "cpu", "--port", "3", "status"}, "needs --virtual"},
        {{"--virtual", "--card", "floppy", "status"}, "unknown card family 'floppy'"},
        {{"--virtual", "status", "extra"}, "too many arguments to status"},
        {{"--virtual", "move"}, "missing argument to move"},
        {{"--virtual", "move", "99"}, "bad position '99'"},
        {{"--virtual", "init", "0x1FF"}, "bad mode '0x1FF'"},
        {{"--virtual", "detect", "both"}, "give icc (contact) or rfc (contactless)"},
        {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
    };
    for (const auto& row : rows) {
        const Outcome o = RunQ8ctl(row.args);
        EXPECT_EQ(o.status, 2) << Joined(row.args) << "\n" << o.out << o.err;
        // Even the usage text goes to standard error when q8ctl is run with no arguments; --help
        // writes it to standard output.
        EXPECT_HAS(o.err, row.says);
    }
}

// ---- The code table ---------------------------------------------------------------

TEST(Q8ctl, TheMechanismPageHoldsTheCodeTable) {
    const std::string page = ReadText(RepoFile("docs/emulator/mechanism.md"));
    // Stops here with one clear failure, where an empty page would otherwise fail once for each
    // row of the table.
    ASSERT_FALSE(page.empty());
    const Outcome o = RunQ8ctl({"codes"});
    ASSERT_EQ(o.status, 0);
    std::istringstream in(o.out);
    size_t rows = 0;
    for (std::string l; std::getline(in, l);) {
        if (l.empty()) continue;
        ++rows;
        // The newline makes the row match to the end of its line in the page, so a row with text
        // added behind it does not pass. The check runs one way: the page may hold more than the
        // command prints.
        EXPECT_HAS(page, l + "\n");
    }
    // Blank lines are not counted, so this fails if `codes` prints little or nothing and the loop
    // had no rows to compare.
    EXPECT_GE(rows, 50u);
    // The error digits of all three parts, each pair once.
    EXPECT_HAS(o.out, "| `'6''0'` | Q8_E_DEVICE_60 | no-contact-card | mechanism, contact |");
    // The last column names the parts that use a pair of digits. A pair shared by several has one
    // row listing them all, as '0''1' does below.
    EXPECT_HAS(o.out, "| `'6''7'` | Q8_E_DEVICE_67 | contact-wrong-card | contact |");
    EXPECT_HAS(o.out, "| `'6''5'` | Q8_E_DEVICE_65 | rf-not-active | contactless |");
    EXPECT_HAS(
        o.out,
        "| `'0''1'` | Q8_E_INVALID_PARAMETER | bad-parameter | mechanism, contact, contactless |");
}

}  // namespace

#endif  // Q8CTL_PATH
