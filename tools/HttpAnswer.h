#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <hotlaunch/platform/base/Directory.h>

namespace hotlaunch::tools {

/// An answer of a static file server: its status and headers, a body held whole, or a file whose
/// bytes follow the headers.
struct HttpAnswer {
  int status = 200;
  std::string type = "text/plain";
  /// A body sent with the headers (none for HEAD, which only announces its length).
  std::string body;
  /// Header lines beyond the ones every answer has, each ending in CRLF.
  std::string extraHeaders;
  /// Whether the connection ends after this answer.
  bool close = false;
  bool headOnly = false;
  /// The length announced when it is not the body's: a file's part, or what HEAD would get.
  std::optional<std::uint64_t> contentLength;
  /// A file whose bytes from fileOffset, fileLength of them, follow the headers.
  base::files::UniqueFd file;
  std::uint64_t fileOffset = 0;
  std::uint64_t fileLength = 0;

  /// A short answer that names its status and ends the connection: what a bad request gets.
  static HttpAnswer Fault(int status);
  /// What goes out before any file: the status line, the headers and, unless headOnly, the body.
  std::string Text() const;
};

}  // namespace hotlaunch::tools
