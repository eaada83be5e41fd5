#pragma once

// Internal to the resource downloader. Not part of the public API.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/http/BodyConsumer.h>
#include <hotlaunch/platform/http/HttpClient.h>
#include <hotlaunch/platform/package/forms/ZstdFileDecoder.h>

namespace hotlaunch::package::detail {

/// Checks what arrives for one file against its manifest entry while it arrives, on the HTTP
/// stack's workers, in whichever form it comes: the file itself is counted and hashed, a stored
/// form or a delta is decoded into the file and checked there. Once the transfer has reported,
/// Judge says what the arrival means: the one place that says so, for every form.
class ArrivalCheck final : public http::BodyConsumer {
 public:
  /// The file itself, which must have size bytes with that SHA-256.
  ArrivalCheck(std::int64_t size, const base::Sha256Digest& sha256);
  /// A compressed form or a delta, decoded into target.decoded and checked there.
  explicit ArrivalCheck(ZstdFileDecoder::Target target);

  void Restart() override;
  [[nodiscard]] base::Status Consume(std::string_view bytes) override;
  [[nodiscard]] base::Status Finish() override;

  /// What an arrival means for the file.
  enum class Meaning {
    Verified,    // the file is good: it waits for its commit
    Broken,      // the connection broke: the sound prefix is kept for the next try
    Failed,      // the try failed (an answer, a write, the file's bytes): the next one starts over
    WrongForm,   // a compressed form or delta failed other than by the network: the next form
    StaleWhole,  // a whole partial file kept from earlier, checked again without a request, is wrong
  };
  struct Judgement {
    Meaning meaning;
    std::string error;  // why, unless Verified
  };
  /// What the transfer's result means; resumedWhole says that the whole file was kept from
  /// earlier, so that nothing was asked of the server. Main thread, after the transfer's onDone.
  [[nodiscard]] Judgement Judge(const http::FileTransferResult& result, bool resumedWhole) const;

 private:
  const std::int64_t size_;
  const base::Sha256Digest sha256_;
  std::unique_ptr<ZstdFileDecoder> decoder_;  // for a compressed form or a delta
  base::Sha256 hash_;                         // of the file itself
  std::uint64_t count_ = 0;
  base::Status verdict_;  // a success until the bytes were refused
};

}  // namespace hotlaunch::package::detail
