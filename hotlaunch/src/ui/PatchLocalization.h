#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hotlaunch/platform/engine/Resources.h>

namespace hotlaunch {

/// The texts the patch window shows before the game's own localisation is loaded: one list of
/// key/text pairs per language, authored as the data asset "PatchLocalization" in the resources
/// folder. The first language of the asset is the one in use.
class PatchLocalization final : public engine::DataAsset {
 public:
  /// Languages the texts may be authored in; the values are what a stored language preference holds.
  enum class ELanguageType : std::int32_t {
    Chinese = 1,
    English = 2,
    ChineseTraditional = 3,
    Japanese = 4,
    Korean = 5,
  };

  /// One text of one language.
  struct KeyValuePair {
    std::string key;
    std::string value;
  };

  /// The texts of one language.
  struct LanguagePair {
    std::string code;
    std::vector<KeyValuePair> keys;

    /// The text of the first entry whose key matches exactly (case-sensitive), or the empty
    /// string. The key itself is never returned, so an unknown key shows as nothing.
    std::string GetValue(std::string_view key) const;
  };

  /// One entry per language, as authored; the first entry is the one in use.
  std::vector<LanguagePair> languageTips;

  /// The asset, loaded on first use and cached for the process. While the asset is missing every
  /// access tries again and logs "未找到配置文件" again; the result is none then.
  static engine::Ref<PatchLocalization> Content();

  /// The text of the key in the current language, or the empty string (also when the asset has
  /// no language at all).
  std::string GetText(std::string_view key) const;

  /// Reads {"languageTips": [{"code", "keys": [{"key", "value"}]}]}.
  void ReadFields(const nlohmann::json& fields) override;

 private:
  /// Loads and caches the asset and fixes the current language.
  static void Initialize();
  /// What the device's system language would map to. Language choice always takes the first
  /// entry today; this mapping is kept for when a stored or detected language selects one.
  static ELanguageType GetSystemLanguage();

  /// Index of the language in use within languageTips, set when the asset is loaded.
  std::optional<std::size_t> current;
};

}  // namespace hotlaunch
