/// @file q8api.hpp
/// @brief The reader API for C++17: ownership, byte vectors and spans,
/// std::error_code.
///
/// Header-only, over the C functions of q8api.h: it adds nothing to what the
/// library exports and needs nothing but libq8api and the standard library.
///
/// @code
///   q8::reader r(3005);                        // Q8_Connect at 9600 baud, address 0
///   ReaderStatus s = r.status();                // Q8_GetCRStatus
///   q8::activation a = r.cpu().activate();      // the answer to reset, the transmit code
///   auto rsp = r.cpu().transmit(a.transmit_code, {0x00, 0x84, 0x00, 0x00, 0x08});
///   // r's destructor disconnects.
/// @endcode
///
/// Every call comes in two forms: one throws q8::error (a std::system_error)
/// when the library returns anything but Q8_OK, the other takes a
/// std::error_code& last and throws nothing of its own.  The codes belong to
/// the category q8::category(), whose messages come from the result list
/// (q8api_results.h).  Built without exceptions (-fno-exceptions), the header
/// leaves the throwing forms out.
///
/// Calls that return reply bytes come as a std::vector sized to what came
/// back, or as a span of the caller's buffer (q8::byte_span), which allocates
/// nothing; q8::max_reply_size bytes hold any reply.  Inputs are q8::bytes_view:
/// a vector, a std::array, a C array, a std::span, a pointer and a size, or a
/// braced list of bytes.
///
/// q8::reader owns a connection: movable, not copyable; a moved-from reader
/// holds no handle and every call on it gives Q8_E_INVALID_HANDLE.
/// q8::reader_ref is a copy of the handle that owns nothing, for another
/// thread or a function that uses the reader without keeping it.  The groups
/// (r.cpu(), r.sam(), r.sle4442(), r.sle4428(), r.i2c(), r.rf(), r.mifare())
/// are such copies too.
#ifndef Q8API_HPP
#define Q8API_HPP

// MSVC keeps __cplusplus at 199711L unless /Zc:__cplusplus; _MSVC_LANG tells.
#if defined(__cplusplus) && (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
// clang-format off
#error "q8api.hpp needs C++17 or later (-std=c++17, /std:c++17); from C or older C++ include q8api.h"
// clang-format on
#else  // the rest of the header, left out below C++17 so that the #error stands alone

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "q8api.h"
#include "q8api_results.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
extern char **environ;  ///< the environment, for the Q8_PORT_<n> variables
}
#endif

/// @def Q8API_HPP_EXCEPTIONS
/// 1 where the compiler has exceptions and the throwing forms are there, else 0.
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
#define Q8API_HPP_EXCEPTIONS 1
#else
#define Q8API_HPP_EXCEPTIONS 0
#endif

/// The C++ layer over q8api.h.
namespace q8 {

// ---- Errors ----------------------------------------------------------------

/// A result code as an error code enum: `ec == q8::errc{Q8_E_TIMEOUT}`.
enum class errc : Q8_RESULT {};

namespace detail {

// "0x3011": four hex digits at least, as the header writes the codes.
inline std::string hex_code(Q8_RESULT code) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 28; shift >= 0; shift -= 4) {
        if (shift < 16 || (code >> shift) != 0) text += digits[(code >> shift) & 15u];
    }
    return "0x" + text;
}

class category_impl : public std::error_category {
public:
    const char *name() const noexcept override { return "q8"; }

    // "Q8_E_TIMEOUT: no ACK after two sendings ...", from the result list.
    std::string message(int value) const override {
        const Q8_RESULT code = static_cast<Q8_RESULT>(value);
        const char *name = q8_result_name(code);
        if (name == nullptr) return "unknown result " + hex_code(code);
        return std::string(name) + ": " + q8_result_meaning(code);
    }

    // The few codes that mean what a portable condition means, so that
    // `ec == std::errc::timed_out` holds for a reader that did not answer.
    std::error_condition default_error_condition(int value) const noexcept override {
        switch (static_cast<Q8_RESULT>(value)) {
            case Q8_E_TIMEOUT: return std::errc::timed_out;
            case Q8_E_OUT_OF_MEMORY: return std::errc::not_enough_memory;
            case Q8_E_INVALID_PARAMETER: return std::errc::invalid_argument;
            case Q8_E_PORT_UNAVAILABLE: return std::errc::no_such_device;
            case Q8_E_COMM_FAILURE: return std::errc::io_error;
            default: return std::error_condition(value, *this);
        }
    }

    // Q8_E_PORT_UNAVAILABLE is also what a port another connection holds
    // gives, and one this user may not open: it meets the busy and the
    // permission condition too, since the library does not tell them apart.
    bool equivalent(int value, const std::error_condition &condition) const noexcept override {
        if (static_cast<Q8_RESULT>(value) == Q8_E_PORT_UNAVAILABLE &&
            (condition == std::errc::device_or_resource_busy ||
             condition == std::errc::permission_denied))
            return true;
        return std::error_category::equivalent(value, condition);
    }
};

}  // namespace detail

/// The category of every code the library returns.
inline const std::error_category &category() noexcept {
    static const detail::category_impl instance;
    return instance;
}

/// The code of an errc, in the q8 category.
inline std::error_code make_error_code(errc code) noexcept {
    return std::error_code(static_cast<int>(code), category());
}

/// The code of a C call's result; Q8_OK gives an empty error code.
inline std::error_code make_error_code(Q8_RESULT result) noexcept {
    if (result == Q8_OK) return std::error_code();
    return make_error_code(static_cast<errc>(result));
}

/// The code's name ("Q8_E_TIMEOUT"), or "unknown" for a value no call returns.
inline const char *result_name(Q8_RESULT result) noexcept {
    const char *name = q8_result_name(result);
    return name != nullptr ? name : "unknown";
}

#if Q8API_HPP_EXCEPTIONS
/// What the throwing forms throw: a std::system_error of the q8 category.
class error : public std::system_error {
public:
    /// The error of a code.
    explicit error(std::error_code ec) : std::system_error(ec) {}
    /// The error of a result the library returned.
    explicit error(Q8_RESULT result) : std::system_error(make_error_code(errc{result})) {}
    /// The result code, as the library returned it.
    Q8_RESULT result() const noexcept { return static_cast<Q8_RESULT>(code().value()); }
    /// The code's name ("Q8_E_TIMEOUT"), or "unknown".
    const char *name() const noexcept { return result_name(result()); }
};
#endif

}  // namespace q8

namespace std {
template <>
struct is_error_code_enum<q8::errc> : true_type {};
}  // namespace std

