// The driver's entry points as pcscd calls them, against an emulated reader
// on a pseudo-terminal of this process: what each slot answers, and what a
// silent, babbling or vanished reader gives.  The parts without I/O
// (DEVICENAME, the contactless ATRs) by tables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_name.h"
#include "e2e/helpers.h"
#include "emulator.h"
#include "log.h"
#include "q8_pcsc.h"
#include "reader_model.h"
#include "rf_card.h"

extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

namespace {

using q8e2e::Bytes;
using namespace std::chrono_literals;

// Upper-case pairs with one space between them and none at the ends, so {0x3B, 0x68} gives "3B
// 68". With n at 0 the pointer is never read and the result is "", which is what the helpers below
// return for an answer without bytes.
std::string Hex(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}
std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

// The inverse of Hex, for the tables and APDUs. Spaces between pairs may be left out. In "FF 86" i
// goes 0 (FF), 2 (the space), 3 (86): the loop's own step and the one at its end pass the two
// digits together. A digit left alone at the end is dropped, and a pair such as "ZZ" makes
// std::stoi throw, which fails the test.
Bytes Unhex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == ' ') continue;
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        ++i;
    }
    return out;
}

// ---- DEVICENAME --------------------------------------------------------

struct NameRow {
    // One DEVICENAME and what it must parse to. When `ok` is false the fields after it are
    // placeholders that no check looks at.
    const char* text;
    bool ok;
    const char* path;
    uint32_t baud;
    int sams;
    int address;
    bool autoPosition, permit;
};

class DeviceNameTest : public ::testing::TestWithParam<NameRow> {};

