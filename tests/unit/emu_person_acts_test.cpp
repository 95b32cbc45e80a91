// The console socket's acts: each the control line it stands for, and
// every other message, the file commands first, refused before it reaches
// the control language.

#include <gtest/gtest.h>

#include <string>

#include "person_acts.h"

namespace {

struct Case {
    const char* message;
    const char* line;  // "" when refused
};

TEST(PersonActs, EachActIsItsControlLineAndNothingElsePasses) {
    const Case cases[] = {
        {"offer cpu", "insert cpu"},
        {"offer mifare4k", "insert mifare4k"},
        {"  take  ", "remove"},
        {"silent on", "fault silent always"},
        {"silent off", "clear silent"},
        // A family's name only: no place, no second command smuggled in.
        {"offer cpu inside", ""},
        {"offer nosuch", ""},
        {"offer", ""},
        {"take now", ""},
        {"silent", ""},
        {"silent maybe", ""},
        // The rest of the control language, files first.
        {"image load /etc/passwd", ""},
        {"image save /tmp/x", ""},
        {"mf load keys.bin", ""},
        {"insert cpu", ""},
        {"remove", ""},
        {"fault silent always", ""},
        {"quit", ""},
        {"auth 0123", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(q8emu::PersonActLine(c.message, error), c.line) << c.message;
        EXPECT_EQ(error.empty(), c.line[0] != '\0') << c.message << ": " << error;
    }
}

TEST(PersonActs, AnUnknownFamilySaysWhichThereAre) {
    std::string error;
    q8emu::PersonActLine("offer gold", error);
    EXPECT_EQ(error.find("unknown card family 'gold'"), 0U) << error;
    EXPECT_NE(error.find("typeb"), std::string::npos) << error;
}

}  // namespace