namespace q8 {

// ---- Byte spans ------------------------------------------------------------

/// The most reply data one transaction can carry (Q8_MAX_REPLY_DATA_LEN).
inline constexpr std::size_t max_reply_size = Q8_MAX_REPLY_DATA_LEN;
/// The longest APDU the transmit calls send (Q8_MAX_APDU_LEN).
inline constexpr std::size_t max_apdu_size = Q8_MAX_APDU_LEN;
/// The longest answer to reset (Q8_MAX_ATR_LEN).
inline constexpr std::size_t max_atr_size = Q8_MAX_ATR_LEN;
/// The bytes of the sensor block (Q8_SENSOR_BLOCK_LEN).
inline constexpr std::size_t sensor_block_size = Q8_SENSOR_BLOCK_LEN;

// ---- Names for the reader's codes ------------------------------------------
// Each enumerator is its macro of q8api.h; a call that takes one also takes
// the raw byte, as the C function does.

/// Where move_card takes the card.
enum class position : std::uint8_t {
    gate = Q8_POSITION_GATE,                ///< '0': to the entry gate (eject)
    contact = Q8_POSITION_CONTACT,          ///< '1': to the contact position
    contactless = Q8_POSITION_CONTACTLESS,  ///< '2': to the contactless position
    capture = Q8_POSITION_CAPTURE,          ///< '3': into the capture bin
};

/// What initialize does with a card in the path.
enum class init_mode : std::uint8_t {
    eject = Q8_INIT_EJECT,      ///< '0': the card goes to the gate
    capture = Q8_INIT_CAPTURE,  ///< '1': the card is captured
    keep = Q8_INIT_KEEP,        ///< '2': the card stays where it is
};

/// Where the card is: St0 of the status record.
enum class card_state : std::uint8_t {
    empty = Q8_ST0_EMPTY,      ///< '0': no card in the path
    at_gate = Q8_ST0_AT_GATE,  ///< '1': a card at the gate
    inside = Q8_ST0_INSIDE,    ///< '2': a card inside
};

/// The contact card's type (detect_icc_type); the I2C cards run from
/// i2c_first to i2c_last, the low digit their size class.
enum class icc_type : std::uint8_t {
    unknown = Q8_CARD_UNKNOWN,     ///< no card, or digits the library does not map
    cpu = Q8_ICC_CPU,              ///< a contact CPU card
    cpu_other = Q8_ICC_CPU_OTHER,  ///< a CPU card of the reader's second kind
    sle4442 = Q8_ICC_SLE4442,      ///< an SLE4442 memory card
    sle4428 = Q8_ICC_SLE4428,      ///< an SLE4428 memory card
    i2c_first = Q8_ICC_I2C_FIRST,  ///< the first I2C memory card code
    i2c_last = Q8_ICC_I2C_LAST,    ///< the last I2C memory card code
};

/// Whether the type is one of the I2C memory cards.
constexpr bool is_i2c(icc_type t) noexcept {
    return t >= icc_type::i2c_first && t <= icc_type::i2c_last;
}

/// The contactless card's type (detect_rfc_type).
enum class rfc_type : std::uint8_t {
    unknown = Q8_CARD_UNKNOWN,     ///< no card, or digits the library does not map
    type_a = Q8_RFC_TYPE_A,        ///< a Type A CPU card
    mifare_1k = Q8_RFC_MIFARE_1K,  ///< a Mifare Classic 1K
    mifare_4k = Q8_RFC_MIFARE_4K,  ///< a Mifare Classic 4K
    type_b = Q8_RFC_TYPE_B,        ///< a Type B CPU card
    other = Q8_RFC_OTHER,          ///< a card of the reader's third kind
};

/// The contactless field's state (rf_card::status).
enum class rfc_status : std::uint8_t {
    unknown = Q8_CARD_UNKNOWN,      ///< digits the library does not map
    empty = Q8_RFC_STATUS_EMPTY,    ///< no card in the field
    idle = Q8_RFC_STATUS_IDLE,      ///< a card in the field, not activated
    type_a = Q8_RFC_STATUS_TYPE_A,  ///< a Type A CPU card activated
    type_b = Q8_RFC_STATUS_TYPE_B,  ///< a Type B CPU card activated
    mifare = Q8_RFC_STATUS_MIFARE,  ///< a Mifare Classic card activated
};

/// The card's protocol: the transmit code an activation gives and
/// cpu_card::transmit takes back.
enum class protocol : std::uint8_t {
    t0 = Q8_PROTOCOL_T0,  ///< '3': T=0
    t1 = Q8_PROTOCOL_T1,  ///< '4': T=1
};

namespace detail {

template <class C, class T, class = void>
struct is_buffer_of : std::false_type {};
template <class C, class T>
struct is_buffer_of<
    C, T, std::void_t<decltype(std::declval<C &>().data()), decltype(std::declval<C &>().size())> >
    : std::is_convertible<decltype(std::declval<C &>().data()), T *> {};

}  // namespace detail

/// A pointer and a size over bytes the caller owns.  bytes_view reads them,
/// byte_span is written to.  Neither owns or copies anything.
template <class T>
class basic_span {
public:
    constexpr basic_span() noexcept = default;
    /// The size bytes at data.
    constexpr basic_span(T *data, std::size_t size) noexcept : data_(data), size_(size) {}
    /// A C array, whole.
    template <std::size_t N>
    constexpr basic_span(T (&array)[N]) noexcept : data_(array), size_(N) {}

    /// Any contiguous buffer with data() and size(): std::vector, std::array,
    /// std::span, another basic_span.  A byte_span takes only buffers that
    /// outlive the expression (lvalues), so results are not written into a
    /// temporary.
    template <class C,
              class = std::enable_if_t<
                  !std::is_same_v<std::remove_cv_t<std::remove_reference_t<C> >, basic_span> &&
                  detail::is_buffer_of<std::remove_reference_t<C>, T>::value &&
                  (std::is_const_v<T> || std::is_lvalue_reference_v<C>)> >
    constexpr basic_span(C &&buffer) noexcept : data_(buffer.data()), size_(buffer.size()) {}

    /// A braced list of bytes as an argument: transmit({0x00, 0x84, 0x00, 0x00, 0x08}).  The
    /// list lives until the end of the call's full expression, as long as the call needs it.
    template <class U = T, class = std::enable_if_t<std::is_const_v<U> > >
    constexpr basic_span(std::initializer_list<std::uint8_t> list) noexcept
        : data_(std::data(list)), size_(list.size()) {}

    /// The first byte.
    constexpr T *data() const noexcept { return data_; }
    /// The number of bytes.
    constexpr std::size_t size() const noexcept { return size_; }
    /// Whether it holds no byte.
    constexpr bool empty() const noexcept { return size_ == 0; }
    /// The first byte, for range for.
    constexpr T *begin() const noexcept { return data_; }
    /// Past the last byte.
    constexpr T *end() const noexcept { return data_ + size_; }
    /// Byte i (unchecked).
    constexpr T &operator[](std::size_t i) const noexcept { return data_[i]; }
    /// The first n bytes, or all of them when there are fewer.
    constexpr basic_span first(std::size_t n) const noexcept {
        return basic_span(data_, n < size_ ? n : size_);
    }

private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
};

/// Bytes the call reads.
using bytes_view = basic_span<const std::uint8_t>;
/// Bytes the call writes.
using byte_span = basic_span<std::uint8_t>;

/// The card's status word SW1 SW2 at the end of an APDU response (0x9000 for
/// success), or 0 for a response shorter than two bytes.  The transmit calls
/// return the response whatever the word says.
inline std::uint16_t status_word(bytes_view response) noexcept {
    if (response.size() < 2) return 0;
    return static_cast<std::uint16_t>(response[response.size() - 2] << 8 |
                                      response[response.size() - 1]);
}

// ---- What calls return -----------------------------------------------------

/// An activation or warm reset: the transmit code that the card's APDUs go
/// with, and the answer to reset (at most max_atr_size bytes, none when the
/// card gave none).
struct activation {
    /// protocol::t0 or protocol::t1, for the card's APDUs (none, 0, in an
    /// activation a failed call gave back).
    protocol transmit_code = protocol{};
    /// The answer to reset.
    std::vector<std::uint8_t> atr;
};

/// The SAM interface's state: the status byte '0'..'2' and the selected SAM,
/// counted from 1.
struct sam_status {
    /// '0'..'2'.
    std::uint8_t status = 0;
    /// The selected SAM, from 1.
    std::uint8_t sam_number = 0;
};

namespace detail {

inline void assign(std::error_code &ec, Q8_RESULT result) noexcept { ec = make_error_code(result); }

// A buffer's size as the 32-bit count the library takes.  A size beyond
// 32 bits stays beyond every limit (all bits set) instead of wrapping to a
// small count.
inline std::uint32_t count32(std::size_t size) noexcept {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
}

// The library refuses a null buffer even with a count of 0, while an empty
// std::vector may give one: an empty span goes out as a valid pointer with
// the count 0, so an empty APDU or write is sent, and an empty output buffer
// is too small for any reply.
inline const std::uint8_t *in(bytes_view v) noexcept {
    static const std::uint8_t none = 0;
    return v.data() != nullptr ? v.data() : &none;
}
inline std::uint8_t *out(byte_span s) noexcept {
    static std::uint8_t none;
    return s.data() != nullptr ? s.data() : &none;
}

// The card's length byte carries at most 255: a longer write would go out as
// a different length, so it is refused before anything is sent.
inline bool check_length_byte(bytes_view data, std::error_code &ec) noexcept {
    if (data.size() <= 0xFF) return true;
    ec = make_error_code(errc{Q8_E_DATA_TOO_LONG});
    return false;
}

// Calls call(buffer, &count) with the span as the buffer and its size as
// the capacity; the number of bytes written, or 0 on failure.
template <class Call>
std::size_t fill(byte_span buffer, std::error_code &ec, Call call) noexcept {
    std::uint32_t count = count32(buffer.size());
    assign(ec, call(out(buffer), &count));
    return ec ? 0 : count;
}

// The reply of fill_into(span, ec) as a vector of exactly its size; the
// bytes land on the stack first, so the vector is the one allocation.
template <std::size_t Capacity = max_reply_size, class FillInto>
std::vector<std::uint8_t> collect(std::error_code &ec, FillInto fill_into) {
    std::array<std::uint8_t, Capacity> buffer;
    const std::size_t n = fill_into(byte_span(buffer.data(), buffer.size()), ec);
    if (ec) return std::vector<std::uint8_t>();
    return std::vector<std::uint8_t>(buffer.data(), buffer.data() + n);
}

#if Q8API_HPP_EXCEPTIONS
// Runs the error-code form and throws what it reports.
template <class Call>
auto or_throw(Call call) {
    std::error_code ec;
    if constexpr (std::is_void_v<decltype(call(ec))>) {
        call(ec);
        if (ec) throw error(ec);
    } else {
        auto value = call(ec);
        if (ec) throw error(ec);
        return value;
    }
}
#endif

}  // namespace detail

// ---- Card groups -----------------------------------------------------------
// Each group is a copy of the reader's handle with the functions of one card
// family; it owns nothing and is valid as long as the connection is.

namespace detail {

using activate_fn = Q8_RESULT(Q8_CALL *)(Q8_HANDLE, std::uint8_t *, std::uint8_t *, std::uint32_t *,
                                         std::uint32_t);
using warm_reset_fn = Q8_RESULT(Q8_CALL *)(Q8_HANDLE, std::uint8_t *, std::uint8_t *,
                                           std::uint32_t *);
using plain_fn = Q8_RESULT(Q8_CALL *)(Q8_HANDLE);

/// What the CPU card and the SAM share: activation, warm reset, power off.
template <activate_fn Activate, warm_reset_fn WarmReset, plain_fn Deactivate>
class contact_cpu {
public:
    /// The group of the reader whose handle this is.
    explicit contact_cpu(Q8_HANDLE handle) noexcept : h_(handle) {}

