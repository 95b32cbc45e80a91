// Shared by the contactless end-to-end tests: a reader with a card put in its
// field, guarded buffers, and the frames the library must send.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture.h"
#include "wire.h"

namespace q8e2e {

// A caller's buffer with guard bytes on both sides, so that a write past
// either end or into a buffer that must stay untouched shows.
template <size_t N>
struct Guarded {
    static constexpr uint8_t kFill = 0xA5;
    std::array<uint8_t, 8> before;
    std::array<uint8_t, N> bytes;
    std::array<uint8_t, 8> after;

    Guarded() { Fill(); }
    void Fill() {
        before.fill(kFill);
        bytes.fill(kFill);
        after.fill(kFill);
    }
    uint8_t* data() { return bytes.data(); }
    bool GuardsIntact() const {
        for (uint8_t b : before)
            if (b != kFill) return false;
        for (uint8_t b : after)
            if (b != kFill) return false;
        return true;
    }
    bool Untouched() const {
        if (!GuardsIntact()) return false;
        for (uint8_t b : bytes)
            if (b != kFill) return false;
        return true;
    }
    Bytes First(size_t n) const { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)); }
};

inline Bytes Frame(const Bytes& body) {
    uint8_t frame[q8emu::kMaxFrame];
    const size_t n = q8emu::EncodeFrame(0x00, body.data(), body.size(), frame);
    return Bytes(frame, frame + n);
}

// The command frame 'C' 60 PM data, address 00.
inline Bytes RfFrame(uint8_t pm, const Bytes& data = {}) {
    Bytes body = {'C', 0x60, pm};
    body.insert(body.end(), data.begin(), data.end());
    return Frame(body);
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A reader whose field holds the card the test puts there.
class ContactlessTest : public EmulatorTest {
protected:
    void TearDown() override {
        for (const std::string& p : files_) ::unlink(p.c_str());
        EmulatorTest::TearDown();
    }

    // A file name of this test's own, removed afterwards.
    std::string TempPath(const std::string& name) {
        files_.push_back(::testing::TempDir() + "q8_rf_" + std::to_string(::getpid()) + "_" + name);
        return files_.back();
    }

    // The Mifare Classic card in the reader as the emulator holds it: its raw
    // dump, keys in the clear.
    Bytes CardDump() {
        const std::string path = TempPath("card_dump");
        Control("mf save " + path);
        return ReadFile(path);
    }

    // A card of the family at its own place (the contactless position for the
    // contactless families).
    void Insert(const std::string& family) { Control("insert " + family + " inside"); }
    void Fault(const std::string& words) { Control("fault " + words); }

    // Activates whatever card is in the field; it must succeed.
    void Activate() {
        uint8_t answer[64];
        uint32_t n = sizeof answer;
        ASSERT_EQ(Q8_RfcActivate(handle, answer, &n, 0, 0), Q8_OK);
    }

    // Asserts that the calls made since the log was last cleared sent no frame:
    // the status query that follows must be the first frame the reader got.
    void ExpectNothingSent() {
        uint8_t status = 0;
        Q8_RfcGetStatus(handle, &status);
        const auto frames = Commands();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front(), RfFrame('2')) << "a frame went out before the status query";
        emu->ClearLog();
    }

private:
    std::vector<std::string> files_;
};

// Any handle the library did not hand out.
inline Q8_HANDLE BogusHandle() {
    static int local = 0;
    return &local;
}

}  // namespace q8e2e
