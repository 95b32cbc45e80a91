// q8ctl's contact commands, run as programs against the emulator of this
// process (the reader keeps its state from one run to the next) and against
// their own built-in emulator: what they call, what they print, their exit
// statuses, the images of --virtual, and the contact chapter of the demo.
#ifdef Q8CTL_PATH

#include <cctype>
#include <string>

#include "contact_helpers.h"
#include "process.h"

using namespace q8e2e;

namespace {

// One run of the tool. The strings in shown are looked for one by one anywhere in the output, so
// neither their order nor their place is checked; an empty list checks the exit status alone.
struct Step {
    std::string args;
    int status;
    std::vector<std::string> shown;  // each must be in the output
};

// The tool against the test's emulator; the test itself stays unconnected
// while the tool holds the port.
class ContactTool : public EmulatorTest {
protected:
    // Starts the tool afresh for each step, so whatever one step leaves for the next lives in the
    // emulator: an activation, a selected SAM, a verified PSC. The checks do not stop the test, so
    // after one failed step the later ones still run and may fail only as a consequence. Look at
    // the first failure.
    void Run(const std::vector<Step>& steps) {
        const std::string port = "--port " + std::to_string(emu->PortNumber()) + " ";
        for (const Step& step : steps) {
            const Outcome o = Q8ctlLine(port + step.args);
            EXPECT_EQ(o.status, step.status) << step.args << "\n" << o.out;
            for (const std::string& s : step.shown)
                EXPECT_NE(o.out.find(s), std::string::npos)
                    << step.args << ": no '" << s << "' in\n"
                    << o.out;
        }
    }
};

// The order of the steps is the test: the same APDU is refused with Q8_E_DEVICE_68 before
// activation and again after deactivation. In between, several APDUs go out in one run, one of
// them quoted because it contains spaces. The activation reported transmit code 0x33, so --code 4,
// which sends 0x34, gets Q8_E_DEVICE_69. A card error such as 6B 00 leaves the exit status at 0,
// because the call itself succeeded.
TEST_F(ContactTool, CpuCardSession) {
    Control("insert cpu contact");
    Run({
        {"cpu status", 0, {"Q8_CpuGetStatus(reader, &status) -> Q8_OK", "status 0x31 '1'"}},
        {"cpu apdu 0084000008", 1, {"Q8_E_DEVICE_68"}},
        {"cpu activate 0",
         0,
         {"Q8_CpuActivate(reader, &code, atr, &length, 0x30) -> Q8_OK", "transmit code 0x33 '3'",
          "ATR (12) 3B 68 00 00 51 38 45 4D 55 20 54 30"}},
        {"cpu apdu 00A4040C07F05138454D5501 \"00 A4 02 0C 02 10 01\" 00B0010004",
         0,
         {"response data (4) 01 02 03 04", "status word 90 00 (success)"}},
        {"cpu apdu 00B0020001",
         0,
         {"status word 6B 00 (the card's error: the call still succeeds)"}},
        {"cpu apdu 0084000008 --code 4", 1, {"Q8_CpuTransmit(reader, 0x34 '4'", "Q8_E_DEVICE_69"}},
        {"cpu warm-reset", 0, {"Q8_CpuWarmReset(reader, &code, atr, &length) -> Q8_OK"}},
        {"cpu deactivate", 0, {"Q8_CpuDeactivate(reader) -> Q8_OK"}},
        {"cpu apdu 0084000008", 1, {"Q8_E_DEVICE_68"}},
    });
}

// A reply of the protocol digit alone carries no answer to reset; the
// longest one a reply can carry is 32 bytes.  Each run of the tool connects
// first, so the reply is given to every command of that run.
TEST_F(ContactTool, ActivationsShowTheAnswerToResetTheCardGave) {
    Control("insert cpu contact");
    // 64 hex digits, which make the 32 bytes 40 to 5F.
    const std::string longest = "404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F";
    for (const char* verb : {"cpu activate", "cpu warm-reset", "sam activate", "sam warm-reset"}) {
        // The reply's first byte is the protocol digit and the rest is the answer to reset. Digit
        // 31 must be shown as transmit code 0x34 and digit 30, below, as 0x33.
        Control("fault reply-data 31 always");
        // The newline in the expected text proves that no bytes are printed after the zero count.
        Run({{verb, 0, {"transmit code 0x34 '4'", "ATR (0) \n"}}});
        Control("fault reply-data 30" + longest + " always");
        Run({{verb, 0, {"transmit code 0x33 '3'", "ATR (32) 40 41 42 43"}}});
    }
    Control("clear");
}

// The selection outlives the run that made it: later runs name no SAM, yet status still reports
// SAM 4. Number 5 is refused by the device, so it ends with status 1 and not with the 2 of a usage
// error.
TEST_F(ContactTool, SamsAreSelectedByNumber) {
    Run({
        {"sam select 4", 0, {"Q8_SamSelect(reader, 4) -> Q8_OK"}},
        {"sam activate", 0, {"transmit code 0x34 '4'", "51 38 20 53 41 4D 20 34"}},
        {"sam status", 0, {"status 0x32 '2'", "selected SAM 4"}},
        {"sam apdu 0084000004",
         0,
         {"Q8_SamTransmit(reader, 0x33 '3', [00 84 00 00 04]", "response data (4)"}},
        {"sam warm-reset", 0, {"Q8_SamWarmReset(reader, &code, atr, &length) -> Q8_OK"}},
        {"sam deactivate", 0, {"Q8_SamDeactivate(reader) -> Q8_OK"}},
        {"sam select 5", 1, {"Q8_E_DEVICE_50"}},
    });
}

// Each step builds on the card state left by the earlier ones. The write of CAFE fails with 6F01
// until FFFFFF has been verified, then succeeds in a later run; reading from 0x3F shows that the
// neighbouring bytes stayed FF. Protecting address 8 clears bit 0 of the second protection byte,
// so FF becomes FE. The attempts left are the set bits of the error counter: 07 gives 3, 03 gives
// 2. The PSC is masked in the hex and in the text column unless --show-secrets is given.
TEST_F(ContactTool, Sle4442PscAndWrites) {
    Control("insert sle4442 contact");
    Run({
        {"sle4442 activate", 0, {"answer to reset (4) A2 13 10 91"}},
        {"sle4442 status", 0, {"Q8_Sle4442GetStatus(reader, &active) -> Q8_OK", "active 1"}},
        {"sle4442 write 0x40 CAFE", 1, {"Q8_E_CARD_6F01"}},
        {"sle4442 read security 0 4", 0, {"07 ** ** **", "3 attempts left"}},
        {"sle4442 verify 123456",
         1,
         {"Q8_Sle4442VerifyPSC(reader, [** ** **]) -> Q8_E_CARD_STATUS"}},
        {"sle4442 verify -", 1, {"Q8_Sle4442VerifyPSC(reader, NULL) -> Q8_E_CARD_6700"}},
        {"sle4442 verify FFFFFF", 0, {}},
        {"sle4442 write 0x40 CAFE",
         0,
         {"Q8_Sle4442UpdateMainMemory(reader, 0x40, 2, [CA FE]) -> Q8_OK"}},
        {"sle4442 read 0x3F 4", 0, {"003F  FF CA FE FF"}},
        {"sle4442 protect 8 FF",
         0,
         {"Q8_Sle4442WriteProtectionMemory(reader, 0x8, 1, [FF]) -> Q8_OK"}},
        {"sle4442 read protection 0 4", 0, {"00 FE FF FF"}},
        {"sle4442 change-psc 010203", 0, {"Q8_Sle4442UpdatePSC(reader, [** ** **]) -> Q8_OK"}},
        {"sle4442 counter 3", 0, {"Q8_Sle4442WriteErrorCounter(reader, 0x3) -> Q8_OK"}},
        {"sle4442 read security 0 4", 0, {"0000  03 ** ** ** ", " .***\n", "2 attempts left"}},
        {"sle4442 read security 0 4 --show-secrets", 0, {"0000  03 01 02 03", "2 attempts left"}},
        {"sle4442 deactivate", 0, {"Q8_Sle4442Deactivate(reader) -> Q8_OK"}},
        {"sle4442 read 0 4", 1, {"Q8_E_DEVICE_68"}},
    });
}

// The plain write passes its address unchanged, write-compare adds 0x1000 (0x100 becomes 0x1100)
// and write-pb adds 0x2000 (0x200 becomes 0x2200). Comparing AA00 with the stored AA BB protects
// only the matching first byte, hence the bits 00 01; the data stays AA BB, and the mismatch does
// not change the exit status.
TEST_F(ContactTool, Sle4428WriteModesAddTheirAddressBits) {
    Control("insert sle4428 contact");
    Run({
        {"sle4428 activate",
         0,
         {"Q8_Sle4428Activate(reader, answer, &length) -> Q8_OK", "92 23 10 91"}},
        {"sle4428 status", 0, {"active 1"}},
        {"sle4428 verify FFFF", 0, {"Q8_Sle4428VerifyPSC(reader, [** **]) -> Q8_OK"}},
        {"sle4428 write 0x100 AABB",
         0,
         {"Q8_Sle4428WriteWithoutPB(reader, 0x100, 2, [AA BB]) -> Q8_OK"}},
        {"sle4428 write-compare 0x100 AA00",
         0,
         {"Q8_Sle4428WriteWithDataComparison(reader, 0x1100, 2"}},
        {"sle4428 write-pb 0x200 55",
         0,
         {"Q8_Sle4428WriteWithPB(reader, 0x2200, 1, [55]) -> Q8_OK"}},
        {"sle4428 read-bits 0x100 2",
         0,
         {"Q8_Sle4428ReadProtectionBits(reader, 0x100, 2", "0100  00 01"}},
        {"sle4428 read-bits 0x200 1", 0, {"0200  00"}},
        {"sle4428 read 0x100 2", 0, {"Q8_Sle4428ReadMainMemory(reader, 0x100, 2", "0100  AA BB"}},
        {"sle4428 deactivate", 0, {"Q8_Sle4428Deactivate(reader) -> Q8_OK"}},
    });
}

// Four bytes written at address 6 wrap within an 8-byte page: 01 02 land at 6 and 7, 03 04 at 0
// and 1. A two-byte read at 0xFF would run on to 0x100 and gets 6B00. The --image step must fail
// as a usage error, status 2, because these runs use the test's emulator and not the built-in one.
TEST_F(ContactTool, I2cCardByType) {
    Control("insert i2c contact");
    Run({
        {"i2c status", 0, {"status digit 0x31 '1'"}},
        {"i2c activate 0x42", 1, {"Q8_I2cActivate(reader, 0x42) -> Q8_E_INVALID_PARAMETER"}},
        {"i2c activate 2", 0, {"Q8_I2cActivate(reader, 0x2) -> Q8_OK"}},
        {"i2c write 6 01020304", 0, {"Q8_I2cWriteMemory(reader, 0x6, 4, [01 02 03 04]) -> Q8_OK"}},
        {"i2c read 0 8", 0, {"0000  03 04 FF FF FF FF 01 02"}},
        {"i2c read 0xFF 2", 1, {"Q8_E_CARD_6B00"}},
        {"i2c status --image card.bin",
         2,
         {"--image and --save-image work on the built-in emulator's card"}},
        {"i2c deactivate", 0, {"Q8_I2cDeactivate(reader) -> Q8_OK"}},
    });
}

TEST(ContactToolVirtual, ImagesCarryACardFromOneRunToTheNext) {
    ScratchFiles files;
    const std::string path = files.Path("contact-tool");
    // Activation, PSC check and write share one run, since only the saved image is handed on to
    // the next.
    Outcome o = Q8ctlLine(
        "--virtual --card sle4442 sle4442 write 0x80 0102 --activate --psc FFFFFF --save-image " +
        path);
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("saved sle4442 image, 264 bytes"), std::string::npos) << o.out;
    // No --psc here: reading main memory needs activation only.
    o = Q8ctlLine("--virtual --card sle4442 sle4442 read 0x80 2 --activate --image " + path);
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("0080  01 02"), std::string::npos) << o.out;
    // The arguments are well formed, so the mismatch between the SLE4442 image and the i2c card
    // shows up only when the emulator loads it: status 1, not 2.
    o = Q8ctlLine("--virtual --card i2c sle4442 read 0 1 --image " + path);
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_NE(o.out.find("the emulator refused 'image load"), std::string::npos) << o.out;
}

