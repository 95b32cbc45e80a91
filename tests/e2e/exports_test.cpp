// The shared library exports exactly the Q8_ functions of the export list
// and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

std::set<std::string> DefNames() {
    std::ifstream def(Q8API_DEF_PATH);
    std::set<std::string> names;
    std::string line;
    // Takes an indented line holding one Q8_ name alone: "  Q8_Connect" counts, "  Q8_Connect @1"
    // does not.
    const std::regex entry(R"(^\s+(Q8_\w+)\s*$)");
    std::smatch m;
    while (std::getline(def, line))
        if (std::regex_match(line, m, entry)) names.insert(m[1]);
    return names;
}

TEST(Exports, DynamicSymbolTableHoldsExactlyTheListedFunctions) {
    const std::set<std::string> expected = DefNames();
    // An unreadable list gives an empty set and stops here; adding or removing an export means
    // changing this count too.
    ASSERT_EQ(expected.size(), 63u);

    const std::string cmd = std::string("nm -D --defined-only ") + Q8API_SO_PATH;
    FILE* nm = popen(cmd.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> functions, others;
    char type;
    char name[512];
    unsigned long long addr;
    char line[1024];
    while (fgets(line, sizeof line, nm)) {
        // A line needs address, type and name to count; 511 leaves room for the terminating zero.
        if (sscanf(line, "%llx %c %511s", &addr, &type, name) != 3) continue;
        (type == 'T' ? functions : others).insert(name);
    }
    // popen succeeds even if the shell cannot run nm; only this exit status tells.
    ASSERT_EQ(pclose(nm), 0);
    EXPECT_EQ(functions, expected);
    // The message is evaluated only on failure, so begin() is never dereferenced on an empty set.
    EXPECT_TRUE(others.empty()) << "unexpected symbol: " << *others.begin();
}

}  // namespace
