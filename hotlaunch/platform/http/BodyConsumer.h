#pragma once

#include <string_view>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::http {

/// Takes the bytes of a file transfer in order, from the file's first byte, on a worker thread of
/// the HTTP stack while the network thread goes on receiving: it hashes, decodes or rebuilds what
/// arrives. One consumer serves one transfer; its calls never overlap, and the transfer's onDone
/// runs only after the consumer's last call has returned, so the main thread may read its results
/// then.
class BodyConsumer {
 public:
  virtual ~BodyConsumer() = default;

  /// The file starts again from its first byte (the server ignored a range request). Every byte
  /// given before is void.
  virtual void Restart() = 0;
  /// The next bytes of the file. A failure stops the transfer as a DataProcessingError with its
  /// text.
  [[nodiscard]] virtual base::Status Consume(std::string_view bytes) = 0;
  /// The file is whole: every byte has been given. A failure fails the transfer as a
  /// DataProcessingError with its text; success means the consumer's result is good.
  [[nodiscard]] virtual base::Status Finish() = 0;
};

}  // namespace hotlaunch::http
