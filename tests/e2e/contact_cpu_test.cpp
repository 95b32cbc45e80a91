// Contact CPU cards and SAMs against the emulated reader: how the eleven
// functions read every kind of reply (the replies a correct reader would not
// give come from the emulator's reply faults), the card and the SAMs behind
// them through the public API, and the reader's refusals.
#include <functional>
#include <string>

#include "contact_helpers.h"

using namespace q8e2e;

namespace {

using ActivateFn = std::function<Q8_RESULT(Q8_HANDLE, uint8_t*, uint8_t*, uint32_t*)>;

// Adapts the four calls to one signature so that a single table of replies can check them all. The
// two activations take an extra option, held at 0 here; the option byte has its own test below.
const struct {
    const char* name;
    ActivateFn call;
} kActivations[] = {
    {"CpuActivate", [](Q8_HANDLE h, uint8_t* tc, uint8_t* a,
                       uint32_t* n) { return Q8_CpuActivate(h, tc, a, n, 0); }},
    {"CpuWarmReset", [](Q8_HANDLE h, uint8_t* tc, uint8_t* a,
                        uint32_t* n) { return Q8_CpuWarmReset(h, tc, a, n); }},
    {"SamActivate", [](Q8_HANDLE h, uint8_t* tc, uint8_t* a,
                       uint32_t* n) { return Q8_SamActivate(h, tc, a, n, 0); }},
    {"SamWarmReset", [](Q8_HANDLE h, uint8_t* tc, uint8_t* a,
                        uint32_t* n) { return Q8_SamWarmReset(h, tc, a, n); }},
};

// 0x68 announces two interface bytes (6) and eight historical characters (8). No protocol byte is
// among them, which means T=0, so the ATR ends without a check byte.
const Bytes kT0Atr = {0x3B, 0x68, 0x00, 0x00, 'Q', '8', 'E', 'M', 'U', ' ', 'T', '0'};
const Bytes kSam1Atr = {0x3B, 0x68, 0x00, 0x00, 'Q', '8', ' ', 'S', 'A', 'M', ' ', '1'};
// 0x98 announces TA1, TD1 and eight historical characters; 0x81 and 0x31 both name T=1. An ATR
// that offers T=1 must end in a check byte, the XOR of everything after 0x3B, here 0x85. Changing
// any other byte after the first means working that one out again.
const Bytes kSam3Atr = {0x3B, 0x98, 0x13, 0x81, 0x31, 0xFE, 0x45, 'Q',
                        '8',  ' ',  'S',  'A',  'M',  ' ',  '3',  0x85};

// ---- Activation and warm reset: the reply rules ----------------------------

TEST_F(ContactCardTest, ActivationRepliesAreSplitIntoTransmitCodeAndAtr) {
    // The first data byte is the protocol digit, '0' or '1', handed out as transmit code '3' or
    // '4'; the rest is the ATR. The rows also pin the order of the checks: a reply over 33 bytes
    // fails before the code is stored, while an ATR too big for the caller's room fails after it.
    const struct {
        const char* name;
        Bytes reply;           // data of a positive reply
        std::string negative;  // or these error digits
        bool atr;              // an atr buffer is given
        bool atrLen;           // a count is given
        // Also the starting value of the count, so a call that must leave the count alone is
        // expected to give this number back.
        uint32_t capacity;
        Q8_RESULT result;
        uint8_t transmitCode;  // kFill: left as it was
        size_t copied;         // ATR bytes copied, the count set to it; 0: nothing copied
        bool counted;          // the count is set to `copied`; else left at the capacity
    } rows[] = {
        {"T=1, 10 ATR bytes, room for 10", Concat({'1'}, Counting(10)), "", true, true, 10, Q8_OK,
         '4', 10, true},
        {"room for 9: code written first", Concat({'1'}, Counting(10)), "", true, true, 9,
         Q8_E_BUFFER_TOO_SMALL, '4', 0, false},
        // No answer to reset came, and the count says so, not the capacity.
        {"the protocol digit alone", {'0'}, "", true, true, 20, Q8_OK, '3', 0, true},
        {"the protocol digit alone, no room", {'1'}, "", true, true, 0, Q8_OK, '4', 0, true},
        {"34 data bytes, whatever the room", Concat({'0'}, Counting(33)), "", true, true, 1000,
         Q8_E_BUFFER_TOO_SMALL, kFill, 0, false},
        {"33 data bytes: 32 ATR bytes", Concat({'1'}, Counting(32)), "", true, true, 1000, Q8_OK,
         '4', 32, true},
        {"first byte '2'", Concat({'2'}, Counting(4)), "", true, true, 20, Q8_E_BAD_REPLY, kFill, 0,
         false},
        {"first byte '3'", {'3'}, "", true, true, 20, Q8_E_BAD_REPLY, kFill, 0, false},
        {"no data", {}, "", true, true, 20, Q8_E_BAD_REPLY, kFill, 0, false},
        {"no atr, no count", Concat({'0'}, Counting(5)), "", false, false, 0, Q8_OK, '3', 0, false},
        {"no atr, a count too small", Concat({'1'}, Counting(5)), "", false, true, 2, Q8_OK, '4', 0,
         false},
        {"no atr, the digit alone", {'0'}, "", false, true, 20, Q8_OK, '3', 0, false},
        {"a negative reply", {}, "60", true, true, 20, Q8_E_DEVICE_60, kFill, 0, false},
    };
    for (const auto& fn : kActivations) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(fn.name) + ": " + row.name);
            // A fault serves one reply, so it is set up again for every pair of function and row,
            // right before the call that uses it up.
            if (row.negative.empty()) {
                NextReplyData(row.reply);
            } else {
                NextNegative(row.negative);
            }
            // As large as the biggest capacity in the table, so no row claims more room than there
            // is.
            Guarded atr(1000);
            uint32_t count = row.capacity;
            uint8_t tc = kFill;
            const Q8_RESULT r =
                fn.call(handle, &tc, row.atr ? atr.data() : nullptr, row.atrLen ? &count : nullptr);
            EXPECT_EQ(r, row.result);
            EXPECT_EQ(tc, row.transmitCode);
            // Where no count is passed, the local variable still holds the capacity, so the same
            // check fits those rows.
            EXPECT_EQ(count, row.counted ? row.copied : row.capacity);
            if (row.copied != 0) {
                // Skips the protocol digit. The test on `copied` matters: for a row without reply
                // data, begin() + 1 would lie past the end.
                EXPECT_EQ(atr.First(row.copied), Bytes(row.reply.begin() + 1, row.reply.end()));
            }
            // When nothing was copied this covers the buffer from its first byte, so a partial
            // copy before an error would show up.
            EXPECT_TRUE(atr.RestUntouched(row.copied));
        }
    }
}

