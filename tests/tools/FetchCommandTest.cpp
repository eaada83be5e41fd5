/*
 * Runs the hotlaunch program as a child process and judges it by its exit code, its output and the
 * files it leaves behind. The fetch tests pack input into a server folder, serve that folder,
 * fetch into a sandbox and then inspect the cache there, often with a second fetch into the same
 * sandbox to see what the first one left. The publisher test makes a key pair first, since signing
 * and packing use the key file it wrote. Every test works in its own ScratchFolder, declared first
 * so that it outlives the servers and processes that use it.
 */
#include <gtest/gtest.h>

#include <csignal>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/forms/StoredManifest.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::Fault;

using testing_support::RandomBytes;

// Adds up the sizes of the .part files at any depth. A running fetch changes the tree during the
// walk, so errors are taken as codes and not as exceptions: an error in the walk ends it with the
// sum so far, and a folder that does not exist yet gives 0.
std::uintmax_t PartBytes(const fs::path& folder) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".part") continue;
    // A partial file may be gone by now (the manifest's is removed once it is checked).
    std::error_code sizeError;
    const std::uintmax_t size = it->file_size(sizeError);
    if (!sizeError) total += size;
  }
  return total;
}

TEST(FetchCommand, KilledMidDownloadResumesFromItsPartialFilesAndEndsVerified) {
  testing_support::ScratchFolder scratch;
  std::map<std::string, std::string> files;
  // A different seed for each file gives each its own content. Files are stored under their hash,
  // so equal content would share one name and leave fewer downloads to interrupt.
  for (int i = 0; i < 4; ++i) files["big" + std::to_string(i) + ".bin"] = RandomBytes(600 * 1024, 10 + i);
  files["small.txt"] = "small";
  testing_support::PackFiles(scratch / "input", scratch / "server", "DefaultPackage", "1", files);
  testing_support::FaultServer server(scratch / "server");
  // The server knows a content file by its SHA-256 and extension, not by its location, so the
  // fault has to be set under that name. Slowing every file leaves time to kill the fetch before
  // it is done.
  for (const auto& [location, bytes] : files) {
    server.SetFault(base::ToHex(base::Sha256::Of(bytes)) + "." + package::PackageLayout::ExtensionOf(location),
                    Fault::Slow);
  }
  const fs::path sandbox = scratch / "sandbox";
  // Both runs use this same command, so the second one finds the partial files of the first in the
  // sandbox.
  const std::vector<std::string> command = {testing_support::HostBinary().string(),
                                            "fetch",
                                            "--package",
                                            "DefaultPackage",
                                            "--from",
                                            server.BaseUrl(),
                                            "--sandbox",
                                            sandbox.string(),
                                            "--jobs",
                                            "4",
                                            "--allow-unsigned"};
  {
    ChildProcess first(command);
    // Wait until the partial files hold a good share of the data, then kill without warning.
    const auto deadline = std::chrono::steady_clock::now() + testing_support::HANG_GUARD;
    // 400 KiB is a sixth of the 2400 KiB in the big files and less than any one of them, so the
    // threshold can be reached before a big file is complete. If the deadline ends the loop
    // instead, the check after it fails the test.
    while (PartBytes(sandbox) < 400 * 1024 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(PartBytes(sandbox), 400u * 1024) << "the download never got under way";
    first.Signal(SIGKILL);
    // A death by signal is reported as 128 plus the signal number, here 128 + 9 = 137. SIGKILL
    // cannot be handled, so the process gets no chance to tidy up.
    EXPECT_EQ(first.Wait(), 128 + SIGKILL);
  }
  // Measured after the process has ended, when nothing writes to the files any more. Without kept
  // bytes the second run would have nothing to resume.
  const std::uintmax_t kept = PartBytes(sandbox);
  EXPECT_GT(kept, 0u);

  server.ClearFaults();
  ChildProcess second(command);
  auto summary = second.ReadLine();
  EXPECT_EQ(second.Wait(), 0);
  ASSERT_TRUE(summary);
  EXPECT_NE(summary->find("fetched DefaultPackage 1:"), std::string::npos) << *summary;

  // The second run asked for ranges (it resumed) and every file is whole and recorded.
  int ranges = 0;
  // Which files were cut off partway depends on timing, so range requests are summed over all of
  // them and one is enough. The content, in contrast, is compared for each file.
  for (const auto& [location, bytes] : files) {
    const std::string name = base::ToHex(base::Sha256::Of(bytes)) + "." + package::PackageLayout::ExtensionOf(location);
    ranges += server.RangeRequests(name);
    const fs::path cached = package::CacheStore::FilePathIn(sandbox / "hotlaunch" / "DefaultPackage", name);
    EXPECT_EQ(base::files::ReadAll(cached), bytes) << location;
  }
  EXPECT_GT(ranges, 0);
  EXPECT_EQ(PartBytes(sandbox), 0u);
  // Loading the cache anew from disk shows what a later process would find: the files must be
  // recorded there, not merely present.
  auto reloaded = package::CacheStore::LoadBlocking(sandbox / "hotlaunch" / "DefaultPackage");
  ASSERT_TRUE(reloaded) << reloaded.ErrorText();
  EXPECT_EQ(reloaded->files.Size(), files.size());
}

TEST(FetchCommand, FailsWithAClearMessageWhenTheServerHasNoPackage) {
  testing_support::ScratchFolder scratch;
  // The server runs over an empty scratch folder, so there is no package to find and the fetch
  // must end with code 1.
  testing_support::FaultServer server(scratch.Path());
  ChildProcess fetch({testing_support::HostBinary().string(), "fetch", "--package", "DefaultPackage", "--from",
                      server.BaseUrl(), "--sandbox", (scratch / "sandbox").string(), "--allow-unsigned"});
  EXPECT_EQ(fetch.Wait(), 1);
}

TEST(PublisherVerbs, KeygenSignAndPackAreDeterministicAndPrivate) {
  testing_support::ScratchFolder scratch;
  const std::string host = testing_support::HostBinary().string();
  ChildProcess keygen({host, "keygen", "--out", (scratch / "keys").string()});
  ASSERT_EQ(keygen.Wait(), 0);
  const fs::path secret = scratch / "keys" / "publisher.key";
  // The mask keeps just the read, write and execute bits of owner, group and others. What remains
  // must be exactly 0600, so nobody but the owner can read the secret key.
  EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string publicKey(base::Trim(*base::files::ReadAll(scratch / "keys" / "publisher.pub")));
  ChildProcess again({host, "keygen", "--out", (scratch / "keys").string()});
  EXPECT_EQ(again.Wait(), 1) << "an existing key must never be overwritten";

  scratch.Write("file.bin", "signed bytes");
  ChildProcess sign({host, "sign", "--key", secret.string(), (scratch / "file.bin").string()});
  ASSERT_EQ(sign.Wait(), 0);
  // The signature is detached: it lies in its own .sig file beside the signed one, and the check
  // needs the public key, the original bytes and that file.
  EXPECT_TRUE(package::VerifyDetached(publicKey, "signed bytes", *base::files::ReadAll(scratch / "file.bin.sig")));

  scratch.Write("in/a.txt", "a");
  scratch.Write("in/dir/b.png", "b");
  // Packs the same input with the same arguments into the same output folder each time, so a
  // difference between two runs can come only from the pack itself.
  auto pack = [&] {
    ChildProcess run({host, "pack", "--package", "P", "--version", "3", "--input", (scratch / "in").string(),
                      "--output", (scratch / "out").string(), "--key", secret.string(), "--scope", "demo/1.0",
                      "--no-module"});
    return run.Wait();
  };
  ASSERT_EQ(pack(), 0);
  std::map<std::string, std::string> first;
  for (const auto& entry : fs::directory_iterator(scratch / "out"))
    first[entry.path().filename()] = *base::files::ReadAll(entry.path());
  const auto manifestTime = fs::last_write_time(scratch / "out" / "P_3.manifest");
  ASSERT_EQ(pack(), 0);
  std::map<std::string, std::string> second;
  for (const auto& entry : fs::directory_iterator(scratch / "out"))
    second[entry.path().filename()] = *base::files::ReadAll(entry.path());
  // The version record is issued anew by each pack; everything else stays byte for byte.
  const std::string record = first["P.version.record"];
  // The record differs from run to run, so it is checked by parsing it with the public key and
  // then taken out of both maps before they are compared.
  EXPECT_TRUE(package::VersionRecord::Parse(record, publicKey)) << record;
  first.erase("P.version.record");
  second.erase("P.version.record");
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.size(), 6u);  // version, manifest, its stored form, signature, two content files
  // Decoding takes the size of the plain manifest as well as the stored bytes; the result must
  // equal the manifest written beside it.
  EXPECT_EQ(package::DecodeStoredManifest(first["P_3.manifest.zst"], first["P_3.manifest"].size()),
            first["P_3.manifest"]);
  (void)manifestTime;
  EXPECT_TRUE(package::VerifyManifestSignature(publicKey, first["P_3.manifest"], first["P_3.manifest.sig"]));

  // The package name becomes part of file names such as P_3.manifest, so a name that climbs out of
  // the folder has to be refused.
  ChildProcess badName({host, "pack", "--package", "../P", "--version", "3", "--input", (scratch / "in").string(),
                        "--output", (scratch / "out2").string()});
  EXPECT_EQ(badName.Wait(), 1);
}

}  // namespace

