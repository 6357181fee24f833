/*
 * Checks that a FileDescriptor closes its descriptor once, when its last holder goes away after
 * moves, and that release hands the descriptor out unclosed. Also checks that writeAll delivers a
 * buffer larger than a pipe holds and returns the errno of a failed write.
 */
#include "foundation/files/FileDescriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace corvalynth {
namespace {

// fcntl with F_GETFD fails on a number that is not open, so this tells whether a close happened.
bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(FileDescriptor, ClosesOnceWhoeverHoldsItLast) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int readEnd = ends[0];
  {
    FileDescriptor first(readEnd);
    FileDescriptor second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), readEnd);
    FileDescriptor third;
    third = std::move(second);
    EXPECT_TRUE(isOpen(readEnd));
  }
  EXPECT_FALSE(isOpen(readEnd));

  FileDescriptor writeEnd(ends[1]);
  // After release the holder is empty, so the reset below leaves the descriptor open.
  const int released = writeEnd.release();
  writeEnd.reset();
  EXPECT_TRUE(isOpen(released));
  writeEnd.reset(released);
  EXPECT_EQ(writeEnd.close(), 0);
  EXPECT_FALSE(isOpen(released));
  EXPECT_EQ(writeEnd.close(), 0);  // nothing held: nothing to close
}

// More than a pipe holds at once arrives whole through short writes; a
// write that fails gives its errno.
TEST(FileDescriptor, WriteAllWritesEverythingOrTellsWhy) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  FileDescriptor readEnd(ends[0]);
  FileDescriptor writeEnd(ends[1]);
  // One mebibyte, more than a pipe buffers, so writes block until the reader drains them.
  std::string sent(1 << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 31 % 251);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
  });
  EXPECT_EQ(writeAll(writeEnd.get(), sent.data(), sent.size()), 0);
  // Closing the write end gives the reader end-of-file, so its loop stops and join returns.
  writeEnd.reset();
  reader.join();
  EXPECT_EQ(received, sent);

  // Every write to /dev/full fails with ENOSPC.
  const FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  EXPECT_EQ(writeAll(full.get(), "x", 1), ENOSPC);
  EXPECT_EQ(writeAll(-1, "x", 1), EBADF);
}

}  // namespace
}  // namespace corvalynth
