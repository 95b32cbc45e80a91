// Shared by the contactless end-to-end tests: a reader with a card put in its
// field, and the frames the library must send.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "process.h"

namespace q8e2e {

// The command frame 'C' 60 PM data, address 00.
inline Bytes RfFrame(uint8_t pm, const Bytes& data = {}) { return CommandFrame(0x60, pm, data); }

// A reader whose field holds the card the test puts there.
class ContactlessTest : public EmulatorTest {
protected:
    // A file name of this test's own, removed afterwards.
    std::string TempPath(const std::string& name) { return files_.Path(name); }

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
    ScratchFiles files_;
};

}  // namespace q8e2e
