#pragma once
// The ANSI code page of the shell's text fields: Windows-1252.
#include <QByteArray>
#include <QString>
#include <cstddef>

namespace platform {

// One byte per character of `text`; a character Windows-1252 cannot hold becomes '?'.
QByteArray ToAnsi(const QString& text);

// The text held in `bytes`, up to the first NUL or `size` bytes, whichever comes first.
QString FromAnsi(const char* bytes, std::size_t size);

}  // namespace platform