    /// Powers the card; option (0x30 and above) goes with the command.  The
    /// answer to reset in atr, its size returned (0 when the card gave none).
    std::size_t activate(std::uint8_t option, byte_span atr, std::uint8_t &transmit_code,
                         std::error_code &ec) noexcept {
        return fill(atr, ec, [&](std::uint8_t *b, std::uint32_t *n) {
            return Activate(h_, &transmit_code, b, n, option);
        });
    }
    /// Powers the card; the answer to reset as a vector.
    activation activate(std::uint8_t option, std::error_code &ec) {
        return to_activation(ec, [&](byte_span b, std::uint8_t &tc, std::error_code &e) {
            return activate(option, b, tc, e);
        });
    }
    /// Warm reset; the answer to reset in atr, its size returned (0 when the
    /// card gave none).
    std::size_t warm_reset(byte_span atr, std::uint8_t &transmit_code,
                           std::error_code &ec) noexcept {
        return fill(atr, ec, [&](std::uint8_t *b, std::uint32_t *n) {
            return WarmReset(h_, &transmit_code, b, n);
        });
    }
    /// Warm reset; the answer to reset as a vector.
    activation warm_reset(std::error_code &ec) {
        return to_activation(ec, [&](byte_span b, std::uint8_t &tc, std::error_code &e) {
            return warm_reset(b, tc, e);
        });
    }
    /// Powers the card off.
    void deactivate(std::error_code &ec) noexcept { assign(ec, Deactivate(h_)); }

#if Q8API_HPP_EXCEPTIONS
    /// @name Throwing forms
    /// @{

    /// The call of the same name that throws q8::error instead of setting an error code.
    std::size_t activate(std::uint8_t option, byte_span atr, std::uint8_t &transmit_code) {
        return or_throw(
            [&](std::error_code &e) { return activate(option, atr, transmit_code, e); });
    }
    /// The call of the same name that throws q8::error instead of setting an error code.
    activation activate(std::uint8_t option = 0) {
        return or_throw([&](std::error_code &e) { return activate(option, e); });
    }
    /// The call of the same name that throws q8::error instead of setting an error code.
    std::size_t warm_reset(byte_span atr, std::uint8_t &transmit_code) {
        return or_throw([&](std::error_code &e) { return warm_reset(atr, transmit_code, e); });
    }
    /// The call of the same name that throws q8::error instead of setting an error code.
    activation warm_reset() {
        return or_throw([&](std::error_code &e) { return warm_reset(e); });
    }
    /// The call of the same name that throws q8::error instead of setting an error code.
    void deactivate() {
        or_throw([&](std::error_code &e) { deactivate(e); });
    }
    /// @}
#endif

protected:
    /// The reader's handle.
    Q8_HANDLE h_;

private:
    template <class Fill>
    static activation to_activation(std::error_code &ec, Fill fill) {
        std::array<std::uint8_t, Q8_MAX_ATR_LEN> atr;
        std::uint8_t code = 0;
        const std::size_t n = fill(byte_span(atr.data(), atr.size()), code, ec);
        if (ec) return activation();
        activation a;
        a.transmit_code = static_cast<protocol>(code);
        a.atr.assign(atr.data(), atr.data() + n);
        return a;
    }
};

}  // namespace detail

/// The contact CPU card.
class cpu_card : public detail::contact_cpu<Q8_CpuActivate, Q8_CpuWarmReset, Q8_CpuDeactivate> {
public:
    using contact_cpu::contact_cpu;

    /// The status byte '0'..'2'.
    std::uint8_t status(std::error_code &ec) noexcept {
        std::uint8_t s = 0;
        detail::assign(ec, Q8_CpuGetStatus(h_, &s));
        return s;
    }

    /// Sends the APDU with the transmit code of the activation; the response
    /// comes back with its status word, whatever the word says.
    std::size_t transmit(std::uint8_t transmit_code, bytes_view apdu, byte_span response,
                         std::error_code &ec) noexcept {
        return detail::fill(response, ec, [&](std::uint8_t *b, std::uint32_t *n) {
            return Q8_CpuTransmit(h_, transmit_code, detail::in(apdu), detail::count32(apdu.size()),
                                  b, n);
        });
    }
    /// The same, the response as a vector of its size.
    std::vector<std::uint8_t> transmit(std::uint8_t transmit_code, bytes_view apdu,
                                       std::error_code &ec) {
        return detail::collect(ec, [&](byte_span b, std::error_code &e) {
            return transmit(transmit_code, apdu, b, e);
        });
    }
    /// Sends the APDU with the activation's protocol; the response in response.
    std::size_t transmit(protocol code, bytes_view apdu, byte_span response,
                         std::error_code &ec) noexcept {
        return transmit(static_cast<std::uint8_t>(code), apdu, response, ec);
    }
    /// The same, the response as a vector of its size.
    std::vector<std::uint8_t> transmit(protocol code, bytes_view apdu, std::error_code &ec) {
        return transmit(static_cast<std::uint8_t>(code), apdu, ec);
    }

#if Q8API_HPP_EXCEPTIONS
    /// @name Throwing forms
    /// @{

    /// The call of the same name that throws q8::error instead of setting an error code.
    std::uint8_t status() {
        return detail::or_throw([&](std::error_code &e) { return status(e); });
    }
    std::size_t transmit(std::uint8_t transmit_code, bytes_view apdu, byte_span response) {
        return detail::or_throw(
            [&](std::error_code &e) { return transmit(transmit_code, apdu, response, e); });
    }
    std::vector<std::uint8_t> transmit(std::uint8_t transmit_code, bytes_view apdu) {
        return detail::or_throw(
            [&](std::error_code &e) { return transmit(transmit_code, apdu, e); });
    }
    std::size_t transmit(protocol code, bytes_view apdu, byte_span response) {
        return transmit(static_cast<std::uint8_t>(code), apdu, response);
    }
    std::vector<std::uint8_t> transmit(protocol code, bytes_view apdu) {
        return transmit(static_cast<std::uint8_t>(code), apdu);
    }
    /// @}
#endif
};

/// The reader's SAM modules: the commands go to the SAM selected last.
class sam_module : public detail::contact_cpu<Q8_SamActivate, Q8_SamWarmReset, Q8_SamDeactivate> {
public:
    using contact_cpu::contact_cpu;

    /// The status byte and the selected SAM.
    sam_status status(std::error_code &ec) noexcept {
        sam_status s;
        detail::assign(ec, Q8_SamGetStatus(h_, &s.status, &s.sam_number));
        return ec ? sam_status() : s;
    }
    /// Addresses SAM number (counted from 1) for the commands that follow.
    void select(std::uint8_t number, std::error_code &ec) noexcept {
        detail::assign(ec, Q8_SamSelect(h_, number));
    }
    /// The SAM's APDUs take no transmit code of the caller's.
    std::size_t transmit(bytes_view apdu, byte_span response, std::error_code &ec) noexcept {
        return detail::fill(response, ec, [&](std::uint8_t *b, std::uint32_t *n) {
            return Q8_SamTransmit(h_, '3', detail::in(apdu), detail::count32(apdu.size()), b, n);
        });
    }
    /// The same, the response as a vector of its size.
    std::vector<std::uint8_t> transmit(bytes_view apdu, std::error_code &ec) {
        return detail::collect(
            ec, [&](byte_span b, std::error_code &e) { return transmit(apdu, b, e); });
    }

#if Q8API_HPP_EXCEPTIONS
    /// @name Throwing forms
    /// @{

