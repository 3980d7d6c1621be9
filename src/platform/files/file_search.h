#pragma once
// The directory search the settings use to tell whether a plain file is there.
#include <string>

namespace platform {

// True when `path` names a regular file whose own name does not start with '.' (the
// hidden mark here). A symbolic link counts by what it points to: a link to a regular
// file is found, a link to a folder or to nothing is not. Never throws.
bool FindPlainFile(const std::string& path);

}  // namespace platform