TEST_F(ContactCardTest, AnyOptionByteActivatesTheCard) {
    Insert("cpu");
    // Option 0 and 0x2F add no data byte, while 0x30 and 0xFF are sent as they are. 0x131 shows
    // the cut to the low byte: 0x31 goes out.
    const struct {
        uint32_t option;
        Bytes data;  // sent after PM
    } rows[] = {{0, {}}, {0x2F, {}}, {0x30, {0x30}}, {0xFF, {0xFF}}, {0x131, {0x31}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.option);
        // Without this the count of one frame below would include the frames of the earlier rows.
        emu->ClearLog();
        uint8_t tc = 0;
        Guarded atr(32);
        uint32_t n = 32;
        // The card stays powered from one row to the next, so from the second row on this also
        // shows that a powered card can be activated again and gives the same ATR.
        ASSERT_EQ(Q8_CpuActivate(handle, &tc, atr.data(), &n, row.option), Q8_OK);
        EXPECT_EQ(tc, '3');
        EXPECT_EQ(atr.First(n), kT0Atr);
        ASSERT_EQ(Commands().size(), 1u);
        const Bytes frame = Commands()[0];
        // Seven bytes come before the data, the last of them PM, and two come after, so a frame of
        // nine bytes carries no data.
        EXPECT_EQ(Bytes(frame.begin() + 7, frame.end() - 2), row.data);
    }
}

// ---- Status ---------------------------------------------------------------

TEST_F(ContactCardTest, CpuStatusTakesExactlyOneByteFromZeroToTwo) {
    // '/' and '3' are the neighbours of the valid range '0' to '2', so both ends are tested. Two
    // bytes fail for their length although each one would be a valid status, and with a different
    // code than an empty reply.
    ExpectByteStatus(Q8_CpuGetStatus, {
                                          {{'0'}, Q8_OK, '0'},
                                          {{'2'}, Q8_OK, '2'},
                                          {{'3'}, Q8_E_BAD_REPLY, kFill},
                                          {{'/'}, Q8_E_BAD_REPLY, kFill},
                                          {{}, Q8_E_BAD_REPLY, kFill},
                                          {{'1', '1'}, Q8_E_BUFFER_TOO_SMALL, kFill},
                                      });
}

