// q8ctl's command line: every argument is read and checked before the reader
// hears anything (a PSC or key of the wrong size above all, which the library
// would read past), the conventions of getopt_long, --version, result codes
// by value and by name, and output that could not be written.
#ifdef Q8CTL_PATH

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixture.h"
#include "process.h"
#include "q8api_results.h"

using namespace q8e2e;

namespace {

// q8ctl against the test's emulator, which sees every byte that reaches it.
class Q8ctlArguments : public EmulatorTest {
protected:
    std::string Port() const { return "--port " + std::to_string(emu->PortNumber()) + " "; }

    // Nothing at all reached the reader: no frame, not even the connect
    // command, and no stray byte.
    void ExpectSilence(const std::string& what) {
        const q8emu::LinkStats s = emu->Stats();
        EXPECT_EQ(s.goodFrames + s.damagedFrames + s.enqs + s.noiseBytes, 0u) << what;
        EXPECT_TRUE(emu->Log().empty()) << what;
    }
};

// A PSC or key shorter than the library reads, or longer than it sends, is a
// usage error that names the size; the reader sees nothing, and the secret
// given is not echoed.
TEST_F(Q8ctlArguments, FixedSizeSecretsAreCheckedBeforeAnyCall) {
    Control("insert sle4442 contact");
    const struct {
        const char* args;
        const char* secret;  // must not show in the message
        const char* says;
    } rows[] = {
        {"sle4442 verify A1B2", "A1B2", "an SLE4442 PSC is 3 bytes (6 hex digits), not 2"},
        {"sle4442 verify A1B2C3D4", "A1B2C3D4", "an SLE4442 PSC is 3 bytes (6 hex digits), not 4"},
        {"sle4442 change-psc A1", "A1", "an SLE4442 PSC is 3 bytes"},
        {"sle4442 read 0 4 --activate --psc A1B2", "A1B2", "an SLE4442 PSC is 3 bytes"},
        {"sle4442 read 0 4 --psc=A1B2C3D4", "A1B2C3D4", "an SLE4442 PSC is 3 bytes"},
        {"sle4442 verify A1B2CG", "A1B2CG", "bad PSC: character 6 is not a hex digit"},
        {"sle4428 verify A1", "A1", "an SLE4428 PSC is 2 bytes (4 hex digits), not 1"},
        {"sle4428 verify A1B2C3", "A1B2C3", "an SLE4428 PSC is 2 bytes"},
        {"sle4428 status --psc A1B2C3", "A1B2C3", "an SLE4428 PSC is 2 bytes"},
        {"mf auth 1 A A1B2C3D4E5", "A1B2C3D4E5", "a Mifare key is 6 bytes (12 hex digits), not 5"},
        {"mf auth 1 A A1B2C3D4E5F6A7", "A1B2C3D4E5F6A7", "a Mifare key is 6 bytes"},
        {"mf change-key 1 A1B2", "A1B2", "a Mifare key is 6 bytes"},
        {"mf store-key 1 B A1B2C3", "A1B2C3", "a Mifare key is 6 bytes"},
        {"mf read 1 0 --key A:A1B2C3", "A1B2C3", "a Mifare key is 6 bytes"},
        {"mf read 1 0 -kB:A1B2C3", "A1B2C3", "a Mifare key is 6 bytes"},
        {"mf dump card.mfd --key A1B2C3D4E5F6A7", "A1B2C3D4E5F6A7", "a Mifare key is 6 bytes"},
    };
    for (const auto& row : rows) {
        const Outcome o = Q8ctlLine(Port() + row.args);
        EXPECT_EQ(o.status, 2) << row.args << "\n" << o.out;
        EXPECT_HAS(o.out, row.says);
        EXPECT_EQ(o.out.find(row.secret), std::string::npos) << row.args << "\n" << o.out;
        ExpectSilence(row.args);
    }
}

// Every argument of a command that joins several steps is checked before the
// first of them, the connect command included.
TEST_F(Q8ctlArguments, ABadArgumentAnywhereStopsTheRunBeforeTheReaderHearsOfIt) {
    const struct {
        const char* args;
        const char* says;
    } rows[] = {
        {"cpu apdu --activate 00A4000C02100", "bad APDU: an odd number of hex digits"},
        {"cpu apdu --activate 0084000008 00B0 00ZZ", "bad APDU: 'Z' is not a hex digit"},
        {"sam apdu --select 3 --activate 0084000008 008", "an odd number of hex digits"},
        {"sle4442 write 0x40 CAF --activate --psc FFFFFF", "bad data: an odd number"},
        {"sle4442 counter 256 --activate", "bad error counter '256'"},
        {"i2c read 0 256 --activate --type 2", "bad length '256'"},
        {"typea --activate 00A4040C07F05138454D5501 0G", "bad APDU: 'G' is not a hex digit"},
        {"rf activate C --activate", "bad card types 'C'"},
        {"mf read 1 0 300 --activate --key A:FFFFFFFFFFFF", "bad length '300'"},
        {"mf increment 1 1 12x --key A:FFFFFFFFFFFF", "bad value '12x'"},
        {"mf read 1 0 --key FFFFFFFFFFFF", "--key for a sector command names its type"},
        {"rf status --key A:FFFFFFFFFFFF", "--key, --key-file and --size are for mf"},
        {"cpu status --image card.bin", "they need --virtual"},
        {"mf read 1 0 --save-image card.mfd", "it needs --virtual"},
        {"status --activate", "unknown option '--activate'"},
        {"cpu status --frob", "unknown option '--frob'"},
        {"cpu status --activate=yes", "--activate takes no value"},
    };
    for (const auto& row : rows) {
        const Outcome o = Q8ctlLine(Port() + row.args);
        EXPECT_EQ(o.status, 2) << row.args << "\n" << o.out;
        EXPECT_HAS(o.out, row.says);
        ExpectSilence(row.args);
    }
}

// --name=VALUE, -x VALUE, -xVALUE and "--", before and after the command.
TEST_F(Q8ctlArguments, OptionsFollowTheGetoptLongConventions) {
    const std::string port = std::to_string(emu->PortNumber());
    const std::vector<std::vector<std::string>> lines = {
        {"--port=" + port, "status"},
        {"-p", port, "status"},
        {"-p" + port, "status"},
        {"status", "--port", port},
        {"status", "-p" + port},
        {"--device=" + emu->DevicePath(), "--baud=115200", "status"},
        {"-d", emu->DevicePath(), "-b", "115200", "status"},
        {"-p", port, "--", "status"},
    };
    for (const auto& args : lines) {
        emu->ClearLog();
        const Outcome o = RunQ8ctl(args);
        EXPECT_EQ(o.status, 0) << args[0] << " " << args[1] << "\n" << o.out << o.err;
        EXPECT_HAS(o.out, "Q8_GetCRStatus(reader, &status) -> Q8_OK");
        EXPECT_GE(Commands().size(), 2u);  // connect, status
    }
}

TEST(Q8ctlCommandLine, DoubleDashEndsTheOptionsAndNegativeNumbersAreOperands) {
    // "--" makes "--help" a word to read as a result code.
    Outcome o = RunQ8ctl({"results", "--", "--help"});
    EXPECT_EQ(o.status, 2);
    EXPECT_HAS(o.err, "bad result code '--help'");
    // A negative value is an operand with or without "--".
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"--virtual", "--card", "mifare1k", "mf", "value-init", "1",
                                      "1", "-5", "--activate", "--key", "A:FFFFFFFFFFFF"},
             std::vector<std::string>{"--virtual", "--card", "mifare1k", "mf", "value-init",
                                      "--activate", "-k", "A:FFFFFFFFFFFF", "--", "1", "1", "-5"},
         }) {
        o = RunQ8ctl(args);
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_HAS(o.out, "Q8_MfInitializeValue(reader, 1, 1, -5) -> Q8_OK");
    }
    // A command's short option still wins over a number: init's -4.
    o = RunQ8ctl({"--virtual", "init", "capture", "-4"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_HAS(o.out, ", 1, buffer, &length) -> Q8_OK");
}

TEST(Q8ctlCommandLine, VersionIsTheHeadersRelease) {
    for (const char* flag : {"--version", "-V"}) {
        const Outcome o = RunQ8ctl({flag});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out.substr(0, o.out.find('\n') + 1),
                  std::string("q8ctl ") + Q8API_VERSION_STRING + "\n");
        EXPECT_HAS(o.out, std::string("q8api ") + Q8API_VERSION_STRING +
                              ": the version in the q8api.h that q8ctl was built with");
    }
    // Before any check of the other options, as --help.
    EXPECT_EQ(RunQ8ctl({"status", "--version"}).status, 0);
}

