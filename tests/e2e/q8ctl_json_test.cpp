// q8ctl for scripts: --json read back by jq for every command (one object a
// library call, secrets masked, outputs in hex with the emulator's meaning
// under --virtual), --expect-sw, and APDUs from files and standard input.
#ifdef Q8CTL_PATH

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "process.h"

using namespace q8e2e;

namespace {

// For failure messages: words that hold blanks are not quoted, so the result cannot be split back
// into the same words.
std::string Joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

// RunProgram starts programs with execv, which does not search PATH, so the full path has to be
// found here. The first directory with an executable entry of that name wins, empty entries of
// PATH are skipped, and an empty string means that nothing was found.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
    return "";
}

// Each line of q8ctl's standard output read by jq on its own: a JSON object
// gives "FUNCTION RESULT" (or "- -" for an object that stands for no call);
// anything else fails jq.  Empty when jq failed, with why in `error`.
std::vector<std::string> ReadByJq(const std::string& out, std::string* error) {
    // Static, so PATH is searched once per test process, also when the search finds nothing.
    static const std::string jq = FindProgram("jq");
    if (jq.empty()) {
        *error = "jq is not installed: scripts/deps.sh linux installs it";
        return {};
    }
    // With -R jq takes each line as a plain string and fromjson parses that line alone, so an
    // object spread over two lines is refused, which jq would accept in its normal mode. The call
    // to error gives jq a non-zero exit status for a valid value that is no object, such as a bare
    // number. -r prints the pairs without quotes.
    const Outcome o = RunProgram(
        jq,
        {"-R", "-r",
         R"jq(fromjson | if type == "object" then "\(.function // "-") \(.result // "-")")jq"
         R"jq( else error("not an object") end)jq"},
        out);
    if (o.status != 0) {
        *error = "jq refused the output (" + std::to_string(o.status) + "): " + o.err;
        // Pairs that jq printed before the refusal are dropped, so one bad line makes the
        // comparison in the caller fail as a whole.
        return {};
    }
    std::vector<std::string> lines;
    std::istringstream in(o.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // An empty output is no error here; the caller's comparison with the lines it expects decides
    // about it.
    if (lines.empty() && !out.empty()) *error = "jq read no line of:\n" + out;
    return lines;
}

// The words after --virtual --json.
std::vector<std::string> VirtualJson(const std::vector<std::string>& words) {
    // The two options go in front of the command word; options that belong to the command stay
    // where the row puts them.
    std::vector<std::string> args = {"--virtual", "--json"};
    args.insert(args.end(), words.begin(), words.end());
    return args;
}

// A command of every kind under --virtual --json: the calls it makes between
// Q8_Connect and Q8_Disconnect ("Q8_Xxx" for Q8_OK, else "Q8_Xxx RESULT").
struct JsonRow {
    // The words after --virtual --json, which VirtualJson adds.
    std::vector<std::string> args;
    // The exit status of q8ctl: 0, or 1 in the rows whose last call is refused.
    int status;
    std::vector<std::string> calls;
    // False for commands that answer without a reader, such as demo --list; Expected then leaves
    // out the connect and disconnect lines.
    bool connects = true;
};

// Builds the lines ReadByJq should return. "Q8_SamSelect" becomes "Q8_SamSelect Q8_OK", while
// "Q8_MoveCard Q8_E_DEVICE_10" has a blank and stays as it is. The disconnect line is expected
// after a refused call too, since q8ctl closes the connection on failure as well.
std::vector<std::string> Expected(const JsonRow& row) {
    std::vector<std::string> lines;
    if (row.connects) lines.push_back("Q8_Connect Q8_OK");
    for (const std::string& c : row.calls)
        lines.push_back(c.find(' ') == std::string::npos ? c + " Q8_OK" : c);
    if (row.connects) lines.push_back("Q8_Disconnect Q8_OK");
    return lines;
}

// 24 hex digits, 12 bytes: the fifth, 07, is the count of the seven that follow it.
const std::string kAid = "00A4040C07F05138454D5501";  // the emulated cards' application

// Each row starts q8ctl anew with its own built-in reader and card, so no row builds on an earlier
// one: "value" fails on block 1 although the row before it initialised a value there. A new q8ctl
// command needs its row here.
TEST(Q8ctlJson, EveryCommandGivesOneObjectACallThatJqReads) {
    const std::vector<std::string> auth = {"--activate", "--key", "A:FFFFFFFFFFFF"};
    // Puts the card choice before a Mifare command and the activation and key after it: {"read",
    // "1", "0", "64"} becomes --card mifare1k mf read 1 0 64 --activate --key A:FFFFFFFFFFFF. The
    // key adds a Q8_MfVerifyPassword of its own, which is why the "auth" row lists that call
    // twice.
    const auto mf = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"--card", "mifare1k", "mf"});
        words.insert(words.end(), auth.begin(), auth.end());
        return words;
    };
    const std::vector<JsonRow> rows = {
        {{"connect"}, 0, {"Q8_GetCRAddress"}},
        {{"status"}, 0, {"Q8_GetCRStatus"}},
        {{"sensors"}, 0, {"Q8_GetSenserDetail"}},
        {{"init", "keep", "--plus4"}, 0, {"Q8_Initialize"}},
        {{"move", "contact"}, 1, {"Q8_MoveCard Q8_E_DEVICE_10"}},
        {{"permit"}, 0, {"Q8_PermitInsertion"}},
        {{"deny"}, 0, {"Q8_DenieInsertion"}},
        {{"detect", "icc"}, 0, {"Q8_DetectIccType"}},
        {{"detect", "rfc"}, 0, {"Q8_DetectRfcType"}},
        {{"address", "7"}, 0, {"Q8_SetCRAddress", "Q8_GetCRAddress"}},
        {{"--card", "cpu", "wait", "inserted"}, 0, {"Q8_GetCRStatus", "Q8_GetSenserDetail"}},
        {{"--card", "cpu", "cpu", "activate"}, 0, {"Q8_CpuActivate"}},
        {{"--card", "cpu", "cpu", "warm-reset"}, 1, {"Q8_CpuWarmReset Q8_E_DEVICE_68"}},
        {{"--card", "cpu", "cpu", "status"}, 0, {"Q8_CpuGetStatus"}},
        {{"--card", "cpu", "cpu", "deactivate"}, 0, {"Q8_CpuDeactivate"}},
        {{"--card", "cpu", "cpu", "apdu", "--activate", kAid, "00B0000004"},
         0,
         {"Q8_CpuActivate", "Q8_CpuTransmit", "Q8_CpuTransmit"}},
        {{"sam", "select", "3"}, 0, {"Q8_SamSelect"}},
        {{"sam", "activate"}, 0, {"Q8_SamActivate"}},
        {{"sam", "warm-reset"}, 1, {"Q8_SamWarmReset Q8_E_DEVICE_68"}},
        {{"sam", "status"}, 0, {"Q8_SamGetStatus"}},
        {{"sam", "deactivate"}, 0, {"Q8_SamDeactivate"}},
        {{"sam", "apdu", "--select", "2", "--activate", "0084000008"},
         0,
         {"Q8_SamSelect", "Q8_SamActivate", "Q8_SamTransmit"}},
        {{"--card", "sle4442", "sle4442", "activate"}, 0, {"Q8_Sle4442Activate"}},
        {{"--card", "sle4442", "sle4442", "deactivate"}, 0, {"Q8_Sle4442Deactivate"}},
        {{"--card", "sle4442", "sle4442", "status"}, 0, {"Q8_Sle4442GetStatus"}},
        {{"--card", "sle4442", "sle4442", "read", "0", "8", "--activate"},
         0,
         {"Q8_Sle4442Activate", "Q8_Sle4442ReadMainMemory"}},
        {{"--card", "sle4442", "sle4442", "read", "protection", "0", "4", "--activate"},
         0,
         {"Q8_Sle4442Activate", "Q8_Sle4442ReadProtectionMemory"}},
        {{"--card", "sle4442", "sle4442", "read", "security", "0", "4", "--activate"},
         0,
         {"Q8_Sle4442Activate", "Q8_Sle4442ReadSecurityMemory"}},
        {{"--card", "sle4442", "sle4442", "write", "0x40", "5A", "--activate"},
         1,
         {"Q8_Sle4442Activate", "Q8_Sle4442UpdateMainMemory Q8_E_CARD_6F01"}},
        {{"--card", "sle4442", "sle4442", "protect", "0", "FF", "--activate", "--psc", "FFFFFF"},
         0,
         {"Q8_Sle4442Activate", "Q8_Sle4442VerifyPSC", "Q8_Sle4442WriteProtectionMemory"}},
        {{"--card", "sle4442", "sle4442", "verify", "FFFFFF", "--activate"},
         0,
         {"Q8_Sle4442Activate", "Q8_Sle4442VerifyPSC"}},
        {{"--card", "sle4442", "sle4442", "change-psc", "123456", "--activate", "--psc", "FFFFFF"},
         0,
         {"Q8_Sle4442Activate", "Q8_Sle4442VerifyPSC", "Q8_Sle4442UpdatePSC"}},
        {{"--card", "sle4442", "sle4442", "counter", "3", "--activate", "--psc", "FFFFFF"},
         0,
         {"Q8_Sle4442Activate", "Q8_Sle4442VerifyPSC", "Q8_Sle4442WriteErrorCounter"}},
        {{"--card", "sle4428", "sle4428", "activate"}, 0, {"Q8_Sle4428Activate"}},
        {{"--card", "sle4428", "sle4428", "deactivate"}, 0, {"Q8_Sle4428Deactivate"}},
        {{"--card", "sle4428", "sle4428", "status"}, 0, {"Q8_Sle4428GetStatus"}},
        {{"--card", "sle4428", "sle4428", "read", "0x3F0", "16", "--activate"},
         0,
         {"Q8_Sle4428Activate", "Q8_Sle4428ReadMainMemory"}},
        {{"--card", "sle4428", "sle4428", "read-bits", "0", "4", "--activate"},
         0,
         {"Q8_Sle4428Activate", "Q8_Sle4428ReadProtectionBits"}},
        {{"--card", "sle4428", "sle4428", "write", "0x10", "01", "--activate", "--psc", "FFFF"},
         0,
         {"Q8_Sle4428Activate", "Q8_Sle4428VerifyPSC", "Q8_Sle4428WriteWithoutPB"}},
        {{"--card", "sle4428", "sle4428", "write-pb", "0x10", "01", "--activate", "--psc", "FFFF"},
         0,
         {"Q8_Sle4428Activate", "Q8_Sle4428VerifyPSC", "Q8_Sle4428WriteWithPB"}},
        {{"--card", "sle4428", "sle4428", "write-compare", "0x10", "FF", "--activate", "--psc",
          "FFFF"},
         0,
         {"Q8_Sle4428Activate", "Q8_Sle4428VerifyPSC", "Q8_Sle4428WriteWithDataComparison"}},
        {{"--card", "sle4428", "sle4428", "verify", "FFFF", "--activate"},
         0,
         {"Q8_Sle4428Activate", "Q8_Sle4428VerifyPSC"}},
        {{"--card", "i2c", "i2c", "activate", "5"}, 0, {"Q8_I2cActivate"}},
        {{"--card", "i2c", "i2c", "deactivate"}, 0, {"Q8_I2cDeactivate"}},
        {{"--card", "i2c", "i2c", "status"}, 0, {"Q8_I2cGetStatus"}},
        {{"--card", "i2c", "i2c", "write", "0", "0102", "--activate"},
         0,
         {"Q8_I2cActivate", "Q8_I2cWriteMemory"}},
        {{"--card", "i2c", "i2c", "read", "0", "4", "--activate"},
         0,
         {"Q8_I2cActivate", "Q8_I2cReadMemory"}},
        {{"--card", "typea", "rf", "activate"}, 0, {"Q8_RfcActivate"}},
        {{"--card", "typea", "rf", "deactivate"}, 0, {"Q8_RfcDeactivate"}},
        {{"--card", "typea", "rf", "status"}, 0, {"Q8_RfcGetStatus"}},
        {{"--card", "typea", "typea", "--activate", kAid},
         0,
         {"Q8_RfcActivate", "Q8_TypeACpuTransmit"}},
        {{"--card", "typeb", "typeb", "--activate", kAid},
         0,
         {"Q8_RfcActivate", "Q8_TypeBCpuTransmit"}},
        {mf({"auth", "1", "B", "FFFFFFFFFFFF"}),
         0,
         {"Q8_RfcActivate", "Q8_MfVerifyPassword", "Q8_MfVerifyPassword"}},
        {mf({"change-key", "1", "A0A1A2A3A4A5"}),
         0,
         {"Q8_RfcActivate", "Q8_MfVerifyPassword", "Q8_MfUpdatePassword"}},
        {{"--card", "mifare1k", "mf", "store-key", "1", "A", "FFFFFFFFFFFF"},
         0,
         {"Q8_MfDownloadPassword"}},
        {mf({"load-key", "1", "A"}),  // no key was stored in this reader
         1,
         {"Q8_RfcActivate", "Q8_MfVerifyPassword", "Q8_MfLoadPassword Q8_E_CARD_STATUS"}},
        {mf({"read", "1", "0", "64"}),
         0,
         {"Q8_RfcActivate", "Q8_MfVerifyPassword", "Q8_MfReadSector"}},
        {mf({"write", "1", "0", "00112233445566778899AABBCCDDEEFF"}),
         0,
         {"Q8_RfcActivate", "Q8_MfVerifyPassword", "Q8_MfWriteSector"}},
        {mf({"value-init", "1", "1", "100"}),
         0,
         {"Q8_RfcActivate", "Q8_MfVerifyPassword", "Q8_MfInitializeValue"}},
        {mf({"value", "1", "1"}),
         1,
         {"Q8_RfcActivate", "Q8_MfVerifyPassword", "Q8_MfReadValue Q8_E_CARD_STATUS"}},
        {mf({"increment", "1", "1", "5"}),
         1,
         {"Q8_RfcActivate", "Q8_MfVerifyPassword", "Q8_MfIncrementValue Q8_E_CARD_STATUS"}},
        {mf({"decrement", "1", "1", "5"}),
         1,
         {"Q8_RfcActivate", "Q8_MfVerifyPassword", "Q8_MfDecrementValue Q8_E_CARD_STATUS"}},
        {{"demo", "--list"}, 0, {"- -", "- -", "- -"}, false},
        {{"results", "Q8_E_TIMEOUT"}, 0, {"- -"}, false},
    };
    for (const JsonRow& row : rows) {
        const std::vector<std::string> args = VirtualJson(row.args);
        const Outcome o = RunQ8ctl(args);
        EXPECT_EQ(o.status, row.status) << Joined(args) << "\n" << o.out << o.err;
        std::string error;
        // The order of evaluation does no harm: `error` is printed after the comparison, when
        // ReadByJq has filled it. The comparison covers the order of the calls as well as their
        // results.
        EXPECT_EQ(ReadByJq(o.out, &error), Expected(row)) << Joined(args) << "\n" << error;
        // Two blanks before a function name do not occur in the JSON objects, so a match means
        // that a line of the readable report went to the wrong stream.
        EXPECT_LACKS(o.out, "  Q8_");  // no text for people on standard output
    }
}

