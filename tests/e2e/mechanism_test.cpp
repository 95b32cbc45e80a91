// The mechanism and card type functions against the emulated reader: the
// frames they send, how they read every kind of reply (the replies the
// emulator would not give by itself come from its reply faults), and the card
// path model seen through the public API.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

using namespace q8e2e;

namespace {

// Fill byte for output arguments before a call; a byte still holding it afterwards was not
// written. It differs from the values the tests expect back: status characters '0' to '2', the
// listed type codes and 0xFF.
constexpr uint8_t kUntouched = 0x77;

// Fixture for a connected but empty reader. The helpers each send one command through the public
// API and return the decoded result, so a test can set up a card or a reply fault with Control and
// then compare short values. They check with EXPECT because gtest's ASSERT macros need a function
// returning void; after a failed call they go on and return whatever the filled buffer holds.
class Mechanism : public EmulatorTest {
protected:
    void SetUp() override {
        // The base set-up has to come first, since Connect needs the emulator it provides.
        EmulatorTest::SetUp();
        Connect();
    }

    // The reply data of the next command, whatever the command would give.
    void NextReplyData(const Bytes& data) { Control("fault reply-data " + HexOf(data) + " once"); }

    ReaderStatus Status() {
        ReaderStatus s;
        // Filled first, so that fields a failed call leaves alone come back as 0x77 bytes, which
        // match no expected status.
        std::memset(&s, kUntouched, sizeof s);
        EXPECT_EQ(Q8_GetCRStatus(handle, &s), Q8_OK);
        return s;
    }
    // The twelve sensor bytes as text. Counting from 0, the card path tests below read position 0
    // as mouth, 1 shutter open, 2 inner gate, 3 contactless, 4 contact, 7 permitted, 8 bin used, 9
    // bin full and 11 ready. Positions 5, 6 and 10 are '0' in each of their strings.
    std::string Sensors() {
        uint8_t s[12];
        std::memset(s, kUntouched, sizeof s);
        EXPECT_EQ(Q8_GetSenserDetail(handle, s), Q8_OK);
        // Built from a pointer range, not as a C string, so a zero byte would stay in the text and
        // fail the comparison instead of cutting it short.
        return std::string(s, s + 12);
    }
    // Code of the card on the contact side. 0xFF means no recognised card there, which is still a
    // successful call.
    uint8_t Icc() {
        uint8_t t = kUntouched;
        EXPECT_EQ(Q8_DetectIccType(handle, &t), Q8_OK);
        return t;
    }
    // The same for the contactless side. The two sides share code values, so 0x10 has a meaning
    // only together with the function that gave it.
    uint8_t Rfc() {
        uint8_t t = kUntouched;
        EXPECT_EQ(Q8_DetectRfcType(handle, &t), Q8_OK);
        return t;
    }
    // St0 St1 St2 as three characters, St2 shown as '0'/'1'.
    std::string StatusText() {
        // In the tests below St0 is '0' for empty, '1' for a card at the gate and '2' for a card
        // inside; St1 is '1' while insertion is permitted; St2 is 1 while the bin holds a card. So
        // "210" is a card inside, permitted, bin empty.
        const ReaderStatus s = Status();
        return {static_cast<char>(s.st0), static_cast<char>(s.st1), static_cast<char>('0' + s.st2)};
    }
};

// ---- Frames ------------------------------------------------------------------

TEST_F(Mechanism, EachFunctionSendsItsFrameOnce) {
    // Scratch outputs shared by the lambdas through reference capture. Their contents are not
    // checked here, only the frames.
    ReaderStatus status;
    uint8_t sensors[12];
    uint8_t type;
    uint8_t buf[64];
    uint32_t len;
    // In the frames written out in full, the 3 counts the bytes 0x43, command and parameter, and
    // the last byte is the XOR of those before it: F2^03^43^31^30^03 = B0. Parameters are cut to
    // their low byte, so 0x132 goes out as 0x32. A nonzero Initialize flag adds 4, whatever its
    // value: 0x30 with flag 7 gives 0x34, and 0xFE with flag 1 wraps to 0x02.
    const struct {
        const char* call;
        std::function<void()> run;
        Bytes frame;
    } rows[] = {
        {"GetCRStatus",
         [&] { Q8_GetCRStatus(handle, &status); },
         {0xF2, 0, 0, 3, 0x43, 0x31, 0x30, 3, 0xB0}},
        {"GetSenserDetail",
         [&] { Q8_GetSenserDetail(handle, sensors); },
         {0xF2, 0, 0, 3, 0x43, 0x31, 0x31, 3, 0xB1}},
        {"GetSenserDetail null", [&] { Q8_GetSenserDetail(handle, nullptr); },
         CommandFrame('1', '1')},
        {"PermitInsertion",
         [&] { Q8_PermitInsertion(handle); },
         {0xF2, 0, 0, 3, 0x43, 0x33, 0x30, 3, 0xB2}},
        {"DenieInsertion",
         [&] { Q8_DenieInsertion(handle); },
         {0xF2, 0, 0, 3, 0x43, 0x33, 0x31, 3, 0xB3}},
        {"Initialize '0' flag 1",
         [&] { Q8_Initialize(handle, '0', 1, nullptr, nullptr); },
         {0xF2, 0, 0, 3, 0x43, 0x30, 0x34, 3, 0xB5}},
        {"Initialize 0x30 flag 0",
         [&] {
             // Set inside the lambda because Initialize reads the count as the capacity of the
             // buffer, and nothing else gives it a value.
             len = sizeof buf;
             Q8_Initialize(handle, 0x30, 0, buf, &len);
         },
         CommandFrame('0', 0x30)},
        {"Initialize 0x30 flag 7", [&] { Q8_Initialize(handle, 0x30, 7, nullptr, nullptr); },
         CommandFrame('0', 0x34)},
        {"Initialize 0xFE flag 1", [&] { Q8_Initialize(handle, 0xFE, 1, nullptr, nullptr); },
         CommandFrame('0', 0x02)},
        {"Initialize 0x1FF32 flag 0", [&] { Q8_Initialize(handle, 0x1FF32, 0, nullptr, nullptr); },
         CommandFrame('0', 0x32)},
        {"MoveCard 0x132", [&] { Q8_MoveCard(handle, 0x132); }, CommandFrame('2', 0x32)},
        {"MoveCard 0xFFFFFF31", [&] { Q8_MoveCard(handle, 0xFFFFFF31u); }, CommandFrame('2', 0x31)},
        {"DetectIccType",
         [&] { Q8_DetectIccType(handle, &type); },
         {0xF2, 0, 0, 3, 0x43, 0x50, 0x30, 3, 0xD1}},
        {"DetectRfcType",
         [&] { Q8_DetectRfcType(handle, &type); },
         {0xF2, 0, 0, 3, 0x43, 0x50, 0x31, 3, 0xD0}},
    };
    for (const auto& row : rows) {
        // Emptied for each row, so the connect's command and earlier rows do not count towards the
        // one frame expected.
        emu->ClearLog();
        // The result is ignored: some of these calls are refused, such as moving a card in an
        // empty reader, yet their frame must still go out.
        row.run();
        const auto frames = Commands();
        // Two frames would mean the command was repeated. The check must stop the test, as the
        // next line reads element 0.
        ASSERT_EQ(frames.size(), 1u) << row.call;
        EXPECT_EQ(frames[0], row.frame) << row.call;
    }
}

TEST_F(Mechanism, PointerChecksComeBeforeTheLookUpAndNothingIsSent) {
    // Its address serves as a handle that is not null but was never given out by the library.
    int notAHandle = 0;
    uint8_t buf[4];
    for (Q8_HANDLE h :
         {static_cast<Q8_HANDLE>(nullptr), static_cast<Q8_HANDLE>(&notAHandle), handle}) {
        // With the two bad handles, Q8_E_INVALID_PARAMETER instead of Q8_E_INVALID_HANDLE shows
        // that the pointer is checked first. The real handle shows that the check does not depend
        // on the look-up failing.
        EXPECT_EQ(Q8_GetCRStatus(h, nullptr), Q8_E_INVALID_PARAMETER);
        // A buffer without a count is refused because its capacity is unknown. The opposite case,
        // a count or nothing at all without a buffer, is allowed.
        EXPECT_EQ(Q8_Initialize(h, '0', 0, buf, nullptr), Q8_E_INVALID_PARAMETER);
        EXPECT_EQ(Q8_DetectIccType(h, nullptr), Q8_E_INVALID_PARAMETER);
        EXPECT_EQ(Q8_DetectRfcType(h, nullptr), Q8_E_INVALID_PARAMETER);
    }
    // This is an absolute count, so it relies on the set-up leaving the counter at zero after its
    // connect.
    EXPECT_EQ(emu->Stats().goodFrames, 0u);
}

TEST_F(Mechanism, UnknownHandleIsRefusedWithTheCallersDataUntouched) {
    int notAHandle = 0;
    ReaderStatus status;
    std::memset(&status, kUntouched, sizeof status);
    uint8_t sensors[12];
    std::memset(sensors, kUntouched, sizeof sensors);
    uint8_t buf[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    uint32_t len = 4;
    uint8_t icc = kUntouched, rfc = kUntouched;
    for (Q8_HANDLE h : {static_cast<Q8_HANDLE>(nullptr), static_cast<Q8_HANDLE>(&notAHandle)}) {
        EXPECT_EQ(Q8_GetCRStatus(h, &status), Q8_E_INVALID_HANDLE);
        EXPECT_EQ(Q8_GetSenserDetail(h, sensors), Q8_E_INVALID_HANDLE);
        // A null sensor buffer is a valid argument, so the handle is what gets refused here,
        // unlike the null pointers of the test before.
        EXPECT_EQ(Q8_GetSenserDetail(h, nullptr), Q8_E_INVALID_HANDLE);
        EXPECT_EQ(Q8_Initialize(h, '0', 0, buf, &len), Q8_E_INVALID_HANDLE);
        EXPECT_EQ(Q8_Initialize(h, '0', 0, nullptr, nullptr), Q8_E_INVALID_HANDLE);
        EXPECT_EQ(Q8_MoveCard(h, '1'), Q8_E_INVALID_HANDLE);
        EXPECT_EQ(Q8_PermitInsertion(h), Q8_E_INVALID_HANDLE);
        EXPECT_EQ(Q8_DenieInsertion(h), Q8_E_INVALID_HANDLE);
        EXPECT_EQ(Q8_DetectIccType(h, &icc), Q8_E_INVALID_HANDLE);
        EXPECT_EQ(Q8_DetectRfcType(h, &rfc), Q8_E_INVALID_HANDLE);
    }
    EXPECT_EQ(emu->Stats().goodFrames, 0u);
    EXPECT_EQ(status.st0, kUntouched);
    // St2 is a 32-bit integer, so four fill bytes read back as 0x77777777.
    EXPECT_EQ(status.st2, static_cast<int32_t>(0x77777777));
    EXPECT_EQ(sensors[0], kUntouched);
    EXPECT_EQ(buf[0], kUntouched);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(icc, kUntouched);
    EXPECT_EQ(rfc, kUntouched);
}

// ---- The status record ---------------------------------------------------------

TEST_F(Mechanism, StatusRecordFromTheStatusBytes) {
    // St0 may be '0' to '2', St1 and St2 '0' or '1'. The first two are stored as the characters
    // received and St2 as a number: "101" gives 0x31, 0x30 and 1. In the refused rows the last
    // three columns are not used.
    const struct {
        const char* bytes;
        Q8_RESULT result;
        uint8_t st0, st1;
        int32_t st2;
    } rows[] = {
        {"211", Q8_OK, 0x32, 0x31, 1},    {"000", Q8_OK, 0x30, 0x30, 0},
        {"101", Q8_OK, 0x31, 0x30, 1},    {"210", Q8_OK, 0x32, 0x31, 0},
        {"300", Q8_E_BAD_REPLY, 0, 0, 0},  // St0 past '2'
        {"/00", Q8_E_BAD_REPLY, 0, 0, 0},  // St0 below '0'
        {"020", Q8_E_BAD_REPLY, 0, 0, 0},  // St1 past '1'
        {"002", Q8_E_BAD_REPLY, 0, 0, 0},  // St2 past '1'
        {"00/", Q8_E_BAD_REPLY, 0, 0, 0},
    };
    for (const auto& row : rows) {
        Control(std::string("fault reply-status ") + row.bytes + " once");
        ReaderStatus s;
        std::memset(&s, kUntouched, sizeof s);
        EXPECT_EQ(Q8_GetCRStatus(handle, &s), row.result) << row.bytes;
        if (row.result == Q8_OK) {
            EXPECT_EQ(s.st0, row.st0) << row.bytes;
            EXPECT_EQ(s.st1, row.st1) << row.bytes;
            EXPECT_EQ(s.st2, row.st2) << row.bytes;
        } else {
            // The record is filled completely or not at all. In "002" St0 and St1 are good, yet
            // they must not be stored, because St2 is not.
            EXPECT_EQ(s.st0, kUntouched) << row.bytes;
            EXPECT_EQ(s.st1, kUntouched) << row.bytes;
            EXPECT_EQ(s.st2, static_cast<int32_t>(0x77777777)) << row.bytes;
        }
        EXPECT_EQ(s.reserved[0], kUntouched) << row.bytes;  // never written
        EXPECT_EQ(s.reserved[1], kUntouched) << row.bytes;
    }
}

TEST_F(Mechanism, StatusIgnoresDataAfterTheStatusBytes) {
    Control("fault reply-data 0102030405 once");
    // Both faults are set before a single command is sent, so its reply carries status 201 and
    // five data bytes together.
    Control("fault reply-status 201 once");
    const ReaderStatus s = Status();
    EXPECT_EQ(s.st0, '2');
    EXPECT_EQ(s.st1, '0');
    EXPECT_EQ(s.st2, 1);
}

// ---- The sensor block ----------------------------------------------------------

TEST_F(Mechanism, SensorBlockLengthRules) {
    const Bytes twelve = {'1', '0', '1', '1', '0', '0', '1', '0', '1', '0', '0', '1'};
    // Short data are copied and then reported as a bad reply; more than twelve bytes are refused
    // before copying.
    const struct {
        size_t count;
        bool withBuffer;
        Q8_RESULT result;
        size_t copied;  // leading bytes of the buffer that hold the data
    } rows[] = {
        {12, true, Q8_OK, 12},
        {11, true, Q8_E_BAD_REPLY, 11},  // the shorter data are copied all the same
        {1, true, Q8_E_BAD_REPLY, 1},
        {0, true, Q8_E_BAD_REPLY, 0},
        {13, true, Q8_E_BUFFER_TOO_SMALL, 0},  // nothing copied
        {40, true, Q8_E_BUFFER_TOO_SMALL, 0},
        {12, false, Q8_OK, 0},
        {11, false, Q8_OK, 0},  // without a buffer any positive reply will do
        {13, false, Q8_OK, 0},
        {0, false, Q8_OK, 0},
    };
    for (const auto& row : rows) {
        Bytes data;
        // Bytes past the twelfth run on from 'M' ('A' + 12), unlike the '0' and '1' of the block
        // and the fill byte, so a stray one would show in the buffer.
        for (size_t i = 0; i < row.count; ++i)
            data.push_back(i < 12 ? twelve[i] : static_cast<uint8_t>('A' + i));
        NextReplyData(data);
        // Four bytes longer than the block, so that a write just past the twelfth byte is seen.
        uint8_t buf[16];
        std::memset(buf, kUntouched, sizeof buf);
        EXPECT_EQ(Q8_GetSenserDetail(handle, row.withBuffer ? buf : nullptr), row.result)
            << row.count << (row.withBuffer ? " with buffer" : " without");
        for (size_t i = 0; i < sizeof buf; ++i) {
            // The data are indexed only below row.copied, which must therefore never exceed
            // row.count in the table.
            const uint8_t want = i < row.copied ? data[i] : kUntouched;
            EXPECT_EQ(buf[i], want) << row.count << " byte " << i;
        }
    }
}

// ---- Initialize and its reply data ---------------------------------------------

TEST_F(Mechanism, InitializeReplyDataAndCapacity) {
    const Bytes five = {1, 2, 3, 4, 5};
    // The count is the capacity on entry and the length on success: 8 becomes 5. When the buffer
    // is too small it keeps its value and does not report the size needed, so 4 stays 4 and 0
    // stays 0.
    const struct {
        uint32_t capacity;
        Q8_RESULT result;
        uint32_t lenAfter;
    } rows[] = {
        {4, Q8_E_BUFFER_TOO_SMALL, 4},
        {0, Q8_E_BUFFER_TOO_SMALL, 0},
        {5, Q8_OK, 5},
        {8, Q8_OK, 5},
    };
    for (const auto& row : rows) {
        NextReplyData(five);
        uint8_t buf[8];
        std::memset(buf, kUntouched, sizeof buf);
        uint32_t len = row.capacity;
        EXPECT_EQ(Q8_Initialize(handle, '2', 0, buf, &len), row.result) << row.capacity;
        EXPECT_EQ(len, row.lenAfter) << row.capacity;
        // Too small a buffer gets nothing, not even the four bytes that would fit.
        const size_t copied = row.result == Q8_OK ? 5 : 0;
        for (size_t i = 0; i < sizeof buf; ++i)
            EXPECT_EQ(buf[i], i < copied ? five[i] : kUntouched) << row.capacity << " byte " << i;
    }

    // Without a buffer the data are dropped and the count is not touched.
    NextReplyData(five);
    uint32_t len = 3;
    EXPECT_EQ(Q8_Initialize(handle, '2', 0, nullptr, &len), Q8_OK);
    EXPECT_EQ(len, 3u);
    NextReplyData(five);
    // With no buffer the count pointer may be null as well.
    EXPECT_EQ(Q8_Initialize(handle, '2', 0, nullptr, nullptr), Q8_OK);

    // No data: the count becomes 0.
    uint8_t buf[8];
    len = sizeof buf;
    EXPECT_EQ(Q8_Initialize(handle, '2', 0, buf, &len), Q8_OK);
    EXPECT_EQ(len, 0u);
}

// Flag 1 turns '2' (0x32) into '6' (0x36), and the emulator answers that code with its
// identification text.
TEST_F(Mechanism, InitializePlusFourCarriesTheIdentification) {
    const std::string id = "Q8EMU MECHANISM 1.0";
    uint8_t buf[32];
    uint32_t len = sizeof buf;
    ASSERT_EQ(Q8_Initialize(handle, '2', 1, buf, &len), Q8_OK);
    EXPECT_EQ(std::string(buf, buf + len), id);
    // The text has 19 characters. A capacity of 18 is refused and 19 is enough, so no room is
    // needed for a terminating zero.
    len = static_cast<uint32_t>(id.size() - 1);
    EXPECT_EQ(Q8_Initialize(handle, '2', 1, buf, &len), Q8_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, id.size() - 1);
    len = static_cast<uint32_t>(id.size());
    EXPECT_EQ(Q8_Initialize(handle, '6', 0, buf, &len), Q8_OK);  // the same byte on the line
    EXPECT_EQ(len, id.size());
}

// ---- Card type detection -------------------------------------------------------

TEST_F(Mechanism, TypeTablesOfBothSides) {
    // Contact side: '1' is known with '0' and '1'; '2' with '0' gives 0x20 and with other second
    // bytes 0x21, even 0x00 or 0xFF; '3' with a digit up to '8' gives 0x30 plus the digit, so
    // '3','5' is 0x35. Contactless side: only 10, 11, 12, 20 and 30 are known. The rest gives
    // 0xFF.
    const struct {
        uint8_t d0, d1;
        uint8_t icc, rfc;
    } rows[] = {
        {'1', '0', 0x10, 0x10}, {'1', '1', 0x11, 0x11},   {'1', '2', 0xFF, 0x12},
        {'1', '3', 0xFF, 0xFF}, {'1', '9', 0xFF, 0xFF},   {'1', 0x00, 0xFF, 0xFF},
        {'2', '0', 0x20, 0x20}, {'2', '1', 0x21, 0xFF},   {'2', '7', 0x21, 0xFF},
        {'2', 'Z', 0x21, 0xFF}, {'2', 0x00, 0x21, 0xFF},  {'2', 0xFF, 0x21, 0xFF},
        {'3', '0', 0x30, 0x30}, {'3', '1', 0x31, 0xFF},   {'3', '5', 0x35, 0xFF},
        {'3', '8', 0x38, 0xFF}, {'3', '9', 0xFF, 0xFF},   {'3', '/', 0xFF, 0xFF},
        {'3', 'A', 0xFF, 0xFF}, {'0', '0', 0xFF, 0xFF},   {'4', '0', 0xFF, 0xFF},
        {'9', '9', 0xFF, 0xFF}, {0x01, 0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF},
    };
    for (const auto& row : rows) {
        for (bool contactless : {false, true}) {
            // Set inside the inner loop because the fault serves one reply, and each side sends
            // its own command.
            NextReplyData({row.d0, row.d1});
            uint8_t type = kUntouched;
            const Q8_RESULT r =
                contactless ? Q8_DetectRfcType(handle, &type) : Q8_DetectIccType(handle, &type);
            // A pair outside the tables is not an error: the call succeeds and the type says 0xFF.
            EXPECT_EQ(r, Q8_OK) << std::hex << int(row.d0) << " " << int(row.d1);
            EXPECT_EQ(type, contactless ? row.rfc : row.icc)
                << (contactless ? "rfc " : "icc ") << std::hex << int(row.d0) << " " << int(row.d1);
        }
    }
}

TEST_F(Mechanism, TypeNeedsExactlyTwoDigits) {
    // Too few bytes and too many give different errors: one byte is a bad reply, three do not fit
    // the two expected. Neither case writes the type, not even as 0xFF.
    const struct {
        Bytes data;
        Q8_RESULT result;
    } rows[] = {
        {{}, Q8_E_BAD_REPLY},
        {{'1'}, Q8_E_BAD_REPLY},
        {{'1', '0', '0'}, Q8_E_BUFFER_TOO_SMALL},
    };
    for (const auto& row : rows) {
        for (bool contactless : {false, true}) {
            NextReplyData(row.data);
            uint8_t type = kUntouched;
            const Q8_RESULT r =
                contactless ? Q8_DetectRfcType(handle, &type) : Q8_DetectIccType(handle, &type);
            EXPECT_EQ(r, row.result) << row.data.size() << (contactless ? " rfc" : " icc");
            EXPECT_EQ(type, kUntouched) << row.data.size();
        }
    }
}

// ---- Negative and malformed replies ----------------------------------------------

struct Call {
    const char* name;
    std::function<Q8_RESULT(Q8_HANDLE)> run;
};

// The outputs in these lambdas are left unset on purpose of the result alone being compared.
// Initialize uses '2', which leaves a card where it is, and MoveCard uses '1', which an empty
// reader refuses.
std::vector<Call> AllEight() {
    return {
        {"GetCRStatus",
         [](Q8_HANDLE h) {
             ReaderStatus s;
             return Q8_GetCRStatus(h, &s);
         }},
        {"GetSenserDetail",
         [](Q8_HANDLE h) {
             uint8_t s[12];
             return Q8_GetSenserDetail(h, s);
         }},
        {"Initialize",
         [](Q8_HANDLE h) {
             uint8_t b[8];
             uint32_t n = 8;
             return Q8_Initialize(h, '2', 0, b, &n);
         }},
        {"MoveCard", [](Q8_HANDLE h) { return Q8_MoveCard(h, '1'); }},
        {"PermitInsertion", [](Q8_HANDLE h) { return Q8_PermitInsertion(h); }},
        {"DenieInsertion", [](Q8_HANDLE h) { return Q8_DenieInsertion(h); }},
        {"DetectIccType",
         [](Q8_HANDLE h) {
             uint8_t t;
             return Q8_DetectIccType(h, &t);
         }},
        {"DetectRfcType",
         [](Q8_HANDLE h) {
             uint8_t t;
             return Q8_DetectRfcType(h, &t);
         }},
    };
}

TEST_F(Mechanism, NegativeRepliesGiveTheDeviceErrorOfTheirDigits) {
    // The error's name does not always repeat the digits: 62 gives Q8_E_DEVICE_03 and A0 gives
    // Q8_E_DEVICE_A1. Digits 01 and 04 share Q8_E_INVALID_PARAMETER with the library's own pointer
    // checks, so a caller cannot tell the two sources apart by the result.
    const struct {
        const char* digits;
        Q8_RESULT result;
    } rows[] = {
        {"01", Q8_E_INVALID_PARAMETER}, {"04", Q8_E_INVALID_PARAMETER}, {"10", Q8_E_DEVICE_10},
        {"13", Q8_E_DEVICE_13},         {"62", Q8_E_DEVICE_03},         {"A0", Q8_E_DEVICE_A1},
        {"99", Q8_E_COMM_FAILURE},  // digits the library does not know
    };
    for (const Call& call : AllEight()) {
        for (const auto& row : rows) {
            // Set again for each pair of call and digits, since one reply uses it up.
            Control(std::string("fault negative ") + row.digits + " once");
            EXPECT_EQ(call.run(handle), row.result) << call.name << " " << row.digits;
        }
    }
}

TEST_F(Mechanism, NegativeRepliesLeaveTheCallersDataUntouched) {
    // Set to last, because the five calls below must all be refused.
    Control("fault negative 10 always");
    ReaderStatus status;
    std::memset(&status, kUntouched, sizeof status);
    EXPECT_EQ(Q8_GetCRStatus(handle, &status), Q8_E_DEVICE_10);
    EXPECT_EQ(status.st0, kUntouched);
    uint8_t sensors[12];
    std::memset(sensors, kUntouched, sizeof sensors);
    EXPECT_EQ(Q8_GetSenserDetail(handle, sensors), Q8_E_DEVICE_10);
    EXPECT_EQ(sensors[0], kUntouched);
    // Only the first byte gets the fill value, the others become 0; the check below looks at that
    // byte alone.
    uint8_t buf[8] = {kUntouched};
    uint32_t len = sizeof buf;
    EXPECT_EQ(Q8_Initialize(handle, '2', 1, buf, &len), Q8_E_DEVICE_10);
    // The count still holds the capacity of 8, so a caller must look at the result before taking
    // it as a length.
    EXPECT_EQ(len, sizeof buf);
    EXPECT_EQ(buf[0], kUntouched);
    uint8_t type = kUntouched;
    EXPECT_EQ(Q8_DetectIccType(handle, &type), Q8_E_DEVICE_10);
    EXPECT_EQ(Q8_DetectRfcType(handle, &type), Q8_E_DEVICE_10);
    EXPECT_EQ(type, kUntouched);
}

TEST_F(Mechanism, ReplyOfNeitherTypeIsBadReply) {
    for (const Call& call : AllEight()) {
        Control("fault bad-type 51 once");
        EXPECT_EQ(call.run(handle), Q8_E_BAD_REPLY) << call.name;
        // The second call runs without the fault and shows that the bad reply left nothing behind.
        // MoveCard then fails for its own reason, the reader being empty. Comparing with a
        // std::string compares the text, not the two pointers.
        EXPECT_EQ(call.run(handle), call.name == std::string("MoveCard") ? Q8_E_DEVICE_10 : Q8_OK)
            << call.name << ": the next call is unaffected";
    }
}

// ---- The card path, through the public API ---------------------------------------

TEST_F(Mechanism, EmptyReaderAfterConnect) {
    // After a connect insertion is refused and the bin is empty, which the tests below take as
    // their starting point.
    EXPECT_EQ(StatusText(), "000");
    EXPECT_EQ(Sensors(), "000000000001");  // only "ready"
    EXPECT_EQ(Icc(), 0xFF);
    EXPECT_EQ(Rfc(), 0xFF);
    EXPECT_EQ(Q8_MoveCard(handle, '1'), Q8_E_DEVICE_10);  // no card to move
    EXPECT_EQ(Q8_MoveCard(handle, '0'), Q8_E_DEVICE_10);
    EXPECT_EQ(Q8_MoveCard(handle, '3'), Q8_E_DEVICE_10);
}

TEST_F(Mechanism, CardOfferedWhileRefusedStaysAtTheGateUntilPermitted) {
    ASSERT_EQ(Q8_DenieInsertion(handle), Q8_OK);
    Control("insert cpu");
    // At the gate, with St1 '0' for refused.
    EXPECT_EQ(StatusText(), "100");
    EXPECT_EQ(Sensors(), "100000000001");  // mouth
    EXPECT_EQ(Icc(), 0xFF);                // contacts reach no card at the gate

    ASSERT_EQ(Q8_PermitInsertion(handle), Q8_OK);  // the waiting card is drawn in
    EXPECT_EQ(StatusText(), "210");
    EXPECT_EQ(Sensors(), "001010010001");  // inner gate, contact, permitted
    EXPECT_EQ(Icc(), 0x10);
}

TEST_F(Mechanism, CardOfferedWhilePermittedGoesInAtOnce) {
    ASSERT_EQ(Q8_PermitInsertion(handle), Q8_OK);
    EXPECT_EQ(Sensors(), "010000010001");  // shutter open, permitted
    Control("insert sle4442");
    EXPECT_EQ(StatusText(), "210");
    EXPECT_EQ(Icc(), 0x20);
    ASSERT_EQ(Q8_DenieInsertion(handle), Q8_OK);  // refusing later does not push it out
    // Only St1 changes, from "210" to "200"; St0 stays '2' because the card is still inside.
    EXPECT_EQ(StatusText(), "200");
}

TEST_F(Mechanism, EachSideReachesOnlyACardAtItsPosition) {
    // Contact card: the contact side sees it at the contact position only.
    Control("insert cpu contact");
    EXPECT_EQ(Icc(), 0x10);
    EXPECT_EQ(Rfc(), 0xFF);
    // Code '2' takes the card to the contactless position, away from the contacts.
    ASSERT_EQ(Q8_MoveCard(handle, '2'), Q8_OK);
    EXPECT_EQ(Sensors(), "001100000001");  // inner gate, contactless
    EXPECT_EQ(Icc(), 0xFF);
    EXPECT_EQ(Rfc(), 0xFF);  // a contact card does not answer over the air
    // Back to the gate first, as the emulator refuses to remove a card that is inside.
    ASSERT_EQ(Q8_MoveCard(handle, '0'), Q8_OK);
    Control("remove");

    // Contactless card: taken in to the contact position, seen over the air
    // only once it is at the contactless position.
    ASSERT_EQ(Q8_PermitInsertion(handle), Q8_OK);
    Control("insert mifare4k");
    EXPECT_EQ(Icc(), 0xFF);
    EXPECT_EQ(Rfc(), 0xFF);
    ASSERT_EQ(Q8_MoveCard(handle, '2'), Q8_OK);
    EXPECT_EQ(Rfc(), 0x12);
    EXPECT_EQ(Icc(), 0xFF);
}

TEST_F(Mechanism, EveryFamilyAnswersItsTypeOnItsSide) {
    // The code alone does not name the family: 0x10 is both cpu and typea, and 0x20 both sle4442
    // and typeb. That is why each row also says which side must answer.
    const struct {
        const char* family;
        bool contactless;
        uint8_t code;
    } rows[] = {
        {"cpu", false, 0x10},     {"sle4442", false, 0x20}, {"sle4428", false, 0x21},
        {"i2c", false, 0x35},     {"typea", true, 0x10},    {"typeb", true, 0x20},
        {"mifare1k", true, 0x11}, {"mifare4k", true, 0x12},
    };
    for (const auto& row : rows) {
        // "inside" puts the card where its own side can read it, so no move is needed before the
        // type is asked.
        Control(std::string("insert ") + row.family + " inside");
        EXPECT_EQ(row.contactless ? Rfc() : Icc(), row.code) << row.family;
        EXPECT_EQ(row.contactless ? Icc() : Rfc(), 0xFF) << row.family;
        // The card has to leave before the next row, because the emulator holds one card at a
        // time.
        ASSERT_EQ(Q8_MoveCard(handle, '0'), Q8_OK) << row.family;
        Control("remove");
    }
}

TEST_F(Mechanism, EjectHoldsTheCardAtTheGateAndPermitDoesNotTakeItBack) {
    ASSERT_EQ(Q8_PermitInsertion(handle), Q8_OK);
    Control("insert cpu");
    ASSERT_EQ(Q8_MoveCard(handle, '0'), Q8_OK);
    EXPECT_EQ(StatusText(), "110");
    EXPECT_EQ(Sensors(), "110000010001");  // mouth, shutter open, permitted
    // A card offered from outside is drawn in by this same command, but one that was ejected stays
    // at the gate. The model must keep the two cases apart although St0 is '1' in both.
    ASSERT_EQ(Q8_PermitInsertion(handle), Q8_OK);
    EXPECT_EQ(StatusText(), "110");              // left for the person to take
    ASSERT_EQ(Q8_MoveCard(handle, '0'), Q8_OK);  // at the gate already
    ASSERT_EQ(Q8_MoveCard(handle, '1'), Q8_OK);  // the host may take it back in
    EXPECT_EQ(StatusText(), "210");
    ASSERT_EQ(Q8_Initialize(handle, '0', 0, nullptr, nullptr), Q8_OK);  // initialise and eject
    EXPECT_EQ(StatusText(), "110");
    Control("remove");
    // St1 is still '1': neither the ejecting Initialize nor taking the card away ends the
    // permission.
    EXPECT_EQ(StatusText(), "010");
}

TEST_F(Mechanism, CaptureFillsTheBin) {
    Control("insert cpu inside");
    ASSERT_EQ(Q8_MoveCard(handle, '3'), Q8_OK);
    EXPECT_EQ(StatusText(), "001");
    EXPECT_EQ(Sensors(), "000000001001");                 // bin used
    EXPECT_EQ(Q8_MoveCard(handle, '1'), Q8_E_DEVICE_10);  // the card is gone

    Control("insert typea inside");
    ASSERT_EQ(Q8_Initialize(handle, '1', 0, nullptr, nullptr), Q8_OK);  // initialise and capture
    // St2 says only that the bin is in use, so a second card does not change it.
    EXPECT_EQ(StatusText(), "001");

    Control("insert i2c gate");  // capture takes a card at the gate too
    ASSERT_EQ(Q8_MoveCard(handle, '3'), Q8_OK);
    Control("bin empty");
    EXPECT_EQ(StatusText(), "000");
}

TEST_F(Mechanism, FullBinRefusesACaptureAndTheCardStays) {
    // Ten captures fill the bin. Each one also clears the card path, which lets the next insert
    // succeed.
    for (int i = 0; i < 10; ++i) {
        Control("insert cpu inside");
        ASSERT_EQ(Q8_MoveCard(handle, '3'), Q8_OK) << i;
    }
    Control("insert mifare1k inside");
    EXPECT_EQ(Sensors(), "001100001101");  // inner gate, contactless, bin used, bin full
    EXPECT_EQ(Q8_MoveCard(handle, '3'), Q8_E_DEVICE_13);
    // Code '1' captures as part of initialising, so it meets the same full bin and must give the
    // same error.
    EXPECT_EQ(Q8_Initialize(handle, '1', 0, nullptr, nullptr), Q8_E_DEVICE_13);
    EXPECT_EQ(StatusText(), "201");
    // The card still answers on the contactless side, so the refused captures did not shift it
    // within the reader either.
    EXPECT_EQ(Rfc(), 0x11);
}

TEST_F(Mechanism, InitializeKeepLeavesTheCardWhereItIs) {
    Control("insert typeb inside");
    ASSERT_EQ(Q8_Initialize(handle, '2', 0, nullptr, nullptr), Q8_OK);
    // St1 is '0' because this test never permits insertion; the card was placed inside directly.
    EXPECT_EQ(StatusText(), "200");
    EXPECT_EQ(Rfc(), 0x20);
    // The connect command changes nothing either.
    ASSERT_EQ(Q8_Initialize(handle, '3', 0, nullptr, nullptr), Q8_OK);
    EXPECT_EQ(Rfc(), 0x20);
}

TEST_F(Mechanism, UnknownParameterCodesAreRefused) {
    Control("insert cpu inside");
    // The library sends the code as it is and the reader refuses it, so this
    // Q8_E_INVALID_PARAMETER comes from a negative reply, not from a check before sending.
    EXPECT_EQ(Q8_MoveCard(handle, '4'), Q8_E_INVALID_PARAMETER);
    EXPECT_EQ(Q8_MoveCard(handle, 0x00), Q8_E_INVALID_PARAMETER);
    EXPECT_EQ(Q8_Initialize(handle, '7', 0, nullptr, nullptr), Q8_E_INVALID_PARAMETER);
    EXPECT_EQ(Q8_Initialize(handle, '3', 1, nullptr, nullptr),
              Q8_E_INVALID_PARAMETER);  // '7' again
    // 0xFE plus 4 wraps to 0x02, which the reader does not know.
    EXPECT_EQ(Q8_Initialize(handle, 0xFE, 1, nullptr, nullptr), Q8_E_INVALID_PARAMETER);
    EXPECT_EQ(StatusText(), "200");  // nothing moved
    // St0 alone would not show a move from one inner position to another; a contact card that
    // still answers here has stayed at the contacts.
    EXPECT_EQ(Icc(), 0x10);
}

TEST_F(Mechanism, OperatorCommandsThatTheStateForbids) {
    Control("insert cpu inside");
    // Execute is called directly because the test needs the text of the emulator's answer, where a
    // refusal contains "error:".
    EXPECT_NE(emu->Execute("insert sle4442").find("error:"),
              std::string::npos);                                         // one card at a time
    EXPECT_NE(emu->Execute("remove").find("error:"), std::string::npos);  // it is inside
    EXPECT_NE(emu->Execute("insert nosuchcard").find("error:"), std::string::npos);
    // The first card is still in place and readable after the three refused commands.
    EXPECT_EQ(Icc(), 0x10);
}

}  // namespace
