// Shared by the contact card end-to-end tests: a connected reader, cards put
// at the contacts, and replies forced through the emulator's faults.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"

namespace q8e2e {

// `n` bytes counting up from `first`.
inline Bytes Counting(size_t n, uint8_t first = 0x01) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + i);
    return out;
}

inline Bytes WithSw(Bytes data, uint8_t sw1 = 0x90, uint8_t sw2 = 0x00) {
    data.push_back(sw1);
    data.push_back(sw2);
    return data;
}

// A status query's reply data, and what the call makes of them.
struct ByteStatusRow {
    Bytes reply;
    Q8_RESULT result;
    uint8_t status;  // kFill: left as it was
};

class ContactCardTest : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        Connect();
    }

    // A card of the family at the contact position (or at `place`).
    void Insert(const std::string& family, const std::string& place = "contact") {
        Control("insert " + family + " " + place);
    }
    // The card is ejected and taken away.
    void TakeOut() {
        ASSERT_EQ(Q8_MoveCard(handle, '0'), Q8_OK);
        Control("remove");
    }
    // The data of the next positive reply, whatever the command would give.
    void NextReplyData(const Bytes& data) { Control("fault reply-data " + HexOf(data) + " once"); }
    void NextNegative(const std::string& digits) { Control("fault negative " + digits + " once"); }

    // Asserts that nothing has gone out since the log was last cleared.
    void ExpectNothingSent() {
        EXPECT_TRUE(Commands().empty()) << Commands().size() << " frame(s) went out";
    }

    // Each row's reply data answer the query once.
    void ExpectByteStatus(Q8_RESULT (*query)(Q8_HANDLE, uint8_t*),
                          const std::vector<ByteStatusRow>& rows) {
        for (const auto& row : rows) {
            SCOPED_TRACE(HexOf(row.reply));
            NextReplyData(row.reply);
            uint8_t status = kFill;
            EXPECT_EQ(query(handle, &status), row.result);
            EXPECT_EQ(status, row.status);
        }
    }

    // What a memory read returns; it must succeed.
    using ReadCall = Q8_RESULT (*)(Q8_HANDLE, uint32_t, uint32_t, uint8_t*, uint32_t*);
    Bytes ReadWith(ReadCall read, uint32_t address, uint32_t length) {
        uint8_t out[256];
        uint32_t n = sizeof out;
        EXPECT_EQ(read(handle, address, length, out, &n), Q8_OK);
        return Bytes(out, out + n);
    }

    // The APDU exchange with the CPU card; the response with its status word.
    Bytes Apdu(const Bytes& apdu, uint8_t transmitCode = '3') {
        uint8_t out[300];
        uint32_t n = sizeof out;
        const Q8_RESULT r = Q8_CpuTransmit(handle, transmitCode, apdu.data(),
                                           static_cast<uint32_t>(apdu.size()), out, &n);
        EXPECT_EQ(r, Q8_OK);
        return r == Q8_OK ? Bytes(out, out + n) : Bytes{};
    }
};

}  // namespace q8e2e
