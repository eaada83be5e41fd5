// What a client at one package version downloads to reach another, with and without deltas, and
// what the files weigh uncompressed: the figures of an update, from the two manifests.
//
//   bench_package_diff OLD.manifest NEW.manifest [--names]
// With --names it lists, one a line, the names of the files of NEW that a client at OLD lacks.
#include <cstdio>
#include <string_view>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/manifest/TransferChoice.h>

using namespace hotlaunch;

int main(int argc, char** argv) {
  const bool names = argc == 4 && std::string_view(argv[3]) == "--names";
  if (argc != 3 && !names) {
    std::fprintf(stderr, "usage: bench_package_diff OLD.manifest NEW.manifest [--names]\n");
    return 2;
  }
  std::shared_ptr<const package::PackageManifest> manifests[2];
  for (int i = 0; i < 2; ++i) {
    auto bytes = base::files::ReadAll(argv[1 + i]);
    if (!bytes) {
      std::fprintf(stderr, "cannot read %s\n", argv[1 + i]);
      return 1;
    }
    auto parsed = package::PackageManifest::Parse(*bytes);
    if (!parsed) {
      std::fprintf(stderr, "%s: %s\n", argv[1 + i], parsed.ErrorText().c_str());
      return 1;
    }
    manifests[i] = parsed.ValueOr(nullptr);
  }
  if (names) {
    for (const package::ManifestFile& file : manifests[1]->files) {
      const package::ManifestFile* held = manifests[0]->FindFile(file.fileName);
      if (held == nullptr || held->size != file.size) std::printf("%s\n", file.fileName.c_str());
    }
    return 0;
  }
  const package::DownloadSizes sizes = package::MeasureDownload(*manifests[0], *manifests[1]);
  std::printf("files %zu deltas %zu with-deltas %lld without-deltas %lld uncompressed %lld\n", sizes.files,
              sizes.deltas, static_cast<long long>(sizes.withDeltas), static_cast<long long>(sizes.withoutDeltas),
              static_cast<long long>(sizes.uncompressed));
  return 0;
}
