// Every call of the C++ header in every form against a reader that refuses
// every command: each form sends its one frame, byte for byte, and reports
// the reader's refusal (an error code, or q8::error), returning nothing and
// writing nothing of the caller's.
#include <array>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "fixture.h"
#include "q8api.hpp"

using namespace q8e2e;

namespace {

// The counterpart of the fault command that SetUp gives the emulator. The two have to change
// together, as does the name the throwing forms are checked for.
constexpr Q8_RESULT kRefused = Q8_E_DEVICE_41;
// Six bytes, which is where the 0x06 before the key in the password rows comes from. The bytes all
// differ, so a key sent in the wrong order shows in the frame comparison.
const q8::mifare_card::key kKey = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};

using ErrorCodeForm = std::function<void(q8::reader&, std::error_code&)>;
using ThrowingForm = std::function<void(q8::reader&)>;

// One call of the header with all its forms. The forms share one body because they must send the
// same frame. For each quiet form there has to be a loud one; the test compares the two counts
// after running the row.
struct Row {
    const char* call;
    Bytes body;  // the command frame's body after 'C'
    // These lambdas also check what the call returned, since a call that reports through an error
    // code comes back normally even when it fails.
    std::vector<ErrorCodeForm> quiet;
    // These return nothing to check: the exception is the expected outcome, and the test itself
    // catches it.
    std::vector<ThrowingForm> loud;
};

// A span form's result and the caller's buffer after a failed call.
template <class Call>
ErrorCodeForm SpanForm(Call call) {
    // The call is captured by copy, because the closure is stored in a row and runs long after
    // SpanForm has returned.
    return [call](q8::reader& r, std::error_code& ec) {
        std::array<uint8_t, 64> buffer;
        // A known pattern makes a stray write visible. All 64 bytes are looked at afterwards, also
        // those past the length a row asks for, such as the 16 of a read.
        buffer.fill(kFill);
        EXPECT_EQ(call(r, q8::byte_span(buffer), ec), 0u);
        for (uint8_t b : buffer) EXPECT_EQ(b, kFill);
    };
}
// The throwing twin of SpanForm. Nothing follows the call, as it is expected to leave by an
// exception; the result is dropped for the same reason.
template <class Call>
ThrowingForm LoudSpanForm(Call call) {
    return [call](q8::reader& r) {
        std::array<uint8_t, 64> buffer;
        call(r, q8::byte_span(buffer));
    };
}

// The transmit calls send these five bytes unchanged behind the two command characters. The body
// of the cpu.transmit row is therefore 'Q', '4', 00 84 00 00 08, seven bytes with no length byte
// added.
const Bytes kApdu = {0x00, 0x84, 0x00, 0x00, 0x08};

