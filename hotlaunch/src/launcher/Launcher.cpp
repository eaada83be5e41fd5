#include <hotlaunch/platform/package/PackageStateOf.h>
#include <hotlaunch/src/launcher/Launcher.h>

#include <fmt/format.h>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Resources.h>
#include <hotlaunch/platform/engine/Screen.h>
#include <hotlaunch/platform/hotload/Assemblies.h>
#include <hotlaunch/platform/hotload/Runtime.h>
#include <hotlaunch/platform/hotload/VerifiedModule.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include <hotlaunch/src/core/LogUtil.h>
#include <hotlaunch/src/core/Singleton.h>
#include <hotlaunch/src/gameplay/Expand.h>
#include <hotlaunch/src/launcher/LaunchGuard.h>
#include <hotlaunch/src/patch/PatchOperation.h>
#include <hotlaunch/src/patch/VersionRollback.h>
#include <hotlaunch/src/settings/GameSetting.h>
#include <hotlaunch/src/settings/GraphicsSetting.h>
#include <hotlaunch/src/ui/UIPatch.h>
#include <hotlaunch/src/ui/UISplash.h>

namespace hotlaunch {

namespace {

engine::Ref<Launcher> g_instance;

/// Stages resume after waits; the launcher must still exist then.
void RequireAlive(const engine::Ref<Launcher>& self) {
  if (!self) throw std::runtime_error("the launcher was destroyed during the launch sequence");
}

/// The clone of a template of the resources folder; a missing template fails the stage.
engine::Ref<engine::GameObject> CloneTemplate(std::string_view path) {
  auto prefab = engine::Resources::LoadPrefab(path);
  if (!prefab) throw std::runtime_error("template \"" + std::string(path) + "\" not found in the resources folder");
  return engine::Instantiate(*prefab);
}

std::shared_ptr<package::ResourcePackage> RequirePackage(const std::string& name) {
  auto package = package::ResourceManager::GetPackage(name);
  if (!package) throw std::runtime_error("resource package \"" + name + "\" does not exist");
  return package;
}

}  // namespace

engine::Ref<Launcher> Launcher::Instance() { return g_instance; }

void Launcher::ReadFields(const nlohmann::json& fields) {
  auto it = fields.find("PlayMode");
  if (it == fields.end()) return;
  static constexpr const char* NAMES[] = {"EditorSimulateMode", "OfflinePlayMode", "HostPlayMode", "WebPlayMode",
                                          "CustomPlayMode"};
  if (it->is_number_integer()) {
    // Read wide, so that a huge number is refused rather than wrapped into range.
    const std::int64_t value = it->get<std::int64_t>();
    if (value < 0 || value > 4) throw std::runtime_error("PlayMode must be 0 to 4, not " + std::to_string(value));
    PlayMode = static_cast<package::EPlayMode>(value);
    return;
  }
  const std::string name = it->get<std::string>();
  for (int i = 0; i < 5; ++i) {
    if (name == NAMES[i]) {
      PlayMode = static_cast<package::EPlayMode>(i);
      return;
    }
  }
  throw std::runtime_error("unknown PlayMode \"" + name + "\"");
}

void Launcher::Awake() {
  if (g_instance && g_instance.Get() != this) {
    engine::Log::Warning("检测到多个 Launcher 实例，已自动销毁旧的物体: " + gameObject().Name());
    engine::Destroy(&gameObject());
    return;
  }
  g_instance = this;
  gameObject().DontDestroyOnLoad();
  InitApplicationSettings();
}

void Launcher::InitApplicationSettings() {
  engine::Screen::SetOrientation(engine::ScreenOrientation::Portrait);
  engine::Screen::SetAutorotateToLandscapeLeft(false);
  engine::Screen::SetAutorotateToLandscapeRight(false);
  engine::Screen::SetAutorotateToPortrait(true);
  engine::Screen::SetAutorotateToPortraitUpsideDown(false);
  engine::Screen::SetSleepTimeout(engine::sleep_timeout::NEVER_SLEEP);
  engine::Application::SetRunInBackground(true);
  engine::Application::SetTargetFrameRate(60);
}

void Launcher::Start() {
  launchTask_ = LaunchFlow();
  // The sequence is fire-and-forget: a failing stage is logged by the task library. The launcher
  // keeps its own copy of the task so the host can see how the sequence ended.
  tasks::Task<> started = launchTask_;
  started.Forget();
}

void Launcher::OnApplicationPause(bool paused) { OnApplactionPause.Invoke(paused); }

void Launcher::OnApplicationFocus(bool hasFocus) {
  // Regaining focus counts as a pause notification with true, as the game logic expects.
  if (hasFocus) OnApplactionPause.Invoke(true);
}

void Launcher::OnApplicationQuit() {
  OnApplactionQuit.Invoke();
  if (guard_) guard_->Abandon();
}

UIPatch& Launcher::Window() {
  if (!patchUI) throw std::runtime_error("the patch window no longer exists");
  return *patchUI;
}

tasks::Task<> Launcher::LaunchFlow() {
  engine::Ref<Launcher> self(this);
  InitCoreSystems();
  co_await PlaySplashFlow();
  RequireAlive(self);
  co_await RunPatchFlow();
  RequireAlive(self);
  co_await LoadAndEnterGame();
  RequireAlive(self);
  if (patchUI) {
    co_await patchUI->FadeOutAndDestroy(0.3f);
    RequireAlive(self);
    patchUI = nullptr;
  }
}

tasks::Task<> Launcher::LoadAndEnterGame() {
  engine::Ref<Launcher> self(this);
  std::shared_ptr<LaunchGuard> guard = guard_;
  if (!guard) {
    co_await LoadLogicDllsFlow();
    RequireAlive(self);
    co_await EnterGameBusiness();
    co_return;
  }
  co_await guard->BeginAttempt(RequirePackage(GameSetting::Required().DefaultPackage), TroubleOutside(metadata_.get()));
  std::exception_ptr failure;
  bool entered = false;
  try {
    RequireAlive(self);
    co_await LoadLogicDllsFlow();
    RequireAlive(self);
    entered = hotfixAssembly != nullptr;
    co_await EnterGameBusiness();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    std::string why = "the launch stage failed";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      why += std::string(": ") + error.what();
    } catch (...) {
    }
    co_await guard->RecordFailure(why);
    std::rethrow_exception(failure);
  }
  if (!entered) {
    co_await guard->RecordFailure("its game-logic module was not loaded");
    co_return;
  }
  guard->WatchHealth();
}

