// Each group of the C++ header against the emulated cards: the reader and its
// card path, the contact CPU card and the SAMs, SLE4442, SLE4428, I2C, the
// contactless CPU cards and Mifare Classic, with what they return and how
// their failures read.
#include <array>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "fixture.h"
#include "q8api.hpp"

using namespace q8e2e;

namespace {

using Vec = std::vector<uint8_t>;

Vec Text(const std::string& s) { return Vec(s.begin(), s.end()); }
Vec Join(Vec a, const Vec& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Vec Ok(Vec data = {}) { return Join(std::move(data), {0x90, 0x00}); }

// The result a throwing call ends with: Q8_OK when it returned.
template <class Call>
Q8_RESULT ResultOf(Call call) {
    try {
        call();
        return Q8_OK;
    } catch (const q8::error& e) {
        return e.result();
    }
}

class CppGroups : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        reader = q8::reader(emu->PortNumber(), 115200);
    }
    void TearDown() override {
        reader = q8::reader();
        EmulatorTest::TearDown();
    }
    void Insert(const std::string& family, const std::string& place = "inside") {
        Control("insert " + family + " " + place);
    }

    q8::reader reader;
};

TEST_F(CppGroups, TheReaderDrawsInMovesAndEjectsACard) {
    ReaderStatus s = reader.status();
    EXPECT_EQ(s.st0, '0');  // empty
    EXPECT_EQ(s.st1, '0');  // insertion refused at power-on
    EXPECT_EQ(reader.detect_icc_type(), q8::icc_type::unknown);

    reader.permit_insertion();
    EXPECT_EQ(reader.status().st1, '1');
    Control("insert cpu");  // offered, drawn in to the contacts
    EXPECT_EQ(reader.status().st0, '2');
    EXPECT_EQ(reader.detect_icc_type(), q8::icc_type::cpu);
    const std::array<uint8_t, 12> sensors = reader.sensors();
    EXPECT_EQ(sensors[4], '1');  // at the contact position
    EXPECT_EQ(sensors[3], '0');

    reader.move_card('2');  // over the antenna
    EXPECT_EQ(reader.sensors()[3], '1');
    reader.move_card('0');  // ejected to the gate
    EXPECT_EQ(reader.status().st0, '1');
    reader.deny_insertion();
    EXPECT_EQ(reader.status().st1, '0');

    // The +4 modes answer with the reader's identification.
    EXPECT_EQ(reader.initialize('2', true), Text("Q8EMU MECHANISM 1.0"));
    EXPECT_TRUE(reader.initialize('2').empty());
    std::array<uint8_t, 8> small{};
    std::error_code ec;
    EXPECT_EQ(reader.initialize('2', true, small, ec), 0u);
    EXPECT_EQ(ec, q8::errc{Q8_E_BUFFER_TOO_SMALL});
    EXPECT_EQ(small, (std::array<uint8_t, 8>{}));

    // Moving with no card in the path is the reader's error '1''0'.
    Control("remove");
    EXPECT_EQ(ResultOf([&] { reader.move_card('1'); }), Q8_E_DEVICE_10);
}

TEST_F(CppGroups, ASilentReaderTimesOut) {
    Control("fault silent once");
    std::error_code ec;
    reader.status(ec);
    EXPECT_EQ(ec, q8::errc{Q8_E_TIMEOUT});
    EXPECT_EQ(ec, std::errc::timed_out);
    EXPECT_EQ(reader.status().st0, '0');  // and the next call is answered
}