TEST_P(DeviceNameTest, Parses) {
    const NameRow& row = GetParam();
    q8pcsc::LineOptions o;
    std::string error;
    ASSERT_EQ(q8pcsc::ParseDeviceName(row.text, o, error), row.ok) << row.text << ": " << error;
    // A refused name must come with a message. The options are not compared then, since nothing is
    // promised about them after a failure.
    if (!row.ok) {
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_EQ(o.path, row.path);
    EXPECT_EQ(o.baud, row.baud);
    EXPECT_EQ(o.sams, row.sams);
    EXPECT_EQ(o.address, row.address);
    EXPECT_EQ(o.autoPosition, row.autoPosition);
    EXPECT_EQ(o.permitAtOpen, row.permit);
}

// The first row fixes the defaults: 9600 baud, four SAMs, address 0, the card positioned by the
// driver, insertion left alone. Each later good row changes some of them. The address is taken in
// hexadecimal and in decimal, 0x15 and 21 being the same number. The refused rows are values just
// out of range (sams=5, address=256), unknown fields or words, a zero speed and an empty path.
INSTANTIATE_TEST_SUITE_P(
    Rows, DeviceNameTest,
    ::testing::Values(
        NameRow{"/dev/ttyUSB0", true, "/dev/ttyUSB0", 9600, 4, 0, true, false},
        NameRow{"/dev/ttyUSB0:115200", true, "/dev/ttyUSB0", 115200, 4, 0, true, false},
        NameRow{"/dev/ttyS0:9600:sams=0:address=0x15", true, "/dev/ttyS0", 9600, 0, 0x15, true,
                false},
        NameRow{"/dev/ttyS0:address=21:position=keep:insertion=keep", true, "/dev/ttyS0", 9600, 4,
                21, false, false},
        NameRow{"/dev/ttyS0:insertion=permit", true, "/dev/ttyS0", 9600, 4, 0, true, true},
        // A by-path link holds ':' of its own; only the fields at the end count.
        NameRow{"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0:38400", true,
                "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", 38400, 4, 0, true, false},
        NameRow{"/dev/ttyS0:sams=5", false, "", 0, 0, 0, false, false},
        NameRow{"/dev/ttyS0:address=256", false, "", 0, 0, 0, false, false},
        NameRow{"/dev/ttyS0:address=-1", false, "", 0, 0, 0, false, false},
        NameRow{"/dev/ttyS0:speed=9600", false, "", 0, 0, 0, false, false},
        NameRow{"/dev/ttyS0:position=maybe", false, "", 0, 0, 0, false, false},
        NameRow{"/dev/ttyS0:insertion=deny", false, "", 0, 0, 0, false, false},
        NameRow{"/dev/ttyS0:0", false, "", 0, 0, 0, false, false},
        NameRow{":9600", false, "", 0, 0, 0, false, false}));

TEST(DevicePort, FollowsLinksToTheLibrarysPortNumbers) {
    auto emu = std::make_unique<q8emu::Emulator>();
    emu->OpenPty();
    int32_t port = 0;
    std::string error;
    ASSERT_TRUE(q8pcsc::PortOfDevice(emu->DevicePath(), port, error)) << error;
    EXPECT_EQ(port, emu->PortNumber());
    // The process id keeps test programs running at the same time from meeting in the temporary
    // directory.
    const std::string link = testing::TempDir() + "q8-pcsc-link-" + std::to_string(getpid());
    ASSERT_EQ(symlink(emu->DevicePath().c_str(), link.c_str()), 0);
    // Reset, so that the number found through the link cannot be the one left over from the direct
    // lookup.
    port = 0;
    EXPECT_TRUE(q8pcsc::PortOfDevice(link, port, error)) << error;
    EXPECT_EQ(port, emu->PortNumber());
    unlink(link.c_str());
    // With the link gone the same name leads nowhere and must fail. /dev/null does exist but is no
    // serial port of the library; its error has to name the device, because that message is all
    // the user gets to see.
    EXPECT_FALSE(q8pcsc::PortOfDevice(link, port, error));
    EXPECT_FALSE(q8pcsc::PortOfDevice("/dev/null", port, error));
    EXPECT_NE(error.find("/dev/null"), std::string::npos);
}

// ---- Contactless ATRs ----------------------------------------------------

struct RfRow {
    // `detected` decides how `answer` is read: 0x11 and 0x12 as Mifare, 0x10 as a Type A ATS, 0x20
    // as a Type B answer; 0x30 is refused whatever follows. The three texts after `ok` count only
    // when it is true.
    uint8_t detected;
    const char* answer;
    bool ok;
    const char *atr, *uid, *info;
};

class RfCardTest : public ::testing::TestWithParam<RfRow> {};

TEST_P(RfCardTest, BuildsTheAtr) {
    const RfRow& row = GetParam();
    const Bytes answer = Unhex(row.answer);
    q8pcsc::RfCard card;
    ASSERT_EQ(q8pcsc::DescribeRfCard(row.detected, answer.data(), answer.size(), card), row.ok);
    if (!row.ok) return;
    EXPECT_EQ(Hex(card.atr, card.atrLen), row.atr);
    EXPECT_EQ(Hex(card.uid, card.uidLen), row.uid);
    EXPECT_EQ(Hex(card.info, card.infoLen), row.info);
}

// In each ATR the low half of the second byte counts the historical bytes and the last byte is the
// XOR of everything after 3B: for "3B 80 80 01 01", 80 ^ 80 ^ 01 = 01. A Mifare UID is what
// remains before the last three bytes, so 7 bytes give a UID of 4 and 10 give one of 7, while 6
// are too few. In the long Type A row TL is 0x13 = 19, which leaves 17 historical bytes: `info`
// keeps them all, the ATR 15.
INSTANTIATE_TEST_SUITE_P(
    Rows, RfCardTest,
    ::testing::Values(
        // Mifare Classic 1K and 4K: UID SAK ATQA; the storage card ATR.
        RfRow{0x11, "51 38 4B 01 08 00 04", true,
              "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A", "51 38 4B 01", ""},
        RfRow{0x12, "04 11 22 33 44 55 66 18 00 02", true,
              "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 02 00 00 00 00 69", "04 11 22 33 44 55 66",
              ""},
        RfRow{0x11, "51 38 4B 01 08 00", false, "", "", ""},
        // Type A: the ATS's historical bytes after TL T0 TA1 TB1 TC1.
        RfRow{0x10, "0D 78 80 70 02 51 38 45 4D 55 20 54 41", true,
              "3B 88 80 01 51 38 45 4D 55 20 54 41 08", "", "51 38 45 4D 55 20 54 41"},
        RfRow{0x10, "05 72 80 40 02", true, "3B 80 80 01 01", "", ""},             // TB1 only, none
        RfRow{0x10, "01", true, "3B 80 80 01 01", "", ""},                         // TL alone
        RfRow{0x10, "0E 78 80 70 02 51 38 45 4D 55 20 54 41", false, "", "", ""},  // TL wrong
        // More than 15 historical bytes: the ATR takes the first 15.
        RfRow{0x10, "13 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11", true,
              "3B 8F 80 01 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 0E", "",
              "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11"},
        // Type B: application data, protocol info, 00.
        RfRow{0x20, "50 51 38 42 01 00 00 00 00 00 81 71", true,
              "3B 88 80 01 00 00 00 00 00 81 71 00 F9", "51 38 42 01", "00 00 00 00"},
        RfRow{0x20, "51 51 38 42 01 00 00 00 00 00 81 71", false, "", "", ""},
        RfRow{0x30, "51 38 4B 01 08 00 04", false, "", "", ""}));  // no such card

// ---- The entry points ------------------------------------------------------

constexpr DWORD kContact = 0x20000 | Q8_PCSC_SLOT_CONTACT;
// A Lun holds the reader's number in its upper 16 bits and the slot in its lower 16, so these are
// slots of reader 2. Further SAMs follow the first one: kSam1 + 1 is the second.
constexpr DWORD kContactless = 0x20000 | Q8_PCSC_SLOT_CONTACTLESS;
constexpr DWORD kSam1 = 0x20000 | Q8_PCSC_SLOT_FIRST_SAM;

// Each test gets its own emulated reader, but the driver's entry points are plain functions that
// know a slot by its Lun alone. A slot left open would therefore still be open in the next test,
// so every successful open is noted in `opened` and closed in TearDown. Tests act as pcscd through
// the IFDH calls and as the person at the reader through Control.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any slot is opened, so that the log holds the driver's messages from the
        // first one on. The sink keeps a pointer to this fixture and must be taken out before the
        // fixture goes.
        q8pcsc::SetLogSink([this](q8pcsc::LogLevel, const std::string& text) {
            std::lock_guard<std::mutex> lock(logMutex);
            log += text + "\n";
        });
        emu = std::make_unique<q8emu::Emulator>();
        emu->OpenPty();
        // The model supplies the reader's answers, so it is in place before the emulator starts to
        // serve the line.
        q8emu::InstallReaderModel(*emu);
        emu->Start();
    }
    // The order matters: the slots are closed while the reader can still answer, then the emulator
    // goes, and the sink is removed last because closing may still log through it.
    void TearDown() override {
        for (DWORD lun : opened) IFDHCloseChannel(lun);
        emu.reset();
        q8pcsc::SetLogSink(nullptr);
    }

    // Opens the contact, contactless and first SAM slots under one name, as pcscd does for a
    // reader with several slots. An ASSERT in here leaves this helper only, not the test that
    // called it.
    void Open(const std::string& options = ":115200:sams=1") {
        const std::string name = emu->DevicePath() + options;
        for (DWORD lun : {kContact, kContactless, kSam1}) {
            ASSERT_EQ(IFDHCreateChannelByName(lun, const_cast<char*>(name.c_str())), IFD_SUCCESS);
            // Noted only after success, so that if a later slot fails TearDown closes just the
            // ones that did open.
            opened.push_back(lun);
        }
    }
    // A command the emulator refuses fails the test here; otherwise a mistyped fault or card would
    // show up only as a puzzling driver result further on.
    void Control(const std::string& line) {
        const std::string answer = emu->Execute(line);
        ASSERT_TRUE(q8emu::AnswerSucceeded(answer)) << line << ": " << answer;
    }
    // Presence until it is `want`, as pcscd's polling would see it.
    bool PresenceBecomes(DWORD lun, RESPONSECODE want, std::chrono::milliseconds bound = 10s) {
        const auto end = std::chrono::steady_clock::now() + bound;
        // Asks at least once, whatever the bound, and passes over every other answer, errors
        // included, so it can wait out a reader that is recovering. Since each answer is looked
        // at, a state reported for a single poll is not missed.
        do {
            if (IFDHICCPresence(lun) == want) return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    std::string PowerUp(DWORD lun, RESPONSECODE want = IFD_SUCCESS) {
        UCHAR atr[MAX_ATR_SIZE];
        // In: the room in `atr`; out: the length of the ATR. A failed power-up has to set it to 0,
        // so the text returned is then "".
        DWORD n = sizeof atr;
        EXPECT_EQ(IFDHPowerICC(lun, IFD_POWER_UP, atr, &n), want);
        return Hex(atr, n);
    }
    // The response APDU, or the IFD result as "IFD nnn".
    std::string Transmit(DWORD lun, const std::string& apdu, DWORD capacity = 300) {
        // `capacity` is both the size of the buffer and the room told to the driver, so a test can
        // make it one byte too small for the answer.
        Bytes tx = Unhex(apdu), rx(capacity);
        DWORD n = capacity;
        // The header says T=1 for every slot. The contact card, which speaks T=0, is expected to
        // answer all the same: the exchange does not hang on this field.
        SCARD_IO_HEADER pci{SCARD_PROTOCOL_T1, 8}, recv{0, 0};
        const RESPONSECODE rc = IFDHTransmitToICC(
            lun, pci, tx.data(), static_cast<DWORD>(tx.size()), rx.data(), &n, &recv);
        if (rc != IFD_SUCCESS) {
            // A failure must also report that no bytes were received, or a caller could take the
            // buffer's old contents for an answer.
            EXPECT_EQ(n, 0u);
            return "IFD " + std::to_string(rc);
        }
        return Hex(rx.data(), n);
    }
    // The codes go through the contact slot, even when the card concerned is at the antenna.
    // `capacity` may be at most 64, the size of `out`. `n` starts at 99, so the "" expected of a
    // refused request shows that the driver itself set the count to 0.
    std::string ControlCode(DWORD code, DWORD capacity = 64, RESPONSECODE want = IFD_SUCCESS) {
        UCHAR out[64];
        DWORD n = 99;
        EXPECT_EQ(IFDHControl(kContact, code, nullptr, 0, out, capacity, &n), want);
        return Hex(out, n);
    }
    // Taken before and after a call, an unchanged count proves that the driver decided without
    // asking the reader.
    uint64_t Commands() const { return emu->Stats().commands; }

    std::unique_ptr<q8emu::Emulator> emu;
    // A test that closes slots itself must also clear this list, or TearDown would close them a
    // second time.
    std::vector<DWORD> opened;
    // Guards `log`, which the sink writes on whatever thread the driver logs from; tests hold it
    // while they search the text.
    std::mutex logMutex;
    std::string log;
};

// sams=3 makes five slots: contact, contactless and three SAMs. The refused fourth SAM is asked
// for with a bare device name, whose own default would be four SAMs; the options the line was
// opened with decide.
TEST_F(DriverTest, TellsPcscdItsSlotsAndThreading) {
    Open(":115200:sams=3");
    const std::string name = emu->DevicePath() + ":115200:sams=3";
    for (DWORD lun : {kSam1 + 1, kSam1 + 2}) {
        ASSERT_EQ(IFDHCreateChannelByName(lun, const_cast<char*>(name.c_str())), IFD_SUCCESS);
        opened.push_back(lun);
    }
    UCHAR v[8];
    DWORD n = sizeof v;
    ASSERT_EQ(IFDHGetCapabilities(kContact, TAG_IFD_SLOTS_NUMBER, &n, v), IFD_SUCCESS);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(v[0], 5);
    n = sizeof v;
    ASSERT_EQ(IFDHGetCapabilities(kContact, TAG_IFD_SLOT_THREAD_SAFE, &n, v), IFD_SUCCESS);
    EXPECT_EQ(v[0], 0);  // one line: pcscd serialises the slots
    // With no room at all the attribute is refused for its size; the unknown tag further down,
    // with room enough, is refused as a tag.
    n = 0;
    EXPECT_EQ(IFDHGetCapabilities(kContact, SCARD_ATTR_VENDOR_NAME, &n, v),
              IFD_ERROR_INSUFFICIENT_BUFFER);
    n = sizeof v;
    EXPECT_EQ(IFDHGetCapabilities(kContact, 0x12345, &n, v), IFD_ERROR_TAG);
    // A slot beyond the configured ones is refused.
    EXPECT_EQ(IFDHCreateChannelByName(kSam1 + 3, const_cast<char*>(emu->DevicePath().c_str())),
              IFD_COMMUNICATION_ERROR);
    // One connection serves every slot: one connect command ('0' '3').
    int connects = 0;
    // In a command frame, such as F2 00 00 03 43 30 33 ..., the two command characters are bytes 5
    // and 6. The size is checked first because the log may hold shorter entries.
    for (const auto& e : emu->Log())
        if (e.kind == q8emu::LogKind::Command && e.bytes.size() > 6 && e.bytes[5] == '0' &&
            e.bytes[6] == '3')
            ++connects;
    EXPECT_EQ(connects, 1);
}

// One life of a contact card in pcscd's order: found, powered, protocol set, used, reset, powered
// down. An error status word from the card, such as 6A 82, is still a successful exchange; only
// the driver's own failures come back as IFD results.
TEST_F(DriverTest, ContactCardPowerTransmitAndProtocol) {
    Control("insert cpu inside");
    Open();
    ASSERT_TRUE(PresenceBecomes(kContact, IFD_ICC_PRESENT));
    EXPECT_EQ(IFDHICCPresence(kContactless), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(PowerUp(kContact), "3B 68 00 00 51 38 45 4D 55 20 54 30");
    EXPECT_EQ(IFDHSetProtocolParameters(kContact, SCARD_PROTOCOL_T1, 0, 0, 0, 0),
              IFD_PROTOCOL_NOT_SUPPORTED);
    EXPECT_EQ(IFDHSetProtocolParameters(kContact, SCARD_PROTOCOL_T0, 0, 0, 0, 0), IFD_SUCCESS);
    EXPECT_EQ(Transmit(kContact, "00 A4 00 0C 02 3F 00"), "90 00");
    EXPECT_EQ(Transmit(kContact, "00 A4 00 0C 02 77 77"), "6A 82");  // the card's word
    // Eight random bytes and the status word make 10, one more than the room of 9. The answer must
    // be refused whole, not cut short.
    EXPECT_EQ(Transmit(kContact, "00 84 00 00 08", 9),
              "IFD " + std::to_string(IFD_ERROR_INSUFFICIENT_BUFFER));
    UCHAR atr[MAX_ATR_SIZE];
    DWORD n = sizeof atr;
    EXPECT_EQ(IFDHPowerICC(kContact, IFD_RESET, atr, &n), IFD_SUCCESS);  // warm reset
    EXPECT_EQ(n, 12u);
    // Set anew before each call, as the driver has overwritten the room with the length of the
    // last ATR: here 12, four bytes before the eight historical ones.
    n = sizeof atr;
    EXPECT_EQ(IFDHPowerICC(kContact, IFD_POWER_DOWN, atr, &n), IFD_SUCCESS);
    EXPECT_EQ(n, 0u);
    // Powered down, the slot counts as having no card to talk to, though the card is still inside.
    EXPECT_EQ(Transmit(kContact, "00 A4 00 0C 02 3F 00"),
              "IFD " + std::to_string(IFD_ICC_NOT_PRESENT));
    EXPECT_EQ(IFDHPowerICC(kContact, 999, atr, &n), IFD_NOT_SUPPORTED);
}

TEST_F(DriverTest, SamSlotSelectsItsSamBeforeEachUse) {
    Open();
    EXPECT_EQ(IFDHICCPresence(kSam1), IFD_ICC_PRESENT);
    EXPECT_EQ(PowerUp(kSam1), "3B 68 00 00 51 38 20 53 41 4D 20 31");
    Control("sam 2");
    ASSERT_EQ(Transmit(kSam1, "00 A4 00 0C 02 2F 01"), "90 00");
    // Emptied so that log[0] is the first frame caused by the read below. That frame must be the
    // SAM selection, even though the exchange just before was with the same SAM: the driver does
    // not count on what was selected last.
    emu->ClearLog();
    EXPECT_EQ(Transmit(kSam1, "00 B0 00 10 08"), "53 41 4D 00 00 00 00 01 90 00");
    const auto log = emu->Log();
    ASSERT_GE(log.size(), 2u);
    // R @ '0' (SAM 1), then the APDU.
    EXPECT_EQ(Hex(Bytes(log[0].bytes.begin() + 4, log[0].bytes.begin() + 8)), "43 52 40 30");
}

TEST_F(DriverTest, ContactlessMifareThroughPseudoApdus) {
    Control("insert mifare1k contactless");
    Open();
    ASSERT_TRUE(PresenceBecomes(kContactless, IFD_ICC_PRESENT));
    EXPECT_EQ(IFDHICCPresence(kContact), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(PowerUp(kContactless), "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A");
    EXPECT_EQ(IFDHSetProtocolParameters(kContactless, SCARD_PROTOCOL_T1, 0, 0, 0, 0), IFD_SUCCESS);
    EXPECT_EQ(Transmit(kContactless, "FF CA 00 00 00"), "51 38 4B 01 90 00");
    // Puts a wrong key in place 1, so the authentication of block 4 with it gives 63 00. With the
    // right key loaded into the same place it succeeds, and only then can the block be read. The
    // order of these five calls is the test.
    EXPECT_EQ(Transmit(kContactless, "FF 82 00 01 06 A1 B2 C3 D4 E5 F6"), "90 00");
    EXPECT_EQ(Transmit(kContactless, "FF 86 00 00 05 01 00 04 60 01"), "63 00");
    EXPECT_EQ(Transmit(kContactless, "FF 82 00 01 06 FF FF FF FF FF FF"), "90 00");
    EXPECT_EQ(Transmit(kContactless, "FF 86 00 00 05 01 00 04 60 01"), "90 00");
    EXPECT_EQ(Transmit(kContactless, "FF B0 00 04 10"),
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 90 00");
    // A read without Le means the same as one with Le 00.
    EXPECT_EQ(Transmit(kContactless, "FF B0 00 04"), Transmit(kContactless, "FF B0 00 04 00"));
    // A block's 16 bytes and the status word need 18; 17 is the largest room that must still be
    // refused.
    EXPECT_EQ(Transmit(kContactless, "FF B0 00 04 10", 17),
              "IFD " + std::to_string(IFD_ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(Transmit(kContactless, "FF"), "67 00");
    EXPECT_EQ(Transmit(kContactless, "FF B0 00 04 05 00"), "67 00");  // Lc disagrees
    // The driver never writes a key into its messages.
    std::lock_guard<std::mutex> lock(logMutex);
    // A1 is the first byte of the wrong key loaded above, so its absence shows that the key was
    // not logged.
    EXPECT_EQ(log.find("A1"), std::string::npos) << log;
}

// Each answer is the data, if any, followed by two result bytes: "32 31 30" and "00 00" for the
// status.
TEST_F(DriverTest, ControlCodesAnswerDataThenTheResult) {
    Control("insert cpu inside");
    Open(":115200:sams=1:insertion=permit");
    // St0 St1 St2: inside, insertion permitted (by the driver), bin empty.
    EXPECT_EQ(ControlCode(Q8_PCSC_GET_STATUS), "32 31 30 00 00");
    EXPECT_EQ(ControlCode(Q8_PCSC_DENY), "00 00");
    EXPECT_EQ(ControlCode(Q8_PCSC_GET_STATUS), "32 30 30 00 00");
    // Twelve sensor bytes and the result make 14; as text that is 14 * 3 - 1 characters, the last
    // byte having no space after it. Room for 13 is one too few.
    EXPECT_EQ(ControlCode(Q8_PCSC_GET_SENSORS).size(), 14u * 3 - 1);
    EXPECT_EQ(ControlCode(Q8_PCSC_GET_SENSORS, 13, IFD_ERROR_INSUFFICIENT_BUFFER), "");
    EXPECT_EQ(ControlCode(Q8_PCSC_EJECT), "00 00");
    Control("remove");
    // The IFD call succeeds although the reader refused the movement: the reader's refusal travels
    // in the two result bytes, and IFD errors are kept for requests the driver turns down.
    EXPECT_EQ(ControlCode(Q8_PCSC_EJECT), "4E 10");  // no card to move
    EXPECT_EQ(ControlCode(0x42000000 + 4000, 64, IFD_ERROR_NOT_SUPPORTED), "");
    // The feature request is answered with success and an empty list, unlike the unknown code
    // before it, which is an error.
    EXPECT_EQ(ControlCode(CM_IOCTL_GET_FEATURE_REQUEST), "");
    // These codes take no input; a single byte of it is enough for a refusal.
    UCHAR in[1] = {0};
    UCHAR out[8];
    DWORD n = 0;
    EXPECT_EQ(IFDHControl(kContact, Q8_PCSC_GET_STATUS, in, 1, out, sizeof out, &n),
              IFD_ERROR_NOT_SUPPORTED);
}

// pcscd starts on demand and exits when idle: each start opens the line
// again, and what an application set through the control codes stays set.
TEST_F(DriverTest, OpeningTheLineLeavesInsertionAsItWasUnlessPermitIsAsked) {
    struct Row {
        const char* options;
        const char* before;  // the control code sent before pcscd "restarts"
        const char* after;   // St0 St1 St2 once the line is opened again
    } rows[] = {
        {":115200:sams=1", "deny", "30 30 30 00 00"},
        {":115200:sams=1", "permit", "30 31 30 00 00"},
        {":115200:sams=1:insertion=keep", "deny", "30 30 30 00 00"},
        {":115200:sams=1:insertion=permit", "deny", "30 31 30 00 00"},
    };
    // Every row sets insertion itself before the line is closed, so no row depends on the one
    // before it. Only insertion=permit may change what was set: after "deny" it gives St1 31,
    // where the other options leave 30.
    for (const Row& row : rows) {
        Open(row.options);
        const bool permit = std::string(row.before) == "permit";
        ASSERT_EQ(ControlCode(permit ? Q8_PCSC_PERMIT : Q8_PCSC_DENY), "00 00") << row.options;
        // All the slots share one connection, so every one has to be closed for the next Open to
        // be a fresh start.
        for (DWORD lun : opened) IFDHCloseChannel(lun);
        opened.clear();
        Open(row.options);
        EXPECT_EQ(ControlCode(Q8_PCSC_GET_STATUS), row.after)
            << row.options << " after " << row.before;
        for (DWORD lun : opened) IFDHCloseChannel(lun);
        opened.clear();
    }
}

TEST_F(DriverTest, ArrivingContactlessCardGoesToTheAntenna) {
    Open(":115200:sams=1:insertion=permit");  // the card is offered at the gate
    EXPECT_EQ(IFDHICCPresence(kContact), IFD_ICC_NOT_PRESENT);
    // No position is named, unlike "insert mifare1k contactless" elsewhere, so the card showing up
    // in the contactless slot means that the driver took it there while being polled.
    Control("insert typeb");
    ASSERT_TRUE(PresenceBecomes(kContactless, IFD_ICC_PRESENT));
    EXPECT_EQ(IFDHICCPresence(kContact), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(PowerUp(kContactless), "3B 88 80 01 00 00 00 00 00 81 71 00 F9");
    EXPECT_EQ(Transmit(kContactless, "00 A4 00 0C 02 3F 00"), "90 00");
}

TEST_F(DriverTest, PollingAnIdleCardCostsLittle) {
    Control("insert cpu inside");
    Open();
    ASSERT_TRUE(PresenceBecomes(kContact, IFD_ICC_PRESENT));
    const uint64_t before = Commands();
    // Three slots polled as pcscd polls them, 400 ms apart, for two seconds.
    for (int i = 0; i < 5; ++i) {
        for (DWORD lun : {kContact, kContactless, kSam1}) IFDHICCPresence(lun);
        std::this_thread::sleep_for(400ms);
    }
    EXPECT_LE(Commands() - before, 2u);
}

// The failure must not hide that the card lost its power. If the slot went straight back to
// present, pcscd would go on with a card session that no longer exists, so absent has to be seen
// before present.
TEST_F(DriverTest, SilentReaderFailsThenComesBackWithTheCardAsNew) {
    Control("insert cpu inside");
    Open();
    ASSERT_TRUE(PresenceBecomes(kContact, IFD_ICC_PRESENT));
    PowerUp(kContact);
    Control("fault silent always");
    // The exchange under way reports the timeout itself; from then on the slot reports that the
    // reader cannot be reached.
    EXPECT_EQ(Transmit(kContact, "00 A4 00 0C 02 3F 00"),
              "IFD " + std::to_string(IFD_RESPONSE_TIMEOUT));
    EXPECT_EQ(IFDHICCPresence(kContact), IFD_COMMUNICATION_ERROR);
    Control("clear");
    // Back after the pause between tries; the card shows as gone once, so that
    // pcscd powers it up afresh.
    ASSERT_TRUE(PresenceBecomes(kContact, IFD_ICC_NOT_PRESENT));
    EXPECT_TRUE(PresenceBecomes(kContact, IFD_ICC_PRESENT));
    PowerUp(kContact);
    EXPECT_EQ(Transmit(kContact, "00 A4 00 0C 02 3F 00"), "90 00");
    std::lock_guard<std::mutex> lock(logMutex);
    EXPECT_NE(log.find("does not answer"), std::string::npos) << log;
    EXPECT_NE(log.find("answers again"), std::string::npos) << log;
}

TEST_F(DriverTest, ReaderSilentWhenPcscdStartsIsKeptAndTriedAgain) {
    Control("insert cpu inside");
    Control("fault silent always");
    Open();  // the device exists: the slots are opened all the same
    EXPECT_EQ(IFDHICCPresence(kContact), IFD_COMMUNICATION_ERROR);
    // The failed power-up must leave no ATR length behind, hence the empty text.
    EXPECT_EQ(PowerUp(kContact, IFD_COMMUNICATION_ERROR), "");
    Control("clear");
    EXPECT_TRUE(PresenceBecomes(kContact, IFD_ICC_PRESENT));
    EXPECT_EQ(PowerUp(kContact), "3B 68 00 00 51 38 45 4D 55 20 54 30");
}

TEST_F(DriverTest, BabblingOrTornRepliesGiveAResult) {
    Control("insert cpu inside");
    Open();
    ASSERT_TRUE(PresenceBecomes(kContact, IFD_ICC_PRESENT));
    PowerUp(kContact);
    // One torn reply is made good within the call and the caller sees a normal answer. A checksum
    // that is wrong every time cannot be, and must end in an error, not in an endless retry.
    Control("fault torn once");
    EXPECT_EQ(Transmit(kContact, "00 A4 00 0C 02 3F 00"), "90 00");
    Control("fault bad-bcc always");
    EXPECT_EQ(Transmit(kContact, "00 A4 00 0C 02 3F 00"),
              "IFD " + std::to_string(IFD_COMMUNICATION_ERROR));
    Control("clear");
    Control("fault babble 300 once");
    const std::string babbled = Transmit(kContact, "00 A4 00 0C 02 3F 00");
    // Either outcome will do, as long as the call returns and does not pass the noise off as a
    // card's answer. Whatever the driver made of it, the slot must find its way back to present
    // below.
    EXPECT_TRUE(babbled == "90 00" || babbled.rfind("IFD ", 0) == 0) << babbled;
    Control("clear");
    EXPECT_TRUE(PresenceBecomes(kContact, IFD_ICC_PRESENT));
}

TEST_F(DriverTest, MissingDeviceAndBadNamesAreRefused) {
    // Arrays rather than literals, because the entry point takes a pointer to non-const
    // characters.
    char missing[] = "/dev/pts/999999:9600";
    EXPECT_EQ(IFDHCreateChannelByName(kContact, missing), IFD_NO_SUCH_DEVICE);
    char bad[] = "/dev/ttyS0:9600:colour=red";
    EXPECT_EQ(IFDHCreateChannelByName(kContact, bad), IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(IFDHCreateChannelByName(kContact, nullptr), IFD_COMMUNICATION_ERROR);
    // A slot whose opening was refused must answer like one that was never asked for, with nothing
    // left over from the failed tries.
    EXPECT_EQ(IFDHICCPresence(kContact), IFD_COMMUNICATION_ERROR);  // never opened
    EXPECT_EQ(IFDHCreateChannel(kContact, 0), IFD_NO_SUCH_DEVICE);
    // CHANNELID is a port number of the library.
    EXPECT_EQ(IFDHCreateChannel(kContact, static_cast<DWORD>(emu->PortNumber())), IFD_SUCCESS);
    // Opened without the helper, so it has to be noted here for TearDown.
    opened.push_back(kContact);
}

// pcscd asks a contactless card for T=0 unless told otherwise (its ATR names
// no protocol); an application may ask for T=1.  Either is the same exchange.
TEST_F(DriverTest, ContactlessSlotTakesEitherProtocolAndNoPts) {
    for (const char* card : {"mifare1k", "typea", "typeb"}) {
        SCOPED_TRACE(card);
        Control(std::string("insert ") + card + " contactless");
        // The line is opened for the first card only and stays open for the others, so the later
        // cards are arrivals at a running driver.
        if (opened.empty()) Open();
        ASSERT_TRUE(PresenceBecomes(kContactless, IFD_ICC_PRESENT));
        PowerUp(kContactless);
        EXPECT_EQ(IFDHSetProtocolParameters(kContactless, SCARD_PROTOCOL_T0, 0, 0, 0, 0),
                  IFD_SUCCESS);
        EXPECT_EQ(IFDHSetProtocolParameters(kContactless, SCARD_PROTOCOL_T1, 0, 0, 0, 0),
                  IFD_SUCCESS);
        EXPECT_EQ(IFDHSetProtocolParameters(kContactless, SCARD_PROTOCOL_RAW, 0, 0, 0, 0),
                  IFD_PROTOCOL_NOT_SUPPORTED);
        // T=1 itself was accepted just above; it is the request for a PTS that is refused.
        EXPECT_EQ(IFDHSetProtocolParameters(kContactless, SCARD_PROTOCOL_T1, IFD_NEGOTIATE_PTS1,
                                            0x13, 0, 0),
                  IFD_ERROR_PTS_FAILURE);
        ControlCode(Q8_PCSC_EJECT);
        Control("remove");
        // Waits until the slot is seen empty; otherwise the next round's wait for a card could be
        // satisfied by the one just taken out.
        ASSERT_TRUE(PresenceBecomes(kContactless, IFD_ICC_NOT_PRESENT));
    }
}

// The reader has no command for a PTS: a request for one is refused, on the
// protocol the card does speak too, and nothing goes to the reader.
TEST_F(DriverTest, ContactSlotRefusesAPtsRequest) {
    Control("insert cpu inside");
    Open();
    ASSERT_TRUE(PresenceBecomes(kContact, IFD_ICC_PRESENT));
    PowerUp(kContact);
    // Counted after the power-up, so any command found in the comparison below would come from the
    // refused requests.
    const uint64_t before = Commands();
    for (UCHAR flags : {IFD_NEGOTIATE_PTS1, IFD_NEGOTIATE_PTS2, IFD_NEGOTIATE_PTS3,
                        IFD_NEGOTIATE_PTS1 | IFD_NEGOTIATE_PTS2}) {
        EXPECT_EQ(IFDHSetProtocolParameters(kContact, SCARD_PROTOCOL_T0, flags, 0x11, 0, 0),
                  IFD_ERROR_PTS_FAILURE);
    }
    EXPECT_EQ(Commands(), before);
    // The refusals leave the slot usable: a plain T=0 request is still granted.
    EXPECT_EQ(IFDHSetProtocolParameters(kContact, SCARD_PROTOCOL_T0, 0, 0, 0, 0), IFD_SUCCESS);
}

// *AtrLength is the room the caller has: an ATR longer than that is never
// written past it, and the card it belongs to is not left powered.
TEST_F(DriverTest, PowerUpKeepsToTheRoomForTheAtr) {
    const struct {
        const char* card;
        DWORD lun;
        const char* apdu;
        // The exact length of the card's ATR: 12 for the contact card; 20 for the Mifare card,
        // being 4 bytes, 15 historical ones and the check byte.
        DWORD atrLength;
    } rows[] = {
        {"cpu inside", kContact, "00 A4 00 0C 02 3F 00", 12},
        {"mifare1k contactless", kContactless, "FF CA 00 00 00", 20},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.card);
        Control(std::string("insert ") + row.card);
        if (opened.empty()) Open();
        ASSERT_TRUE(PresenceBecomes(row.lun, IFD_ICC_PRESENT));
        UCHAR atr[MAX_ATR_SIZE];
        // A known pattern over the whole buffer: comparing all of it afterwards shows that not
        // even the four bytes there was room for were written.
        std::memset(atr, 0xEE, sizeof atr);
        DWORD n = 4;
        EXPECT_EQ(IFDHPowerICC(row.lun, IFD_POWER_UP, atr, &n), IFD_ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(Hex(atr, sizeof atr), Hex(Bytes(sizeof atr, 0xEE)));
        // The refused power-up must leave the card off, so an APDU that would work on a powered
        // card finds none.
        EXPECT_EQ(Transmit(row.lun, row.apdu), "IFD " + std::to_string(IFD_ICC_NOT_PRESENT));
        // With the room an ATR needs, exactly as long as it is.
        n = row.atrLength;
        EXPECT_EQ(IFDHPowerICC(row.lun, IFD_POWER_UP, atr, &n), IFD_SUCCESS);
        EXPECT_EQ(n, row.atrLength);
        ControlCode(Q8_PCSC_EJECT);
        Control("remove");
    }
}

// Every size is checked before the reader is asked: a capture or an eject
// whose answer has no room is not done at all.
TEST_F(DriverTest, ControlChecksTheRoomBeforeItMovesTheCard) {
    Control("insert cpu inside");
    Open();
    struct Row {
        DWORD code;
        DWORD needed;  // data and result
    };
    for (const Row& row :
         {Row{Q8_PCSC_CAPTURE, 2}, Row{Q8_PCSC_EJECT, 2}, Row{Q8_PCSC_TO_CONTACT, 2},
          Row{Q8_PCSC_TO_CONTACTLESS, 2}, Row{Q8_PCSC_PERMIT, 2}, Row{Q8_PCSC_DENY, 2},
          Row{Q8_PCSC_GET_STATUS, 5}, Row{Q8_PCSC_GET_SENSORS, 14}}) {
        SCOPED_TRACE(row.code);
        // Every room that is too small, from none up to one byte short: 0 to 4 for the status,
        // whose three bytes and result need 5.
        for (DWORD capacity = 0; capacity < row.needed; ++capacity) {
            const uint64_t before = Commands();
            EXPECT_EQ(ControlCode(row.code, capacity, IFD_ERROR_INSUFFICIENT_BUFFER), "");
            EXPECT_EQ(Commands(), before);
        }
    }
    // The card is where it was, and insertion still refused, as the reader
    // had it before the driver opened the line.
    EXPECT_EQ(ControlCode(Q8_PCSC_GET_STATUS), "32 30 30 00 00");
}

// Malformed Mifare pseudo-APDUs get the status word that names the fault,
// and reach no card command.
TEST_F(DriverTest, MalformedPseudoApdusNameTheirFault) {
    Control("insert mifare1k contactless");
    Open();
    ASSERT_TRUE(PresenceBecomes(kContactless, IFD_ICC_PRESENT));
    PowerUp(kContactless);
    // The key is loaded and block 4 authenticated first, so that the errors below can only come
    // from the form of the APDUs and not from missing access.
    ASSERT_EQ(Transmit(kContactless, "FF 82 00 01 06 FF FF FF FF FF FF"), "90 00");
    ASSERT_EQ(Transmit(kContactless, "FF 86 00 00 05 01 00 04 60 01"), "90 00");
    const struct {
        const char* apdu;
        const char* sw;
    } rows[] = {
        {"FF D6 00 05", "67 00"},                    // UPDATE BINARY without data
        {"FF 86 00 00 05 02 00 04 60 01", "6A 80"},  // a version of the data not known
        {"FF 86 00 00 05 00 00 04 60 01", "6A 80"},
    };
    for (const auto& row : rows) {
        // Counted anew for each row, so that a command sent by mistake is reported against the
        // APDU that caused it.
        const uint64_t before = Commands();
        EXPECT_EQ(Transmit(kContactless, row.apdu), row.sw) << row.apdu;
        EXPECT_EQ(Commands(), before) << row.apdu;
    }
}

}  // namespace