// The head is taken by value, so appending to it changes a copy and the shared constants used as
// tails stay as they are.
Bytes With(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

const std::vector<Row>& Rows() {
    using R = q8::reader;
    using E = std::error_code;
    using S = q8::byte_span;
    // Built on the first call and kept until the process ends, so the reference returned stays
    // valid and later calls get the same table. The rows hold no reader: each form is handed the
    // one of the running test, which lets the table outlive a fixture.
    static const std::vector<Row>
        rows =
            {
                // The reader and its card path.
                {"status",
                 {'1', '0'},
                 {[](R& r, E& e) { EXPECT_EQ(r.status(e).st0, 0); }},
                 {[](R& r) { r.status(); }}},
                {"sensors",
                 {'1', '1'},
                 {[](R& r, E& e) { EXPECT_EQ(r.sensors(e)[0], 0); }},
                 {[](R& r) { r.sensors(); }}},
                {"initialize",
                 {'0', '6'},
                 {[](R& r, E& e) { EXPECT_TRUE(r.initialize('2', true, e).empty()); },
                  SpanForm([](R& r, S b, E& e) { return r.initialize('2', true, b, e); })},
                 {[](R& r) { r.initialize('2', true); },
                  LoudSpanForm([](R& r, S b) { return r.initialize('2', true, b); })}},
                {"move_card", {'2', '1'}, {[](R& r, E& e) { r.move_card('1', e); }}, {[](R& r) {
                     // The position is the character '1', not the number 1, and goes out as it is:
                     // it is the second byte of the body.
                     r.move_card('1');
                 }}},
                {"permit_insertion",
                 {'3', '0'},
                 {[](R& r, E& e) { r.permit_insertion(e); }},
                 {[](R& r) { r.permit_insertion(); }}},
                {"deny_insertion",
                 {'3', '1'},
                 {[](R& r, E& e) { r.deny_insertion(e); }},
                 {[](R& r) { r.deny_insertion(); }}},
                {"detect_icc_type",
                 {'P', '0'},
                 {[](R& r, E& e) { EXPECT_EQ(r.detect_icc_type(e), q8::icc_type{}); }},
                 {[](R& r) { r.detect_icc_type(); }}},
                {"detect_rfc_type",
                 {'P', '1'},
                 {[](R& r, E& e) { EXPECT_EQ(r.detect_rfc_type(e), q8::rfc_type{}); }},
                 {[](R& r) { r.detect_rfc_type(); }}},

                // Contact CPU card.
                {"cpu.activate",
                 {'Q', '0', 0x30},
                 {[](R& r, E& e) {
                      // The parameter 0x30 travels as a third body byte. A refused call still
                      // returns a whole activation object, so both of its members are checked for
                      // their empty state.
                      const q8::activation a = r.cpu().activate(0x30, e);
                      EXPECT_EQ(a.transmit_code, q8::protocol{});
                      EXPECT_TRUE(a.atr.empty());
                  },
                  SpanForm([](R& r, S b, E& e) {
                      // The transmit code is a second output beside the buffer, which SpanForm
                      // cannot see. It gets the same pattern and is checked here, while the
                      // returned length goes on to SpanForm, which expects 0.
                      uint8_t code = kFill;
                      const size_t n = r.cpu().activate(0x30, b, code, e);
                      EXPECT_EQ(code, kFill);
                      return n;
                  })},
                 {[](R& r) { r.cpu().activate(0x30); }, LoudSpanForm([](R& r, S b) {
                      // Left without a value because nothing reads it: the call is expected to
                      // throw, and the row then asks only for the exception and the frame.
                      uint8_t code;
                      return r.cpu().activate(0x30, b, code);
                  })}},
                {"cpu.warm_reset",
                 {'Q', '8'},
                 {[](R& r, E& e) { EXPECT_TRUE(r.cpu().warm_reset(e).atr.empty()); },
                  SpanForm([](R& r, S b, E& e) {
                      uint8_t code = kFill;
                      return r.cpu().warm_reset(b, code, e);
                  })},
                 {[](R& r) { r.cpu().warm_reset(); }, LoudSpanForm([](R& r, S b) {
                      uint8_t code;
                      return r.cpu().warm_reset(b, code);
                  })}},
                {"cpu.deactivate",
                 {'Q', '1'},
                 {[](R& r, E& e) { r.cpu().deactivate(e); }},
                 {[](R& r) { r.cpu().deactivate(); }}},
                {"cpu.status",
                 {'Q', '2'},
                 {[](R& r, E& e) { EXPECT_EQ(r.cpu().status(e), 0); }},
                 {[](R& r) { r.cpu().status(); }}},
                {"cpu.transmit",
                 With({'Q', '4'}, kApdu),
                 {[](R& r, E& e) { EXPECT_TRUE(r.cpu().transmit('4', kApdu, e).empty()); },
                  SpanForm([](R& r, S b, E& e) { return r.cpu().transmit('4', kApdu, b, e); })},
                 {[](R& r) { r.cpu().transmit('4', kApdu); },
                  LoudSpanForm([](R& r, S b) { return r.cpu().transmit('4', kApdu, b); })}},

                // SAMs.
                {"sam.activate",
                 {'R', '0'},
                 {[](R& r, E& e) { EXPECT_TRUE(r.sam().activate(0, e).atr.empty()); },
                  SpanForm([](R& r, S b, E& e) {
                      // An argument of 0 adds no byte to the body, which stays 'R', '0', whereas
                      // the 0x30 of cpu.activate is sent. The throwing form that passes no
                      // argument must give this same frame, so the default has to act like 0.
                      uint8_t code = kFill;
                      return r.sam().activate(0, b, code, e);
                  })},
                 {[](R& r) { r.sam().activate(); }, LoudSpanForm([](R& r, S b) {
                      uint8_t code;
                      return r.sam().activate(0, b, code);
                  })}},
                {"sam.warm_reset",
                 {'R', '8'},
                 {[](R& r, E& e) { EXPECT_TRUE(r.sam().warm_reset(e).atr.empty()); }},
                 {[](R& r) { r.sam().warm_reset(); }}},
                {"sam.deactivate",
                 {'R', '1'},
                 {[](R& r, E& e) { r.sam().deactivate(e); }},
                 {[](R& r) { r.sam().deactivate(); }}},
                {"sam.status",
                 {'R', '2'},
                 {[](R& r, E& e) {
                     // Kept in a variable so that both fields are checked from one call. Calling
                     // status twice would send two frames, and the row allows one.
                     const q8::sam_status s = r.sam().status(e);
                     EXPECT_EQ(s.status, 0);
                     // SAM numbers and their bytes on the line differ: in the next row select(2)
                     // is sent as 0x31, the character '1'.
                     EXPECT_EQ(s.sam_number, 0);
                 }},
                 {[](R& r) { r.sam().status(); }}},
                {"sam.select",
                 {'R', '@', 0x31},
                 {[](R& r, E& e) { r.sam().select(2, e); }},
                 {[](R& r) { r.sam().select(2); }}},
                {"sam.transmit",
                 With({'R', '3'}, kApdu),
                 {[](R& r, E& e) { EXPECT_TRUE(r.sam().transmit(kApdu, e).empty()); },
                  SpanForm([](R& r, S b, E& e) { return r.sam().transmit(kApdu, b, e); })},
                 {[](R& r) { r.sam().transmit(kApdu); },
                  LoudSpanForm([](R& r, S b) { return r.sam().transmit(kApdu, b); })}},

                // SLE4442.
                {"sle4442.activate",
                 {'S', '0'},
                 {[](R& r, E& e) { EXPECT_TRUE(r.sle4442().activate(e).empty()); },
                  SpanForm([](R& r, S b, E& e) { return r.sle4442().activate(b, e); })},
                 {[](R& r) { r.sle4442().activate(); },
                  LoudSpanForm([](R& r, S b) { return r.sle4442().activate(b); })}},
                {"sle4442.deactivate",
                 {'S', '1'},
                 {[](R& r, E& e) { r.sle4442().deactivate(e); }},
                 {[](R& r) { r.sle4442().deactivate(); }}},
                {"sle4442.active",
                 {'S', '2'},
                 {[](R& r, E& e) { EXPECT_FALSE(r.sle4442().active(e)); }},
                 {[](R& r) { r.sle4442().active(); }}},
                {"sle4442.read_main",
                 {'S', '3', 0x00, 0xB0, 0x00, 0x20, 0x10},
                 {[](R& r, E& e) { EXPECT_TRUE(r.sle4442().read_main(0x20, 16, e).empty()); },
                  SpanForm([](R& r, S b, E& e) { return r.sle4442().read_main(0x20, 16, b, e); })},
                 {[](R& r) { r.sle4442().read_main(0x20, 16); },
                  LoudSpanForm([](R& r, S b) { return r.sle4442().read_main(0x20, 16, b); })}},
                {"sle4442.read_protection",
                 {'S', '3', 0x00, 0xB0, 0x01, 0x00, 0x04},
                 {[](R& r, E& e) { EXPECT_TRUE(r.sle4442().read_protection(0, 4, e).empty()); },
                  SpanForm(
                      [](R& r, S b, E& e) { return r.sle4442().read_protection(0, 4, b, e); })},
                 {[](R& r) { r.sle4442().read_protection(0, 4); },
                  LoudSpanForm([](R& r, S b) { return r.sle4442().read_protection(0, 4, b); })}},
                {"sle4442.read_security",
                 {'S', '3', 0x00, 0xB0, 0x02, 0x00, 0x04},
                 {[](R& r, E& e) { EXPECT_TRUE(r.sle4442().read_security(0, 4, e).empty()); },
                  SpanForm([](R& r, S b, E& e) { return r.sle4442().read_security(0, 4, b, e); })},
                 {[](R& r) { r.sle4442().read_security(0, 4); },
                  LoudSpanForm([](R& r, S b) { return r.sle4442().read_security(0, 4, b); })}},
                {"sle4442.update_main",
                 {'S', '3', 0x00, 0xD0, 0x00, 0x40, 0x02, 0xAA, 0xBB},
                 {[](R& r, E& e) {
                     // The body reads 00 D0, then the area, the address 0x40, the length 2 taken
                     // from the list, and the data. The area byte is 00 for main memory, 01 for
                     // protection and 02 for security, in the read rows (B0) as in the write rows
                     // (D0).
                     r.sle4442().update_main(0x40, {0xAA, 0xBB}, e);
                 }},
                 {[](R& r) {
                     r.sle4442().update_main(0x40, {0xAA, 0xBB});
                 }}},
                {"sle4442.write_protection",
                 {'S', '3', 0x00, 0xD0, 0x01, 0x00, 0x01, 0xA2},
                 {[](R& r, E& e) { r.sle4442().write_protection(0, {0xA2}, e); }},
                 {[](R& r) { r.sle4442().write_protection(0, {0xA2}); }}},
                {"sle4442.verify_psc",
                 {'S', '3', 0x00, 0x20, 0x03, 0x01, 0x03, 0x01, 0x02, 0x03},
                 {[](R& r, E& e) {
                     // The bytes after 0x20 are easily misread: 03 01 are the two parameters, the
                     // next 03 is the length, and only then does the code 01 02 03 begin.
                     r.sle4442().verify_psc({1, 2, 3}, e);
                 }},
                 {[](R& r) {
                     r.sle4442().verify_psc({1, 2, 3});
                 }}},
                {"sle4442.update_psc",
                 {'S', '3', 0x00, 0xD0, 0x02, 0x01, 0x03, 0x01, 0x02, 0x03},
                 {[](R& r, E& e) {
                     // This is a write to the security area at address 1, with length 3. The error
                     // counter in the next row is address 0 of the same area, with length 1, so
                     // the address byte alone decides which of the two is written.
                     r.sle4442().update_psc({1, 2, 3}, e);
                 }},
                 {[](R& r) {
                     r.sle4442().update_psc({1, 2, 3});
                 }}},
                {"sle4442.write_error_counter",
                 {'S', '3', 0x00, 0xD0, 0x02, 0x00, 0x01, 0x07},
                 {[](R& r, E& e) { r.sle4442().write_error_counter(7, e); }},
                 {[](R& r) { r.sle4442().write_error_counter(7); }}},

                // SLE4428: the write modes set their own address bits.
                {"sle4428.activate",
                 {'S', '0'},
                 {[](R& r, E& e) { EXPECT_TRUE(r.sle4428().activate(e).empty()); }},
                 {[](R& r) { r.sle4428().activate(); }}},
                {"sle4428.deactivate",
                 {'S', '1'},
                 {[](R& r, E& e) { r.sle4428().deactivate(e); }},
                 {[](R& r) { r.sle4428().deactivate(); }}},
                {"sle4428.active",
                 {'S', '2'},
                 {[](R& r, E& e) { EXPECT_FALSE(r.sle4428().active(e)); }},
                 {[](R& r) { r.sle4428().active(); }}},
                {"sle4428.read_main",
                 {'S', '3', 0x00, 0xB0, 0x01, 0x23, 0x04},
                 {[](R& r, E& e) { EXPECT_TRUE(r.sle4428().read_main(0x123, 4, e).empty()); },
                  SpanForm([](R& r, S b, E& e) { return r.sle4428().read_main(0x123, 4, b, e); })},
                 {[](R& r) { r.sle4428().read_main(0x123, 4); },
                  LoudSpanForm([](R& r, S b) { return r.sle4428().read_main(0x123, 4, b); })}},
                {"sle4428.read_protection_bits",
                 {'S', '4', 0x00, 0xB0, 0x01, 0x23, 0x04},
                 {[](R& r, E& e) {
                      // The same address and length bytes as read_main, told apart by the command
                      // character '4' instead of '3'. The address 0x123 is split into 01 and 23.
                      // The two special write modes below add a bit to the high part: 0x20 | 0x01
                      // = 0x21 with the protection bit, 0x10 | 0x01 = 0x11 with comparison.
                      EXPECT_TRUE(r.sle4428().read_protection_bits(0x123, 4, e).empty());
                  },
                  SpanForm([](R& r, S b,
                              E& e) { return r.sle4428().read_protection_bits(0x123, 4, b, e); })},
                 {[](R& r) { r.sle4428().read_protection_bits(0x123, 4); },
                  LoudSpanForm(
                      [](R& r, S b) { return r.sle4428().read_protection_bits(0x123, 4, b); })}},
                {"sle4428.write_without_pb",
                 {'S', '4', 0x00, 0xD0, 0x01, 0x23, 0x01, 0x55},
                 {[](R& r, E& e) { r.sle4428().write_without_pb(0x123, {0x55}, e); }},
                 {[](R& r) { r.sle4428().write_without_pb(0x123, {0x55}); }}},
                {"sle4428.write_with_pb",
                 {'S', '4', 0x00, 0xD0, 0x21, 0x23, 0x01, 0x55},
                 {[](R& r, E& e) { r.sle4428().write_with_pb(0x123, {0x55}, e); }},
                 {[](R& r) { r.sle4428().write_with_pb(0x123, {0x55}); }}},
                {"sle4428.write_with_data_comparison",
                 {'S', '4', 0x00, 0xD0, 0x11, 0x23, 0x01, 0x55},
                 {[](R& r, E& e) { r.sle4428().write_with_data_comparison(0x123, {0x55}, e); }},
                 {[](R& r) { r.sle4428().write_with_data_comparison(0x123, {0x55}); }}},
                {"sle4428.verify_psc",
                 {'S', '4', 0x00, 0x20, 0x00, 0x00, 0x02, 0x01, 0x02},
                 {[](R& r, E& e) {
                     // Two bytes of code here, where the SLE4442 takes three, so the length byte
                     // is 02. Both parameters before it are zero.
                     r.sle4428().verify_psc({1, 2}, e);
                 }},
                 {[](R& r) {
                     r.sle4428().verify_psc({1, 2});
                 }}},

                // I2C.
                {"i2c.activate",
                 {'T', '0', 0x05},
                 {[](R& r, E& e) { r.i2c().activate(5, e); }},
                 {[](R& r) { r.i2c().activate(5); }}},
                {"i2c.deactivate",
                 {'T', '1'},
                 {[](R& r, E& e) { r.i2c().deactivate(e); }},
                 {[](R& r) { r.i2c().deactivate(); }}},
                {"i2c.status",
                 {'T', '2'},
                 {[](R& r, E& e) { EXPECT_EQ(r.i2c().status(e), 0); }},
                 {[](R& r) { r.i2c().status(); }}},
                {"i2c.read",
                 {'T', '3', 0x00, 0xB0, 0x01, 0x23, 0x10},
                 {[](R& r, E& e) { EXPECT_TRUE(r.i2c().read(0x0123, 16, e).empty()); },
                  SpanForm([](R& r, S b, E& e) { return r.i2c().read(0x0123, 16, b, e); })},
                 {[](R& r) { r.i2c().read(0x0123, 16); },
                  LoudSpanForm([](R& r, S b) { return r.i2c().read(0x0123, 16, b); })}},
                {"i2c.write",
                 {'T', '3', 0x00, 0xD0, 0x00, 0x10, 0x02, 0xAA, 0x55},
                 {[](R& r, E& e) {
                     // Reading and writing share the command characters 'T', '3'; B0 or D0 in the
                     // body tells them apart. The address takes two bytes, high one first: 0x0010
                     // goes out as 00 10, and 0x0123 in the read row as 01 23.
                     r.i2c().write(0x0010, {0xAA, 0x55}, e);
                 }},
                 {[](R& r) {
                     r.i2c().write(0x0010, {0xAA, 0x55});
                 }}},

                // Contactless.
                {"rf.activate",
                 {0x60, '0', 0x41, 0x42},
                 {[](R& r, E& e) { EXPECT_TRUE(r.rf().activate(0x41, 0x42, e).empty()); },
                  SpanForm([](R& r, S b, E& e) { return r.rf().activate(0x41, 0x42, b, e); })},
                 {[](R& r) { r.rf().activate(0x41, 0x42); },
                  LoudSpanForm([](R& r, S b) { return r.rf().activate(0x41, 0x42, b); })}},
                {"rf.deactivate",
                 {0x60, '1'},
                 {[](R& r, E& e) { r.rf().deactivate(e); }},
                 {[](R& r) { r.rf().deactivate(); }}},
                {"rf.status",
                 {0x60, '2'},
                 {[](R& r, E& e) { EXPECT_EQ(r.rf().status(e), q8::rfc_status{}); }},
                 {[](R& r) { r.rf().status(); }}},
                {"rf.type_a_transmit",
                 With({0x60, '4'}, kApdu),
                 {[](R& r, E& e) { EXPECT_TRUE(r.rf().type_a_transmit(kApdu, e).empty()); },
                  SpanForm([](R& r, S b, E& e) { return r.rf().type_a_transmit(kApdu, b, e); })},
                 {[](R& r) { r.rf().type_a_transmit(kApdu); },
                  LoudSpanForm([](R& r, S b) { return r.rf().type_a_transmit(kApdu, b); })}},
                {"rf.type_b_transmit",
                 With({0x60, '5'}, kApdu),
                 {[](R& r, E& e) { EXPECT_TRUE(r.rf().type_b_transmit(kApdu, e).empty()); },
                  SpanForm([](R& r, S b, E& e) { return r.rf().type_b_transmit(kApdu, b, e); })},
                 {[](R& r) { r.rf().type_b_transmit(kApdu); },
                  LoudSpanForm([](R& r, S b) { return r.rf().type_b_transmit(kApdu, b); })}},

                // Mifare Classic: the sector is P2 of the key commands, P1 of the others.
                {"mifare.verify_password",
                 With({0x60, '3', 0x00, 0x20, 0x01, 0x05, 0x06}, Bytes(kKey.begin(), kKey.end())),
                 {[](R& r, E& e) { r.mifare().verify_password(5, 0, kKey, e); }},
                 {[](R& r) { r.mifare().verify_password(5, 0, kKey); }}},
                {"mifare.update_password",
                 With({0x60, '3', 0x00, 0xD5, 0x00, 0x05, 0x06}, Bytes(kKey.begin(), kKey.end())),
                 {[](R& r, E& e) { r.mifare().update_password(5, kKey, e); }},
                 {[](R& r) { r.mifare().update_password(5, kKey); }}},
                {"mifare.load_password",
                 {0x60, '3', 0x00, 0x21, 0x00, 0x05},
                 {[](R& r, E& e) { r.mifare().load_password(5, 1, e); }},
                 {[](R& r) { r.mifare().load_password(5, 1); }}},
                {"mifare.download_password",
                 With({0x60, '3', 0x00, 0xD0, 0x01, 0x05, 0x06}, Bytes(kKey.begin(), kKey.end())),
                 {[](R& r, E& e) { r.mifare().download_password(5, 0, kKey, e); }},
                 {[](R& r) { r.mifare().download_password(5, 0, kKey); }}},
                {"mifare.read",
                 {0x60, '3', 0x00, 0xB0, 0x05, 0x02, 0x10},
                 {[](R& r, E& e) { EXPECT_TRUE(r.mifare().read(5, 2, 16, e).empty()); },
                  SpanForm([](R& r, S b, E& e) { return r.mifare().read(5, 2, 16, b, e); })},
                 {[](R& r) { r.mifare().read(5, 2); },
                  LoudSpanForm([](R& r, S b) { return r.mifare().read(5, 2, 16, b); })}},
                {"mifare.write",
                 {0x60, '3', 0x00, 0xD1, 0x05, 0x02, 0x02, 0x01, 0x02},
                 {[](R& r, E& e) {
                     // Sector 5 and block 2 fill the two parameter bytes, then come the length 02
                     // and the data 01 02. In the key rows above, the argument after the sector
                     // does not go out as given: 0 is sent as 01 by verify_password and
                     // download_password, and 1 as 00 by load_password.
                     r.mifare().write(5, 2, {1, 2}, e);
                 }},
                 {[](R& r) {
                     // The value rows that follow carry four bytes with the lowest first:
                     // 0x12345678 is sent as 78 56 34 12 and 100 as 64 00 00 00. The amount is
                     // signed, so -1 becomes FF FF FF FF.
                     r.mifare().write(5, 2, {1, 2});
                 }}},
                {"mifare.initialize_value",
                 {0x60, '3', 0x00, 0xD2, 0x01, 0x02, 0x04, 0x78, 0x56, 0x34, 0x12},
                 {[](R& r, E& e) { r.mifare().initialize_value(1, 2, 0x12345678, e); }},
                 {[](R& r) { r.mifare().initialize_value(1, 2, 0x12345678); }}},
                {"mifare.read_value",
                 {0x60, '3', 0x00, 0xB1, 0x01, 0x02},
                 {[](R& r, E& e) { EXPECT_EQ(r.mifare().read_value(1, 2, e), 0); }},
                 {[](R& r) { r.mifare().read_value(1, 2); }}},
                {"mifare.increment_value",
                 {0x60, '3', 0x00, 0xD3, 0x01, 0x02, 0x04, 0xFF, 0xFF, 0xFF, 0xFF},
                 {[](R& r, E& e) { r.mifare().increment_value(1, 2, -1, e); }},
                 {[](R& r) { r.mifare().increment_value(1, 2, -1); }}},
                {"mifare.decrement_value",
                 {0x60, '3', 0x00, 0xD4, 0x01, 0x02, 0x04, 0x64, 0x00, 0x00, 0x00},
                 {[](R& r, E& e) { r.mifare().decrement_value(1, 2, 100, e); }},
                 {[](R& r) { r.mifare().decrement_value(1, 2, 100); }}},
            };
    return rows;
}

// Each test gets a fixture of its own, and with it a fresh connection, a reader that refuses
// everything and an empty command log. The tests can therefore count frames from zero.
class CppForms : public EmulatorTest {
protected:
    // The order matters. The base class has to provide the emulator before the reader can connect
    // to its port, and the connection must be made before the fault is set, since connecting sends
    // a command too and fails when that is refused.
    void SetUp() override {
        EmulatorTest::SetUp();
        reader = q8::reader(emu->PortNumber(), 115200);
        // The emulator works on threads of its own, so its count may lag behind the constructor.
        // Waiting until it shows the reply to the connect command keeps the fault away from that
        // exchange.
        emu->WaitFor([](const q8emu::LinkStats& s) { return s.replies >= 1; },
                     std::chrono::seconds(2));
        Control("fault negative 41 always");
        // Drops the connect command from the log; otherwise the first row would find two frames
        // instead of one.
        emu->ClearLog();
    }
    void TearDown() override {
        // The reader is let go before the base class tears its part down, the reverse of the order
        // in SetUp.
        reader = q8::reader();
        EmulatorTest::TearDown();
    }

    // The one frame the last call sent, checked against the row.
    void ExpectSentOnce(const Bytes& body) {
        const std::vector<Bytes> sent = Commands();
        // A failed assertion leaves only this helper, and does so before the log is cleared. The
        // surplus frames then count against the next form as well, so the first failure reported
        // is the one to look at.
        ASSERT_EQ(sent.size(), 1u);
        // The row's body gets its leading 'C' and then the framing: for status, 43 31 30 is what
        // goes inside the frame. Comparing hex text makes a failure show the bytes that differ.
        EXPECT_EQ(HexOf(sent[0]), HexOf(Frame(With({'C'}, body))));
        emu->ClearLog();
    }

    q8::reader reader;
};

TEST_F(CppForms, EveryFormSendsItsFrameAndReportsTheRefusal) {
    // Counts the forms that really ran, so that a form dropped from a row shows up in the total at
    // the end.
    size_t forms = 0;
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.call);
        for (const ErrorCodeForm& quiet : row.quiet) {
            // New for each form, so that the refusal left by one form cannot pass for the result
            // of the next.
            std::error_code ec;
            quiet(reader, ec);
            EXPECT_EQ(ec, q8::errc{kRefused}) << ec.message();
            ExpectSentOnce(row.body);
            ++forms;
        }
        for (const ThrowingForm& loud : row.loud) {
            try {
                loud(reader);
                // Reached only when the call returned normally. It records the failure without
                // leaving the test, so the frame is still checked and the remaining forms still
                // run.
                ADD_FAILURE() << "no exception";
            } catch (const q8::error& e) {
                EXPECT_EQ(e.result(), kRefused);
                EXPECT_STREQ(e.name(), "Q8_E_DEVICE_41");
            }
            // Checked after the exception as well: the refusal must have come from the reader,
            // after exactly one frame, and not from a check made before sending.
            ExpectSentOnce(row.body);
            ++forms;
        }
        EXPECT_EQ(row.quiet.size(), row.loud.size());
    }
    // Every function that sends a command: all but connect, disconnect and
    // the two address calls.
    EXPECT_EQ(Rows().size(), 59u);
    // 59 quiet and 59 loud forms make 118, the span forms add 17 of each kind, 152 in all. A new
    // row has to raise the 59, and one with a span form the 17 too.
    EXPECT_EQ(forms, 2 * 59u + 2 * 17u);  // 17 calls have a span form too
}

