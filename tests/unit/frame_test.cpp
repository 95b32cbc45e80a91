// The frame codec: exact frames, reply interpretation and the two maps.
#include <gtest/gtest.h>

#include <cstring>

#include "link/frame.h"
#include "reader/card_reader.h"
#include "support/scripted_port.h"

using namespace q8;
using q8test::Bytes;

namespace {

Bytes Built(const CCardReader& r) { return Bytes(r.frameBuffer, r.frameBuffer + r.frameLength); }

void LoadReply(CCardReader& r, const Bytes& reply) {
    std::memcpy(r.frameBuffer, reply.data(), reply.size());
    r.frameLength = static_cast<uint32_t>(reply.size());
}

TEST(ComputeBcc, XorsAllButTheLastByte) {
    const uint8_t frame[] = {0xF2, 0x00, 0x00, 0x03, 0x43, 0x30, 0x33, 0x03, 0xEE};
    EXPECT_EQ(ComputeBcc(frame, 9), 0xB2);
    EXPECT_EQ(ComputeBcc(frame, 1), 0);
    EXPECT_EQ(ComputeBcc(frame, 0), 0);
    EXPECT_EQ(ComputeBcc(frame, 2), 0xF2);
}

TEST(BuildCommandFrame, ConnectFrameCarriesTheAddress) {
    CCardReader r;
    ASSERT_EQ(BuildCommandFrame(r.frame(), '0', '3', nullptr, 0), Q8_OK);
    EXPECT_EQ(Built(r), (Bytes{0xF2, 0x00, 0x00, 0x03, 0x43, 0x30, 0x33, 0x03, 0xB2}));
    r.address = 0x15;
    ASSERT_EQ(BuildCommandFrame(r.frame(), '0', '3', nullptr, 0), Q8_OK);
    EXPECT_EQ(Built(r), (Bytes{0xF2, 0x15, 0x00, 0x03, 0x43, 0x30, 0x33, 0x03, 0xA7}));
}

TEST(BuildCommandFrame, DataNeedsBothPointerAndCount) {
    CCardReader r;
    const uint8_t data[] = {0x30};
    const Bytes plain{0xF2, 0x00, 0x00, 0x03, 0x43, 0x51, 0x30, 0x03, 0xD0};
    ASSERT_EQ(BuildCommandFrame(r.frame(), 'Q', '0', data, 0), Q8_OK);
    EXPECT_EQ(Built(r), plain);
    ASSERT_EQ(BuildCommandFrame(r.frame(), 'Q', '0', nullptr, 5), Q8_OK);
    EXPECT_EQ(Built(r), plain);
    ASSERT_EQ(BuildCommandFrame(r.frame(), 'Q', '0', data, 1), Q8_OK);
    EXPECT_EQ(Built(r), (Bytes{0xF2, 0x00, 0x00, 0x04, 0x43, 0x51, 0x30, 0x30, 0x03, 0xE7}));
}

TEST(BuildCommandFrame, LargestFrameFillsTheBufferAndOneMoreIsRefused) {
    CCardReader r;
    static uint8_t data[65535];
    for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(BuildCommandFrame(r.frame(), 'Q', '3', data, 1015), Q8_OK);
    ASSERT_EQ(r.frameLength, 1024u);
    EXPECT_EQ(r.frameBuffer[2], 0x03);
    EXPECT_EQ(r.frameBuffer[3], 0xFA);
    EXPECT_EQ(0, std::memcmp(r.frameBuffer + 7, data, 1015));
    EXPECT_EQ(r.frameBuffer[1022], 0x03);
    EXPECT_EQ(r.frameBuffer[1023], ComputeBcc(r.frameBuffer, 1024));

    ASSERT_EQ(BuildCommandFrame(r.frame(), '1', '0', nullptr, 0), Q8_OK);
    const Bytes before(r.frameBuffer, r.frameBuffer + kFrameBufferSize);
    // Past 16 bits too: 0x10005 must not pass as 5 bytes, nor 0xFFFFFFFF wrap
    // 3 + n to a small LEN.
    for (uint32_t n :
         {1016u, 1017u, 4096u, 65535u, 0x10000u, 0x10005u, 0x7FFFFFFFu, 0xFFFFFFFDu, 0xFFFFFFFFu}) {
        EXPECT_EQ(BuildCommandFrame(r.frame(), 'Q', '3', data, n), Q8_E_DATA_TOO_LONG) << n;
        EXPECT_EQ(r.frameLength, 9u);
        EXPECT_EQ(Bytes(r.frameBuffer, r.frameBuffer + kFrameBufferSize), before);
    }
}

TEST(BuildCardCommandFrame, ThreeShapes) {
    CCardReader r;
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    // Le form: the read of a Mifare block.
    BuildCardCommandFrame(r.frame(), 0x60, '3', 0xB0, 0x01, 0x00, 0x10, nullptr);
    EXPECT_EQ(Built(r), (Bytes{0xF2, 0x00, 0x00, 0x08, 0x43, 0x60, 0x33, 0x00, 0xB0, 0x01, 0x00,
                               0x10, 0x03, 0x48}));
    // n = 0: no length byte, and the data pointer is ignored.
    BuildCardCommandFrame(r.frame(), 0x60, '3', 0xD1, 0x01, 0x02, 0, data);
    EXPECT_EQ(r.frameLength, 13u);
    EXPECT_EQ(r.frameBuffer[3], 7);
    EXPECT_EQ(r.frameBuffer[11], 0x03);
    // n with no data: the last byte before ETX is Le.
    BuildCardCommandFrame(r.frame(), 'S', '3', 0x20, 0x03, 0x01, 6, nullptr);
    EXPECT_EQ(r.frameBuffer[3], 8);
    EXPECT_EQ(r.frameBuffer[11], 6);
    EXPECT_EQ(r.frameBuffer[12], 0x03);
    // Lc and data: the value initialisation example.
    const uint8_t value[4] = {0x78, 0x56, 0x34, 0x12};
    BuildCardCommandFrame(r.frame(), 0x60, '3', 0xD2, 0x01, 0x02, 4, value);
    EXPECT_EQ(Built(r), (Bytes{0xF2, 0x00, 0x00, 0x0C, 0x43, 0x60, 0x33, 0x00, 0xD2, 0x01, 0x02,
                               0x04, 0x78, 0x56, 0x34, 0x12, 0x03, 0x30}));
    // The longest card command.
    static uint8_t big[255];
    BuildCardCommandFrame(r.frame(), 'T', '3', 0xD0, 0, 0, 255, big);
    EXPECT_EQ(r.frameLength, 269u);
    EXPECT_EQ((r.frameBuffer[2] << 8) | r.frameBuffer[3], 263);
}

TEST(MapDeviceError, EveryRowAndItsNeighbours) {
    const struct {
        char e1, e0;
        Q8_RESULT code;
    } rows[] = {
        {'0', '0', 0x4E00},
        {'0', '1', 0x4E01},
        {'0', '2', 0x4E02},
        {'0', '3', 0x4E03},
        {'0', '4', 0x4E01},
        {'0', '5', 0x4E05},
        {'1', '0', 0x4E10},
        {'1', '2', 0x4E12},
        {'1', '3', 0x4E13},
        {'1', '4', 0x4E14},
        {'4', '0', 0x4E40},
        {'4', '1', 0x4E41},
        {'4', '3', 0x4E43},
        {'4', '5', 0x4E45},
        {'5', '0', 0x4E50},
        {'5', '1', 0x4E51},
        {'6', '0', 0x4E60},
        {'6', '1', 0x4E61},
        {'6', '2', 0x4E03},
        {'6', '5', 0x4E65},
        {'6', '6', 0x4E66},
        {'6', '7', 0x4E67},
        {'6', '8', 0x4E68},
        {'6', '9', 0x4E69},
        {'A', '0', 0x4EA1},
        {'A', '1', 0x4EA2},
        {'B', '0', 0x4EB0},
        // Not in the table.
        {'0', '6', Q8_E_COMM_FAILURE},
        {'1', '1', Q8_E_COMM_FAILURE},
        {'a', '0', Q8_E_COMM_FAILURE},
        {'b', '0', Q8_E_COMM_FAILURE},
        {'A', '2', Q8_E_COMM_FAILURE},
        {'4', '2', Q8_E_COMM_FAILURE},
        {'7', '0', Q8_E_COMM_FAILURE},
        {0, 0, Q8_E_COMM_FAILURE},
    };
    for (const auto& row : rows)
        EXPECT_EQ(MapDeviceError(static_cast<uint8_t>(row.e1), static_cast<uint8_t>(row.e0)),
                  row.code)
            << row.e1 << row.e0;
}

TEST(MapCardStatus, KnownWordsAndEverythingElse) {
    const struct {
        uint8_t sw1, sw2;
        Q8_RESULT code;
    } rows[] = {
        {0x90, 0x00, Q8_OK},  {0x6F, 0x01, 0x6F01}, {0x6F, 0x02, 0x6F02}, {0x6B, 0x00, 0x6B00},
        {0x67, 0x00, 0x6700}, {0x90, 0x01, 0x6F00}, {0x6F, 0x00, 0x6F00}, {0x6F, 0x03, 0x6F00},
        {0x6B, 0x01, 0x6F00}, {0x67, 0x01, 0x6F00}, {0x62, 0x83, 0x6F00}, {0x6A, 0x82, 0x6F00},
    };
    for (const auto& row : rows) EXPECT_EQ(MapCardStatus(row.sw1, row.sw2), row.code);
}

// ---- ParseReply -----------------------------------------------------------

TEST(ParseReply, NegativeAndUnknownTypes) {
    CCardReader r;
    LoadReply(r, q8test::NegativeReply('1', '0', '6', '2'));
    EXPECT_EQ(ParseReply(r.frame(), nullptr, false, nullptr, nullptr), 0x4E03u);
    LoadReply(r, q8test::NegativeReply('1', '0', '0', '6'));
    EXPECT_EQ(ParseReply(r.frame(), nullptr, true, nullptr, nullptr), Q8_E_COMM_FAILURE);
    Bytes odd = q8test::Frame(0, {'X', '1', '0', '0', '0', '0'});
    LoadReply(r, odd);
    EXPECT_EQ(ParseReply(r.frame(), nullptr, false, nullptr, nullptr), Q8_E_BAD_REPLY);
}

TEST(ParseReply, StatusRecord) {
    const struct {
        const char* st;
        Q8_RESULT result;
        uint8_t st0, st1;
        int32_t st2;
    } rows[] = {
        {"211", Q8_OK, '2', '1', 1},
        {"000", Q8_OK, '0', '0', 0},
        {"101", Q8_OK, '1', '0', 1},
        {"300", Q8_E_BAD_REPLY, 0xAA, 0xAA, 0x55},
        {"020", Q8_E_BAD_REPLY, 0xAA, 0xAA, 0x55},
        {"002", Q8_E_BAD_REPLY, 0xAA, 0xAA, 0x55},
        {"/00", Q8_E_BAD_REPLY, 0xAA, 0xAA, 0x55},
    };
    for (const auto& row : rows) {
        CCardReader r;
        LoadReply(r, q8test::PositiveReply('1', '0', {}, row.st));
        ReaderStatus s;
        std::memset(&s, 0xAA, sizeof s);
        s.st2 = 0x55;
        EXPECT_EQ(ParseReply(r.frame(), &s, false, nullptr, nullptr), row.result) << row.st;
        EXPECT_EQ(s.st0, row.st0) << row.st;
        EXPECT_EQ(s.st1, row.st1) << row.st;
        EXPECT_EQ(s.st2, row.st2) << row.st;
        EXPECT_EQ(s.reserved[0], 0xAA);
        EXPECT_EQ(s.reserved[1], 0xAA);
    }
    // Without a record the status bytes are not examined.
    CCardReader r;
    LoadReply(r, q8test::PositiveReply('1', '0', {}, "3X9"));
    EXPECT_EQ(ParseReply(r.frame(), nullptr, false, nullptr, nullptr), Q8_OK);
}

TEST(ParseReply, OutputPairRules) {
    CCardReader r;
    LoadReply(r, q8test::PositiveReply('Q', '3', {1, 2, 3, 4, 5}));
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    uint32_t len = 4;
    EXPECT_EQ(ParseReply(r.frame(), nullptr, false, out, &len), Q8_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(out[0], 0xEE);
    len = 5;
    EXPECT_EQ(ParseReply(r.frame(), nullptr, false, out, &len), Q8_OK);
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{1, 2, 3, 4, 5, 0xEE}));
    // Half a pair drops the data.
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(ParseReply(r.frame(), nullptr, false, out, nullptr), Q8_OK);
    EXPECT_EQ(out[0], 0xEE);
    len = 0;
    EXPECT_EQ(ParseReply(r.frame(), nullptr, false, nullptr, &len), Q8_OK);
    EXPECT_EQ(len, 0u);
}

