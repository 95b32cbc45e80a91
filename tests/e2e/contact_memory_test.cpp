// SLE4442 and SLE4428 memory cards against the emulated reader, and the reply
// rules shared with the other contact families: how reads copy or leave the
// caller's buffer, what the card status words become, how the commands that
// give only a result read any reply, and the cards themselves through the
// public API.
#include <functional>
#include <string>
#include <utility>

#include "contact_helpers.h"

using namespace q8e2e;

namespace {

using ReadFn = std::function<Q8_RESULT(Q8_HANDLE, uint8_t*, uint32_t*)>;
using CallFn = std::function<Q8_RESULT(Q8_HANDLE)>;

const uint8_t kData[4] = {0xAA, 0xBB, 0xCC, 0xDD};

// Address and length are bound here so that the reply tests can drive every read through one
// signature. The lengths asked (16, 4, 1 and 0) differ from the sizes of the staged replies on
// purpose of the rule tested: what is copied follows the reply.
const struct {
    const char* name;
    ReadFn call;
} kReads[] = {
    {"Sle4442ReadMainMemory",
     [](Q8_HANDLE h, uint8_t* d, uint32_t* n) {
         return Q8_Sle4442ReadMainMemory(h, 0x20, 16, d, n);
     }},
    {"Sle4442ReadProtectionMemory",
     [](Q8_HANDLE h, uint8_t* d, uint32_t* n) {
         return Q8_Sle4442ReadProtectionMemory(h, 0, 4, d, n);
     }},
    {"Sle4442ReadSecurityMemory",
     [](Q8_HANDLE h, uint8_t* d, uint32_t* n) {
         return Q8_Sle4442ReadSecurityMemory(h, 0, 4, d, n);
     }},
    {"Sle4428ReadMainMemory",
     [](Q8_HANDLE h, uint8_t* d, uint32_t* n) {
         return Q8_Sle4428ReadMainMemory(h, 0x123, 1, d, n);
     }},
    {"Sle4428ReadProtectionBits",
     [](Q8_HANDLE h, uint8_t* d, uint32_t* n) {
         return Q8_Sle4428ReadProtectionBits(h, 0x123, 0, d, n);
     }},
    {"I2cReadMemory",
     [](Q8_HANDLE h, uint8_t* d, uint32_t* n) { return Q8_I2cReadMemory(h, 0x0123, 16, d, n); }},
};

// Every card command, reads included (into a buffer of 64).
std::vector<std::pair<std::string, CallFn>> CardCommands() {
    // Static because the returned callables write here after this function has ended. They all
    // share the one buffer and count, so their results must be used before the next read runs.
    static uint8_t buf[64];
    static uint32_t len;
    std::vector<std::pair<std::string, CallFn>> all;
    for (const auto& read : kReads) {
        const ReadFn call = read.call;
        all.emplace_back(read.name, [call](Q8_HANDLE h) {
            // Set before each call, since a successful read replaces it with the number of bytes
            // copied. Without this a three byte reply would leave room for only three in the next
            // read.
            len = sizeof buf;
            return call(h, buf, &len);
        });
    }
    // The arguments only need to get a command sent, as the tests stage the reply. Lengths stay
    // within the four bytes of kData.
    const std::pair<const char*, CallFn> writes[] = {
        {"Sle4442UpdateMainMemory",
         [](Q8_HANDLE h) { return Q8_Sle4442UpdateMainMemory(h, 0x40, 2, kData); }},
        {"Sle4442WriteProtectionMemory",
         [](Q8_HANDLE h) { return Q8_Sle4442WriteProtectionMemory(h, 8, 2, kData); }},
        {"Sle4442VerifyPSC", [](Q8_HANDLE h) { return Q8_Sle4442VerifyPSC(h, kData); }},
        {"Sle4442UpdatePSC", [](Q8_HANDLE h) { return Q8_Sle4442UpdatePSC(h, kData); }},
        {"Sle4442WriteErrorCounter", [](Q8_HANDLE h) { return Q8_Sle4442WriteErrorCounter(h, 7); }},
        {"Sle4428WriteWithoutPB",
         [](Q8_HANDLE h) { return Q8_Sle4428WriteWithoutPB(h, 0x100, 2, kData); }},
        {"Sle4428WriteWithPB",
         [](Q8_HANDLE h) { return Q8_Sle4428WriteWithPB(h, 0x2100, 2, kData); }},
        {"Sle4428WriteWithDataComparison",
         [](Q8_HANDLE h) { return Q8_Sle4428WriteWithDataComparison(h, 0x1100, 2, kData); }},
        {"Sle4428VerifyPSC", [](Q8_HANDLE h) { return Q8_Sle4428VerifyPSC(h, kData); }},
        {"I2cWriteMemory", [](Q8_HANDLE h) { return Q8_I2cWriteMemory(h, 0x10, 2, kData); }},
    };
    for (const auto& w : writes) all.emplace_back(w.first, w.second);
    return all;
}

// ---- Reply rules ----------------------------------------------------------

TEST_F(ContactCardTest, ReadsCopyWhatTheCardSentWhenItFitsWhateverTheLengthAsked) {
    // The staged reply is eight bytes, six of data and the status word. A capacity of 6 is enough
    // because the status word is neither copied nor counted.
    const Bytes six = Counting(6, 0x41);
    const struct {
        uint32_t capacity;
        Q8_RESULT result;
    } rows[] = {{6, Q8_OK}, {64, Q8_OK}, {5, Q8_E_BUFFER_TOO_SMALL}, {0, Q8_E_BUFFER_TOO_SMALL}};
    for (const auto& read : kReads) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(read.name) + " into " + std::to_string(row.capacity));
            // Staged again for every row, because the fault is used up by one reply.
            NextReplyData(WithSw(six));
            // The real buffer holds 64 whatever capacity is announced, so a copy that ignores the
            // capacity shows up as a changed guard byte instead of overrunning memory.
            Guarded data(64);
            uint32_t n = row.capacity;
            EXPECT_EQ(read.call(handle, data.data(), &n), row.result);
            const size_t copied = row.result == Q8_OK ? six.size() : 0;
            // When the data do not fit, the count keeps the capacity passed in; it does not report
            // the size needed.
            EXPECT_EQ(n, row.result == Q8_OK ? copied : row.capacity);
            EXPECT_EQ(data.First(copied),
                      Bytes(six.begin(), six.begin() + static_cast<long>(copied)));
            EXPECT_TRUE(data.RestUntouched(copied));
        }
    }
}

