// Paths beneath a folder handle, resolved without following a link: with openat2 where the kernel
// has it, and with the component walk that kernels without it (or a seccomp filter) get.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <hotlaunch/platform/base/Directory.h>
#include <hotlaunch/platform/base/Files.h>
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using base::files::Create;
using base::files::Directory;

bool KernelHasOpenat2() {
  errno = 0;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0);
  if (fd >= 0) ::close(static_cast<int>(fd));
  return errno != ENOSYS;
}

class DirectoryTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    base::files::UseOpenat2(GetParam());
    (void)base::files::TakePlantedLinkReports();
    scratch_.Write("outside/victim.txt", "outside");
    fs::create_directories(scratch_ / "sandbox" / "a" / "b");
  }
  void TearDown() override { base::files::UseOpenat2(true); }
  fs::path Sandbox() const { return scratch_ / "sandbox"; }
  fs::path Victim() const { return scratch_ / "outside" / "victim.txt"; }

  testing_support::ScratchFolder scratch_;
};

TEST_P(DirectoryTest, WritesReadsRenamesAndRemovesBeneathItsFolder) {
  auto root = Directory::Open(Sandbox());
  ASSERT_TRUE(root) << root.ErrorText();
  ASSERT_TRUE(root->WriteAtomically("a/b/c/file.txt", "bytes"));
  EXPECT_EQ(base::files::LastResolutionUsedOpenat2(), GetParam() && KernelHasOpenat2());
  EXPECT_EQ(root->Read("a/b/c/file.txt"), "bytes");
  ASSERT_TRUE(root->Rename("a/b/c/file.txt", "a/moved.txt"));
  EXPECT_EQ(root->Read("a/moved.txt"), "bytes");
  ASSERT_TRUE(root->Remove("a/moved.txt"));
  EXPECT_FALSE(root->Read("a/moved.txt"));
  EXPECT_TRUE(root->Remove("a/moved.txt")) << "a missing file is no error";
  EXPECT_FALSE(root->Read("../outside/victim.txt")) << "a path may not leave the folder";
  EXPECT_FALSE(root->Read("/etc/hostname")) << "nor be absolute";
  EXPECT_TRUE(base::files::TakePlantedLinkReports().empty());
}

// Large files are read into storage prepared on several threads; every byte must still be the
// file's, at sizes about that threshold and at odd ones, and the limit still holds.
TEST_P(DirectoryTest, ReadsLargeFilesWholeAndRefusesThemPastTheLimit) {
  auto root = Directory::Open(Sandbox());
  ASSERT_TRUE(root) << root.ErrorText();
  for (const std::size_t size : {(std::size_t{4} << 20) - 1, std::size_t{4} << 20, (std::size_t{9} << 20) + 13}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
    ASSERT_TRUE(root->WriteAtomically("large.bin", bytes));
    const auto read = root->Read("large.bin");
    ASSERT_TRUE(read) << read.ErrorText();
    EXPECT_TRUE(*read == bytes) << size << " bytes";
    const auto whole = base::files::ReadAll(Sandbox() / "large.bin");
    ASSERT_TRUE(whole) << whole.ErrorText();
    EXPECT_TRUE(*whole == bytes) << size << " bytes";
    const auto limited = base::files::ReadAll(Sandbox() / "large.bin", size - 1);
    EXPECT_EQ(limited.Kind(), base::ErrorKind::TooLarge) << size << " bytes";
  }
}

struct PlantedLink {
  const char* name;
  const char* link;     // beneath the sandbox
  bool toFolder;        // points to the outside folder rather than the file
  const char* written;  // then written, beneath the sandbox
};

class DirectoryLinkTest : public DirectoryTest {};

