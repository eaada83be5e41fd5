#include <hotlaunch/src/ui/PatchLocalization.h>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Preferences.h>

namespace hotlaunch {

namespace {

/// The loaded asset; a handle from an earlier world or to a destroyed asset counts as none.
engine::Ref<PatchLocalization> content;

constexpr std::string_view ASSET_PATH = "PatchLocalization";
constexpr const char* SAVE_LANGUAGE_KEY = "save_language";

}  // namespace

std::string PatchLocalization::LanguagePair::GetValue(std::string_view key) const {
  for (const KeyValuePair& pair : keys) {
    if (pair.key == key) return pair.value;
  }
  return {};
}

engine::Ref<PatchLocalization> PatchLocalization::Content() {
  if (!content) Initialize();
  return content;
}

void PatchLocalization::Initialize() {
  content = engine::Resources::Load<PatchLocalization>(ASSET_PATH);
  if (!content) {
    engine::Log::Error("未找到配置文件");
    return;
  }
  // The stored language is read but selects nothing yet: the first language is always used.
  [[maybe_unused]] const int savedLanguage = engine::Preferences::GetInt(SAVE_LANGUAGE_KEY, 0);
  content->current.reset();
  if (!content->languageTips.empty()) content->current = 0;
}

PatchLocalization::ELanguageType PatchLocalization::GetSystemLanguage() {
  switch (engine::SystemInfo::Language()) {
    case engine::SystemLanguage::Chinese:
    case engine::SystemLanguage::ChineseSimplified:
      return ELanguageType::Chinese;
    case engine::SystemLanguage::ChineseTraditional:
      return ELanguageType::ChineseTraditional;
    case engine::SystemLanguage::Japanese:
      return ELanguageType::Japanese;
    case engine::SystemLanguage::Korean:
      return ELanguageType::Korean;
    default:
      return ELanguageType::English;
  }
}

std::string PatchLocalization::GetText(std::string_view key) const {
  if (!current || *current >= languageTips.size()) return {};
  return languageTips[*current].GetValue(key);
}

void PatchLocalization::ReadFields(const nlohmann::json& fields) {
  languageTips.clear();
  auto tips = fields.find("languageTips");
  if (tips == fields.end() || tips->is_null()) return;
  for (const nlohmann::json& language : tips->get_ref<const nlohmann::json::array_t&>()) {
    LanguagePair pair;
    pair.code = language.value("code", std::string());
    if (auto keys = language.find("keys"); keys != language.end() && !keys->is_null()) {
      for (const nlohmann::json& entry : keys->get_ref<const nlohmann::json::array_t&>()) {
        pair.keys.push_back({entry.value("key", std::string()), entry.value("value", std::string())});
      }
    }
    languageTips.push_back(std::move(pair));
  }
}

}  // namespace hotlaunch
