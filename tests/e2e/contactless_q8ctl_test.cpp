// q8ctl's mf dump and mf restore, run as programs against the emulator of
// this process: a card set up through the public API is dumped byte for byte,
// and the dump restores a fresh card to the same bytes.
#ifdef Q8CTL_PATH

#include <string>

#include "contactless_helpers.h"
#include "process.h"

using namespace q8e2e;

namespace {

const uint8_t kFF[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kKeyA[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
const uint8_t kKeyB[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};

class MifareToolTest : public ContactlessTest {
protected:
    std::string Port() const { return "--port " + std::to_string(emu->PortNumber()); }

    // A card that needs both keys: sector 2 has its own keys, a block only
    // key B reads, a value block, and key B hidden from key A; sector 5 only
    // a new key A; data in a few others.
    void PrepareCard() {
        Insert("mifare1k");
        Connect();
        uint8_t answer[16];
        uint32_t n = sizeof answer;
        ASSERT_EQ(Q8_RfcActivate(handle, answer, &n, 0, 0), Q8_OK);
        for (uint8_t sector : {1, 7, 15}) {
            ASSERT_EQ(Q8_MfVerifyPassword(handle, sector, 0, kFF), Q8_OK);
            uint8_t block[16];
            for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(sector * 16 + i);
            ASSERT_EQ(Q8_MfWriteSector(handle, sector, 0, 16, block), Q8_OK);
        }
        ASSERT_EQ(Q8_MfVerifyPassword(handle, 1, 0, kFF), Q8_OK);
        ASSERT_EQ(Q8_MfInitializeValue(handle, 1, 2, 1234), Q8_OK);

        ASSERT_EQ(Q8_MfVerifyPassword(handle, 2, 0, kFF), Q8_OK);
        const uint8_t secret[16] = {'O', 'N', 'L', 'Y', ' ', 'K', 'E', 'Y',
                                    ' ', 'B', 0,   0,   0,   0,   0,   0};
        ASSERT_EQ(Q8_MfWriteSector(handle, 2, 0, 16, secret), Q8_OK);
        ASSERT_EQ(Q8_MfInitializeValue(handle, 2, 1, -7), Q8_OK);
        // Groups 0..3: 011 (read and write with key B only), 110 (a value
        // block), 000, and the trailer 011 (key B hidden from key A).
        uint8_t trailer[16];
        std::copy(kKeyA, kKeyA + 6, trailer);
        const uint8_t c1 = 0b0010, c2 = 0b1011, c3 = 0b1001;
        trailer[6] = static_cast<uint8_t>((~c2 & 0xF) << 4 | (~c1 & 0xF));
        trailer[7] = static_cast<uint8_t>(c1 << 4 | (~c3 & 0xF));
        trailer[8] = static_cast<uint8_t>(c3 << 4 | c2);
        trailer[9] = 0x69;
        std::copy(kKeyB, kKeyB + 6, trailer + 10);
        ASSERT_EQ(Q8_MfWriteSector(handle, 2, 3, 16, trailer), Q8_OK);

        ASSERT_EQ(Q8_MfVerifyPassword(handle, 5, 0, kFF), Q8_OK);
        ASSERT_EQ(Q8_MfUpdatePassword(handle, 5, kKeyA), Q8_OK);

        // Key B is the only key for block 0 of sector 2.
        ASSERT_EQ(Q8_MfVerifyPassword(handle, 2, 0, kKeyA), Q8_OK);
        uint8_t data[16];
        n = sizeof data;
        ASSERT_EQ(Q8_MfReadSector(handle, 2, 0, 16, data, &n), Q8_E_CARD_6F02);
        ASSERT_EQ(Q8_Disconnect(handle), Q8_OK);
        handle = nullptr;
    }
};

TEST_F(MifareToolTest, DumpReadsEverySectorAndRestoresAnIdenticalCard) {
    PrepareCard();
    const Bytes original = CardDump();
    ASSERT_EQ(original.size(), 1024u);

    const std::string dump = TempPath("dump.mfd");
    const Outcome dumped =
        Q8ctlLine(Port() + " mf dump " + dump +
                  " --key A:A0A1A2A3A4A5 --key B:B0B1B2B3B4B5 --key FFFFFFFFFFFF --show-secrets");
    ASSERT_EQ(dumped.status, 0) << dumped.out;
    EXPECT_EQ(ReadFile(dump), original);
    EXPECT_NE(dumped.out.find("sector 2: key A A0 A1 A2 A3 A4 A5 (key #1), key B B0 B1 B2 B3 B4 "
                              "B5 (key #2), 4 of 4 blocks read"),
              std::string::npos)
        << dumped.out;

    // A fresh card of the same kind in the field.
    Connect();
    ASSERT_EQ(Q8_MoveCard(handle, '0'), Q8_OK);
    Control("remove");
    Insert("mifare1k");
    ASSERT_EQ(Q8_Disconnect(handle), Q8_OK);
    handle = nullptr;
    ASSERT_NE(CardDump(), original);

    const Outcome restored = Q8ctlLine(Port() + " mf restore " + dump);
    ASSERT_EQ(restored.status, 0) << restored.out;
    EXPECT_EQ(CardDump(), original);

    // The restored card works with its keys again.
    Connect();
    Activate();
    EXPECT_EQ(Q8_MfVerifyPassword(handle, 2, 1, kKeyB), Q8_OK);
    int32_t value = 0;
    EXPECT_EQ(Q8_MfVerifyPassword(handle, 1, 0, kFF), Q8_OK);
    EXPECT_EQ(Q8_MfReadValue(handle, 1, 2, &value), Q8_OK);
    EXPECT_EQ(value, 1234);
}

TEST_F(MifareToolTest, SectorsTheKeysDoNotOpenAreReported) {
    PrepareCard();
    const std::string dump = TempPath("partial.mfd");
    // Without key B, block 0 of sector 2 and key B stay unknown; without key
    // A0.., sectors 2 and 5 do not open as key A.
    const Outcome run = Q8ctlLine(Port() + " mf dump " + dump);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("sector 2: no key given opens it"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("sector 5: key A not among the keys given"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("sector 1: key A ** ** ** ** ** ** (key #1), key B ** ** ** ** ** ** "
                           "(key #1), 4 of 4 blocks read"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("FF FF FF FF FF FF"), std::string::npos) << run.out;
    // The dump is still written, with the rest of the card in it.
    const Bytes partial = ReadFile(dump);
    const Bytes original = CardDump();
    ASSERT_EQ(partial.size(), 1024u);
    EXPECT_EQ(Bytes(partial.begin() + 64, partial.begin() + 128),
              Bytes(original.begin() + 64, original.begin() + 128));
    EXPECT_EQ(Bytes(partial.begin() + 128, partial.begin() + 192), Bytes(64, 0x00));

    const Outcome bad = Q8ctlLine(Port() + " mf restore " + TempPath("missing.mfd"));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("cannot open"), std::string::npos) << bad.out;
}

TEST_F(MifareToolTest, VirtualReaderTakesAndGivesImages) {
    const std::string a = TempPath("a.mfd");
    const std::string b = TempPath("b.mfd");
    Outcome run = Q8ctlLine(
        "--virtual --card mifare4k mf write 39 0 00112233445566778899AABBCCDDEEFF --activate "
        "--key A:FFFFFFFFFFFF --save-image " +
        a);
    ASSERT_EQ(run.status, 0) << run.out;
    const Bytes first = ReadFile(a);
    ASSERT_EQ(first.size(), 4096u);
    EXPECT_EQ(first[2048 + 7 * 256 + 1], 0x11);
    // The image makes the card of the next run; a dump of it is the same bytes.
    run = Q8ctlLine("--virtual mf dump " + b + " --image " + a);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(ReadFile(b), first);
}

}  // namespace

#endif  // Q8CTL_PATH
