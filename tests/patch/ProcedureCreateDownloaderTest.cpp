#include <gtest/gtest.h>

#include <random>

#include <hotlaunch/src/patch/ProcedureCreateDownloader.h>
#include "tests/patch/PatchFixture.h"

using namespace hotlaunch;

namespace {

using package::EPlayMode;
using patch_test::PatchTest;

class ProcedureCreateDownloaderTest : public PatchTest {};

/// Four files of very different sizes: the size event carries the byte total, and the bar moves by
/// files (quarter steps), not by bytes. The bytes are random, so that no file is stored compressed
/// and the bytes on the wire are the files' own.
TEST_F(ProcedureCreateDownloaderTest, AnnouncesTheFilesAndTheirBytesThenTheBarMovesByFiles) {
  ServeWeb("1.2.0");
  std::string big(1048576, '\0');
  std::mt19937 random(7);
  for (char& byte : big) byte = static_cast<char>(random());
  Pack(HostFolder("1.2.0"), "2.0", {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}, {"big.bin", big}});
  Start(EPlayMode::HostPlayMode);
  ASSERT_TRUE(StepUntilFinished());
  EXPECT_EQ(Only("info Found"), (std::vector<std::string>{"info Found total 4 files that need download ！"}));
  EXPECT_EQ(Only("event client_renew renew_tag=检测更新文件"),
            (std::vector<std::string>{"event client_renew renew_tag=检测更新文件 renew_resource_size=1048579"}));
  EXPECT_EQ(operation_->Downloader()->TotalDownloadBytes(), 1048579);
  const std::vector<std::string> quarters{"progress 0.5", "progress 0.5625", "progress 0.625", "progress 0.6875",
                                          "progress 0.75"};
  const auto progress = Only("progress");
  ASSERT_GE(progress.size(), 4u);  // 0.1, 0.2, 0.3 and at least the end of the download
  for (std::size_t i = 3; i < progress.size(); ++i) {
    EXPECT_NE(std::find(quarters.begin(), quarters.end(), progress[i]), quarters.end()) << progress[i];
  }
  EXPECT_EQ(progress.back(), "progress 0.75");
  EXPECT_EQ(window_->StatusText(), "下载中  (1.00MB/1.00MB)");
}

}  // namespace
