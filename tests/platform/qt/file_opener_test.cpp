// The desktop's opener, run as a watched child: how it ended is heard, where Qt's own opening
// would have started it detached and taken any start for success.
#include "platform/qt/file_opener.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <optional>
#include <string>

namespace {

struct OpenerCase {
  const char* name;
  const char* script;  // the opener's body, or nullptr for a program that is not there
  bool opened;
};

class FileOpener : public ::testing::TestWithParam<OpenerCase> {
 protected:
  void TearDown() override { platform::UseFileOpener({}); }
  QTemporaryDir folder_;
};

TEST_P(FileOpener, TellsHowTheOpenerEnded) {
  const QString program = folder_.filePath(QStringLiteral("opener"));
  if (GetParam().script != nullptr) {
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("#!/bin/sh\n") + GetParam().script + "\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  platform::UseFileOpener(program);
  QObject owner;
  std::optional<bool> ended;
  ASSERT_TRUE(platform::OpenLocalFile(&owner, QStringLiteral("/srv/velmora/log.txt"),
                                      [&](bool opened) { ended = opened; }));
  QElapsedTimer clock;
  clock.start();
  while (!ended && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_TRUE(ended.has_value()) << "never heard how it ended";
  EXPECT_EQ(*ended, GetParam().opened);
}

INSTANTIATE_TEST_SUITE_P(Ends, FileOpener,
                         ::testing::Values(OpenerCase{"Opened", "[ \"$1\" = /srv/velmora/log.txt ]", true},
                                           OpenerCase{"NeedsATerminal", "exit 4", false},
                                           OpenerCase{"NoApplication", "exit 3", false},
                                           OpenerCase{"Killed", "kill -9 $$", false},
                                           OpenerCase{"NotThere", nullptr, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// Nothing shows a file on the offscreen platform: no opener is started there.
TEST(FileOpenerOffscreen, HasNone) {
  QObject owner;
  bool called = false;
  EXPECT_FALSE(
      platform::OpenLocalFile(&owner, QStringLiteral("/srv/velmora/log.txt"), [&](bool) { called = true; }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(called);
}

}  // namespace
