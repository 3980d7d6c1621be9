// The marker as a plain library, for the loaders that are not Qt's: the dynamic linker's
// preload and audit lists, Mesa's drivers, the GL and Vulkan vendor libraries, GTK and GIO
// modules, iconv's converters. None of them finds what it looks for in it; the constructor
// has run by then.
#include "marker_constructor.h"

// The one entry an audit library must have: without it the dynamic linker drops the library
// again, and glibc 2.36 then stops the program on an internal assertion.
extern "C" unsigned la_version(unsigned version) { return version; }
