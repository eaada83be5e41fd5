#include <hotlaunch/src/network/WebRequest.h>

#include <algorithm>

#include <hotlaunch/platform/http/HttpClient.h>

namespace hotlaunch {

tasks::Task<TaskableAccessResult> WebRequest::Request(std::string url) {
  try {
    http::GetRequest request(url);
    request.timeout = TIMEOUT;
    request.maxBodyBytes = std::min(MAX_BODY_BYTES, http::Settings::Get().maxBodyBytes);
    http::GetResponse response = co_await http::Get(std::move(request));
    if (response.result == http::ResultKind::Success) {
      co_return TaskableAccessResult(std::move(response.body), response.responseCode, nullptr);
    }
    // The address goes with the failure, so a mistyped one shows in the log.
    const TracedError failure(response.error + " (GET " + url + ")");
    co_return TaskableAccessResult(std::nullopt, response.responseCode, &failure);
  } catch (const std::exception& raised) {
    co_return TaskableAccessResult(std::nullopt, -1, &raised);
  } catch (...) {
    const TracedError unknown("unknown error");
    co_return TaskableAccessResult(std::nullopt, -1, &unknown);
  }
}

}  // namespace hotlaunch
