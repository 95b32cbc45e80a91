// Helpers shared by the contact card model tests: bytes from hex text, bytes
// back to hex text (for readable failures), scratch file paths, and what the
// SLE4442 and SLE4428 tests run alike: a card with its PSC presented, the
// range table's run, and card commands as the reader carries them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cards/card_command.h"

namespace cards_test {

using Bytes = std::vector<std::uint8_t>;

// "00 A4 04 0C" -> {0x00, 0xA4, 0x04, 0x0C}; spaces are ignored.
inline Bytes Hex(const std::string& text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string ToHex(const std::uint8_t* data, std::size_t len) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < len; ++i) {
        if (i != 0) s += ' ';
        s += kDigits[data[i] >> 4];
        s += kDigits[data[i] & 0x0F];
    }
    return s;
}

inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// A path in the test's scratch directory, removed when the object goes.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& name)
        : path_(testing::TempDir() + "q8_cards_" + name + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name()) {
        std::remove(path_.c_str());
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }
    void Write(const Bytes& bytes) const {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }

private:
    std::string path_;
};

// A parameterised test's name: its case's `name`.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

// A powered card of a PSC family with `psc` presented.
template <typename Card>
Card Unlocked(const Bytes& psc) {
    Card card;
    card.PowerOn();
    EXPECT_EQ(card.VerifyPsc(psc.data(), psc.size()), q8emu::sw::kOk);
    return card;
}

// An operation at or past the edge of a memory, with the status word it
// must give.  The operations read and write a scratch buffer of their own.
template <typename Card>
struct RangeCase {
    const char* name;
    std::uint16_t (*op)(Card&);
    std::uint16_t expected;
};
inline std::uint8_t g_scratch[300];

// The case on a card with its PSC presented: the status word, no attempt
// used up; and on a card that is not powered: kNotPowered.
template <typename Card>
void ExpectRangeCase(const RangeCase<Card>& c, const Bytes& psc, int attempts) {
    Card card = Unlocked<Card>(psc);
    EXPECT_EQ(c.op(card), c.expected);
    EXPECT_EQ(card.AttemptsLeft(), attempts);
    Card off;
    EXPECT_EQ(c.op(off), q8emu::sw::kNotPowered);
}

// Card commands as the reader carries them: parameter code, then
// CLA INS P1 P2 [length [data]]; the whole response is compared.
struct WireStep {
    std::uint8_t pm;
    const char* command;
    const char* response;
};

// The card's whole response to one command, as hex ("" for none).
template <typename Card>
std::string Command(Card& card, std::uint8_t pm, const std::string& hex) {
    const Bytes cmd = Hex(hex);
    std::uint8_t out[q8emu::kMaxCardResponse];
    return ToHex(out, card.Command(pm, cmd.data(), cmd.size(), out, sizeof out));
}

template <typename Card, std::size_t N>
void ExpectWireSteps(Card& card, const WireStep (&steps)[N]) {
    for (const WireStep& s : steps) {
        EXPECT_EQ(Command(card, s.pm, s.command), ToHex(Hex(s.response)))
            << "pm " << s.pm << " command " << s.command;
    }
}

}  // namespace cards_test
