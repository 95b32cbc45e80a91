// Card images carry a contact card's contents from one card to another, as
// an application sees them through the public API.
#include <string>
#include <vector>

#include "contact_helpers.h"
#include "process.h"

using namespace q8e2e;

namespace {

class ContactImages : public ContactCardTest {
protected:
    ScratchFiles files_;
    // Built from files_, which must stay declared above it because members are initialized in
    // declaration order.
    const std::string path_ = files_.Path("contact-image");
};

TEST_F(ContactImages, AnSle4428KeepsDataAndProtectionInANewCard) {
    Insert("sle4428");
    ASSERT_EQ(Q8_Sle4428Activate(handle, nullptr, nullptr), Q8_OK);
    const uint8_t psc[2] = {0xFF, 0xFF};
    ASSERT_EQ(Q8_Sle4428VerifyPSC(handle, psc), Q8_OK);
    const Bytes data = {0x12, 0x34};
    // 0x2200 is address 0x200 with bit 13 set, which asks for the protection bits along with the
    // data.
    ASSERT_EQ(Q8_Sle4428WriteWithPB(handle, 0x2200, 2, data.data()), Q8_OK);
    Control("image save " + path_);

    // A newly inserted card holds neither the data nor the protection, so what is read below must
    // come from the image. It is loaded before the card gets power.
    TakeOut();
    Insert("sle4428");
    Control("image load " + path_);
    ASSERT_EQ(Q8_Sle4428Activate(handle, nullptr, nullptr), Q8_OK);
    uint8_t out[2];
    uint32_t n = sizeof out;
    ASSERT_EQ(Q8_Sle4428ReadMainMemory(handle, 0x200, 2, out, &n), Q8_OK);
    EXPECT_EQ(Bytes(out, out + n), data);
    // The first read left n at 2, which is just the room this one needs. Each protection bit comes
    // back as a byte of its own, 00 for protected.
    ASSERT_EQ(Q8_Sle4428ReadProtectionBits(handle, 0x200, 2, out, &n), Q8_OK);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x00, 0x00}));
}

// The image is saved after one wrong PIN, with two tries left (63 C2). The right PIN then changes
// the live card, so seeing 63 C2 again after the load proves that the image replaced that state.
// The query carries no PIN data and so costs no try.
TEST_F(ContactImages, ACpuCardImageHoldsItsPinTriesAndFiles) {
    Insert("cpu");
    uint8_t tc = 0;
    ASSERT_EQ(Q8_CpuActivate(handle, &tc, nullptr, nullptr, 0), Q8_OK);
    const Bytes wrong = {0x00, 0x20, 0x00, 0x01, 0x02, '0', '0'};
    const Bytes right = {0x00, 0x20, 0x00, 0x01, 0x04, '1', '2', '3', '4'};
    const Bytes ask = {0x00, 0x20, 0x00, 0x01};
    EXPECT_EQ(Apdu(wrong), (Bytes{0x63, 0xC2}));
    EXPECT_EQ(Apdu({0x00, 0xA4, 0x00, 0x0C, 0x02, 0x2F, 0x01}), (Bytes{0x90, 0x00}));
    Control("image save " + path_);

    EXPECT_EQ(Apdu(right), (Bytes{0x90, 0x00}));
    Control("image load " + path_);
    EXPECT_EQ(Apdu(ask), (Bytes{0x63, 0xC2})) << "the tries of the image, and no verified PIN";
    // Execute returns the emulator's answer as text, which lets the test look for the error a
    // missing image must give.
    EXPECT_NE(emu->Execute("image load " + path_ + "-missing").find("error"), std::string::npos);
}

#ifdef Q8EMU_PATH
// q8emu's --image loads the card of --card before the line opens for business.
TEST(ContactImageProgram, Q8emuStartsWithTheImageOfItsCard) {
    ScratchFiles files;
    const std::string path = files.Path("contact-q8emu");
    // 128 bytes is the size of a 24C01, so the same file suits the I2C card below and is refused
    // for the SLE4442.
    ASSERT_TRUE(WriteFile(path, Counting(128)));
    // Its state report on standard input, before the input ends and it quits.
    auto run = [](const std::vector<std::string>& args) {
        return RunProgram(Q8EMU_PATH, args, "state\n", true);
    };
    Outcome o = run({"--card", "i2c", "--image", path});
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("i2c, 24C01 (128 bytes), not powered"), std::string::npos) << o.out;
    o = run({"--card", "sle4442", "--image", path});
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_NE(o.out.find("q8emu: cannot load --image"), std::string::npos) << o.out;
    // An image without a card is told apart from an image that fails to load by its exit status, 2
    // against 1.
    o = run({"--image", path});
    EXPECT_EQ(o.status, 2) << o.out;
}
#endif

}  // namespace
