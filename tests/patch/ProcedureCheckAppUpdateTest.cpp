/*
 * Steps the patch flow frame by frame against a local web server and checks what happens when the
 * published version text is newer, malformed or unobtainable. A test publishes replies, calls
 * Start, steps until a given box shows, and compares the timeline, a recorded list of status, log,
 * box and click lines, with the expected order. PressOK answers the box and sets the flow going
 * again, so the next reply has to be published before the press. The last test runs the host as a
 * child process instead and looks for the same steps in its trace.
 */
#include <gtest/gtest.h>

#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/src/patch/ProcedureCheckAppUpdate.h>
#include "tests/patch/PatchFixture.h"

using namespace hotlaunch;

namespace {

using package::EPlayMode;
using patch_test::PatchTest;

// StepUntilBox and PressOK look the box up by this text, and the expected timeline lines are built
// from it, so it must equal the shown text exactly, including the one ASCII comma among the
// full-width marks.
constexpr const char* NEWER_BOX = "检测到新版本，请先更新客户端, 保证正常游戏体验！";
// The query with its "?" and "&" has to arrive unaltered in OpenedUrls and in the trace.
constexpr const char* STORE = "https://store.example/app?id=7&from=hotlaunch";

class ProcedureCheckAppUpdateTest : public PatchTest {
 protected:
  // The target as the server records it, query included. Replies are registered under the bare
  // path "/update", so the query plays no part in choosing one.
  std::string UpdateTarget() const { return std::string("/update?op_id=") + patch_test::CHANNEL; }
  // Puts the same 2.0 package in the builtin folder and on the host, so a run that gets past the
  // version check has nothing to download and ends with FinishWithoutDownloads("2.0").
  void PublishNothingNew() {
    Pack(BuiltinFolder(), "2.0", {{"Hotfix.dll", "code"}});
    Pack(HostFolder("1.2.0"), "2.0", {{"Hotfix.dll", "code"}});
  }
};

TEST_F(ProcedureCheckAppUpdateTest, AFailedVersionRequestShowsItsBoxAndOKFetchesTheFileAgain) {
  PublishNothingNew();
  // Only the entry gets a reply here; the version file has none, so its request is the one that
  // fails.
  web_.Set("/entry", {200, patch_test::METADATA});
  Start(EPlayMode::HostPlayMode);
  ASSERT_TRUE(StepUntilBox("请求版本文件失败，请重试！"));
  // A retry made without the OK would add lines to the timeline during these frames and break the
  // comparison below.
  StepFrames(10);
  EXPECT_EQ(
      Abbreviated(timeline_, {"warning Exception: "}),
      Then(Requesting(), {"error Server Error StackTrace", "warning Exception: …", "box 请求版本文件失败，请重试！"}));
  // A failed request leaves neither a version text nor a package behind.
  EXPECT_FALSE(operation_->RemoteVersion());
  EXPECT_FALSE(Package());

  // Cleared so that the next comparison covers the retry alone, beginning with the click.
  timeline_.clear();
  ServeWeb("1.2.0");
  PressOK("请求版本文件失败，请重试！");
  ASSERT_TRUE(StepUntilFinished());
  EXPECT_EQ(WithoutTimes(timeline_), Then({"click 请求版本文件失败，请重试！"}, FinishWithoutDownloads("2.0")));
  // OK returns to the version request, not to the start of the flow: the entry is fetched once,
  // the version file twice.
  EXPECT_EQ(web_.Targets(), (std::vector<std::string>{EntryTarget(), VersionTarget(), VersionTarget()}));
  EXPECT_EQ(operation_->RemoteVersion(), "1.2.0");
}

/// Every malformed version text shows "版本检测失败" with the text already kept as RemoteVersion;
/// each OK reads the file anew, and a good one lets the run go on.
TEST_F(ProcedureCheckAppUpdateTest, AVersionTextThatDoesNotParseShowsTheCheckFailedBox) {
  PublishNothingNew();
  // A valid text is two to four dot-separated numbers from 0 to 2147483647, with nothing around
  // them. So "1" has too few parts and "1.2.3.4.5" too many, "1..2" has an empty part,
  // "1.99999999999" is out of range, and signs, spaces and a trailing line break are refused
  // rather than trimmed.
  const std::vector<std::string> malformed{
      "1", "1.2.0\n", "v1.2", "1.2.3.4.5", "1.-2", "+1.2", "1.99999999999", "1..2", " 1.2", "1.2/../..", "",
  };
  ServeWeb(malformed[0]);
  Start(EPlayMode::HostPlayMode);
  for (std::size_t i = 0; i < malformed.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(malformed[i]));
    ASSERT_TRUE(StepUntilBox("版本检测失败"));
    EXPECT_EQ(operation_->RemoteVersion(), malformed[i]);
    const auto errors = Only("error");
    // The timeline is cleared in each pass, so exactly one error belongs to the current text.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("error [CheckAppUpdate] 逻辑异常: the version ", 0), 0u) << errors[0];
    // Matters for "1.2.0\n": the message names the text but must not carry its raw line break, or
    // one log entry would spread over two lines.
    EXPECT_EQ(errors[0].find('\n'), std::string::npos);
    EXPECT_EQ(timeline_.back(), "box 版本检测失败");
    EXPECT_FALSE(Package()) << "the package is never initialised from a bad version";
    timeline_.clear();
    // The next text is published before the press because OK triggers the request. After the last
    // of the eleven bad texts "1.2.0" is served, which ends the loop with a run that can finish.
    ServeWeb(i + 1 < malformed.size() ? malformed[i + 1] : "1.2.0");
    PressOK("版本检测失败");
  }
  ASSERT_TRUE(StepUntilFinished());
  EXPECT_EQ(WithoutTimes(timeline_), Then({"click 版本检测失败"}, FinishWithoutDownloads("2.0")));
  // One entry request, eleven bad version files and the good one make 13.
  EXPECT_EQ(web_.Targets().size(), 1 + malformed.size() + 1);
}

