// Contactless activation, status and the Type A / Type B APDU exchange, end to
// end: the library over a pseudo-terminal against the emulated reader, its
// cards, and its fault injection for the replies a correct reader never gives.
#include <string>
#include <vector>

#include "contactless_codes.h"
#include "contactless_helpers.h"

using namespace q8e2e;

namespace {

// ---- Activation --------------------------------------------------------------

TEST_F(ContactlessTest, ActivationAnswersWithWhatTheCardGives) {
    // Each row pairs a card with the exact answer bytes and the status expected once it is active.
    // The two Mifare answers are seven bytes: for mifare1k, UID 51 38 4B 01, SAK 08 and ATQA 00
    // 04.
    const struct {
        const char* family;
        Bytes answer;
        uint8_t status;
    } rows[] = {
        {"typea", Bytes(std::begin(q8emu::kTypeAAts), std::end(q8emu::kTypeAAts)), 0x12},
        {"typeb", Bytes(std::begin(q8emu::kTypeBAtqb), std::end(q8emu::kTypeBAtqb)), 0x20},
        // UID, SAK, ATQA
        {"mifare1k", {0x51, 0x38, 0x4B, 0x01, 0x08, 0x00, 0x04}, 0x30},
        {"mifare4k", {0x51, 0x38, 0x4B, 0x04, 0x18, 0x00, 0x02}, 0x30},
    };
    Connect();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.family);
        Insert(row.family);
        Guarded answer(32);
        // The count goes in as the buffer's capacity, 32, and comes back as the length of the
        // answer, so the comparison below covers exactly the bytes the call reported.
        uint32_t n = answer.size();
        // Polling for both types lets one call serve every row, whichever type the card is.
        ASSERT_EQ(Q8_RfcActivate(handle, answer.data(), &n, 'A', 'B'), Q8_OK);
        EXPECT_EQ(n, row.answer.size());
        EXPECT_EQ(answer.First(n), row.answer);
        EXPECT_TRUE(answer.GuardsIntact());
        uint8_t status = 0;
        ASSERT_EQ(Q8_RfcGetStatus(handle, &status), Q8_OK);
        EXPECT_EQ(status, row.status);
        ASSERT_EQ(Q8_MoveCard(handle, '0'), Q8_OK);  // out to the gate, then taken away
        Control("remove");
    }
}

// Runs each pair of poll bytes against one card and checks three things: the result, the frame
// that went out and the status left behind. A zero byte leaves the choice to the other one, and
// two zeros still find the Type A card.
TEST_F(ContactlessTest, PollBytesChooseTheCardTypes) {
    const struct {
        const char* family;
        // Wider than the byte that is sent, so that a row can pass 0x141 and show it cut to 0x41,
        // which is 'A'.
        uint32_t byte1, byte2;
        Q8_RESULT result;
        uint8_t status;  // afterwards; a poll that finds nothing leaves the card not activated
    } rows[] = {
        {"typea", 'A', 0, Q8_OK, 0x12},
        {"typea", 0, 'A', Q8_OK, 0x12},
        {"typea", 'B', 0, Q8_E_DEVICE_61, 0x11},
        {"typea", 0, 0, Q8_OK, 0x12},
        {"typea", 'A', 0x141, Q8_OK, 0x12},  // only the low byte travels
        {"mifare1k", 'A', 'A', Q8_OK, 0x30},
        {"mifare1k", 'B', 'B', Q8_E_DEVICE_61, 0x11},
        {"typeb", 0, 'B', Q8_OK, 0x20},
        {"typeb", 'A', 0, Q8_E_DEVICE_61, 0x11},
        {"typeb", 'B', 'A', Q8_OK, 0x20},
        // An unknown poll byte is a bad parameter, whatever the other says.
        {"typea", 'C', 'A', Q8_E_INVALID_PARAMETER, 0x11},
    };
    Connect();
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.family) + " " + std::to_string(row.byte1) + " " +
                     std::to_string(row.byte2));
        Insert(row.family);
        // Cleared after the card is in place and before the activation, so that the log holds the
        // activation alone when it is counted.
        emu->ClearLog();
        uint8_t answer[32];
        uint32_t n = sizeof answer;
        EXPECT_EQ(Q8_RfcActivate(handle, answer, &n, row.byte1, row.byte2), row.result);
        // Must come before the status query below, which would add a command of its own. It also
        // guards the index on the next line.
        ASSERT_EQ(Commands().size(), 1u);
        // One frame is expected in every row, the failing ones included. Even the poll byte 'C'
        // travels to the reader, so that parameter error does not come from a check made before
        // sending.
        EXPECT_EQ(Commands()[0],
                  RfFrame('0', {static_cast<uint8_t>(row.byte1), static_cast<uint8_t>(row.byte2)}));
        if (row.result != Q8_OK) {
            // A failed activation leaves the count at the capacity passed in, here 32, so it can't
            // be taken for an answer length.
            EXPECT_EQ(n, sizeof answer);
        }
        uint8_t status = 0;
        ASSERT_EQ(Q8_RfcGetStatus(handle, &status), Q8_OK);
        EXPECT_EQ(status, row.status);
        ASSERT_EQ(Q8_MoveCard(handle, '0'), Q8_OK);
        Control("remove");
    }
}

