// The C++ header's names for the reader's codes on the wire, waiting for a
// card while q8emu moves one, and a reader opened by its device path through
// the table and the port map.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fixture.h"
#include "q8api.hpp"

using namespace q8e2e;

namespace {

class CppNames : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        reader = q8::reader(emu->PortNumber(), 115200);
        emu->ClearLog();
    }
    void TearDown() override {
        reader = q8::reader();
        EmulatorTest::TearDown();
    }
    // CM and PM of every command the emulator received since the last clear.
    std::vector<std::pair<uint8_t, uint8_t>> Sent() const {
        std::vector<std::pair<uint8_t, uint8_t>> codes;
        for (const Bytes& f : Commands()) codes.emplace_back(f[5], f[6]);
        return codes;
    }
    q8::reader reader;
};

using Codes = std::vector<std::pair<uint8_t, uint8_t>>;

TEST_F(CppNames, EachNameGoesOutAsItsCharacterAndTheRawByteStill) {
    Control("insert cpu inside");
    const struct {
        q8::position to;
        uint8_t pm;
        q8::card_state then;
    } rows[] = {
        {q8::position::contactless, '2', q8::card_state::inside},
        {q8::position::contact, '1', q8::card_state::inside},
        {q8::position::gate, '0', q8::card_state::at_gate},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pm);
        emu->ClearLog();
        reader.move_card(row.to);
        EXPECT_EQ(reader.card(), row.then);
        EXPECT_EQ(Sent(), (Codes{{'2', row.pm}, {'1', '0'}}));
    }
    emu->ClearLog();
    reader.move_card('1');  // a raw byte, as the C function takes it
    reader.initialize(q8::init_mode::keep);
    EXPECT_EQ(Sent(), (Codes{{'2', '1'}, {'0', '2'}}));
    EXPECT_EQ(reader.detect_icc_type(), q8::icc_type::cpu);

    const q8::activation a = reader.cpu().activate();
    EXPECT_EQ(a.transmit_code, q8::protocol::t0);
    emu->ClearLog();
    EXPECT_EQ(
        q8::status_word(reader.cpu().transmit(q8::protocol::t0, {0x00, 0x84, 0x00, 0x00, 0x08})),
        0x9000);
    std::error_code ec;
    reader.cpu().transmit(q8::protocol::t1, {0x00, 0x84, 0x00, 0x00, 0x08}, ec);
    EXPECT_EQ(ec, q8::errc{Q8_E_DEVICE_69});  // the other protocol than the card's
    EXPECT_EQ(Sent(), (Codes{{'Q', '3'}, {'Q', '4'}}));

    reader.move_card(q8::position::capture);
    EXPECT_EQ(reader.card(), q8::card_state::empty);
    EXPECT_EQ(reader.detect_icc_type(), q8::icc_type::unknown);
}

// wait_for while the emulator moves the card on another thread: it returns
// once the card is where it was asked for, sends nothing but status polls,
// and gives up at its time-out with no error.
TEST_F(CppNames, WaitForSeesTheCardTheEmulatorMoves) {
    using namespace std::chrono;
    const milliseconds interval(20);
    std::thread person([this] {
        std::this_thread::sleep_for(milliseconds(150));
        Control("insert cpu gate");
    });
    const auto start = steady_clock::now();
    const bool arrived = reader.wait_for(q8::card_state::at_gate, seconds(10), interval);
    const auto waited = steady_clock::now() - start;
    person.join();
    EXPECT_TRUE(arrived);
    EXPECT_GE(waited, milliseconds(150));
    const Codes polls = Sent();
    ASSERT_GE(polls.size(), 2u);
    for (const auto& p : polls) EXPECT_EQ(p, std::make_pair(uint8_t('1'), uint8_t('0')));
    // One poll an interval at most (and one at once).
    EXPECT_LE(polls.size(),
              static_cast<size_t>(duration_cast<milliseconds>(waited) / interval) + 2);

    person = std::thread([this] {
        std::this_thread::sleep_for(milliseconds(100));
        Control("remove");
    });
    EXPECT_TRUE(reader.wait_for(q8::card_state::empty, seconds(10), interval));
    person.join();

    // Nothing comes: false at the time-out, and no error.
    std::error_code ec;
    emu->ClearLog();
    EXPECT_FALSE(reader.wait_for(q8::card_state::inside, milliseconds(100), interval, ec));
    EXPECT_FALSE(ec);
    EXPECT_GE(Sent().size(), 2u);
    EXPECT_LE(Sent().size(), 100u / 20u + 2u);

    // A poll that fails ends the wait with its code.
    q8::reader_ref closed;
    EXPECT_FALSE(closed.wait_for(q8::card_state::inside, seconds(10), interval, ec));
    EXPECT_EQ(ec, q8::errc{Q8_E_INVALID_HANDLE});
}

