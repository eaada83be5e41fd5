#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <hotlaunch/platform/json/JsonRecord.h>
#include <hotlaunch/platform/tasks/Task.h>
#include <hotlaunch/src/patch/ProcedureBase.h>

namespace hotlaunch {

/// Second step: in host and web play mode, reads the remote version file, keeps its text as the
/// operation's RemoteVersion and compares its minor number with the installed app's. A newer app
/// on the server stops the patch: the user is sent to the store page of the app's channel and the
/// application quits. Editor simulation and offline play mode move on at once.
class ProcedureCheckAppUpdate final : public ProcedureBase {
 public:
  /// The reply of the forced-update request; only channel_url is used.
  struct ChannelResponse {
    std::int32_t code = 0;
    std::optional<std::string> msg;
    /// The store or download page of the channel.
    std::optional<std::string> channel_url;
  };

  ProcedureCheckAppUpdate() = default;

  /// Starts RequestVersionConfig in host and web play mode; otherwise changes to
  /// ProcedureInitPackage.
  void DoEnter() override;

 private:
  /// keepAlive owns this procedure (through the operation) for the whole request.
  tasks::Task<> RequestVersionConfig(std::shared_ptr<PatchOperation> keepAlive);
  /// Stores the text as it came, then compares; a text that does not parse shows "版本检测失败".
  void ProcessVersionResult(std::string remoteVersion);
  /// Fetches the store address of the app's channel, opens it and quits.
  tasks::Task<> OpenUpdateURL(std::shared_ptr<PatchOperation> keepAlive);
};

HOTLAUNCH_JSON_FIELDS(ProcedureCheckAppUpdate::ChannelResponse, code, msg, channel_url)

}  // namespace hotlaunch