TEST(ContactToolVirtual, ArgumentsAreCheckedBeforeAnythingRuns) {
    // One row for each kind of mistake: missing verb, unknown verb, wrong argument count, bad
    // zone, odd hex digits, bad transmit code, and an option that does not suit the card.
    const struct {
        const char* args;
        const char* shown;
    } rows[] = {
        {"--virtual i2c", "missing argument to i2c"},
        {"--virtual i2c frob", "unknown i2c verb 'frob'"},
        {"--virtual i2c read 1", "i2c read takes 2 arguments"},
        {"--virtual sle4442 read attic 0 4", "bad zone 'attic'"},
        {"--virtual sle4442 write 0 ABC", "an odd number of hex digits"},
        {"--virtual cpu apdu 00B0 --code 33", "bad transmit code '33'"},
        {"--virtual cpu status --psc FFFFFF", "--psc is for the SLE4442 and SLE4428 cards"},
    };
    for (const auto& row : rows) {
        const Outcome o = Q8ctlLine(row.args);
        // Status 2 marks a usage error; a call or an image that is refused ends with 1.
        EXPECT_EQ(o.status, 2) << row.args << "\n" << o.out;
        EXPECT_NE(o.out.find(row.shown), std::string::npos) << row.args << "\n" << o.out;
    }
}