TEST(Q8ctlCommandLine, BadOptionsSayWhichAndExitTwo) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{"-z", "status"}, "unknown option '-z'"},
        {{"--trace=yes", "--virtual", "status"}, "--trace takes no value"},
        {{"-p"}, "-p (--port) needs a value"},
        {{"--port="}, "bad port ''"},
        {{"--virtual", "status", "--baud"}, "--baud needs a value"},
        {{"--activate", "cpu", "status"}, "unknown option '--activate'"},
        {{"--vir", "status"}, "unknown option '--vir'"},  // never abbreviated
    };
    for (const auto& row : rows) {
        const Outcome o = RunQ8ctl(row.args);
        EXPECT_EQ(o.status, 2) << row.args[0] << "\n" << o.err;
        EXPECT_HAS(o.err, row.says);
    }
}

// ---- Result codes ---------------------------------------------------------------

TEST(Q8ctlResults, OneCodeByHexValueOrByName) {
    const struct {
        const char* word;
        const char* shows;
    } rows[] = {
        {"3011", "0x3011 Q8_E_TIMEOUT: "},
        {"0x3011", "0x3011 Q8_E_TIMEOUT: "},
        {"0X3011", "0x3011 Q8_E_TIMEOUT: "},
        {"Q8_E_TIMEOUT", "0x3011 Q8_E_TIMEOUT: "},
        {"q8_e_timeout", "0x3011 Q8_E_TIMEOUT: "},
        {"4e10", "0x4E10 Q8_E_DEVICE_10: "},
        {"0", "0x0000 Q8_OK: "},
        {"6F00", "0x6F00 Q8_E_CARD_STATUS: "},
        {"1234", "0x1234 unknown result: "},
    };
    for (const auto& row : rows) {
        const Outcome o = RunQ8ctl({"results", row.word});
        EXPECT_EQ(o.status, 0) << row.word;
        EXPECT_EQ(o.out.rfind(row.shows, 0), 0u) << row.word << "\n" << o.out;
    }
    for (const char* bad : {"Q8_E_NOPE", "0x", "123456789", "30 11", "-1"}) {
        const Outcome o = RunQ8ctl({"results", "--", bad});
        EXPECT_EQ(o.status, 2) << bad;
        EXPECT_HAS(o.err, "give its value in hex (3011 or 0x3011) or its name (Q8_E_TIMEOUT)");
    }
}

