// The contact card functions check their pointers before they look the
// handle up, and send nothing when either check fails.
#include <cstring>
#include <functional>
#include <string>

#include "contact_helpers.h"

using namespace q8e2e;

namespace {

using Call = std::function<Q8_RESULT(Q8_HANDLE)>;

// These are the outputs the table rows write to. They sit at namespace scope because the rows'
// lambdas capture nothing, and because OutputsUntouched has to see them after each call.
// Successful calls in the last test write byte1, and the two tests above it expect every one of
// these still to hold its starting value, so those two have to run first.
uint8_t buf[64];
// On the way in this is the room in buf. A refused call has to leave it at 64, neither zeroed nor
// set to a needed size.
uint32_t len = sizeof buf;
uint8_t byte1 = kFill;
uint8_t byte2 = kFill;
// The kFill mark is a single byte, so this 32-bit output uses -1 as its own untouched mark.
int32_t active = -1;
// The first five bytes form a GET CHALLENGE command for eight bytes, which the transmit rows send
// with length 5. The memory card rows use the same array merely as data to write or as a code, so
// its content does not matter there.
const uint8_t kIn[8] = {0x00, 0x84, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00};

// Calls a required pointer of which is null.
const struct {
    // Names the function and, where it takes several pointers, the one that is null; it becomes
    // the trace text when a row fails.
    const char* name;
    // Takes nothing but the handle, all other arguments being fixed in the lambda, so one row can
    // be run with a connected, a foreign and a null handle.
    Call call;
} kNullRows[] = {
    {"CpuActivate atr without atrLen",
     [](Q8_HANDLE h) { return Q8_CpuActivate(h, &byte1, buf, nullptr, 0); }},
    {"CpuWarmReset atr without atrLen",
     [](Q8_HANDLE h) { return Q8_CpuWarmReset(h, &byte1, buf, nullptr); }},
    {"SamActivate atr without atrLen",
     [](Q8_HANDLE h) { return Q8_SamActivate(h, &byte1, buf, nullptr, 0x30); }},
    {"SamWarmReset atr without atrLen",
     [](Q8_HANDLE h) { return Q8_SamWarmReset(h, &byte1, buf, nullptr); }},
    {"CpuGetStatus", [](Q8_HANDLE h) { return Q8_CpuGetStatus(h, nullptr); }},
    {"SamGetStatus status", [](Q8_HANDLE h) { return Q8_SamGetStatus(h, nullptr, &byte2); }},
    {"SamGetStatus samNumber", [](Q8_HANDLE h) { return Q8_SamGetStatus(h, &byte1, nullptr); }},
    {"CpuTransmit apdu", [](Q8_HANDLE h) { return Q8_CpuTransmit(h, '3', nullptr, 5, buf, &len); }},
    {"CpuTransmit response",
     [](Q8_HANDLE h) { return Q8_CpuTransmit(h, '3', kIn, 5, nullptr, &len); }},
    {"CpuTransmit responseLen",
     [](Q8_HANDLE h) { return Q8_CpuTransmit(h, '3', kIn, 5, buf, nullptr); }},
    {"SamTransmit apdu", [](Q8_HANDLE h) { return Q8_SamTransmit(h, '3', nullptr, 5, buf, &len); }},
    {"SamTransmit response",
     [](Q8_HANDLE h) { return Q8_SamTransmit(h, '3', kIn, 5, nullptr, &len); }},
    {"SamTransmit responseLen",
     [](Q8_HANDLE h) { return Q8_SamTransmit(h, '3', kIn, 5, buf, nullptr); }},
    {"Sle4442Activate answer without answerLen",
     [](Q8_HANDLE h) { return Q8_Sle4442Activate(h, buf, nullptr); }},
    {"Sle4428Activate answer without answerLen",
     [](Q8_HANDLE h) { return Q8_Sle4428Activate(h, buf, nullptr); }},
    {"Sle4442GetStatus", [](Q8_HANDLE h) { return Q8_Sle4442GetStatus(h, nullptr); }},
    {"Sle4428GetStatus", [](Q8_HANDLE h) { return Q8_Sle4428GetStatus(h, nullptr); }},
    {"Sle4442ReadMainMemory data",
     [](Q8_HANDLE h) { return Q8_Sle4442ReadMainMemory(h, 0, 4, nullptr, &len); }},
    {"Sle4442ReadMainMemory dataLen",
     [](Q8_HANDLE h) { return Q8_Sle4442ReadMainMemory(h, 0, 4, buf, nullptr); }},
    {"Sle4442ReadProtectionMemory data",
     [](Q8_HANDLE h) { return Q8_Sle4442ReadProtectionMemory(h, 0, 4, nullptr, &len); }},
    {"Sle4442ReadProtectionMemory dataLen",
     [](Q8_HANDLE h) { return Q8_Sle4442ReadProtectionMemory(h, 0, 4, buf, nullptr); }},
    {"Sle4442ReadSecurityMemory data",
     [](Q8_HANDLE h) { return Q8_Sle4442ReadSecurityMemory(h, 0, 4, nullptr, &len); }},
    {"Sle4442ReadSecurityMemory dataLen",
     [](Q8_HANDLE h) { return Q8_Sle4442ReadSecurityMemory(h, 0, 4, buf, nullptr); }},
    {"Sle4442UpdateMainMemory",
     [](Q8_HANDLE h) { return Q8_Sle4442UpdateMainMemory(h, 0x40, 2, nullptr); }},
    {"Sle4442WriteProtectionMemory",
     [](Q8_HANDLE h) { return Q8_Sle4442WriteProtectionMemory(h, 0, 2, nullptr); }},
    {"Sle4428ReadMainMemory data without dataLen",
     [](Q8_HANDLE h) { return Q8_Sle4428ReadMainMemory(h, 0, 4, buf, nullptr); }},
    {"Sle4428ReadProtectionBits data without dataLen",
     [](Q8_HANDLE h) { return Q8_Sle4428ReadProtectionBits(h, 0, 4, buf, nullptr); }},
    {"Sle4428WriteWithoutPB",
     [](Q8_HANDLE h) { return Q8_Sle4428WriteWithoutPB(h, 0, 1, nullptr); }},
    {"Sle4428WriteWithPB", [](Q8_HANDLE h) { return Q8_Sle4428WriteWithPB(h, 0, 1, nullptr); }},
    {"Sle4428WriteWithDataComparison",
     [](Q8_HANDLE h) { return Q8_Sle4428WriteWithDataComparison(h, 0, 1, nullptr); }},
    {"I2cGetStatus", [](Q8_HANDLE h) { return Q8_I2cGetStatus(h, nullptr); }},
    {"I2cReadMemory data", [](Q8_HANDLE h) { return Q8_I2cReadMemory(h, 0, 4, nullptr, &len); }},
    {"I2cWriteMemory data", [](Q8_HANDLE h) { return Q8_I2cWriteMemory(h, 0, 2, nullptr); }},
};

// Every contact function, with every pointer it takes given.
const struct {
    // The bare function name is enough here, since there is one row per function.
    const char* name;
    // Writes through the same shared outputs as the rows above, so a call that gets past the
    // handle check would show up in OutputsUntouched.
    Call call;
} kValidRows[] = {
    {"CpuActivate", [](Q8_HANDLE h) { return Q8_CpuActivate(h, &byte1, buf, &len, 0); }},
    {"CpuWarmReset", [](Q8_HANDLE h) { return Q8_CpuWarmReset(h, &byte1, buf, &len); }},
    {"CpuDeactivate", [](Q8_HANDLE h) { return Q8_CpuDeactivate(h); }},
    {"CpuGetStatus", [](Q8_HANDLE h) { return Q8_CpuGetStatus(h, &byte1); }},
    {"CpuTransmit", [](Q8_HANDLE h) { return Q8_CpuTransmit(h, '3', kIn, 5, buf, &len); }},
    {"SamActivate", [](Q8_HANDLE h) { return Q8_SamActivate(h, &byte1, buf, &len, 0); }},
    {"SamWarmReset", [](Q8_HANDLE h) { return Q8_SamWarmReset(h, &byte1, buf, &len); }},
    {"SamDeactivate", [](Q8_HANDLE h) { return Q8_SamDeactivate(h); }},
    {"SamGetStatus", [](Q8_HANDLE h) { return Q8_SamGetStatus(h, &byte1, &byte2); }},
    {"SamTransmit", [](Q8_HANDLE h) { return Q8_SamTransmit(h, '3', kIn, 5, buf, &len); }},
    {"SamSelect", [](Q8_HANDLE h) { return Q8_SamSelect(h, 1); }},
    {"Sle4442Activate", [](Q8_HANDLE h) { return Q8_Sle4442Activate(h, buf, &len); }},
    {"Sle4428Activate", [](Q8_HANDLE h) { return Q8_Sle4428Activate(h, buf, &len); }},
    {"Sle4442Deactivate", [](Q8_HANDLE h) { return Q8_Sle4442Deactivate(h); }},
    {"Sle4428Deactivate", [](Q8_HANDLE h) { return Q8_Sle4428Deactivate(h); }},
    {"Sle4442GetStatus", [](Q8_HANDLE h) { return Q8_Sle4442GetStatus(h, &active); }},
    {"Sle4428GetStatus", [](Q8_HANDLE h) { return Q8_Sle4428GetStatus(h, &active); }},
    {"Sle4442ReadMainMemory",
     [](Q8_HANDLE h) { return Q8_Sle4442ReadMainMemory(h, 0, 4, buf, &len); }},
    {"Sle4442ReadProtectionMemory",
     [](Q8_HANDLE h) { return Q8_Sle4442ReadProtectionMemory(h, 0, 4, buf, &len); }},
    {"Sle4442ReadSecurityMemory",
     [](Q8_HANDLE h) { return Q8_Sle4442ReadSecurityMemory(h, 0, 4, buf, &len); }},
    {"Sle4442UpdateMainMemory",
     [](Q8_HANDLE h) { return Q8_Sle4442UpdateMainMemory(h, 0x40, 2, kIn); }},
    {"Sle4442WriteProtectionMemory",
     [](Q8_HANDLE h) { return Q8_Sle4442WriteProtectionMemory(h, 0, 2, kIn); }},
    {"Sle4442VerifyPSC", [](Q8_HANDLE h) { return Q8_Sle4442VerifyPSC(h, kIn); }},
    {"Sle4442UpdatePSC", [](Q8_HANDLE h) { return Q8_Sle4442UpdatePSC(h, kIn); }},
    {"Sle4442WriteErrorCounter", [](Q8_HANDLE h) { return Q8_Sle4442WriteErrorCounter(h, 7); }},
    {"Sle4428ReadMainMemory",
     [](Q8_HANDLE h) { return Q8_Sle4428ReadMainMemory(h, 0, 4, buf, &len); }},
    {"Sle4428ReadProtectionBits",
     [](Q8_HANDLE h) { return Q8_Sle4428ReadProtectionBits(h, 0, 4, buf, &len); }},
    {"Sle4428WriteWithoutPB", [](Q8_HANDLE h) { return Q8_Sle4428WriteWithoutPB(h, 0, 1, kIn); }},
    {"Sle4428WriteWithPB", [](Q8_HANDLE h) { return Q8_Sle4428WriteWithPB(h, 0, 1, kIn); }},
    {"Sle4428WriteWithDataComparison",
     [](Q8_HANDLE h) { return Q8_Sle4428WriteWithDataComparison(h, 0, 1, kIn); }},
    {"Sle4428VerifyPSC", [](Q8_HANDLE h) { return Q8_Sle4428VerifyPSC(h, kIn); }},
    {"I2cActivate", [](Q8_HANDLE h) { return Q8_I2cActivate(h, 5); }},
    {"I2cDeactivate", [](Q8_HANDLE h) { return Q8_I2cDeactivate(h); }},
    {"I2cGetStatus", [](Q8_HANDLE h) { return Q8_I2cGetStatus(h, &byte1); }},
    {"I2cReadMemory", [](Q8_HANDLE h) { return Q8_I2cReadMemory(h, 0, 4, buf, &len); }},
    {"I2cWriteMemory", [](Q8_HANDLE h) { return Q8_I2cWriteMemory(h, 0, 2, kIn); }},
};

// Compares each shared output with the value it had before the call. It holds only if the test has
// filled buf with kFill first; the other four get their marks from their initialisers and are not
// set again.
bool OutputsUntouched() {
    // All 64 bytes are looked at, so a stray write at any offset counts, not just one at the
    // start.
    for (uint8_t b : buf)
        if (b != kFill) return false;
    return len == sizeof buf && byte1 == kFill && byte2 == kFill && active == -1;
}

// Runs 33 rows with three handles each, 99 calls in all. The foreign and null handles prove the
// order of the checks: were the handle looked up first, they would give Q8_E_INVALID_HANDLE. The
// connected handle proves that the null pointer alone is enough for a refusal.
TEST_F(ContactCardTest, PointerChecksComeBeforeTheLookUpAndSendNothing) {
    // Static storage starts as zeros and an earlier test may have written to it, so the pattern is
    // laid down anew before the first call.
    std::memset(buf, kFill, sizeof buf);
    for (const auto& row : kNullRows) {
        for (Q8_HANDLE h : {handle, NotAHandle(), static_cast<Q8_HANDLE>(nullptr)}) {
            // A foreign handle and a null one share the text "(no reader)"; only the connected one
            // is told apart.
            SCOPED_TRACE(std::string(row.name) + (h == handle ? " (connected)" : " (no reader)"));
            EXPECT_EQ(row.call(h), Q8_E_INVALID_PARAMETER);
            EXPECT_TRUE(OutputsUntouched());
        }
    }
    // The loops never clear the log, so one check at the end covers all the calls.
    ExpectNothingSent();
}

// The counterpart of the test above: with the pointers in order, the handle is the only thing left
// to refuse, so the expected result changes to Q8_E_INVALID_HANDLE.
TEST_F(ContactCardTest, EveryFunctionRefusesAHandleItDidNotHandOut) {
    // Guards the table's completeness: adding or dropping a row means changing this number too.
    EXPECT_EQ(std::size(kValidRows), 36u);
    std::memset(buf, kFill, sizeof buf);
    for (const auto& row : kValidRows) {
        // The connected handle is left out on purpose, because with valid pointers those calls
        // would go out to the reader.
        for (Q8_HANDLE h : {NotAHandle(), static_cast<Q8_HANDLE>(nullptr)}) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(row.call(h), Q8_E_INVALID_HANDLE);
            EXPECT_TRUE(OutputsUntouched());
        }
    }
    ExpectNothingSent();
}

