// Raw memory images of the card models: whole files of bytes, no header.
// Each model states its own layout; these helpers only move and check the
// bytes.  Files are read and written as user_files.h says: regular files
// only, written owner-only (images hold keys and PSCs), never through a
// link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace q8emu {

// Whether `bytes`, read from `path`, are exactly `size` bytes; on failure
// `error` (when given) says what the file holds instead.
bool CheckImageSize(const std::vector<std::uint8_t>& bytes, std::size_t size,
                    const std::string& path, std::string* error = nullptr);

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
std::vector<std::uint8_t> CardImage(const Card& card) {
    std::vector<std::uint8_t> image(card.ImageSize());
    card.SaveImage(image.data());
    return image;
}

// Loads `bytes`, read from `path`, into the card; false (the card unchanged)
// with why in `error` when they are not an image of it.
template <typename Card>
bool TakeCardImage(Card& card, const std::vector<std::uint8_t>& bytes, const std::string& path,
                   std::string* error = nullptr) {
    if (!CheckImageSize(bytes, card.ImageSize(), path, error)) return false;
    if (!card.LoadImage(bytes.data(), bytes.size())) {
        if (error != nullptr) *error = "image " + path + " does not describe a valid card";
        return false;
    }
    return true;
}

template <typename Card>
bool SaveCardImage(const Card& card, const std::string& path, std::string* error = nullptr) {
    const std::vector<std::uint8_t> image = CardImage(card);
    return SaveImageFile(path, image.data(), image.size(), error);
}

template <typename Card>
bool LoadCardImage(Card& card, const std::string& path, std::string* error = nullptr) {
    std::vector<std::uint8_t> image(card.ImageSize());
    if (!LoadImageFile(path, image.data(), image.size(), error)) return false;
    return TakeCardImage(card, image, path, error);
}

}  // namespace q8emu