// The commands that make many calls or none: every line is still an object.
TEST(Q8ctlJson, LongRunsAndListsAreObjectsEveryLine) {
    // Declared before the dump runs, so the dump file is removed at the end of the test whatever
    // the checks say.
    ScratchFiles files;
    const std::vector<std::vector<std::string>> lines = {
        {"demo"},
        {"--card", "mifare1k", "mf", "dump", files.Path("card.mfd")},
        {"codes"},
        {"results"},
    };
    for (const auto& words : lines) {
        const std::vector<std::string> args = VirtualJson(words);
        const Outcome o = RunQ8ctl(args);
        std::string error;
        const std::vector<std::string> read = ReadByJq(o.out, &error);
        // The bound keeps an almost empty output from passing. ReadByJq returns nothing when it
        // refuses a line, so this check fails for a bad line as well.
        EXPECT_GT(read.size(), 10u) << Joined(args) << "\n" << error;
        size_t lineCount = 0;
        // The comparison adds 0 or 1 for each character, so this counts line ends. Equality with
        // what jq read means that each line gave one object and that the last line is terminated
        // too.
        for (char c : o.out) lineCount += c == '\n';
        EXPECT_EQ(read.size(), lineCount) << Joined(args);
    }
}

// These checks compare the raw text instead of asking jq, so they also fix the order of the keys
// and the spacing, which jq would not notice.
TEST(Q8ctlJson, AnObjectHoldsArgumentsResultAndOutputsInHex) {
    Outcome o = RunQ8ctl({"--virtual", "--json", "--card", "cpu", "status"});
    EXPECT_HAS(o.out,
               "{\"function\":\"Q8_GetCRStatus\",\"arguments\":{},\"result\":\"Q8_OK\",\"code\":"
               "\"0x0000\",\"outputs\":{\"st0\":{\"hex\":\"32\",\"meaning\":\"inside: a card "
               "inside, at the contact or the contactless position\"},");
    // The position is shown as the byte sent, 31, without the 0x of the command line. A refused
    // call still has an "outputs" key, with an empty object, so a script can read it without
    // testing for it first.
    o = RunQ8ctl({"--virtual", "--json", "move", "0x31"});
    EXPECT_HAS(o.out,
               "{\"function\":\"Q8_MoveCard\",\"arguments\":{\"position\":\"31\"},\"result\":\"Q8_"
               "E_DEVICE_10\",\"code\":\"0x4E10\",\"outputs\":{}}\n");
    EXPECT_HAS(o.err, "no-card");  // the explanation stays on standard error
    // An answer with quotes in its meaning is escaped.
    o = RunQ8ctl({"--virtual", "--json", "--card", "typea", "rf", "activate"});
    // In the output this is a backslash and a quote: without the backslash the quote would end the
    // JSON string early.
    EXPECT_HAS(o.out, "historical bytes \\\"");
    o = RunQ8ctl({"--virtual", "--json", "--card", "cpu", "cpu", "apdu", "--activate", kAid});
    // The 24 hex digits of kAid appear as 12 spaced bytes with apduLen 12. The card answers with
    // its status word alone, so "response" and "sw" hold the same two bytes.
    EXPECT_HAS(o.out,
               "\"arguments\":{\"transmitCode\":\"33\",\"apdu\":\"00 A4 04 0C 07 F0 51 38 45 4D 55 "
               "01\",\"apduLen\":12},\"result\":\"Q8_OK\",\"code\":\"0x0000\",\"outputs\":{"
               "\"response\":{\"hex\":\"90 00\"},\"sw\":{\"hex\":\"90 00\"}}}");
}

