// Every member of the C++ header instantiated in one translation unit, so that
// a compiler sees all of it with the warnings the header promises to be free
// of.  Built, never run: the tests compile it with each compiler and mode.
#include "q8api.hpp"

#include <type_traits>

template class q8::detail::contact_cpu<Q8_CpuActivate, Q8_CpuWarmReset, Q8_CpuDeactivate>;
template class q8::detail::contact_cpu<Q8_SamActivate, Q8_SamWarmReset, Q8_SamDeactivate>;
template class q8::detail::memory_card<Q8_Sle4442Activate, Q8_Sle4442Deactivate,
                                       Q8_Sle4442GetStatus>;
template class q8::detail::memory_card<Q8_Sle4428Activate, Q8_Sle4428Deactivate,
                                       Q8_Sle4428GetStatus>;

namespace {

template <class T, class = void>
struct throws_on_status : std::false_type {};
template <class T>
struct throws_on_status<T, std::void_t<decltype(std::declval<T&>().status())>> : std::true_type {};

// The throwing forms are there exactly when exceptions are.
static_assert(throws_on_status<q8::reader_ref>::value == (Q8API_HPP_EXCEPTIONS == 1),
              "throwing forms follow the exception setting");

// Inputs take what callers hold; outputs only what outlives the call.
static_assert(std::is_constructible_v<q8::bytes_view, const std::vector<std::uint8_t>&>);
static_assert(std::is_constructible_v<q8::bytes_view, std::vector<std::uint8_t>&&>);
static_assert(std::is_constructible_v<q8::bytes_view, const std::array<std::uint8_t, 4>&>);
static_assert(std::is_constructible_v<q8::bytes_view, q8::byte_span>);
static_assert(std::is_constructible_v<q8::byte_span, std::vector<std::uint8_t>&>);
static_assert(!std::is_constructible_v<q8::byte_span, std::vector<std::uint8_t>&&>);
static_assert(!std::is_constructible_v<q8::byte_span, const std::vector<std::uint8_t>&>);
static_assert(!std::is_constructible_v<q8::byte_span, q8::bytes_view>);
static_assert(!std::is_constructible_v<q8::bytes_view, const std::vector<char>&>);

// A reader owns its connection: moved, never copied.
static_assert(!std::is_copy_constructible_v<q8::reader>);
static_assert(!std::is_copy_assignable_v<q8::reader>);
static_assert(std::is_nothrow_move_constructible_v<q8::reader>);
static_assert(std::is_nothrow_move_assignable_v<q8::reader>);
static_assert(std::is_copy_constructible_v<q8::reader_ref>);
static_assert(std::is_error_code_enum_v<q8::errc>);

}  // namespace

// One call of each shape, as an application makes it.
int header_alone(q8::reader& r, std::error_code& ec) {
    std::vector<std::uint8_t> v{1, 2};
    std::array<std::uint8_t, 4> a{};
    std::uint8_t c[3] = {};
    r.cpu().transmit('3', {0x00, 0x84, 0x00, 0x00, 0x08}, ec);
    r.cpu().transmit('3', v, a, ec);
    r.cpu().transmit('3', q8::bytes_view(c, 2), c, ec);
    r.cpu().transmit(q8::protocol::t1, v, a, ec);
    r.move_card(q8::position::capture, ec);
    r.initialize(q8::init_mode::eject, true, ec);
    r.wait_for(q8::card_state::at_gate, std::chrono::seconds(1), std::chrono::milliseconds(50), ec);
    const bool i2c = q8::is_i2c(r.detect_icc_type(ec));
    q8::reader byPath("/dev/ttyUSB0", 9600, 0, ec);
    r.mifare().write(1, 2, v, ec);
    r.sle4442().verify_psc({0xFF, 0xFF, 0xFF}, ec);
#if Q8API_HPP_EXCEPTIONS
    try {
        q8::reader other(3000);
        r = std::move(other);
    } catch (const q8::error& e) {
        return static_cast<int>(e.result());
    }
#endif
    return ec.value() + (i2c ? 1 : 0);
}
