#pragma once

#include <hotlaunch/src/patch/ProcedureBase.h>

namespace hotlaunch {

/// Sixth step: makes the downloader over every file of the active manifest that the device does
/// not have. With nothing missing it finishes the whole run; otherwise it announces the size and
/// changes to ProcedureDownloadFiles. It shows no failure.
class ProcedureCreateDownloader final : public ProcedureBase {
 public:
  /// Transfers at once, and further tries of a failed file.
  static constexpr int DOWNLOADING_MAX_NUMBER = 10;
  static constexpr int FAILED_TRY_AGAIN = 3;

  ProcedureCreateDownloader() = default;

  /// Runs CreateDownloader, synchronously.
  void DoEnter() override;

 private:
  void CreateDownloader();
};

}  // namespace hotlaunch
