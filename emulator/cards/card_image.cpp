#include "cards/card_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace q8emu {

namespace {

void SetError(std::string* error, const std::string& what, const std::string& path) {
    if (error != nullptr) *error = what + ": " + path;
}

void SetErrno(std::string* error, const std::string& what, const std::string& path) {
    if (error != nullptr) *error = what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool LoadImageFile(const std::string& path, std::uint8_t* buf, std::size_t size,
                   std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        SetErrno(error, "cannot open image", path);
        return false;
    }
    // Read one byte more than wanted so that an oversized file is noticed, into
    // a scratch buffer so that a bad file leaves the card untouched.
    std::vector<std::uint8_t> scratch(size + 1);
    const std::size_t got = std::fread(scratch.data(), 1, scratch.size(), f);
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError) {
        SetError(error, "cannot read image", path);
        return false;
    }
    if (got != size) {
        if (error != nullptr) {
            *error = "image " + path + " has " +
                     (got > size ? "more than " + std::to_string(size) : std::to_string(got)) +
                     " bytes; the card takes exactly " + std::to_string(size);
        }
        return false;
    }
    std::memcpy(buf, scratch.data(), size);
    return true;
}

bool SaveImageFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                   std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        SetErrno(error, "cannot create image", path);
        return false;
    }
    const bool written = std::fwrite(data, 1, size, f) == size;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        SetError(error, "cannot write image", path);
        return false;
    }
    return true;
}

}  // namespace q8emu