TEST(Q8ctlJson, TheTraceGoesToStandardErrorOutOfTheObjectsWay) {
    const Outcome o = RunQ8ctl({"--virtual", "--json", "--trace", "status"});
    EXPECT_EQ(o.status, 0);
    std::string error;
    const std::vector<std::string> expected = {"Q8_Connect Q8_OK", "Q8_GetCRStatus Q8_OK",
                                               "Q8_Disconnect Q8_OK"};
    // A trace line on standard output would make jq refuse it and leave this list empty, so the
    // equality also shows that the trace stayed away.
    EXPECT_EQ(ReadByJq(o.out, &error), expected) << error;
    EXPECT_HAS(o.err, "line: rx F2 00 00 03 43 31 30 03 B0");
}

TEST(Q8ctlJson, NoConnectionIsAnObjectToo) {
    // No --virtual here: the connection has to be tried for real and fail. Exit status 3 sets this
    // apart from a refused call (1) and a usage error (2).
    const Outcome o = RunQ8ctl({"--json", "--port", "1999", "status"});  // /dev/ttyUSB999
    EXPECT_EQ(o.status, 3);
    std::string error;
    // One line and no Q8_Disconnect, as there is no connection to close.
    EXPECT_EQ(ReadByJq(o.out, &error), std::vector<std::string>{"Q8_Connect Q8_E_PORT_UNAVAILABLE"})
        << error;
    // The baud rate and address were not given, so the object shows the defaults that went into
    // the call.
    EXPECT_HAS(o.out, "\"arguments\":{\"port\":1999,\"baudRate\":9600,\"address\":0}");
    EXPECT_HAS(o.err, "does not exist");
}

