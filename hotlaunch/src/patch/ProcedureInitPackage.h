#pragma once

#include <memory>
#include <string>

#include <hotlaunch/platform/package/operations/FileSystemParameters.h>
#include <hotlaunch/platform/tasks/Task.h>
#include <hotlaunch/src/patch/ProcedureBase.h>

namespace hotlaunch {

/// Third step: makes sure the resource manager has the package and initialises it for the play
/// mode: the editor's simulated build, the built-in copy, the content server with a local cache,
/// or a web server. A failure shows a box whose OK runs this step again on the same package.
class ProcedureInitPackage final : public ProcedureBase {
 public:
  /// The addresses of the package's remote files: "<base>/<file name>", main and fallback.
  class RemoteServices final : public package::IRemoteServices {
   public:
    RemoteServices(std::string defaultHostServer, std::string fallbackHostServer)
        : defaultHostServer(std::move(defaultHostServer)), fallbackHostServer(std::move(fallbackHostServer)) {}

    std::string GetRemoteMainURL(const std::string& fileName) override { return defaultHostServer + "/" + fileName; }
    std::string GetRemoteFallbackURL(const std::string& fileName) override {
      return fallbackHostServer + "/" + fileName;
    }

    /// Base address of the main request of a file.
    const std::string defaultHostServer;
    /// Base address of the fallback request of a file.
    const std::string fallbackHostServer;
  };

  /// Folder of the app build's streaming assets, the first segment of the built-in package
  /// folder that the content server mirrors.
  static constexpr const char* STREAMING_ASSETS_FOLDER = "StreamingAssets";
  /// The last segment of the content-server address, whatever the package is called.
  static constexpr const char* HOST_PACKAGE_FOLDER = "DefaultPackage";

  ProcedureInitPackage() = default;

  /// Starts InitPackage without waiting for it.
  void DoEnter() override;

  /// The content-server address of the package:
  /// "<CDNUrl>/patch/<Mark>/<RemoteVersion>/StreamingAssets/hotlaunch/DefaultPackage".
  std::string GetHostServerURL() const;

 private:
  /// keepAlive owns this procedure (through the operation) for the whole initialisation.
  tasks::Task<> InitPackage(std::shared_ptr<PatchOperation> keepAlive);
};

}  // namespace hotlaunch