void Launcher::ReportHealthy() {
  if (guard_) guard_->ReportHealthy();
}

void Launcher::ReportTroubleOutside(const std::string& why) {
  if (guard_) guard_->NoteTroubleOutside(why).Forget();
}

bool Launcher::IsSettling() const { return guard_ && guard_->IsSettling(); }

std::optional<Launcher::Health> Launcher::LaunchHealth() const {
  if (!guard_) return std::nullopt;
  return guard_->Outcome();
}

std::optional<Launcher::WaitingBox> Launcher::Waiting() const {
  if (!patch_ || !patch_->Waiting()) return std::nullopt;
  return WaitingBox{patch_->Waiting()->text, patch_->Waiting()->reason};
}

void Launcher::InitCoreSystems() {
  package::ResourceManager::Initialize();
  package::ResourceManager::SetOperationSystemMaxTimeSlice(30);
  Singleton::Initialize();
  GraphicsSetting::Initialize();
}

tasks::Task<> Launcher::PlaySplashFlow() {
  engine::Ref<Launcher> self(this);
  auto splashObject = CloneTemplate("UI/UISplash");
  engine::Ref<UISplash> splash = Expand::AddOrGet<UISplash>(*splashObject);
  auto windowObject = CloneTemplate("UI/UIPatch");
  patchUI = Expand::AddOrGet<UIPatch>(*windowObject);
  patchUI->OnPatchStatesChange("Initialize");

  co_await splash->PlaySplash();
  RequireAlive(self);
  // The splash fades out while the window fades in, in the same frames.
  std::vector<tasks::Task<>> fades;
  if (splash) fades.push_back(splash->FadeOutAndDestroy(0.5f));
  fades.push_back(Window().FadeIn(0.5f));
  co_await tasks::WhenAll(std::move(fades));
}

tasks::Task<> Launcher::RunPatchFlow() {
  engine::Ref<Launcher> self(this);
  Window().OnPatchStatesChange("Prepare");
  const std::string packageName = GameSetting::Required().DefaultPackage;
  auto operation = std::make_shared<PatchOperation>(packageName, PlayMode, patchUI);
  patch_ = operation;
  // Only a package with a cache has versions to go back to.
  if (PlayMode == package::EPlayMode::HostPlayMode) {
    const GameSetting& setting = GameSetting::Required();
    guard_ = std::make_shared<LaunchGuard>(
        packageName, package::PackageLayout::CacheFolder(packageName),
        LaunchGuard::Settings{setting.FailedLaunchesBeforeRollback, setting.HealthySeconds});
    guard_->Open();
    operation->SetJournal(guard_->Snapshot());
  }
  package::ResourceManager::StartOperation(operation);
  // No time limit: network failures keep the operation waiting on a retry box.
  co_await tasks::WaitFor(*operation);
  RequireAlive(self);
  SetMetadata(operation->Metadata());
  package::ResourceManager::SetDefaultPackage(RequirePackage(packageName));
  Window().OnPatchProgress(1);
  co_await Window().WaitProgressCompleted();
}

tasks::Task<> Launcher::LoadLogicDllsFlow() {
  Window().OnPatchStatesChange("LoadingDll");
  co_await LoadAllAssemblies();
}

