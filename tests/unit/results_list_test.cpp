// The result list against the header it names: every code q8api.h defines is
// in the list once, with the same value, and the look-ups find each of them.
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "q8api_results.h"

namespace {

// Scans the header as plain text, so a define counts when it is spelled with a hex value and a u
// suffix. A header that cannot be opened gives an empty map, which the caller's size check
// catches.
std::map<std::string, unsigned long> HeaderCodes() {
    std::ifstream in(Q8API_HEADER_PATH);
    std::stringstream text;
    text << in.rdbuf();
    // The string needs a name because the regex iterators and their matches point into it for the
    // whole loop.
    const std::string header = text.str();
    std::map<std::string, unsigned long> codes;
    static const std::regex define(R"(#define (Q8_(?:OK|E_[A-Z0-9_]+)) +(0x[0-9A-Fa-f]+)u)");
    for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it)
        codes[(*it)[1]] = std::stoul((*it)[2], nullptr, 16);
    return codes;
}

struct Entry {
    const char* name;
    Q8_RESULT value;
    const char* meaning;
};

// Expands each list entry into one initialiser, with #name turning the code's identifier into the
// string compared with the header.
#define Q8_TEST_ENTRY(name, value, meaning) {#name, value, meaning},
const Entry kList[] = {Q8_RESULT_LIST(Q8_TEST_ENTRY)};
#undef Q8_TEST_ENTRY

TEST(ResultList, NamesEveryCodeOfTheHeaderOnceWithItsValue) {
    const auto header = HeaderCodes();
    // Without this floor, a pattern that matched nothing would leave the second loop below with
    // nothing to check.
    ASSERT_GT(header.size(), 30u);
    std::set<std::string> listed;
    std::set<Q8_RESULT> values;
    for (const Entry& e : kList) {
        EXPECT_TRUE(listed.insert(e.name).second) << e.name << " listed twice";
        EXPECT_TRUE(values.insert(e.value).second) << e.name << " repeats a value";
        auto it = header.find(e.name);
        ASSERT_NE(it, header.end()) << e.name << " is not defined in q8api.h";
        EXPECT_EQ(it->second, e.value) << e.name;
    }
    // The reverse direction: the loop above finds entries the header lacks, this one finds header
    // codes the list lacks.
    for (const auto& [name, value] : header)
        EXPECT_TRUE(listed.count(name)) << name << " is missing";
    EXPECT_EQ(sizeof kList / sizeof kList[0], static_cast<size_t>(Q8_RESULT_COUNT));
}

TEST(ResultList, LookUpsGiveNameMeaningAndCode) {
    for (const Entry& e : kList) {
        ASSERT_NE(q8_result_name(e.value), nullptr);
        EXPECT_STREQ(q8_result_name(e.value), e.name);
        EXPECT_STREQ(q8_result_meaning(e.value), e.meaning);
        EXPECT_GT(std::string(e.meaning).size(), 10u);
        int found = 0;
        EXPECT_EQ(q8_result_by_name(e.name, &found), e.value);
        EXPECT_EQ(found, 1) << e.name;
    }
}

TEST(ResultList, UnknownValuesAndNamesAreReportedAsSuch) {
    EXPECT_EQ(q8_result_name(0x4E04u), nullptr);  // digits '0''4' travel as 0x4E01
    EXPECT_EQ(q8_result_meaning(0xFFFFFFFFu), nullptr);
    // Near misses of a real name: one letter short, one too many, empty, and the wrong case. found
    // starts at 1, so the look-up has to clear it.
    for (const char* name : {"Q8_E_TIMEOU", "Q8_E_TIMEOUTX", "", "q8_ok"}) {
        int found = 1;
        EXPECT_EQ(q8_result_by_name(name, &found), 0u) << name;
        EXPECT_EQ(found, 0) << name;
    }
    EXPECT_EQ(q8_result_by_name(nullptr, nullptr), 0u);
}

}  // namespace