// Walks one card through the status values: 0x10 with nothing in the field, 0x11 with a card
// present, 0x12 once it is active, and back. The steps build on each other, so their order
// matters.
TEST_F(ContactlessTest, StatusFollowsTheCardThroughTheField) {
    Connect();
    uint8_t status = 0;
    ASSERT_EQ(Q8_RfcGetStatus(handle, &status), Q8_OK);
    EXPECT_EQ(status, 0x10) << "empty field";
    // Null answer and count are a legal pair, so the error is about the empty field and not about
    // the arguments.
    EXPECT_EQ(Q8_RfcActivate(handle, nullptr, nullptr, 0, 0), Q8_E_DEVICE_61);

    Insert("typea");
    ASSERT_EQ(Q8_RfcGetStatus(handle, &status), Q8_OK);
    EXPECT_EQ(status, 0x11) << "card present";
    // The step from 0x11 to 0x12 takes an explicit activation; inserting the card was not enough.
    Activate();
    ASSERT_EQ(Q8_RfcGetStatus(handle, &status), Q8_OK);
    EXPECT_EQ(status, 0x12);
    ASSERT_EQ(Q8_RfcDeactivate(handle), Q8_OK);
    ASSERT_EQ(Q8_RfcGetStatus(handle, &status), Q8_OK);
    EXPECT_EQ(status, 0x11) << "deactivated";
    ASSERT_EQ(Q8_RfcDeactivate(handle), Q8_OK) << "deactivating twice is harmless";

    // Moving the card off the antenna ends the activation.
    Activate();
    // No deactivate call is made here. The move alone has to end the activation, which the 0x11
    // after the return to the field confirms: a remembered activation would show 0x12.
    ASSERT_EQ(Q8_MoveCard(handle, '1'), Q8_OK);
    ASSERT_EQ(Q8_RfcGetStatus(handle, &status), Q8_OK);
    EXPECT_EQ(status, 0x10) << "card at the contact position";
    ASSERT_EQ(Q8_MoveCard(handle, '2'), Q8_OK);
    ASSERT_EQ(Q8_RfcGetStatus(handle, &status), Q8_OK);
    EXPECT_EQ(status, 0x11) << "back in the field, not activated";
    ASSERT_EQ(Q8_MoveCard(handle, '0'), Q8_OK);
    Control("remove");

    // A contact card over the antenna does not answer the field.
    Control("insert cpu contactless");
    ASSERT_EQ(Q8_RfcGetStatus(handle, &status), Q8_OK);
    EXPECT_EQ(status, 0x10);
    EXPECT_EQ(Q8_RfcActivate(handle, nullptr, nullptr, 0, 0), Q8_E_DEVICE_61);
}

// Pins the boundary of the capacity check: a count equal to the answer's length succeeds, and one
// less fails without touching the buffer or the count.
TEST_F(ContactlessTest, ActivateCapacityEqualSucceedsOneLessLeavesEverything) {
    Insert("typea");
    Connect();
    const size_t atsSize = sizeof q8emu::kTypeAAts;

    Guarded exact(sizeof q8emu::kTypeAAts);
    uint32_t n = atsSize;
    ASSERT_EQ(Q8_RfcActivate(handle, exact.data(), &n, 0, 0), Q8_OK);
    EXPECT_EQ(n, atsSize);
    EXPECT_EQ(exact.First(n), Bytes(std::begin(q8emu::kTypeAAts), std::end(q8emu::kTypeAAts)));
    EXPECT_TRUE(exact.GuardsIntact());

    // The buffer has room for the whole answer and only the count claims one byte less. A copy
    // that ignored the count would therefore land inside the buffer, where the Untouched check
    // sees it.
    Guarded small(sizeof q8emu::kTypeAAts);
    n = atsSize - 1;
    EXPECT_EQ(Q8_RfcActivate(handle, small.data(), &n, 0, 0), Q8_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, atsSize - 1);
    EXPECT_TRUE(small.Untouched());
}

