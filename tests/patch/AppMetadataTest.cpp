/*
 * Exercises the mapping of a JSON server reply onto optional fields, and the accessors that read
 * those fields. FromJson either yields metadata or fails as Invalid; absent keys stay unset, and
 * the plain string accessors turn them into empty text. The update lookup differs by returning no
 * value when nothing matches. Most tests start from JSON text, while the lookup tests fill the
 * address list directly.
 */
#include <gtest/gtest.h>

#include <set>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/src/patch/AppMetadata.h>

using namespace hotlaunch;

namespace {

using hotlaunch::AppMetadata;

// Builds metadata without going through JSON. The message has to be emplaced first, because the
// address list lives inside that optional; the status stays unset, which the update lookup does
// not mind.
AppMetadata WithUrls(std::vector<std::optional<std::string>> urls) {
  AppMetadata metadata;
  metadata.message.emplace();
  metadata.message->res_url_list = std::move(urls);
  return metadata;
}

TEST(AppMetadataTest, MapsEveryFieldOfTheReply) {
  // The reply also carries "unknown_key" and "extra", which have no field to go to: keys the
  // mapping does not know are skipped and do not fail the parse.
  const AppMetadata metadata = *AppMetadata::FromJson(R"({
    "status": "success",
    "message": {
      "mark_type": "m7", "platform_name": "android", "channel_name": "official", "version": "7.1",
      "server_list": [{"ip": "10.0.0.1", "port": "7001"}, {"ip": "10.0.0.2", "port": "7002"}],
      "res_url_list": ["a$x", null, "b$y"], "notice_url_list": ["n1", "n2"], "get_role_list": "roles",
      "recharge_list": ["r1"], "unknown_key": [1, 2]
    },
    "extra": true
  })");
  ASSERT_TRUE(metadata.message);
  const auto& content = *metadata.message;
  EXPECT_EQ(metadata.status, "success");
  EXPECT_EQ(content.mark_type, "m7");
  EXPECT_EQ(content.platform_name, "android");
  EXPECT_EQ(content.channel_name, "official");
  EXPECT_EQ(content.version, "7.1");
  ASSERT_TRUE(content.server_list);
  ASSERT_EQ(content.server_list->size(), 2u);
  EXPECT_EQ((*content.server_list)[1].ip, "10.0.0.2");
  EXPECT_EQ((*content.server_list)[1].port, "7002");
  // A null inside the list keeps its place as an empty optional and is not dropped, so code
  // walking the list must expect entries without a value.
  EXPECT_EQ(content.res_url_list, (std::vector<std::optional<std::string>>{"a$x", std::nullopt, "b$y"}));
  EXPECT_EQ(content.get_role_list, "roles");
  EXPECT_TRUE(metadata.IsSuccess());
  EXPECT_EQ(metadata.Version(), "7.1");
  // The list holds "n1" and "n2"; the accessor hands out the first entry.
  EXPECT_EQ(metadata.NoticeUrl(), "n1");
  EXPECT_EQ(metadata.RechargeUrl(), "r1");
  EXPECT_EQ(metadata.RoleUrl(), "roles");
  EXPECT_EQ(metadata.MarkType(), "m7");
}

TEST(AppMetadataTest, MissingKeysLeaveFieldsNoneAndAccessorsEmpty) {
  const AppMetadata bare = *AppMetadata::FromJson("{}");
  EXPECT_FALSE(bare.status);
  EXPECT_FALSE(bare.message);
  EXPECT_FALSE(bare.IsSuccess());
  EXPECT_EQ(bare.Version(), "");
  EXPECT_EQ(bare.NoticeUrl(), "");
  EXPECT_EQ(bare.RechargeUrl(), "");
  EXPECT_EQ(bare.RoleUrl(), "");
  EXPECT_EQ(bare.MarkType(), "");
  // No match is reported as nullopt and not as "", because an empty address can be a real match.
  EXPECT_EQ(bare.GetUpdateUrl("a"), std::nullopt);
  EXPECT_EQ(bare.GetAccountAddress(), "");

  // A present but empty list must give the same empty text as a missing one, so the accessors
  // cannot read the first element without checking.
  const AppMetadata empty = *AppMetadata::FromJson(R"({"status": "success", "message": {"notice_url_list": [],
                                                   "recharge_list": [], "server_list": []}})");
  EXPECT_TRUE(empty.IsSuccess());
  EXPECT_EQ(empty.NoticeUrl(), "");
  EXPECT_EQ(empty.RechargeUrl(), "");
  EXPECT_EQ(empty.Version(), "");
  EXPECT_EQ(empty.GetAccountAddress(), "");
}

