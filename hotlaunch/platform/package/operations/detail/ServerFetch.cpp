/*
 * Fetches a body from the first address that succeeds, and time-stamps addresses to get past
 * caches.
 */
#include <hotlaunch/platform/package/operations/detail/ServerFetch.h>

#include <algorithm>
#include <chrono>

#include <hotlaunch/platform/http/HttpClient.h>

namespace hotlaunch::package::detail {

tasks::Task<base::Result<std::string>> FetchFirst(std::vector<std::string> urls, int timeoutSeconds,
                                                  std::size_t maxBytes) {
  if (urls.empty()) co_return base::Error{"no remote address for this play mode"};
  std::string errors;
  for (const std::string& url : urls) {
    http::GetRequest request(url);
    // The time-out starts anew for each address, so three addresses at 10 s can take about 30 s;
    // zero or less becomes 1 s.
    request.timeout = std::chrono::seconds(std::max(1, timeoutSeconds));
    request.maxBodyBytes = maxBytes;
    http::GetResponse response = co_await http::Get(std::move(request));
    if (response.result == http::ResultKind::Success) co_return std::move(response.body);
    if (!errors.empty()) errors += "; ";
    // With no error text the status stands in, so a bare 404 is listed as HTTP 404.
    errors += url + ": " + (response.error.empty() ? "HTTP " + std::to_string(response.responseCode) : response.error);
  }
  co_return base::Error{std::move(errors)};
}

std::string WithTimeTicks(std::string url) {
  const auto ticks =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // An address that already has a query gets &t=, one without gets ?t=.
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "t=" + std::to_string(ticks);
  return url;
}

}  // namespace hotlaunch::package::detail