TEST_P(DirectoryLinkTest, IsRemovedReportedAndNeverFollowed) {
  for (const PlantedLink& planted : {PlantedLink{"AtTheFile", "a/b/file.txt", false, "a/b/file.txt"},
                                     PlantedLink{"AtTheFolder", "a/b", true, "a/b/file.txt"},
                                     PlantedLink{"AtTheFirstFolder", "a", true, "a/b/file.txt"},
                                     PlantedLink{"AtTheTemporary", "a/b/file.txt.tmp", false, "a/b/file.txt"}}) {
    SCOPED_TRACE(planted.name);
    fs::remove_all(Sandbox() / "a");
    fs::create_directories((Sandbox() / planted.link).parent_path());
    fs::create_symlink(planted.toFolder ? Victim().parent_path() : Victim(), Sandbox() / planted.link);
    auto root = Directory::Open(Sandbox());
    ASSERT_TRUE(root);

    // Reading through it finds nothing; the link goes.
    if (!planted.toFolder && std::string_view(planted.link) == planted.written) {
      EXPECT_FALSE(root->Read(planted.written));
      EXPECT_FALSE(fs::is_symlink(fs::symlink_status(Sandbox() / planted.link)));
      fs::create_symlink(Victim(), Sandbox() / planted.link);
    }
    ASSERT_TRUE(root->WriteAtomically(planted.written, "inside"));
    EXPECT_EQ(testing_support::ScratchFolder::Read(Victim()), "outside");
    EXPECT_FALSE(fs::exists(Victim().parent_path() / "file.txt"));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(Sandbox() / planted.link)));
    EXPECT_EQ(testing_support::ScratchFolder::Read(Sandbox() / planted.written), "inside");
    const auto reports = base::files::TakePlantedLinkReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports.front().find("planted at " + std::string(planted.link) + " in the sandbox (to "),
              std::string::npos)
        << reports.front();
  }
}

TEST_P(DirectoryLinkTest, PathHelpersResolveBeneathARegisteredSandbox) {
  base::files::RegisterSandbox(Sandbox());
  fs::create_symlink(Victim().parent_path(), Sandbox() / "a" / "b" / "c");
  ASSERT_TRUE(base::files::WriteAtomically(Sandbox() / "a" / "b" / "c" / "file.txt", "inside"));
  EXPECT_FALSE(fs::exists(Victim().parent_path() / "file.txt"));
  EXPECT_EQ(base::files::ReadAll(Sandbox() / "a" / "b" / "c" / "file.txt"), "inside");
  EXPECT_EQ(base::files::TakePlantedLinkReports().size(), 1u);
  fs::remove_all(Sandbox() / "a" / "b");
  fs::create_symlink(Victim().parent_path(), Sandbox() / "a" / "b");
  EXPECT_FALSE(base::files::ReadAll(Sandbox() / "a" / "b" / "victim.txt")) << "a folder link is not read through";
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(Sandbox() / "a" / "b")));
  EXPECT_EQ(base::files::TakePlantedLinkReports().size(), 1u);
  fs::create_symlink(Victim(), Sandbox() / "a" / "planted");
  const auto removed = base::files::RemovePlantedLink(Sandbox() / "a" / "planted");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(Sandbox() / "a" / "planted")));
  EXPECT_TRUE(fs::exists(Victim()));
  EXPECT_EQ(base::files::TakePlantedLinkReports().size(), 1u);
}

TEST_P(DirectoryLinkTest, LinksMetOnOtherThreadsWaitForTheMainThreadInOrder) {
  // The network thread, the body workers and the worker pool only report; the main thread logs.
  auto root = Directory::Open(Sandbox());
  ASSERT_TRUE(root);
  for (const char* name : {"one", "two", "three"}) {
    fs::create_symlink(Victim(), Sandbox() / "a" / name);
    std::thread([&] { EXPECT_TRUE(root->OpenFile(std::string("a/") + name, O_WRONLY | O_CREAT)); }).join();
  }
  const auto reports = base::files::TakePlantedLinkReports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_NE(reports[0].find("a/one in the sandbox"), std::string::npos) << reports[0];
  EXPECT_NE(reports[2].find("a/three in the sandbox"), std::string::npos) << reports[2];
  EXPECT_TRUE(base::files::TakePlantedLinkReports().empty()) << "each line is taken once";
  EXPECT_EQ(testing_support::ScratchFolder::Read(Victim()), "outside");
}

