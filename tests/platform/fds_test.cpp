/*
 * Checks that descriptors opened without the close-on-exec flag gain it, while standard error
 * stays open across exec.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fds.hpp"

TEST(Descriptors, EveryDescriptorBecomesCloseOnExec) {
  int plain = ::open("/dev/null", O_RDONLY);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Numbers below 3 belong to the standard streams.
  ASSERT_GE(plain, 3);
  EXPECT_FALSE(::fcntl(plain, F_GETFD) & FD_CLOEXEC);
  platform::fds::close_on_exec_all();
  for (int fd : {plain, pipe_fds[0], pipe_fds[1]}) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  EXPECT_FALSE(::fcntl(2, F_GETFD) & FD_CLOEXEC);
  for (int fd : {plain, pipe_fds[0], pipe_fds[1]}) ::close(fd);
}
