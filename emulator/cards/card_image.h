// Raw memory images of the card models: whole files of bytes, no header.
// Each model states its own layout; these helpers only move the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace q8emu {

// Reads the file at `path` into `buf`. Succeeds only when the file holds
// exactly `size` bytes; `buf` is left as it was otherwise. On failure `error`
// (when given) says why.
bool LoadImageFile(const std::string& path, std::uint8_t* buf, std::size_t size,
                   std::string* error = nullptr);

// Writes `size` bytes to `path`, replacing the file.
bool SaveImageFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                   std::string* error = nullptr);

// Image files of the card models. Every model has ImageSize(), SaveImage
// (ImageSize() bytes out) and LoadImage (false when the bytes do not describe
// a card of its kind, the card then unchanged).
template <typename Card>
bool SaveCardImage(const Card& card, const std::string& path, std::string* error = nullptr) {
    std::vector<std::uint8_t> image(card.ImageSize());
    card.SaveImage(image.data());
    return SaveImageFile(path, image.data(), image.size(), error);
}

template <typename Card>
bool LoadCardImage(Card& card, const std::string& path, std::string* error = nullptr) {
    std::vector<std::uint8_t> image(card.ImageSize());
    if (!LoadImageFile(path, image.data(), image.size(), error)) return false;
    if (!card.LoadImage(image.data(), image.size())) {
        if (error != nullptr) *error = "image " + path + " does not describe a valid card";
        return false;
    }
    return true;
}

}  // namespace q8emu
