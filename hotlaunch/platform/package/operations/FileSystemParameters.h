#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace hotlaunch::package {

/// Gives the addresses of a package's remote files: a main address and a fallback address that
/// the manager tries when the main one fails. Called on the main thread whenever an address is
/// needed; the package keeps the object for its life.
class IRemoteServices {
 public:
  virtual ~IRemoteServices() = default;
  virtual std::string GetRemoteMainURL(const std::string& fileName) = 0;
  virtual std::string GetRemoteFallbackURL(const std::string& fileName) = 0;
};

/// Remote services over two base addresses: "<base>/<fileName>".
class BasicRemoteServices final : public IRemoteServices {
 public:
  BasicRemoteServices(std::string mainBase, std::string fallbackBase)
      : mainBase_(std::move(mainBase)), fallbackBase_(std::move(fallbackBase)) {}
  std::string GetRemoteMainURL(const std::string& fileName) override { return mainBase_ + "/" + fileName; }
  std::string GetRemoteFallbackURL(const std::string& fileName) override { return fallbackBase_ + "/" + fileName; }

 private:
  std::string mainBase_;
  std::string fallbackBase_;
};

enum class EFileSystemKind {
  /// A source folder read as a package: files by location, no manifest, no hashing.
  Editor,
  /// The read-only copy shipped inside the app: <StreamingAssets>/hotlaunch/<package>.
  Builtin,
  /// A writable sandbox folder fed from the content server: <PersistentData>/hotlaunch/<package>.
  Cache,
  /// Files fetched on demand over HTTP; nothing is kept on disk.
  WebServer,
};

/// How one file system of a package is set up. Empty roots mean the defaults above (for the web
/// server: "<StreamingAssets>/hotlaunch/<package>", which is an address in a web build).
struct FileSystemParameters {
  EFileSystemKind kind = EFileSystemKind::Builtin;
  std::string rootDirectory;
  std::shared_ptr<IRemoteServices> remoteServices;  // cache only
  bool webCacheEnabled = true;                      // web server only: false adds a time stamp to every request

  static FileSystemParameters CreateDefaultEditorFileSystemParameters(std::string packageRoot);
  static FileSystemParameters CreateDefaultBuiltinFileSystemParameters();
  static FileSystemParameters CreateDefaultCacheFileSystemParameters(std::shared_ptr<IRemoteServices> remoteServices);
  static FileSystemParameters CreateDefaultWebServerFileSystemParameters(bool webCacheEnabled = true);
};

/// Initialisation parameters, one type per play mode.
struct EditorSimulateModeParameters {
  FileSystemParameters editorFileSystemParameters;
};
struct OfflinePlayModeParameters {
  FileSystemParameters builtinFileSystemParameters = FileSystemParameters::CreateDefaultBuiltinFileSystemParameters();
};
struct HostPlayModeParameters {
  FileSystemParameters builtinFileSystemParameters = FileSystemParameters::CreateDefaultBuiltinFileSystemParameters();
  FileSystemParameters cacheFileSystemParameters;
  /// The scope the package asks its server for, "<tag>/<version folder>" of its content address:
  /// a signed manifest or version record of another scope is refused. Empty binds to none.
  std::string trustScope;
};
struct WebPlayModeParameters {
  FileSystemParameters webServerFileSystemParameters =
      FileSystemParameters::CreateDefaultWebServerFileSystemParameters();
  /// As for the host play mode.
  std::string trustScope;
};
using InitializeParameters = std::variant<EditorSimulateModeParameters, OfflinePlayModeParameters,
                                          HostPlayModeParameters, WebPlayModeParameters>;

/// The editor's simulated build: a package's source folder stands in for the packed package.
class EditorSimulateModeHelper {
 public:
  /// The folder that holds one source folder per package; the default is "<project>/Packages",
  /// next to the resources folder.
  static void SetSourceRoot(std::filesystem::path root);
  static std::filesystem::path SourceRoot();
  /// The root folder of the package's source folder: "<source root>/<package>". The folder is
  /// checked when the package initialises, not here.
  static std::string SimulateBuild(const std::string& packageName);
};

}  // namespace hotlaunch::package
