// The q8 error category: every code of the result list by name and meaning,
// the values no call returns, and how codes meet std::errc and q8::errc.
#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "q8api.hpp"

namespace {

// One row of the public result list: the identifier's spelling, its numeric value and its
// explanatory text.
struct Listed {
    const char* name;
    Q8_RESULT value;
    const char* meaning;
};

// The # operator takes the identifier's spelling before it can expand, so name holds text such as
// "Q8_E_TIMEOUT" and value the number behind it.
#define Q8_LISTED_ROW(name, value, meaning) {#name, value, meaning},
const Listed kListed[] = {Q8_RESULT_LIST(Q8_LISTED_ROW)};
#undef Q8_LISTED_ROW

TEST(CppCategory, EveryCodeIsNamedWithItsMeaning) {
    // Ties the separately declared Q8_RESULT_COUNT to the list, so adding a row without adjusting
    // the count fails here.
    ASSERT_EQ(sizeof kListed / sizeof kListed[0], static_cast<size_t>(Q8_RESULT_COUNT));
    for (const Listed& code : kListed) {
        SCOPED_TRACE(code.name);
        const std::error_code ec = q8::make_error_code(q8::errc{code.value});
        EXPECT_EQ(ec.category().name(), std::string("q8"));
        EXPECT_EQ(ec.value(), static_cast<int>(code.value));
        EXPECT_EQ(ec.message(), std::string(code.name) + ": " + code.meaning);
        EXPECT_STREQ(q8::result_name(code.value), code.name);

        // The exception built from the same number must agree with the error code, down to what()
        // being the message with nothing added.
        const q8::error e(code.value);
        EXPECT_EQ(e.result(), code.value);
        EXPECT_STREQ(e.name(), code.name);
        EXPECT_EQ(std::string(e.what()), ec.message());
        EXPECT_EQ(e.code(), ec);
    }
}

TEST(CppCategory, SuccessIsAnEmptyErrorCode) {
    EXPECT_FALSE(q8::make_error_code(Q8_OK));
    // Equality of error codes needs both value and category to match, so success has to be the
    // default error code and not merely a zero in the q8 category.
    EXPECT_EQ(q8::make_error_code(Q8_OK), std::error_code());
    EXPECT_TRUE(q8::make_error_code(Q8_E_TIMEOUT));
}

TEST(CppCategory, ValuesNoCallReturnsAreShownInHex) {
    const struct {
        Q8_RESULT value;
        const char* message;
    } rows[] = {
        {0x1234, "unknown result 0x1234"},         {0x0001, "unknown result 0x0001"},
        {0x4E04, "unknown result 0x4E04"},  // digits '0''4' share Q8_E_INVALID_PARAMETER
        {0x12345678, "unknown result 0x12345678"}, {0xFFFFFFFF, "unknown result 0xFFFFFFFF"},
    };
    for (const auto& row : rows) {
        // The number passes through int, so 0xFFFFFFFF arrives as -1 and must still print as eight
        // digits, while 0x0001 is padded to four.
        EXPECT_EQ(q8::category().message(static_cast<int>(row.value)), row.message);
        EXPECT_STREQ(q8::result_name(row.value), "unknown");
    }
}

TEST(CppCategory, CodesCompareWithTheirEnumAndWithPortableConditions) {
    const std::error_code timeout = q8::make_error_code(Q8_E_TIMEOUT);
    EXPECT_EQ(timeout, q8::errc{Q8_E_TIMEOUT});
    EXPECT_NE(timeout, q8::errc{Q8_E_BAD_REPLY});
    EXPECT_EQ(timeout, std::errc::timed_out);
    EXPECT_EQ(q8::make_error_code(Q8_E_OUT_OF_MEMORY), std::errc::not_enough_memory);
    EXPECT_EQ(q8::make_error_code(Q8_E_INVALID_PARAMETER), std::errc::invalid_argument);
    EXPECT_NE(q8::make_error_code(Q8_E_BAD_REPLY), std::errc::timed_out);
    // The port: absent, busy (another connection holds it) or not this
    // user's, which the library gives as one code; the line failing.
    const std::error_code port = q8::make_error_code(Q8_E_PORT_UNAVAILABLE);
    EXPECT_EQ(port, std::errc::no_such_device);
    EXPECT_EQ(port, std::errc::device_or_resource_busy);
    EXPECT_EQ(port, std::errc::permission_denied);
    EXPECT_EQ(port.default_error_condition(), std::errc::no_such_device);
    EXPECT_EQ(q8::make_error_code(Q8_E_COMM_FAILURE), std::errc::io_error);
    for (const Q8_RESULT other : {Q8_E_CONNECT_FAILED, Q8_E_TIMEOUT, Q8_E_DEVICE_50}) {
        EXPECT_NE(q8::make_error_code(other), std::errc::device_or_resource_busy) << other;
        EXPECT_NE(q8::make_error_code(other), std::errc::no_such_device) << other;
    }
    EXPECT_NE(timeout, std::errc::io_error);
    // The same number in another category is another error.
    EXPECT_NE(timeout, std::error_code(static_cast<int>(Q8_E_TIMEOUT), std::generic_category()));

    // Caught as what it derives from, it keeps its code.
    try {
        throw q8::error(Q8_E_CARD_6F01);
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), q8::errc{Q8_E_CARD_6F01});
        EXPECT_EQ(&e.code().category(), &q8::category());
    }
}

}  // namespace
