/*
 * Runs a package client against a scripted server and watches in which form each file travels: as
 * a delta, as a compressed stored form or plain. Version 1 and then version 2 are packed into one
 * server folder, a case changes the server, the manifest or the client's files, and the client
 * updates and downloads. Expected are success without reported errors, requests for the listed
 * forms alone, and a cache that gives back the exact bytes. The packing order matters, since
 * version 2 takes its delta bases from version 1. The last test checks computed download sizes
 * without a client.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/package/PackageStateOf.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/forms/StoredForms.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/manifest/TransferChoice.h>
#include <hotlaunch/platform/package/publication/BuiltinCopy.h>
#include <hotlaunch/platform/package/publication/PackageBuilder.h>
#include "tests/support/CacheAudit.h"
#include "tests/support/HostPackageFixture.h"
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using namespace package;
using testing_support::FaultServer;
using testing_support::PumpOperation;
using testing_support::Reply;

/// Text that compresses well: numbered lines with pseudo-random values.
std::string Text(std::size_t lines, unsigned seed) {
  // The standard fixes the sequence of mt19937 for a seed, so the text is the same on each
  // platform. The plain remainder keeps it so; std::uniform_int_distribution may differ between
  // libraries.
  std::mt19937 random(seed);
  std::string text;
  for (std::size_t i = 0; i < lines; ++i)
    text += "line " + std::to_string(i) + " value " + std::to_string(random() % 1000) + "\n";
  return text;
}

using testing_support::RandomBytes;

// Version 1 and version 2 of the package. "asset.txt" changes a little (a delta from 1 to 2
// pays); "fresh.txt" is new and compressible; "noise.bin" is new and random (stored as it is);
// "same.bin" does not change.
const std::string ASSET_1 = Text(6000, 1);
// The inserted text is 40 characters long like the part it replaces, so what follows keeps its
// offset; with the closing line ASSET_2 is 22 bytes longer than ASSET_1. ASSET_1 has to be defined
// first, because these constants are initialised in the order they are written.
const std::string ASSET_2 = [] {
  std::string text = ASSET_1;
  text.replace(text.size() / 2, 40, "a few changed bytes in the middle of it.");
  return text + "and a line at the end\n";
}();
const std::string FRESH = Text(3000, 2);
const std::string NOISE = RandomBytes(96 * 1024, 3);
const std::string SAME = RandomBytes(32 * 1024, 4);

std::string NameOf(const std::string& bytes, const std::string& extension) {
  return base::ToHex(base::Sha256::Of(bytes)) + "." + extension;
}

// Members are public because the cases' lambdas stand outside the class and reach server_ and the
// helpers through a reference. A failed ASSERT inside a helper leaves that helper alone; the test
// that called it goes on with the failure recorded.
class TransferForms : public testing_support::HostPackageFixture {
 public:
  using HostPackageFixture::ContentFolder;  // for the cases below, which edit the server's files

  void Pack(const std::string& version, const std::map<std::string, std::string>& files, bool withBase) {
    const fs::path input = scratch_ / ("input-" + version);
    for (const auto& [location, bytes] : files) {
      fs::create_directories((input / location).parent_path());
      ASSERT_TRUE(base::files::WriteAtomically(input / location, bytes));
    }
    PackOptions options;
    options.packageName = PACKAGE;
    options.version = version;
    options.input = input;
    options.output = scratch_ / "server";
    // The server folder still names version 1 while version 2 is packed into it.
    if (withBase) options.bases.push_back(scratch_ / "server");
    const base::Result<PackResult> packed = PackFolder(options);
    ASSERT_TRUE(packed) << packed.ErrorText();
  }

  std::shared_ptr<ResourcePackage> InitHost() { return HostPackageFixture::InitHost(server_.BaseUrl()); }

  // Works in two steps: the manifest first, since the downloader is made for the version it
  // activates, then the files. A client taken to version 1 this way has the old asset.txt in its
  // cache, where a delta to version 2 finds its base.
  void UpdateAndDownload(ResourcePackage& pkg, const std::string& version) {
    auto manifest = pkg.UpdatePackageManifestAsync(version, 10);
    ASSERT_TRUE(PumpOperation(world_, *manifest));
    ASSERT_EQ(manifest->Status(), EOperationStatus::Succeed) << manifest->Error();
    auto downloader = pkg.CreateResourceDownloader(4, 1);
    downloader->BeginDownload();
    ASSERT_TRUE(PumpOperation(world_, *downloader));
    ASSERT_EQ(downloader->Status(), EOperationStatus::Succeed) << downloader->Error();
  }

  /// The server's manifest of version 2, changed by edit and written back (the package is
  /// unsigned, so the client takes it as it is).
  /// Serves a compressed frame of plain as the asset's stored form, with the manifest naming the
  /// frame's size (so only what it decodes to differs from the asset).
  void ServeStoredFrameOf(const ManifestFile& asset, const std::string& plain) {
    const base::Result<std::string> compressed = CompressBytes(plain, 3);
    ASSERT_TRUE(compressed) << compressed.ErrorText();
    const std::string& frame = *compressed;
    ASSERT_TRUE(base::files::WriteAtomically(ContentFolder() / asset.storedName, frame));
    EditManifest([&](PackageManifest& manifest) {
      for (ManifestFile& file : manifest.files) {
        if (file.fileName == asset.fileName) file.storedSize = static_cast<std::int64_t>(frame.size());
      }
    });
  }

  // Builds a fresh manifest from the parsed one, lets edit change it and finalizes it before
  // writing it out. Call it after version 2 is packed and before the client fetches the manifest,
  // or the client works from the old text. A manifest field added later has to be copied here too,
  // or it falls back to its default.
  void EditManifest(const std::function<void(PackageManifest&)>& edit) {
    const fs::path path = scratch_ / "server" / PackageLayout::ManifestFileName(PACKAGE, "2");
    auto parsed = PackageManifest::Parse(*base::files::ReadAll(path));
    ASSERT_TRUE(parsed) << parsed.ErrorText();
    PackageManifest manifest;
    manifest.packageName = (*parsed)->packageName;
    manifest.packageVersion = (*parsed)->packageVersion;
    manifest.sequence = (*parsed)->sequence;
    manifest.files = (*parsed)->files;
    manifest.assets = (*parsed)->assets;
    edit(manifest);
    ASSERT_TRUE(manifest.Finalize().Ok());
    ASSERT_TRUE(base::files::WriteAtomically(path, manifest.Serialize()));
  }

  /// The entry of asset.txt in version 2, as packed.
  ManifestFile AssetEntry() {
    auto parsed = PackageManifest::Parse(
        *base::files::ReadAll(scratch_ / "server" / PackageLayout::ManifestFileName(PACKAGE, "2")));
    // Returned by value: the parsed manifest goes away at the end of this function, and a
    // reference into it would dangle.
    return (*parsed)->FileOf(*(*parsed)->FindAsset("asset.txt"));
  }

  FaultServer server_{scratch_ / "server"};
};

/// A case: what is done to the server, the manifest or the client's cache before the update to
/// version 2, and which server files of the focus location the client then asks for.
struct TransferCase {
  const char* name;
  bool clientAtVersion1;  // else a fresh install that goes straight to version 2
  // Called after version 2 is packed and before the client asks for it. client is null for a fresh
  // install, which is created only afterwards.
  std::function<void(TransferForms&, const ManifestFile& asset, ResourcePackage* client)> setUp;
  const char* focus;                  // the location watched
  std::vector<TransferForm> fetched;  // the forms the client asks for, in order; the last one succeeds
};

class TransferChoices : public TransferForms, public testing::WithParamInterface<TransferCase> {};

TEST_P(TransferChoices, EndWithAVerifiedCacheWithoutAnError) {
  const TransferCase& test = GetParam();
  Pack("1", {{"asset.txt", ASSET_1}, {"same.bin", SAME}}, false);
  std::shared_ptr<ResourcePackage> pkg;
  if (test.clientAtVersion1) {
    pkg = InitHost();
    UpdateAndDownload(*pkg, "1");
  }
  Pack("2", {{"asset.txt", ASSET_2}, {"same.bin", SAME}, {"fresh.txt", FRESH}, {"noise.bin", NOISE}}, true);
  const ManifestFile asset = AssetEntry();
  // These stop the test when the packer made no compressed form or not exactly one delta; several
  // cases index asset.deltas[0], which must exist.
  ASSERT_EQ(asset.encoding, FileEncoding::Zstd);
  ASSERT_EQ(asset.deltas.size(), 1u);
  test.setUp(*this, asset, pkg.get());
  // A fresh client is initialised only after setUp, so a built-in copy placed there is already in
  // its folder.
  if (!pkg) pkg = InitHost();

  auto manifest = pkg->UpdatePackageManifestAsync("2", 10);
  ASSERT_TRUE(PumpOperation(world_, *manifest));
  ASSERT_EQ(manifest->Status(), EOperationStatus::Succeed) << manifest->Error();
  // A reference into the active manifest, which stays in place for the rest of the test as no
  // further update is made. Its names are the ones the client works from, edits by setUp included.
  const ManifestFile& focus = package::PackageStateOf(*pkg).activeManifest->FileOf(
      *package::PackageStateOf(*pkg).activeManifest->FindAsset(test.focus));
  auto downloader = pkg->CreateResourceDownloader(4, 1);
  // Sizes are bytes on the wire: what the first choice of each file weighs.
  std::int64_t wire = 0;
  // Adds up the expected total file by file: files the client already has are skipped, and for the
  // rest ChooseTransfer is told whether a delta's base is at hand. An asset whose base is missing
  // thus counts with its stored size.
  for (const ManifestFile& file : package::PackageStateOf(*pkg).activeManifest->files) {
    if (package::PackageStateOf(*pkg).IsLocal(file)) continue;
    wire += ChooseTransfer(file, [&](std::string_view name, std::int64_t size) {
              return package::PackageStateOf(*pkg).DeltaBase(name, size).has_value();
            }).wireSize;
  }
  EXPECT_EQ(downloader->TotalDownloadBytes(), wire);
  // A fresh install without a built-in copy fetches same.bin as well, so its compressed files have
  // to save more than the 32,768 bytes subtracted here.
  EXPECT_LT(downloader->TotalDownloadBytes(), package::PackageStateOf(*pkg).activeManifest->TotalSize() - SAME.size());
  std::vector<DownloadErrorData> errors;
  downloader->OnDownloadErrorCallback = [&](const DownloadErrorData& data) { errors.push_back(data); };
  std::optional<DownloadUpdateData> last;
  downloader->OnDownloadUpdateCallback = [&](const DownloadUpdateData& data) { last = data; };
  downloader->BeginDownload();
  ASSERT_TRUE(PumpOperation(world_, *downloader));
  EXPECT_EQ(downloader->Status(), EOperationStatus::Succeed) << downloader->Error();
  // The message after << is evaluated only when the check fails, so errors.front() is not called
  // on an empty list. A form that gives way to the next must not be reported as an error.
  EXPECT_TRUE(errors.empty()) << errors.front().errorInfo;
  // The last report counts every byte fetched, a form given up included in neither figure.
  ASSERT_TRUE(last);
  EXPECT_EQ(last->currentDownloadBytes, last->totalDownloadBytes);
  // The earlier sum in wire is not used again: after a fallback the asset weighs another form, and
  // the total has to follow it.
  EXPECT_EQ(last->totalDownloadBytes, downloader->TotalDownloadBytes());
  EXPECT_EQ(last->currentDownloadCount, last->totalDownloadCount);

  // The forms asked for, each by its own server file.
  auto requests = [&](TransferForm form) {
    // A form the manifest does not offer counts as zero requests: noise.bin has neither deltas nor
    // a stored name, so deltas[0] must not be touched for it.
    switch (form) {
      case TransferForm::Delta:
        return focus.deltas.empty() ? 0 : server_.Requests(focus.deltas[0].name);
      case TransferForm::Stored:
        return focus.storedName.empty() ? 0 : server_.Requests(focus.storedName);
      case TransferForm::Plain:
        return server_.Requests(focus.fileName);
    }
    return 0;
  };
  for (TransferForm form : {TransferForm::Delta, TransferForm::Stored, TransferForm::Plain}) {
    // Compares counts per form, not the order between forms. With {Stored, Stored, Plain} the
    // delta must have no request at all, the stored file at least two and the plain file at least
    // one; more requests for an expected form are accepted.
    const auto expected = std::count(test.fetched.begin(), test.fetched.end(), form);
    if (expected == 0) {
      EXPECT_EQ(requests(form), 0) << "form " << static_cast<int>(form);
    } else {
      EXPECT_GE(requests(form), expected) << "form " << static_cast<int>(form);
    }
  }

  // The clean-up comes after the download because the old asset.txt is the base a delta is rebuilt
  // from. Once the new version is complete the old file is unused, and the audit then has to find
  // nothing to report.
  auto clean = pkg->ClearCacheFilesAsync(EFileClearMode::ClearUnusedBundleFiles);
  ASSERT_TRUE(PumpOperation(world_, *clean));
  EXPECT_EQ(testing_support::AuditCache(*pkg), std::vector<std::string>{});
  EXPECT_EQ(pkg->CreateResourceDownloader(4, 0)->TotalDownloadCount(), 0);
  for (const auto& [location, bytes] : std::map<std::string, std::string>{
           {"asset.txt", ASSET_2}, {"same.bin", SAME}, {"fresh.txt", FRESH}, {"noise.bin", NOISE}}) {
    auto load = pkg->LoadRawFileAsync(location, 0);
    ASSERT_TRUE(PumpOperation(world_, *load));
    EXPECT_EQ(load->GetRawFileData(), bytes) << location;
  }
}

// For cases that need no change. It is a real function because calling an empty std::function
// throws std::bad_function_call.
void Nothing(TransferForms&, const ManifestFile&, ResourcePackage*) {}

/// The app ships version 1 as its built-in copy, made from the server's version 1 as the app's
/// build makes it; returns the copy's folder.
fs::path ShipVersion1(TransferForms& self) {
  // Works on a copy beside the server's folder, so writing the version file does not change what
  // the server offers. Version 2 has been packed by the time a case calls this, hence the copy is
  // told to name version 1.
  const fs::path output = self.ContentFolder().parent_path() / "output-1";
  fs::copy(self.ContentFolder(), output, fs::copy_options::recursive);
  EXPECT_TRUE(base::files::WriteAtomically(output / PackageLayout::VersionFileName("DefaultPackage"), "1"));
  const fs::path builtin = PackageLayout::BuiltinFolder("DefaultPackage");
  const base::Result<BuiltinCopyResult> copied = WriteBuiltinCopy(output, "DefaultPackage", builtin);
  EXPECT_TRUE(copied) << copied.ErrorText();
  // The copy holds the files as they are, and none of their stored forms.
  for (const auto& entry : fs::directory_iterator(builtin)) {
    EXPECT_NE(entry.path().extension(), ".zst") << entry.path();
    EXPECT_NE(entry.path().extension(), ".delta") << entry.path();
  }
  return builtin;
}

// Each row runs the test above once, under the name the last lambda takes from the row. GoogleTest
// wants these names unique and made of letters and digits, so a new row needs a name in that
// style.
INSTANTIATE_TEST_SUITE_P(
    Forms, TransferChoices,
    testing::Values(TransferCase{"Plain", true, Nothing, "noise.bin", {TransferForm::Plain}},
                    TransferCase{"Compressed", true, Nothing, "fresh.txt", {TransferForm::Stored}},
                    TransferCase{"Delta", true, Nothing, "asset.txt", {TransferForm::Delta}},
                    TransferCase{"DeltaWhoseBaseIsNotCached", false, Nothing, "asset.txt", {TransferForm::Stored}},
                    TransferCase{"DeltaFromTheBuiltinCopy",
                                 false,
                                 [](TransferForms& self, const ManifestFile&, ResourcePackage*) { ShipVersion1(self); },
                                 "asset.txt",
                                 {TransferForm::Delta}},
                    TransferCase{"DamagedBaseInTheBuiltinCopy",
                                 false,
                                 [](TransferForms& self, const ManifestFile& asset, ResourcePackage*) {
                                   const fs::path base = ShipVersion1(self) / asset.deltas[0].baseFileName;
                                   std::string bytes = *base::files::ReadAll(base);
                                   // One bit is flipped a third of the way in, so the size still
                                   // matches and only the content is wrong. The delta is still
                                   // asked for, then the stored form, which needs no base.
                                   bytes[bytes.size() / 3] ^= 0x20;
                                   ASSERT_TRUE(base::files::WriteAtomically(base, bytes));
                                 },
                                 "asset.txt",
                                 {TransferForm::Delta, TransferForm::Stored}},
                    TransferCase{"DeltaMissingOnTheServer",
                                 true,
                                 [](TransferForms& self, const ManifestFile& asset, ResourcePackage*) {
                                   self.server_.Script(asset.deltas[0].name, {Reply::Status(404)});
                                 },
                                 "asset.txt",
                                 {TransferForm::Delta, TransferForm::Stored}},
                    TransferCase{"DeltaWhoseRebuiltHashIsWrong",
                                 true,
                                 [](TransferForms& self, const ManifestFile& asset, ResourcePackage*) {
                                   // A sound frame from the right base, to bytes of the right size that are not the file.
                                   std::string other = ASSET_2;
                                   // One bit differs and the length does not, so neither the frame
                                   // nor the size gives the error away; what remains is the hash
                                   // of the rebuilt file.
                                   other[100] ^= 1;
                                   const base::Result<std::string> compressed = CompressDelta(ASSET_1, other, 3);
                                   ASSERT_TRUE(compressed) << compressed.ErrorText();
                                   const std::string& frame = *compressed;
                                   ASSERT_TRUE(base::files::WriteAtomically(self.ContentFolder() / asset.deltas[0].name,
                                                                            frame));
                                   // The manifest has to name the new frame's length, or the
                                   // transfer could be refused for its size before anything is
                                   // rebuilt.
                                   self.EditManifest([&](PackageManifest& manifest) {
                                     for (ManifestFile& file : manifest.files) {
                                       if (file.fileName == asset.fileName)
                                         file.deltas[0].size = static_cast<std::int64_t>(frame.size());
                                     }
                                   });
                                 },
                                 "asset.txt",
                                 {TransferForm::Delta, TransferForm::Stored}},
                    TransferCase{"DamagedBaseInTheCache",
                                 true,
                                 [](TransferForms&, const ManifestFile& asset, ResourcePackage* client) {
                                   const fs::path base =
                                       package::PackageStateOf(*client).cache->FilePath(asset.deltas[0].baseFileName);
                                   std::string bytes = *base::files::ReadAll(base);
                                   bytes[bytes.size() / 3] ^= 0x20;
                                   ASSERT_TRUE(base::files::WriteAtomically(base, bytes));
                                 },
                                 "asset.txt",
                                 {TransferForm::Delta, TransferForm::Stored}},
                    TransferCase{"CompressedStreamCutOnce",
                                 false,
                                 [](TransferForms& self, const ManifestFile& asset, ResourcePackage*) {
                                   // The second request is served in full, so the stored form must
                                   // succeed on its second try; a request for the plain file would
                                   // fail the case.
                                   self.server_.Script(asset.storedName, {Reply::ResetMidBody(), Reply::Serve()});
                                 },
                                 "asset.txt",
                                 {TransferForm::Stored, TransferForm::Stored}},
                    // A form whose transfer is reset every time gives way to the next once its tries are
                    // spent (two here), before the file fails.
                    TransferCase{"CompressedStreamResetEveryTime",
                                 false,
                                 [](TransferForms& self, const ManifestFile& asset, ResourcePackage*) {
                                   // A script of one reply covers both tries here; the cut-once
                                   // case above needs Reply::Serve() as a second entry to let the
                                   // next one through.
                                   self.server_.Script(asset.storedName, {Reply::ResetMidBody()});
                                 },
                                 "asset.txt",
                                 {TransferForm::Stored, TransferForm::Stored, TransferForm::Plain}},
                    TransferCase{"DeltaResetEveryTime",
                                 true,
                                 [](TransferForms& self, const ManifestFile& asset, ResourcePackage*) {
                                   self.server_.Script(asset.deltas[0].name, {Reply::ResetMidBody()});
                                 },
                                 "asset.txt",
                                 {TransferForm::Delta, TransferForm::Delta, TransferForm::Stored}},
                    TransferCase{"DeltaAndCompressedStreamResetEveryTime",
                                 true,
                                 [](TransferForms& self, const ManifestFile& asset, ResourcePackage*) {
                                   // With both smaller forms reset, the client walks through all
                                   // three: two tries each for the delta and the stored form, then
                                   // the plain file, at least five requests.
                                   self.server_.Script(asset.deltas[0].name, {Reply::ResetMidBody()});
                                   self.server_.Script(asset.storedName, {Reply::ResetMidBody()});
                                 },
                                 "asset.txt",
                                 {TransferForm::Delta, TransferForm::Delta, TransferForm::Stored, TransferForm::Stored,
                                  TransferForm::Plain}},
                    TransferCase{"CompressedStreamCorrupt",
                                 false,
                                 [](TransferForms& self, const ManifestFile& asset, ResourcePackage*) {
                                   self.server_.Script(asset.storedName, {Reply::FlippedByte()});
                                 },
                                 "asset.txt",
                                 {TransferForm::Stored, TransferForm::Plain}},
                    TransferCase{"CompressedStreamDecodesToMoreThanItsSize",
                                 false,
                                 [](TransferForms& self, const ManifestFile& asset, ResourcePackage*) {
                                   // The first bytes are the right file and four more follow, so a
                                   // decoder that stopped at the expected size would miss the
                                   // difference.
                                   self.ServeStoredFrameOf(asset, ASSET_2 + "more");
                                 },
                                 "asset.txt",
                                 {TransferForm::Stored, TransferForm::Plain}},
                    TransferCase{"CompressedStreamDecodesToLessThanItsSize",
                                 false,
                                 [](TransferForms& self, const ManifestFile& asset, ResourcePackage*) {
                                   // One byte is missing at the end and the rest is right, so the
                                   // shortage shows only once the frame has ended.
                                   self.ServeStoredFrameOf(asset, ASSET_2.substr(0, ASSET_2.size() - 1));
                                 },
                                 "asset.txt",
                                 {TransferForm::Stored, TransferForm::Plain}}),
    [](const testing::TestParamInfo<TransferCase>& info) { return info.param.name; });

/// The sizes a client at an earlier version downloads, as a diff prints them.
TEST_F(TransferForms, MeasureDownloadCountsDeltasStoredFormsAndPlainBytes) {
  Pack("1", {{"asset.txt", ASSET_1}, {"same.bin", SAME}}, false);
  Pack("2", {{"asset.txt", ASSET_2}, {"same.bin", SAME}, {"fresh.txt", FRESH}, {"noise.bin", NOISE}}, true);
  auto read = [&](const std::string& version) {
    return PackageManifest::Parse(
               *base::files::ReadAll(scratch_ / "server" / PackageLayout::ManifestFileName(PACKAGE, version)))
        .ValueOr(nullptr);
  };
  const auto from = read("1");
  const auto to = read("2");
  const ManifestFile& asset = to->FileOf(*to->FindAsset("asset.txt"));
  const ManifestFile& fresh = to->FileOf(*to->FindAsset("fresh.txt"));
  const DownloadSizes sizes = MeasureDownload(*from, *to);
  EXPECT_EQ(sizes.files, 3u);
  EXPECT_EQ(sizes.deltas, 1u);
  EXPECT_EQ(sizes.uncompressed, static_cast<std::int64_t>(ASSET_2.size() + FRESH.size() + NOISE.size()));
  // noise.bin is stored as it is, so its plain size counts in both sums; the two differ in
  // asset.txt alone, by its stored size or its delta size.
  EXPECT_EQ(sizes.withoutDeltas, asset.storedSize + fresh.storedSize + static_cast<std::int64_t>(NOISE.size()));
  EXPECT_EQ(sizes.withDeltas, asset.deltas[0].size + fresh.storedSize + static_cast<std::int64_t>(NOISE.size()));
  EXPECT_LT(asset.deltas[0].size, asset.storedSize / 10);
  // Nothing to fetch from a version to itself.
  EXPECT_EQ(MeasureDownload(*to, *to).withDeltas, 0);
}

}  // namespace
