// PSCs and keys: where q8ctl takes them from, how it shows them, and the
// files it writes that hold them.
//
// A secret on the command line is in the process list for every user of the
// machine to read, so each word that holds one may instead name a file:
// "@FILE" reads it from FILE, "@-" from standard input (a prompt without echo
// on a terminal).  A file that other users may read or change is refused.
//
// Output shows a secret as "**" per byte unless --show-secrets; files that
// hold secrets (Mifare dumps, card images) are created for their owner alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli.h"
#include "link/frame_secrets.h"

namespace q8ctl {

// The lines of a secret source (a path, or "-" for standard input) that are
// neither blank nor a "#" comment, without their surrounding blanks.  `what`
// names the secret in messages ("PSC", "key").  Throws UsageError.
std::vector<std::string> ReadSecretLines(const std::string& source, const char* what);

// The text of a word that holds a secret: the word itself, or the one line
// of the source "@SOURCE" names.  Throws UsageError.
std::string SecretWord(const std::string& word, const char* what);

// The bytes as output shows them: "FF FF FF", or "** ** **" unless
// --show-secrets.
std::string SecretHex(const Context& ctx, const uint8_t* p, size_t n);

// Where the cards keep their secrets: the library's own rule
// (link/frame_secrets.h), which its trace masks by.
using q8::IsMifareKeyByte;
using q8::IsSle4428PscByte;
using q8::IsSle4442PscByte;

// Hex and text of bytes some of which are secret (secret(i) for byte i):
// those show as "**" and '*' unless --show-secrets.
std::string MaskedHex(const Context& ctx, const uint8_t* p, size_t n,
                      const std::function<bool(size_t)>& secret);
std::string MaskedPrintable(const Context& ctx, const uint8_t* p, size_t n,
                            const std::function<bool(size_t)>& secret);

// Writes the bytes to path as a new file that only its owner may read or
// write, and puts it in place in one step: a file or a link already at path
// is replaced, never written through.  On failure, error says why and
// nothing at path has changed.
bool WriteOwnerOnlyFile(const std::string& path, const uint8_t* data, size_t n, std::string* error);

// Where q8ctl writes a file the user named (a dump, a saved image): "-" is
// standard output; a path that leads to a character device (the caller's or
// root's) or a FIFO (the caller's) is written through as it is, never
// replaced (/dev/null stays /dev/null, /dev/stdout reaches standard
// output); a regular file,
// a link to one and a path where nothing is yet get WriteOwnerOnlyFile;
// anything else (a directory, a socket, a block device) is refused.  On
// failure error says why.
bool WriteOutputFile(const std::string& path, const uint8_t* data, size_t n, std::string* error);

}  // namespace q8ctl
