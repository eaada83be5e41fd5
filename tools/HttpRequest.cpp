/*
 * Parses the head of an HTTP request into an HttpRequest: first the request line, then one header
 * line after another. The order matters, as the version sets the default for keepAlive and a
 * Connection header may then override it. The first fault ends the parsing and leaves the request
 * partly filled, so its fields count only when the result is None.
 */
#include "tools/HttpRequest.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace hotlaunch::tools {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

/// The path part of a request target, percent-decoded; nothing for a malformed escape.
std::optional<std::string> DecodedPath(std::string_view target) {
  // The query is cut off before decoding, so an escaped question mark (%3F) stays part of the
  // path.
  target = target.substr(0, target.find_first_of("?#"));
  std::string path;
  path.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      path.push_back(target[i]);
      continue;
    }
    // Both digits must be there, so "/a%4" is refused; the check also keeps std::stoi from
    // throwing below.
    if (i + 2 >= target.size() || !std::isxdigit(static_cast<unsigned char>(target[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(target[i + 2]))) {
      return std::nullopt;
    }
    // Decoding is done once: "%2541" gives "%41". The result can hold any byte, even NUL or a
    // slash, so checks on the path belong after this step.
    path.push_back(static_cast<char>(std::stoi(std::string(target.substr(i + 1, 2)), nullptr, 16)));
    i += 2;
  }
  return path;
}

/// The request line: method, target and version.
HeaderFault ParseRequestLine(std::string_view line, HttpRequest& request) {
  const auto firstSpace = line.find(' ');
  // Without a first space, npos is passed on, so the one test below covers both.
  const auto secondSpace = firstSpace == std::string_view::npos ? firstSpace : line.find(' ', firstSpace + 1);
  if (secondSpace == std::string_view::npos) return HeaderFault::Malformed;
  request.method = std::string(line.substr(0, firstSpace));
  const std::string_view target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  const std::string_view version = line.substr(secondSpace + 1);
  // A further space in the line ends up in the version and is refused here: "GET /a b HTTP/1.1"
  // gives "b HTTP/1.1".
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return HeaderFault::Malformed;
  request.keepAlive = version == "HTTP/1.1";
  auto path = DecodedPath(target);
  if (!path) return HeaderFault::Malformed;
  request.path = std::move(*path);
  return HeaderFault::None;
}

/// One header line: the headers the server heeds are taken, the others passed over.
HeaderFault TakeHeaderLine(std::string_view line, HttpRequest& request) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return HeaderFault::Malformed;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = TrimmedHeaderValue(line.substr(colon + 1));
  if (EqualsIgnoringCase(name, "Range")) {
    request.range = std::string(value);
  } else if (EqualsIgnoringCase(name, "Connection")) {
    if (EqualsIgnoringCase(value, "close")) request.keepAlive = false;
    if (EqualsIgnoringCase(value, "keep-alive")) request.keepAlive = true;
  } else if (EqualsIgnoringCase(name, "Transfer-Encoding") ||
             (EqualsIgnoringCase(name, "Content-Length") && value != "0")) {
    // A length of 0 announces no body and leaves the flag alone.
    request.hasBody = true;
  }
  return HeaderFault::None;
}

}  // namespace

// The result is a view into the caller's text and lives no longer than that text.
std::string_view TrimmedHeaderValue(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Each line of head, the last one included, must end in CRLF, as the steps past a line end rely on
// finding it. The blank line that closes a head must be left out: it has no colon and would be
// Malformed.
HeaderFault ParseRequestHead(std::string_view head, std::size_t maxHeaderLines, HttpRequest& request) {
  const auto lineEnd = head.find("\r\n");
  if (const HeaderFault fault = ParseRequestLine(head.substr(0, lineEnd), request); fault != HeaderFault::None) {
    return fault;
  }
  std::size_t lines = 0;
  std::size_t position = lineEnd + 2;
  while (position < head.size()) {
    const auto end = head.find("\r\n", position);
    const std::string_view line = head.substr(position, end - position);
    position = end + 2;
    // Counted before the line is parsed: with a limit of 2, a third line gives TooMany even if it
    // is malformed.
    if (++lines > maxHeaderLines) return HeaderFault::TooMany;
    if (const HeaderFault fault = TakeHeaderLine(line, request); fault != HeaderFault::None) return fault;
  }
  return HeaderFault::None;
}

}  // namespace hotlaunch::tools
