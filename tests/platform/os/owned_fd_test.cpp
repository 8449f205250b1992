#include "platform/os/owned_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace brannic {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(OwnedFd, ClosedWithItsOwnerMovedNeverTwiceAndHandedOverOnRelease) {
  int raw;
  {
    OwnedFd fd(openNull());
    raw = fd.get();
    ASSERT_TRUE(fd);
    ASSERT_TRUE(isOpen(raw));
    // Moved: the new owner closes it, the old one holds nothing.
    OwnedFd moved(std::move(fd));
    EXPECT_FALSE(fd);  // NOLINT(bugprone-use-after-move): the moved-from state is what is shown
    EXPECT_EQ(moved.get(), raw);
    OwnedFd assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.get(), raw);
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw));

  // reset closes the one held and takes the next; release hands it over.
  OwnedFd fd(openNull());
  const int first = fd.get();
  fd.reset(openNull());
  EXPECT_FALSE(isOpen(first));
  const int second = fd.release();
  EXPECT_FALSE(fd);
  EXPECT_TRUE(isOpen(second));
  ::close(second);

  // close reports, and an empty one has nothing to report.
  OwnedFd closing(openNull());
  const int third = closing.get();
  EXPECT_EQ(closing.close(), 0);
  EXPECT_FALSE(closing);
  EXPECT_FALSE(isOpen(third));
  EXPECT_EQ(closing.close(), 0);
  // A failed open is no descriptor.
  EXPECT_FALSE(OwnedFd(::open("/no/such/file", O_RDONLY)));
}

}  // namespace
}  // namespace brannic