TEST_F(ContactCardTest, SamStatusTakesTheStatusByteAndTheNumberLessThe2FOffset) {
    // The number is the second byte minus 0x2F, kept to eight bits: '3' is 0x33 and gives 4, and
    // 0x20 wraps around to 0xF1. The number has no range check; the status byte must be '0' to
    // '2'. On failure neither output is written, even if one of the two bytes was good.
    const struct {
        Bytes reply;
        Q8_RESULT result;
        uint8_t status;  // kFill: both untouched
        uint8_t number;
    } rows[] = {
        {{'1', '0'}, Q8_OK, '1', 1},
        {{'0', '3'}, Q8_OK, '0', 4},
        {{'2', 0x20}, Q8_OK, '2', 0xF1},
        {{'0', 0x2F}, Q8_OK, '0', 0},
        {{'3', '0'}, Q8_E_BAD_REPLY, kFill, kFill},
        {{'/', '0'}, Q8_E_BAD_REPLY, kFill, kFill},
        {{'1'}, Q8_E_BAD_REPLY, kFill, kFill},
        {{}, Q8_E_BAD_REPLY, kFill, kFill},
        {{'1', '0', '0'}, Q8_E_BUFFER_TOO_SMALL, kFill, kFill},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(HexOf(row.reply));
        NextReplyData(row.reply);
        uint8_t status = kFill;
        uint8_t number = kFill;
        EXPECT_EQ(Q8_SamGetStatus(handle, &status, &number), row.result);
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(number, row.number);
    }
}

TEST_F(ContactCardTest, CpuStatusFollowsTheCardAtTheContacts) {
    // EXPECT rather than ASSERT, because an ASSERT can't be used in a function that returns a
    // value. After a failed call the result is kFill, which matches none of the statuses expected
    // below.
    auto status = [&] {
        uint8_t s = kFill;
        EXPECT_EQ(Q8_CpuGetStatus(handle, &s), Q8_OK);
        return s;
    };
    EXPECT_EQ(status(), '0');
    Insert("sle4442");
    EXPECT_EQ(status(), '0') << "a memory card is no CPU card";
    TakeOut();
    Insert("cpu");
    EXPECT_EQ(status(), '1');
    uint8_t tc = 0;
    // Null for the ATR and its count is allowed; the transmit code is still delivered.
    ASSERT_EQ(Q8_CpuActivate(handle, &tc, nullptr, nullptr, 0), Q8_OK);
    EXPECT_EQ(status(), '2');
    ASSERT_EQ(Q8_MoveCard(handle, '2'), Q8_OK);
    EXPECT_EQ(status(), '0') << "at the contactless position the contacts hold no card";
    ASSERT_EQ(Q8_MoveCard(handle, '1'), Q8_OK);
    EXPECT_EQ(status(), '1') << "moving the card powered it off";
    // Powered again first, so that the '1' at the end comes from the power-off and not from the
    // move before it.
    ASSERT_EQ(Q8_CpuActivate(handle, &tc, nullptr, nullptr, 0), Q8_OK);
    ASSERT_EQ(Q8_CpuDeactivate(handle), Q8_OK);
    EXPECT_EQ(status(), '1');
}

// ---- APDU exchange: the reply rules ---------------------------------------

