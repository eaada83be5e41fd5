#pragma once

#include <filesystem>

#include "tools/HttpAnswer.h"
#include "tools/HttpRequest.h"
#include "tools/StaticFileServer.h"

namespace hotlaunch::tools {

/// What a static file server answers a request with: a refusal of what it does not take, the
/// filter's answer, or the regular file under root that the path names, whole or one byte range.
struct FileResponder {
  /// The served folder, canonical.
  std::filesystem::path root;
  RequestFilter filter;

  /// The answer to a request whose head was read whole.
  HttpAnswer Answer(const HttpRequest& request) const;
};

}  // namespace hotlaunch::tools