    /// The call of the same name that throws q8::error instead of setting an error code.
    sam_status status() {
        return detail::or_throw([&](std::error_code &e) { return status(e); });
    }
    void select(std::uint8_t number) {
        detail::or_throw([&](std::error_code &e) { select(number, e); });
    }
    std::size_t transmit(bytes_view apdu, byte_span response) {
        return detail::or_throw([&](std::error_code &e) { return transmit(apdu, response, e); });
    }
    std::vector<std::uint8_t> transmit(bytes_view apdu) {
        return detail::or_throw([&](std::error_code &e) { return transmit(apdu, e); });
    }
    /// @}
#endif
};

namespace detail {

using answer_fn = Q8_RESULT(Q8_CALL *)(Q8_HANDLE, std::uint8_t *, std::uint32_t *);
using active_fn = Q8_RESULT(Q8_CALL *)(Q8_HANDLE, std::int32_t *);

/// What the two synchronous memory cards share: power on with the card's
/// answer, power off, and whether the reader holds this kind powered.
template <answer_fn Activate, plain_fn Deactivate, active_fn GetStatus>
class memory_card {
public:
    /// The group of the reader whose handle this is.
    explicit memory_card(Q8_HANDLE handle) noexcept : h_(handle) {}

    /// Powers the card; its answer in answer, its size returned.
    std::size_t activate(byte_span answer, std::error_code &ec) noexcept {
        return detail::fill(answer, ec,
                            [&](std::uint8_t *b, std::uint32_t *n) { return Activate(h_, b, n); });
    }
    /// Powers the card; its answer as a vector.
    std::vector<std::uint8_t> activate(std::error_code &ec) {
        return collect(ec, [&](byte_span b, std::error_code &e) { return activate(b, e); });
    }
    /// Powers the card off.
    void deactivate(std::error_code &ec) noexcept { assign(ec, Deactivate(h_)); }
    /// Whether the reader holds this kind of card powered.
    bool active(std::error_code &ec) noexcept {
        std::int32_t a = 0;
        assign(ec, GetStatus(h_, &a));
        return !ec && a != 0;
    }

#if Q8API_HPP_EXCEPTIONS
    /// @name Throwing forms
    /// @{

    /// The call of the same name that throws q8::error instead of setting an error code.
    std::size_t activate(byte_span answer) {
        return or_throw([&](std::error_code &e) { return activate(answer, e); });
    }
    /// The call of the same name that throws q8::error instead of setting an error code.
    std::vector<std::uint8_t> activate() {
        return or_throw([&](std::error_code &e) { return activate(e); });
    }
    /// The call of the same name that throws q8::error instead of setting an error code.
    void deactivate() {
        or_throw([&](std::error_code &e) { deactivate(e); });
    }
    /// The call of the same name that throws q8::error instead of setting an error code.
    bool active() {
        return or_throw([&](std::error_code &e) { return active(e); });
    }
    /// @}
#endif

protected:
    /// The reader's handle.
    Q8_HANDLE h_;
};

using read_fn = Q8_RESULT(Q8_CALL *)(Q8_HANDLE, std::uint32_t, std::uint32_t, std::uint8_t *,
                                     std::uint32_t *);
using write_fn = Q8_RESULT(Q8_CALL *)(Q8_HANDLE, std::uint32_t, std::uint32_t,
                                      const std::uint8_t *);

// One memory read: length 0 sends no length byte and lets the card choose.
template <read_fn Read>
std::size_t read_into(Q8_HANDLE h, std::uint32_t address, std::uint8_t length, byte_span data,
                      std::error_code &ec) noexcept {
    return fill(data, ec,
                [&](std::uint8_t *b, std::uint32_t *n) { return Read(h, address, length, b, n); });
}
template <read_fn Read>
std::vector<std::uint8_t> read_vector(Q8_HANDLE h, std::uint32_t address, std::uint8_t length,
                                      std::error_code &ec) {
    return collect(ec, [&](byte_span b, std::error_code &e) {
        return read_into<Read>(h, address, length, b, e);
    });
}
// One memory write of all of data (at most 255 bytes).
template <write_fn Write>
void write_from(Q8_HANDLE h, std::uint32_t address, bytes_view data, std::error_code &ec) noexcept {
    if (!check_length_byte(data, ec)) return;
    assign(ec, Write(h, address, static_cast<std::uint32_t>(data.size()), in(data)));
}

}  // namespace detail

/// The SLE4442 memory card: 256 bytes of main memory, 32 protection bits, the
/// security memory (error counter, 3-byte PSC).
class sle4442_card
    : public detail::memory_card<Q8_Sle4442Activate, Q8_Sle4442Deactivate, Q8_Sle4442GetStatus> {
public:
    using memory_card::memory_card;
    /// The 3-byte PSC.
    using psc = std::array<std::uint8_t, 3>;

    /// length bytes of main memory from address, into data; the count returned.
    std::size_t read_main(std::uint8_t address, std::uint8_t length, byte_span data,
                          std::error_code &ec) noexcept {
        return detail::read_into<Q8_Sle4442ReadMainMemory>(h_, address, length, data, ec);
    }
    /// The same, as a vector.
    std::vector<std::uint8_t> read_main(std::uint8_t address, std::uint8_t length,
                                        std::error_code &ec) {
        return detail::read_vector<Q8_Sle4442ReadMainMemory>(h_, address, length, ec);
    }
    /// length bytes of the protection memory from address, into data; the count returned.
    std::size_t read_protection(std::uint8_t address, std::uint8_t length, byte_span data,
                                std::error_code &ec) noexcept {
        return detail::read_into<Q8_Sle4442ReadProtectionMemory>(h_, address, length, data, ec);
    }
    /// The same, as a vector.
    std::vector<std::uint8_t> read_protection(std::uint8_t address, std::uint8_t length,
                                              std::error_code &ec) {
        return detail::read_vector<Q8_Sle4442ReadProtectionMemory>(h_, address, length, ec);
    }
    /// length bytes of the security memory from address, into data; the count returned.
    std::size_t read_security(std::uint8_t address, std::uint8_t length, byte_span data,
                              std::error_code &ec) noexcept {
        return detail::read_into<Q8_Sle4442ReadSecurityMemory>(h_, address, length, data, ec);
    }
    /// The same, as a vector.
    std::vector<std::uint8_t> read_security(std::uint8_t address, std::uint8_t length,
                                            std::error_code &ec) {
        return detail::read_vector<Q8_Sle4442ReadSecurityMemory>(h_, address, length, ec);
    }
    /// Writes data (at most 255 bytes) to main memory from address.
    void update_main(std::uint8_t address, bytes_view data, std::error_code &ec) noexcept {
        detail::write_from<Q8_Sle4442UpdateMainMemory>(h_, address, data, ec);
    }
    /// Writes data (at most 255 bytes) to the protection memory from address.
    void write_protection(std::uint8_t address, bytes_view data, std::error_code &ec) noexcept {
        detail::write_from<Q8_Sle4442WriteProtectionMemory>(h_, address, data, ec);
    }
    /// Presents the PSC.
    void verify_psc(const psc &code, std::error_code &ec) noexcept {
        detail::assign(ec, Q8_Sle4442VerifyPSC(h_, code.data()));
    }
    /// Writes a new PSC.
    void update_psc(const psc &code, std::error_code &ec) noexcept {
        detail::assign(ec, Q8_Sle4442UpdatePSC(h_, code.data()));
    }
    /// Writes the error counter.
    void write_error_counter(std::uint8_t counter, std::error_code &ec) noexcept {
        detail::assign(ec, Q8_Sle4442WriteErrorCounter(h_, counter));
    }

#if Q8API_HPP_EXCEPTIONS
    /// @name Throwing forms
    /// @{

    /// The call of the same name that throws q8::error instead of setting an error code.
    std::size_t read_main(std::uint8_t address, std::uint8_t length, byte_span data) {
        return detail::or_throw(
            [&](std::error_code &e) { return read_main(address, length, data, e); });
    }
    std::vector<std::uint8_t> read_main(std::uint8_t address, std::uint8_t length) {
        return detail::or_throw([&](std::error_code &e) { return read_main(address, length, e); });
    }
    std::size_t read_protection(std::uint8_t address, std::uint8_t length, byte_span data) {
        return detail::or_throw(
            [&](std::error_code &e) { return read_protection(address, length, data, e); });
    }
    std::vector<std::uint8_t> read_protection(std::uint8_t address, std::uint8_t length) {
        return detail::or_throw(
            [&](std::error_code &e) { return read_protection(address, length, e); });
    }
    std::size_t read_security(std::uint8_t address, std::uint8_t length, byte_span data) {
        return detail::or_throw(
            [&](std::error_code &e) { return read_security(address, length, data, e); });
    }
    std::vector<std::uint8_t> read_security(std::uint8_t address, std::uint8_t length) {
        return detail::or_throw(
            [&](std::error_code &e) { return read_security(address, length, e); });
    }
    void update_main(std::uint8_t address, bytes_view data) {
        detail::or_throw([&](std::error_code &e) { update_main(address, data, e); });
    }
    void write_protection(std::uint8_t address, bytes_view data) {
        detail::or_throw([&](std::error_code &e) { write_protection(address, data, e); });
    }
    void verify_psc(const psc &code) {
        detail::or_throw([&](std::error_code &e) { verify_psc(code, e); });
    }
    void update_psc(const psc &code) {
        detail::or_throw([&](std::error_code &e) { update_psc(code, e); });
    }
    void write_error_counter(std::uint8_t counter) {
        detail::or_throw([&](std::error_code &e) { write_error_counter(counter, e); });
    }
    /// @}
#endif
};

/// The SLE4428 memory card: 1024 bytes, each with a protection bit, and a
/// 2-byte PSC.  Addresses are the card's (0..0x3FF).
class sle4428_card
    : public detail::memory_card<Q8_Sle4428Activate, Q8_Sle4428Deactivate, Q8_Sle4428GetStatus> {
public:
    using memory_card::memory_card;
    /// The 2-byte PSC.
    using psc = std::array<std::uint8_t, 2>;

    /// length bytes of memory from address, into data; the count returned.
    std::size_t read_main(std::uint16_t address, std::uint8_t length, byte_span data,
                          std::error_code &ec) noexcept {
        return detail::read_into<Q8_Sle4428ReadMainMemory>(h_, address, length, data, ec);
    }
    /// The same, as a vector.
    std::vector<std::uint8_t> read_main(std::uint16_t address, std::uint8_t length,
                                        std::error_code &ec) {
        return detail::read_vector<Q8_Sle4428ReadMainMemory>(h_, address, length, ec);
    }
    /// One byte per address: 00 protected, 01 not (as the card reports it).
    std::size_t read_protection_bits(std::uint16_t address, std::uint8_t length, byte_span data,
                                     std::error_code &ec) noexcept {
        return detail::read_into<Q8_Sle4428ReadProtectionBits>(h_, address, length, data, ec);
    }
    /// The same, as a vector.
    std::vector<std::uint8_t> read_protection_bits(std::uint16_t address, std::uint8_t length,
                                                   std::error_code &ec) {
        return detail::read_vector<Q8_Sle4428ReadProtectionBits>(h_, address, length, ec);
    }
    // The write mode travels in the command's address bits 12 and 13, which
    // the C functions take from the caller's address; these three set them
    // themselves, so each writes in the mode its name gives.

    /// Writes data (at most 255 bytes) from address, the bytes left unprotected.
    void write_without_pb(std::uint16_t address, bytes_view data, std::error_code &ec) noexcept {
        detail::write_from<Q8_Sle4428WriteWithoutPB>(h_, address, data, ec);
    }
    /// Writes data (at most 255 bytes) from address and sets each byte's protection bit.
    void write_with_pb(std::uint16_t address, bytes_view data, std::error_code &ec) noexcept {
        detail::write_from<Q8_Sle4428WriteWithPB>(h_, address | Q8_SLE4428_WITH_PB, data, ec);
    }
    /// Compares data with the card's bytes from address and sets the protection
    /// bit of each byte that matches; the card writes nothing.
    void write_with_data_comparison(std::uint16_t address, bytes_view data,
                                    std::error_code &ec) noexcept {
        detail::write_from<Q8_Sle4428WriteWithDataComparison>(
            h_, address | Q8_SLE4428_WITH_COMPARISON, data, ec);
    }
    /// Presents the PSC.
    void verify_psc(const psc &code, std::error_code &ec) noexcept {
        detail::assign(ec, Q8_Sle4428VerifyPSC(h_, code.data()));
    }

#if Q8API_HPP_EXCEPTIONS
    /// @name Throwing forms
    /// @{

    /// The call of the same name that throws q8::error instead of setting an error code.
    std::size_t read_main(std::uint16_t address, std::uint8_t length, byte_span data) {
        return detail::or_throw(
            [&](std::error_code &e) { return read_main(address, length, data, e); });
    }
    std::vector<std::uint8_t> read_main(std::uint16_t address, std::uint8_t length) {
        return detail::or_throw([&](std::error_code &e) { return read_main(address, length, e); });
    }
    std::size_t read_protection_bits(std::uint16_t address, std::uint8_t length, byte_span data) {
        return detail::or_throw(
            [&](std::error_code &e) { return read_protection_bits(address, length, data, e); });
    }
    std::vector<std::uint8_t> read_protection_bits(std::uint16_t address, std::uint8_t length) {
        return detail::or_throw(
            [&](std::error_code &e) { return read_protection_bits(address, length, e); });
    }
    void write_without_pb(std::uint16_t address, bytes_view data) {
        detail::or_throw([&](std::error_code &e) { write_without_pb(address, data, e); });
    }
    void write_with_pb(std::uint16_t address, bytes_view data) {
        detail::or_throw([&](std::error_code &e) { write_with_pb(address, data, e); });
    }
    void write_with_data_comparison(std::uint16_t address, bytes_view data) {
        detail::or_throw([&](std::error_code &e) { write_with_data_comparison(address, data, e); });
    }
    void verify_psc(const psc &code) {
        detail::or_throw([&](std::error_code &e) { verify_psc(code, e); });
    }
    /// @}
#endif
};

/// I2C memory cards, addressed by 16-bit memory address.
class i2c_card {
public:
    /// The group of the reader whose handle this is.
    explicit i2c_card(Q8_HANDLE handle) noexcept : h_(handle) {}

