/*
 * Checks a file's bytes as they arrive, then interprets the outcome. With a decoder, each call is
 * passed on to it; without one, the bytes are hashed and counted here. Both paths leave their
 * refusal in verdict_, which Judge reads after the transfer to tell bad bytes from a bad
 * connection.
 */
#include <hotlaunch/platform/package/transfer/detail/ArrivalCheck.h>

#include <utility>

namespace hotlaunch::package::detail {

ArrivalCheck::ArrivalCheck(std::int64_t size, const base::Sha256Digest& sha256) : size_(size), sha256_(sha256) {}

// Members are initialised in the order they are declared, so size and hash are copied before
// target is moved into the decoder.
ArrivalCheck::ArrivalCheck(ZstdFileDecoder::Target target)
    : size_(target.size), sha256_(target.sha256), decoder_(std::make_unique<ZstdFileDecoder>(std::move(target))) {}

void ArrivalCheck::Restart() {
  // A refusal of earlier bytes must not outlive them, or Judge would blame the new arrival for it.
  verdict_ = {};
  if (decoder_) {
    decoder_->Restart();
    return;
  }
  hash_.Reset();
  count_ = 0;
}

base::Status ArrivalCheck::Consume(std::string_view bytes) {
  if (decoder_) {
    verdict_ = decoder_->Consume(bytes);
    return verdict_;
  }
  hash_.Update(bytes);
  count_ += bytes.size();
  return {};
}

base::Status ArrivalCheck::Finish() {
  if (decoder_) {
    verdict_ = decoder_->Finish();
  } else if (count_ != static_cast<std::uint64_t>(size_)) {
    verdict_ = base::Error{"size " + std::to_string(count_) + " bytes, expected " + std::to_string(size_)};
  } else if (const base::Sha256Digest digest = hash_.Finish(); digest != sha256_) {
    verdict_ = base::Error{"SHA-256 " + base::ToHex(digest) + " does not match the manifest's " + base::ToHex(sha256_)};
  }
  return verdict_;
}

ArrivalCheck::Judgement ArrivalCheck::Judge(const http::FileTransferResult& result, bool resumedWhole) const {
  if (result.result == http::ResultKind::Success) return {Meaning::Verified, {}};
  const bool network = result.result == http::ResultKind::ConnectionError;
  std::string error = result.error.empty() ? "HTTP " + std::to_string(result.responseCode) : result.error;
  // This test precedes the verdict, so a refusal by the decoder leads to another form instead of a
  // failed try.
  if (decoder_ && !network) return {Meaning::WrongForm, std::move(error)};
  if (!verdict_) return {resumedWhole ? Meaning::StaleWhole : Meaning::Failed, verdict_.ErrorText()};
  if (result.responseCode != 0 && result.error.find(std::to_string(result.responseCode)) == std::string::npos) {
    error += " (HTTP " + std::to_string(result.responseCode) + ")";
  }
  return {network ? Meaning::Broken : Meaning::Failed, std::move(error)};
}

}  // namespace hotlaunch::package::detail