TEST_F(ContactlessTest, ActivateWithoutAnAnswerBuffer) {
    Insert("mifare1k");
    Connect();
    // Both null: the answer is read and dropped.
    EXPECT_EQ(Q8_RfcActivate(handle, nullptr, nullptr, 0, 0), Q8_OK);
    // Answer null, count given: the count is neither read nor written.
    uint32_t n = 3;
    // The count of 3 is less than the seven bytes this card answers with, so a call that did read
    // it would fail for lack of room.
    EXPECT_EQ(Q8_RfcActivate(handle, nullptr, &n, 0, 0), Q8_OK);
    EXPECT_EQ(n, 3u);
    // Both activations must have reached the reader, although neither caller wanted the answer.
    ASSERT_EQ(Commands().size(), 2u);
    EXPECT_EQ(Commands()[1], RfFrame('0', {0, 0}));

    // Answer given, count null: refused before the handle is looked up.
    emu->ClearLog();
    uint8_t answer[16];
    EXPECT_EQ(Q8_RfcActivate(handle, answer, nullptr, 0, 0), Q8_E_INVALID_PARAMETER);
    EXPECT_EQ(Q8_RfcActivate(NotAHandle(), answer, nullptr, 0, 0), Q8_E_INVALID_PARAMETER);
    EXPECT_EQ(Q8_RfcActivate(nullptr, answer, nullptr, 0, 0), Q8_E_INVALID_PARAMETER);
    // With both pointers null the argument check passes, so this is the call that gets as far as
    // the handle and reports it as invalid.
    EXPECT_EQ(Q8_RfcActivate(NotAHandle(), nullptr, nullptr, 0, 0), Q8_E_INVALID_HANDLE);
    ExpectNothingSent();
}

// ---- Status replies a correct reader never gives --------------------------

TEST_F(ContactlessTest, StatusPairsTranslateByTheirOwnTable) {
    // The data column is the reply in hex, two ASCII digits: 3132 is '1' '2' and gives 0x12. Most
    // known pairs read straight across like that, but '2' '1' gives 0x30, so the status can't be
    // computed from the digits. A pair outside the table gives 0xFF and the call still returns
    // Q8_OK.
    const struct {
        const char* data;
        uint8_t status;
    } rows[] = {
        {"3130", 0x10}, {"3131", 0x11}, {"3132", 0x12}, {"3230", 0x20}, {"3231", 0x30},  // not 0x21
        {"3330", 0xFF},  // the card-type table's 0x30 pair is nothing here
        {"3133", 0xFF}, {"3030", 0xFF}, {"0000", 0xFF},
    };
    Connect();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.data);
        Fault(std::string("reply-data ") + row.data + " once");
        // 0x5A is not a status any row expects, so a call that returned OK without writing the
        // byte would be caught.
        uint8_t status = 0x5A;
        EXPECT_EQ(Q8_RfcGetStatus(handle, &status), Q8_OK);
        EXPECT_EQ(status, row.status);
    }
}