TEST_F(ContactCardTest, ResponsesAreCopiedWhenTheyFitAndOtherwiseLeftOut) {
    using TransmitFn =
        std::function<Q8_RESULT(Q8_HANDLE, const uint8_t*, uint32_t, uint8_t*, uint32_t*)>;
    // No card is inserted and no SAM activated: the forced reply takes the place of whatever the
    // command would have given, so only the handling of the reply is under test.
    const struct {
        const char* name;
        TransmitFn call;
    } fns[] = {
        {"CpuTransmit", [](Q8_HANDLE h, const uint8_t* a, uint32_t n, uint8_t* r,
                           uint32_t* rn) { return Q8_CpuTransmit(h, '3', a, n, r, rn); }},
        {"SamTransmit", [](Q8_HANDLE h, const uint8_t* a, uint32_t n, uint8_t* r,
                           uint32_t* rn) { return Q8_SamTransmit(h, '4', a, n, r, rn); }},
    };
    const Bytes six =
        WithSw(Counting(4), 0x6A, 0x82);  // a card's error word is data like any other
    // Six bytes fit into 6 and 7 but not into 5. An empty response succeeds even with no room at
    // all, and the count becomes 0.
    const struct {
        Bytes reply;
        uint32_t capacity;
        Q8_RESULT result;
    } rows[] = {
        {six, 6, Q8_OK}, {six, 7, Q8_OK}, {six, 5, Q8_E_BUFFER_TOO_SMALL},
        {{}, 4, Q8_OK},  {{}, 0, Q8_OK},
    };
    const uint8_t apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    for (const auto& fn : fns) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(fn.name) + " " + HexOf(row.reply) + " into " +
                         std::to_string(row.capacity));
            NextReplyData(row.reply);
            // Larger than any capacity claimed, so a copy that ignored the count would land in
            // memory the test owns and be noticed.
            Guarded response(16);
            uint32_t n = row.capacity;
            EXPECT_EQ(fn.call(handle, apdu, sizeof apdu, response.data(), &n), row.result);
            const size_t copied = row.result == Q8_OK ? row.reply.size() : 0;
            // A response that doesn't fit leaves the count at the caller's capacity; it does not
            // report the size needed.
            EXPECT_EQ(n, row.result == Q8_OK ? copied : row.capacity);
            EXPECT_EQ(response.First(copied),
                      Bytes(row.reply.begin(), row.reply.begin() + static_cast<long>(copied)));
            EXPECT_TRUE(response.RestUntouched(copied));
        }
    }
}

TEST_F(ContactCardTest, ApduLengthLimitIsTheFrameLimit) {
    Insert("cpu");
    uint8_t tc = 0;
    ASSERT_EQ(Q8_CpuActivate(handle, &tc, nullptr, nullptr, 0), Q8_OK);
    // One byte over the limit. The call below passes 1015, so the same buffer serves both sides of
    // the border.
    Bytes apdu(1016, 0x00);
    uint8_t out[300];
    uint32_t n = sizeof out;
    emu->ClearLog();
    EXPECT_EQ(Q8_CpuTransmit(handle, '3', apdu.data(), 1016, out, &n), Q8_E_DATA_TOO_LONG);
    // No SAM has been activated, which makes no difference here: the length is refused before any
    // frame leaves.
    EXPECT_EQ(Q8_SamTransmit(handle, '3', apdu.data(), 1016, out, &n), Q8_E_DATA_TOO_LONG);
    ExpectNothingSent();
    EXPECT_EQ(n, sizeof out);
    EXPECT_EQ(Q8_CpuTransmit(handle, '3', apdu.data(), 1015, out, &n), Q8_OK);
    ASSERT_EQ(Commands().size(), 1u);
    // 1015 APDU bytes and three command bytes make 1018, and six bytes of framing bring the frame
    // to 1024.
    EXPECT_EQ(Commands()[0].size(), 1018u + 6u);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x67, 0x00}))
        << "the card refuses a command longer than its data say";
}

TEST_F(ContactCardTest, SamTransmitAlwaysSendsParameterCode3) {
    const uint8_t apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    // Values that are no parameter code at all, such as 0x00, go through as well. Q8_CpuTransmit
    // differs: it passes '4' on and refuses '5'.
    for (uint32_t code : {0x33u, 0x34u, 0x00u, 0x134u}) {
        SCOPED_TRACE(code);
        emu->ClearLog();
        uint8_t out[16];
        uint32_t n = sizeof out;
        // The result is ignored on purpose: the SAM has no power, and what counts is the frame
        // sent, with the command at index 5 and the parameter at index 6.
        Q8_SamTransmit(handle, code, apdu, sizeof apdu, out, &n);
        ASSERT_EQ(Commands().size(), 1u);
        EXPECT_EQ(Commands()[0][5], 'R');
        EXPECT_EQ(Commands()[0][6], '3');
    }
}

// ---- The CPU card behind the reader ---------------------------------------