// Every secret a command line can carry, and the memory that holds them.
TEST(Q8ctlJson, SecretsAreMaskedUnlessAsked) {
    // `masked` and `shown` are the same piece of output without and with --show-secrets. The
    // Mifare row masks both keys of the sector trailer but leaves the four bytes between them
    // readable, and the security memory row keeps its first byte, 07.
    const struct {
        std::vector<std::string> args;
        const char* masked;
        const char* shown;
        // The exit status of the masked run; the run with --show-secrets is judged by its output
        // alone.
        int status = 0;
    } rows[] = {
        {{"--card", "sle4442", "sle4442", "change-psc", "5A3C96", "--activate", "--psc", "FFFFFF"},
         "\"psc\":\"** ** **\"",
         "\"psc\":\"5A 3C 96\""},
        // A wrong PSC: the card refuses it, and the message does not repeat it.
        {{"--card", "sle4428", "sle4428", "verify", "C3A5", "--activate"},
         "\"psc\":\"** **\"",
         "\"psc\":\"C3 A5\"",
         1},
        {{"--card", "mifare1k", "mf", "store-key", "1", "B", "A1B2C3D4E5F6"},
         "\"password\":\"** ** ** ** ** **\"",
         "\"password\":\"A1 B2 C3 D4 E5 F6\""},
        {{"--card", "mifare1k", "mf", "write", "1", "3", "A1B2C3D4E5F6FF078069B1B2B3B4B5B6",
          "--activate", "--key", "A:FFFFFFFFFFFF"},
         "\"data\":\"** ** ** ** ** ** FF 07 80 69 ** ** ** ** ** **\"",
         "\"data\":\"A1 B2 C3 D4 E5 F6 FF 07 80 69 B1 B2 B3 B4 B5 B6\""},
        {{"--card", "sle4442", "sle4442", "read", "security", "0", "4", "--activate", "--psc",
          "FFFFFF"},
         "\"data\":{\"hex\":\"07 ** ** **\"}",
         "\"data\":{\"hex\":\"07 FF FF FF\"}"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = VirtualJson(row.args);
        Outcome o = RunQ8ctl(args);
        EXPECT_EQ(o.status, row.status) << Joined(args) << o.err;
        EXPECT_HAS(o.out, row.masked);
        EXPECT_LACKS(o.out, row.shown);
        // Nor in what standard error says about a failure.
        const std::string shown = row.shown;
        // Cuts the bare bytes out of `shown`. In "psc":"5A 3C 96" the colon and quote are found at
        // 5, so hex is 7; the closing quote is at 15, which leaves the 8 characters 5A 3C 96. In
        // the "data":{"hex":... row the first colon is followed by a brace and is passed over, so
        // the match is the one after "hex".
        const size_t hex = shown.find(":\"") + 2;
        EXPECT_LACKS(o.err, shown.substr(hex, shown.find('"', hex) - hex));
        // The same command again: it shows that the masked text was missing because of the mask,
        // and not because the call printed something else.
        args.push_back("--show-secrets");
        o = RunQ8ctl(args);
        EXPECT_HAS(o.out, row.shown);
    }
}

// Against another reader than the built-in one, bytes have no meaning to give.
class Q8ctlJsonPort : public EmulatorTest {
protected:
    // Points q8ctl at the test's own emulator, whose log the tests can then read. Unlike
    // VirtualJson it does not add --json.
    std::vector<std::string> Args(const std::vector<std::string>& rest) const {
        std::vector<std::string> args = {"--port", std::to_string(emu->PortNumber())};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }
};

TEST_F(Q8ctlJsonPort, MeaningsOnlyUnderVirtual) {
    const Outcome o = RunQ8ctl(Args({"--json", "status"}));
    EXPECT_EQ(o.status, 0);
    EXPECT_HAS(o.out,
               "\"outputs\":{\"st0\":{\"hex\":\"30\"},\"st1\":{\"hex\":\"30\"},\"st2\":{"
               "\"hex\":\"00000000\",\"value\":0}}}");
    // The word would appear as a key, so its absence from the whole output covers the connect and
    // disconnect objects too.
    EXPECT_LACKS(o.out, "meaning");
}

TEST_F(Q8ctlJsonPort, WaitReportsTheFirstPollAndEachChange) {
    Control("permit");
    // RunQ8ctl returns only after the program has ended, but here the card has to go in while
    // q8ctl is polling, so the child is held directly.
    ChildProcess q8ctl(Q8CTL_PATH, Args({"--json", "wait", "inserted", "-i", "10", "-t", "60"}));
    // The card must not go in earlier: with at least three polls of an empty reader behind it, the
    // test can tell that repeated answers are left out of the output.
    ASSERT_TRUE(emu->WaitForCommands(4, 20000ms));  // connect and three polls
    Control("insert cpu");
    std::string out, err;
    EXPECT_EQ(q8ctl.Finish(out, err, 30s), 0) << err;
    std::string error;
    // Two status lines although at least four polls were made: the first, and the one that saw the
    // card. Those between them changed nothing and print nothing.
    const std::vector<std::string> expected = {"Q8_Connect Q8_OK", "Q8_GetCRStatus Q8_OK",
                                               "Q8_GetCRStatus Q8_OK", "Q8_GetSenserDetail Q8_OK",
                                               "Q8_Disconnect Q8_OK"};
    EXPECT_EQ(ReadByJq(out, &error), expected) << error << out;
    // The first poll, then the one that saw the card inside, numbered.
    EXPECT_HAS(out, "\"st0\":{\"hex\":\"30\"},\"st1\":{\"hex\":\"31\"}");
    EXPECT_HAS(out, "\"poll\":1}");
    EXPECT_HAS(out, "\"st0\":{\"hex\":\"32\"},\"st1\":{\"hex\":\"31\"}");
    // The second poll was made before the insertion, so an object numbered 2 would be a repeat of
    // the first.
    EXPECT_LACKS(out, "\"poll\":2}");
}

TEST_F(Q8ctlJsonPort, PortsGivesAnObjectADeviceAndAMapping) {
    const std::string device = emu->DevicePath();
    // Set in the test process because the child inherits its environment. It is removed again
    // right after the run, so that later tests do not see a port 7.
    ASSERT_EQ(::setenv("Q8_PORT_7", device.c_str(), 1), 0);
    const Outcome o = RunQ8ctl({"--json", "ports"});
    ::unsetenv("Q8_PORT_7");
    EXPECT_EQ(o.status, 0) << o.err;
    std::string error;
    const std::vector<std::string> read = ReadByJq(o.out, &error);
    EXPECT_FALSE(read.empty()) << error;
    // The objects of this list stand for no library call, so ReadByJq gives "- -" for each.
    for (const std::string& line : read) EXPECT_EQ(line, "- -");
    // One device reached by two numbers: the emulator's own port number comes first, then the 7
    // that the variable maps to it.
    EXPECT_HAS(o.out, "{\"device\":\"" + device + "\",\"ports\":[" +
                          std::to_string(emu->PortNumber()) + ",7],");
    EXPECT_HAS(o.out, "{\"mapping\":7,\"device\":\"" + device +
                          "\",\"from\":\"Q8_PORT_7\",\"state\":\"\"}");
}

// ---- --expect-sw ---------------------------------------------------------------

TEST_F(Q8ctlJsonPort, ExpectSwFailsTheCommandAtTheFirstOtherWord) {
    Control("insert cpu contact");
    // The card's application, a file it does not hold (6A 82), one it holds.
    const std::vector<std::string> apdus = {kAid, "00A4020C021009", "00A4020C021001"};
    // With "9000" the first answer fits and the second, 6A 82, does not, so q8ctl stops with
    // status 1 after 2 APDUs. With "6A82" the very first answer is wrong, so 1 is sent.
    // "9000,6AXX" lets X stand for any digit, so 3 are sent and the status is 0. Blanks within a
    // word, lower case and the order of the list make no difference.
    const struct {
        const char* expect;
        int status;
        size_t sent;  // APDUs that reached the card
    } rows[] = {
        {"9000", 1, 2},      {"90 00", 1, 2}, {"9000,6A82", 0, 3}, {"9000,6AXX", 0, 3},
        {"6a82,9000", 0, 3}, {"6A82", 1, 1},  {"XXXX", 0, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expect);
        // The log would otherwise still hold the frames of the earlier rows, and the count below
        // would be too high.
        emu->ClearLog();
        std::vector<std::string> args = {"cpu", "apdu", "--activate"};
        args.insert(args.end(), apdus.begin(), apdus.end());
        args.insert(args.end(), {"--expect-sw", row.expect});
        const Outcome o = RunQ8ctl(Args(args));
        EXPECT_EQ(o.status, row.status) << o.out << o.err;
        size_t transmits = 0;
        // Bytes 5 and 6 of a frame name the command, and Q3 is the APDU exchange with the card;
        // connect and activate frames are not counted. A frame must have at least 7 bytes for
        // this.
        for (const Bytes& f : Commands()) transmits += f[5] == 'Q' && f[6] == '3';
        EXPECT_EQ(transmits, row.sent) << o.out;
        if (row.status != 0) {
            EXPECT_HAS(o.err, "(--expect-sw)");
            EXPECT_HAS(o.err, "the card answered ");
        }
    }
    // The word named, and what was expected.
    const Outcome o = RunQ8ctl(Args({"cpu", "apdu", "--activate", kAid, "00A4020C021009",
                                     "--expect-sw", "9000", "--expect-sw", "6283"}));
    // A repeated --expect-sw adds to the list instead of replacing it, and the message joins the
    // words with "or".
    EXPECT_HAS(o.err, "the card answered 6A 82, not 90 00 or 62 83 (--expect-sw)");
}

TEST_F(Q8ctlJsonPort, ExpectSwUnderJsonSaysWhetherTheWordWasExpected) {
    Control("insert typeb inside");
    const Outcome o = RunQ8ctl(
        Args({"--json", "--expect-sw", "9000", "typeb", "--activate", kAid, "00A4020C021009"}));
    EXPECT_EQ(o.status, 1);
    // The object says whether the word fitted, so a script can find the exchange that failed
    // without parsing standard error. The exit status is still 1.
    EXPECT_HAS(o.out, "\"sw\":{\"hex\":\"90 00\"}},\"expected\":true}");
    EXPECT_HAS(o.out, "\"sw\":{\"hex\":\"6A 82\"}},\"expected\":false}");
}

TEST_F(Q8ctlJsonPort, ExpectSwIsRefusedWhereNoWordIsChecked) {
    // The first three are valid words for commands that send no APDU; the others are APDU commands
    // with a word of three digits, of five digits, with a G, and with nothing after the comma.
    const std::vector<std::vector<std::string>> lines = {
        {"--expect-sw", "9000", "status"},
        {"--expect-sw", "9000", "cpu", "activate"},
        {"--expect-sw", "9000", "mf", "read", "1", "0"},
        {"--expect-sw", "900", "cpu", "apdu", "00"},
        {"--expect-sw", "90000", "cpu", "apdu", "00"},
        {"--expect-sw", "9G00", "cpu", "apdu", "00"},
        {"--expect-sw", "9000,", "cpu", "apdu", "00"},
    };
    for (const auto& words : lines) {
        const Outcome o = RunQ8ctl(Args(words));
        EXPECT_EQ(o.status, 2) << Joined(words) << "\n" << o.err;
        EXPECT_HAS(o.err, "--expect-sw");
    }
    // The log is not cleared between the rows, so this one check covers them all.
    EXPECT_TRUE(Commands().empty());
}

// ---- APDUs from files ------------------------------------------------------------

// A file of the test's own, removed with it.
class ApduFile {
public:
    ApduFile(ScratchFiles& files, const std::string& name, const std::string& text)
        : path_(files.Path(name)) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before q8ctl opens the file. Binary mode keeps line ends such as \r\n as the test wrote
        // them.
        std::ofstream(path_, std::ios::binary) << text;
    }
    // The word that makes q8ctl read the APDUs from this file instead of taking it as hex digits.
    std::string Word() const { return "@" + path_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

TEST_F(Q8ctlJsonPort, ApdusComeFromFilesAsScriptorUsersWriteThem) {
    Control("insert cpu contact");
    ScratchFiles files;
    // The lines cover what the reader of the file has to tolerate: a comment line, an empty line,
    // blanks in front, a comment after an APDU, lower case, tabs and a carriage return before the
    // line end.
    const ApduFile script(files, "select.apdu",
                          "# the application, then its file 1001\n"
                          "00 A4 04 0C 07 F0 51 38 45 4D 55 01\n"
                          "\n"
                          "   00a4020c021001   # lower case, no blanks\n"
                          "\t00 B0\t00 00 04\r\n");
    // The file's word stands between two APDUs given in hex, so the order of the five also shows
    // that the file is expanded in its place.
    const Outcome o =
        RunQ8ctl(Args({"cpu", "apdu", "--activate", "0084000008", script.Word(), "00B0000002"}));
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    // The bare APDUs: 7 bytes before and 2 after them belong to the frame. A 5-byte APDU thus
    // comes from a frame of 14 bytes.
    std::vector<Bytes> sent;
    for (const Bytes& f : Commands())
        if (f[5] == 'Q' && f[6] == '3') sent.push_back(Bytes(f.begin() + 7, f.end() - 2));
    const std::vector<Bytes> expected = {
        {0x00, 0x84, 0x00, 0x00, 0x08},
        {0x00, 0xA4, 0x04, 0x0C, 0x07, 0xF0, 0x51, 0x38, 0x45, 0x4D, 0x55, 0x01},
        {0x00, 0xA4, 0x02, 0x0C, 0x02, 0x10, 0x01},
        {0x00, 0xB0, 0x00, 0x00, 0x04},
        {0x00, 0xB0, 0x00, 0x00, 0x02},
    };
    EXPECT_EQ(sent, expected);
    EXPECT_HAS(o.out, "response data (4) 00 01 02 03");
}

TEST_F(Q8ctlJsonPort, ApdusComeFromStandardInput) {
    Control("insert typea inside");
    // RunQ8ctl gives no input, so RunProgram is called directly. It closes the pipe after the
    // text, and that end is what finishes the list of APDUs.
    const Outcome o = RunProgram(Q8CTL_PATH, Args({"typea", "--activate", "@-"}),
                                 kAid + "\n00A4020C021001\n00B0000004\n");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_HAS(o.out,
               "Q8_TypeACpuTransmit(reader, [00 B0 00 00 04], 5, response, &length) -> Q8_OK");
    EXPECT_HAS(o.out, "response data (4) 00 01 02 03");
}

TEST_F(Q8ctlJsonPort, TheFirstBadLineIsRefusedBeforeAnythingIsSent) {
    Control("insert cpu contact");
    ScratchFiles files;
    const ApduFile bad(files, "bad.apdu",
                       "00A4040C07F05138454D5501\n# fine so far\n00 B0 00 00 0\nreset\n");
    // Its first line is a good APDU; together with the one on the command line it must not be sent
    // before the whole file has been read.
    const ApduFile words(files, "words.apdu", "00A40400\nreset\n");
    const ApduFile empty(files, "empty.apdu", "# nothing but comments\n\n");
    const struct {
        std::vector<std::string> args;
        const char* says;
        // What q8ctl finds on standard input; only the row that names "@-" twice supplies some.
        std::string input = "";
    } rows[] = {
        {{"cpu", "apdu", "--activate", bad.Word()}, " line 3: '00 B0 00 00 0' is not an APDU"},
        {{"sam", "apdu", "00840000", words.Word()}, " line 2: 'reset' is not an APDU"},
        {{"typeb", "--activate", empty.Word()}, "no APDU in "},
        {{"typea", "@" + files.Path("missing.apdu")}, "cannot open the APDU file "},
        {{"cpu", "apdu", "@"}, "no file named for the APDUs"},
        {{"cpu", "apdu", "@-", "@-"}, "standard input gives one APDU file a run", "00A40400\n"},
    };
    for (const auto& row : rows) {
        const Outcome o = RunProgram(Q8CTL_PATH, Args(row.args), row.input);
        EXPECT_EQ(o.status, 2) << Joined(row.args) << "\n" << o.out << o.err;
        EXPECT_HAS(o.err, row.says);
    }
    // Checked once after the rows, as the log keeps the frames of the whole test.
    EXPECT_TRUE(Commands().empty()) << "not even the connect command";
}

}  // namespace

#endif
