// The frame codec: exact frames, reply interpretation and the two maps.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "link/frame.h"
#include "q8api_results.h"
#include "reader/card_reader.h"
#include "support/scripted_port.h"

using namespace q8;
using q8test::Bytes;

namespace {

// Copies just the frameLength bytes in use; the buffer may hold remains of an earlier, longer
// frame behind them.
Bytes Built(const CCardReader& r) { return Bytes(r.frameBuffer, r.frameBuffer + r.frameLength); }

// Replies go into the same buffer that commands are built in, so loading one overwrites the last
// command. The copy is not bounded here: the reply must fit frameBuffer.
void LoadReply(CCardReader& r, const Bytes& reply) {
    std::memcpy(r.frameBuffer, reply.data(), reply.size());
    r.frameLength = static_cast<uint32_t>(reply.size());
}

// The count includes the place of the check byte itself, so with 9 the wrong EE at the end has no
// effect. Counts 1 and 0 leave nothing to XOR and give 0; a plain count - 1 on an unsigned 0 would
// run far past the frame.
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
    // Changing the address from 00 to 15 alters byte 1 and, through the XOR, the check: B2^15 =
    // A7.
    r.address = 0x15;
    ASSERT_EQ(BuildCommandFrame(r.frame(), '0', '3', nullptr, 0), Q8_OK);
    EXPECT_EQ(Built(r), (Bytes{0xF2, 0x15, 0x00, 0x03, 0x43, 0x30, 0x33, 0x03, 0xA7}));
}

// A pointer with count 0 and a count with a null pointer both give the plain frame; neither is an
// error.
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
    // Some counts tried below are larger than even this array, so the refusal has to come before
    // any data are read.
    static uint8_t data[65535];
    for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(BuildCommandFrame(r.frame(), 'Q', '3', data, 1015), Q8_OK);
    ASSERT_EQ(r.frameLength, 1024u);
    // 03 FA is 1018, the 1015 data bytes and the three command bytes.
    EXPECT_EQ(r.frameBuffer[2], 0x03);
    EXPECT_EQ(r.frameBuffer[3], 0xFA);
    EXPECT_EQ(0, std::memcmp(r.frameBuffer + 7, data, 1015));
    EXPECT_EQ(r.frameBuffer[1022], 0x03);
    EXPECT_EQ(r.frameBuffer[1023], ComputeBcc(r.frameBuffer, 1024));

    // A short frame with a known length of 9 is built first, so that the refusals below have
    // something to leave intact.
    ASSERT_EQ(BuildCommandFrame(r.frame(), '1', '0', nullptr, 0), Q8_OK);
    // The whole buffer is saved, not just the frame, so that a partial write behind the nine bytes
    // would be noticed too.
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
    // 13 is four header bytes, three command bytes, the four bytes 00 D1 01 02, ETX and BCC. ETX
    // stands at index 11, where the length byte would otherwise be.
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
    // 4 + 3 + 4 + 1 + 255 + 2 = 269, and LEN leaves out the header, ETX and BCC: 263. It needs
    // both length bytes, though n itself fits in one.
    EXPECT_EQ(r.frameLength, 269u);
    EXPECT_EQ((r.frameBuffer[2] << 8) | r.frameBuffer[3], 263);
}

// ---- MapDeviceError, against the result list -------------------------------

// A digit pair of a negative reply and the code it gives.
struct DevicePair {
    // Both digits are kept as the characters of the reply, not as numbers.
    uint8_t e1, e0;
    Q8_RESULT code;
};

