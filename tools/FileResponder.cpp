#include "tools/FileResponder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

namespace hotlaunch::tools {

namespace fs = std::filesystem;

namespace {

/// A body up to this size is read and sent in the same write as its headers, so that a small
/// answer leaves in one segment; a larger one follows its headers through sendfile.
constexpr std::size_t SMALL_BODY_BYTES = 64 * 1024;

std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

/// The byte range a Range header asks of a file of size bytes.
struct ByteRange {
  enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

/// A single "bytes=" range is served as a part; a malformed or multiple range is ignored (the whole
/// file is served, as HTTP allows), and a range that starts past the end is unsatisfiable.
ByteRange ParseRange(std::string_view header, std::uint64_t size) {
  ByteRange whole;
  header = TrimmedHeaderValue(header);
  if (!header.starts_with("bytes=")) return whole;
  std::string_view spec = TrimmedHeaderValue(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return whole;
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view from = TrimmedHeaderValue(spec.substr(0, dash));
  const std::string_view to = TrimmedHeaderValue(spec.substr(dash + 1));
  ByteRange answer{ByteRange::Kind::Part};
  if (from.empty()) {
    const auto suffix = ParseDecimal(to);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return {ByteRange::Kind::Unsatisfiable};
    answer.first = size - std::min(*suffix, size);
    answer.last = size - 1;
    return answer;
  }
  const auto first = ParseDecimal(from);
  if (!first) return whole;
  std::optional<std::uint64_t> last;
  if (!to.empty()) {
    last = ParseDecimal(to);
    if (!last || *last < *first) return whole;
  }
  if (*first >= size) return {ByteRange::Kind::Unsatisfiable};
  answer.first = *first;
  answer.last = last ? std::min(*last, size - 1) : size - 1;
  return answer;
}

HttpAnswer TextAnswer(int status, std::string body, std::string extraHeaders, bool close, bool headOnly) {
  HttpAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.extraHeaders = std::move(extraHeaders);
  answer.close = close;
  answer.headOnly = headOnly;
  return answer;
}

/// What the server does not take, or the filter's answer in place of the file; none otherwise.
std::optional<HttpAnswer> AnswerWithoutFile(const HttpRequest& request, const RequestFilter& filter) {
  const bool headOnly = request.method == "HEAD";
  if (request.method != "GET" && !headOnly) {
    return TextAnswer(405, "method not allowed\n", "Allow: GET, HEAD\r\n", true, false);
  }
  if (request.hasBody) return TextAnswer(413, "a request body is not taken\n", {}, true, false);
  if (filter) {
    if (auto filtered = filter(request.path)) {
      return TextAnswer(filtered->status, std::move(filtered->body), {}, !request.keepAlive, headOnly);
    }
  }
  return std::nullopt;
}

/// The bytes of a small part read whole; a file that shrank under the server cannot give what
/// its headers would promise, and gets a fault.
HttpAnswer WithBodyRead(HttpAnswer answer, base::files::UniqueFd file, std::uint64_t first, std::uint64_t length) {
  std::string body(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    const ssize_t read = ::pread(file.Get(), body.data() + got, length - got, static_cast<off_t>(first + got));
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  if (got < length) return HttpAnswer::Fault(500);
  answer.body = std::move(body);
  answer.contentLength.reset();
  return answer;
}

}  // namespace

std::optional<fs::path> ResolveUnderRoot(const fs::path& root, const std::string& requestPath) {
  if (requestPath.empty() || requestPath.front() != '/') return std::nullopt;
  const std::string relative = requestPath.substr(1);
  if (relative.empty() || relative.find("..") != std::string::npos || relative.find('\\') != std::string::npos ||
      relative.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  const fs::path path = root / relative;
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  const auto [rootEnd, realIt] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (rootEnd != root.end()) return std::nullopt;
  if (!fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

HttpAnswer FileResponder::Answer(const HttpRequest& request) const {
  if (auto answer = AnswerWithoutFile(request, filter)) return std::move(*answer);
  const bool headOnly = request.method == "HEAD";
  const bool close = !request.keepAlive;
  const auto path = ResolveUnderRoot(root, request.path);
  base::files::UniqueFd file(path ? ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1);
  struct stat status {};
  if (!file || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return TextAnswer(404, "not found\n", {}, close, headOnly);
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const ByteRange range = request.range.empty() ? ByteRange{} : ParseRange(request.range, size);
  if (range.kind == ByteRange::Kind::Unsatisfiable) {
    return TextAnswer(416, {}, "Content-Range: bytes */" + std::to_string(size) + "\r\n", close, headOnly);
  }
  const bool part = range.kind == ByteRange::Kind::Part;
  const std::uint64_t first = part ? range.first : 0;
  const std::uint64_t length = part ? range.last - range.first + 1 : size;
  HttpAnswer answer = TextAnswer(part ? 206 : 200, {}, {}, close, headOnly);
  answer.type = path->extension() == ".version" ? "text/plain" : "application/octet-stream";
  if (part) {
    answer.extraHeaders = "Content-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                          "/" + std::to_string(size) + "\r\n";
  }
  answer.contentLength = length;
  if (headOnly || length == 0) return answer;
  if (length <= SMALL_BODY_BYTES) return WithBodyRead(std::move(answer), std::move(file), first, length);
  answer.file = std::move(file);
  answer.fileOffset = first;
  answer.fileLength = length;
  return answer;
}

}  // namespace hotlaunch::tools
