#include "platform/qt/instance_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <memory>
#include <string>

namespace {

// Each test names its own lock, so parallel runs never meet.
QString UniqueName() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const QString testName = QString::fromLatin1(test->name()).replace(QLatin1Char('/'), QLatin1Char('-'));
  return QStringLiteral("velmora-lock-test-%1-%2").arg(::getpid()).arg(testName);
}

// Another process that tries the lock: "locked" (and holds it) or "refused".
class Holder {
 public:
  explicit Holder(const QString& name) {
    process_.start(QStringLiteral(INSTANCE_LOCK_HOLDER), {name});
    process_.waitForStarted();
    process_.waitForReadyRead(10000);
    answer_ = QString::fromLatin1(process_.readLine()).trimmed();
  }
  ~Holder() { Kill(); }
  const QString& answer() const { return answer_; }
  void Kill() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();  // SIGKILL: nothing gets the chance to remove the lock file
    process_.waitForFinished(10000);
  }

 private:
  QProcess process_;
  QString answer_;
};

// Makes the lock file of `name` two days old, as a copy that has run for long would leave it.
void AgeLockFile(const QString& name) {
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  ASSERT_FALSE(runtime.isEmpty());
  QFile file(QDir(runtime).filePath(name + ".lock"));
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
}

// Another process takes the lock; then something happens to it, and this process asks.
struct HolderCase {
  const char* name;
  enum { kLives, kLivesLong, kKilled } holder;
  bool lockedHere;  // whether this process then gets the lock
};

class InstanceLockHeld : public ::testing::TestWithParam<HolderCase> {};

TEST_P(InstanceLockHeld, OnlyALiveHolderKeepsIt) {
  const QString name = UniqueName();
  Holder first(name);
  ASSERT_EQ(first.answer(), "locked");
  // However long a copy runs, its lock stays: age alone never makes a lock stale.
  if (GetParam().holder == HolderCase::kLivesLong) AgeLockFile(name);
  if (GetParam().holder == HolderCase::kKilled) first.Kill();
  platform::InstanceLock here(name);
  EXPECT_EQ(here.TryLock(), GetParam().lockedHere);
  // A third process is refused either way: by the first holder, or by this one.
  EXPECT_EQ(Holder(name).answer(), "refused");
}

INSTANTIATE_TEST_SUITE_P(
    Holders, InstanceLockHeld,
    ::testing::Values(HolderCase{"SecondProcessIsRefusedWhileTheFirstLives", HolderCase::kLives, false},
                      HolderCase{"OldLockOfALiveProcessHolds", HolderCase::kLivesLong, false},
                      HolderCase{"LockOfAKilledProcessIsTakenOver", HolderCase::kKilled, true}),
    [](const ::testing::TestParamInfo<HolderCase>& param) { return std::string(param.param.name); });

TEST(InstanceLock, ReleasedWhenTheHolderGoes) {
  const QString name = UniqueName();
  {
    platform::InstanceLock here(name);
    ASSERT_TRUE(here.TryLock());
    EXPECT_TRUE(here.TryLock()) << "asking again keeps the lock";
    platform::InstanceLock twin(name);
    EXPECT_FALSE(twin.TryLock()) << "one copy per user, in one process too";
  }
  EXPECT_EQ(Holder(name).answer(), "locked");
}

}  // namespace
