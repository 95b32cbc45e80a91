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

// ReadUserFile and WriteUserFile with the reason in `error` when given.
bool LoadImageFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string* error);
bool SaveImageFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                   std::string* error);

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

// The card's image written to `path`, and read back from it into the card,
// as the control commands move them (user_files.h); false with why in
// `error`, the card then unchanged.
template <typename Card>
bool SaveCardImage(const Card& card, const std::string& path, std::string* error = nullptr) {
    return SaveImageFile(path, CardImage(card), error);
}

template <typename Card>
bool LoadCardImage(Card& card, const std::string& path, std::string* error = nullptr) {
    std::vector<std::uint8_t> image;
    return LoadImageFile(path, image, error) && TakeCardImage(card, image, path, error);
}

}  // namespace q8emu