// The environment and the ports file of one test, put back afterwards.
class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/q8-names-XXXXXX";
        dir_ = mkdtemp(pattern);
        Set("Q8_PORTS_FILE", (dir_ / "ports").string());
    }
    ~Scratch() {
        for (const auto& v : saved_) {
            if (v.second.first)
                setenv(v.first.c_str(), v.second.second.c_str(), 1);
            else
                unsetenv(v.first.c_str());
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    void Set(const std::string& name, const std::string& value) {
        if (saved_.find(name) == saved_.end()) {
            const char* old = getenv(name.c_str());
            saved_[name] = {old != nullptr, old != nullptr ? old : ""};
        }
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::string Link(const std::string& name, const std::string& target) const {
        const std::filesystem::path p = dir_ / name;
        std::filesystem::create_symlink(target, p);
        return p.string();
    }
    void Ports(const std::string& text, mode_t mode = 0600) const {
        const std::string p = (dir_ / "ports").string();
        std::ofstream(p) << text;
        chmod(p.c_str(), mode);
    }

private:
    std::filesystem::path dir_;
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

TEST_F(CppNames, AReaderOpensByItsDevicePath) {
    Scratch scratch;
    const std::string pts = emu->DevicePath();
    ASSERT_EQ(q8::port_of_device(pts), emu->PortNumber());
    reader = q8::reader();
    {
        q8::reader byPath(pts, 115200);
        EXPECT_EQ(byPath.card(), q8::card_state::empty);
    }

    // A link to the device: the table's port, with the link followed.
    const std::string link = scratch.Link("by-id-port0", pts);
    EXPECT_EQ(q8::port_of_device(link), emu->PortNumber());
    {
        q8::reader byLink(link, 115200);
        EXPECT_EQ(byLink.card(), q8::card_state::empty);
    }

    // The port map's numbers: the environment before the file, the file
    // before the table.
    const std::string other = scratch.Link("other", pts);
    scratch.Ports("# the test's ports\n41 " + other + "  # a comment\n42 " + link + "\n");
    EXPECT_EQ(q8::port_of_device(other), 41);
    EXPECT_EQ(q8::port_of_device(link), 42);
    scratch.Set("Q8_PORT_41", "/dev/null");
    EXPECT_EQ(q8::port_of_device(other), 42) << "port 41 is /dev/null now; 42 the same device";
    scratch.Set("Q8_PORT_40", link);
    EXPECT_EQ(q8::port_of_device(link), 40);
    {
        q8::reader byMap(link, 115200);  // port 40, which the library maps the same way
        EXPECT_EQ(byMap.card(), q8::card_state::empty);
    }

    // A number the map takes for another device is not the table's any more.
    scratch.Set("Q8_PORT_" + std::to_string(emu->PortNumber()), "/dev/null");
    EXPECT_NE(q8::port_of_device(pts), emu->PortNumber());

    // A file others may write is not read, by the library nor here.
    scratch.Set("Q8_PORT_40", "");
    scratch.Ports("43 " + other + "\n", 0666);
    EXPECT_EQ(q8::port_of_device(other), 0);

    // An unknown path fails as an unknown port does.
    std::error_code unknownPort, unknownPath;
    q8::reader(0, 115200, 0, unknownPort);
    q8::reader("/dev/q8-no-such-device", 115200, 0, unknownPath);
    EXPECT_EQ(unknownPath, q8::errc{Q8_E_PORT_UNAVAILABLE});
    EXPECT_EQ(unknownPath, unknownPort);
    EXPECT_EQ(q8::port_of_device("/dev/ttyUSB3"), 1003);
    EXPECT_EQ(q8::port_of_device(""), 0);
}

}  // namespace
