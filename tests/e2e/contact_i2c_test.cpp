// I2C memory cards against the emulated reader: the status digit rule, the
// read that drops its data without a count, and the EEPROM behind the card
// type byte (sizes, page writes that wrap, addresses beyond the chip).
#include <string>

#include "contact_helpers.h"

using namespace q8e2e;

namespace {

// Replies are staged through ExpectByteStatus, so no card is inserted. Only the characters 0x30 to
// 0x39 pass: ':' is 0x3A, one past '9', and the raw byte 0x07 is no digit character. An empty
// reply is a bad one, while two bytes fail for room, and on each failure the caller's byte keeps
// kFill.
TEST_F(ContactCardTest, I2cStatusIsOneDigitStoredAsTheCharacter) {
    ExpectByteStatus(Q8_I2cGetStatus, {
                                          {{'7'}, Q8_OK, 0x37},
                                          {{'0'}, Q8_OK, '0'},
                                          {{'9'}, Q8_OK, '9'},
                                          {{'A'}, Q8_E_BAD_REPLY, kFill},
                                          {{0x07}, Q8_E_BAD_REPLY, kFill},
                                          {{':'}, Q8_E_BAD_REPLY, kFill},
                                          {{}, Q8_E_BAD_REPLY, kFill},
                                          {{'1', '2'}, Q8_E_BUFFER_TOO_SMALL, kFill},
                                      });
}

class I2cMemoryCard : public ContactCardTest {
protected:
    // The card goes in without power, since the type given at activation differs from test to
    // test. PowerAndUnknownTypes relies on this when it expects status '1' first.
    void SetUp() override {
        ContactCardTest::SetUp();
        Insert("i2c");
    }
    uint8_t Status() {
        uint8_t s = kFill;
        EXPECT_EQ(Q8_I2cGetStatus(handle, &s), Q8_OK);
        return s;
    }
    Bytes Read(uint32_t address, uint32_t length) {
        return ReadWith(Q8_I2cReadMemory, address, length);
    }
    Q8_RESULT Write(uint32_t address, const Bytes& data) {
        return Q8_I2cWriteMemory(handle, address, static_cast<uint32_t>(data.size()), data.data());
    }
};

// Each type doubles the size before it, 128 << (type - 1): type 0x05 gives 128 << 4 = 2048.
TEST_F(I2cMemoryCard, CardTypeChoosesTheChipSize) {
    const struct {
        uint8_t type;
        uint32_t size;
    } chips[] = {
        {0x01, 128},  {0x02, 256},  {0x03, 512},   {0x04, 1024},  {0x05, 2048},
        {0x06, 4096}, {0x07, 8192}, {0x08, 16384}, {0x09, 32768}, {0x0A, 65536},
    };
    // One card serves all rows and is activated again while still powered, so each activation must
    // replace the previous type.
    for (const auto& chip : chips) {
        SCOPED_TRACE(chip.size);
        ASSERT_EQ(Q8_I2cActivate(handle, chip.type), Q8_OK);
        EXPECT_EQ(Status(), '2');
        // The last valid address, 127 for type 0x01. Writing the type itself gives every row its
        // own value, so a byte left by an earlier row cannot pass for this one.
        EXPECT_EQ(Write(chip.size - 1, {chip.type}), Q8_OK);
        EXPECT_EQ(Read(chip.size - 1, 1), (Bytes{chip.type}));
        uint8_t out[8];
        uint32_t n = sizeof out;
        // Starts two bytes before the end and asks for four: the card refuses the whole read
        // instead of sending the two it has.
        EXPECT_EQ(Q8_I2cReadMemory(handle, chip.size - 2, 4, out, &n), Q8_E_CARD_6B00)
            << "a read past the end";
        // The first address beyond the largest chip is 0x10000, which needs a seventeenth bit, so
        // that row has no such check.
        if (chip.size < 65536) {
            EXPECT_EQ(Q8_I2cReadMemory(handle, chip.size, 1, out, &n), Q8_E_CARD_6B00);
            EXPECT_EQ(Write(chip.size, {0x00}), Q8_E_CARD_6B00) << "a write beyond the chip";
        }
    }
}

TEST_F(I2cMemoryCard, APageWriteWrapsInsideItsPage) {
    ASSERT_EQ(Q8_I2cActivate(handle, 0x02), Q8_OK);  // 24C02: pages of 8 bytes
    // Bytes 6 and 7 take 01 02, then the address wraps to 0 and 1 for 03 04. Address 8, on the
    // next page, must still read FF.
    ASSERT_EQ(Write(6, {0x01, 0x02, 0x03, 0x04}), Q8_OK);
    EXPECT_EQ(Read(0, 9), (Bytes{0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0xFF}));

    ASSERT_EQ(Q8_I2cActivate(handle, 0x05), Q8_OK);  // 24C16: pages of 16
    // The values run 0x40 to 0x53 over the page 0x30 to 0x3F, so 0x50 to 0x53 land on 0x30 to
    // 0x33.
    const Bytes twenty = Counting(20, 0x40);
    ASSERT_EQ(Write(0x30, twenty), Q8_OK);
    // The last four bytes came round again over the first four.
    EXPECT_EQ(Read(0x30, 16), Concat(Bytes(twenty.begin() + 16, twenty.end()),
                                     Bytes(twenty.begin() + 4, twenty.begin() + 16)));
    EXPECT_EQ(Read(0x40, 1), (Bytes{0xFF}));
}

TEST_F(I2cMemoryCard, PowerAndUnknownTypes) {
    uint8_t out[4];
    uint32_t n = sizeof out;
    EXPECT_EQ(Status(), '1');
    EXPECT_EQ(Q8_I2cReadMemory(handle, 0, 4, out, &n), Q8_E_DEVICE_68);
    // The values just outside the valid range 0x01 to 0x0A, and the highest byte. A refused
    // activation must leave the card unpowered, hence the status check after each.
    for (uint32_t type : {0x00u, 0x0Bu, 0xFFu}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(Q8_I2cActivate(handle, type), Q8_E_INVALID_PARAMETER)
            << "the reader knows no such chip";
        EXPECT_EQ(Status(), '1');
    }
    ASSERT_EQ(Q8_I2cActivate(handle, 0x101), Q8_OK) << "only the low byte is the type";
    ASSERT_EQ(Write(0x10, {0xAA, 0x55}), Q8_OK);
    ASSERT_EQ(Q8_I2cDeactivate(handle), Q8_OK);
    EXPECT_EQ(Status(), '1');
    EXPECT_EQ(Q8_I2cReadMemory(handle, 0x10, 2, out, &n), Q8_E_DEVICE_68);
    ASSERT_EQ(Q8_I2cActivate(handle, 0x0A), Q8_OK);
    EXPECT_EQ(Read(0x10, 2), (Bytes{0xAA, 0x55})) << "the memory outlives the power and the type";
}

TEST_F(I2cMemoryCard, ReadWithoutACountDropsTheData) {
    ASSERT_EQ(Q8_I2cActivate(handle, 0x05), Q8_OK);
    // The buffer is real and large enough, so only the null count can be the reason that nothing
    // is copied.
    Guarded out(8);
    EXPECT_EQ(Q8_I2cReadMemory(handle, 0, 8, out.data(), nullptr), Q8_OK);
    EXPECT_TRUE(out.Untouched());
    uint32_t n = 8;
    // 0x7F0 + 16 is 0x800, the end of this 2048 byte chip. The sixteen bytes do not fit the eight
    // announced.
    EXPECT_EQ(Q8_I2cReadMemory(handle, 0x7F0, 0, out.data(), &n), Q8_E_BUFFER_TOO_SMALL)
        << "no Le: the card sends the 16 bytes to the end";
    EXPECT_EQ(Q8_I2cWriteMemory(handle, 0x10, 0, out.data()), Q8_E_CARD_6700)
        << "no Lc and no data";
}

}  // namespace
