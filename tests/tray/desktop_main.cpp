#include <gtest/gtest.h>

#include <QApplication>

// Runs on the display that tests/support/with-desktop.sh sets up.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
