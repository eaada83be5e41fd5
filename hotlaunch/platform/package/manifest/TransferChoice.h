#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <hotlaunch/platform/package/manifest/PackageManifest.h>

namespace hotlaunch::package {

/// The forms in which a client can fetch a file, from the smallest usual one to the safest.
enum class TransferForm {
  Delta,   // a delta from an earlier version of the file that the client holds
  Stored,  // the stored form (compressed) when the file has one
  Plain,   // the file as it is
};

/// How one file is fetched: which server file, its size on the wire, and the delta used.
struct TransferChoice {
  TransferForm form = TransferForm::Plain;
  std::string wireName;
  std::int64_t wireSize = 0;
  const ManifestDelta* delta = nullptr;
};

/// The smallest form of a file that is not below `from` in the order above: a delta needs its
/// base among the client's files (hasFile(name, size)). A client starts at Delta and, when a form
/// fails (missing on the server, a rebuilt file with the wrong hash, a damaged base), moves on to
/// the next one.
[[nodiscard]] TransferChoice ChooseTransfer(const ManifestFile& file,
                                            const std::function<bool(std::string_view, std::int64_t)>& hasFile,
                                            TransferForm from = TransferForm::Delta);

/// What a client that holds every file of `from` downloads to reach `to`.
struct DownloadSizes {
  std::size_t files = 0;           // files of `to` that the client lacks
  std::size_t deltas = 0;          // of those, fetched as deltas
  std::int64_t withDeltas = 0;     // bytes on the wire, deltas used
  std::int64_t withoutDeltas = 0;  // bytes on the wire, stored forms only
  std::int64_t uncompressed = 0;   // bytes of the files themselves
};
[[nodiscard]] DownloadSizes MeasureDownload(const PackageManifest& from, const PackageManifest& to);

}  // namespace hotlaunch::package