TEST_F(CppGroups, ContactCpuCard) {
    Insert("cpu");
    q8::cpu_card cpu = reader.cpu();
    EXPECT_EQ(cpu.status(), '1');
    const q8::activation a = cpu.activate();
    EXPECT_EQ(a.transmit_code, q8::protocol::t0);
    EXPECT_EQ(a.atr, Join({0x3B, 0x68, 0x00, 0x00}, Text("Q8EMU T0")));
    EXPECT_EQ(cpu.status(), '2');

    // A whole 256-byte READ BINARY comes back in a vector of the right size.
    cpu.transmit(a.transmit_code, {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x10, 0x00});
    EXPECT_EQ(cpu.transmit(a.transmit_code, {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x10, 0x01}), Ok());
    const Vec file = cpu.transmit(a.transmit_code, {0x00, 0xB0, 0x00, 0x00, 0x00});
    ASSERT_EQ(file.size(), 258u);
    for (size_t i = 0; i < 256; ++i) ASSERT_EQ(file[i], i) << i;
    EXPECT_EQ(q8::status_word(file), 0x9000);

    // Into the caller's buffer: exactly what fits, or nothing.
    std::array<uint8_t, 258> exact;
    EXPECT_EQ(cpu.transmit(a.transmit_code, {0x00, 0xB0, 0x00, 0x00, 0x00}, exact), 258u);
    EXPECT_EQ(Vec(exact.begin(), exact.end()), file);
    std::vector<uint8_t> under(257, kFill);
    std::error_code ec;
    EXPECT_EQ(cpu.transmit(a.transmit_code, {0x00, 0xB0, 0x00, 0x00, 0x00}, under, ec), 0u);
    EXPECT_EQ(ec, q8::errc{Q8_E_BUFFER_TOO_SMALL});
    EXPECT_EQ(under, Vec(257, kFill));

    // A card's refusal is its status word, not an error.
    const Vec missing = cpu.transmit(a.transmit_code, {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x77, 0x77});
    EXPECT_EQ(q8::status_word(missing), 0x6A82);

    EXPECT_EQ(cpu.warm_reset().atr, a.atr);
    cpu.deactivate();
    EXPECT_EQ(cpu.status(), '1');
}

// The count an activation reports is what it wrote: none for a reply of the
// protocol digit alone, whatever the room; else the answer whole, or
// Q8_E_BUFFER_TOO_SMALL with the caller's bytes untouched.
TEST_F(CppGroups, ActivationsReportTheAnswerToResetTheyWrote) {
    Insert("cpu");
    Vec longest(32);
    for (size_t i = 0; i < longest.size(); ++i) longest[i] = static_cast<uint8_t>(0x40 + i);
    const struct {
        const char* name;
        Vec atr;  // the reply data are the protocol digit, then these
        size_t room;
        Q8_RESULT result;
    } rows[] = {
        {"no answer, no room", {}, 0, Q8_OK},
        {"no answer, room for 32", {}, 32, Q8_OK},
        {"no answer, room for 64", {}, 64, Q8_OK},
        {"4 bytes, room for 4", {0x3B, 0x01, 0x02, 0x03}, 4, Q8_OK},
        {"4 bytes, room for 3", {0x3B, 0x01, 0x02, 0x03}, 3, Q8_E_BUFFER_TOO_SMALL},
        {"32 bytes, room for 32", longest, 32, Q8_OK},
    };
    using Form = std::function<size_t(q8::reader&, q8::byte_span, uint8_t&, std::error_code&)>;
    const struct {
        const char* name;
        Form call;
    } forms[] = {
        {"cpu.activate", [](q8::reader& r, q8::byte_span b, uint8_t& c,
                            std::error_code& e) { return r.cpu().activate(0, b, c, e); }},
        {"cpu.warm_reset", [](q8::reader& r, q8::byte_span b, uint8_t& c,
                              std::error_code& e) { return r.cpu().warm_reset(b, c, e); }},
        {"sam.activate", [](q8::reader& r, q8::byte_span b, uint8_t& c,
                            std::error_code& e) { return r.sam().activate(0, b, c, e); }},
        {"sam.warm_reset", [](q8::reader& r, q8::byte_span b, uint8_t& c,
                              std::error_code& e) { return r.sam().warm_reset(b, c, e); }},
    };
    for (const auto& form : forms) {
        for (const auto& row : rows) {
            for (const uint8_t digit : {'0', '1'}) {
                SCOPED_TRACE(std::string(form.name) + ": " + row.name + ", digit " +
                             static_cast<char>(digit));
                Control("fault reply-data " + HexOf(Join({digit}, row.atr)) + " once");
                Vec atr(row.room, kFill);
                uint8_t code = kFill;
                std::error_code ec;
                const size_t n = form.call(reader, atr, code, ec);
                EXPECT_EQ(ec, q8::make_error_code(row.result)) << ec.message();
                EXPECT_EQ(code, digit == '0' ? '3' : '4');  // written before the room is seen
                if (row.result == Q8_OK && !row.atr.empty()) {
                    EXPECT_EQ(n, row.atr.size());
                    EXPECT_EQ(Vec(atr.begin(), atr.begin() + n), row.atr);
                    EXPECT_EQ(Vec(atr.begin() + n, atr.end()), Vec(row.room - n, kFill));
                } else {
                    EXPECT_EQ(n, 0u);
                    EXPECT_EQ(atr, Vec(row.room, kFill));
                }
            }
        }
    }

    // The vector forms: an empty answer to reset, not the room it was read into.
    Control("fault reply-data 31 once");
    const q8::activation a = reader.cpu().activate();
    EXPECT_EQ(a.transmit_code, q8::protocol::t1);
    EXPECT_TRUE(a.atr.empty());
    Control("fault reply-data 30 once");
    EXPECT_TRUE(reader.sam().warm_reset().atr.empty());
    Control("fault reply-data " + HexOf(Join({0x31}, longest)) + " once");
    EXPECT_EQ(reader.cpu().warm_reset().atr, longest);
}

