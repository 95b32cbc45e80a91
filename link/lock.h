// The mutual-exclusion lock of a reader object and of the registry.  Storage
// is inline so a lock costs no allocation; lock_posix.cpp and lock_win32.cpp
// fill it with the platform's mutex.
#pragma once

namespace q8 {

class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void Enter();  // waits without limit
    void Leave();

private:
    alignas(16) unsigned char storage_[64];
};

class LockGuard {
public:
    explicit LockGuard(Lock& lock) : lock_(lock) { lock_.Enter(); }
    ~LockGuard() { lock_.Leave(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& lock_;
};

}  // namespace q8
