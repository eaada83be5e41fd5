/*
 * Builds the settings for each kind of file system and finds the source folders used in place of
 * packed packages. Each factory sets the kind and the one field that kind needs, leaving the rest
 * at their defaults. The source root is either the one set by the caller or a folder derived from
 * the resources root.
 */
#include <hotlaunch/platform/package/operations/FileSystemParameters.h>

#include <hotlaunch/platform/engine/Resources.h>

namespace hotlaunch::package {

namespace {
// One value for the whole process; while it is empty, SourceRoot derives the folder on each call.
std::filesystem::path g_sourceRoot;
}

FileSystemParameters FileSystemParameters::CreateDefaultEditorFileSystemParameters(std::string packageRoot) {
  FileSystemParameters parameters;
  parameters.kind = EFileSystemKind::Editor;
  parameters.rootDirectory = std::move(packageRoot);
  return parameters;
}

FileSystemParameters FileSystemParameters::CreateDefaultBuiltinFileSystemParameters() {
  FileSystemParameters parameters;
  parameters.kind = EFileSystemKind::Builtin;
  return parameters;
}

FileSystemParameters FileSystemParameters::CreateDefaultCacheFileSystemParameters(
    std::shared_ptr<IRemoteServices> remoteServices) {
  FileSystemParameters parameters;
  parameters.kind = EFileSystemKind::Cache;
  parameters.remoteServices = std::move(remoteServices);
  return parameters;
}

FileSystemParameters FileSystemParameters::CreateDefaultWebServerFileSystemParameters(bool webCacheEnabled) {
  FileSystemParameters parameters;
  parameters.kind = EFileSystemKind::WebServer;
  parameters.webCacheEnabled = webCacheEnabled;
  return parameters;
}

void EditorSimulateModeHelper::SetSourceRoot(std::filesystem::path root) { g_sourceRoot = std::move(root); }

std::filesystem::path EditorSimulateModeHelper::SourceRoot() {
  if (!g_sourceRoot.empty()) return g_sourceRoot;
  std::filesystem::path resources = engine::Resources::Root();
  // A path that ends in a slash has no file name, and its parent is the same folder without the
  // slash. So "/app/Resources/" first becomes "/app/Resources", and the result is "/app/Packages"
  // instead of "/app/Resources/Packages".
  if (!resources.has_filename()) resources = resources.parent_path();
  return resources.parent_path() / "Packages";
}

std::string EditorSimulateModeHelper::SimulateBuild(const std::string& packageName) {
  return (SourceRoot() / packageName).string();
}

}  // namespace hotlaunch::package
