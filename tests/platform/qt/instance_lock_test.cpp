#include "platform/qt/instance_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <memory>

namespace {

// Each test names its own lock, so parallel runs never meet.
QString UniqueName() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return QStringLiteral("velmora-lock-test-%1-%2").arg(::getpid()).arg(QString::fromLatin1(test->name()));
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

TEST(InstanceLock, SecondProcessIsRefusedWhileTheFirstLives) {
  const QString name = UniqueName();
  Holder first(name);
  ASSERT_EQ(first.answer(), "locked");
  EXPECT_EQ(Holder(name).answer(), "refused");
  platform::InstanceLock here(name);
  EXPECT_FALSE(here.TryLock());
}

// However long a copy runs, its lock stays: age alone never makes a lock stale.
TEST(InstanceLock, OldLockOfALiveProcessHolds) {
  const QString name = UniqueName();
  Holder first(name);
  ASSERT_EQ(first.answer(), "locked");
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  ASSERT_FALSE(runtime.isEmpty());
  QFile file(QDir(runtime).filePath(name + ".lock"));
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
  file.close();
  platform::InstanceLock here(name);
  EXPECT_FALSE(here.TryLock());
}

TEST(InstanceLock, LockOfAKilledProcessIsTakenOver) {
  const QString name = UniqueName();
  Holder first(name);
  ASSERT_EQ(first.answer(), "locked");
  first.Kill();
  platform::InstanceLock here(name);
  EXPECT_TRUE(here.TryLock());
  EXPECT_EQ(Holder(name).answer(), "refused");
}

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