class CpuCard : public ContactCardTest {
protected:
    // The base class must connect first, since activation needs the handle. A failed ASSERT in
    // Activate() during set-up makes gtest skip the test body, so the tests can rely on a powered
    // card.
    void SetUp() override {
        ContactCardTest::SetUp();
        Insert("cpu");
        Activate();
    }
    void Activate() {
        uint8_t tc = 0;
        Guarded atr(40);
        uint32_t n = 40;
        ASSERT_EQ(Q8_CpuActivate(handle, &tc, atr.data(), &n, 0), Q8_OK);
        EXPECT_EQ(tc, '3') << "the card speaks T=0";
        EXPECT_EQ(atr.First(n), kT0Atr);
    }
    // The application comes first, by its AID, because the second command looks for file 0x1002
    // inside the current application. P2 0x0C asks for no data back, so each answer is a bare
    // status word.
    void SelectSecretFile() {
        EXPECT_EQ(Apdu({0x00, 0xA4, 0x04, 0x0C, 0x07, 0xF0, 0x51, 0x38, 0x45, 0x4D, 0x55, 0x01}),
                  (Bytes{0x90, 0x00}));
        EXPECT_EQ(Apdu({0x00, 0xA4, 0x02, 0x0C, 0x02, 0x10, 0x02}), (Bytes{0x90, 0x00}));
    }
    // Le 0x0E is 14, the length of kSecret. The status word stays on the result so that a refusal
    // can be compared too.
    Bytes ReadSecret() { return Apdu({0x00, 0xB0, 0x00, 0x00, 0x0E}); }
};

const Bytes kSecret = {'Q', '8', ' ', 'S', 'E', 'C', 'R', 'E', 'T', ' ', 'F', 'I', 'L', 'E'};

TEST_F(CpuCard, AnswersTheCommandSetWithItsStatusWords) {
    // The rows run in order against one card, and later ones build on the file selected and the
    // bytes written before. The data file has 512 bytes, each the low byte of its offset plus one:
    // offset 0x0100 holds 0x01 and 0x01FF holds 0x00. That is why a read of four at 0x01FE yields
    // FF 00 and the warning 62 82, and why 0x0200 is past the end.
    const struct {
        const char* name;
        Bytes apdu;
        // In the two select answers the length 0x10 covers three objects of 3, 4 and 9 bytes. FCP
        // and FCI differ in the outer tag alone, 0x62 or 0x6F.
        Bytes response;
    } rows[] = {
        {"select the application by AID, with FCP",
         {0x00, 0xA4, 0x04, 0x04, 0x07, 0xF0, 0x51, 0x38, 0x45, 0x4D, 0x55, 0x01},
         {0x62, 0x10, 0x82, 0x01, 0x38, 0x83, 0x02, 0x10, 0x00, 0x84,
          0x07, 0xF0, 0x51, 0x38, 0x45, 0x4D, 0x55, 0x01, 0x90, 0x00}},
        {"select it again, with FCI",
         {0x00, 0xA4, 0x04, 0x00, 0x07, 0xF0, 0x51, 0x38, 0x45, 0x4D, 0x55, 0x01},
         {0x6F, 0x10, 0x82, 0x01, 0x38, 0x83, 0x02, 0x10, 0x00, 0x84,
          0x07, 0xF0, 0x51, 0x38, 0x45, 0x4D, 0x55, 0x01, 0x90, 0x00}},
        {"select the data file", {0x00, 0xA4, 0x02, 0x0C, 0x02, 0x10, 0x01}, {0x90, 0x00}},
        {"read its second half",
         {0x00, 0xB0, 0x01, 0x00, 0x04},
         {0x01, 0x02, 0x03, 0x04, 0x90, 0x00}},
        {"update it", {0x00, 0xD6, 0x01, 0x00, 0x02, 0xCA, 0xFE}, {0x90, 0x00}},
        {"read the update back", {0x00, 0xB0, 0x01, 0x00, 0x03}, {0xCA, 0xFE, 0x03, 0x90, 0x00}},
        {"read past the end", {0x00, 0xB0, 0x02, 0x00, 0x01}, {0x6B, 0x00}},
        {"read more than is left", {0x00, 0xB0, 0x01, 0xFE, 0x04}, {0xFF, 0x00, 0x62, 0x82}},
        {"write past the end", {0x00, 0xD6, 0x01, 0xFF, 0x02, 0xAA, 0x55}, {0x6A, 0x84}},
        {"  nothing written", {0x00, 0xB0, 0x01, 0xFF, 0x01}, {0x00, 0x90, 0x00}},
        {"read without Le", {0x00, 0xB0, 0x00, 0x00}, {0x67, 0x00}},
        {"a missing file", {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x12, 0x34}, {0x6A, 0x82}},
        {"a wrong class", {0x80, 0xB0, 0x00, 0x00, 0x04}, {0x6E, 0x00}},
        {"an unknown instruction", {0x00, 0x12, 0x00, 0x00}, {0x6D, 0x00}},
        {"the secret file without the PIN",
         {0x00, 0xA4, 0x02, 0x0C, 0x02, 0x10, 0x02},
         {0x90, 0x00}},
        {"  read", {0x00, 0xB0, 0x00, 0x00, 0x0E}, {0x69, 0x82}},
    };
    // A mismatch doesn't stop the loop, so one broken row can make later ones fail too; look at
    // the first failure.
    for (const auto& row : rows) EXPECT_EQ(Apdu(row.apdu), row.response) << row.name;
}

