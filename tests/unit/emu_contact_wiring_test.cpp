// The contact wiring on a bare device: what the library never sends but a
// reader must still refuse (unknown parameter codes, data a command does not
// take), the image and SAM control commands, and the state report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "card_slot.h"
#include "contact_handlers.h"
#include "device.h"
#include "mechanism.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs contact commands and control lines against a device that starts with no card. Host sends a
// command as the host would and turns the reply into text, while Control passes a line to the
// control interface. Both act on the same device, so a test can insert a card or load an image
// with one and see the effect with the other. Images travel through temporary files, which the
// fixture deletes when the test ends.
class ContactWiring : public ::testing::Test {
protected:
    ContactWiring() {
        q8emu::InstallMechanism(device, mechanism);
        q8emu::RegisterContactHandlers(device, mechanism);
    }

    // "ok DATA" (hex) for a positive reply, the two digits for a negative one.
    std::string Host(uint8_t cm, uint8_t pm, const Bytes& data = {}) {
        q8emu::Command c;
        c.cm = cm;
        c.pm = pm;
        // Only a pointer is stored, so the caller's data must outlive the Execute call below; it
        // does, being a parameter.
        c.data = data.data();
        c.size = data.size();
        q8emu::Reply r;
        device.Execute(c, r);
        if (!r.positive()) return {static_cast<char>(r.e1()), static_cast<char>(r.e0())};
        std::string out = "ok";
        static const char kDigits[] = "0123456789ABCDEF";
        for (size_t i = 0; i < r.size(); ++i) {
            // The space comes before the first byte only, so a positive reply without data is
            // exactly "ok".
            out += i == 0 ? " " : "";
            out += kDigits[r.data()[i] >> 4];
            out += kDigits[r.data()[i] & 15];
        }
        return out;
    }
    std::string Control(const std::string& line) { return device.RunControl(line); }
    // Looks at the end of the answer because text may come before the final "ok". The size check
    // keeps size() - 2 from wrapping around on a shorter answer.
    static bool Ok(const std::string& answer) {
        return answer.size() >= 2 && answer.compare(answer.size() - 2, 2, "ok") == 0;
    }
    ~ContactWiring() override {
        // The result of remove is ignored, since some of these paths are never created.
        for (const std::string& path : files_) std::remove(path.c_str());
    }
    // A path in the test's temporary directory, removed after the test.
    std::string TempFile(const std::string& name) {
        // The process id keeps test processes that run at the same time from sharing a file. Only
        // the name is made here, not the file.
        files_.push_back(::testing::TempDir() + "q8-contact-" + std::to_string(::getpid()) + "-" +
                         name);
        return files_.back();
    }
    static void WriteFile(const std::string& path, const Bytes& bytes) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a control line reads it. Opening it also empties what an earlier call wrote.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    static Bytes ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    q8emu::Device device;
    std::shared_ptr<q8emu::Mechanism> mechanism = std::make_shared<q8emu::Mechanism>();

private:
    std::vector<std::string> files_;
};

// Each row has an unknown parameter or data of the wrong size or form, and must get "01" even
// though the missing card would be reason enough to refuse.
TEST_F(ContactWiring, CommandsAreDecodedBeforeTheReaderLooksForACard) {
    const struct {
        uint8_t cm, pm;
        Bytes data;
    } rows[] = {
        {'Q', '5', {}},         {'Q', 'A', {0x00}},       {'Q', '0', {'0', '0'}},
        {'Q', '1', {0x00}},     {'Q', '2', {0x00}},       {'Q', '8', {0x00}},
        {'R', '4', {}},         {'R', '@', {}},           {'R', '@', {'0', '0'}},
        {'R', '0', {'0', '0'}}, {'R', '2', {0x00}},       {'S', '5', {}},
        {'S', '0', {0x30}},     {'S', '2', {0x00}},       {'T', '4', {}},
        {'T', '0', {}},         {'T', '0', {0x01, 0x02}}, {'T', '1', {0x00}},
    };
    // No card anywhere: a command the reader accepted would be refused with '6' '0'.
    for (const auto& row : rows) {
        const std::string command = {static_cast<char>(row.cm), ' ', static_cast<char>(row.pm)};
        SCOPED_TRACE(command + " with " + std::to_string(row.data.size()) + " data bytes");
        EXPECT_EQ(Host(row.cm, row.pm, row.data), "01");
    }
    // The counterpart to the rows: well-formed commands get past the decoding and fail for want of
    // a card.
    EXPECT_EQ(Host('Q', '0'), "60");
    EXPECT_EQ(Host('T', '0', {0x05}), "60");
}

TEST_F(ContactWiring, SamSelectionTakesTheNumberLessTheOffset) {
    // The reply is two ASCII digits: '1' or '0' for whether the slot holds a SAM, then the
    // selected number counted from '0'. 31 30 is thus the first SAM, present.
    EXPECT_EQ(Host('R', '2'), "ok 3130");
    EXPECT_EQ(Host('R', '@', {'3'}), "ok");
    EXPECT_EQ(Host('R', '2'), "ok 3133");
    EXPECT_EQ(Host('R', '@', {'4'}), "50");
    // 0x2F is the character just below '0', so both ends of the range '0' to '3' are tested.
    EXPECT_EQ(Host('R', '@', {0x2F}), "50");
    EXPECT_EQ(Host('R', '2'), "ok 3133") << "a refused selection changes nothing";
    EXPECT_TRUE(Ok(Control("sam 4 remove")));
    // Control lines count SAMs from 1, so "sam 4" is the one selected with '3'. Removing it clears
    // the first digit but keeps the selection.
    EXPECT_EQ(Host('R', '2'), "ok 3033");
    EXPECT_EQ(Host('R', '0'), "50");
    EXPECT_EQ(Host('R', '1'), "ok") << "powering off an empty slot is no failure";
    EXPECT_NE(Control("sam 4").find("empty"), std::string::npos);
    EXPECT_FALSE(Ok(Control("sam 0")));
    EXPECT_FALSE(Ok(Control("sam 5 install")));
    EXPECT_FALSE(Ok(Control("sam 4 save " + TempFile("sam4"))));
}