// Covers the pointers that may be null. Each row runs twice: first with a foreign handle, to show
// that the pointer checks let it through, then with the real one, to show that the whole exchange
// works without the output or code.
TEST_F(ContactCardTest, NullPointersTheFunctionsAllowAreNotRefused) {
    const struct {
        const char* name;
        Call call;
        // Seven rows keep this default. The two activation rows replace it, because their reply
        // must begin with the digit '0' or '1'; 0x90 in that place would be a bad reply.
        Bytes reply = {0x90, 0x00};
    } rows[] = {
        {"CpuActivate no atr, no atrLen",
         [](Q8_HANDLE h) { return Q8_CpuActivate(h, &byte1, nullptr, nullptr, 0); },
         {'0', 0x3B}},
        {"SamWarmReset no atr, no atrLen",
         [](Q8_HANDLE h) { return Q8_SamWarmReset(h, &byte1, nullptr, nullptr); },
         {'1', 0x3B}},
        {"Sle4442Activate no answer",
         [](Q8_HANDLE h) { return Q8_Sle4442Activate(h, nullptr, nullptr); }},
        {"Sle4428ReadMainMemory no data",
         [](Q8_HANDLE h) { return Q8_Sle4428ReadMainMemory(h, 0, 4, nullptr, nullptr); }},
        {"Sle4428ReadProtectionBits no data",
         [](Q8_HANDLE h) { return Q8_Sle4428ReadProtectionBits(h, 0, 4, nullptr, &len); }},
        {"Sle4442VerifyPSC no psc", [](Q8_HANDLE h) { return Q8_Sle4442VerifyPSC(h, nullptr); }},
        {"Sle4442UpdatePSC no psc", [](Q8_HANDLE h) { return Q8_Sle4442UpdatePSC(h, nullptr); }},
        {"Sle4428VerifyPSC no psc", [](Q8_HANDLE h) { return Q8_Sle4428VerifyPSC(h, nullptr); }},
        {"I2cReadMemory no dataLen",
         [](Q8_HANDLE h) { return Q8_I2cReadMemory(h, 0, 4, buf, nullptr); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Q8_E_INVALID_HANDLE is the wanted answer here: a refused pointer would have given
        // Q8_E_INVALID_PARAMETER before the handle was looked at.
        EXPECT_EQ(row.call(NotAHandle()), Q8_E_INVALID_HANDLE) << "past the pointer checks";
        // Without this the count below would include the frames of earlier rows.
        emu->ClearLog();
        // The reply has to be set up before the call that consumes it, and after the foreign
        // handle call, which is expected to fail before any exchange.
        NextReplyData(row.reply);
        EXPECT_EQ(row.call(handle), Q8_OK);
        // Q8_OK alone would not show that a command went out; exactly one frame shows that the
        // call was neither skipped nor repeated.
        EXPECT_EQ(Commands().size(), 1u);
    }
}

}  // namespace
