#pragma once
// Reading the settings file: the plain-file test and the key reader.
#include <string>

namespace Module1 {

// True when a directory search for exactly `path` finds a plain file: a regular file,
// not a folder, not hidden (a name starting with '.').
bool FileExists(const std::string& path);

// The value of `key` in `section` of the file at `path`, cut to its first 254 characters;
// the empty text when the file, the section or the key is missing.
std::string ReadIni(const std::string& path, const std::string& section, const std::string& key);

}  // namespace Module1