TEST_F(ContactWiring, ImagesGoToAndComeFromTheCardInThePath) {
    EXPECT_NE(Control("image save " + TempFile("none")).find("error: no card"), std::string::npos);
    ASSERT_TRUE(Ok(Control("insert sle4442 gate")));
    const std::string path = TempFile("sle4442");
    ASSERT_TRUE(Ok(Control("image save " + path))) << "a card at the gate is in the path too";
    Bytes image = ReadFile(path);
    // 256 bytes of memory, 4 of protection bits, then the error counter and the three PSC bytes.
    ASSERT_EQ(image.size(), 264u);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 8),
              (Bytes{0xA2, 0x13, 0x10, 0x91, 'Q', '8', '4', '2'}));
    EXPECT_EQ(Bytes(image.end() - 4, image.end()), (Bytes{0x07, 0xFF, 0xFF, 0xFF}));

    image[0x40] = 0x5A;
    image[260] = 0x00;  // the error counter: locked
    WriteFile(path, image);
    ASSERT_TRUE(Ok(Control("image load " + path)));
    ASSERT_EQ(Host('2', '1'), "ok");  // moved to the contacts
    EXPECT_EQ(Host('S', '0'), "ok A2131091");
    EXPECT_EQ(Host('S', '3', {0x00, 0xB0, 0x00, 0x40, 0x01}), "ok 5A9000");
    // Presents the PSC that the image holds, FF FF FF. It is refused all the same because the
    // loaded error counter is zero.
    EXPECT_EQ(Host('S', '3', {0x00, 0x20, 0x03, 0x01, 0x03, 0xFF, 0xFF, 0xFF}), "ok 6F02");

    // One byte short of the 264 that a valid image has.
    WriteFile(path, Bytes(263, 0x00));
    EXPECT_FALSE(Ok(Control("image load " + path)));
    EXPECT_EQ(Host('S', '3', {0x00, 0xB0, 0x00, 0x40, 0x01}), "ok 5A9000")
        << "a refused image changes nothing";
    EXPECT_FALSE(Ok(Control("image load " + TempFile("missing"))));
    EXPECT_FALSE(Ok(Control("image copy " + path)));
}

TEST_F(ContactWiring, AnI2cImageTakesItsChipFromItsSize) {
    ASSERT_TRUE(Ok(Control("insert i2c contact")));
    EXPECT_NE(device.StateText().find("24C16 (2048 bytes), not powered"), std::string::npos);
    Bytes image(128);
    // Each byte holds its own address, so the data read shows which address was reached.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
    const std::string path = TempFile("i2c");
    WriteFile(path, image);
    ASSERT_TRUE(Ok(Control("image load " + path)));
    EXPECT_NE(device.StateText().find("24C01 (128 bytes), not powered"), std::string::npos);
    EXPECT_EQ(Host('T', '3', {0x00, 0xB0, 0x00, 0x7E, 0x02}), "68") << "still not powered";
    ASSERT_EQ(Host('T', '0', {0x01}), "ok");
    // Reads the last two bytes of the 128-byte chip: 0x7E + 2 = 0x80.
    EXPECT_EQ(Host('T', '3', {0x00, 0xB0, 0x00, 0x7E, 0x02}), "ok 7E7F9000");

    // No chip has 100 bytes, so the load is refused and the answer lists the sizes that fit. The
    // save below shows that the earlier contents and size survived.
    WriteFile(path, Bytes(100, 0x00));
    const std::string answer = Control("image load " + path);
    EXPECT_NE(answer.find("128, 256, 512"), std::string::npos) << answer;
    const std::string saved = TempFile("i2c-saved");
    ASSERT_TRUE(Ok(Control("image save " + saved)));
    EXPECT_EQ(ReadFile(saved), image);
}

TEST_F(ContactWiring, ContactlessCardsHaveNoContactImage) {
    ASSERT_TRUE(Ok(Control("insert mifare1k inside")));
    const std::string answer = Control("image save " + TempFile("mf"));
    // A card is present, so the refusal must name its type and not claim there is none.
    EXPECT_NE(answer.find("mifare1k"), std::string::npos) << answer;
    EXPECT_FALSE(Ok(answer));
}

TEST_F(ContactWiring, StateShowsTheCardAtTheContactsAndTheSams) {
    ASSERT_TRUE(Ok(Control("insert sle4428 contact")));
    ASSERT_EQ(Host('S', '0'), "ok 92231091");
    // A wrong PSC uses up one of the chip's eight attempts. The 7 in 63C7 is what remains, and the
    // state report must show the same number.
    ASSERT_EQ(Host('S', '4', {0x00, 0x20, 0x00, 0x00, 0x02, 0x12, 0x34}), "ok 63C7");
    const std::string state = device.StateText();
    EXPECT_NE(state.find("contacts: sle4428, powered, PSC not presented, 7 attempts left"),
              std::string::npos)
        << state;
    // The report counts SAMs from 1, unlike the digit in the 'R' '2' reply.
    EXPECT_NE(state.find("sams: selected 1; 1 not powered; 2 not powered"), std::string::npos)
        << state;
}

}  // namespace