TEST(AppMetadataTest, IsSuccessNeedsTheExactStatusAndAPayload) {
  // The status comparison is case-sensitive, and a null message counts as no message, whereas an
  // empty object is enough of a payload.
  EXPECT_FALSE(AppMetadata::FromJson(R"({"status": "Success", "message": {}})")->IsSuccess());
  EXPECT_FALSE(AppMetadata::FromJson(R"({"status": "fail", "message": {}})")->IsSuccess());
  EXPECT_FALSE(AppMetadata::FromJson(R"({"status": "success"})")->IsSuccess());
  EXPECT_FALSE(AppMetadata::FromJson(R"({"status": "success", "message": null})")->IsSuccess());
  EXPECT_TRUE(AppMetadata::FromJson(R"({"status": "success", "message": {}})")->IsSuccess());
}

TEST(AppMetadataTest, RepliesThatDoNotMapAreInvalid) {
  // Types are not converted: a numeric port, a numeric status or a string in place of a list fails
  // the whole reply. A bare null document is refused too, although null is accepted as the value
  // of "message".
  for (const char* text : {"", "not json", "[]", "null", "\"text\"", R"({"status": 5})",
                           R"({"message": {"server_list": [{"ip": "1", "port": 7001}]}})",
                           R"({"message": {"notice_url_list": "n1"}})", R"({"message": []})"}) {
    SCOPED_TRACE(text);
    const auto parsed = AppMetadata::FromJson(text);
    EXPECT_FALSE(parsed);
    EXPECT_EQ(parsed.Kind(), base::ErrorKind::Invalid) << parsed.ErrorText();
  }
}

TEST(AppMetadataTest, GetUpdateUrlTakesTheFirstEntryOfExactlyTwoPieces) {
  // Each entry is split at the dollar sign into a key and an address, so "b$y" answers "y" for the
  // key "b".
  const AppMetadata two = WithUrls({"a$x", "b$y"});
  EXPECT_EQ(two.GetUpdateUrl("b"), "y");
  EXPECT_EQ(two.GetUpdateUrl("a"), "x");
  EXPECT_EQ(two.GetUpdateUrl("c"), std::nullopt);
  EXPECT_EQ(two.GetUpdateUrl(""), std::nullopt);
  EXPECT_EQ(two.GetUpdateUrl("B"), std::nullopt);  // case-sensitive

  // Splitting "b$y$z" gives three pieces and "by" gives one, so neither entry can match.
  EXPECT_EQ(WithUrls({"b$y$z"}).GetUpdateUrl("b"), std::nullopt);
  EXPECT_EQ(WithUrls({"by"}).GetUpdateUrl("by"), std::nullopt);
  // Null and empty entries are passed over without ending the search, and of two entries with the
  // same key the earlier wins.
  EXPECT_EQ(WithUrls({std::nullopt, "", "b$first", "b$second"}).GetUpdateUrl("b"), "first");
  EXPECT_EQ(WithUrls({"b$"}).GetUpdateUrl("b"), "");  // an empty address is still the match
  // An empty key finds nothing, even where an entry has an empty piece before the dollar sign.
  EXPECT_EQ(WithUrls({"$y"}).GetUpdateUrl(""), std::nullopt);
  AppMetadata noList;
  noList.message.emplace();
  EXPECT_EQ(noList.GetUpdateUrl("b"), std::nullopt);
}

TEST(AppMetadataTest, GetAccountAddressPicksEachServerAtRandom) {
  engine::World world;
  // This reply has no status, so picking an address does not depend on IsSuccess.
  const AppMetadata one =
      *AppMetadata::FromJson(R"({"message": {"server_list": [{"ip": "10.0.0.1", "port": "7001"}]}})");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(one.GetAccountAddress(), "10.0.0.1:7001");

  const AppMetadata three = *AppMetadata::FromJson(R"({"message": {"server_list": [
      {"ip": "a", "port": "1"}, {"ip": "b", "port": "2"}, {"ip": "c", "port": "3"}]}})");
  // The fixed seed makes the draws repeatable, so the test cannot pass on one run and fail on the
  // next.
  engine::Random::InitState(7);
  std::set<std::string> seen;
  // With three equally likely servers, the chance that 200 draws miss one is about 2 in 10^35. The
  // set comparison also catches a pick outside the list or a port paired with the wrong ip.
  for (int i = 0; i < 200; ++i) seen.insert(three.GetAccountAddress());
  EXPECT_EQ(seen, (std::set<std::string>{"a:1", "b:2", "c:3"}));

  const AppMetadata partial = *AppMetadata::FromJson(R"({"message": {"server_list": [{"ip": "10.0.0.1"}]}})");
  // A missing port becomes empty text, but the colon is still written.
  EXPECT_EQ(partial.GetAccountAddress(), "10.0.0.1:");
}

TEST(AppMetadataTest, RoleUrlIsTheStringUnchanged) {
  const AppMetadata metadata = *AppMetadata::FromJson(R"({"message": {"get_role_list": " a, b "}})");
  EXPECT_EQ(metadata.RoleUrl(), " a, b ");
}

}  // namespace