TEST_P(DirectoryTest, TakesOnlyRegularFilesAndRemovesWhatElseStandsWhereOneBelongs) {
  auto root = Directory::Open(Sandbox());
  ASSERT_TRUE(root);
  struct Open {
    const char* name;
    int flags;
    bool makes;  // the open makes the file once the thing is gone
  };
  for (const Open& open :
       {Open{"Read", O_RDONLY, false}, Open{"Write", O_WRONLY, false}, Open{"Create", O_WRONLY | O_CREAT, true},
        Open{"CreateNew", O_WRONLY | O_CREAT | O_EXCL, true}, Open{"Append", O_WRONLY | O_APPEND | O_CREAT, true}}) {
    for (const char* planted : {"fifo", "folder"}) {
      SCOPED_TRACE(std::string(open.name) + " over a " + planted);
      const fs::path path = Sandbox() / "a" / "b" / "file";
      fs::remove_all(path);
      if (std::string_view(planted) == "fifo") {
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      } else {
        fs::create_directories(path / "deeper");
        std::ofstream(path / "deeper" / "inside.txt") << "held";
      }
      auto fd = root->OpenFile("a/b/file", open.flags);
      EXPECT_EQ(static_cast<bool>(fd), open.makes) << (fd ? "" : fd.ErrorText());
      if (!open.makes) {
        EXPECT_EQ(fd.SystemError(), ENOENT) << "as for a missing file";
        EXPECT_EQ(fd.Kind(), base::ErrorKind::NotFound);
      }
      std::error_code ec;
      const fs::file_status status = fs::symlink_status(path, ec);
      EXPECT_EQ(fs::exists(status), open.makes);
      if (open.makes) {
        EXPECT_TRUE(fs::is_regular_file(status));
      }
      const auto reports = base::files::TakePlantedLinkReports();
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_NE(reports.front().find(std::string("removed a ") + (planted == std::string("fifo") ? "FIFO" : "folder") +
                                     " planted at a/b/file in the sandbox where a regular file belongs"),
                std::string::npos)
          << reports.front();
    }
  }
  // A file where a folder belongs goes too, and the folder is made.
  fs::remove_all(Sandbox() / "a" / "b");
  ASSERT_EQ(::mkfifo((Sandbox() / "a" / "b").c_str(), 0644), 0);
  EXPECT_TRUE(root->WriteAtomically("a/b/file", "bytes"));
  EXPECT_EQ(root->Read("a/b/file"), "bytes");
  EXPECT_EQ(base::files::TakePlantedLinkReports().size(), 1u);
}

