// Loading, verifying and diffing a 100,000-entry manifest against a 100,000-file cache record,
// the work a package does on the way from "manifest downloaded" to "downloader created": the
// manifest is checked as UpdatePackageManifestAsync checks it (signature, checksum and entries on
// three workers, the entries in pieces), the cache record is read meanwhile (the client holds it
// from start-up on) and every file is looked up in it as CreateResourceDownloader does.
// Target: a median under 30 ms over the rounds, beside the checks' halves alone (the anchors: the
// signature on one thread, the parse on one thread) measured in the same run. The byte scans of the check (file names, digests, field splitting) run in
// both their forms, vector (SSE2) and portable, in the same run, alone and in the whole load.
// Prints its figures; run build/bin/bench_package_manifest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/Kernels.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/ManifestCheck.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>

using namespace hotlaunch;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static double Milliseconds(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

int main() {
  constexpr int ENTRIES = 100000;
  const fs::path folder = fs::temp_directory_path() / "hotlaunch-bench-manifest";
  fs::remove_all(folder);
  fs::create_directories(folder);

  // A manifest of 100,000 files and assets, and a cache record that holds 99,000 of them.
  package::PackageManifest manifest;
  manifest.packageName = "DefaultPackage";
  manifest.packageVersion = "1.0";
  std::mt19937_64 random(42);
  package::CacheRecord record;
  for (int i = 0; i < ENTRIES; ++i) {
    package::ManifestFile file;
    for (auto& byte : file.sha256) byte = static_cast<std::uint8_t>(random());
    file.size = 4096 + static_cast<std::int64_t>(random() % 100000);
    file.fileName = base::ToHex(file.sha256) + ".bundle";
    if (i % 100 != 0) record.Set(file.fileName, file.size);
    manifest.files.push_back(std::move(file));
    manifest.assets.push_back(
        {"Assets/Art/Group" + std::to_string(i / 1000) + "/asset_" + std::to_string(i) + ".bundle",
         static_cast<std::uint32_t>(i)});
  }
  if (const base::Status finalized = manifest.Finalize(); !finalized) {
    std::fprintf(stderr, "%s\n", finalized.ErrorText().c_str());
    return 1;
  }
  auto keys = base::Ed25519::Generate();
  const std::string bytes = manifest.Serialize();
  const std::string signature = package::DetachedSignatureText(*base::Ed25519::Sign(keys->secretKeyPem, bytes));
  (void)base::files::WriteAtomically(folder / "m.manifest", bytes);
  (void)base::files::WriteAtomically(folder / "m.manifest.sig", signature);
  (void)package::CacheStore::WriteRecordBlocking(folder / "cache", record);

  using package::kernels::Form;
  const auto formName = [](Form form) { return form == Form::Vector ? "vector" : "portable"; };
  std::vector<Form> forms{Form::Portable};
  if (package::kernels::HAS_VECTOR) forms.insert(forms.begin(), Form::Vector);

  // For reference, each half of the check alone on this thread, and the scans of each form alone.
  {
    const auto start = Clock::now();
    const bool verified = package::VerifyManifestSignature(keys->publicKeyHex, bytes, signature);
    std::printf("alone: signature %.1f ms (verified=%d)\n", Milliseconds(start), verified ? 1 : 0);
    std::vector<std::string> digests;
    for (const auto& file : manifest.files) digests.push_back(base::ToHex(file.sha256));
    for (Form form : forms) {
      const package::kernels::ScopedForm using_(form);
      double parse = 1e9, names = 1e9, digestParse = 1e9;
      std::size_t bad = 0;
      for (int round = 0; round < 5; ++round) {
        auto at = Clock::now();
        auto parsed = package::PackageManifest::Parse(bytes);
        parse = std::min(parse, Milliseconds(at));
        if (!parsed.ErrorText().empty()) ++bad;
        at = Clock::now();
        for (const auto& file : manifest.files) bad += package::CheckFileName(file.fileName) ? 0 : 1;
        for (const auto& asset : manifest.assets) bad += package::CheckLocation(asset.location) ? 0 : 1;
        names = std::min(names, Milliseconds(at));
        at = Clock::now();
        for (const auto& digest : digests) bad += package::ParseSha256Hex(digest).has_value() ? 0 : 1;
        digestParse = std::min(digestParse, Milliseconds(at));
      }
      std::printf(
          "alone, %s scans: parse+checks %.1f ms, name checks %.1f ms, digest parse %.2f ms (best of 5; "
          "%zu refused)\n",
          formName(form), parse, names, digestParse, bad);
    }
  }

  engine::World world;  // for the worker pool and the main-thread queue the checks finish on
  std::vector<double> bests;
  std::vector<double> medians;
  std::vector<double> worsts;
  for (Form form : forms) {
    const package::kernels::ScopedForm using_(form);
    double best = 1e9;
    std::vector<double> totals;
    for (int round = 0; round < 5; ++round) {
      const auto start = Clock::now();
      auto manifestBytes = base::files::ReadAll(folder / "m.manifest");
      auto signatureText = base::files::ReadAll(folder / "m.manifest.sig");
      const auto read = Milliseconds(start);
      tasks::Task<package::CheckedManifest> checking =
          package::CheckManifestBytesOnWorkers(std::make_shared<const std::string>(std::move(*manifestBytes)),
                                               std::optional<std::string>(std::move(*signatureText)), "DefaultPackage",
                                               "1.0", keys->publicKeyHex, "m.manifest");
      // The client holds its cache record from start-up on (the cache's load) and diffs against
      // that copy, so the record is not on the path after the check: it is read here, from disk,
      // while the workers check, and the wait counts from when it is in memory.
      auto cached = package::CacheStore::ReadRecordBlocking(folder / "cache");
      const auto recordAt = Milliseconds(start);
      // Frames as a host runs them while it waits: short naps, so that the main thread does not
      // spin on a core beside the workers.
      while (!checking.IsDone()) {
        world.Step(0.0f);
        if (!checking.IsDone()) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      const package::CheckedManifest& parsed = checking.Result();
      const bool verified = static_cast<bool>(parsed);
      if (!verified) std::fprintf(stderr, "%s\n", parsed.ErrorText().c_str());
      const auto parsedAt = Milliseconds(start);
      // What ResourcePackage::CreateResourceDownloader asks of the record.
      const auto& files = parsed->manifest->files;
      const std::vector<bool> present = cached.ContainsEach(
          files.size(), [&](std::size_t i) -> std::string_view { return files[i].fileName; },
          [&](std::size_t i) { return files[i].size; });
      const auto missing = static_cast<std::size_t>(std::count(present.begin(), present.end(), false));
      const double total = Milliseconds(start);
      best = std::min(best, total);
      totals.push_back(total);
      std::printf(
          "%s, round %d: %d entries (%.1f MB manifest), read %.1f ms, checks on the workers "
          "%.1f ms (the record read meanwhile in %.1f ms), diff %.1f ms = %.1f ms; %zu missing, verified=%d\n",
          formName(form), round, ENTRIES, static_cast<double>(bytes.size()) / 1e6, read, parsedAt - read,
          recordAt - read, total - parsedAt, total, missing, verified ? 1 : 0);
    }
    bests.push_back(best);
    std::sort(totals.begin(), totals.end());
    medians.push_back(totals[totals.size() / 2]);
    worsts.push_back(totals.back());
  }
  for (std::size_t i = 0; i < forms.size(); ++i) {
    std::printf(
        "manifest load+verify+diff, 100,000 entries, %s scans: median %.1f ms (target < 30 ms), best %.1f ms, "
        "worst %.1f ms of 5 rounds\n",
        formName(forms[i]), medians[i], bests[i], worsts[i]);
  }
  const double median = medians.front();
  fs::remove_all(folder);
  return median < 30 ? 0 : 1;
}
