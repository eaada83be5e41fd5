#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::host {

/// Everything the demo launch needs beside the demo project, made under a work folder of the
/// build: a publisher key pair (made once, never committed), the built-in package copy of the
/// app (version 1), the editor's source folder, and a deployment of the servers' side
/// (app metadata, version file, forced-update reply, and version 2 of the package, packed and
/// signed) laid out by request path.
struct DemoDeployment {
  std::filesystem::path work;
  std::filesystem::path serverRoot;       // served as is: its paths are the request paths
  std::filesystem::path streamingAssets;  // the app's built-in folder
  std::filesystem::path editorSource;     // the editor simulation's package source root
  std::string publicKeyHex;
  std::string mark = "demo";
  std::string remoteAppVersion = "1.0.3";
  std::string packageName = "DefaultPackage";
  bool luaLogic = false;  // the game logic as a Lua module bundle of demo/logic-lua, not the native module
  /// Version 2's game logic crashes the process on entry (the demo of a rollback).
  bool crashOnEnter = false;

  /// The server folder that holds the package for the content-server address of the launch.
  std::filesystem::path ContentFolder() const;
};

/// Builds what is missing of the deployment from the demo's sources and the built game logic.
/// Re-running it on unchanged inputs rewrites nothing. Returns an error text on failure.
[[nodiscard]] base::Status BuildDemoDeployment(const std::filesystem::path& demoSource,
                                               const std::filesystem::path& logicBuild, DemoDeployment& deployment);

}  // namespace hotlaunch::host
