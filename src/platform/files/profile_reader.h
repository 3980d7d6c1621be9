#pragma once
// Our own reader of initialisation files, with the call shape the settings use.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The largest file the reader reads: a settings file is a few kilobytes (32767 allowed
// ports take about 600 KiB), and anything larger is read as missing, never into memory.
constexpr std::size_t kMostProfileBytes = std::size_t{1} << 20;

// Copies the value of `key` in `section` of the file at `path` into `buffer` (cut to
// size - 1 bytes and terminated) and returns the number of bytes copied, terminator not
// counted. `defaultValue` (nullptr reads as empty) is copied instead when the file, the
// section or the key is missing (a file that cannot be read, or one larger than
// kMostProfileBytes, counts as missing). With
// `size` 0 nothing is written and 0 is returned. `section`, `key` and `path` must not be null.
//
// The file is read as bytes, with no conversion (a leading UTF-8 mark is skipped), and
// each call sees it as it is now. Lines end in LF or CR LF. A line whose first non-blank
// character is ';' is a comment. "[name]" opens a section, "key=value" sets a key; other
// lines are ignored. Names match without regard to ASCII letter case; the first section
// and the first key of a name win (a later section of the same name is ignored whole).
// A value loses its surrounding blanks (spaces and tabs), then one pair of matching
// surrounding quotes (" or ').
std::uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                       char* buffer, std::uint32_t size, const char* path);

// 0 when the file at `path` can be read whole by the reader, else why not: the errno of
// the open or the read, or EFBIG for a file larger than kMostProfileBytes.
int ProfileFileError(const char* path);

// Whether `section` of the file at `path` holds `key` (with any value, the empty one too).
bool ProfileKeyExists(const char* section, const char* key, const char* path);

// The whole value of `key` in `section` of the file at `path`, as
// GetPrivateProfileStringA would give it with room enough; nothing for a missing key.
std::optional<std::string> ProfileValue(const char* section, const char* key, const char* path);

}  // namespace platform
