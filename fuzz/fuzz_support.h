// What the fuzz targets share: the check that aborts (libFuzzer then keeps the
// input) and a reader of the fuzzer's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace q8fuzz {

[[noreturn]] inline void Violated(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: violated: %s\n", file, line, what);
    std::abort();
}

// Takes the fuzzer's bytes from the front; zeros once they run out.
class Stream {
public:
    Stream(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool Empty() const { return n_ == 0; }
    uint8_t U8() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
    // The rest, without taking it.
    const uint8_t* Rest(size_t& n) const {
        n = n_;
        return p_;
    }
    void Skip(size_t k) {
        k = k < n_ ? k : n_;
        p_ += k;
        n_ -= k;
    }
    std::vector<uint8_t> Take(size_t k) {
        k = k < n_ ? k : n_;
        std::vector<uint8_t> b(p_, p_ + k);
        Skip(k);
        return b;
    }

private:
    const uint8_t* p_;
    size_t n_;
};

}  // namespace q8fuzz

#define REQUIRE(cond) ((cond) ? (void)0 : q8fuzz::Violated(#cond, __FILE__, __LINE__))