TEST_F(CpuCard, VerifyCountsTriesDownAndTheRightPinOpensTheSecretFile) {
    SelectSecretFile();
    const Bytes wrong = {0x00, 0x20, 0x00, 0x01, 0x04, '0', '0', '0', '0'};
    const Bytes right = {0x00, 0x20, 0x00, 0x01, 0x04, '1', '2', '3', '4'};
    // VERIFY without data asks for the state and costs no try. The last digit of 63 Cx is the
    // number of tries left; once the PIN has been verified the answer is 90 00.
    const Bytes ask = {0x00, 0x20, 0x00, 0x01};
    EXPECT_EQ(Apdu(ask), (Bytes{0x63, 0xC3}));
    EXPECT_EQ(Apdu(wrong), (Bytes{0x63, 0xC2}));
    EXPECT_EQ(Apdu(wrong), (Bytes{0x63, 0xC1}));
    // Still C1 after two wrong PINs, which shows that asking didn't count as a try.
    EXPECT_EQ(Apdu(ask), (Bytes{0x63, 0xC1}));
    EXPECT_EQ(ReadSecret(), (Bytes{0x69, 0x82}));
    EXPECT_EQ(Apdu(right), (Bytes{0x90, 0x00}));
    EXPECT_EQ(Apdu(ask), (Bytes{0x90, 0x00}));
    EXPECT_EQ(ReadSecret(), WithSw(kSecret));

    // A warm reset forgets the PIN and the selection, and gives the ATR again.
    uint8_t tc = 0;
    Guarded atr(40);
    uint32_t n = 40;
    ASSERT_EQ(Q8_CpuWarmReset(handle, &tc, atr.data(), &n), Q8_OK);
    EXPECT_EQ(tc, '3');
    EXPECT_EQ(atr.First(n), kT0Atr);
    EXPECT_EQ(ReadSecret(), (Bytes{0x69, 0x86})) << "no current file after the reset";
    SelectSecretFile();
    // Now 69 82 instead of 69 86: the file is selected again, but the PIN has to be presented
    // anew.
    EXPECT_EQ(ReadSecret(), (Bytes{0x69, 0x82}));

    // The tries left outlive the reset; three wrong ones block the PIN.
    for (uint8_t left : {0xC2, 0xC1, 0xC0}) EXPECT_EQ(Apdu(wrong), (Bytes{0x63, left}));
    // The right PIN had put the counter back to three before the reset, so the wrong ones run
    // through C2, C1 and C0. At zero even the right PIN is turned down.
    EXPECT_EQ(Apdu(right), (Bytes{0x69, 0x83}));
}

TEST_F(CpuCard, ChallengesAreFreshEachTime) {
    const Bytes a = Apdu({0x00, 0x84, 0x00, 0x00, 0x08});
    const Bytes b = Apdu({0x00, 0x84, 0x00, 0x00, 0x08});
    // Eight random bytes and the status word. This must stop the test on failure, because end() -
    // 2 below needs at least two bytes.
    ASSERT_EQ(a.size(), 10u);
    EXPECT_EQ(Bytes(a.end() - 2, a.end()), (Bytes{0x90, 0x00}));
    EXPECT_NE(a, b);
}

// ---- What the reader refuses ---------------------------------------------