TEST_F(ProcedureCheckAppUpdateTest, AnInstalledVersionThatDoesNotParseShowsTheCheckFailedBoxToo) {
  PublishNothingNew();
  // The published version is fine in this test; the installed one is what fails to parse, and the
  // error quotes it.
  engine::HostEmulation::SetAppVersion("dev");
  web_.Set("/entry", {200, patch_test::METADATA});
  web_.Set(VersionTarget(), {200, "1.2.0"});
  Start(EPlayMode::HostPlayMode);
  ASSERT_TRUE(StepUntilBox("版本检测失败"));
  EXPECT_EQ(Only("error"),
            (std::vector<std::string>{"error [CheckAppUpdate] 逻辑异常: the version \"dev\" is not two to "
                                      "four dot-separated numbers from 0 to 2147483647"}));
  // The retry reads the installed version anew. 1.2.3 against the published 1.2.0 has the same
  // minor number, so the run goes on without the store.
  engine::HostEmulation::SetAppVersion("1.2.3");
  PressOK("版本检测失败");
  ASSERT_TRUE(StepUntilFinished());
}

TEST_F(ProcedureCheckAppUpdateTest, ANewerMinorVersionLeadsToTheStorePageAndQuits) {
  ServeWeb("1.3.0");
  // A failure code with an address still opens the address.
  web_.Set("/update", {200, std::string(R"({"code": -1, "msg": "ignored", "channel_url": ")") + STORE + "\"}"});
  Start(EPlayMode::HostPlayMode);
  ASSERT_TRUE(StepUntilBox(NEWER_BOX));
  // The box waits for the player: a second box or a step taken without the OK would show up in the
  // timeline.
  StepFrames(10);
  EXPECT_EQ(timeline_, Then(Requesting(), {std::string("box ") + NEWER_BOX}));
  EXPECT_EQ(operation_->RemoteVersion(), "1.3.0");

  timeline_.clear();
  PressOK(NEWER_BOX);
  ASSERT_TRUE(StepUntil([] { return engine::Application::QuitRequested(); }));
  // Frames after the quit request show that the flow stays put: the address is opened once and no
  // line follows it.
  StepFrames(10);
  EXPECT_EQ(timeline_,
            (std::vector<std::string>{std::string("click ") + NEWER_BOX, std::string("open-url\t") + STORE}));
  EXPECT_EQ(engine::Application::OpenedUrls(), (std::vector<std::string>{STORE}));
  EXPECT_EQ(web_.Targets(), (std::vector<std::string>{EntryTarget(), VersionTarget(), UpdateTarget()}));
  // Nothing of the resources was patched, and the run never finishes.
  EXPECT_FALSE(Package());
  // The operation neither succeeds nor fails, as it is left waiting while the application quits.
  EXPECT_EQ(operation_->Status(), package::EOperationStatus::Processing);
  EXPECT_EQ(ShownBoxCount(), 0);
}

