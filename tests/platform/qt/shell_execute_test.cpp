#include "platform/qt/shell_execute.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <string>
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

struct OpenCase {
  const char* name;
  const char* verb;
  const char* file;
  const char* directory;
  QUrl opened;
};

class ShellOpenCases : public ShellOpen, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(ShellOpenCases, OpensTheFileOrAddressAsItIs) {
  const OpenCase& c = GetParam();
  EXPECT_TRUE(Open(c.verb, c.file, c.directory));
  ASSERT_EQ(recorder_.opened.size(), 1u);
  EXPECT_EQ(recorder_.opened[0], c.opened);
}

INSTANTIATE_TEST_SUITE_P(
    Open, ShellOpenCases,
    ::testing::Values(OpenCase{"LocalPath", "Open", "/srv/velmora/log.txt", "",
                               QUrl::fromLocalFile("/srv/velmora/log.txt")},
                      // '#', '?' and '%' are parts of a file name, not of an address.
                      OpenCase{"PathCharactersAreNoAddress", "Open", "/srv/a#b?c%20d.txt", "",
                               QUrl::fromLocalFile("/srv/a#b?c%20d.txt")},
                      OpenCase{"RelativePathFromTheDirectory", "Open", "log.txt", "/srv/velmora",
                               QUrl::fromLocalFile("/srv/velmora/log.txt")},
                      OpenCase{"RelativePathFromTheCurrentFolder", "Open", "log.txt", "",
                               QUrl::fromLocalFile(QDir::current().absoluteFilePath("log.txt"))},
                      // Text that looks like a command is only ever a file name.
                      OpenCase{"CommandTextIsOnlyAFileName", "Open", "/bin/sh -c 'touch x'", "",
                               QUrl::fromLocalFile("/bin/sh -c 'touch x'")},
                      OpenCase{"WebAddress", "Open", "https://velmora.example/ayuda?x=1#top", "",
                               QUrl("https://velmora.example/ayuda?x=1#top")},
                      OpenCase{"VerbAndSchemeInAnyCase", "open", "HTTP://velmora.example", "",
                               QUrl("http://velmora.example")}),
    [](const ::testing::TestParamInfo<OpenCase>& param) { return std::string(param.param.name); });

struct RefusedCase {
  const char* name;
  const char* verb;
  const char* file;
};

class ShellOpenRefusals : public ShellOpen, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ShellOpenRefusals, OpensNothing) {
  EXPECT_FALSE(Open(GetParam().verb, GetParam().file));
  EXPECT_TRUE(recorder_.opened.empty());
}

INSTANTIATE_TEST_SUITE_P(Refused, ShellOpenRefusals,
                         ::testing::Values(RefusedCase{"VerbEdit", "Edit", "/srv/velmora/log.txt"},
                                           RefusedCase{"VerbPrint", "Print", "/srv/velmora/log.txt"},
                                           RefusedCase{"VerbExplore", "Explore", "/srv/velmora/log.txt"},
                                           RefusedCase{"VerbRunas", "runas", "/srv/velmora/log.txt"},
                                           RefusedCase{"VerbEmpty", "", "/srv/velmora/log.txt"},
                                           RefusedCase{"VerbWithABlank", "Open ", "/srv/velmora/log.txt"},
                                           RefusedCase{"FileAddress", "Open", "file:///etc/passwd"},
                                           RefusedCase{"FtpAddress", "Open", "ftp://velmora.example/"},
                                           RefusedCase{"MailAddress", "Open", "mailto:a@velmora.example"},
                                           RefusedCase{"Script", "Open", "javascript:alert(1)"},
                                           RefusedCase{"DataAddress", "Open", "data:text/html,x"},
                                           RefusedCase{"WebAddressWithoutHost", "Open", "http://"},
                                           RefusedCase{"WebAddressWithEmptyHost", "Open", "https:///x"},
                                           RefusedCase{"EmptyText", "Open", ""}),
                         [](const ::testing::TestParamInfo<RefusedCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace

#include "shell_execute_test.moc"
