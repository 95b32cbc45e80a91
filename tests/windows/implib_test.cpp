// A program linked against libq8api.dll.a loads q8api.dll and reaches its
// functions: on 32-bit the import library's decorated symbols must lead to
// the DLL's bare names, or the loader refuses the program.
#include <gtest/gtest.h>

#include "q8api.h"

namespace {

TEST(ImportLibrary, CallsReachTheDll) {
    uint8_t address = 0x5A;
    EXPECT_EQ(Q8_GetCRAddress(nullptr, nullptr), Q8_E_INVALID_PARAMETER);
    EXPECT_EQ(Q8_GetCRAddress(nullptr, &address), Q8_E_INVALID_HANDLE);
    EXPECT_EQ(address, 0x5A);
    EXPECT_EQ(Q8_Disconnect(nullptr), Q8_E_INVALID_HANDLE);
    EXPECT_EQ(Q8_Connect(5, 9600, 0, nullptr), Q8_E_INVALID_PARAMETER);
}

}  // namespace