    /// card_type names the chip for the reader (its size and page).
    void activate(std::uint8_t card_type, std::error_code &ec) noexcept {
        detail::assign(ec, Q8_I2cActivate(h_, card_type));
    }
    /// Powers the card off.
    void deactivate(std::error_code &ec) noexcept { detail::assign(ec, Q8_I2cDeactivate(h_)); }
    /// The status digit as a character, '0'..'9'.
    std::uint8_t status(std::error_code &ec) noexcept {
        std::uint8_t s = 0;
        detail::assign(ec, Q8_I2cGetStatus(h_, &s));
        return s;
    }
    /// length bytes from address, into data; the count returned.
    std::size_t read(std::uint16_t address, std::uint8_t length, byte_span data,
                     std::error_code &ec) noexcept {
        return detail::read_into<Q8_I2cReadMemory>(h_, address, length, data, ec);
    }
    /// The same, as a vector.
    std::vector<std::uint8_t> read(std::uint16_t address, std::uint8_t length,
                                   std::error_code &ec) {
        return detail::read_vector<Q8_I2cReadMemory>(h_, address, length, ec);
    }
    /// Writes data (at most 255 bytes) from address.
    void write(std::uint16_t address, bytes_view data, std::error_code &ec) noexcept {
        detail::write_from<Q8_I2cWriteMemory>(h_, address, data, ec);
    }

#if Q8API_HPP_EXCEPTIONS
    /// @name Throwing forms
    /// @{

    /// The call of the same name that throws q8::error instead of setting an error code.
    void activate(std::uint8_t card_type) {
        detail::or_throw([&](std::error_code &e) { activate(card_type, e); });
    }
    void deactivate() {
        detail::or_throw([&](std::error_code &e) { deactivate(e); });
    }
    std::uint8_t status() {
        return detail::or_throw([&](std::error_code &e) { return status(e); });
    }
    std::size_t read(std::uint16_t address, std::uint8_t length, byte_span data) {
        return detail::or_throw([&](std::error_code &e) { return read(address, length, data, e); });
    }
    std::vector<std::uint8_t> read(std::uint16_t address, std::uint8_t length) {
        return detail::or_throw([&](std::error_code &e) { return read(address, length, e); });
    }
    void write(std::uint16_t address, bytes_view data) {
        detail::or_throw([&](std::error_code &e) { write(address, data, e); });
    }
    /// @}
#endif

private:
    Q8_HANDLE h_;
};

/// The contactless interface: activation of the card in the field, its
/// status, and APDUs to Type A and Type B CPU cards.
class rf_card {
public:
    /// The group of the reader whose handle this is.
    explicit rf_card(Q8_HANDLE handle) noexcept : h_(handle) {}