TEST_P(DirectoryLinkTest, ANewFileIsMadeOverAPlantedLinkAndTheLinkIsNotFollowed) {
  // O_CREAT | O_EXCL takes no fstat of what it opened: the open itself refuses every name there.
  auto root = Directory::Open(Sandbox());
  ASSERT_TRUE(root);
  for (const fs::path target : {Victim(), Victim().parent_path() / "missing", Victim().parent_path()}) {
    SCOPED_TRACE(target.string());
    const fs::path path = Sandbox() / "a" / "b" / "new.part";
    fs::remove_all(path);
    fs::create_symlink(target, path);
    auto fd = root->OpenFile("a/b/new.part", O_RDWR | O_CREAT | O_EXCL);
    ASSERT_TRUE(fd) << fd.ErrorText();
    ASSERT_TRUE(base::files::WriteFully(fd->Get(), "inside"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(testing_support::ScratchFolder::Read(path), "inside");
    EXPECT_EQ(testing_support::ScratchFolder::Read(Victim()), "outside");
    EXPECT_FALSE(fs::exists(Victim().parent_path() / "missing"));
    EXPECT_EQ(base::files::TakePlantedLinkReports().size(), 1u);
    // A second exclusive open of the name that is now a file of ours makes nothing.
    auto again = root->OpenFile("a/b/new.part", O_RDWR | O_CREAT | O_EXCL);
    EXPECT_FALSE(again);
    EXPECT_EQ(again.SystemError(), EEXIST);
    EXPECT_EQ(testing_support::ScratchFolder::Read(path), "inside");
  }
}

TEST_P(DirectoryTest, RenamesOnlyARegularFileAndRemovesWhatElseStandsAtItsName) {
  auto root = Directory::Open(Sandbox());
  ASSERT_TRUE(root);
  struct Planted {
    const char* name;
    const char* report;  // how the line about its removal starts
  };
  for (const Planted& planted : {Planted{"link", "removed a symbolic link planted at a/b/file.part"},
                                 Planted{"folder", "removed a folder planted at a/b/file.part"},
                                 Planted{"fifo", "removed a FIFO planted at a/b/file.part"}}) {
    SCOPED_TRACE(planted.name);
    const fs::path from = Sandbox() / "a" / "b" / "file.part";
    const fs::path to = Sandbox() / "a" / "b" / "file";
    fs::remove_all(from);
    fs::remove_all(to);
    if (planted.name == std::string_view("link")) {
      fs::create_symlink(Victim(), from);
    } else if (planted.name == std::string_view("folder")) {
      fs::create_directories(from / "deeper");
    } else {
      ASSERT_EQ(::mkfifo(from.c_str(), 0644), 0);
    }
    const base::Status renamed = root->Rename("a/b/file.part", "a/b/file");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.Kind(), base::ErrorKind::NotFound) << renamed.ErrorText();
    EXPECT_FALSE(fs::exists(fs::symlink_status(from))) << "removed";
    EXPECT_FALSE(fs::exists(fs::symlink_status(to))) << "and never moved into place";
    EXPECT_EQ(testing_support::ScratchFolder::Read(Victim()), "outside");
    const auto reports = base::files::TakePlantedLinkReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front().rfind(planted.report, 0), 0u) << reports.front();
  }
  // A regular file moves; a missing one is an error of its kind, and nothing is reported.
  scratch_.Write("sandbox/a/b/file.part", "bytes");
  EXPECT_TRUE(root->Rename("a/b/file.part", "a/b/file"));
  EXPECT_EQ(root->Read("a/b/file"), "bytes");
  const base::Status missing = root->Rename("a/b/file.part", "a/b/file");
  EXPECT_EQ(missing.Kind(), base::ErrorKind::NotFound);
  EXPECT_EQ(root->Read("a/b/file"), "bytes");
  EXPECT_TRUE(base::files::TakePlantedLinkReports().empty());
}

TEST_P(DirectoryTest, AWholeFileReadStopsAtItsBoundAndASandboxLosesTheGiant) {
  auto root = Directory::Open(Sandbox());
  ASSERT_TRUE(root);
  ASSERT_TRUE(root->WriteAtomically("a/small", "12345"));
  EXPECT_EQ(root->Read("a/small", 5), "12345");
  const auto refused = root->Read("a/small", 4);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.ErrorText().find("larger than the 4 bytes it may hold"), std::string::npos) << refused.ErrorText();
  EXPECT_FALSE(fs::exists(Sandbox() / "a" / "small")) << "a sandbox file past its bound is damaged";
  EXPECT_EQ(base::files::TakePlantedLinkReports().size(), 1u);
  // Outside a sandbox the bound refuses and the file stays.
  auto other = Directory::Open(Sandbox(), Create::No, false);
  ASSERT_TRUE(other->WriteAtomically("a/small", "12345"));
  EXPECT_FALSE(other->Read("a/small", 4));
  EXPECT_TRUE(fs::exists(Sandbox() / "a" / "small"));
}

INSTANTIATE_TEST_SUITE_P(Resolution, DirectoryTest, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return info.param ? "Openat2" : "ComponentWalk";
});
INSTANTIATE_TEST_SUITE_P(Resolution, DirectoryLinkTest, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return info.param ? "Openat2" : "ComponentWalk";
});

}  // namespace
