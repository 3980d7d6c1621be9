# Warnings for our own code only; Qt's and GoogleTest's headers come in as system headers.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual)
if(VELMORA_WERROR)
  add_compile_options(-Werror)
endif()