    /// byte1 and byte2 tell the reader what to poll for; the card's answer
    /// comes back as the reader gives it.
    std::size_t activate(std::uint8_t byte1, std::uint8_t byte2, byte_span answer,
                         std::error_code &ec) noexcept {
        return detail::fill(answer, ec, [&](std::uint8_t *b, std::uint32_t *n) {
            return Q8_RfcActivate(h_, b, n, byte1, byte2);
        });
    }
    /// The same, the answer as a vector.
    std::vector<std::uint8_t> activate(std::uint8_t byte1, std::uint8_t byte2,
                                       std::error_code &ec) {
        return detail::collect(
            ec, [&](byte_span b, std::error_code &e) { return activate(byte1, byte2, b, e); });
    }
    /// Switches the field off.
    void deactivate(std::error_code &ec) noexcept { detail::assign(ec, Q8_RfcDeactivate(h_)); }
    /// The state of the field and of the card in it.
    rfc_status status(std::error_code &ec) noexcept {
        std::uint8_t s = 0;
        detail::assign(ec, Q8_RfcGetStatus(h_, &s));
        return static_cast<rfc_status>(s);
    }
    /// Sends the APDU to a Type A CPU card; the response in response, its size returned.
    std::size_t type_a_transmit(bytes_view apdu, byte_span response, std::error_code &ec) noexcept {
        return transmit_into<Q8_TypeACpuTransmit>(apdu, response, ec);
    }
    /// The same, the response as a vector of its size.
    std::vector<std::uint8_t> type_a_transmit(bytes_view apdu, std::error_code &ec) {
        return detail::collect(
            ec, [&](byte_span b, std::error_code &e) { return type_a_transmit(apdu, b, e); });
    }
    /// Sends the APDU to a Type B CPU card; the response in response, its size returned.
    std::size_t type_b_transmit(bytes_view apdu, byte_span response, std::error_code &ec) noexcept {
        return transmit_into<Q8_TypeBCpuTransmit>(apdu, response, ec);
    }
    /// The same, the response as a vector of its size.
    std::vector<std::uint8_t> type_b_transmit(bytes_view apdu, std::error_code &ec) {
        return detail::collect(
            ec, [&](byte_span b, std::error_code &e) { return type_b_transmit(apdu, b, e); });
    }

#if Q8API_HPP_EXCEPTIONS
    /// @name Throwing forms
    /// @{

    /// The call of the same name that throws q8::error instead of setting an error code.
    std::size_t activate(std::uint8_t byte1, std::uint8_t byte2, byte_span answer) {
        return detail::or_throw(
            [&](std::error_code &e) { return activate(byte1, byte2, answer, e); });
    }
    std::vector<std::uint8_t> activate(std::uint8_t byte1 = 0, std::uint8_t byte2 = 0) {
        return detail::or_throw([&](std::error_code &e) { return activate(byte1, byte2, e); });
    }
    void deactivate() {
        detail::or_throw([&](std::error_code &e) { deactivate(e); });
    }
    rfc_status status() {
        return detail::or_throw([&](std::error_code &e) { return status(e); });
    }
    std::size_t type_a_transmit(bytes_view apdu, byte_span response) {
        return detail::or_throw(
            [&](std::error_code &e) { return type_a_transmit(apdu, response, e); });
    }
    std::vector<std::uint8_t> type_a_transmit(bytes_view apdu) {
        return detail::or_throw([&](std::error_code &e) { return type_a_transmit(apdu, e); });
    }
    std::size_t type_b_transmit(bytes_view apdu, byte_span response) {
        return detail::or_throw(
            [&](std::error_code &e) { return type_b_transmit(apdu, response, e); });
    }
    std::vector<std::uint8_t> type_b_transmit(bytes_view apdu) {
        return detail::or_throw([&](std::error_code &e) { return type_b_transmit(apdu, e); });
    }
    /// @}
#endif

private:
    using transmit_fn = Q8_RESULT(Q8_CALL *)(Q8_HANDLE, const std::uint8_t *, std::uint32_t,
                                             std::uint8_t *, std::uint32_t *);
    template <transmit_fn Transmit>
    std::size_t transmit_into(bytes_view apdu, byte_span response, std::error_code &ec) noexcept {
        return detail::fill(response, ec, [&](std::uint8_t *b, std::uint32_t *n) {
            return Transmit(h_, detail::in(apdu), detail::count32(apdu.size()), b, n);
        });
    }

    Q8_HANDLE h_;
};

/// Mifare Classic cards in the field.  password_select 0 and non-zero choose
/// between the card's two keys (the reader decides which is which).
class mifare_card {
public:
    /// The group of the reader whose handle this is.
    explicit mifare_card(Q8_HANDLE handle) noexcept : h_(handle) {}
    /// A 6-byte key.
    using key = std::array<std::uint8_t, 6>;

    /// Authenticates the sector with the key given.
    void verify_password(std::uint8_t sector, std::int32_t password_select, const key &k,
                         std::error_code &ec) noexcept {
        detail::assign(ec, Q8_MfVerifyPassword(h_, sector, password_select, k.data()));
    }
    /// Writes a new key to the sector's trailer.
    void update_password(std::uint8_t sector, const key &k, std::error_code &ec) noexcept {
        detail::assign(ec, Q8_MfUpdatePassword(h_, sector, k.data()));
    }
    /// Authenticates the sector with the key stored in the reader.
    void load_password(std::uint8_t sector, std::int32_t password_select,
                       std::error_code &ec) noexcept {
        detail::assign(ec, Q8_MfLoadPassword(h_, sector, password_select));
    }
    /// Stores a key in the reader for the sector.
    void download_password(std::uint8_t sector, std::int32_t password_select, const key &k,
                           std::error_code &ec) noexcept {
        detail::assign(ec, Q8_MfDownloadPassword(h_, sector, password_select, k.data()));
    }
    /// length bytes from the start of the block (0: no length byte, the reader's choice).
    std::size_t read(std::uint8_t sector, std::uint8_t block, std::uint8_t length, byte_span data,
                     std::error_code &ec) noexcept {
        return detail::fill(data, ec, [&](std::uint8_t *b, std::uint32_t *n) {
            return Q8_MfReadSector(h_, sector, block, length, b, n);
        });
    }
    /// The same, as a vector.
    std::vector<std::uint8_t> read(std::uint8_t sector, std::uint8_t block, std::uint8_t length,
                                   std::error_code &ec) {
        return detail::collect(
            ec, [&](byte_span b, std::error_code &e) { return read(sector, block, length, b, e); });
    }
    /// Writes data (at most 255 bytes) from the start of the block.
    void write(std::uint8_t sector, std::uint8_t block, bytes_view data,
               std::error_code &ec) noexcept {
        if (!detail::check_length_byte(data, ec)) return;
        detail::assign(ec,
                       Q8_MfWriteSector(h_, sector, block, static_cast<std::uint32_t>(data.size()),
                                        detail::in(data)));
    }
    /// Makes the block a value block holding value.
    void initialize_value(std::uint8_t sector, std::uint8_t block, std::int32_t value,
                          std::error_code &ec) noexcept {
        detail::assign(ec, Q8_MfInitializeValue(h_, sector, block, value));
    }
    /// The value of a value block.
    std::int32_t read_value(std::uint8_t sector, std::uint8_t block, std::error_code &ec) noexcept {
        std::int32_t v = 0;
        detail::assign(ec, Q8_MfReadValue(h_, sector, block, &v));
        return v;
    }
    /// Adds amount to a value block.
    void increment_value(std::uint8_t sector, std::uint8_t block, std::int32_t amount,
                         std::error_code &ec) noexcept {
        detail::assign(ec, Q8_MfIncrementValue(h_, sector, block, amount));
    }
    /// Subtracts amount from a value block.
    void decrement_value(std::uint8_t sector, std::uint8_t block, std::int32_t amount,
                         std::error_code &ec) noexcept {
        detail::assign(ec, Q8_MfDecrementValue(h_, sector, block, amount));
    }

#if Q8API_HPP_EXCEPTIONS
    /// @name Throwing forms
    /// @{

