// Files the emulator reads and writes on a user's word: card images, dumps
// and the control port's secret.  A control command may name any path, so
// reading takes regular files only (a FIFO with no writer or a device would
// hold the command forever), and writing never goes through a link into
// another file: the bytes go to a new owner-only file beside the target,
// which then takes the target's name.  Card images hold keys and PSCs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace q8emu {

// More than any card image or dump; a larger file is refused unread.
constexpr std::size_t kMaxUserFile = std::size_t{1} << 20;

// Reads the whole regular file at `path` (a link to one is followed) into
// `bytes`.  False, with why in `error` and `bytes` untouched, for a file
// that is missing, unreadable, not regular or larger than `maxSize`.
bool ReadUserFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error,
                  std::size_t maxSize = kMaxUserFile);

// Creates or replaces `path` with `size` bytes, readable and writable by the
// owner alone.  Refuses a path that names anything but a regular file (a
// symbolic link, a FIFO, a device, a directory).  Readers of `path` see the
// old file or the whole new one, never a part; other hard links to the old
// file keep the old bytes.
bool WriteUserFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                   std::string& error);

}  // namespace q8emu