// The pairs a code's meaning names ("error digits '0''3' or '6''2'").
void AddNamedPairs(std::vector<DevicePair>& pairs, Q8_RESULT code, const char* meaning) {
    // A meaning without this phrase belongs to a code that no digit pair gives, and adds nothing.
    const char* p = std::strstr(meaning, "error digits ");
    if (p == nullptr) return;
    while ((p = std::strchr(p, '\'')) != nullptr) {
        // p is on the first quote of a group such as '0''3', so the digits are at p[1] and p[4].
        // The tests run left to right and stop at the first mismatch, so a meaning that ends early
        // is not read past its end.
        ASSERT_TRUE(p[1] != '\0' && p[2] == '\'' && p[3] == '\'' && p[4] != '\0' && p[5] == '\'')
            << meaning;
        pairs.push_back({static_cast<uint8_t>(p[1]), static_cast<uint8_t>(p[4]), code});
        // Steps over the six characters of the group, so the next search finds an opening quote.
        p += 6;
    }
}

// Every pair the result list (q8api_results.h) names, with its code.
std::vector<DevicePair> PairsOfTheResultList() {
    std::vector<DevicePair> pairs;
// The list macro applies this to each of its entries, so a code added to the list is tested
// without a change here.
#define Q8_ADD_PAIRS_OF(name, value, meaning) AddNamedPairs(pairs, value, meaning);
    Q8_RESULT_LIST(Q8_ADD_PAIRS_OF)
#undef Q8_ADD_PAIRS_OF
    return pairs;
}

// Takes '0' to '9' and upper-case 'A' to 'F' only; other characters give a meaningless number.
uint8_t HexValue(uint8_t digit) {
    return static_cast<uint8_t>(digit <= '9' ? digit - '0' : digit - 'A' + 10);
}

// Each of the 65 536 pairs gives the code the list names for it; a pair the
// list does not name is an unknown error, lower-case 'a' 'b' among them.
TEST(MapDeviceError, EveryPairGivesTheCodeTheResultListNames) {
    const std::vector<DevicePair> named = PairsOfTheResultList();
    // emplace refuses a key that is already there, which is how a pair named twice is caught.
    std::map<std::pair<uint8_t, uint8_t>, Q8_RESULT> expected;
    for (const DevicePair& p : named)
        EXPECT_TRUE(expected.emplace(std::make_pair(p.e1, p.e0), p.code).second)
            << "the pair " << p.e1 << p.e0 << " is named twice";
    // The counters are wider than a byte, since a uint8_t would wrap from 255 to 0 and never end
    // the loop.
    for (unsigned e1 = 0; e1 < 256; ++e1) {
        for (unsigned e0 = 0; e0 < 256; ++e0) {
            const auto row = expected.find({static_cast<uint8_t>(e1), static_cast<uint8_t>(e0)});
            const Q8_RESULT want = row == expected.end() ? Q8_E_COMM_FAILURE : row->second;
            ASSERT_EQ(MapDeviceError(static_cast<uint8_t>(e1), static_cast<uint8_t>(e0)), want)
                << "digits 0x" << std::hex << e1 << " 0x" << e0;
        }
    }
}

