/*
 * Picks the server file to fetch for a content file and adds up what moving from one manifest to
 * another downloads. MeasureDownload puts each file the old manifest lacks through ChooseTransfer,
 * with that manifest's file list as the set of held bases. Its totals therefore follow the same
 * rules as a single choice.
 */
#include <hotlaunch/platform/package/manifest/TransferChoice.h>

namespace hotlaunch::package {

TransferChoice ChooseTransfer(const ManifestFile& file,
                              const std::function<bool(std::string_view, std::int64_t)>& hasFile, TransferForm from) {
  TransferChoice choice;
  if (from == TransferForm::Delta) {
    for (const ManifestDelta& delta : file.deltas) {
      // A delta must be strictly smaller than the stored form; on a tie the form that needs no
      // base wins.
      if (delta.size >= file.StoredSize() || !hasFile(delta.baseFileName, delta.baseSize)) continue;
      // Points into file.deltas, so the file must outlive the choice. Between equal sizes the
      // first listed stays.
      if (choice.delta == nullptr || delta.size < choice.delta->size) choice.delta = &delta;
    }
    if (choice.delta != nullptr) {
      choice.form = TransferForm::Delta;
      choice.wireName = choice.delta->name;
      choice.wireSize = choice.delta->size;
      return choice;
    }
  }
  if (from != TransferForm::Plain && file.encoding != FileEncoding::Plain && !file.storedName.empty()) {
    choice.form = TransferForm::Stored;
    choice.wireName = file.storedName;
    choice.wireSize = file.storedSize;
    return choice;
  }
  choice.form = TransferForm::Plain;
  choice.wireName = file.fileName;
  choice.wireSize = file.size;
  return choice;
}

DownloadSizes MeasureDownload(const PackageManifest& from, const PackageManifest& to) {
  auto held = [&](std::string_view name, std::int64_t size) {
    const ManifestFile* file = from.FindFile(name);
    return file != nullptr && file->size == size;
  };
  DownloadSizes sizes;
  for (const ManifestFile& file : to.files) {
    if (held(file.fileName, file.size)) continue;
    ++sizes.files;
    const TransferChoice best = ChooseTransfer(file, held);
    if (best.form == TransferForm::Delta) ++sizes.deltas;
    sizes.withDeltas += best.wireSize;
    // Starting at Stored skips the deltas. A file of 100 bytes, 60 as zstd, with a usable delta of
    // 20 adds 20, 60 and 100 to the three sums.
    sizes.withoutDeltas += ChooseTransfer(file, held, TransferForm::Stored).wireSize;
    sizes.uncompressed += file.size;
  }
  return sizes;
}

}  // namespace hotlaunch::package