TEST(ContactToolVirtual, EveryContactFunctionHasASubcommand) {
    // Kept by hand: a new contact function goes unchecked until it is added here.
    const char* const functions[] = {
        "Q8_CpuActivate",
        "Q8_CpuWarmReset",
        "Q8_CpuDeactivate",
        "Q8_CpuGetStatus",
        "Q8_CpuTransmit",
        "Q8_SamActivate",
        "Q8_SamWarmReset",
        "Q8_SamDeactivate",
        "Q8_SamGetStatus",
        "Q8_SamTransmit",
        "Q8_SamSelect",
        "Q8_Sle4442Activate",
        "Q8_Sle4442Deactivate",
        "Q8_Sle4442GetStatus",
        "Q8_Sle4442ReadMainMemory",
        "Q8_Sle4442UpdateMainMemory",
        "Q8_Sle4442ReadProtectionMemory",
        "Q8_Sle4442WriteProtectionMemory",
        "Q8_Sle4442ReadSecurityMemory",
        "Q8_Sle4442VerifyPSC",
        "Q8_Sle4442UpdatePSC",
        "Q8_Sle4442WriteErrorCounter",
        "Q8_Sle4428Activate",
        "Q8_Sle4428Deactivate",
        "Q8_Sle4428GetStatus",
        "Q8_Sle4428ReadMainMemory",
        "Q8_Sle4428ReadProtectionBits",
        "Q8_Sle4428WriteWithoutPB",
        "Q8_Sle4428WriteWithPB",
        "Q8_Sle4428WriteWithDataComparison",
        "Q8_Sle4428VerifyPSC",
        "Q8_I2cActivate",
        "Q8_I2cDeactivate",
        "Q8_I2cGetStatus",
        "Q8_I2cReadMemory",
        "Q8_I2cWriteMemory",
    };
    // The help texts are joined, so a function counts as covered whichever command names it.
    std::string helps;
    for (const char* command : {"cpu", "sam", "sle4442", "sle4428", "i2c"}) {
        const Outcome o = Q8ctlLine(std::string(command) + " --help");
        EXPECT_EQ(o.status, 0) << command;
        EXPECT_NE(o.out.find(std::string("usage: q8ctl [OPTIONS] ") + command), std::string::npos)
            << o.out;
        helps += o.out;
    }
    // Each name whole, not as the start of a longer one.
    auto named = [&](const std::string& fn) {
        // Moves on by one character after a hit inside a longer name, so a whole match further
        // along is still found.
        for (size_t at = helps.find(fn); at != std::string::npos; at = helps.find(fn, at + 1)) {
            // A name at the very end of the text counts as followed by a space, which also keeps
            // the index in range.
            const char next = at + fn.size() < helps.size() ? helps[at + fn.size()] : ' ';
            // The cast is needed because isalnum is undefined for negative char values.
            if (!std::isalnum(static_cast<unsigned char>(next))) return true;
        }
        return false;
    };
    for (const char* fn : functions) EXPECT_TRUE(named(fn)) << fn;
}

