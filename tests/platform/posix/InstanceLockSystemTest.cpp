// The instance lock and raise requests with Linux processes, files and sockets.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/InstanceLock.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(InstanceLockTest, AnotherProcessHoldsItUntilItIsKilled) {
  TestFiles::TempDir dir("lock-kill");
  const fs::path file = dir.path() / InstanceLock::kFileName;
  // flock(1) takes the same kind of lock on the file; without forking, one
  // process (flock, then sh, then sleep) holds it the whole time.
  TestPrograms::Child holder({"flock", "--nonblock", "--no-fork", file.string(), "sh", "-c",
                              "echo locked; exec sleep 60"});
  ASSERT_EQ(holder.FirstLine(10000), std::optional<std::string>("locked"));
  const InstanceLock refused = InstanceLock::Acquire(dir.path());
  EXPECT_EQ(refused.state(), InstanceLock::State::Busy);
  EXPECT_EQ(refused.Holder(), 0);  // flock(1) writes no id

  holder.Signal(SIGKILL);
  holder.Wait(10000);
  // Reaped, the process has let go of the lock; allow the kernel a moment.
  InstanceLock lock = InstanceLock::Acquire(dir.path());
  for (int i = 0; i < 100 && lock.state() != InstanceLock::State::Held; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lock = InstanceLock::Acquire(dir.path());
  }
  EXPECT_EQ(lock.state(), InstanceLock::State::Held);
}

// What stands at the lock file's name decides: anything a lock cannot be
// taken on is a failure that names it, at once (a FIFO is never waited on).
TEST(InstanceLockTest, AnythingButAFileAtItsNameIsAFailureWithItsReason) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* why;
  } cases[] = {
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, " is a folder"},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, " is a FIFO"},
      {"link to a file", [](const fs::path& p) { fs::create_symlink("target", p); },
       " is a symbolic link"},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); },
       " is a symbolic link"},
  };
  for (const auto& c : cases) {
    TestFiles::TempDir dir("lock-unusable");
    std::ofstream(dir.path() / "target") << "a file of the game";
    const fs::path file = dir.path() / InstanceLock::kFileName;
    c.make(file);
    const InstanceLock lock = InstanceLock::Acquire(dir.path());
    EXPECT_EQ(lock.state(), InstanceLock::State::Failed) << c.name;
    EXPECT_EQ(lock.Error(), file.string() + c.why) << c.name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << c.name;  // left as it was
  }
  // A file this user may only read still locks: the lock needs no write access.
  if (::geteuid() != 0) {
    TestFiles::TempDir dir("lock-readonly");
    const fs::path file = dir.path() / InstanceLock::kFileName;
    std::ofstream(file) << "1\n";
    fs::permissions(file, fs::perms::owner_read);
    InstanceLock lock = InstanceLock::Acquire(dir.path());
    EXPECT_EQ(lock.state(), InstanceLock::State::Held) << lock.Error();
    EXPECT_EQ(InstanceLock::Acquire(dir.path()).state(), InstanceLock::State::Busy);
  }
}

// Raise requests travel through the installation's socket, to whoever holds
// its lock and listens there, and nowhere else.
TEST(RaiseRequestsTest, ASecondLauncherReachesOnlyTheListenerInTheFolder) {
  TestFiles::TempDir dir("raise");
  EXPECT_FALSE(RaiseRequests::Send(dir.path()));  // nobody listens yet
  const int fd = RaiseRequests::Listen(dir.path());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(RaiseRequests::ReadEnd(), fd);
  EXPECT_EQ(RaiseRequests::Drain(fd), 0);
  ASSERT_TRUE(RaiseRequests::Send(dir.path()));
  ASSERT_TRUE(RaiseRequests::Send(dir.path()));
  EXPECT_EQ(RaiseRequests::Drain(fd), 2);
  // A connection that says something else asks for nothing.
  {
    const int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir.path() / ReservedNames::kRaiseSocket).string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::write(other, "hello\n", 6), 6);
    ::close(other);
  }
  EXPECT_EQ(RaiseRequests::Drain(fd), 0);
  // The next holder of the folder replaces the dead listener's socket (Listen
  // closes the descriptor it gave before).
  const int next = RaiseRequests::Listen(dir.path());
  ASSERT_GE(next, 0);
  ASSERT_TRUE(RaiseRequests::Send(dir.path()));
  EXPECT_EQ(RaiseRequests::Drain(next), 1);

  // Anything but a socket at the name is nobody's channel: never replaced,
  // never written to, never waited on.
  TestFiles::TempDir fifoDir("raise-fifo");
  const fs::path fifo = fifoDir.path() / ReservedNames::kRaiseSocket;
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_FALSE(RaiseRequests::Send(fifoDir.path()));
  EXPECT_EQ(RaiseRequests::Listen(fifoDir.path()), -1);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