TEST_F(CppGroups, Sams) {
    q8::sam_module sam = reader.sam();
    sam.select(2);
    const q8::sam_status s = sam.status();
    EXPECT_EQ(s.status, '1');
    EXPECT_EQ(s.sam_number, 2);
    uint8_t code = 0;
    std::array<uint8_t, 32> atr;
    const size_t n = sam.activate(0, atr, code);
    EXPECT_EQ(code, '3');
    EXPECT_EQ(Vec(atr.begin(), atr.begin() + n), Join({0x3B, 0x68, 0x00, 0x00}, Text("Q8 SAM 2")));
    const Vec challenge = sam.transmit({0x00, 0x84, 0x00, 0x00, 0x08});
    EXPECT_EQ(challenge.size(), 10u);
    EXPECT_EQ(q8::status_word(challenge), 0x9000);
    EXPECT_EQ(sam.status().status, '2');
    sam.deactivate();

    // The reader refuses a SAM it does not have.
    EXPECT_EQ(ResultOf([&] { sam.select(9); }) >> 8, 0x4Eu);
}

TEST_F(CppGroups, Sle4442) {
    Insert("sle4442");
    q8::sle4442_card card = reader.sle4442();
    EXPECT_EQ(card.activate(), Vec({0xA2, 0x13, 0x10, 0x91}));
    EXPECT_TRUE(card.active());
    EXPECT_FALSE(reader.sle4428().active());
    EXPECT_EQ(card.read_main(4, 4), Text("Q842"));
    EXPECT_EQ(card.read_protection(0, 4), Vec({0x00, 0xFF, 0xFF, 0xFF}));
    // A whole zone, read without a length byte.
    EXPECT_EQ(card.read_main(0, 0).size(), 256u);

    // Writing needs the PSC; a wrong one costs an attempt.
    EXPECT_EQ(ResultOf([&] { card.update_main(0x20, {1, 2, 3}); }), Q8_E_CARD_6F01);
    EXPECT_EQ(ResultOf([&] { card.verify_psc({1, 2, 3}); }), Q8_E_CARD_STATUS);
    EXPECT_EQ(card.read_security(0, 1), Vec({0x03}));
    card.verify_psc({0xFF, 0xFF, 0xFF});
    EXPECT_EQ(card.read_security(0, 4), Vec({0x07, 0xFF, 0xFF, 0xFF}));
    card.update_main(0x10, {1, 2, 3});
    EXPECT_EQ(card.read_main(0x10, 3), Vec({1, 2, 3}));
    card.write_protection(0x10, {1, 2});  // protects the bytes that match
    EXPECT_EQ(card.read_protection(2, 1), Vec({0xFC}));
    card.update_psc({0x12, 0x34, 0x56});
    card.write_error_counter(0x03);
    EXPECT_EQ(card.read_security(0, 4), Vec({0x03, 0x12, 0x34, 0x56}));
    card.deactivate();
    EXPECT_FALSE(card.active());
}

TEST_F(CppGroups, Sle4428WritesInTheModeItsNameGives) {
    Insert("sle4428");
    q8::sle4428_card card = reader.sle4428();
    EXPECT_EQ(card.activate(), Vec({0x92, 0x23, 0x10, 0x91}));
    EXPECT_TRUE(card.active());
    EXPECT_EQ(card.read_main(4, 4), Text("Q828"));
    card.verify_psc({0xFF, 0xFF});

    card.write_without_pb(0x100, {0xA1});
    card.write_with_pb(0x101, {0xA2});
    card.write_without_pb(0x102, {0xA3});
    card.write_with_data_comparison(0x102, {0xA3});  // protects a byte that holds it
    card.write_with_data_comparison(0x103, {0xA4});  // writes nothing
    EXPECT_EQ(card.read_main(0x100, 4), Vec({0xA1, 0xA2, 0xA3, 0xFF}));
    EXPECT_EQ(card.read_protection_bits(0x100, 4), Vec({0x01, 0x00, 0x00, 0x01}));
    EXPECT_EQ(ResultOf([&] { card.write_without_pb(0x101, {0x00}); }), Q8_E_CARD_STATUS);
    card.deactivate();
}

