// Mifare Classic end to end: the ten card commands' reply rules (with fault
// injection for what a correct card never answers), and the card model seen
// through the public API: authentication per sector, access bits, value
// blocks, key change, the reader's key store, dumps.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "contactless_helpers.h"

using namespace q8e2e;

namespace {

using Key = std::array<uint8_t, 6>;
const Key kTransport = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Key kKeyA = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
const Key kKeyB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
constexpr int32_t kSelA = 0;  // passwordSelect 0: P1 01, key A in the emulator
constexpr int32_t kSelB = 1;

// Access bytes 6..8 for the conditions (C1 C2 C3 packed as C1<<2|C2<<1|C3) of
// groups 0..3: every bit with its inverted copy.
Bytes AccessBytes(const std::array<uint8_t, 4>& c) {
    uint8_t c1 = 0, c2 = 0, c3 = 0;
    for (int g = 0; g < 4; ++g) {
        c1 |= static_cast<uint8_t>(((c[g] >> 2) & 1) << g);
        c2 |= static_cast<uint8_t>(((c[g] >> 1) & 1) << g);
        c3 |= static_cast<uint8_t>((c[g] & 1) << g);
    }
    return {static_cast<uint8_t>((~c2 & 0xF) << 4 | (~c1 & 0xF)),
            static_cast<uint8_t>(c1 << 4 | (~c3 & 0xF)), static_cast<uint8_t>(c3 << 4 | c2)};
}

Bytes Trailer(const Key& a, const Bytes& access, uint8_t gpb, const Key& b) {
    Bytes t = Concat(Bytes(a.begin(), a.end()), access);
    t.push_back(gpb);
    return Concat(t, Bytes(b.begin(), b.end()));
}

Bytes Le32Block(uint32_t v, uint8_t address) {
    const uint32_t n = ~v;
    Bytes b;
    for (uint32_t w : {v, n, v})
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    for (uint8_t a :
         {address, static_cast<uint8_t>(~address), address, static_cast<uint8_t>(~address)})
        b.push_back(a);
    return b;
}

class MifareTest : public ContactlessTest {
protected:
    void SetUp() override {
        ContactlessTest::SetUp();
        Insert("mifare1k");
        Connect();
        Activate();
    }
    Q8_RESULT Auth(uint8_t sector, int32_t sel, const Key& key) {
        return Q8_MfVerifyPassword(handle, sector, sel, key.data());
    }
    Q8_RESULT Read(uint8_t sector, uint8_t block, uint8_t length, Bytes* out = nullptr) {
        uint8_t data[256];
        uint32_t n = sizeof data;
        const Q8_RESULT r = Q8_MfReadSector(handle, sector, block, length, data, &n);
        if (out != nullptr) *out = r == Q8_OK ? Bytes(data, data + n) : Bytes{};
        return r;
    }
    Bytes ReadOk(uint8_t sector, uint8_t block, uint8_t length = 16) {
        Bytes b;
        EXPECT_EQ(Read(sector, block, length, &b), Q8_OK)
            << "sector " << int(sector) << " block " << int(block);
        return b;
    }
    Q8_RESULT Write(uint8_t sector, uint8_t block, const Bytes& data) {
        return Q8_MfWriteSector(handle, sector, block, static_cast<uint32_t>(data.size()),
                                data.data());
    }
};

// ---- Reply rules -------------------------------------------------------------

struct MfCall {
    const char* name;
    std::function<Q8_RESULT(Q8_HANDLE)> call;
    bool readsData;  // copies reply data to the caller
};

uint8_t gData[64];
uint32_t gCount;
int32_t gValue;
const uint8_t kKey6[6] = {1, 2, 3, 4, 5, 6};
const uint8_t kBlock[16] = {};

const MfCall kTen[] = {
    {"verify", [](Q8_HANDLE h) { return Q8_MfVerifyPassword(h, 1, 0, kKey6); }, false},
    {"update", [](Q8_HANDLE h) { return Q8_MfUpdatePassword(h, 1, kKey6); }, false},
    {"load", [](Q8_HANDLE h) { return Q8_MfLoadPassword(h, 1, 0); }, false},
    {"download", [](Q8_HANDLE h) { return Q8_MfDownloadPassword(h, 1, 0, kKey6); }, false},
    {"read", [](Q8_HANDLE h) { return Q8_MfReadSector(h, 1, 0, 16, gData, &gCount); }, true},
    {"write", [](Q8_HANDLE h) { return Q8_MfWriteSector(h, 1, 1, 16, kBlock); }, false},
    {"init_value", [](Q8_HANDLE h) { return Q8_MfInitializeValue(h, 1, 1, 7); }, false},
    {"read_value", [](Q8_HANDLE h) { return Q8_MfReadValue(h, 1, 1, &gValue); }, true},
    {"increment", [](Q8_HANDLE h) { return Q8_MfIncrementValue(h, 1, 1, 1); }, false},
    {"decrement", [](Q8_HANDLE h) { return Q8_MfDecrementValue(h, 1, 1, 1); }, false},
};

TEST_F(MifareTest, StatusWordsBecomeResultCodesInEveryCommand) {
    const struct {
        const char* sw;
        Q8_RESULT result;
    } words[] = {
        {"6F02", 0x6F02}, {"6A82", 0x6F00}, {"6F01", 0x6F01}, {"6B00", 0x6B00},
        {"6700", 0x6700}, {"6981", 0x6F00}, {"9001", 0x6F00},
    };
    for (const MfCall& c : kTen) {
        for (const auto& w : words) {
            SCOPED_TRACE(std::string(c.name) + " " + w.sw);
            // Data before the word must not matter either.
            Fault(std::string("reply-data 0102030405") + w.sw + " once");
            std::memset(gData, 0x5A, sizeof gData);
            gCount = 16;
            gValue = 0x5A5A5A5A;
            EXPECT_EQ(c.call(handle), w.result);
            EXPECT_EQ(gCount, 16u);
            EXPECT_EQ(gData[0], 0x5A);
            EXPECT_EQ(gValue, 0x5A5A5A5A);
        }
    }
}

TEST_F(MifareTest, WritesIgnoreDataBeforeTheSuccessWord) {
    for (const MfCall& c : kTen) {
        if (c.readsData) continue;
        SCOPED_TRACE(c.name);
        Fault("reply-data AABBCC9000 once");
        EXPECT_EQ(c.call(handle), Q8_OK);
    }
}

TEST_F(MifareTest, NegativeAndMalformedRepliesInEveryCommand) {
    for (const MfCall& c : kTen) {
        SCOPED_TRACE(c.name);
        Fault("negative 61 once");
        EXPECT_EQ(c.call(handle), Q8_E_DEVICE_61);
        Fault("bad-type 4D once");
        EXPECT_EQ(c.call(handle), Q8_E_BAD_REPLY);
        Fault("negative 04 once");
        EXPECT_EQ(c.call(handle), Q8_E_INVALID_PARAMETER);
    }
}

TEST_F(MifareTest, ReadValueTakesExactlyFourBytes) {
    const struct {
        const char* data;
        Q8_RESULT result;
        int32_t value;
    } rows[] = {
        {"640000009000", Q8_OK, 100},         {"785634129000", Q8_OK, 0x12345678},
        {"FFFFFFFF9000", Q8_OK, -1},          {"0000809000", Q8_E_BAD_REPLY, 0x5A5A5A5A},
        {"9000", Q8_E_BAD_REPLY, 0x5A5A5A5A}, {"64000000009000", Q8_E_BUFFER_TOO_SMALL, 0x5A5A5A5A},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.data);
        Fault(std::string("reply-data ") + row.data + " once");
        int32_t value = 0x5A5A5A5A;
        EXPECT_EQ(Q8_MfReadValue(handle, 1, 2, &value), row.result);
        EXPECT_EQ(value, row.value);
    }
}

