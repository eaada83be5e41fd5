#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/http/BodyConsumer.h>
#include <hotlaunch/platform/package/layout/HexText.h>

struct ZSTD_DCtx_s;

namespace hotlaunch::package {

/// Decodes a downloaded zstd frame while it arrives into the file it stands for, and checks the
/// decoded bytes against the manifest: their count never above the entry's size (decoding stops
/// at the first byte too many) and, at the end, exactly that size and its SHA-256.
///
/// The decoded file is written through a shared memory map that is also the decoder's window, so
/// decoding allocates no window however large the file; decoded pages are handed back to the page
/// cache as it goes. A delta's base, the earlier version of the file, is read through a read-only
/// map and serves as the frame's dictionary.
class ZstdFileDecoder final : public http::BodyConsumer {
 public:
  struct Target {
    std::filesystem::path decoded;              // "<file>.part": created, or cut and written again
    std::int64_t size = 0;                      // the decoded size the manifest gives
    base::Sha256Digest sha256{};                // and its SHA-256
    std::filesystem::path wire;                 // the downloaded frame, removed once the file is good
    std::optional<std::filesystem::path> base;  // a delta's base file
  };
  explicit ZstdFileDecoder(Target target);
  ~ZstdFileDecoder() override;
  ZstdFileDecoder(const ZstdFileDecoder&) = delete;
  ZstdFileDecoder& operator=(const ZstdFileDecoder&) = delete;

  void Restart() override;
  [[nodiscard]] base::Status Consume(std::string_view bytes) override;
  [[nodiscard]] base::Status Finish() override;

  /// Decodes a whole frame held in memory into target.decoded, with the same checks. Blocking.
  [[nodiscard]] static base::Status DecodeWhole(Target target, std::string_view frame);

 private:
  [[nodiscard]] base::Status Open();
  void Close();
  void Forget(std::size_t upTo);

  Target target_;
  bool open_ = false;
  int fd_ = -1;
  char* output_ = nullptr;
  int baseFd_ = -1;
  const char* base_ = nullptr;
  std::size_t baseSize_ = 0;
  ZSTD_DCtx_s* context_ = nullptr;
  std::size_t produced_ = 0;   // decoded bytes so far
  std::size_t forgotten_ = 0;  // decoded bytes handed back to the page cache
  bool frameDone_ = false;
  std::size_t slice_ = 64 * 1024;  // input bytes per decoder call, adapted to the decoded amount
  std::unique_ptr<base::Sha256> hash_;
};

}  // namespace hotlaunch::package