// The rule behind the list: a code is 0x4E and then its two digits, and is
// named Q8_E_DEVICE_ and those digits; four pairs alone break the rule (and
// the refused parameter '0''1' has a name of its own).
TEST(MapDeviceError, CodesFollowTheirDigitsButForFourPairs) {
    // By the rule these would be 0x4E04, 0x4E62, 0x4EA0 and 0x4EA1. Note that 0x4EA1 belongs to
    // 'A''0', not to 'A''1'.
    const DevicePair irregular[] = {
        {'0', '4', 0x4E01}, {'6', '2', 0x4E03}, {'A', '0', 0x4EA1}, {'A', '1', 0x4EA2}};
    size_t irregularSeen = 0;
    // A set, because several pairs may share one code: '0''3' and '6''2' both give 0x4E03.
    std::set<Q8_RESULT> namedCodes;
    for (const DevicePair& p : PairsOfTheResultList()) {
        namedCodes.insert(p.code);
        Q8_RESULT want = 0x4E00u | static_cast<Q8_RESULT>(HexValue(p.e1) << 4 | HexValue(p.e0));
        for (const DevicePair& odd : irregular) {
            if (odd.e1 != p.e1 || odd.e0 != p.e0) continue;
            want = odd.code;
            ++irregularSeen;
        }
        EXPECT_EQ(p.code, want) << p.e1 << p.e0;
    }
    // Fails if one of the four exceptions has vanished from the list, which the loop alone would
    // not notice.
    EXPECT_EQ(irregularSeen, std::size(irregular));

    const std::string prefix = "Q8_E_DEVICE_";
    size_t deviceNames = 0;
// rfind from position 0 tests for the prefix, and the rest of the name is read as hexadecimal: a
// name ending in 10 must have the value 0x4E10.
#define Q8_CHECK_DEVICE_NAME(name, value, meaning)                                              \
    if (std::string(#name).rfind(prefix, 0) == 0) {                                             \
        ++deviceNames;                                                                          \
        EXPECT_EQ(value, 0x4E00u | std::stoul(std::string(#name).substr(prefix.size()), 0, 16)) \
            << #name;                                                                           \
        EXPECT_EQ(namedCodes.count(value), 1u) << #name << " names no digit pair";              \
    }
    Q8_RESULT_LIST(Q8_CHECK_DEVICE_NAME)
#undef Q8_CHECK_DEVICE_NAME
    EXPECT_EQ(namedCodes.size(), deviceNames + 1) << "a device code without its Q8_E_DEVICE_ name";
    EXPECT_EQ(namedCodes.count(Q8_E_INVALID_PARAMETER), 1u);
}

// Both bytes have to match. 90 01 is no success, and any word not known becomes 0x6F00.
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
    // Card mode makes no difference to a negative reply, and '0''6' is a pair that the list does
    // not name.
    EXPECT_EQ(ParseReply(r.frame(), nullptr, true, nullptr, nullptr), Q8_E_COMM_FAILURE);
    Bytes odd = q8test::Frame(0, {'X', '1', '0', '0', '0', '0'});
    LoadReply(r, odd);
    EXPECT_EQ(ParseReply(r.frame(), nullptr, false, nullptr, nullptr), Q8_E_BAD_REPLY);
}

TEST(ParseReply, StatusRecord) {
    // st0 and st1 keep their characters while st2 becomes a number. The refused rows go one past a
    // limit: '3' for the first, '2' for the second and third, and '/', which comes just before
    // '0'. They must leave the record as it was, hence the AA and 55.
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
        // The reserved bytes stay untouched even when the record is filled.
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
    // On failure len keeps the caller's capacity; it does not report the five bytes needed.
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(out[0], 0xEE);
    len = 5;
    EXPECT_EQ(ParseReply(r.frame(), nullptr, false, out, &len), Q8_OK);
    EXPECT_EQ(len, 5u);
    // The sixth byte shows that nothing is written behind the data.
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{1, 2, 3, 4, 5, 0xEE}));
    // Half a pair drops the data.
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(ParseReply(r.frame(), nullptr, false, out, nullptr), Q8_OK);
    EXPECT_EQ(out[0], 0xEE);
    len = 0;
    // A capacity of 0 is no error here, because without a buffer there is nothing to copy.
    EXPECT_EQ(ParseReply(r.frame(), nullptr, false, nullptr, &len), Q8_OK);
    EXPECT_EQ(len, 0u);
}

// The record is filled before the room for the data is checked, so callers can use the status even
// on this error.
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
    // A positive reply needs six body bytes before any data, and this one has five. With an output
    // pair that is reported as a lack of room, although four bytes are free.
    EXPECT_EQ(ParseReply(r.frame(), nullptr, false, out, &len), Q8_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(ParseReply(r.frame(), nullptr, false, nullptr, nullptr), Q8_OK);
}

// The two status words at the end are cut off and not counted as data, so six bytes come back as
// 6. When the card reports an error, len stays at 99 even if data came along, as with 62 83.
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