tasks::Task<> Launcher::LoadAllAssemblies() {
  // Both run side by side; neither waits for the other.
  auto metadata = LoadMetadataForAOTAssemblies();
  auto hotfix = LoadHotfixDll();
  co_await tasks::WhenAll(metadata, hotfix);
  // Only a loaded module makes "all assemblies" true.
  if (hotfixAssembly != nullptr) engine::Log::Info("所有程序集（AOT + Hotfix）加载并初始化完成");
}

tasks::Task<> Launcher::LoadMetadataForAOTAssemblies() {
  auto package = RequirePackage(GameSetting::Required().DefaultPackage);
  // Every load is requested before any is awaited, so they overlap.
  std::vector<tasks::Task<>> loads;
  for (std::string_view location : hotload::AOT_METADATA_FILES) {
    loads.push_back(LoadAOTLoadMetadata(package, std::string(location), hotload::HomologousImageMode::SuperSet));
  }
  co_await tasks::WhenAll(std::move(loads));
  engine::Log::Info("所有 AOT 元数据补充完成");
}

tasks::Task<> Launcher::LoadAOTLoadMetadata(std::shared_ptr<package::ResourcePackage> package, std::string aotDllName,
                                            hotload::HomologousImageMode mode) {
  auto handle = package->LoadAssetAsync<engine::TextAsset>(aotDllName, 0);
  co_await tasks::WaitFor(*handle);
  try {
    if (auto asset = handle->AssetObject()) {
      const hotload::LoadImageErrorCode result = hotload::Runtime::LoadMetadataForAOTAssembly(asset->Bytes(), mode);
      engine::Log::Info(fmt::format("LoadMetadataForAOTAssembly:{0}. mode:{1} ret:{2}", aotDllName,
                                    hotload::ModeName(mode), hotload::ErrorCodeName(result)));
    } else {
      engine::Log::Error("未找到 AOT 资源: " + aotDllName);
    }
  } catch (...) {
    handle->Release();
    throw;
  }
  handle->Release();
}

tasks::Task<> Launcher::LoadHotfixDll() {
  engine::Ref<Launcher> self(this);
  auto package = RequirePackage(GameSetting::Required().DefaultPackage);
  const std::string location(hotload::HOTFIX_DLL);
  auto handle = package->LoadAssetAsync<engine::TextAsset>(location, 0);
  // The signature travels as an asset of its own beside the module.
  auto signatureHandle = package->LoadAssetAsync<engine::TextAsset>(hotload::SignatureLocation(location), 0);
  co_await tasks::WaitFor(*handle);
  co_await tasks::WaitFor(*signatureHandle);
  try {
    RequireAlive(self);
    if (auto asset = handle->AssetObject()) {
      std::optional<std::string_view> signature;
      if (auto signatureAsset = signatureHandle->AssetObject()) signature = signatureAsset->Bytes();
      // The module is signed by the key that signed its release, which a key rotation may have
      // brought after the app was built.
      std::string signer = package::ResourceManager::PublisherKey();
      if (signature && !signer.empty())
        signer = hotlaunch::package::PackageStateOf(*package).KeyThatSigned(asset->Bytes(), *signature);
      std::optional<std::string_view> key;
      if (!signer.empty()) key = signer;
      auto verification = hotload::VerifyModule(location, std::string(asset->Bytes()), signature, key);
      if (!verification) {
        engine::Log::Error(verification.error);
        if (verdict_.firstError.empty()) verdict_.firstError = verification.error;
      } else {
        auto loaded = hotload::Runtime::LoadModule(*verification.module);
        if (!loaded) throw std::runtime_error(loaded.ErrorText());
        hotfixAssembly = *loaded;
      }
    } else {
      LogUtil::Error("未能获取到 Hotfix.dll 资源对象！");
      if (verdict_.firstError.empty())
        verdict_.firstError = "Hotfix.dll is not in the package (未能获取到 Hotfix.dll 资源对象！)";
    }
  } catch (...) {
    handle->Release();
    signatureHandle->Release();
    throw;
  }
  handle->Release();
  signatureHandle->Release();
}

tasks::Task<> Launcher::EnterGameBusiness() {
  if (hotfixAssembly == nullptr) {
    LogUtil::Error("热更新DLL未加载！");
    if (verdict_.firstError.empty()) verdict_.firstError = "the game logic was not loaded (热更新DLL未加载！)";
    co_return;
  }
  Window().OnPatchStatesChange("EnterGame");
  const hotload::ModuleMethod& entry = hotfixAssembly->GetStaticMethod("GameEntry", "EnterGame");
  verdict_.entered = true;
  OnEnteringGame.Invoke();
  tasks::Task<> game = entry.InvokeAwaitable();
  co_await game;
}

}  // namespace hotlaunch

using hotlaunch::Launcher;
HOTLAUNCH_REGISTER_COMPONENT(Launcher)