TEST_F(ContactCardTest, ReaderRefusesCpuCommandsWithoutAPoweredCpuCard) {
    const uint8_t apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    auto activate = [&] {
        uint8_t tc = kFill;
        // No ATR is asked for, so the transmit code is the one output to check: a refusal must
        // leave it as it was.
        const Q8_RESULT r = Q8_CpuActivate(handle, &tc, nullptr, nullptr, 0);
        if (r != Q8_OK) {
            EXPECT_EQ(tc, kFill);
        }
        return r;
    };
    auto warmReset = [&] {
        uint8_t tc = kFill;
        return Q8_CpuWarmReset(handle, &tc, nullptr, nullptr);
    };
    // Takes the full 32 bits so that a code above one byte can be tried. After any failure both
    // the buffer and the count must be unchanged.
    auto transmit = [&](uint32_t code) {
        Guarded out(16);
        uint32_t n = 16;
        const Q8_RESULT r = Q8_CpuTransmit(handle, code, apdu, sizeof apdu, out.data(), &n);
        if (r != Q8_OK) {
            EXPECT_TRUE(out.Untouched() && n == 16);
        }
        return r;
    };

    EXPECT_EQ(activate(), Q8_E_DEVICE_60) << "no card";
    EXPECT_EQ(transmit('3'), Q8_E_DEVICE_60);
    EXPECT_EQ(Q8_CpuDeactivate(handle), Q8_OK) << "powering off nothing is no failure";

    Insert("cpu", "contactless");
    EXPECT_EQ(activate(), Q8_E_DEVICE_60) << "the card is not at the contacts";
    TakeOut();

    // The card is not powered either, yet the answer is 67 and not 68: the kind of card is judged
    // before its power.
    Insert("sle4442");
    EXPECT_EQ(activate(), Q8_E_DEVICE_67) << "a memory card";
    EXPECT_EQ(warmReset(), Q8_E_DEVICE_67);
    EXPECT_EQ(transmit('3'), Q8_E_DEVICE_67);
    TakeOut();

    Insert("cpu");
    EXPECT_EQ(warmReset(), Q8_E_DEVICE_68) << "not powered yet";
    EXPECT_EQ(transmit('3'), Q8_E_DEVICE_68);
    ASSERT_EQ(activate(), Q8_OK);
    EXPECT_EQ(transmit('3'), Q8_OK);
    EXPECT_EQ(transmit('4'), Q8_E_DEVICE_69) << "T=1 to a T=0 card";
    // 0x134 cut to its low byte is 0x34, the digit '4', so this gets the same refusal as the line
    // above.
    EXPECT_EQ(transmit(0x134), Q8_E_DEVICE_69) << "only the low byte is the code";
    EXPECT_EQ(transmit('5'), Q8_E_INVALID_PARAMETER) << "no such parameter code";
    ASSERT_EQ(Q8_CpuDeactivate(handle), Q8_OK);
    // The same call succeeded before the power-off, so the error comes from the lost power and not
    // from the APDU.
    EXPECT_EQ(transmit('3'), Q8_E_DEVICE_68) << "an APDU after power-off";
    EXPECT_EQ(warmReset(), Q8_E_DEVICE_68);
}

// ---- SAMs ------------------------------------------------------------------

class Sams : public ContactCardTest {
protected:
    // Returns both values as a pair, so that one comparison checks the state together with the
    // slot it belongs to.
    std::pair<uint8_t, uint8_t> Status() {
        uint8_t status = kFill;
        uint8_t number = kFill;
        EXPECT_EQ(Q8_SamGetStatus(handle, &status, &number), Q8_OK);
        return {status, number};
    }
    // Works on whichever SAM is selected at the time. The expected code tells the protocol: '3'
    // for T=0, '4' for T=1.
    Bytes Activate(uint8_t expectedCode) {
        uint8_t tc = 0;
        Guarded atr(40);
        uint32_t n = 40;
        EXPECT_EQ(Q8_SamActivate(handle, &tc, atr.data(), &n, '0'), Q8_OK);
        EXPECT_EQ(tc, expectedCode);
        return atr.First(n);
    }
    Bytes SamApdu(const Bytes& apdu) {
        uint8_t out[300];
        uint32_t n = sizeof out;
        EXPECT_EQ(
            Q8_SamTransmit(handle, '3', apdu.data(), static_cast<uint32_t>(apdu.size()), out, &n),
            Q8_OK);
        return Bytes(out, out + n);
    }
    // The SAM's serial, the last byte of its identity file.
    uint8_t Serial() {
        // Selects the identity file and reads one byte at offset 0x17, so a good answer has three
        // bytes: the serial and the status word. The serial equals the slot number, which shows
        // which SAM really answered.
        EXPECT_EQ(SamApdu({0x00, 0xA4, 0x00, 0x0C, 0x02, 0x2F, 0x01}), (Bytes{0x90, 0x00}));
        const Bytes id = SamApdu({0x00, 0xB0, 0x00, 0x17, 0x01});
        EXPECT_EQ(id.size(), 3u);
        return id.empty() ? 0 : id[0];
    }
};