TEST_F(ContactCardTest, CardStatusWordsBecomeTheirResultCodes) {
    // The whole word decides, not its first byte: 6B 00 has a code of its own while 6B 01 falls to
    // the general Q8_E_CARD_STATUS, as do 63 C2 and 69 82.
    const struct {
        uint8_t sw1, sw2;
        Q8_RESULT result;
    } words[] = {
        {0x90, 0x00, Q8_OK},
        {0x6B, 0x00, Q8_E_CARD_6B00},
        {0x63, 0xC2, Q8_E_CARD_STATUS},
        {0x6F, 0x01, Q8_E_CARD_6F01},
        {0x6F, 0x02, Q8_E_CARD_6F02},
        {0x67, 0x00, Q8_E_CARD_6700},
        {0x69, 0x82, Q8_E_CARD_STATUS},
        {0x6B, 0x01, Q8_E_CARD_STATUS},
    };
    for (const auto& command : CardCommands()) {
        for (const auto& w : words) {
            SCOPED_TRACE(command.first + " " + HexOf({w.sw1, w.sw2}));
            // Data before the word: a write ignores them, a read returns them only on 90 00.
            NextReplyData(WithSw(Counting(3), w.sw1, w.sw2));
            EXPECT_EQ(command.second(handle), w.result);
        }
    }
}