// The names and meanings are the header's list, each with q8ctl's advice.
TEST(Q8ctlResults, EveryCodeOfTheListHasItsMeaningAndANextStep) {
    const Outcome all = RunQ8ctl({"results"});
    ASSERT_EQ(all.status, 0);
    size_t codes = 0;
#define Q8CTL_TEST_ROW(name, value, meaning)                                                    \
    {                                                                                           \
        ++codes;                                                                                \
        char head[16];                                                                          \
        std::snprintf(head, sizeof head, "0x%04X ", static_cast<unsigned>(value));              \
        EXPECT_HAS(all.out, std::string(head) + #name);                                         \
        const Outcome one = RunQ8ctl({"results", #name});                                       \
        EXPECT_EQ(one.out.rfind(std::string(head) + #name + ": " + meaning + ".\n  next: ", 0), \
                  0u)                                                                           \
            << one.out;                                                                         \
        EXPECT_EQ(one.out.find("report it"), std::string::npos) << one.out;                     \
    }
    Q8_RESULT_LIST(Q8CTL_TEST_ROW)
#undef Q8CTL_TEST_ROW
    EXPECT_EQ(codes, static_cast<size_t>(Q8_RESULT_COUNT));
}

// Output that cannot be written is a failure, said on standard error.
TEST(Q8ctlResults, AFailedWriteToStandardOutputExitsNonZero) {
    ASSERT_EQ(access("/dev/full", W_OK), 0);
    const Outcome o =
        RunProgram("/bin/sh", {"-c", std::string("exec '") + Q8CTL_PATH + "' results >/dev/full"});
    EXPECT_EQ(o.status, 1);
    EXPECT_HAS(o.err, "q8ctl: cannot write the output");
    const Outcome help =
        RunProgram("/bin/sh", {"-c", std::string("exec '") + Q8CTL_PATH + "' --help >/dev/full"});
    EXPECT_EQ(help.status, 1);
}

}  // namespace

#endif  // Q8CTL_PATH