    /// The call of the same name that throws q8::error instead of setting an error code.
    void verify_password(std::uint8_t sector, std::int32_t password_select, const key &k) {
        detail::or_throw(
            [&](std::error_code &e) { verify_password(sector, password_select, k, e); });
    }
    void update_password(std::uint8_t sector, const key &k) {
        detail::or_throw([&](std::error_code &e) { update_password(sector, k, e); });
    }
    void load_password(std::uint8_t sector, std::int32_t password_select) {
        detail::or_throw([&](std::error_code &e) { load_password(sector, password_select, e); });
    }
    void download_password(std::uint8_t sector, std::int32_t password_select, const key &k) {
        detail::or_throw(
            [&](std::error_code &e) { download_password(sector, password_select, k, e); });
    }
    std::size_t read(std::uint8_t sector, std::uint8_t block, std::uint8_t length, byte_span data) {
        return detail::or_throw(
            [&](std::error_code &e) { return read(sector, block, length, data, e); });
    }
    std::vector<std::uint8_t> read(std::uint8_t sector, std::uint8_t block,
                                   std::uint8_t length = 16) {
        return detail::or_throw([&](std::error_code &e) { return read(sector, block, length, e); });
    }
    void write(std::uint8_t sector, std::uint8_t block, bytes_view data) {
        detail::or_throw([&](std::error_code &e) { write(sector, block, data, e); });
    }
    void initialize_value(std::uint8_t sector, std::uint8_t block, std::int32_t value) {
        detail::or_throw([&](std::error_code &e) { initialize_value(sector, block, value, e); });
    }
    std::int32_t read_value(std::uint8_t sector, std::uint8_t block) {
        return detail::or_throw([&](std::error_code &e) { return read_value(sector, block, e); });
    }
    void increment_value(std::uint8_t sector, std::uint8_t block, std::int32_t amount) {
        detail::or_throw([&](std::error_code &e) { increment_value(sector, block, amount, e); });
    }
    void decrement_value(std::uint8_t sector, std::uint8_t block, std::int32_t amount) {
        detail::or_throw([&](std::error_code &e) { decrement_value(sector, block, amount, e); });
    }
    /// @}
#endif

private:
    Q8_HANDLE h_;
};

// ---- The reader ------------------------------------------------------------

// ---- A device by its path ---------------------------------------------------

namespace detail {

#if !defined(_WIN32)
/// A port number as the library writes it: decimal, 1 .. 2147483647, no sign
/// and no leading zero; 0 for anything else.
inline std::int32_t port_number(std::string_view text) noexcept {
    if (text.empty() || text.front() == '0' || text.size() > 10) return 0;
    std::int64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n <= 0x7FFFFFFF ? static_cast<std::int32_t>(n) : 0;
}

/// The library's own reading of the environment: a set-user-ID program sees
/// no variable.
inline const char *port_environment(const char *name) noexcept {
#if defined(__GLIBC__)
    return secure_getenv(name);
#else
    return getuid() == geteuid() && getgid() == getegid() ? getenv(name) : nullptr;
#endif
}

/// The mappings of the ports file in force, the last line of a number
/// holding; none when the library would not read the file (another owner
/// than root or this user, writable by group or others, not a plain file).
inline std::vector<std::pair<std::int32_t, std::string> > ports_file_mappings() {
    std::vector<std::pair<std::int32_t, std::string> > map;
    const char *named = port_environment("Q8_PORTS_FILE");
    const char *path = named == nullptr ? "/etc/q8api/ports" : named;
    if (*path == '\0') return map;
    // Non-blocking, so that a FIFO in its place cannot hold the caller.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return map;
    struct stat st;
    const bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                         (st.st_uid == 0 || st.st_uid == geteuid()) &&
                         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    std::FILE *f = trusted ? fdopen(fd, "r") : nullptr;
    if (f == nullptr) {
        close(fd);
        return map;
    }
    std::string line;
    for (int c = 0; c != EOF;) {
        line.clear();
        while ((c = std::fgetc(f)) != EOF && c != '\n') line += static_cast<char>(c);
        // "n DEVICE", then at most a comment; anything else is passed over.
        std::vector<std::string_view> words;
        std::string_view rest(line);
        while (!rest.empty()) {
            const std::size_t start = rest.find_first_not_of(" \t\r");
            if (start == std::string_view::npos || rest[start] == '#') break;
            rest.remove_prefix(start);
            const std::size_t end = std::min(rest.find_first_of(" \t\r"), rest.size());
            words.push_back(rest.substr(0, end));
            rest.remove_prefix(end);
        }
        const std::int32_t n = words.size() == 2 ? port_number(words[0]) : 0;
        if (n == 0 || words[1].front() != '/' || line.find('\0') != std::string::npos) continue;
        auto same =
            std::find_if(map.begin(), map.end(), [n](const auto &m) { return m.first == n; });
        if (same != map.end()) map.erase(same);
        map.emplace_back(n, std::string(words[1]));
    }
    std::fclose(f);
    return map;
}
#endif

}  // namespace detail

/// The port number whose device is path, as Q8_Connect finds devices: a
/// Q8_PORT_<n> variable that names it, else a line of the ports file, else
/// the table of q8api.h (q8_port_of_device) for a number neither maps; then
/// the same again with links followed (a /dev/serial/by-id name finds the
/// port of its ttyUSB).  0, which names no device, for a path none of them
/// gives.  On Windows "COM3" and "\\.\COM3" give 3.
inline std::int32_t port_of_device(const std::string &path) {
#if defined(_WIN32)
    return q8_port_of_device(path.c_str());
#else
    std::vector<std::pair<std::int32_t, std::string> > env;
    const std::string_view prefix = "Q8_PORT_";
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos || entry.substr(0, prefix.size()) != prefix) continue;
        const std::int32_t n = detail::port_number(entry.substr(prefix.size(), eq - prefix.size()));
        const std::string name(entry.substr(0, eq));
        const char *value = n != 0 ? detail::port_environment(name.c_str()) : nullptr;
        if (value != nullptr && *value != '\0') env.emplace_back(n, value);
    }
    const auto file = detail::ports_file_mappings();
    const auto mapped = [&](std::int32_t n) {
        const auto is = [n](const auto &m) { return m.first == n; };
        return std::any_of(env.begin(), env.end(), is) || std::any_of(file.begin(), file.end(), is);
    };
    const auto in_env = [&](std::int32_t n) {
        return std::any_of(env.begin(), env.end(), [n](const auto &m) { return m.first == n; });
    };
    // Two names are the same device when they are equal, or, with links
    // followed, the same file.
    for (const bool follow : {false, true}) {
        const auto same = [&](const std::string &device) {
            if (!follow) return device == path;
            struct stat a, b;
            return stat(device.c_str(), &a) == 0 && stat(path.c_str(), &b) == 0 &&
                   a.st_dev == b.st_dev && a.st_ino == b.st_ino;
        };
        for (const auto &m : env)
            if (m.second.front() == '/' && same(m.second)) return m.first;
        for (const auto &m : file)
            if (!in_env(m.first) && same(m.second)) return m.first;
        std::string table = path;
        if (follow) {
            std::error_code ec;
            table = std::filesystem::canonical(path, ec).string();
            if (ec) continue;
        }
        const std::int32_t n = q8_port_of_device(table.c_str());
        if (n != 0 && !mapped(n)) return n;
    }
    return 0;
#endif
}

/// A reader's handle, owning nothing: the reader itself (status, sensors,
/// the card path, card detection, the address byte) and its card groups.
class reader_ref {
public:
    constexpr reader_ref() noexcept = default;
    /// A copy of handle; it owns nothing.
    constexpr explicit reader_ref(Q8_HANDLE handle) noexcept : h_(handle) {}

    /// The handle, for the C functions.
    Q8_HANDLE native_handle() const noexcept { return h_; }

    /// The contact CPU card.
    cpu_card cpu() const noexcept { return cpu_card(h_); }
    /// The SAMs.
    sam_module sam() const noexcept { return sam_module(h_); }
    /// The SLE4442 card.
    sle4442_card sle4442() const noexcept { return sle4442_card(h_); }
    /// The SLE4428 card.
    sle4428_card sle4428() const noexcept { return sle4428_card(h_); }
    /// The I2C card.
    i2c_card i2c() const noexcept { return i2c_card(h_); }
    /// The contactless card.
    rf_card rf() const noexcept { return rf_card(h_); }
    /// The Mifare Classic card.
    mifare_card mifare() const noexcept { return mifare_card(h_); }

    /// The address byte of the commands that follow; nothing is sent.
    void set_address(std::uint8_t address, std::error_code &ec) noexcept {
        detail::assign(ec, Q8_SetCRAddress(h_, address));
    }
    /// The address byte of the commands.
    std::uint8_t address(std::error_code &ec) const noexcept {
        std::uint8_t a = 0;
        detail::assign(ec, Q8_GetCRAddress(h_, &a));
        return a;
    }

