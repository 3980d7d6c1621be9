#include "platform/qt/shell_execute.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <vector>

namespace {

// Stands in for the desktop: every address handed to it is recorded, none is opened.
class OpenRecorder : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.push_back(url); }
};

const QStringList kSchemes = {"file", "http", "https", "ftp", "mailto", "javascript", "data"};

class ShellOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const QString& scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, &recorder_, "open");
  }
  void TearDown() override {
    for (const QString& scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
  }
  bool Open(const QString& verb, const QString& file, const QString& directory = {}) {
    return platform::ShellExecuteA(nullptr, verb, file, {}, directory, platform::SW_SHOWNORMAL);
  }
  OpenRecorder recorder_;
};

TEST_F(ShellOpen, LocalPathOpensAsAFile) {
  EXPECT_TRUE(Open("Open", "/srv/velmora/log.txt"));
  ASSERT_EQ(recorder_.opened.size(), 1u);
  EXPECT_EQ(recorder_.opened[0], QUrl::fromLocalFile("/srv/velmora/log.txt"));
}

// '#', '?' and '%' are parts of a file name, not of an address.
TEST_F(ShellOpen, PathCharactersAreNotReadAsAnAddress) {
  EXPECT_TRUE(Open("Open", "/srv/a#b?c%20d.txt"));
  ASSERT_EQ(recorder_.opened.size(), 1u);
  EXPECT_EQ(recorder_.opened[0].toLocalFile(), "/srv/a#b?c%20d.txt");
}

TEST_F(ShellOpen, RelativePathIsTakenFromTheDirectory) {
  EXPECT_TRUE(Open("Open", "log.txt", "/srv/velmora"));
  EXPECT_TRUE(Open("Open", "log.txt"));
  ASSERT_EQ(recorder_.opened.size(), 2u);
  EXPECT_EQ(recorder_.opened[0].toLocalFile(), "/srv/velmora/log.txt");
  EXPECT_EQ(recorder_.opened[1].toLocalFile(), QDir::current().absoluteFilePath("log.txt"));
}

// Text that looks like a command is only ever a file name.
TEST_F(ShellOpen, CommandTextIsOnlyAFileName) {
  EXPECT_TRUE(Open("Open", "/bin/sh -c 'touch x'"));
  ASSERT_EQ(recorder_.opened.size(), 1u);
  EXPECT_TRUE(recorder_.opened[0].isLocalFile());
  EXPECT_EQ(recorder_.opened[0].toLocalFile(), "/bin/sh -c 'touch x'");
}

TEST_F(ShellOpen, WebAddressOpensAsItIs) {
  EXPECT_TRUE(Open("Open", "https://velmora.example/ayuda?x=1#top"));
  EXPECT_TRUE(Open("open", "HTTP://velmora.example"));
  ASSERT_EQ(recorder_.opened.size(), 2u);
  EXPECT_EQ(recorder_.opened[0], QUrl("https://velmora.example/ayuda?x=1#top"));
  EXPECT_EQ(recorder_.opened[1].scheme(), "http");
}

TEST_F(ShellOpen, OtherVerbsAreRefused) {
  for (const QString verb : {"Edit", "Print", "Explore", "runas", "", "Open "}) {
    EXPECT_FALSE(Open(verb, "/srv/velmora/log.txt")) << verb.toStdString();
  }
  EXPECT_TRUE(recorder_.opened.empty());
}

TEST_F(ShellOpen, OtherSchemesAndEmptyTextAreRefused) {
  for (const QString file : {"file:///etc/passwd", "ftp://velmora.example/", "mailto:a@velmora.example",
                             "javascript:alert(1)", "data:text/html,x", "http://", "https:///x", ""}) {
    EXPECT_FALSE(Open("Open", file)) << file.toStdString();
  }
  EXPECT_TRUE(recorder_.opened.empty());
}

}  // namespace

#include "shell_execute_test.moc"