TEST_F(MifareTest, ReadSectorCapacityAndCount) {
    ASSERT_EQ(Auth(1, kSelA, kTransport), Q8_OK);
    Guarded exact(48);
    uint32_t n = 48;
    ASSERT_EQ(Q8_MfReadSector(handle, 1, 0, 48, exact.data(), &n), Q8_OK);
    EXPECT_EQ(n, 48u);
    EXPECT_EQ(exact.First(48), Bytes(48, 0x00));
    EXPECT_TRUE(exact.GuardsIntact());

    Guarded small(48);
    n = 47;
    EXPECT_EQ(Q8_MfReadSector(handle, 1, 0, 48, small.data(), &n), Q8_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 47u);
    EXPECT_TRUE(small.Untouched());

    // The count is what came back, not what was asked for.
    Fault("reply-data 0102039000 once");
    Guarded three(48);
    n = 48;
    ASSERT_EQ(Q8_MfReadSector(handle, 1, 0, 16, three.data(), &n), Q8_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(three.First(4), (Bytes{1, 2, 3, kFill}));

    // Length 0 sends no length byte; the card then reads one block.
    emu->ClearLog();
    Bytes block;
    ASSERT_EQ(Read(1, 0, 0, &block), Q8_OK);
    EXPECT_EQ(block.size(), 16u);
    ASSERT_EQ(Commands().size(), 1u);
    EXPECT_EQ(Commands()[0], RfFrame('3', {0x00, 0xB0, 0x01, 0x00}));
}

TEST_F(MifareTest, PointerChecksComeBeforeTheHandle) {
    emu->ClearLog();
    uint8_t data[16];
    uint32_t n = sizeof data;
    for (Q8_HANDLE h : {handle, NotAHandle(), static_cast<Q8_HANDLE>(nullptr)}) {
        EXPECT_EQ(Q8_MfReadSector(h, 1, 0, 16, nullptr, &n), Q8_E_INVALID_PARAMETER);
        EXPECT_EQ(Q8_MfReadSector(h, 1, 0, 16, data, nullptr), Q8_E_INVALID_PARAMETER);
        EXPECT_EQ(Q8_MfWriteSector(h, 1, 1, 16, nullptr), Q8_E_INVALID_PARAMETER);
        EXPECT_EQ(Q8_MfReadValue(h, 1, 1, nullptr), Q8_E_INVALID_PARAMETER);
    }
    // The key functions do not check their key: an invalid handle is what counts.
    EXPECT_EQ(Q8_MfVerifyPassword(NotAHandle(), 1, 0, nullptr), Q8_E_INVALID_HANDLE);
    EXPECT_EQ(Q8_MfUpdatePassword(NotAHandle(), 1, nullptr), Q8_E_INVALID_HANDLE);
    EXPECT_EQ(Q8_MfDownloadPassword(NotAHandle(), 1, 0, nullptr), Q8_E_INVALID_HANDLE);
    EXPECT_EQ(Q8_MfLoadPassword(NotAHandle(), 1, 0), Q8_E_INVALID_HANDLE);
    EXPECT_EQ(Q8_MfReadSector(NotAHandle(), 1, 0, 16, data, &n), Q8_E_INVALID_HANDLE);
    EXPECT_EQ(Q8_MfWriteSector(NotAHandle(), 1, 1, 0, data), Q8_E_INVALID_HANDLE);
    EXPECT_EQ(Q8_MfInitializeValue(NotAHandle(), 1, 1, 0), Q8_E_INVALID_HANDLE);
    EXPECT_EQ(Q8_MfIncrementValue(NotAHandle(), 1, 1, 0), Q8_E_INVALID_HANDLE);
    EXPECT_EQ(Q8_MfDecrementValue(NotAHandle(), 1, 1, 0), Q8_E_INVALID_HANDLE);
    int32_t value = 0;
    EXPECT_EQ(Q8_MfReadValue(NotAHandle(), 1, 1, &value), Q8_E_INVALID_HANDLE);
    EXPECT_EQ(n, sizeof data);
    ExpectNothingSent();
}

// A null key, and a write of length 0, reach the card as frames it refuses.
TEST_F(MifareTest, MissingKeyAndEmptyWriteAreRefusedByTheCard) {
    const struct {
        const char* name;
        std::function<Q8_RESULT(Q8_HANDLE)> call;
        Bytes data;
    } rows[] = {
        {"verify",
         [](Q8_HANDLE h) { return Q8_MfVerifyPassword(h, 2, 0, nullptr); },
         {0x00, 0x20, 0x01, 0x02, 0x06}},
        {"update",
         [](Q8_HANDLE h) { return Q8_MfUpdatePassword(h, 2, nullptr); },
         {0x00, 0xD5, 0x00, 0x02, 0x06}},
        {"download",
         [](Q8_HANDLE h) { return Q8_MfDownloadPassword(h, 2, 7, nullptr); },
         {0x00, 0xD0, 0x00, 0x02, 0x06}},
        {"write_0",
         [](Q8_HANDLE h) { return Q8_MfWriteSector(h, 2, 1, 0, kBlock); },
         {0x00, 0xD1, 0x02, 0x01}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        emu->ClearLog();
        EXPECT_EQ(row.call(handle), Q8_E_CARD_6700);
        ASSERT_EQ(Commands().size(), 1u);
        EXPECT_EQ(Commands()[0], RfFrame('3', row.data));
    }
}

TEST_F(MifareTest, ReaderRefusesCardCommandsItCannotDeliver) {
    ASSERT_EQ(Q8_RfcDeactivate(handle), Q8_OK);
    EXPECT_EQ(Auth(1, kSelA, kTransport), Q8_E_DEVICE_65) << "not activated";
    ASSERT_EQ(Q8_MoveCard(handle, '0'), Q8_OK);
    Control("remove");
    EXPECT_EQ(Auth(1, kSelA, kTransport), Q8_E_DEVICE_61) << "no card";
    EXPECT_EQ(Read(1, 0, 16), Q8_E_DEVICE_61);
    // The key store is the reader's: a download needs no card.
    EXPECT_EQ(Q8_MfDownloadPassword(handle, 1, kSelA, kTransport.data()), Q8_OK);
    Insert("typea");
    Activate();
    EXPECT_EQ(Auth(1, kSelA, kTransport), Q8_E_DEVICE_66) << "a CPU card";
}

// ---- The card through the public API ----------------------------------------

TEST_F(MifareTest, SectorNotAuthenticatedRefusesEverything) {
    const Bytes data(16, 0x11);
    EXPECT_EQ(Read(1, 0, 16), Q8_E_CARD_6F01) << "nothing authenticated";
    EXPECT_EQ(Write(1, 1, data), Q8_E_CARD_6F01);

    ASSERT_EQ(Auth(1, kSelA, kTransport), Q8_OK);
    EXPECT_EQ(Write(1, 1, data), Q8_OK);
    EXPECT_EQ(ReadOk(1, 1), data);
    EXPECT_EQ(Read(2, 0, 16), Q8_E_CARD_6F01) << "another sector";
    EXPECT_EQ(Write(2, 1, data), Q8_E_CARD_6F01);
    EXPECT_EQ(Q8_MfInitializeValue(handle, 2, 1, 5), Q8_E_CARD_6F01);
    int32_t value = 0x5A;
    EXPECT_EQ(Q8_MfReadValue(handle, 2, 1, &value), Q8_E_CARD_6F01);
    EXPECT_EQ(value, 0x5A);
    EXPECT_EQ(Q8_MfUpdatePassword(handle, 2, kKeyA.data()), Q8_E_CARD_6F01);

    // A wrong key ends the session: sector 1 is closed again.
    EXPECT_EQ(Auth(2, kSelA, kKeyA), Q8_E_CARD_6F01);
    EXPECT_EQ(Read(1, 1, 16), Q8_E_CARD_6F01);

    // So does a new activation.
    ASSERT_EQ(Auth(1, kSelA, kTransport), Q8_OK);
    Activate();
    EXPECT_EQ(Read(1, 1, 16), Q8_E_CARD_6F01);

    // Beyond the card.
    EXPECT_EQ(Auth(16, kSelA, kTransport), Q8_E_CARD_6B00);
    ASSERT_EQ(Auth(1, kSelA, kTransport), Q8_OK);
    EXPECT_EQ(Read(1, 4, 16), Q8_E_CARD_6B00);
    EXPECT_EQ(Read(1, 2, 48), Q8_E_CARD_6700) << "past the sector's last block";
}

TEST_F(MifareTest, AccessBitsRefuseWhatTheyShould) {
    // Sector 2: block 0 read AB / write B (100), block 1 read only (010),
    // block 2 never (111), trailer 011: key B not readable, so it is a key;
    // only key B changes keys and access bits.
    const Bytes access = AccessBytes({0b100, 0b010, 0b111, 0b011});
    ASSERT_EQ(Auth(2, kSelA, kTransport), Q8_OK);
    ASSERT_EQ(Write(2, 0, Bytes(16, 0x20)), Q8_OK);
    ASSERT_EQ(Write(2, 1, Bytes(16, 0x21)), Q8_OK);
    ASSERT_EQ(Write(2, 2, Bytes(16, 0x22)), Q8_OK);
    ASSERT_EQ(Write(2, 3, Trailer(kKeyA, access, 0x69, kKeyB)), Q8_OK);

    ASSERT_EQ(Auth(2, kSelA, kKeyA), Q8_OK);
    EXPECT_EQ(ReadOk(2, 0), Bytes(16, 0x20));
    EXPECT_EQ(Write(2, 0, Bytes(16, 0x30)), Q8_E_CARD_6F02);
    EXPECT_EQ(ReadOk(2, 1), Bytes(16, 0x21));
    EXPECT_EQ(Write(2, 1, Bytes(16, 0x31)), Q8_E_CARD_6F02);
    EXPECT_EQ(Read(2, 2, 16), Q8_E_CARD_6F02);
    EXPECT_EQ(Read(2, 0, 48), Q8_E_CARD_6F02) << "a read touching block 2";
    EXPECT_EQ(Write(2, 2, Bytes(16, 0x32)), Q8_E_CARD_6F02);
    // The trailer reads with key A as zeros where this key may not read it.
    Bytes expectedTrailer = Concat(Bytes(6, 0x00), access);
    expectedTrailer.push_back(0x69);
    expectedTrailer = Concat(expectedTrailer, Bytes(6, 0x00));
    EXPECT_EQ(ReadOk(2, 3), expectedTrailer);
    EXPECT_EQ(Q8_MfUpdatePassword(handle, 2, kTransport.data()), Q8_E_CARD_6F02)
        << "key A may not write itself";

    ASSERT_EQ(Auth(2, kSelB, kKeyB), Q8_OK);
    EXPECT_EQ(Write(2, 0, Bytes(16, 0x40)), Q8_OK);
    EXPECT_EQ(ReadOk(2, 0), Bytes(16, 0x40));
    EXPECT_EQ(Write(2, 1, Bytes(16, 0x41)), Q8_E_CARD_6F02);
    EXPECT_EQ(Read(2, 2, 16), Q8_E_CARD_6F02);
    EXPECT_EQ(Q8_MfIncrementValue(handle, 2, 0, 1), Q8_E_CARD_6F02) << "100 grants no increment";

    // What the card holds: the refused writes changed nothing.
    const Bytes dump = CardDump();
    ASSERT_EQ(dump.size(), 1024u);
    EXPECT_EQ(Bytes(dump.begin() + 8 * 16, dump.begin() + 9 * 16), Bytes(16, 0x40));
    EXPECT_EQ(Bytes(dump.begin() + 9 * 16, dump.begin() + 10 * 16), Bytes(16, 0x21));
    EXPECT_EQ(Bytes(dump.begin() + 10 * 16, dump.begin() + 11 * 16), Bytes(16, 0x22));
    EXPECT_EQ(Bytes(dump.begin() + 11 * 16, dump.begin() + 12 * 16),
              Trailer(kKeyA, access, 0x69, kKeyB));
}

TEST_F(MifareTest, ReadableKeyBOpensNothing) {
    // The transport trailer lets key A read key B: key B is data there.
    ASSERT_EQ(Auth(3, kSelB, kTransport), Q8_OK);
    EXPECT_EQ(Read(3, 0, 16), Q8_E_CARD_6F02);
    EXPECT_EQ(Write(3, 0, Bytes(16, 1)), Q8_E_CARD_6F02);
    EXPECT_EQ(Q8_MfUpdatePassword(handle, 3, kKeyB.data()), Q8_E_CARD_6F02);
}

TEST_F(MifareTest, ValueBlockSurvivesIncrementAndDecrement) {
    ASSERT_EQ(Auth(1, kSelA, kTransport), Q8_OK);
    ASSERT_EQ(Q8_MfInitializeValue(handle, 1, 1, 1000), Q8_OK);
    ASSERT_EQ(Q8_MfIncrementValue(handle, 1, 1, 250), Q8_OK);
    ASSERT_EQ(Q8_MfDecrementValue(handle, 1, 1, 100), Q8_OK);
    int32_t value = 0;
    ASSERT_EQ(Q8_MfReadValue(handle, 1, 1, &value), Q8_OK);
    EXPECT_EQ(value, 1150);
    // Value, complement, value, then the block's address (sector 1 block 1 is
    // block 5 of the card) with its complement, twice.
    EXPECT_EQ(ReadOk(1, 1), Le32Block(1150, 5));

    // Below zero and back: two's complement, complements still intact.
    ASSERT_EQ(Q8_MfDecrementValue(handle, 1, 1, 1151), Q8_OK);
    ASSERT_EQ(Q8_MfReadValue(handle, 1, 1, &value), Q8_OK);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(ReadOk(1, 1), Le32Block(0xFFFFFFFFu, 5));
    ASSERT_EQ(Q8_MfInitializeValue(handle, 1, 2, -2000000000), Q8_OK);
    EXPECT_EQ(ReadOk(1, 2), Le32Block(static_cast<uint32_t>(-2000000000), 6));

    // A block not in value format is refused and left as it was.
    const Bytes plain(16, 0x77);
    ASSERT_EQ(Write(1, 0, plain), Q8_OK);
    EXPECT_EQ(Q8_MfIncrementValue(handle, 1, 0, 1), Q8_E_CARD_STATUS);
    EXPECT_EQ(Q8_MfDecrementValue(handle, 1, 0, 1), Q8_E_CARD_STATUS);
    value = 0x5A;
    EXPECT_EQ(Q8_MfReadValue(handle, 1, 0, &value), Q8_E_CARD_STATUS);
    EXPECT_EQ(value, 0x5A);
    EXPECT_EQ(ReadOk(1, 0), plain);
    // A value operation on a trailer is refused.
    EXPECT_EQ(Q8_MfInitializeValue(handle, 1, 3, 1), Q8_E_CARD_6F02);
    // The manufacturer block is never written.
    ASSERT_EQ(Auth(0, kSelA, kTransport), Q8_OK);
    EXPECT_EQ(Q8_MfInitializeValue(handle, 0, 0, 1), Q8_E_CARD_6F02);
    EXPECT_EQ(Write(0, 0, Bytes(16, 0)), Q8_E_CARD_6F02);
}

TEST_F(MifareTest, KeyChangeThenReauthentication) {
    ASSERT_EQ(Auth(4, kSelA, kTransport), Q8_OK);
    ASSERT_EQ(Write(4, 0, Bytes(16, 0x44)), Q8_OK);
    ASSERT_EQ(Q8_MfUpdatePassword(handle, 4, kKeyA.data()), Q8_OK);
    // The session goes on with the key it started with.
    EXPECT_EQ(ReadOk(4, 0), Bytes(16, 0x44));

    Activate();
    EXPECT_EQ(Auth(4, kSelA, kTransport), Q8_E_CARD_6F01) << "the old key";
    ASSERT_EQ(Auth(4, kSelA, kKeyA), Q8_OK);
    EXPECT_EQ(ReadOk(4, 0), Bytes(16, 0x44));
    // Key A never reads back; the card holds it.
    const Bytes trailer = ReadOk(4, 3);
    ASSERT_EQ(trailer.size(), 16u);
    EXPECT_EQ(Bytes(trailer.begin(), trailer.begin() + 6), Bytes(6, 0x00));
    const Bytes dump = CardDump();
    EXPECT_EQ(Bytes(dump.begin() + 19 * 16, dump.begin() + 19 * 16 + 6),
              Bytes(kKeyA.begin(), kKeyA.end()));
    // Other sectors keep theirs.
    EXPECT_EQ(Auth(5, kSelA, kTransport), Q8_OK);
}

TEST_F(MifareTest, ReaderKeyStoreDownloadThenLoad) {
    ASSERT_EQ(Q8_MfDownloadPassword(handle, 6, kSelA, kTransport.data()), Q8_OK);
    ASSERT_EQ(Q8_MfDownloadPassword(handle, 7, kSelA, kKeyA.data()), Q8_OK);  // not the card's key
    ASSERT_EQ(Q8_MfLoadPassword(handle, 6, kSelA), Q8_OK);
    EXPECT_EQ(ReadOk(6, 0), Bytes(16, 0x00));
    EXPECT_EQ(Q8_MfLoadPassword(handle, 7, kSelA), Q8_E_CARD_6F01);
    EXPECT_EQ(Read(6, 0, 16), Q8_E_CARD_6F01) << "the failed load ended the session";
    EXPECT_EQ(Q8_MfLoadPassword(handle, 8, kSelA), Q8_E_CARD_STATUS) << "nothing stored";
    EXPECT_EQ(Q8_MfLoadPassword(handle, 6, kSelB), Q8_E_CARD_STATUS) << "only key A stored";
    EXPECT_EQ(Q8_MfDownloadPassword(handle, 40, kSelA, kKeyA.data()), Q8_E_CARD_6B00);

    // The store belongs to the reader: another card finds the keys there.
    ASSERT_EQ(Q8_MoveCard(handle, '0'), Q8_OK);
    Control("remove");
    Insert("mifare4k");
    Activate();
    ASSERT_EQ(Q8_MfLoadPassword(handle, 6, kSelA), Q8_OK);
    EXPECT_EQ(ReadOk(6, 1), Bytes(16, 0x00));
}

TEST_F(MifareTest, LargeSectorsOfThe4K) {
    ASSERT_EQ(Q8_MoveCard(handle, '0'), Q8_OK);
    Control("remove");
    Insert("mifare4k");
    Activate();
    ASSERT_EQ(Auth(32, kSelA, kTransport), Q8_OK);
    Bytes trailer(6, 0x00);
    for (uint8_t b : {0xFF, 0x07, 0x80, 0x69}) trailer.push_back(b);
    trailer.insert(trailer.end(), 6, 0xFF);
    EXPECT_EQ(ReadOk(32, 15), trailer);
    EXPECT_EQ(ReadOk(32, 0, 255).size(), 255u);
    EXPECT_EQ(Read(32, 16, 16), Q8_E_CARD_6B00);
    ASSERT_EQ(Auth(39, kSelA, kTransport), Q8_OK);
    ASSERT_EQ(Q8_MfInitializeValue(handle, 39, 14, 42), Q8_OK);
    // Block 14 of sector 39 is block 128 + 7 * 16 + 14 = 254 of the card.
    EXPECT_EQ(ReadOk(39, 14), Le32Block(42, 254));
    EXPECT_EQ(Auth(40, kSelA, kTransport), Q8_E_CARD_6B00);
}

// ---- Dumps in and out of the emulator ------------------------------------

TEST_F(MifareTest, DumpsLoadAndSaveRaw) {
    ASSERT_EQ(Auth(1, kSelA, kTransport), Q8_OK);
    ASSERT_EQ(Write(1, 0, Bytes(16, 0xC1)), Q8_OK);
    ASSERT_EQ(Q8_MfUpdatePassword(handle, 1, kKeyA.data()), Q8_OK);
    const Bytes original = CardDump();
    ASSERT_EQ(original.size(), 1024u);
    EXPECT_EQ(Bytes(original.begin(), original.begin() + 4), (Bytes{0x51, 0x38, 0x4B, 0x01}));

    // Into a fresh card of the same size.
    ASSERT_EQ(Q8_MoveCard(handle, '0'), Q8_OK);
    Control("remove");
    const std::string path = TempPath("original");
    ASSERT_TRUE(WriteFile(path, original));
    Control("mf load " + path);  // no card: a new one in the field
    EXPECT_EQ(CardDump(), original);
    Activate();
    ASSERT_EQ(Auth(1, kSelA, kKeyA), Q8_OK);
    EXPECT_EQ(ReadOk(1, 0), Bytes(16, 0xC1));

    // A dump of the other size does not fit this card; nor does a broken file.
    const std::string big = TempPath("big");
    Bytes four(4096, 0x00);
    std::copy(original.begin(), original.begin() + 16, four.begin());
    ASSERT_TRUE(WriteFile(big, four));
    EXPECT_NE(emu->Execute("mf load " + big).find("error"), std::string::npos);
    const std::string odd = TempPath("odd");
    ASSERT_TRUE(WriteFile(odd, {'s', 'h', 'o', 'r', 't'}));
    EXPECT_NE(emu->Execute("mf load " + odd).find("error"), std::string::npos);
    EXPECT_EQ(CardDump(), original);
}

}  // namespace
