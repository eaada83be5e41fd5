#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <hotlaunch/platform/package/operations/AsyncOperationBase.h>

namespace hotlaunch::package {

/// A file that failed for good (after its retries).
struct DownloadErrorData {
  std::string packageName;
  std::string fileName;
  std::string errorInfo;
};

/// Where a download stands; files and bytes count only files that are verified and durable, plus
/// the bytes of transfers under way.
struct DownloadUpdateData {
  std::string packageName;
  float progress = 0;
  int totalDownloadCount = 0;
  int currentDownloadCount = 0;
  std::int64_t totalDownloadBytes = 0;
  std::int64_t currentDownloadBytes = 0;
};

/// Downloads every file of the active manifest that is neither cached nor built in, each in its
/// smallest form: a delta from a cached earlier version, else its compressed stored form, else the
/// file itself; compressed forms are decoded on the HTTP stack's workers while they arrive. A form
/// that fails other than by the network (missing on the server, a rebuilt file with the wrong
/// hash, a damaged base) is dropped for the next one without spending a try or reporting an error.
/// Byte counts are bytes on the wire; file counts count files. Totals are known at creation. BeginDownload starts it as a long-running operation: at most
/// downloadingMaxNumber transfers at once, failedTryAgain further tries per failed file (main
/// address first, then the fallback), partial files resumed. Each file is hashed as it arrives,
/// checked for size and SHA-256, moved into place and synced before it counts. The first file
/// that fails for good is reported to the error callback and ends the run as failed; BeginDownload
/// on the same downloader then fetches only what is still missing. Callbacks run on the main
/// thread; the update callback at most once per frame.
class ResourceDownloaderOperation : public AsyncOperationBase {
 public:
  virtual int TotalDownloadCount() const = 0;
  virtual std::int64_t TotalDownloadBytes() const = 0;
  virtual int CurrentDownloadCount() const = 0;
  virtual std::int64_t CurrentDownloadBytes() const = 0;

  std::function<void(const DownloadErrorData&)> OnDownloadErrorCallback;
  std::function<void(const DownloadUpdateData&)> OnDownloadUpdateCallback;

  /// Starts (or, after a failure, restarts) the download. Nothing to download succeeds at once.
  virtual void BeginDownload() = 0;

  /// Time-outs of each transfer: to connect, and the window over which it must keep the HTTP
  /// stack's least rate (http::Settings::rateLimit) before it is dropped and tried again.
  /// Defaults: 10 s and the stack's window (20 s).
  virtual void SetTransferTimeouts(std::chrono::milliseconds connect,
                                   std::optional<std::chrono::seconds> rateWindow) = 0;

 protected:
  // Made by ResourcePackage::CreateResourceDownloader (the downloader itself is internal).
  ResourceDownloaderOperation() = default;
};

}  // namespace hotlaunch::package