TEST_F(ContactCardTest, ReadRefusedByTheCardLeavesTheBuffer) {
    for (const auto& read : kReads) {
        SCOPED_TRACE(read.name);
        // Three data bytes would fit the sixteen announced, so only the status word can keep them
        // out of the buffer.
        NextReplyData(WithSw(Counting(3), 0x6B, 0x00));
        Guarded data(16);
        uint32_t n = 16;
        EXPECT_EQ(read.call(handle, data.data(), &n), Q8_E_CARD_6B00);
        EXPECT_EQ(n, 16u);
        EXPECT_TRUE(data.Untouched());
    }
}

TEST_F(ContactCardTest, SleStatusComparesOneByteEachFunctionItsOwn) {
    // The character '1' marks an SLE4442 and '2' an SLE4428. Any other single byte, the raw 0x01
    // included, clears both flags and still succeeds, unlike the I2C status, which rejects what is
    // not a digit. Only the length of the reply can make these queries fail.
    const struct {
        Bytes reply;
        Q8_RESULT result;
        int32_t sle4442;  // -1: untouched
        int32_t sle4428;
    } rows[] = {
        {{'1'}, Q8_OK, 1, 0},         {{'2'}, Q8_OK, 0, 1},
        {{'0'}, Q8_OK, 0, 0},         {{0x01}, Q8_OK, 0, 0},
        {{}, Q8_E_BAD_REPLY, -1, -1}, {{'1', '1'}, Q8_E_BUFFER_TOO_SMALL, -1, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(HexOf(row.reply));
        int32_t active = -1;
        NextReplyData(row.reply);
        EXPECT_EQ(Q8_Sle4442GetStatus(handle, &active), row.result);
        EXPECT_EQ(active, row.sle4442);
        active = -1;
        // The first query consumed the staged reply, so the second function needs its own copy.
        NextReplyData(row.reply);
        EXPECT_EQ(Q8_Sle4428GetStatus(handle, &active), row.result);
        EXPECT_EQ(active, row.sle4428);
    }
}

TEST_F(ContactCardTest, ResultOnlyCommandsTakeAnyPositiveReply) {
    const std::pair<const char*, CallFn> calls[] = {
        {"CpuDeactivate", [](Q8_HANDLE h) { return Q8_CpuDeactivate(h); }},
        {"SamDeactivate", [](Q8_HANDLE h) { return Q8_SamDeactivate(h); }},
        {"SamSelect", [](Q8_HANDLE h) { return Q8_SamSelect(h, 2); }},
        {"Sle4442Deactivate", [](Q8_HANDLE h) { return Q8_Sle4442Deactivate(h); }},
        {"Sle4428Deactivate", [](Q8_HANDLE h) { return Q8_Sle4428Deactivate(h); }},
        {"I2cActivate", [](Q8_HANDLE h) { return Q8_I2cActivate(h, 0x42); }},
        {"I2cDeactivate", [](Q8_HANDLE h) { return Q8_I2cDeactivate(h); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.first);
        // No card is inserted and the I2C type 0x42 is not one the reader knows, yet each call
        // succeeds: the result rests on the kind of reply alone. A negative reply and one of the
        // wrong type follow, to show that these are still told apart.
        NextReplyData({0x6B, 0x00, 0x01});
        EXPECT_EQ(call.second(handle), Q8_OK) << "data, even a status word, are not looked at";
        NextNegative("13");
        EXPECT_EQ(call.second(handle), Q8_E_DEVICE_13);
        Control("fault bad-type 51 once");
        EXPECT_EQ(call.second(handle), Q8_E_BAD_REPLY);
    }
}

TEST_F(ContactCardTest, SleActivationCopiesTheAnswerWhenItFits) {
    const Bytes answer = {0xA2, 0x13, 0x10, 0x91};
    Insert("sle4442");
    // Both functions are run on the same SLE4442 and must give the same answer bytes, so the chip
    // in the reader decides the answer, not the function called. The card stays powered between
    // rounds, which makes repeated activation part of the test.
    for (auto activate : {Q8_Sle4442Activate, Q8_Sle4428Activate}) {
        // One capacity that fits the four byte answer exactly and one that is a byte short.
        for (uint32_t capacity : {4u, 3u}) {
            SCOPED_TRACE(capacity);
            Guarded out(8);
            uint32_t n = capacity;
            EXPECT_EQ(activate(handle, out.data(), &n),
                      capacity >= 4 ? Q8_OK : Q8_E_BUFFER_TOO_SMALL);
            EXPECT_EQ(n, capacity >= 4 ? 4u : capacity);
            EXPECT_EQ(out.First(capacity >= 4 ? 4 : 0), capacity >= 4 ? answer : Bytes{});
            EXPECT_TRUE(out.RestUntouched(capacity >= 4 ? 4 : 0));
        }
        // Without a buffer and count the answer is dropped and the activation still succeeds.
        EXPECT_EQ(activate(handle, nullptr, nullptr), Q8_OK);
    }
}

TEST_F(ContactCardTest, SleStatusSaysWhichChipIsPowered) {
    const struct {
        const char* family;
        int32_t sle4442, sle4428;  // while powered
    } rows[] = {{"sle4442", 1, 0}, {"sle4428", 0, 1}};
    // Asks both functions about the same moment. Starting from -1 shows that each flag was really
    // written, as 0 is a valid result.
    auto flags = [&] {
        int32_t a = -1, b = -1;
        EXPECT_EQ(Q8_Sle4442GetStatus(handle, &a), Q8_OK);
        EXPECT_EQ(Q8_Sle4428GetStatus(handle, &b), Q8_OK);
        return std::make_pair(a, b);
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.family);
        Insert(row.family);
        EXPECT_EQ(flags(), std::make_pair(0, 0));
        // An SLE4442 activation powers either chip, and the SLE4428 deactivation below ends
        // either. Crossing the functions shows that the flags follow the card, not the function
        // that powered it.
        ASSERT_EQ(Q8_Sle4442Activate(handle, nullptr, nullptr), Q8_OK);
        EXPECT_EQ(flags(), std::make_pair(row.sle4442, row.sle4428));
        ASSERT_EQ(Q8_Sle4428Deactivate(handle), Q8_OK);
        EXPECT_EQ(flags(), std::make_pair(0, 0));
        // Empties the contact position for the next family.
        TakeOut();
    }
}

// ---- What the reader refuses -----------------------------------------------

TEST_F(ContactCardTest, ReaderRefusesMemoryCommandsWithoutAPoweredCardOfTheFamily) {
    uint8_t buf[8];
    uint32_t n = sizeof buf;
    // The helpers restore the count first, because a successful read would shrink it to the four
    // bytes returned.
    auto read4442 = [&] {
        n = sizeof buf;
        return Q8_Sle4442ReadMainMemory(handle, 0, 4, buf, &n);
    };
    auto read4428 = [&] {
        n = sizeof buf;
        return Q8_Sle4428ReadMainMemory(handle, 0, 4, buf, &n);
    };
    auto readI2c = [&] {
        n = sizeof buf;
        return Q8_I2cReadMemory(handle, 0, 4, buf, &n);
    };

    // With no card, activation and reads get code 60, but both deactivations succeed: there is
    // nothing left to power down.
    EXPECT_EQ(Q8_Sle4442Activate(handle, nullptr, nullptr), Q8_E_DEVICE_60);
    EXPECT_EQ(read4442(), Q8_E_DEVICE_60);
    EXPECT_EQ(Q8_I2cActivate(handle, 1), Q8_E_DEVICE_60);
    EXPECT_EQ(readI2c(), Q8_E_DEVICE_60);
    EXPECT_EQ(Q8_Sle4442Deactivate(handle), Q8_OK);
    EXPECT_EQ(Q8_I2cDeactivate(handle), Q8_OK);

    Insert("cpu");
    // A card of another family gives 67, for the activation as well as for a read.
    EXPECT_EQ(Q8_Sle4428Activate(handle, nullptr, nullptr), Q8_E_DEVICE_67);
    EXPECT_EQ(read4428(), Q8_E_DEVICE_67);
    EXPECT_EQ(Q8_I2cActivate(handle, 1), Q8_E_DEVICE_67);
    TakeOut();

    Insert("i2c");
    // This card is of the wrong family and also unpowered. The answer is 67 and not 68, so the
    // family is judged before the power.
    EXPECT_EQ(read4442(), Q8_E_DEVICE_67) << "an SLE command to an I2C card";
    EXPECT_EQ(readI2c(), Q8_E_DEVICE_68) << "not activated";
    TakeOut();

    Insert("sle4428");
    // With the right family in place only the power is missing, which gives 68 before activation
    // and again after deactivation.
    EXPECT_EQ(read4428(), Q8_E_DEVICE_68);
    ASSERT_EQ(Q8_Sle4428Activate(handle, nullptr, nullptr), Q8_OK);
    EXPECT_EQ(read4428(), Q8_OK);
    ASSERT_EQ(Q8_Sle4428Deactivate(handle), Q8_OK);
    EXPECT_EQ(read4428(), Q8_E_DEVICE_68);
}

// ---- SLE4442 ----------------------------------------------------------------

class Sle4442 : public ContactCardTest {
protected:
    // Leaves the card powered with no PSC presented, so a test that writes must verify first. A
    // failed assertion here keeps the test body from running.
    void SetUp() override {
        ContactCardTest::SetUp();
        Insert("sle4442");
        ASSERT_EQ(Q8_Sle4442Activate(handle, nullptr, nullptr), Q8_OK);
    }
    Bytes Read(uint32_t address, uint32_t length) {
        return ReadWith(Q8_Sle4442ReadMainMemory, address, length);
    }
    // Four bytes: the error counter first, then the three bytes of the PSC.
    Bytes Security() { return ReadWith(Q8_Sle4442ReadSecurityMemory, 0, 4); }
    Bytes Protection() { return ReadWith(Q8_Sle4442ReadProtectionMemory, 0, 4); }
    Q8_RESULT Update(uint32_t address, const Bytes& data) {
        return Q8_Sle4442UpdateMainMemory(handle, address, static_cast<uint32_t>(data.size()),
                                          data.data());
    }
    // Ends the PSC presentation but keeps the memory and the error counter. A failed assertion
    // leaves only this helper, not the calling test.
    void PowerCycle() {
        ASSERT_EQ(Q8_Sle4442Deactivate(handle), Q8_OK);
        ASSERT_EQ(Q8_Sle4442Activate(handle, nullptr, nullptr), Q8_OK);
    }
};

// The PSC a newly inserted card accepts. The other value serves as a wrong PSC, and in one test as
// the new one.
const uint8_t kTransportPsc[3] = {0xFF, 0xFF, 0xFF};
const uint8_t kWrongPsc[3] = {0x12, 0x34, 0x56};

TEST_F(Sle4442, PresentedPscOpensWritesAndShowsInTheSecurityMemory) {
    // The counter has one bit for each attempt left, so 07 means three.
    EXPECT_EQ(Security(), (Bytes{0x07, 0x00, 0x00, 0x00}))
        << "the PSC reads as zeros until presented";
    EXPECT_EQ(Update(0x40, {0xAA, 0xBB}), Q8_E_CARD_6F01);
    EXPECT_EQ(Read(0x40, 2), (Bytes{0xFF, 0xFF}));

    ASSERT_EQ(Q8_Sle4442VerifyPSC(handle, kTransportPsc), Q8_OK);
    EXPECT_EQ(Security(), (Bytes{0x07, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Update(0x40, {0xAA, 0xBB}), Q8_OK);
    // Reads one byte more on each side of the write to show that the neighbours were not touched.
    EXPECT_EQ(Read(0x3F, 4), (Bytes{0xFF, 0xAA, 0xBB, 0xFF}));
    EXPECT_EQ(Q8_Sle4442UpdatePSC(handle, kWrongPsc), Q8_OK);
    EXPECT_EQ(Q8_Sle4442WriteErrorCounter(handle, 0x103), Q8_OK) << "only the low byte counts";
    // 0x103 is cut to 03, two attempts left. The new PSC is readable at once, as the presentation
    // made earlier still holds.
    EXPECT_EQ(Security(), (Bytes{0x03, 0x12, 0x34, 0x56}));

    PowerCycle();
    EXPECT_EQ(Security(), (Bytes{0x03, 0x00, 0x00, 0x00})) << "power off forgets the presentation";
    EXPECT_EQ(Update(0x40, {0x00}), Q8_E_CARD_6F01);
    EXPECT_EQ(Q8_Sle4442VerifyPSC(handle, kTransportPsc), Q8_E_CARD_STATUS)
        << "the old PSC is gone";
    // The failed attempt just before took the counter from 03 to 01. Success restores it to 07,
    // not to the 03 it had earlier.
    EXPECT_EQ(Q8_Sle4442VerifyPSC(handle, kWrongPsc), Q8_OK);
    EXPECT_EQ(Security(), (Bytes{0x07, 0x12, 0x34, 0x56}))
        << "the right PSC gives every attempt back";
}

TEST_F(Sle4442, AWrongPscThreeTimesLocksTheCard) {
    // Each failure clears the highest bit still set: 07, 03, 01, 00. At 00 the card stops
    // comparing, so the result changes from a general card status to 6F 02.
    const struct {
        const uint8_t* psc;
        Q8_RESULT result;
        uint8_t counter;
    } attempts[] = {
        {kWrongPsc, Q8_E_CARD_STATUS, 0x03},    // 63 C2
        {kWrongPsc, Q8_E_CARD_STATUS, 0x01},    // 63 C1
        {kWrongPsc, Q8_E_CARD_STATUS, 0x00},    // 63 C0: locked
        {kTransportPsc, Q8_E_CARD_6F02, 0x00},  // even the right one is refused
    };
    for (const auto& a : attempts) {
        EXPECT_EQ(Q8_Sle4442VerifyPSC(handle, a.psc), a.result);
        EXPECT_EQ(Security()[0], a.counter);
    }
    // The counter outlives the power, so a power cycle gives no attempt back.
    PowerCycle();
    EXPECT_EQ(Q8_Sle4442VerifyPSC(handle, kTransportPsc), Q8_E_CARD_6F02) << "locked for good";
    EXPECT_EQ(Update(0x40, {0x00}), Q8_E_CARD_6F01);
    // Even on a locked card the missing PSC is reported as a wrong length, so the length is
    // checked before the lock.
    EXPECT_EQ(Q8_Sle4442VerifyPSC(handle, nullptr), Q8_E_CARD_6700)
        << "no PSC bytes: a wrong length";
}

TEST_F(Sle4442, AProtectedByteStaysAsItWas) {
    ASSERT_EQ(Q8_Sle4442VerifyPSC(handle, kTransportPsc), Q8_OK);
    const Bytes before = Read(0, 10);
    // One bit for each of the first 32 bytes, cleared when protected. The first byte of the reply
    // covers addresses 0 to 7.
    EXPECT_EQ(Protection(), (Bytes{0x00, 0xFF, 0xFF, 0xFF})) << "bytes 0..7 protected";
    // Bytes 6 and 7 are protected, 8 and 9 are not.
    EXPECT_EQ(Update(6, {0x11, 0x22, 0x33, 0x44}), Q8_E_CARD_STATUS) << "69 82";
    // The refusal does not undo the write: the protected bytes keep their values, while 8 and 9
    // have already taken 33 44.
    EXPECT_EQ(Read(0, 10), Concat(Bytes(before.begin(), before.begin() + 8), {0x33, 0x44}));
    // Also puts 0x55 into byte 8, which the comparison below depends on.
    EXPECT_EQ(Update(6, {before[6], before[7], 0x55}), Q8_OK)
        << "writing what a protected byte holds is no conflict";

    // Protecting compares: byte 8 holds 0x55 and is protected, byte 9 does not hold 0x00 and is
    // not.
    EXPECT_EQ(Q8_Sle4442WriteProtectionMemory(handle, 8, 2, Bytes{0x55, 0x00}.data()), Q8_OK);
    // FE has only bit 0 clear, which is byte 8. The lowest bit stands for the lowest address, and
    // the mismatch at byte 9 did not make the command fail.
    EXPECT_EQ(Protection(), (Bytes{0x00, 0xFE, 0xFF, 0xFF}));
    EXPECT_EQ(Update(8, {0x66}), Q8_E_CARD_STATUS);
    EXPECT_EQ(Update(9, {0x66}), Q8_OK);
    EXPECT_EQ(Read(8, 2), (Bytes{0x55, 0x66}));
}

TEST_F(Sle4442, RangesEndAtTheZone) {
    uint8_t out[256];
    uint32_t n = sizeof out;
    // 0xFC + 8 is 0x104, past the 256 bytes of main memory; the security memory ends after four
    // bytes, and 2 + 4 is 6. Both reads are refused whole, not shortened.
    EXPECT_EQ(Q8_Sle4442ReadMainMemory(handle, 0xFC, 8, out, &n), Q8_E_CARD_6B00);
    EXPECT_EQ(Q8_Sle4442ReadSecurityMemory(handle, 2, 4, out, &n), Q8_E_CARD_6B00);
    // Length 0 asks for all that is left, 0x100 - 0xFC = 4 bytes.
    EXPECT_EQ(Q8_Sle4442ReadMainMemory(handle, 0xFC, 0, out, &n), Q8_OK) << "no Le: to the end";
    EXPECT_EQ(n, 4u);
    // 0x104 is cut to 0x04. The count is 4 from the read before, which is exactly enough here.
    EXPECT_EQ(Q8_Sle4442ReadMainMemory(handle, 0x104, 4, out, &n), Q8_OK)
        << "only the low byte is the address";
    EXPECT_EQ(Bytes(out, out + n), (Bytes{'Q', '8', '4', '2'}));
}

// ---- SLE4428 ----------------------------------------------------------------

class Sle4428 : public ContactCardTest {
protected:
    // Powers the card and checks its answer, but presents no PSC; tests that write call Unlock
    // first.
    void SetUp() override {
        ContactCardTest::SetUp();
        Insert("sle4428");
        Guarded answer(8);
        uint32_t n = 8;
        ASSERT_EQ(Q8_Sle4428Activate(handle, answer.data(), &n), Q8_OK);
        EXPECT_EQ(answer.First(n), (Bytes{0x92, 0x23, 0x10, 0x91}));
    }
    Bytes Read(uint32_t address, uint32_t length) {
        return ReadWith(Q8_Sle4428ReadMainMemory, address, length);
    }
    // One byte for each address, 00 protected and 01 not, where the SLE4442 packs eight addresses
    // into a byte.
    Bytes Bits(uint32_t address, uint32_t length) {
        return ReadWith(Q8_Sle4428ReadProtectionBits, address, length);
    }
    void Unlock() {
        const uint8_t psc[2] = {0xFF, 0xFF};
        ASSERT_EQ(Q8_Sle4428VerifyPSC(handle, psc), Q8_OK);
    }
};

TEST_F(Sle4428, DataComparisonSetsOnlyTheBitsOfMatchingBytes) {
    Unlock();
    const Bytes abc = {0xAA, 0xBB, 0xCC};
    ASSERT_EQ(Q8_Sle4428WriteWithoutPB(handle, 0x100, 3, abc.data()), Q8_OK);
    // 0x1100 is address 0x100 with bit 12 set, the comparison mode. AA and CC match and become
    // protected; 00 against the stored BB does not, and the command succeeds all the same.
    EXPECT_EQ(Q8_Sle4428WriteWithDataComparison(handle, 0x1100, 3, Bytes{0xAA, 0x00, 0xCC}.data()),
              Q8_OK);
    EXPECT_EQ(Read(0x100, 3), abc) << "the comparison writes no data";
    EXPECT_EQ(Bits(0x100, 3), (Bytes{0x00, 0x01, 0x00})) << "00 protected, 01 not";
    EXPECT_EQ(Q8_Sle4428WriteWithoutPB(handle, 0x100, 3, Bytes{0x11, 0x22, 0x33}.data()),
              Q8_E_CARD_STATUS);
    // The refused write still changed the one unprotected byte, BB to 22.
    EXPECT_EQ(Read(0x100, 3), (Bytes{0xAA, 0x22, 0xCC}));
}

TEST_F(Sle4428, WriteModesComeFromAddressBits12And13) {
    Unlock();
    const Bytes data = {0x5A, 0xA5};
    // Without bit 13 the write with protection bit is a plain write.
    ASSERT_EQ(Q8_Sle4428WriteWithPB(handle, 0x200, 2, data.data()), Q8_OK);
    EXPECT_EQ(Bits(0x200, 2), (Bytes{0x01, 0x01}));
    // 0x2300 is address 0x300 with bit 13 set, so data and protection are written together.
    ASSERT_EQ(Q8_Sle4428WriteWithPB(handle, 0x2300, 2, data.data()), Q8_OK);
    EXPECT_EQ(Read(0x300, 2), data);
    EXPECT_EQ(Bits(0x300, 2), (Bytes{0x00, 0x00}));
    // The zeros differ from the stored 5A A5. Writing equal values would be no conflict and could
    // not show the refusal.
    EXPECT_EQ(Q8_Sle4428WriteWithoutPB(handle, 0x2300, 2, Bytes{0, 0}.data()), Q8_E_CARD_STATUS)
        << "the mask drops bit 13: a plain write, refused on protected bytes";
    EXPECT_EQ(Read(0x300, 2), data);
}

TEST_F(Sle4428, EightWrongPscsLockTheCard) {
    const uint8_t wrong[2] = {0x12, 0x34};
    const uint8_t right[2] = {0xFF, 0xFF};
    // Without a presented PSC the write is refused, and the refusal takes no attempt: eight wrong
    // ones must still follow before the lock.
    EXPECT_EQ(Q8_Sle4428WriteWithoutPB(handle, 0x100, 1, wrong), Q8_E_CARD_6F01);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Q8_Sle4428VerifyPSC(handle, wrong), Q8_E_CARD_STATUS) << i;
    // The counter lies in main memory just below the two PSC bytes and reads 00 once the attempts
    // are used up. Reading it needs no PSC.
    EXPECT_EQ(Read(0x3FD, 1), (Bytes{0x00})) << "the error counter";
    EXPECT_EQ(Q8_Sle4428VerifyPSC(handle, right), Q8_E_CARD_6F02);
}

TEST_F(Sle4428, ReadsWithoutABufferDropTheData) {
    // A null buffer with a null count is accepted by both reads, and the call reports only whether
    // the card sent the data.
    EXPECT_EQ(Q8_Sle4428ReadMainMemory(handle, 0, 4, nullptr, nullptr), Q8_OK);
    EXPECT_EQ(Q8_Sle4428ReadProtectionBits(handle, 0, 4, nullptr, nullptr), Q8_OK);
    EXPECT_EQ(Read(0x3FE, 2), (Bytes{0x00, 0x00})) << "the PSC reads as zeros until presented";
    uint8_t out[4];
    uint32_t n = sizeof out;
    // 0x3FE + 4 is 0x402, past the end of the 1024 bytes, though the two bytes up to the end were
    // readable just before.
    EXPECT_EQ(Q8_Sle4428ReadMainMemory(handle, 0x3FE, 4, out, &n), Q8_E_CARD_6B00);
}

}  // namespace