/// Each failure of the store address request shows its box; each OK checks the version again,
/// which shows the new-version box again, whose OK asks for the address again.
TEST_F(ProcedureCheckAppUpdateTest, StoreAddressFailuresShowTheirBoxesAndStartTheCheckAgain) {
  ServeWeb("1.3");
  web_.Set("/update", {500, "down"});
  Start(EPlayMode::HostPlayMode);
  ASSERT_TRUE(StepUntilBox(NEWER_BOX));

  // One pass of the loop below: the reply to serve, the log lines it causes and the box it ends
  // in.
  struct Row {
    patch_test::WebServer::Reply reply;  // the reply that the next press of OK on the new-version box meets
    // Expected between the click and the box, in this order; the exception text of a failed
    // request is cut to "…".
    std::vector<std::string> lines;
    std::string box;
  };
  // When a reply parses but gives no usable address, the log names the request's own URL, so it is
  // built once here.
  const std::string address = web_.Url(UpdateTarget());
  // Built by a function: GCC 12 misreads the strings of nested braced aggregates as uninitialised.
  auto Answer = [](int status, std::string body) {
    patch_test::WebServer::Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
  };
  std::vector<Row> rows = {
      {Answer(500, "down"),
       {"error Server Error StackTrace", "warning [ChannelResponse] 请求失败: Exception: …"},
       "强更地址请求失败，请重试！"},
      {Answer(200, "not json"),
       {"error [ChannelResponse] 数据解析异常: the text is not valid JSON"},
       "强更地址请求失败：解析异常！"},
      {Answer(200, R"({"code": 0, "msg": "ok", "channel_url": 7})"),
       {"error [ChannelResponse] 数据解析异常: channel_url: expected a string, got an integer"},
       "强更地址请求失败：解析异常！"},
      {Answer(200, R"({"code": 0, "msg": "ok", "channel_url": ""})"),
       {"error [Update App] 强更地址请求失败: " + address},
       "强更地址请求失败：返回地址为空！"},
      {Answer(200, R"({"code": 0, "msg": "ok"})"),
       {"error [Update App] 强更地址请求失败: " + address},
       "强更地址请求失败：返回地址为空！"},
      // An address with a line break is no address; it would also forge lines of the host's trace.
      {Answer(200, R"({"code": 0, "channel_url": "https://store.example/\nopen-url\tevil"})"),
       {"error [ChannelResponse] 数据解析异常: channel_url: the address holds a control character"},
       "强更地址请求失败：解析异常！"},
  };
  // Only https: and the stores' own schemes are opened; any other address is an address failure.
  for (const char* refused : {"file:///data/data/com.game/shared_prefs/a.xml", "intent://scan/#Intent;scheme=zxing;end",
                              "javascript:alert(1)", "http://store.example/app", "content://media/x",
                              "https:", "//store.example/app", "ftp://store.example/app", "market:details?id=x"}) {
    rows.push_back(
        {Answer(200, std::string(R"({"code": 0, "channel_url": ")") + refused + "\"}"),
         {"error [Update App] 强更地址请求失败: " + address,
          std::string("error [Update App] not opened: the address is not https:, market: or itms-apps:: ") + refused},
         "强更地址请求失败：返回地址为空！"});
  }
  // A pass begins and ends with the new-version box showing, which lets the rows run one after
  // another in a single operation.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.box + " after " + row.reply.body);
    web_.Set("/update", row.reply);
    timeline_.clear();
    PressOK(NEWER_BOX);
    ASSERT_TRUE(StepUntilBox(row.box));
    std::vector<std::string> expected{std::string("click ") + NEWER_BOX};
    expected.insert(expected.end(), row.lines.begin(), row.lines.end());
    expected.push_back("box " + row.box);
    // The prefix occurs in the first row only, so the lines of the other rows are compared in
    // full.
    EXPECT_EQ(Abbreviated(timeline_, {"warning [ChannelResponse] 请求失败: Exception: "}), expected);
    EXPECT_TRUE(engine::Application::OpenedUrls().empty());
    EXPECT_FALSE(engine::Application::QuitRequested());

    timeline_.clear();
    PressOK(row.box);
    ASSERT_TRUE(StepUntilBox(NEWER_BOX));
    // The way back from a failure is short: the version check runs again without a new entry
    // request or an error, and the next line is the new-version box.
    EXPECT_EQ(timeline_, (std::vector<std::string>{"click " + row.box, std::string("box ") + NEWER_BOX}));
  }
  web_.Set("/update", {200, std::string(R"({"code": 0, "msg": "ok", "channel_url": ")") + STORE + "\"}"});
  PressOK(NEWER_BOX);
  ASSERT_TRUE(StepUntil([] { return engine::Application::QuitRequested(); }));
  EXPECT_EQ(engine::Application::OpenedUrls(), (std::vector<std::string>{STORE}));
  // The entry and the first version file; per row the address, then the version file again; the
  // good address last.
  const auto targets = web_.Targets();
  // With 6 written rows and 9 refused addresses there are 15 rows: 2 + 30 + 1 = 33 requests, made
  // up of one entry, 16 version files and 16 addresses.
  ASSERT_EQ(targets.size(), 2 + 2 * std::size(rows) + 1);
  EXPECT_EQ(std::count(targets.begin(), targets.end(), VersionTarget()), static_cast<long>(std::size(rows)) + 1);
  EXPECT_EQ(std::count(targets.begin(), targets.end(), UpdateTarget()), static_cast<long>(std::size(rows)) + 1);
}