TEST_F(Sams, SelectRoutesTheCommandsAndStatusReportsTheSelectedOne) {
    using P = std::pair<uint8_t, uint8_t>;
    EXPECT_EQ(Status(), P('1', 1)) << "SAM 1 selected, not powered";
    EXPECT_EQ(Activate('3'), kSam1Atr);
    EXPECT_EQ(Status(), P('2', 1));
    EXPECT_EQ(Serial(), 1);

    // Selecting changes which slot the later calls reach and powers nothing, so SAM 3 must be
    // activated on its own before it takes commands.
    ASSERT_EQ(Q8_SamSelect(handle, 3), Q8_OK);
    EXPECT_EQ(Status(), P('1', 3));
    EXPECT_EQ(Activate('4'), kSam3Atr) << "SAM 3 speaks T=1";
    EXPECT_EQ(Serial(), 3);
    const Bytes challenge = SamApdu({0x00, 0x84, 0x00, 0x00, 0x04});
    EXPECT_EQ(challenge.size(), 6u);

    ASSERT_EQ(Q8_SamSelect(handle, 1), Q8_OK);
    EXPECT_EQ(Status(), P('2', 1)) << "SAM 1 kept its power";
    // Powers off the selected SAM alone. SAM 3 is still powered, as the last check shows, yet the
    // command below is refused because it goes to SAM 1.
    ASSERT_EQ(Q8_SamDeactivate(handle), Q8_OK);
    EXPECT_EQ(Status(), P('1', 1));
    uint8_t out[16];
    uint32_t n = sizeof out;
    const uint8_t apdu[] = {0x00, 0x84, 0x00, 0x00, 0x04};
    EXPECT_EQ(Q8_SamTransmit(handle, '3', apdu, sizeof apdu, out, &n), Q8_E_DEVICE_68);
    ASSERT_EQ(Q8_SamSelect(handle, 3), Q8_OK);
    EXPECT_EQ(Status(), P('2', 3));
}

TEST_F(Sams, NumbersOutsideTheSlotsAndEmptySlotsAreRefused) {
    using P = std::pair<uint8_t, uint8_t>;
    // 0 and 5 lie just outside slots 1 to 4. 0x105 is refused because its low byte is 5, while
    // 0x104 below selects slot 4.
    for (uint32_t number : {0u, 5u, 0xD1u, 0x105u}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(Q8_SamSelect(handle, number), Q8_E_DEVICE_50);
        EXPECT_EQ(Status(), P('1', 1)) << "the selection stays";
    }
    EXPECT_EQ(Q8_SamSelect(handle, 0x104), Q8_OK) << "only the low byte counts";
    EXPECT_EQ(Status(), P('1', 4));

    Control("sam 2 remove");
    // An empty slot can be selected; it is powering it that fails, with the same code as a number
    // outside the slots.
    ASSERT_EQ(Q8_SamSelect(handle, 2), Q8_OK);
    EXPECT_EQ(Status(), P('0', 2));
    uint8_t tc = kFill;
    EXPECT_EQ(Q8_SamActivate(handle, &tc, nullptr, nullptr, 0), Q8_E_DEVICE_50);
    EXPECT_EQ(Q8_SamWarmReset(handle, &tc, nullptr, nullptr), Q8_E_DEVICE_50);
    // `tc` was filled once before both calls, so this covers the activation and the warm reset.
    EXPECT_EQ(tc, kFill);
    EXPECT_EQ(Q8_SamDeactivate(handle), Q8_OK);
    Control("sam 2 install");
    // The selection outlasts the change of SAM: slot 2 is still current, and the new SAM starts
    // without power.
    EXPECT_EQ(Status(), P('1', 2));
}

}  // namespace
