#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hotlaunch/platform/json/JsonRecord.h>

namespace hotlaunch {

/// One game server address as the web server sends it; both parts are strings.
struct ServerInfo {
  std::optional<std::string> ip;
  std::optional<std::string> port;
};
HOTLAUNCH_JSON_FIELDS(ServerInfo, ip, port)

/// The payload of the app metadata. Field names are the JSON keys, exactly as the server sends
/// them; a missing key leaves a field none.
struct MetadataContent {
  /// The tag the server answered for (the request's mark type).
  std::optional<std::string> mark_type;
  std::optional<std::string> platform_name;
  std::optional<std::string> channel_name;
  /// Version text of the configuration.
  std::optional<std::string> version;
  /// Game servers to choose from.
  std::optional<std::vector<ServerInfo>> server_list;
  /// Download addresses per distribution channel, each "<channel id>$<address>".
  std::optional<std::vector<std::optional<std::string>>> res_url_list;
  /// Notice pages; the first one is used.
  std::optional<std::vector<std::string>> notice_url_list;
  /// The role-list address: one string despite its name.
  std::optional<std::string> get_role_list;
  /// Recharge pages; the first one is used.
  std::optional<std::vector<std::string>> recharge_list;
};
HOTLAUNCH_JSON_FIELDS(MetadataContent, mark_type, platform_name, channel_name, version, server_list, res_url_list,
                      notice_url_list, get_role_list, recharge_list)

/// The app configuration fetched from the game's web server at start, kept on the launcher for the
/// game logic. The accessors never change the record.
class AppMetadata {
 public:
  /// "success" when the server delivered the data.
  std::optional<std::string> status;
  std::optional<MetadataContent> message;

  /// Maps the JSON reply of the web server, or says why a reply is not a JSON object of this shape.
  [[nodiscard]] static base::Result<AppMetadata> FromJson(std::string_view text);

  /// True when status is exactly "success" and there is a payload.
  bool IsSuccess() const;
  /// The payload's version; empty when there is none.
  std::string Version() const;
  /// The first notice page; empty when there is none.
  std::string NoticeUrl() const;
  /// The first recharge page; empty when there is none.
  std::string RechargeUrl() const;
  /// The role-list address; empty when there is none.
  std::string RoleUrl() const;
  /// The tag the server answered for; empty when there is none.
  std::string MarkType() const;

  /// The download address of a channel: the part after "$" of the first entry that is exactly
  /// "<channelId>$<address>" (one "$" only); none when no entry matches or channelId is empty.
  std::optional<std::string> GetUpdateUrl(std::string_view channelId) const;
  /// One game server, picked anew at random on each call, as "ip:port"; empty without servers.
  std::string GetAccountAddress() const;
};
HOTLAUNCH_JSON_FIELDS(AppMetadata, status, message)

}  // namespace hotlaunch
