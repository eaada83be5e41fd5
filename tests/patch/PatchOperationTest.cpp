/*
 * Checks the patch operation on two levels. The registry tests add small journal-writing
 * procedures to an operation that is never started, and compare the journal with the expected
 * order of enters and exits. The fixture tests run whole patch stages in a stepped world against
 * local web and content servers, then compare the recorded timeline, the raw events and the final
 * state of the operation. Replies and packed content have to be in place before Start, and a
 * changed setting takes effect only at the next StartWorld.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include <hotlaunch/src/patch/AppMetadata.h>
#include <hotlaunch/src/patch/PatchOperation.h>
#include <hotlaunch/src/patch/ProcedureCheckAppUpdate.h>
#include <hotlaunch/src/patch/ProcedureCreateDownloader.h>
#include <hotlaunch/src/patch/ProcedureDownloadFiles.h>
#include <hotlaunch/src/patch/ProcedureFetchMetadata.h>
#include <hotlaunch/src/patch/ProcedureInitPackage.h>
#include <hotlaunch/src/patch/ProcedureUpdateManifest.h>
#include <hotlaunch/src/patch/ProcedureUpdateVersion.h>
#include "tests/patch/PatchFixture.h"
#include "tests/support/CaseName.h"

using namespace hotlaunch;

namespace {

using hotlaunch::PatchOperation;
using hotlaunch::ProcedureBase;
using hotlaunch::ProcedureName;
using package::EPlayMode;
using patch_test::PatchTest;
using testing_support::PrintTo;

/// A procedure that writes its enters and exits into a shared journal.
class JournalProcedure : public ProcedureBase {
 public:
  // The journal is borrowed, not owned, so it must still exist whenever this procedure is entered
  // or left. Several procedures share one journal, which is what makes their relative order
  // visible.
  explicit JournalProcedure(std::vector<std::string>* journal, std::string name)
      : journal_(journal), name_(std::move(name)) {}
  void DoEnter() override { journal_->push_back("enter " + name_); }
  void DoExit() override { journal_->push_back("exit " + name_); }

 private:
  std::vector<std::string>* journal_;
  std::string name_;
};
// The steps are separate types because the registry stores procedures under their type name: two
// objects of one type would compete for a single entry.
class StepA final : public JournalProcedure {
 public:
  explicit StepA(std::vector<std::string>* journal) : JournalProcedure(journal, "A") {}
};
class StepB final : public JournalProcedure {
 public:
  explicit StepB(std::vector<std::string>* journal) : JournalProcedure(journal, "B") {}
};
class StepC final : public JournalProcedure {
 public:
  explicit StepC(std::vector<std::string>* journal) : JournalProcedure(journal, "C") {}
};
// Overrides nothing and needs no constructor arguments, so AddProcedure<Plain>() can build it by
// itself, which it could not do with the journal steps.
class Plain final : public ProcedureBase {};

// An operation for the registry tests, with no window. These tests call its registry directly and
// never hand it to the resource manager, so none of the seven built-in procedures is entered.
std::shared_ptr<PatchOperation> MakeOperation() {
  return std::make_shared<PatchOperation>("DefaultPackage", EPlayMode::OfflinePlayMode, nullptr);
}

TEST(PatchOperationRegistryTest, TheConstructorRegistersTheSevenProceduresAndEntersNone) {
  // Declared before the operation, so it is destroyed after it; the fixture's StopWorld keeps the
  // same order.
  engine::World world;
  auto operation = MakeOperation();
  EXPECT_EQ(operation->PatchPackage(), "DefaultPackage");
  EXPECT_EQ(operation->PlayMode(), EPlayMode::OfflinePlayMode);
  EXPECT_FALSE(operation->PatchUI());
  EXPECT_EQ(operation->Steps(), PatchOperation::ESteps::None);
  EXPECT_EQ(operation->Status(), package::EOperationStatus::None);
  EXPECT_EQ(operation->CurrentProcedure(), nullptr);
  EXPECT_EQ(operation->PreviousProcedure(), nullptr);
  EXPECT_FALSE(operation->RemoteVersion());
  EXPECT_EQ(operation->PackageVersion(), "");
  EXPECT_FALSE(operation->Downloader());
  const std::string names[] = {
      ProcedureName<hotlaunch::ProcedureFetchMetadata>(),  ProcedureName<hotlaunch::ProcedureCheckAppUpdate>(),
      ProcedureName<hotlaunch::ProcedureInitPackage>(),    ProcedureName<hotlaunch::ProcedureUpdateVersion>(),
      ProcedureName<hotlaunch::ProcedureUpdateManifest>(), ProcedureName<hotlaunch::ProcedureCreateDownloader>(),
      ProcedureName<hotlaunch::ProcedureDownloadFiles>(),
  };
  // Pins the form of the keys: the name includes the namespace. The lookup of the bare class name
  // further down must therefore find nothing.
  EXPECT_EQ(names[0], "hotlaunch::ProcedureFetchMetadata");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ProcedureBase* procedure = operation->TryGetProcedure(name);
    ASSERT_NE(procedure, nullptr);
    EXPECT_EQ(procedure->Operation(), operation.get());
    EXPECT_EQ(ProcedureName(*procedure), name);  // the object's name and the type's name agree
  }
  // An unknown or empty name gives null here, while ChangeProcedure and Run throw for one.
  EXPECT_EQ(operation->TryGetProcedure("ProcedureFetchMetadata"), nullptr);
  EXPECT_EQ(operation->TryGetProcedure(""), nullptr);
}

TEST(PatchOperationRegistryTest, TheFirstObjectOfATypeStays) {
  engine::World world;
  auto operation = MakeOperation();
  std::vector<std::string> journal;
  auto first = std::make_shared<StepA>(&journal);
  auto second = std::make_shared<StepA>(&journal);
  operation->AddProcedure(first);
  operation->AddProcedure(second);
  // The second object of the type neither replaces the first nor raises an error.
  EXPECT_EQ(operation->TryGetProcedure(ProcedureName<StepA>()), first.get());
  EXPECT_EQ(second->Operation(), operation.get());  // set, though not stored
  // Nothing is current yet, so this is an enter without an exit, and it reaches the stored object.
  operation->ChangeProcedure<StepA>();
  EXPECT_EQ(operation->CurrentProcedure(), first.get());
  EXPECT_EQ(journal, (std::vector<std::string>{"enter A"}));
  operation->AddProcedure<Plain>();
  EXPECT_NE(operation->TryGetProcedure(ProcedureName<Plain>()), nullptr);
  // Procedures held elsewhere forget an operation that is gone.
  operation.reset();
  EXPECT_EQ(first->Operation(), nullptr);
  // The second object was never stored, so clearing the links by walking the registry alone would
  // leave it with a dangling pointer.
  EXPECT_EQ(second->Operation(), nullptr);
}

TEST(PatchOperationRegistryTest, MisuseRaisesAndChangesNothing) {
  engine::World world;
  auto operation = MakeOperation();
  std::vector<std::string> journal;
  EXPECT_THROW(operation->AddProcedure(nullptr), std::invalid_argument);
  operation->AddProcedure(std::make_shared<StepA>(&journal));
  // Run puts A in both the current and the previous place, so the later checks can compare both
  // with the same pointer.
  operation->Run<StepA>();
  ProcedureBase* current = operation->CurrentProcedure();
  EXPECT_THROW(operation->ChangeProcedure(""), std::invalid_argument);
  EXPECT_THROW(operation->ChangeProcedure("nowhere::Procedure"), std::invalid_argument);
  EXPECT_THROW(operation->Run("nowhere::Procedure"), std::invalid_argument);
  EXPECT_EQ(operation->CurrentProcedure(), current);
  EXPECT_EQ(operation->PreviousProcedure(), current);
  // There is no "exit A": a name has to be resolved before the old procedure is left, or a failed
  // change would leave the operation half switched.
  EXPECT_EQ(journal, (std::vector<std::string>{"enter A"}));
}

// ChangeProcedure exits the previous procedure, not the current one, then moves current into
// previous and enters the new one. As (previous, current) the pairs here run (A,A), (A,B), (B,C),
// (C,A), (A,A), and each exit in the journal is the left member of the pair before the change.
// Code in DoExit must not assume that its procedure was the one just running.
TEST(PatchOperationRegistryTest, ExitGoesToTheProcedureBeforeTheOneLeft) {
  engine::World world;
  auto operation = MakeOperation();
  std::vector<std::string> journal;
  auto a = std::make_shared<StepA>(&journal);
  auto b = std::make_shared<StepB>(&journal);
  auto c = std::make_shared<StepC>(&journal);
  operation->AddProcedure(a);
  operation->AddProcedure(b);
  operation->AddProcedure(c);

  operation->Run<StepA>();  // no exit call
  EXPECT_EQ(operation->PreviousProcedure(), a.get());
  EXPECT_EQ(operation->CurrentProcedure(), a.get());
  operation->ChangeProcedure<StepB>();  // exit of A: Run left it in both places
  EXPECT_EQ(operation->PreviousProcedure(), a.get());
  EXPECT_EQ(operation->CurrentProcedure(), b.get());
  operation->ChangeProcedure<StepC>();                 // exit of A again: the one before B
  operation->ChangeProcedure<StepA>();                 // exit of B
  operation->ChangeProcedure(ProcedureName<StepA>());  // exit of C; A enters itself again
  EXPECT_EQ(journal, (std::vector<std::string>{"enter A", "exit A", "enter B", "exit A", "enter C", "exit B", "enter A",
                                               "exit C", "enter A"}));
  EXPECT_EQ(operation->PreviousProcedure(), a.get());
  EXPECT_EQ(operation->CurrentProcedure(), a.get());
}

// Starting with ChangeProcedure instead of Run leaves the previous place empty for one step
// longer. The pairs are (none,B), (B,A), (A,B), so the first exit comes with the third change and
// A is never exited here.
TEST(PatchOperationRegistryTest, RunWithoutAnEarlierProcedureStillEntersOnChange) {
  engine::World world;
  auto operation = MakeOperation();
  std::vector<std::string> journal;
  operation->AddProcedure(std::make_shared<StepA>(&journal));
  operation->AddProcedure(std::make_shared<StepB>(&journal));
  operation->ChangeProcedure<StepB>();  // nothing was current: no exit
  operation->ChangeProcedure<StepA>();  // previous is none: still no exit
  operation->ChangeProcedure<StepB>();  // exit of B, the one before A
  EXPECT_EQ(journal, (std::vector<std::string>{"enter B", "enter A", "exit B", "enter B"}));
}

TEST_F(PatchTest, SetFinishSendsTheEndOfRunEventsOnce) {
  // Kept in the fixture's member, so that StopWorld releases it before the world. It is never
  // started: SetFinish alone must set the status and send the events.
  operation_ = std::make_shared<PatchOperation>(patch_test::PACKAGE, EPlayMode::OfflinePlayMode, window_);
  operation_->SetFinish();
  EXPECT_EQ(operation_->Status(), package::EOperationStatus::Succeed);
  EXPECT_EQ(operation_->Steps(), PatchOperation::ESteps::Done);
  // The second call must add nothing, so the timeline below still holds a single set of entries.
  operation_->SetFinish();
  EXPECT_EQ(WithoutTimes(timeline_), (std::vector<std::string>{
                                         "event client_renew renew_tag=资源更新完成 renew_time_all=<t> 秒",
                                         "event client_version_check_renew version_check_result=完成更新",
                                         "info Package DefaultPackage patch done !",
                                     }));
  ASSERT_EQ(rawEvents_.size(), 2u);
  EXPECT_EQ(rawEvents_[1], R"(client_version_check_renew	{"version_check_result":"\u5B8C\u6210\u66F4\u65B0"})");
}

TEST_F(PatchTest, TicksChangeNothingAndAbortEndsTheRunAsTheManagerDoes) {
  // A version server that never answers holds the run in its second step.
  web_.Set("/entry", {200, patch_test::METADATA});
  testing_support::SilentListener silent;
  // SetUp has already written the settings once, so the override counts only because StartWorld
  // follows and writes them again.
  settingOverrides_["VersionUrl"] = "http://127.0.0.1:" + std::to_string(silent.Port());
  StartWorld();
  // Host play mode asks for the version file; offline and editor simulation modes skip that
  // request and would not stop here.
  Start(EPlayMode::HostPlayMode);
  // The count stays at one because the version request goes to the silent listener, not to the
  // recording web server.
  ASSERT_TRUE(StepUntil([&] { return web_.Targets().size() == 1 && operation_->Metadata(); }));
  ProcedureBase* current = operation_->CurrentProcedure();
  EXPECT_EQ(current, operation_->TryGetProcedure(ProcedureName<hotlaunch::ProcedureCheckAppUpdate>()));
  const auto before = timeline_;
  // Thirty frames of 1/64 s are about 0.47 s of world time, during which waiting must write
  // nothing to the timeline.
  StepFrames(30);
  EXPECT_EQ(timeline_, before);
  EXPECT_EQ(operation_->CurrentProcedure(), current);
  EXPECT_EQ(operation_->Steps(), PatchOperation::ESteps::Update);
  EXPECT_EQ(operation_->Status(), package::EOperationStatus::Processing);
  operation_->Abort();
  // Abort changes the status alone: the current procedure and Steps stay as they were, so an
  // aborted run must be recognised by its status and not by Steps.
  EXPECT_EQ(operation_->Status(), package::EOperationStatus::Failed);
  EXPECT_EQ(operation_->CurrentProcedure(), current);
  EXPECT_EQ(operation_->Steps(), PatchOperation::ESteps::Update);
}

/// Every status text, progress target, log line and event of a run in host play mode that finds
/// three changed files, in order; the download part is checked entry by entry, since how many
/// progress reports arrive depends on the transfers.
TEST_F(PatchTest, HostRoadWithThreeChangedFiles) {
  // Random bytes, which are stored as they are: the sizes shown are then the files' own.
  std::string big(300 * 1024, '\0');
  // The fixed seed gives the same bytes, and so the same content file name, on each run.
  std::mt19937 random(5);
  for (char& byte : big) byte = static_cast<char>(random());
  const std::map<std::string, std::string> shipped{{"a.txt", "shipped in the app"}, {"Hotfix.dll", "code v1"}};
  // Compared with the shipped set, a.txt is identical, Hotfix.dll has changed, and b.bin and c.txt
  // are new, which makes three downloads.
  const std::map<std::string, std::string> published{
      {"a.txt", "shipped in the app"}, {"Hotfix.dll", "code v2"}, {"b.bin", big}, {"c.txt", "new text"}};
  Pack(BuiltinFolder(), "1.0", shipped);
  // Two different versions meet here: "1.2.0" is the web server's version text and selects the
  // folder, while "2.0" is the version of the package inside it.
  Pack(HostFolder("1.2.0"), "2.0", published);
  // 7 bytes of "code v2", 307200 of b.bin and 8 of "new text" give 307215.
  const std::int64_t totalBytes = static_cast<std::int64_t>(std::string("code v2").size() + big.size() + 8);
  ServeWeb("1.2.0");

  Start(EPlayMode::HostPlayMode);
  ASSERT_TRUE(StepUntilFinished());

  const std::string size = std::to_string(totalBytes);
  // The manifest step's success event comes after the file count and the download status, because
  // the later steps are entered from within the manifest step before it reports.
  const std::vector<std::string> head =
      Then(Requesting(),
           {
               "event client_renew renew_tag=资源更新初始化 renew_msg=资源更新初始化成功",
               "status 检查版本",
               "progress 0.2",
               "status 更新清单",
               "progress 0.3",
               "event client_renew renew_tag=获取资源版本 renew_msg=获取资源版本成功 renew_resource_version_name=2.0",
               "info Found total 3 files that need download ！",
               "event client_renew renew_tag=检测更新文件 renew_resource_size=" + size,
               "status 下载中",
               "event client_renew renew_tag=更新资源清单 renew_msg=更新资源清单成功",
           });
  const std::vector<std::string> tail{
      "event client_renew renew_tag=下载资源文件 renew_time=<t> 秒",
      "event client_renew renew_tag=资源更新完成 renew_time_all=<t> 秒",
      "event client_version_check_renew version_check_result=完成更新",
      "info Package DefaultPackage patch done !",
      "resumed",
  };
  const std::vector<std::string> lines = WithoutTimes(timeline_);
  // Guards the slices below against overlapping, and asks for at least two entries between head
  // and tail.
  ASSERT_GE(lines.size(), head.size() + tail.size() + 2);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(tail.size()), lines.end()), tail);

  // The download: the bar from 0.5 to 0.75 by files, the sizes in the status line.
  std::vector<std::string> allowed;
  for (int done = 0; done <= 3; ++done) {
    // Gives 0.5, about 0.583, about 0.667 and 0.75. The sum is done in float and printed with "{}"
    // as Sample does, because the entries are compared as text.
    const float progress = 0.5f + 0.25f * (static_cast<float>(done) / 3.0f);
    allowed.push_back(fmt::format("progress {}", progress));
  }
  EXPECT_EQ(allowed[3], "progress 0.75");
  const std::string totalText = hotlaunch::UIPatch::GetDisplaySize(totalBytes);
  std::size_t lastAllowed = 0;
  std::string lastProgress;
  for (std::size_t i = head.size(); i < lines.size() - tail.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("progress ", 0) == 0) {
      auto it = std::find(allowed.begin(), allowed.end(), line);
      ASSERT_NE(it, allowed.end()) << line;
      const auto index = static_cast<std::size_t>(it - allowed.begin());
      // Strictly greater is right because Sample records a target only when it changes. An empty
      // lastProgress marks the first report, which may have any index.
      EXPECT_TRUE(lastProgress.empty() || index > lastAllowed) << "the bar moved back: " << line;
      lastAllowed = index;
      lastProgress = line;
    } else {
      EXPECT_EQ(line.rfind("status 下载中  (", 0), 0u) << line;
      // The size test comes first so that the subtraction cannot wrap around; the suffix is the
      // total's text plus two characters, the slash and the closing bracket.
      EXPECT_TRUE(line.size() > totalText.size() + 1 &&
                  line.compare(line.size() - totalText.size() - 2, std::string::npos, "/" + totalText + ")") == 0)
          << line;
    }
  }
  EXPECT_EQ(lastProgress, "progress 0.75");
  EXPECT_EQ(window_->StatusText(), "下载中  (" + totalText + "/" + totalText + ")");
  // The bar ends the patch stage at three quarters, not at full.
  EXPECT_EQ(window_->TargetValue(), 0.75f);

  EXPECT_EQ(operation_->Status(), package::EOperationStatus::Succeed);
  EXPECT_EQ(operation_->Steps(), PatchOperation::ESteps::Done);
  EXPECT_EQ(operation_->PackageVersion(), "2.0");
  EXPECT_EQ(operation_->RemoteVersion(), "1.2.0");
  ASSERT_TRUE(operation_->Downloader());
  EXPECT_EQ(operation_->Downloader()->TotalDownloadCount(), 3);
  EXPECT_EQ(Package()->GetPackageVersion(), "2.0");
  // A fresh downloader finds nothing left, so the three files really are in place and were not
  // merely counted as done.
  EXPECT_EQ(Package()->CreateResourceDownloader(10, 3)->TotalDownloadCount(), 0);
  // One metadata request and one version request, in this order and without repeats.
  EXPECT_EQ(web_.Targets(), (std::vector<std::string>{EntryTarget(), VersionTarget()}));
  auto metadata = operation_->Metadata();
  ASSERT_TRUE(metadata);
  EXPECT_TRUE(metadata->IsSuccess());
  // The reply lists addresses as "channel$address"; the entry for chan-7 is picked, not the first
  // one.
  EXPECT_EQ(metadata->GetUpdateUrl(patch_test::CHANNEL), "https://store.example/hotlaunch");
  EXPECT_EQ(ShownBoxCount(), 0);
  EXPECT_TRUE(engine::Application::OpenedUrls().empty());
  EXPECT_FALSE(engine::Application::QuitRequested());

  auto* init = dynamic_cast<hotlaunch::ProcedureInitPackage*>(
      operation_->TryGetProcedure(ProcedureName<hotlaunch::ProcedureInitPackage>()));
  ASSERT_NE(init, nullptr);
  // Built from the CDN address, the mark and the remote version text. It has to match the layout
  // of HostFolder, or the content server would not find the packed files.
  EXPECT_EQ(init->GetHostServerURL(), cdn_->BaseUrl() + "/patch/m7/1.2.0/StreamingAssets/hotlaunch/DefaultPackage");

  // The events reached the shell's log in the same order and in their exact JSON form.
  std::string expectedLog;
  for (const std::string& event : rawEvents_) expectedLog += event + "\n";
  EXPECT_EQ(testing_support::ScratchFolder::Read(shell_->EventLogPath()), expectedLog);
  // The size travels as a JSON string, in quotes. The timeline cannot show this, since
  // DescribeEvent prints strings without them.
  EXPECT_NE(std::find(rawEvents_.begin(), rawEvents_.end(),
                      "client_renew\t{\"renew_tag\":\"\\u68C0\\u6D4B\\u66F4\\u65B0\\u6587\\u4EF6\","
                      "\"renew_resource_size\":\"" +
                          size + "\"}"),
            rawEvents_.end());
}

struct ModeCase {
  EPlayMode mode;
  const char* name;
};

// Each mode runs in a fixture object of its own, with a new scratch folder and new servers, so
// content packed for one mode cannot satisfy another.
class NothingToDownload : public PatchTest, public testing::WithParamInterface<ModeCase> {};

/// A run that finds everything in place, in every play mode: the two end-of-run events come
/// before the events of the downloader and manifest steps, and the launcher resumes last.
TEST_P(NothingToDownload, FinishesInsideTheManifestStep) {
  const EPlayMode mode = GetParam().mode;
  std::string version;
  // The version reply is set for all modes, so the request list checked at the end shows which
  // modes ask for it.
  ServeWeb("1.2.0");
  switch (mode) {
    case EPlayMode::EditorSimulateMode:
      // Editor simulation reads plain source files, so nothing is packed, and it reports the fixed
      // version "Simulate".
      scratch_.Write("sources/DefaultPackage/Hotfix.dll", "editor code");
      version = "Simulate";
      break;
    case EPlayMode::OfflinePlayMode:
      Pack(BuiltinFolder(), "1.0", {{"Hotfix.dll", "offline code"}});
      version = "1.0";
      break;
    case EPlayMode::HostPlayMode:
      // The same version and bytes go into the app and onto the content server, so the comparison
      // finds no file to fetch.
      Pack(BuiltinFolder(), "2.0", {{"Hotfix.dll", "code"}});
      Pack(HostFolder("1.2.0"), "2.0", {{"Hotfix.dll", "code"}});
      version = "2.0";
      break;
    // Stands for web play mode, the one remaining value in the list of cases. The StreamingAssets
    // path has to point at the content server before Start, since SetUp left it on a local folder.
    default:
      Pack(WebFolder(), "7", {{"Hotfix.dll", "web code"}});
      UseWebStreamingAssets();
      version = "7";
      break;
  }

  Start(mode);
  ASSERT_TRUE(StepUntilFinished());

  // The whole timeline is compared, so an extra status, box or log line fails the test as surely
  // as a missing one.
  EXPECT_EQ(WithoutTimes(timeline_), Then(Requesting(), FinishWithoutDownloads(version)));
  EXPECT_EQ(operation_->Status(), package::EOperationStatus::Succeed);
  EXPECT_EQ(operation_->PackageVersion(), version);
  // The download step is never entered.
  EXPECT_EQ(operation_->CurrentProcedure(),
            operation_->TryGetProcedure(ProcedureName<hotlaunch::ProcedureCreateDownloader>()));
  // Host and web modes fetch the version file; the other two leave RemoteVersion unset and send
  // the metadata request alone.
  const bool checksVersion = mode == EPlayMode::HostPlayMode || mode == EPlayMode::WebPlayMode;
  EXPECT_EQ(operation_->RemoteVersion(), checksVersion ? std::optional<std::string>("1.2.0") : std::nullopt);
  const std::vector<std::string> targets = checksVersion ? std::vector<std::string>{EntryTarget(), VersionTarget()}
                                                         : std::vector<std::string>{EntryTarget()};
  EXPECT_EQ(web_.Targets(), targets);
  EXPECT_EQ(ShownBoxCount(), 0);
}

// A mode added here without a case of its own in the switch would get the web setup from the
// default branch.
INSTANTIATE_TEST_SUITE_P(PlayModes, NothingToDownload,
                         testing::Values(ModeCase{EPlayMode::EditorSimulateMode, "EditorSimulation"},
                                         ModeCase{EPlayMode::OfflinePlayMode, "Offline"},
                                         ModeCase{EPlayMode::HostPlayMode, "Host"},
                                         ModeCase{EPlayMode::WebPlayMode, "Web"}),
                         testing_support::CaseName());

}  // namespace