// The status byte is written only when the reply has exactly two data bytes. A shorter one is a
// bad reply; a longer one is reported as a buffer too small, though the caller passes no capacity
// here.
TEST_F(ContactlessTest, StatusWithOtherThanTwoBytesLeavesTheByte) {
    const struct {
        const char* data;
        Q8_RESULT result;
    } rows[] = {
        {"-", Q8_E_BAD_REPLY},
        {"31", Q8_E_BAD_REPLY},
        {"313000", Q8_E_BUFFER_TOO_SMALL},
    };
    Connect();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.data);
        Fault(std::string("reply-data ") + row.data + " once");
        uint8_t status = 0x5A;
        EXPECT_EQ(Q8_RfcGetStatus(handle, &status), row.result);
        EXPECT_EQ(status, 0x5A);
    }
    // Negative and malformed replies leave it too.
    Fault("negative 61 once");
    uint8_t status = 0x5A;
    EXPECT_EQ(Q8_RfcGetStatus(handle, &status), Q8_E_DEVICE_61);
    Fault("bad-type 51 once");
    EXPECT_EQ(Q8_RfcGetStatus(handle, &status), Q8_E_BAD_REPLY);
    Fault("silent once");  // no ACK to either sending
    EXPECT_EQ(Q8_RfcGetStatus(handle, &status), Q8_E_TIMEOUT);
    // The variable is not set again between the three failures above, so this one check covers
    // them all.
    EXPECT_EQ(status, 0x5A);

    // The faulted queries above are commands too, so the log is emptied before checking that the
    // refused calls send nothing.
    emu->ClearLog();
    EXPECT_EQ(Q8_RfcGetStatus(handle, nullptr), Q8_E_INVALID_PARAMETER);
    EXPECT_EQ(Q8_RfcGetStatus(NotAHandle(), nullptr), Q8_E_INVALID_PARAMETER);
    EXPECT_EQ(Q8_RfcGetStatus(NotAHandle(), &status), Q8_E_INVALID_HANDLE);
    ExpectNothingSent();
}

// Deactivation has nothing to return, so four unexpected data bytes in a positive reply are
// ignored. The type byte and the check byte are still verified, and a wrong one makes the reply
// bad.
TEST_F(ContactlessTest, DeactivateTakesAnyPositiveReply) {
    Connect();
    Fault("reply-data 01020304 once");
    EXPECT_EQ(Q8_RfcDeactivate(handle), Q8_OK);
    Fault("negative A1 once");
    EXPECT_EQ(Q8_RfcDeactivate(handle), Q8_E_DEVICE_A2);
    Fault("bad-type 41 once");
    EXPECT_EQ(Q8_RfcDeactivate(handle), Q8_E_BAD_REPLY);
    Fault("bad-bcc once");
    EXPECT_EQ(Q8_RfcDeactivate(handle), Q8_E_BAD_REPLY);
    EXPECT_EQ(Q8_RfcDeactivate(nullptr), Q8_E_INVALID_HANDLE);
}

// Whatever goes wrong with the reply, the caller's count and buffer stay as they were. In the last
// row 40 hex digits make 20 bytes, too many for the 16 offered.
TEST_F(ContactlessTest, ActivateNegativeAndMalformedRepliesLeaveTheAnswer) {
    Insert("typeb");
    Connect();
    const struct {
        std::string fault;
        Q8_RESULT result;
    } rows[] = {
        {"negative 66 once", Q8_E_DEVICE_66},
        {"bad-type 00 once", Q8_E_BAD_REPLY},
        {"bad-bcc once", Q8_E_BAD_REPLY},
        {"reply-data " + std::string(40, '0') + " once", Q8_E_BUFFER_TOO_SMALL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fault);
        Fault(row.fault);
        Guarded answer(16);
        uint32_t n = answer.size();
        EXPECT_EQ(Q8_RfcActivate(handle, answer.data(), &n, 0, 0), row.result);
        EXPECT_EQ(n, answer.size());
        EXPECT_TRUE(answer.Untouched());
    }
}

// ---- Type A and Type B APDU exchange --------------------------------------

using TransmitFn = Q8_RESULT (*)(Q8_HANDLE, const uint8_t*, uint32_t, uint8_t*, uint32_t*);

// Lets one test body run over both interfaces. It holds the card to insert, the command byte
// expected in the frame, the call that fits that card, and the call of the opposite interface,
// which the reader must refuse.
struct Interface {
    const char* family;
    uint8_t pm;
    TransmitFn transmit;
    TransmitFn other;
};
const Interface kInterfaces[] = {
    {"typea", '4', Q8_TypeACpuTransmit, Q8_TypeBCpuTransmit},
    {"typeb", '5', Q8_TypeBCpuTransmit, Q8_TypeACpuTransmit},
};