namespace {

/// `hotlaunch` with the arguments; its exit code.
int Host(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), testing_support::HostBinary().string());
  ChildProcess process(arguments);
  // Reads the output to its end before waiting, since a child that fills its output pipe would
  // block and never exit.
  while (process.ReadLine(60000)) {
  }
  // Without an exit code the result is -1, which matches neither the 0 nor the 1 that the tests
  // expect.
  return process.Wait().value_or(-1);
}

TEST(FetchCommand, AnUnsignedFetchIsCheckedAsTheClientChecksAndNeverRaisesTheSequenceFloor) {
  testing_support::ScratchFolder scratch;
  const auto keys = *base::Ed25519::Generate();
  ASSERT_TRUE(base::files::WriteAtomically(scratch / "publisher.key", keys.secretKeyPem));
  fs::permissions(scratch / "publisher.key", fs::perms::owner_read | fs::perms::owner_write);
  scratch.Write("input/a.txt", "first");
  const fs::path server = scratch / "server";
  // An unsigned package with a high sequence number.
  ASSERT_EQ(Host({"pack", "--package", "P", "--version", "1", "--input", (scratch / "input").string(), "--output",
                  server.string(), "--sequence", "50", "--no-module"}),
            0);
  testing_support::FaultServer web(server);
  const fs::path sandbox = scratch / "sandbox";
  // Each call fetches into the same sandbox and differs only in how the package is checked, so
  // whatever one fetch records there is seen by the next.
  auto fetch = [&](std::vector<std::string> check) {
    std::vector<std::string> arguments = {"fetch",     "--package",     "P", "--from", web.BaseUrl(),
                                          "--sandbox", sandbox.string()};
    arguments.insert(arguments.end(), check.begin(), check.end());
    return Host(arguments);
  };
  // With the key it is refused, as the client refuses it; taken only when asked for plainly.
  EXPECT_EQ(fetch({"--key", keys.publicKeyHex}), 1);
  // This takes the package with sequence 50. Had the fetch recorded 50 as the floor, the signed
  // release with sequence 3 would be refused further down.
  EXPECT_EQ(fetch({"--allow-unsigned"}), 0);
  // The publisher's signed release with a lower number is still taken: the unsigned one set no floor.
  scratch.Write("input/a.txt", "second");
  ASSERT_EQ(Host({"pack", "--package", "P", "--version", "2", "--input", (scratch / "input").string(), "--output",
                  (scratch / "release").string(), "--sequence", "3", "--key", (scratch / "publisher.key").string(),
                  "--scope", "demo/1.0", "--no-module"}),
            0);
  // The release was packed into a folder of its own; publishing brings it into the folder the
  // running server already serves, where it follows version 1.
  ASSERT_EQ(Host({"publish", "--from", (scratch / "release").string(), "--to", server.string(), "--key",
                  keys.publicKeyHex, "--no-module"}),
            0);
  EXPECT_EQ(fetch({"--key", keys.publicKeyHex}), 0);
  // The cached file is named for the hash of the new content, so finding "second" under that name
  // shows that version 2 really arrived.
  EXPECT_EQ(base::files::ReadAll(package::CacheStore::FilePathIn(sandbox / "hotlaunch" / "P",
                                                                 base::ToHex(base::Sha256::Of("second")) + ".txt")),
            "second");
}

}  // namespace

