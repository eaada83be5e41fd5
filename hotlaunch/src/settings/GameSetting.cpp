/*
 * Loads the launcher's settings asset, reads and checks its JSON fields, and caches one handle to
 * it for the life of a world. Setting loads the asset when the cached handle is empty, and a
 * successful load makes sure that a frame hook will clear the handle when the world shuts down, so
 * a later world loads the asset anew. Required takes the same path but throws when the asset is
 * missing.
 */
#include <hotlaunch/src/settings/GameSetting.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include <hotlaunch/platform/engine/JsonFields.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/json/JsonRecord.h>

namespace hotlaunch {

namespace {

// Indexed by the value of ESDKChannel, so the order must follow the enum: "OVIOS" stands at 2.
constexpr std::array<std::string_view, 4> CHANNEL_NAMES{"None", "OVCNSDK", "OVIOS", "OVOverseaSDK"};

/// The cached asset, and the hook that forgets it when its world shuts down (a handle must not
/// outlive the world whose object it names).
engine::Ref<GameSetting> g_setting;

class SettingCacheReset final : public engine::FrameHook {
 public:
  explicit SettingCacheReset(engine::World& world) : world_(&world) { world.AddFrameHook(this); }
  void OnFrame(engine::FramePhase) override {}
  // The hook owns itself: world_ is read before delete this, which must come last. Clearing
  // g_resetHook lets the next load make a new hook.
  void OnWorldShutdown() override {
    g_setting = nullptr;
    g_resetHook = nullptr;
    world_->RemoveFrameHook(this);
    delete this;
  }
  engine::World* World() const { return world_; }

  static inline SettingCacheReset* g_resetHook = nullptr;

 private:
  engine::World* world_;
};

}  // namespace

std::string_view ToString(ESDKChannel channel) {
  // A negative value becomes a huge index, so one comparison covers both ends: -1 and 4 both give
  // an empty text.
  const auto index = static_cast<std::size_t>(channel);
  return index < CHANNEL_NAMES.size() ? CHANNEL_NAMES[index] : std::string_view();
}

std::optional<ESDKChannel> ParseSDKChannel(const nlohmann::json& value) {
  if (value.is_string()) {
    for (std::size_t i = 0; i < CHANNEL_NAMES.size(); ++i) {
      if (value.get_ref<const std::string&>() == CHANNEL_NAMES[i]) return static_cast<ESDKChannel>(i);
    }
    return std::nullopt;
  }
  // Takes whole numbers only: 2 gives OVIOS, while 2.0, 4 and the string "2" give none.
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= 0 && number < static_cast<std::int64_t>(CHANNEL_NAMES.size()))
      return static_cast<ESDKChannel>(number);
  }
  return std::nullopt;
}

void GameSetting::ReadFields(const nlohmann::json& fields) {
  using engine::json_fields::Read;
  Read(fields, "OuterNetWebURL", OuterNetWebURL);
  Read(fields, "InternalNetWebURL", InternalNetWebURL);
  Read(fields, "UseInternal", UseInternal);
  Read(fields, "SimulateRecharge", SimulateRecharge);
  Read(fields, "VersionUrl", VersionUrl);
  Read(fields, "CDNUrl", CDNUrl);
  Read(fields, "AppUpdateUrl", AppUpdateUrl);
  Read(fields, "Mark", Mark);
  Read(fields, "DefaultPackage", DefaultPackage);
  // An absent or null key keeps the field's default; the same holds for the two keys after it.
  if (auto it = fields.find("FailedLaunchesBeforeRollback"); it != fields.end() && !it->is_null()) {
    // The type is tested first, as get would throw its own error for a string. 1 and 100 pass; 0,
    // 101 and 2.0 do not.
    const bool inRange =
        it->is_number_integer() && it->get<std::int64_t>() >= 1 && it->get<std::int64_t>() <= MAX_FAILED_LAUNCHES;
    if (!inRange) {
      const std::string shown = it->is_primitive() ? it->dump() : std::string(json::KindName(*it));
      throw nlohmann::json::other_error::create(501,
                                                "FailedLaunchesBeforeRollback must be a whole number from 1 to " +
                                                    std::to_string(MAX_FAILED_LAUNCHES) + ", not " + shown,
                                                &*it);
    }
    FailedLaunchesBeforeRollback = static_cast<int>(it->get<std::int64_t>());
  }
  if (auto it = fields.find("HealthySeconds"); it != fields.end() && !it->is_null()) {
    // Unlike the launch count, a fraction such as 0.5 passes; 3600 passes too, but 0 does not.
    const bool inRange = it->is_number() && it->get<double>() > 0 && it->get<double>() <= MAX_HEALTHY_SECONDS;
    if (!inRange) {
      const std::string shown = it->is_primitive() ? it->dump() : std::string(json::KindName(*it));
      throw nlohmann::json::other_error::create(
          501, "HealthySeconds must be a number above 0 and at most 3600, not " + shown, &*it);
    }
    HealthySeconds = it->get<double>();
  }
  if (auto it = fields.find("SdkChannel"); it != fields.end() && !it->is_null()) {
    auto channel = ParseSDKChannel(*it);
    if (!channel) {
      // An array or object is named by its kind: writing it out would recurse as deep as it nests.
      const std::string shown = it->is_primitive() ? it->dump() : std::string(json::KindName(*it));
      throw nlohmann::json::other_error::create(
          501, "SdkChannel must be None, OVCNSDK, OVIOS, OVOverseaSDK or 0 to 3, not " + shown, &*it);
    }
    SdkChannel = *channel;
  }
}

void GameSetting::LoadGameSetting() {
  g_setting = engine::Resources::Load<GameSetting>(RESOURCE_PATH);
  if (!g_setting) {
    engine::Log::Error("未找到配置文件");
    return;
  }
  engine::World& world = engine::World::Current();
  // A second load in the same world adds no second hook, and a hook that belongs to another world
  // is not reused.
  if (SettingCacheReset::g_resetHook == nullptr || SettingCacheReset::g_resetHook->World() != &world) {
    SettingCacheReset::g_resetHook = new SettingCacheReset(world);
  }
}

engine::Ref<GameSetting> GameSetting::Setting() {
  if (!g_setting) LoadGameSetting();
  return g_setting;
}

GameSetting& GameSetting::Required() {
  engine::Ref<GameSetting> setting = Setting();
  if (!setting) throw std::runtime_error("未找到配置文件");
  return *setting;
}

}  // namespace hotlaunch