// ISO 7816-4 commands. The two SELECTs have P2 = 0C, which asks for no response data, so success
// is a bare 90 00. In the read, P1 P2 = 01 00 is the offset 0x100 and the last byte asks for four
// bytes.
const Bytes kSelectApp = {0x00, 0xA4, 0x04, 0x0C, 0x07, 0xF0, 0x51, 0x38, 0x45, 0x4D, 0x55, 0x01};
const Bytes kSelectData = {0x00, 0xA4, 0x02, 0x0C, 0x02, 0x10, 0x01};
const Bytes kReadFour = {0x00, 0xB0, 0x01, 0x00, 0x04};

// One application, either interface: the same card answers alike.
TEST_F(ContactlessTest, OneApplicationRunsOnEitherInterface) {
    Connect();
    for (const Interface& itf : kInterfaces) {
        SCOPED_TRACE(itf.family);
        Insert(itf.family);
        Activate();
        // Cleared after the activation, so that the three steps are commands 0 to 2 and the read
        // is the last.
        emu->ClearLog();
        const struct {
            Bytes apdu;
            Bytes response;
        } steps[] = {
            {kSelectApp, {0x90, 0x00}},
            {kSelectData, {0x90, 0x00}},
            // Offset 0x100 of the data file: 01 02 03 04 (the second half differs).
            {kReadFour, {0x01, 0x02, 0x03, 0x04, 0x90, 0x00}},
        };
        for (const auto& step : steps) {
            Guarded response(64);
            uint32_t n = response.size();
            ASSERT_EQ(itf.transmit(handle, step.apdu.data(),
                                   static_cast<uint32_t>(step.apdu.size()), response.data(), &n),
                      Q8_OK);
            EXPECT_EQ(response.First(n), step.response);
            EXPECT_TRUE(response.GuardsIntact());
        }
        ASSERT_EQ(Commands().size(), 3u);
        EXPECT_EQ(Commands()[2], RfFrame(itf.pm, kReadFour));
        ASSERT_EQ(Q8_MoveCard(handle, '0'), Q8_OK);
        Control("remove");
    }
}

// The result code speaks for the exchange with the reader, not for the card's verdict. A card that
// refuses a command still yields Q8_OK, and the caller has to look at the last two response bytes.
TEST_F(ContactlessTest, CardErrorStatusWordsComeBackWithOk) {
    Connect();
    for (const Interface& itf : kInterfaces) {
        SCOPED_TRACE(itf.family);
        Insert(itf.family);
        Activate();
        const struct {
            Bytes apdu;
            Bytes response;
        } rows[] = {
            {{0x00, 0xA4, 0x00, 0x0C, 0x02, 0x77, 0x77}, {0x6A, 0x82}},  // no such file
            {{0x80, 0xB0, 0x00, 0x00, 0x01}, {0x6E, 0x00}},              // class
            {{0x00, 0x10, 0x00, 0x00}, {0x6D, 0x00}},                    // instruction
            {{}, {0x67, 0x00}},                                          // apduLen 0: LEN 3
        };
        for (const auto& row : rows) {
            emu->ClearLog();
            uint8_t dummy = 0;
            Guarded response(16);
            uint32_t n = response.size();
            // An empty vector may return a null data pointer, and the transmit calls reject a null
            // APDU as a bad parameter. The dummy byte keeps the pointer valid, so that length 0
            // itself is tested.
            const uint8_t* apdu = row.apdu.empty() ? &dummy : row.apdu.data();
            EXPECT_EQ(itf.transmit(handle, apdu, static_cast<uint32_t>(row.apdu.size()),
                                   response.data(), &n),
                      Q8_OK);
            EXPECT_EQ(response.First(n), row.response);
            ASSERT_EQ(Commands().size(), 1u);
            EXPECT_EQ(Commands()[0], RfFrame(itf.pm, row.apdu));
        }
        ASSERT_EQ(Q8_MoveCard(handle, '0'), Q8_OK);
        Control("remove");
    }
}

