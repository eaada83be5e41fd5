// The data-asset loader on any bytes: a JSON object is read as the launcher's settings asset
// (GameSetting) and as the patch texts (PatchLocalization) through DataAsset::ReadFields.
// A field of the wrong shape throws nlohmann::json::exception, as the loader expects; nothing else
// may escape, and the texts of a read asset can be looked up.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/src/settings/GameSetting.h>
#include <hotlaunch/src/ui/PatchLocalization.h>
#include "fuzz/FuzzCheck.h"
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto fields = nlohmann::json::parse(text, nullptr, false);
  // The loader hands ReadFields JSON objects only.
  if (fields.is_discarded() || !fields.is_object()) return 0;

  testing_support::LogCapture quiet;
  engine::World world;
  auto* setting = engine::World::New<hotlaunch::GameSetting>();
  try {
    setting->ReadFields(fields);
    (void)setting->GetWebURL();
    const auto channel = static_cast<std::int32_t>(setting->SdkChannel);
    FUZZ_CHECK(channel >= 0 && channel <= 3);
  } catch (const nlohmann::json::exception&) {
  }
  engine::Destroy(setting);

  auto* texts = engine::World::New<hotlaunch::PatchLocalization>();
  try {
    texts->ReadFields(fields);
    for (const auto& language : texts->languageTips) {
      // A key gives the text of its first entry; a key that no entry has gives nothing.
      for (const auto& entry : language.keys) {
        const auto first = std::find_if(language.keys.begin(), language.keys.end(),
                                        [&](const auto& candidate) { return candidate.key == entry.key; });
        FUZZ_CHECK(language.GetValue(entry.key) == first->value);
      }
      const std::string absent =
          "\x01"
          "absent";
      const bool present = std::any_of(language.keys.begin(), language.keys.end(),
                                       [&](const auto& candidate) { return candidate.key == absent; });
      FUZZ_CHECK(present || language.GetValue(absent).empty());
    }
    (void)texts->GetText("Initialize");
  } catch (const nlohmann::json::exception&) {
  }
  engine::Destroy(texts);
  return 0;
}
