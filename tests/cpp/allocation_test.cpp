// What the C++ header allocates on the caller's thread: nothing for the
// calls that return values or fill the caller's buffer, one block for a call
// that returns a vector (the vector itself), none for an empty one.  The
// emulator runs on threads of its own, which are not counted.
#include <cstdlib>
#include <new>
#include <system_error>

#include "fixture.h"
#include "q8api.hpp"

namespace {
thread_local size_t t_allocations = 0;
}

// Every form the library or the standard library may call, so that each
// block is taken and given back by the same pair (the sanitizer checks that).
namespace {
void* Counted(std::size_t size) noexcept {
    ++t_allocations;
    return std::malloc(size != 0 ? size : 1);
}
void* CountedOrThrow(std::size_t size) {
    if (void* p = Counted(size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return CountedOrThrow(size); }
void* operator new[](std::size_t size) { return CountedOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Counted(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace q8e2e;

namespace {

class CppAllocations : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        reader = q8::reader(emu->PortNumber(), 115200);
        Control("insert cpu inside");
        code = static_cast<uint8_t>(reader.cpu().activate().transmit_code);
    }
    void TearDown() override {
        reader = q8::reader();
        EmulatorTest::TearDown();
    }

    // The allocations the call makes on this thread.
    template <class Call>
    size_t Counting(Call call) {
        const size_t before = t_allocations;
        call();
        return t_allocations - before;
    }

    q8::reader reader;
    uint8_t code = 0;
};

TEST_F(CppAllocations, SpanAndValueFormsAllocateNothing) {
    std::array<uint8_t, 64> buffer;
    std::error_code ec;
    EXPECT_EQ(Counting([&] {
                  for (int i = 0; i < 10; ++i) {
                      reader.initialize('2', true, buffer, ec);  // powers the card off
                      reader.cpu().activate(0, buffer, code, ec);
                      reader.status(ec);
                      reader.sensors(ec);
                      reader.cpu().status(ec);
                      reader.cpu().transmit(code, {0x00, 0x84, 0x00, 0x00, 0x08}, buffer, ec);
                  }
              }),
              0u);
    EXPECT_FALSE(ec) << ec.message();
    // The throwing forms too, while nothing fails.
    EXPECT_EQ(Counting([&] {
                  reader.status();
                  reader.cpu().transmit(code, {0x00, 0x84, 0x00, 0x00, 0x08}, buffer);
              }),
              0u);
    // A refusal as an error code is no allocation either.
    Control("fault negative 41 always");
    EXPECT_EQ(Counting([&] { reader.cpu().transmit(code, {0x00}, buffer, ec); }), 0u);
    EXPECT_EQ(ec, q8::errc{Q8_E_DEVICE_41});
}

TEST_F(CppAllocations, VectorFormsAllocateTheVectorOnly) {
    EXPECT_EQ(Counting([&] { reader.cpu().transmit(code, {0x00, 0x84, 0x00, 0x00, 0x08}); }), 1u);
    EXPECT_EQ(Counting([&] { reader.initialize('2', true); }), 1u);
    EXPECT_EQ(Counting([&] { reader.initialize('2'); }), 0u);  // no reply data, no vector storage
    std::error_code ec;
    Control("fault negative 41 once");
    EXPECT_EQ(Counting([&] { reader.cpu().transmit(code, {0x00}, ec); }), 0u);
}

}  // namespace