// The reader refuses what it cannot pass on: no card, a card not activated,
// the other interface's card, a Mifare Classic card.
TEST_F(ContactlessTest, ReaderRefusesApdusItCannotDeliver) {
    Connect();
    const Bytes apdu = {0x00, 0xEE, 0x00, 0x00, 0x01, 0x42};
    // Sends the APDU through either call and checks that count and buffer are unchanged, so it
    // fits only exchanges that are expected to fail. The result code is left for the caller to
    // compare.
    auto send = [&](TransmitFn fn) {
        Guarded response(16);
        uint32_t n = response.size();
        const Q8_RESULT r =
            fn(handle, apdu.data(), static_cast<uint32_t>(apdu.size()), response.data(), &n);
        EXPECT_EQ(n, response.size());
        EXPECT_TRUE(response.Untouched());
        return r;
    };
    EXPECT_EQ(send(Q8_TypeACpuTransmit), Q8_E_DEVICE_61) << "empty field";
    EXPECT_EQ(send(Q8_TypeBCpuTransmit), Q8_E_DEVICE_61) << "empty field";
    for (const Interface& itf : kInterfaces) {
        SCOPED_TRACE(itf.family);
        Insert(itf.family);
        // Two errors are told apart here: 65 means the card has not been activated, 66 that it is
        // active but not one this call can talk to.
        EXPECT_EQ(send(itf.transmit), Q8_E_DEVICE_65) << "before activation";
        Activate();
        EXPECT_EQ(send(itf.other), Q8_E_DEVICE_66) << "the other interface";
        ASSERT_EQ(Q8_RfcDeactivate(handle), Q8_OK);
        EXPECT_EQ(send(itf.transmit), Q8_E_DEVICE_65) << "after deactivation";
        ASSERT_EQ(Q8_MoveCard(handle, '0'), Q8_OK);
        Control("remove");
    }
    Insert("mifare1k");
    Activate();
    // The card activates and is found by a Type A poll, yet it takes no APDUs, so the Type A call
    // gets the same error as a card of the wrong interface.
    EXPECT_EQ(send(Q8_TypeACpuTransmit), Q8_E_DEVICE_66);
}

TEST_F(ContactlessTest, ActivationStartsTheCardAfresh) {
    Insert("typea");
    Connect();
    Activate();
    const Bytes verify = {0x00, 0x20, 0x00, 0x01, 0x04, '1', '2', '3', '4'};
    const Bytes selectSecret = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x10, 0x02};
    const Bytes readSecret = {0x00, 0xB0, 0x00, 0x00, 0x02};
    // Returns the whole response, data and status word together, so 'Q' '8' 90 00 compares as four
    // bytes.
    auto exchange = [&](const Bytes& apdu) {
        uint8_t response[64];
        uint32_t n = sizeof response;
        EXPECT_EQ(Q8_TypeACpuTransmit(handle, apdu.data(), static_cast<uint32_t>(apdu.size()),
                                      response, &n),
                  Q8_OK);
        return Bytes(response, response + n);
    };
    // Application, PIN, then the protected file: with all three done, the read below succeeds.
    for (const Bytes& a : {kSelectApp, verify, selectSecret})
        ASSERT_EQ(exchange(a), (Bytes{0x90, 0x00}));
    EXPECT_EQ(exchange(readSecret), (Bytes{'Q', '8', 0x90, 0x00}));
    Activate();  // again: the PIN is no longer verified, the MF is current
    // 69 86 says that no file is selected, so the selection was lost. That alone would not show
    // whether the PIN state was lost too.
    EXPECT_EQ(exchange(readSecret), (Bytes{0x69, 0x86}));
    // Selects the file again but leaves out the PIN. The read then fails with 69 82, security
    // status not satisfied, which proves the verification is gone as well.
    for (const Bytes& a : {kSelectApp, selectSecret}) ASSERT_EQ(exchange(a), (Bytes{0x90, 0x00}));
    EXPECT_EQ(exchange(readSecret), (Bytes{0x69, 0x82}));
}

