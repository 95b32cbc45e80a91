// The README shows the C++ example program as it is in examples/.
#include <gtest/gtest.h>

#include <string>

#include "helpers.h"

namespace {

TEST(CppExample, TheReadmeShowsExamplesReaderCpp) {
    const std::string readme = q8e2e::ReadText(Q8_README_PATH);
    const std::string program = q8e2e::ReadText(Q8_EXAMPLE_CPP_PATH);
    ASSERT_FALSE(program.empty());
    EXPECT_NE(readme.find("```cpp\n" + program + "```\n"), std::string::npos)
        << "README.md's C++ chapter and examples/reader.cpp differ";
}

}  // namespace
