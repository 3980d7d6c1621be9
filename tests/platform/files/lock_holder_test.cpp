// Reading the holder of an flock from the kernel's list of locks: only a held flock of that
// very file names a process; waiters, other kinds of lock, other files and damaged lines
// name none.
#include "platform/files/lock_holder.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <string>

namespace {

// The file asked about: device fe:01, inode 10969163.
const dev_t kDevice = makedev(0xfe, 0x01);
constexpr ino_t kInode = 10969163;

struct LocksCase {
  const char* name;
  const char* locks;
  pid_t holder;
};

class FlockHolderIn : public ::testing::TestWithParam<LocksCase> {};

TEST_P(FlockHolderIn, NamesOnlyTheHolderOfThatFile) {
  EXPECT_EQ(platform::FlockHolderIn(GetParam().locks, kDevice, kInode), GetParam().holder);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FlockHolderIn,
    ::testing::Values(
        LocksCase{"Held", "1: FLOCK  ADVISORY  WRITE 812 fe:01:10969163 0 EOF\n", 812},
        LocksCase{"AmongOthers",
                  "1: POSIX  ADVISORY  WRITE 700 fe:01:10969163 0 EOF\n"
                  "2: FLOCK  ADVISORY  WRITE 701 fe:01:10969164 0 EOF\n"
                  "3: FLOCK  ADVISORY  WRITE 702 fe:02:10969163 0 EOF\n"
                  "4: FLOCK  ADVISORY  WRITE 812 fe:01:10969163 0 EOF\n",
                  812},
        LocksCase{"WaiterPassedOver",
                  "1: FLOCK  ADVISORY  WRITE 812 fe:01:10969163 0 EOF\n"
                  "1: -> FLOCK  ADVISORY  WRITE 900 fe:01:10969163 0 EOF\n",
                  812},
        LocksCase{"OnlyAWaiter", "1: -> FLOCK  ADVISORY  WRITE 900 fe:01:10969163 0 EOF\n", 0},
        LocksCase{"LastLineWithoutItsEnd", "7: FLOCK  ADVISORY  WRITE 812 fe:01:10969163 0 EOF", 812},
        LocksCase{"PosixLockOnly", "1: POSIX  ADVISORY  WRITE 812 fe:01:10969163 0 EOF\n", 0},
        LocksCase{"OtherInode", "1: FLOCK  ADVISORY  WRITE 812 fe:01:109691630 0 EOF\n", 0},
        LocksCase{"OtherMinor", "1: FLOCK  ADVISORY  WRITE 812 fe:10:10969163 0 EOF\n", 0},
        // A holder outside the reader's pid namespace.
        LocksCase{"PidNotSeen", "1: FLOCK  ADVISORY  WRITE 0 fe:01:10969163 0 EOF\n", 0},
        LocksCase{"PidNotANumber", "1: FLOCK  ADVISORY  WRITE 81x fe:01:10969163 0 EOF\n", 0},
        LocksCase{"NegativePid", "1: FLOCK  ADVISORY  WRITE -812 fe:01:10969163 0 EOF\n", 0},
        LocksCase{"FileFieldCut", "1: FLOCK  ADVISORY  WRITE 812 fe:01\n", 0},
        LocksCase{"FileFieldWithTextAfter", "1: FLOCK  ADVISORY  WRITE 812 fe:01:10969163x 0 EOF\n", 0},
        LocksCase{"LineCut", "1: FLOCK  ADVISORY\n", 0}, LocksCase{"Empty", "", 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
