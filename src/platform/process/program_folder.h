#pragma once
// The folder of the running program, found before Qt is there to ask.
#include <string>

namespace platform {

// The folder that holds the program's binary, as /proc/self/exe names it (links resolved);
// empty when the kernel does not say.
std::string ProgramFolder();

}  // namespace platform