TEST_F(CppGroups, I2c) {
    Insert("i2c");
    q8::i2c_card card = reader.i2c();
    card.activate(0x05);
    EXPECT_EQ(card.status(), '2');
    card.write(0x0700, {1, 2, 3, 4});
    EXPECT_EQ(card.read(0x0700, 4), Vec({1, 2, 3, 4}));
    EXPECT_EQ(card.read(0x06FE, 4), Vec({0xFF, 0xFF, 1, 2}));
    EXPECT_EQ(ResultOf([&] { card.read(0x0800, 1); }), Q8_E_CARD_6B00);  // past the 24C16
    card.deactivate();
    EXPECT_EQ(card.status(), '1');
}

TEST_F(CppGroups, ContactlessCpuCards) {
    Insert("typea");
    q8::rf_card rf = reader.rf();
    EXPECT_EQ(rf.status(), q8::rfc_status::idle);
    EXPECT_EQ(rf.activate(), Join({0x0D, 0x78, 0x80, 0x70, 0x02}, Text("Q8EMU TA")));
    EXPECT_EQ(rf.status(), q8::rfc_status::type_a);
    const Vec selected = rf.type_a_transmit(
        {0x00, 0xA4, 0x04, 0x0C, 0x07, 0xF0, 0x51, 0x38, 0x45, 0x4D, 0x55, 0x01});
    EXPECT_EQ(selected, Ok());
    EXPECT_EQ(rf.type_a_transmit({0x00, 0x84, 0x00, 0x00, 0x04}).size(), 6u);
    EXPECT_EQ(ResultOf([&] {
                  rf.type_b_transmit({0x00, 0x84, 0x00, 0x00, 0x04});
              }),
              Q8_E_DEVICE_66);  // a Type B APDU to a Type A card
    rf.deactivate();
    EXPECT_EQ(rf.status(), q8::rfc_status::idle);

    reader.move_card('0');
    Control("remove");
    Insert("typeb");
    EXPECT_EQ(rf.activate('B', 0).size(), 12u);
    EXPECT_EQ(reader.detect_rfc_type(), q8::rfc_type::type_b);
    EXPECT_EQ(q8::status_word(rf.type_b_transmit({0x00, 0x84, 0x00, 0x00, 0x04})), 0x9000);
}

TEST_F(CppGroups, MifareClassic) {
    Insert("mifare1k");
    EXPECT_EQ(reader.rf().activate(), Vec({0x51, 0x38, 0x4B, 0x01, 0x08, 0x00, 0x04}));
    q8::mifare_card mf = reader.mifare();
    const q8::mifare_card::key transport = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    EXPECT_EQ(ResultOf([&] { mf.read(1, 0); }), Q8_E_CARD_6F01);  // not authenticated
    mf.verify_password(1, 0, transport);
    const Vec block = Text("sixteen bytes...");
    mf.write(1, 0, block);
    EXPECT_EQ(mf.read(1, 0), block);
    EXPECT_EQ(mf.read(1, 0, 32).size(), 32u);

    mf.initialize_value(1, 1, 100);
    mf.increment_value(1, 1, 5);
    mf.decrement_value(1, 1, 2);
    EXPECT_EQ(mf.read_value(1, 1), 103);
    std::error_code ec;
    EXPECT_EQ(mf.read_value(1, 0, ec), 0);  // not a value block
    EXPECT_EQ(ec, q8::errc{Q8_E_CARD_STATUS});

    // Keys kept in the reader.
    mf.download_password(2, 0, transport);
    mf.load_password(2, 0);
    EXPECT_EQ(mf.read(2, 0), Vec(16, 0x00));
    const q8::mifare_card::key other = {1, 2, 3, 4, 5, 6};
    mf.update_password(2, other);
    EXPECT_EQ(ResultOf([&] { mf.verify_password(2, 0, transport); }), Q8_E_CARD_6F01);
    mf.verify_password(2, 0, other);
    EXPECT_EQ(reader.rf().status(), q8::rfc_status::mifare);
}

}  // namespace
