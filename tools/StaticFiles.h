#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace tools {

/// The file under root that a request path names, or nothing for a path that could leave root.
std::optional<std::filesystem::path> ResolveUnderRoot(const std::filesystem::path& root, const std::string& requestPath);

/// Serves the files under root (a canonical folder) for every GET, with Range support; query
/// strings are ignored and paths that could leave root are answered with 404.
void ServeStaticFiles(httplib::Server& server, std::filesystem::path root);

}  // namespace tools