namespace {

/// Whether a file of the folder, at any depth, is named for these bytes' SHA-256.
bool HoldsFileOf(const fs::path& folder, const std::string& bytes) {
  const std::string name = base::ToHex(base::Sha256::Of(bytes));
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Compared as a prefix because the extension follows the hash. If the walk fails, the answer
    // is false, just as for a file that is absent.
    if (it->is_regular_file() && it->path().filename().string().starts_with(name)) return true;
  }
  return false;
}

// --clean leaves the cache with what the fetched version lists: a file only the version before
// listed goes, the files of the new one stay.
TEST(FetchCommand, CleanRemovesTheCachedFilesTheFetchedVersionNoLongerLists) {
  testing_support::ScratchFolder scratch;
  const std::string kept = RandomBytes(64 * 1024, 1);
  const std::string dropped = RandomBytes(64 * 1024, 2);
  const std::string added = RandomBytes(64 * 1024, 3);
  testing_support::PackFiles(scratch / "input1", scratch / "server", "DefaultPackage", "1",
                             {{"kept.bin", kept}, {"dropped.bin", dropped}});
  testing_support::ServeProcess server(scratch / "server");
  const fs::path sandbox = scratch / "sandbox";
  // Returns the first line of output. No output gives an empty string, which then fails the
  // caller's starts_with check.
  auto fetch = [&](std::vector<std::string> extra) {
    std::vector<std::string> argv = {testing_support::HostBinary().string(),
                                     "fetch",
                                     "--package",
                                     "DefaultPackage",
                                     "--from",
                                     server.BaseUrl(),
                                     "--sandbox",
                                     sandbox.string(),
                                     "--allow-unsigned"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ChildProcess process(argv);
    const std::string line = process.ReadLine().value_or("");
    EXPECT_EQ(process.Wait(), 0) << line;
    return line;
  };
  EXPECT_TRUE(fetch({}).starts_with("fetched DefaultPackage 1:"));
  // Without this, the check for absence after --clean would also pass if the file had never been
  // cached.
  ASSERT_TRUE(HoldsFileOf(sandbox, dropped));
  // Version 2 goes into the folder already being served. kept.bin has the same bytes and so the
  // same hash name, which makes it a file of both versions that cleaning must spare.
  testing_support::PackFiles(scratch / "input2", scratch / "server", "DefaultPackage", "2",
                             {{"kept.bin", kept}, {"added.bin", added}});
  EXPECT_TRUE(fetch({"--clean"}).starts_with("fetched DefaultPackage 2:"));
  EXPECT_FALSE(HoldsFileOf(sandbox, dropped));
  EXPECT_TRUE(HoldsFileOf(sandbox, kept));
  EXPECT_TRUE(HoldsFileOf(sandbox, added));
}

}  // namespace