class StoreSchemeTest : public ProcedureCheckAppUpdateTest, public testing::WithParamInterface<const char*> {};

TEST_P(StoreSchemeTest, TheStoresOwnSchemesAndHttpsAreOpened) {
  ServeWeb("1.3.0");
  web_.Set("/update", {200, std::string(R"({"code": 0, "channel_url": ")") + GetParam() + "\"}"});
  Start(EPlayMode::HostPlayMode);
  ASSERT_TRUE(StepUntilBox(NEWER_BOX));
  PressOK(NEWER_BOX);
  ASSERT_TRUE(StepUntil([] { return engine::Application::QuitRequested(); }));
  EXPECT_EQ(engine::Application::OpenedUrls(), (std::vector<std::string>{GetParam()}));
}

INSTANTIATE_TEST_SUITE_P(Schemes, StoreSchemeTest,
                         testing::Values("market://details?id=com.example.game", "itms-apps://apps.apple.com/app/id1",
                                         "https://store.example/app", "HTTPS://Store.Example/app"));

TEST_F(ProcedureCheckAppUpdateTest, WithoutAChannelIdTheAddressEndsAfterOpId) {
  // The shell gets an empty property map, so there is no channel id to be found.
  native::AppShell::Use(
      std::make_shared<native::DesktopShell>(std::map<std::string, std::string, std::less<>>{}, scratch_ / "sandbox"));
  // An id read earlier would otherwise still be served from the cache and end up in the address.
  hotlaunch::ChannelUtil::ResetCache();
  ServeWeb("1.3.0");
  web_.Set("/update", {200, std::string(R"({"channel_url": ")") + STORE + "\"}"});
  Start(EPlayMode::WebPlayMode);
  ASSERT_TRUE(StepUntilBox(NEWER_BOX));
  PressOK(NEWER_BOX);
  ASSERT_TRUE(StepUntil([] { return engine::Application::QuitRequested(); }));
  // The parameter stays in the query with an empty value instead of being dropped.
  EXPECT_EQ(web_.Targets().back(), "/update?op_id=");
}

TEST_F(ProcedureCheckAppUpdateTest, OnlyTheMinorNumberDecides) {
  // Only the second numbers are compared: 3 against 2 is newer, 0 against 9 is not although 2.0
  // has the higher major number, and 2 against 2 is not, whatever the other parts say.
  struct Case {
    const char* remote;
    const char* installed;
    bool newer;
  } cases[] = {{"1.3", "1.2.5", true}, {"2.0", "1.9", false}, {"1.2.7", "1.2.3", false}, {"9.2.9.9", "1.2.0.0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.remote) + " against " + c.installed);
    // A fresh world for each case, since the first one leaves its box open and the following ones
    // expect no box at all.
    StartWorld();
    engine::HostEmulation::SetAppVersion(c.installed);
    ServeWeb(c.remote);
    Pack(WebFolder(), "7", {{"Hotfix.dll", "web code"}});
    UseWebStreamingAssets();
    Start(EPlayMode::WebPlayMode);
    if (c.newer) {
      ASSERT_TRUE(StepUntilBox(NEWER_BOX));
    } else {
      ASSERT_TRUE(StepUntilFinished());
      EXPECT_EQ(ShownBoxCount(), 0);
    }
    // The text is kept whichever way the decision falls.
    EXPECT_EQ(operation_->RemoteVersion(), c.remote);
  }
}

}  // namespace

