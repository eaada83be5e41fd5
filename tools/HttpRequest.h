#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hotlaunch::tools {

/// One request's head as a static file server reads it: what it needs of the request and nothing more.
struct HttpRequest {
  std::string method;
  /// The target's path, percent-decoded, without its query.
  std::string path;
  /// The Range header's value, empty without one.
  std::string range;
  bool keepAlive = true;
  /// Whether the request announces a body (which such a server never takes).
  bool hasBody = false;
};

/// Why a request's head cannot be taken.
enum class HeaderFault { None, Malformed, TooMany };

/// Reads a request head (the request line and its header lines, each ending in CRLF, without the
/// blank line) into request; past maxHeaderLines header lines the head is refused as TooMany.
HeaderFault ParseRequestHead(std::string_view head, std::size_t maxHeaderLines, HttpRequest& request);

/// A header value without the blanks HTTP allows around it.
std::string_view TrimmedHeaderValue(std::string_view text);

}  // namespace hotlaunch::tools
