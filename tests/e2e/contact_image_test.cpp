// Card images carry a contact card's contents from one card to another, as
// an application sees them through the public API.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "contact_helpers.h"

using namespace q8e2e;

namespace {

class ContactImages : public ContactCardTest {
protected:
    void TearDown() override {
        std::remove(path_.c_str());
        ContactCardTest::TearDown();
    }
    const std::string path_ = ::testing::TempDir() + "q8-contact-image-" + std::to_string(::getpid());
};

TEST_F(ContactImages, AnSle4428KeepsDataAndProtectionInANewCard) {
    Insert("sle4428");
    ASSERT_EQ(Q8_Sle4428Activate(handle, nullptr, nullptr), Q8_OK);
    const uint8_t psc[2] = {0xFF, 0xFF};
    ASSERT_EQ(Q8_Sle4428VerifyPSC(handle, psc), Q8_OK);
    const Bytes data = {0x12, 0x34};
    ASSERT_EQ(Q8_Sle4428WriteWithPB(handle, 0x2200, 2, data.data()), Q8_OK);
    Control("image save " + path_);

    TakeOut();
    Insert("sle4428");
    Control("image load " + path_);
    ASSERT_EQ(Q8_Sle4428Activate(handle, nullptr, nullptr), Q8_OK);
    uint8_t out[2];
    uint32_t n = sizeof out;
    ASSERT_EQ(Q8_Sle4428ReadMainMemory(handle, 0x200, 2, out, &n), Q8_OK);
    EXPECT_EQ(Bytes(out, out + n), data);
    ASSERT_EQ(Q8_Sle4428ReadProtectionBits(handle, 0x200, 2, out, &n), Q8_OK);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x00, 0x00}));
}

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
    EXPECT_NE(emu->Execute("image load " + path_ + "-missing").find("error"), std::string::npos);
}

#ifdef Q8EMU_PATH
// q8emu's --image loads the card of --card before the line opens for business.
TEST(ContactImageProgram, Q8emuStartsWithTheImageOfItsCard) {
    const std::string path = ::testing::TempDir() + "q8-contact-q8emu-" + std::to_string(::getpid());
    auto run = [&](const std::string& args, std::string* out) {
        const std::string line = "printf 'state\\n' | " + std::string(Q8EMU_PATH) + " " + args + " 2>&1";
        std::FILE* p = ::popen(line.c_str(), "r");
        char chunk[4096];
        for (size_t n; p != nullptr && (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) out->append(chunk, n);
        const int ws = p != nullptr ? ::pclose(p) : -1;
        return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    };
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const Bytes memory = Counting(128);
        std::fwrite(memory.data(), 1, memory.size(), f);
        std::fclose(f);
    }
    std::string out;
    EXPECT_EQ(run("--card i2c --image " + path, &out), 0) << out;
    EXPECT_NE(out.find("i2c, 24C01 (128 bytes), not powered"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(run("--card sle4442 --image " + path, &out), 1) << out;
    EXPECT_NE(out.find("q8emu: cannot load --image"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(run("--image " + path, &out), 2) << out;
    std::remove(path.c_str());
}
#endif

}  // namespace