TEST(ParseReply, StatusRecordStaysFilledWhenTheDataDoNotFit) {
    CCardReader r;
    LoadReply(r, q8test::PositiveReply('1', '0', {1, 2}, "111"));
    ReaderStatus s{};
    uint8_t out[1];
    uint32_t len = 1;
    EXPECT_EQ(ParseReply(r.frame(), &s, false, out, &len), Q8_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(s.st0, '1');
    EXPECT_EQ(s.st2, 1);
}

TEST(ParseReply, ReplyTooShortForItsStatusBytes) {
    CCardReader r;
    LoadReply(r, q8test::Frame(0, {'P', '1', '0', '0', '0'}));  // LEN 5: two status bytes only
    uint8_t out[4] = {0xEE};
    uint32_t len = 4;
    EXPECT_EQ(ParseReply(r.frame(), nullptr, false, out, &len), Q8_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(ParseReply(r.frame(), nullptr, false, nullptr, nullptr), Q8_OK);
}

TEST(ParseReply, CardMode) {
    const struct {
        Bytes data;
        uint8_t sw1, sw2;
        Q8_RESULT result;
        uint32_t count;
    } rows[] = {
        {{}, 0x90, 0x00, Q8_OK, 0},    {{9, 8, 7, 6, 5, 4}, 0x90, 0x00, Q8_OK, 6},
        {{1}, 0x90, 0x01, 0x6F00, 99}, {{}, 0x6F, 0x03, 0x6F00, 99},
        {{}, 0x6B, 0x01, 0x6F00, 99},  {{1, 2}, 0x62, 0x83, 0x6F00, 99},
        {{}, 0x6F, 0x02, 0x6F02, 99},  {{}, 0x67, 0x00, 0x6700, 99},
    };
    for (const auto& row : rows) {
        CCardReader r;
        LoadReply(r, q8test::CardReply(0x60, '3', row.data, row.sw1, row.sw2));
        uint8_t out[16];
        uint32_t len = 99;
        EXPECT_EQ(ParseReply(r.frame(), nullptr, true, out, &len), row.result);
        EXPECT_EQ(len, row.count);
        if (row.result == Q8_OK) {
            EXPECT_EQ(Bytes(out, out + len), row.data);
        }
    }
}

}  // namespace