TEST_F(ContactlessTest, ResponseCapacityEqualAndOneLess) {
    Insert("typeb");
    Connect();
    Activate();
    // The echo instruction answers its data and 90 00: 200 + 2 bytes.
    Bytes apdu = {0x00, 0xEE, 0x00, 0x00, 200};
    for (int i = 0; i < 200; ++i) apdu.push_back(static_cast<uint8_t>(i));
    // Skips the five header bytes (class, instruction, P1, P2 and the length 200), leaving the
    // data that the card echoes.
    Bytes expected(apdu.begin() + 5, apdu.end());
    expected.push_back(0x90);
    expected.push_back(0x00);

    Guarded exact(202);
    uint32_t n = 202;
    ASSERT_EQ(Q8_TypeBCpuTransmit(handle, apdu.data(), static_cast<uint32_t>(apdu.size()),
                                  exact.data(), &n),
              Q8_OK);
    EXPECT_EQ(n, 202u);
    EXPECT_EQ(exact.First(n), expected);
    EXPECT_TRUE(exact.GuardsIntact());

    // Room for 202 bytes but a count of 201, so a write in spite of the short count would show in
    // the buffer.
    Guarded small(202);
    n = 201;
    EXPECT_EQ(Q8_TypeBCpuTransmit(handle, apdu.data(), static_cast<uint32_t>(apdu.size()),
                                  small.data(), &n),
              Q8_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 201u);
    EXPECT_TRUE(small.Untouched());

    // A negative reply leaves the response alone too.
    Fault("negative 65 once");
    // Back to a sufficient capacity, so that the error can only come from the reader's negative
    // reply.
    n = 202;
    EXPECT_EQ(Q8_TypeBCpuTransmit(handle, apdu.data(), static_cast<uint32_t>(apdu.size()),
                                  small.data(), &n),
              Q8_E_DEVICE_65);
    EXPECT_EQ(n, 202u);
    EXPECT_TRUE(small.Untouched());
}

TEST_F(ContactlessTest, LongestApduReachesTheReader) {
    Insert("typea");
    Connect();
    Activate();
    emu->ClearLog();
    // One byte more than the longest APDU allowed. Both lengths are sent from this buffer, and
    // only the length argument changes.
    Bytes apdu(1016, 0x00);
    apdu[1] = 0xEE;
    uint8_t response[64];
    uint32_t n = sizeof response;
    // 1015 bytes: LEN 1018, the largest frame; the card takes no extended
    // length, so it answers 67 00.
    ASSERT_EQ(Q8_TypeACpuTransmit(handle, apdu.data(), 1015, response, &n), Q8_OK);
    EXPECT_EQ(Bytes(response, response + n), (Bytes{0x67, 0x00}));
    ASSERT_EQ(Commands().size(), 1u);
    EXPECT_EQ(Commands()[0].size(), 1024u);
    // Bytes 2 and 3 hold LEN, high byte first: 0x03FA is 1018, the 1015 APDU bytes plus 3. The
    // frame adds six more bytes around that, which makes 1024.
    EXPECT_EQ(Commands()[0][2], 0x03);
    EXPECT_EQ(Commands()[0][3], 0xFA);
    emu->ClearLog();
    n = sizeof response;
    // One byte over the limit is refused before anything is sent, on either interface, although
    // the active card is Type A.
    EXPECT_EQ(Q8_TypeACpuTransmit(handle, apdu.data(), 1016, response, &n), Q8_E_DATA_TOO_LONG);
    EXPECT_EQ(Q8_TypeBCpuTransmit(handle, apdu.data(), 1016, response, &n), Q8_E_DATA_TOO_LONG);
    EXPECT_EQ(n, sizeof response);
    ExpectNothingSent();
}

// Fixes the order of the checks: a null pointer is reported before a bad handle, so each null
// argument gives the same error with a valid, an unknown and a null handle.
TEST_F(ContactlessTest, TransmitPointerChecksComeFirst) {
    Connect();
    const uint8_t apdu[] = {0x00, 0xEE, 0x00, 0x00};
    uint8_t response[8];
    uint32_t n = sizeof response;
    for (TransmitFn fn : {Q8_TypeACpuTransmit, Q8_TypeBCpuTransmit}) {
        // The cast gives the null the handle type; a braced list needs all its elements to be of
        // one type.
        for (Q8_HANDLE h : {handle, NotAHandle(), static_cast<Q8_HANDLE>(nullptr)}) {
            EXPECT_EQ(fn(h, nullptr, 4, response, &n), Q8_E_INVALID_PARAMETER);
            EXPECT_EQ(fn(h, apdu, 4, nullptr, &n), Q8_E_INVALID_PARAMETER);
            EXPECT_EQ(fn(h, apdu, 4, response, nullptr), Q8_E_INVALID_PARAMETER);
        }
        // With every pointer valid, the handle check is finally reached.
        EXPECT_EQ(fn(NotAHandle(), apdu, 4, response, &n), Q8_E_INVALID_HANDLE);
    }
    // Checked once after both loops: none of the refused calls may have changed the count or sent
    // a frame.
    EXPECT_EQ(n, sizeof response);
    ExpectNothingSent();
}

}  // namespace