    /// The status record.
    ReaderStatus status(std::error_code &ec) noexcept {
        ReaderStatus s = ReaderStatus();
        detail::assign(ec, Q8_GetCRStatus(h_, &s));
        return ec ? ReaderStatus() : s;
    }
    /// The reader's sensor block, as it sends it.
    std::array<std::uint8_t, sensor_block_size> sensors(std::error_code &ec) noexcept {
        std::array<std::uint8_t, sensor_block_size> s{};
        detail::assign(ec, Q8_GetSenserDetail(h_, s.data()));
        return ec ? std::array<std::uint8_t, sensor_block_size>{} : s;
    }
    /// Where the card is, from one status poll.
    card_state card(std::error_code &ec) noexcept {
        return static_cast<card_state>(status(ec).st0);
    }
    /// Waits until the card is in state want: polls the status (one
    /// transaction) every interval, until it is, or until timeout has passed.
    /// True when it got there; false on time-out (ec empty) or when a poll
    /// failed (ec says why).  The first poll is at once.
    bool wait_for(card_state want, std::chrono::milliseconds timeout,
                  std::chrono::milliseconds interval, std::error_code &ec) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const card_state now = card(ec);
            if (ec) return false;
            if (now == want) return true;
            const auto left = end - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return false;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(interval, left));
        }
    }
    /// Initialises the reader in mode (mode_flag adds 4 to the mode byte); the
    /// reply data come back.
    std::size_t initialize(std::uint8_t mode, bool mode_flag, byte_span reply,
                           std::error_code &ec) noexcept {
        return detail::fill(reply, ec, [&](std::uint8_t *b, std::uint32_t *n) {
            return Q8_Initialize(h_, mode, mode_flag ? 1u : 0u, b, n);
        });
    }
    /// The same, the reply data as a vector.
    std::vector<std::uint8_t> initialize(std::uint8_t mode, bool mode_flag, std::error_code &ec) {
        return detail::collect(
            ec, [&](byte_span b, std::error_code &e) { return initialize(mode, mode_flag, b, e); });
    }
    /// Initialises the reader in mode; the reply data come back.
    std::size_t initialize(init_mode mode, bool mode_flag, byte_span reply,
                           std::error_code &ec) noexcept {
        return initialize(static_cast<std::uint8_t>(mode), mode_flag, reply, ec);
    }
    /// The same, the reply data as a vector.
    std::vector<std::uint8_t> initialize(init_mode mode, bool mode_flag, std::error_code &ec) {
        return initialize(static_cast<std::uint8_t>(mode), mode_flag, ec);
    }
    /// Moves the card to position, a raw byte sent as the command's PM.
    void move_card(std::uint8_t position, std::error_code &ec) noexcept {
        detail::assign(ec, Q8_MoveCard(h_, position));
    }
    /// Moves the card to position.
    void move_card(position to, std::error_code &ec) noexcept {
        move_card(static_cast<std::uint8_t>(to), ec);
    }
    /// Lets a card in.
    void permit_insertion(std::error_code &ec) noexcept {
        detail::assign(ec, Q8_PermitInsertion(h_));
    }
    /// Refuses cards.
    void deny_insertion(std::error_code &ec) noexcept { detail::assign(ec, Q8_DenieInsertion(h_)); }
    /// The type of the contact card present (unknown for none, or one the
    /// reader does not name).
    icc_type detect_icc_type(std::error_code &ec) noexcept {
        std::uint8_t t = 0;
        detail::assign(ec, Q8_DetectIccType(h_, &t));
        return static_cast<icc_type>(t);
    }
    /// The type of the contactless card present.
    rfc_type detect_rfc_type(std::error_code &ec) noexcept {
        std::uint8_t t = 0;
        detail::assign(ec, Q8_DetectRfcType(h_, &t));
        return static_cast<rfc_type>(t);
    }

#if Q8API_HPP_EXCEPTIONS
    /// @name Throwing forms
    /// @{

    /// The call of the same name that throws q8::error instead of setting an error code.
    void set_address(std::uint8_t address) {
        detail::or_throw([&](std::error_code &e) { set_address(address, e); });
    }
    std::uint8_t address() const {
        return detail::or_throw([&](std::error_code &e) { return address(e); });
    }
    ReaderStatus status() {
        return detail::or_throw([&](std::error_code &e) { return status(e); });
    }
    std::array<std::uint8_t, sensor_block_size> sensors() {
        return detail::or_throw([&](std::error_code &e) { return sensors(e); });
    }
    card_state card() {
        return detail::or_throw([&](std::error_code &e) { return card(e); });
    }
    bool wait_for(card_state want, std::chrono::milliseconds timeout,
                  std::chrono::milliseconds interval = std::chrono::milliseconds(100)) {
        return detail::or_throw(
            [&](std::error_code &e) { return wait_for(want, timeout, interval, e); });
    }
    std::size_t initialize(std::uint8_t mode, bool mode_flag, byte_span reply) {
        return detail::or_throw(
            [&](std::error_code &e) { return initialize(mode, mode_flag, reply, e); });
    }
    std::vector<std::uint8_t> initialize(std::uint8_t mode, bool mode_flag = false) {
        return detail::or_throw([&](std::error_code &e) { return initialize(mode, mode_flag, e); });
    }
    std::size_t initialize(init_mode mode, bool mode_flag, byte_span reply) {
        return initialize(static_cast<std::uint8_t>(mode), mode_flag, reply);
    }
    std::vector<std::uint8_t> initialize(init_mode mode, bool mode_flag = false) {
        return initialize(static_cast<std::uint8_t>(mode), mode_flag);
    }
    void move_card(std::uint8_t position) {
        detail::or_throw([&](std::error_code &e) { move_card(position, e); });
    }
    void move_card(position to) { move_card(static_cast<std::uint8_t>(to)); }
    void permit_insertion() {
        detail::or_throw([&](std::error_code &e) { permit_insertion(e); });
    }
    void deny_insertion() {
        detail::or_throw([&](std::error_code &e) { deny_insertion(e); });
    }
    icc_type detect_icc_type() {
        return detail::or_throw([&](std::error_code &e) { return detect_icc_type(e); });
    }
    rfc_type detect_rfc_type() {
        return detail::or_throw([&](std::error_code &e) { return detect_rfc_type(e); });
    }
    /// @}
#endif

protected:
    /// The handle, null for none.
    Q8_HANDLE h_ = nullptr;
};

/// A connection to a reader: connects in its constructor, disconnects in its
/// destructor.  Movable, not copyable; ref() (or a copy as reader_ref) hands
/// the handle to code that must not own it.
class reader : public reader_ref {
public:
    /// No connection.
    reader() noexcept = default;

    /// Connects to port at baud_rate with the reader's address byte.
    reader(std::int32_t port, std::uint32_t baud_rate, std::uint8_t address,
           std::error_code &ec) noexcept {
        Q8_HANDLE h = nullptr;
        detail::assign(ec, Q8_Connect(port, baud_rate, address, &h));
        if (!ec) h_ = h;
    }
#if Q8API_HPP_EXCEPTIONS
    /// Connects to port at baud_rate with the reader's address byte; throws
    /// q8::error when it cannot.
    explicit reader(std::int32_t port, std::uint32_t baud_rate = 9600, std::uint8_t address = 0) {
        Q8_HANDLE h = nullptr;
        const Q8_RESULT r = Q8_Connect(port, baud_rate, address, &h);
        if (r != Q8_OK) throw error(r);
        h_ = h;
    }
#endif

    /// Connects to the reader on the device at path ("/dev/ttyUSB0", a
    /// /dev/serial/by-id name, a device the port map names), through
    /// port_of_device; a path no port number gives is Q8_E_PORT_UNAVAILABLE,
    /// as an unknown port is.
    reader(const std::string &path, std::uint32_t baud_rate, std::uint8_t address,
           std::error_code &ec)
        : reader(port_of_device(path), baud_rate, address, ec) {}
#if Q8API_HPP_EXCEPTIONS
    /// Connects to the reader on the device at path; throws q8::error when it
    /// cannot (Q8_E_PORT_UNAVAILABLE for a path no port number gives).
    explicit reader(const std::string &path, std::uint32_t baud_rate = 9600,
                    std::uint8_t address = 0)
        : reader(port_of_device(path), baud_rate, address) {}
    /// The same, for a string literal.
    explicit reader(const char *path, std::uint32_t baud_rate = 9600, std::uint8_t address = 0)
        : reader(std::string(path != nullptr ? path : ""), baud_rate, address) {}
#endif

    /// Takes over a handle from Q8_Connect.
    static reader adopt(Q8_HANDLE handle) noexcept {
        reader r;
        r.h_ = handle;
        return r;
    }

    reader(const reader &) = delete;
    reader &operator=(const reader &) = delete;
    /// Takes over other's connection; other holds none afterwards.
    reader(reader &&other) noexcept : reader_ref(other.release()) {}
    /// Closes this connection, then takes over other's.
    reader &operator=(reader &&other) noexcept {
        if (this != &other) {
            close_quietly();
            h_ = other.release();
        }
        return *this;
    }
    ~reader() { close_quietly(); }

    /// Whether it holds a connection.
    bool connected() const noexcept { return h_ != nullptr; }
    /// The same as connected().
    explicit operator bool() const noexcept { return connected(); }
    /// A copy of the handle that owns nothing.
    reader_ref ref() const noexcept { return reader_ref(h_); }

    /// Gives up the handle without disconnecting; the caller owns it.
    Q8_HANDLE release() noexcept { return std::exchange(h_, nullptr); }

    /// Closes the connection.  The reader holds no handle afterwards, even
    /// when closing the port failed (Q8_E_COMM_FAILURE).
    void disconnect(std::error_code &ec) noexcept { detail::assign(ec, Q8_Disconnect(release())); }
#if Q8API_HPP_EXCEPTIONS
    /// @name Throwing forms
    /// @{

    /// The call of the same name that throws q8::error instead of setting an error code.
    void disconnect() {
        detail::or_throw([&](std::error_code &e) { disconnect(e); });
    }
    /// @}
#endif

private:
    void close_quietly() noexcept {
        if (h_ != nullptr) Q8_Disconnect(release());
    }
};

}  // namespace q8

#endif  // C++17
#endif  // Q8API_HPP
