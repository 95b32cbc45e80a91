/*
 * Moves whole card images between files and byte vectors and checks their size, turning each
 * failure into a message for callers that pass an error string.
 */
#include "cards/card_image.h"

#include "user_files.h"

namespace q8emu {

bool CheckImageSize(const std::vector<std::uint8_t>& bytes, std::size_t size,
                    const std::string& path, std::string* error) {
    if (bytes.size() == size) return true;
    if (error != nullptr) {
        *error = "image " + path + " has " + std::to_string(bytes.size()) +
                 " bytes; the card takes exactly " + std::to_string(size);
    }
    return false;
}

bool LoadImageFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string* error) {
    // The file functions need a string for their reason, so a local one takes it and error may be
    // null.
    std::string why;
    if (ReadUserFile(path, bytes, why)) return true;
    if (error != nullptr) *error = why;
    return false;
}

bool SaveImageFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                   std::string* error) {
    std::string why;
    if (WriteUserFile(path, bytes.data(), bytes.size(), why)) return true;
    if (error != nullptr) *error = why;
    return false;
}

}  // namespace q8emu
