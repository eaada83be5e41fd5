// The app-metadata mapping on any bytes: a record or json::MappingError, never a crash or another
// exception; the accessors of a mapped record never fail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/src/patch/AppMetadata.h>
#include "fuzz/FuzzCheck.h"

using namespace hotlaunch;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine::Random::InitState(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = hotlaunch::AppMetadata::FromJson(text);
  if (!parsed) {
    FUZZ_CHECK(!parsed.ErrorText().empty());
    return 0;
  }
  const hotlaunch::AppMetadata metadata = *std::move(parsed);
  if (metadata.IsSuccess()) FUZZ_CHECK(metadata.status == "success" && metadata.message);
  (void)metadata.Version();
  (void)metadata.NoticeUrl();
  (void)metadata.RechargeUrl();
  (void)metadata.RoleUrl();
  (void)metadata.MarkType();
  FUZZ_CHECK(!metadata.GetUpdateUrl(""));
  for (std::string_view channel : {"1001", "$", "a"}) {
    if (auto url = metadata.GetUpdateUrl(channel)) FUZZ_CHECK(url->find('$') == std::string::npos);
  }
  // Every channel id that appears is found again with the address after its "$".
  if (metadata.message && metadata.message->res_url_list) {
    for (const auto& entry : *metadata.message->res_url_list) {
      if (!entry) continue;
      const auto dollar = entry->find('$');
      if (dollar == std::string::npos || dollar == 0 || entry->find('$', dollar + 1) != std::string::npos) continue;
      FUZZ_CHECK(metadata.GetUpdateUrl(std::string_view(*entry).substr(0, dollar)).has_value());
    }
  }
  const std::string address = metadata.GetAccountAddress();
  const bool hasServers = metadata.message && metadata.message->server_list && !metadata.message->server_list->empty();
  FUZZ_CHECK(hasServers == !address.empty());
  return 0;
}
