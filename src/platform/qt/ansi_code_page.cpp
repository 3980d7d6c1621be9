#include "platform/qt/ansi_code_page.h"

#include <QList>
#include <array>
#include <cstdint>
#include <cstring>

namespace platform {
namespace {

// 0x80 to 0x9F are the only bytes whose characters differ from Latin-1; 0 marks the five
// bytes the code page leaves undefined.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char EncodeOne(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] != 0 && kHighControls[i] == c) return static_cast<char>(0x80 + i);
  }
  return '?';
}

}  // namespace

QByteArray ToAnsi(const QString& text) {
  QByteArray out;
  out.reserve(text.size());
  for (char32_t c : text.toUcs4()) out.append(EncodeOne(c));
  return out;
}

QString FromAnsi(const char* bytes, std::size_t size) {
  const void* nul = std::memchr(bytes, 0, size);
  const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : size;
  QString out;
  out.reserve(static_cast<qsizetype>(length));
  for (std::size_t i = 0; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    const char16_t mapped = (b >= 0x80 && b <= 0x9F) ? kHighControls[b - 0x80u] : char16_t{0};
    // An undefined byte keeps its own value, as the shell's own conversion does.
    out.append(QChar(mapped != 0 ? mapped : char16_t{b}));
  }
  return out;
}

}  // namespace platform
