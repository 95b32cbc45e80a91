// The replacements forward to glibc's own allocator entry points, so nothing
// changes but the count.  Being defined in the executable, they take the
// place of the C library's for every shared object, libq8api.so included;
// the memory benchmark checks that they do before it trusts a zero.
#include "alloc_hook.h"

#include <errno.h>
#include <stddef.h>

#include <new>

extern "C" {
// Calling malloc from its own replacement would recurse without end; these names lead straight to
// glibc's allocator.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* p);
}

namespace {

// Both variables start from constants, so a malloc made before any static constructor has run
// finds them ready.
thread_local bool t_counting = false;
// Counting only adds and nothing sets this back to zero, so a caller reads it before and after a
// stretch and subtracts, as ConnectsCounted does.
thread_local uint64_t t_count = 0;

// Runs before the request is tried, so a failed one counts too. It must not allocate itself: that
// would come back through malloc into Count.
inline void Count() {
    if (t_counting) ++t_count;
}

// Tries, calls the new-handler and tries again until memory comes, no handler is set, or the
// handler itself throws. Counting sits outside the loop and the loop calls glibc directly, so one
// new counts once however many rounds it takes.
void* NewOrThrow(size_t size) {
    Count();
    // operator new must give a non-null pointer even for zero bytes, while malloc(0) is allowed to
    // return null, which the loop would take for failure.
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = __libc_malloc(size)) return p;
        // Read afresh each round, because a handler may install another one or remove itself.
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* AlignedNewOrThrow(size_t size, std::align_val_t alignment) {
    Count();
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = __libc_memalign(static_cast<size_t>(alignment), size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

namespace q8bench {

void CountAllocations(bool on) { t_counting = on; }
uint64_t AllocationsCounted() { return t_count; }

}  // namespace q8bench

extern "C" {

void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}

// Counts one per call, whether the block grows, shrinks or stays where it is.
void* realloc(void* p, size_t size) {
    Count();
    return __libc_realloc(p, size);
}

// Releases are not counted; the figure is about requests for memory.
void free(void* p) { __libc_free(p); }

void* memalign(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    Count();
    // A power of two shares no bit with the number below it: 32 & 31 is 0 and passes, 24 & 23 is
    // 16 and is refused.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    // The error is the return value, and *out is written only on success.
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) {
    Count();
    return __libc_valloc(size);
}

void* pvalloc(size_t size) {
    Count();
    return __libc_pvalloc(size);
}

}  // extern "C"

void* operator new(size_t size) { return NewOrThrow(size); }
void* operator new[](size_t size) { return NewOrThrow(size); }
// The nothrow forms do not consult the new-handler: the first failure comes back as null.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    Count();
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    Count();
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t alignment) {
    return AlignedNewOrThrow(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return AlignedNewOrThrow(size, alignment);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    Count();
    return __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    Count();
    return __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size);
}

// One release serves all the forms, since every operator new here draws on the same glibc heap and
// memalign blocks are freed like any other.
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    __libc_free(p);
}