TEST_F(CppForms, WritesLongerThanTheLengthByteAreRefusedBeforeSending) {
    // The length travels in one byte, so 255 is the longest write it can express and 256 the first
    // it cannot. Trying both sides of the limit catches a check that is off by one.
    const std::vector<uint8_t> tooLong(256, 0x11);
    const std::vector<uint8_t> longest(255, 0x11);
    const struct {
        const char* call;
        // One signature for all the writes, with the address or sector fixed inside each lambda,
        // so that the loop below varies nothing but the data.
        std::function<void(const std::vector<uint8_t>&, std::error_code&)> write;
    } writes[] = {
        {"sle4442.update_main",
         [&](const auto& d, auto& e) { reader.sle4442().update_main(0, d, e); }},
        {"sle4442.write_protection",
         [&](const auto& d, auto& e) { reader.sle4442().write_protection(0, d, e); }},
        {"sle4428.write_without_pb",
         [&](const auto& d, auto& e) { reader.sle4428().write_without_pb(0, d, e); }},
        {"sle4428.write_with_pb",
         [&](const auto& d, auto& e) { reader.sle4428().write_with_pb(0, d, e); }},
        {"sle4428.write_with_data_comparison",
         [&](const auto& d, auto& e) { reader.sle4428().write_with_data_comparison(0, d, e); }},
        {"i2c.write", [&](const auto& d, auto& e) { reader.i2c().write(0, d, e); }},
        {"mifare.write", [&](const auto& d, auto& e) { reader.mifare().write(1, 0, d, e); }},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.call);
        std::error_code ec;
        w.write(tooLong, ec);
        EXPECT_EQ(ec, q8::errc{Q8_E_DATA_TOO_LONG});
        // The error code alone would not show where the refusal arose; the empty log shows that
        // nothing went out. It also means the count of one further down belongs to the longest
        // write alone.
        EXPECT_TRUE(Commands().empty());
        w.write(longest, ec);  // goes out, all of it, and meets the reader's refusal
        EXPECT_EQ(ec, q8::errc{kRefused});
        // Has to stop the test when it fails, because the next line reads the first element.
        ASSERT_EQ(Commands().size(), 1u);
        // The 8 are 'C', the two command characters, the four header bytes and the length byte;
        // the 6 are what the frame adds around the body. With 255 bytes of data that makes 269, so
        // a shortened write would show.
        EXPECT_EQ(Commands()[0].size(), 6u + 8u + 255u);
        emu->ClearLog();
    }
}

TEST_F(CppForms, EmptyInputsGoOutAsEmptyCommands) {
    std::error_code ec;
    const std::vector<uint8_t> none;
    reader.cpu().transmit('3', none, ec);
    EXPECT_EQ(ec, q8::errc{kRefused});  // sent: the library did not see a null pointer
    // With no data, only the two command characters remain behind the 'C'.
    ExpectSentOnce({'Q', '3'});
    reader.i2c().write(0x10, none, ec);
    EXPECT_EQ(ec, q8::errc{kRefused});
    // An empty write ends after the address: the length byte is left out and not sent as 00,
    // whereas a one-byte write in the table carries 01 before its data.
    ExpectSentOnce({'T', '3', 0x00, 0xD0, 0x00, 0x10});
}

}  // namespace
