// Loading, verifying and diffing a 100,000-entry manifest against a 100,000-file cache record,
// the work a package does on the way from "manifest downloaded" to "downloader created": the
// manifest is checked as UpdatePackageManifestAsync checks it (signature, checksum and entries on
// three workers, the entries in pieces), the cache record is read meanwhile (the client holds it
// from start-up on) and every file is looked up in it as CreateResourceDownloader does.
// Target: a median under 30 ms over 9 rounds a form, beside the checks' parts alone (the anchors:
// the signature, the entries' parse without and with the checksum's hash, each on its own)
// measured in the same run. The byte scans of the check (file names, digests, field splitting)
// run in both their forms, vector (SSE2) and portable, in the same run, alone and in the whole
// load; the rounds alternate the forms, and the process's first load, before anything else has
// warmed the heap, is reported apart, as the figure nearest the one load a player's device makes.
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

  engine::World world;  // for the worker pool and the main-thread queue the checks finish on
  // One load as the client makes it: read, checked on the workers with the record read meanwhile,
  // then diffed. Prints its line and returns its total.
  const auto load = [&](Form form, const char* round) {
    const package::kernels::ScopedForm using_(form);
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
    std::size_t missing = ENTRIES;
    if (verified) {
      const auto& files = parsed->manifest->files;
      const std::vector<bool> present = cached.ContainsEach(
          files.size(), [&](std::size_t i) -> std::string_view { return files[i].fileName; },
          [&](std::size_t i) { return files[i].size; });
      missing = static_cast<std::size_t>(std::count(present.begin(), present.end(), false));
    }
    const double total = Milliseconds(start);
    std::printf(
        "%s, %s: %d entries (%.1f MB manifest), read %.1f ms, checks on the workers %.1f ms (the record read "
        "meanwhile in %.1f ms), diff %.1f ms = %.1f ms; %zu missing, verified=%d\n",
        formName(form), round, ENTRIES, static_cast<double>(bytes.size()) / 1e6, read, parsedAt - read, recordAt - read,
        total - parsedAt, total, missing, verified ? 1 : 0);
    return verified && missing == ENTRIES / 100 ? total : 1e9;
  };
  // The first load of the process, before the anchors below warm anything: the closest this run
  // comes to the one load a player's device makes.
  const double cold = load(forms.front(), "first load (cold)");
  // For reference, each half of the check alone on this thread, and the scans of each form alone.
  {
    const auto start = Clock::now();
    const bool verified = package::VerifyManifestSignature(keys->publicKeyHex, bytes, signature);
    std::printf("alone: signature %.1f ms (verified=%d)\n", Milliseconds(start), verified ? 1 : 0);
    std::vector<std::string> digests;
    for (const auto& file : manifest.files) digests.push_back(base::ToHex(file.sha256));
    for (Form form : forms) {
      const package::kernels::ScopedForm using_(form);
      double parse = 1e9, entries = 1e9, names = 1e9, digestParse = 1e9;
      std::size_t bad = 0;
      for (int round = 0; round < 5; ++round) {
        auto at = Clock::now();
        auto parsed = package::PackageManifest::Parse(bytes);
        parse = std::min(parse, Milliseconds(at));
        if (!parsed.ErrorText().empty()) ++bad;
        at = Clock::now();
        package::PackageManifest::PendingChecksum checksum;
        auto leaving = package::PackageManifest::ParseLeavingChecksum(bytes, checksum);
        entries = std::min(entries, Milliseconds(at));
        if (!leaving.ErrorText().empty()) ++bad;
        at = Clock::now();
        for (const auto& file : manifest.files) bad += package::CheckFileName(file.fileName) ? 0 : 1;
        for (const auto& asset : manifest.assets) bad += package::CheckLocation(asset.location) ? 0 : 1;
        names = std::min(names, Milliseconds(at));
        at = Clock::now();
        for (const auto& digest : digests) bad += package::ParseSha256Hex(digest).has_value() ? 0 : 1;
        digestParse = std::min(digestParse, Milliseconds(at));
      }
      std::printf(
          "alone, %s scans: parse+checks %.1f ms (without the checksum's hash, as on the workers: %.1f ms), name "
          "checks %.1f ms, digest parse %.2f ms (best of 5; %zu refused)\n",
          formName(form), parse, entries, names, digestParse, bad);
    }
  }

  // The rounds alternate the forms, so that neither form has the warm-up to itself.
  constexpr int ROUNDS = 9;
  std::vector<std::vector<double>> totals(forms.size());
  for (int round = 0; round < ROUNDS; ++round) {
    for (std::size_t i = 0; i < forms.size(); ++i) {
      const std::string name = "round " + std::to_string(round);
      totals[i].push_back(load(forms[i], name.c_str()));
    }
  }
  bool met = cold < 1e9;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    std::vector<double>& sorted = totals[i];
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    met = met && median < 30;
    std::printf(
        "manifest load+verify+diff, 100,000 entries, %s scans: median %.1f ms (target < 30 ms), best %.1f ms, "
        "worst %.1f ms of %d rounds\n",
        formName(forms[i]), median, sorted.front(), sorted.back(), ROUNDS);
  }
  std::printf("manifest load+verify+diff, 100,000 entries, first load of the process (%s scans): %.1f ms\n",
              formName(forms.front()), cold);
  fs::remove_all(folder);
  return met ? 0 : 1;
}
