/*
 * Checks that bytes put into a sealed in-memory file can be read back but not altered by any route
 * tried here. The tests go below the class to the kernel: they take its descriptor or its /proc
 * path and use plain Linux calls on it. They also cover how the name is cleaned, the empty file,
 * and who closes the descriptor after Release.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <hotlaunch/platform/hotload/SealedMemoryFile.h>

using namespace hotlaunch;

namespace {

using hotload::SealedMemoryFile;

// Throws when creation fails, so a test stops with the error text instead of using a result that
// holds no file.
SealedMemoryFile Make(std::string_view name, std::string_view bytes) {
  auto created = SealedMemoryFile::Create(name, bytes);
  if (!created) throw std::runtime_error(created.ErrorText());
  return std::move(created).Value();
}

TEST(SealedMemoryFileTest, HoldsTheBytesInAnAnonymousFile) {
  const std::string bytes(10000, 'm');
  SealedMemoryFile file = Make("hotload-test:holds", bytes);
  struct stat info {};
  ASSERT_EQ(fstat(file.Descriptor(), &info), 0);
  EXPECT_EQ(info.st_size, static_cast<off_t>(bytes.size()));
  std::string read(bytes.size(), '\0');
  // Reading at an explicit offset does not depend on where the file position was left by writing
  // the bytes.
  ASSERT_EQ(pread(file.Descriptor(), read.data(), read.size(), 0), static_cast<ssize_t>(read.size()));
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(std::filesystem::read_symlink(file.ProcPath()).string(), "/memfd:hotload-test:holds (deleted)");
  EXPECT_EQ(info.st_nlink, 0u);  // no directory entry anywhere
}

TEST(SealedMemoryFileTest, RefusesEveryChangeOnceSealed) {
  SealedMemoryFile file = Make("hotload-test:sealed", "sealed bytes");
  const int fd = file.Descriptor();
  const int seals = fcntl(fd, F_GET_SEALS);
  EXPECT_EQ(seals & (F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE),
            F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);

  // A successful call need not reset errno, so it is cleared before each attempt to keep an
  // earlier EPERM from counting.
  errno = 0;
  EXPECT_EQ(pwrite(fd, "X", 1, 0), -1);
  EXPECT_EQ(errno, EPERM);
  errno = 0;
  // The file holds 12 bytes, so a write at offset 100 would have to extend it.
  EXPECT_EQ(pwrite(fd, "X", 1, 100), -1);  // growing
  EXPECT_EQ(errno, EPERM);
  errno = 0;
  EXPECT_EQ(ftruncate(fd, 2), -1);
  EXPECT_EQ(errno, EPERM);
  errno = 0;
  EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE), -1);  // the seals themselves are sealed
  EXPECT_EQ(errno, EPERM);
  errno = 0;
  // A shared writable mapping would change the bytes without any write call.
  EXPECT_EQ(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
  EXPECT_EQ(errno, EPERM);

  // A second descriptor opened for writing through /proc cannot write either.
  const int writer = open(file.ProcPath().c_str(), O_WRONLY | O_CLOEXEC);
  // Opening succeeds; the seals belong to the file, not to one descriptor, so it is the write that
  // fails.
  ASSERT_GE(writer, 0);
  errno = 0;
  EXPECT_EQ(write(writer, "X", 1), -1);
  EXPECT_EQ(errno, EPERM);
  close(writer);

  char first = 0;
  ASSERT_EQ(pread(fd, &first, 1, 0), 1);
  EXPECT_EQ(first, 's');
}

TEST(SealedMemoryFileTest, NameKeepsOnlyPlainCharacters) {
  SealedMemoryFile file = Make("hotload-test:a/b c\n", "x");
  // Slash, space and newline each become an underscore; an empty name becomes "module".
  EXPECT_EQ(file.Name(), "hotload-test:a_b_c_");
  EXPECT_EQ(std::filesystem::read_symlink(file.ProcPath()).string(), "/memfd:hotload-test:a_b_c_ (deleted)");
  EXPECT_EQ(Make("", "x").Name(), "module");
}

TEST(SealedMemoryFileTest, EmptyBytesGiveAnEmptySealedFile) {
  SealedMemoryFile file = Make("hotload-test:empty", "");
  struct stat info {};
  ASSERT_EQ(fstat(file.Descriptor(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(pwrite(file.Descriptor(), "X", 1, 0), -1);
}

TEST(SealedMemoryFileTest, ReleaseHandsOverTheDescriptor) {
  int fd = -1;
  {
    SealedMemoryFile file = Make("hotload-test:release", "x");
    fd = file.Release();
    EXPECT_EQ(file.Descriptor(), -1);
  }
  EXPECT_GE(fcntl(fd, F_GETFD), 0);  // still open after the object went away
  close(fd);
}

}  // namespace