TEST(ContactToolVirtual, DemoChapterRunsThroughEveryFamily) {
    const Outcome o = Q8ctlLine("--virtual demo contact");
    // Stops here on failure, since a demo that broke off would only add a string of missing texts
    // below.
    ASSERT_EQ(o.status, 0) << o.out;
    // Some of the expected calls are refused ones (Q8_E_DEVICE_68, Q8_E_CARD_6F01), so exit status
    // 0 means that the demo ran to its end, not that each call returned Q8_OK.
    for (const char* shown : {
             "transmit code 0x33 '3'",
             "response data (8) 01 02 03 04 05 06 07 08",
             "response data (14) 51 38 20 53 45 43 52 45 54 20 46 49 4C 45",
             "Q8_CpuTransmit(reader, 0x33 '3', [00 84 00 00 08], 5, response, &length) -> "
             "Q8_E_DEVICE_68",
             "Q8_SamSelect(reader, 3) -> Q8_OK",
             "Q8_Sle4442UpdateMainMemory(reader, 0x40, 1, [5A]) -> Q8_E_CARD_6F01",
             "Q8_Sle4442VerifyPSC(reader, [** ** **]) -> Q8_OK",
             "0040  5A",
             "0000  32 43 20 21 FF FF FF FF FF FF FF FF 51 38 20 49",
             "permit insertion, and an i2c card is inserted",
             "demo finished",
         })
        EXPECT_NE(o.out.find(shown), std::string::npos) << shown;
}

}  // namespace

#endif  // Q8CTL_PATH
