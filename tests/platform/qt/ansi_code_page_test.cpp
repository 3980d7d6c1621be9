#include "platform/qt/ansi_code_page.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::FromAnsi;
using platform::ToAnsi;

std::string Bytes(const QString& text) { return ToAnsi(text).toStdString(); }

TEST(AnsiCodePage, AccentsAndTypographyGoToTheirWindows1252Bytes) {
  EXPECT_EQ(Bytes(QStringLiteral("Café Año")), "Caf\xE9 A\xF1o");
  EXPECT_EQ(Bytes(QStringLiteral("€ ‚ „ … ‘ ’ “ ” – — ™ Š Ÿ")),
            "\x80 \x82 \x84 \x85 \x91 \x92 \x93 \x94 \x96 \x97 \x99 \x8A \x9F");
  EXPECT_EQ(Bytes(QStringLiteral("Ip Bloqueda = 10.0.0.1")), "Ip Bloqueda = 10.0.0.1");
}

TEST(AnsiCodePage, CharactersOutsideTheCodePageBecomeOneQuestionMarkEach) {
  EXPECT_EQ(Bytes(QStringLiteral("a\u2603b")), "a?b");               // snowman
  EXPECT_EQ(Bytes(QString::fromUtf8("x\xF0\x9F\x98\x80y")), "x?y");  // one surrogate pair
  EXPECT_EQ(Bytes(QStringLiteral("\u0081\u0152")), "?\x8C");         // C1 control has no byte
}

TEST(AnsiCodePage, EveryDefinedByteDecodesAndEncodesBack) {
  for (int b = 1; b < 256; ++b) {
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
    const char byte = static_cast<char>(b);
    EXPECT_EQ(ToAnsi(FromAnsi(&byte, 1)), QByteArray(1, byte)) << "byte " << b;
  }
}

TEST(AnsiCodePage, DecodingStopsAtTheFirstNulOrTheFieldsEnd) {
  const char field[8] = {'C', 'a', 'f', '\xE9', '\0', 'z', 'z', 'z'};
  EXPECT_EQ(FromAnsi(field, sizeof field), QStringLiteral("Café"));
  const char full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(FromAnsi(full, sizeof full), QStringLiteral("abcd"));
  EXPECT_EQ(FromAnsi(full, 0), QString());
}

}  // namespace