namespace {

/// The whole host: a project whose first scene holds the launcher in host play mode, against the
/// tests' web server announcing a newer app. The host presses OK itself, prints the opened address
/// in its trace, and exits with 0 once the application quits.
TEST(ForcedUpdateHostTest, TheHostOpensTheStorePageAndExitsWithZero) {
  testing_support::ScratchFolder project;
  patch_test::WebServer web;
  web.Set("/entry", {200, patch_test::METADATA});
  web.Set(std::string("/version/") + patch_test::MARK + "/Version.txt", {200, "1.3.0"});
  web.Set("/update", {200, std::string(R"({"code": 0, "msg": "ok", "channel_url": ")") + STORE + "\"}"});

  // Copied before the settings are written, so that the GameSetting.json of this test is the one
  // that stays.
  std::filesystem::copy(std::filesystem::path(HOTLAUNCH_SOURCE_DIR) / "demo" / "Resources", project / "Resources",
                        std::filesystem::copy_options::recursive);
  // Both entry addresses lead to the test server, so the host reaches it whichever one the
  // settings select.
  nlohmann::json setting = {
      {"InternalNetWebURL", web.Url("/entry")},
      {"OuterNetWebURL", web.Url("/entry")},
      {"UseInternal", true},
      {"VersionUrl", web.Url("/version")},
      {"CDNUrl", web.Url("/cdn")},
      {"AppUpdateUrl", web.Url("/update")},
      {"Mark", patch_test::MARK},
      {"DefaultPackage", patch_test::PACKAGE},
  };
  project.Write("Resources/GameSetting.json", setting.dump());
  // The installed 1.2.3 is older than the served 1.3.0 by its minor number, and the channel id has
  // to turn up as op_id in the last request.
  project.Write("app.json", R"({"productName": "forced update", "version": "1.2.3", "firstScene": "Scenes/Main.json",
                                "properties": {"OV_CHANNEL_ID": "chan-7"}})");
  project.Write(
      "Scenes/Main.json",
      R"({"objects": [{"name": "Launcher", "components": [{"type": "Launcher", "PlayMode": "HostPlayMode"}]}]})");

  // The time limit ends a host that hangs, which also ends the reading loop below. The sandbox
  // lies inside the scratch project.
  testing_support::ChildProcess host({testing_support::HostBinary().string(), "run", "--project",
                                      project.Path().string(), "--sandbox", (project / "sandbox").string(),
                                      "--headless", "--fast", "--auto-ok", "1", "--max-seconds",
                                      std::to_string(testing_support::HANG_GUARD.count())});
  std::vector<std::string> trace;
  while (auto line = host.ReadLine()) trace.push_back(*line);
  // Waited for only after the output has been read to its end, as a child blocked on a full pipe
  // would not exit.
  EXPECT_EQ(host.Wait(), 0);
  auto find = [&](const std::string& line) { return std::find(trace.begin(), trace.end(), line); };
  const auto box = find(std::string("msgbox\t") + NEWER_BOX);
  const auto click = find(std::string("click\t") + NEWER_BOX);
  const auto opened = find(std::string("open-url\t") + STORE);
  // Each line has to be found before positions are compared, because the end iterator would make
  // the order checks below meaningless.
  ASSERT_NE(box, trace.end()) << testing::PrintToString(trace);
  ASSERT_NE(click, trace.end()) << testing::PrintToString(trace);
  ASSERT_NE(opened, trace.end()) << testing::PrintToString(trace);
  // Iterators into the trace compare by position, so these two checks prove the order of box,
  // click and opened address.
  EXPECT_LT(box, click);
  EXPECT_LT(click, opened);
  EXPECT_EQ(web.Targets().back(), "/update?op_id=chan-7");
}

}  // namespace
