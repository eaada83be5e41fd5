/*
 * Keeps the application, device and random state in memory, where Application, SystemInfo and
 * Random read it and HostEmulation sets most of it. The state is shared by the whole process and
 * has no lock, so callers on several threads must order their calls themselves. Quitting and the
 * frame rate are only recorded here, for the host to read back, while OpenURL also calls the
 * host's handler.
 */
#include <hotlaunch/platform/engine/Application.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/Services.h>

namespace hotlaunch::engine {

namespace {

struct ApplicationState {
  std::string version = "1.0.0";
  std::string productName = "hotlaunch";
  RuntimePlatform platform = RuntimePlatform::LinuxPlayer;
  int targetFrameRate = -1;
  bool runInBackground = false;
  std::vector<std::string> openedUrls;
  std::function<void(const std::string&)> openUrlHandler;
  bool quitRequested = false;
  std::string persistentDataPath = ".";
  std::string streamingAssetsPath = "StreamingAssets";
};

// Plain defaults, not measured from the machine; they hold until HostEmulation sets others.
struct SystemState {
  int memoryMB = 8192;
  int processorCount = 8;
  int processorMHz = 2800;
  SystemLanguage language = SystemLanguage::English;
  std::string model = "desktop";
};

ApplicationState g_application;
SystemState g_system;
// The fixed seed makes each run draw the same sequence until InitState is called.
std::mt19937 g_random{12345};

}  // namespace

namespace detail {
// Assigning fresh structs restores the member initialisers above, so a new field with an
// initialiser is reset without a change here. This also drops the recorded URLs, the URL handler
// and a pending quit request. References handed out earlier by the getters stay bound to the same
// members and show the restored values.
void ResetApplication() {
  g_application = {};
  g_system = {};
  g_random.seed(12345);
}
}  // namespace detail

const std::string& Application::Version() { return g_application.version; }
void HostEmulation::SetAppVersion(std::string version) { g_application.version = std::move(version); }
const std::string& Application::ProductName() { return g_application.productName; }
void HostEmulation::SetProductName(std::string name) { g_application.productName = std::move(name); }
RuntimePlatform Application::Platform() { return g_application.platform; }
void HostEmulation::SetPlatform(RuntimePlatform platform) { g_application.platform = platform; }
int Application::TargetFrameRate() { return g_application.targetFrameRate; }
void Application::SetTargetFrameRate(int framesPerSecond) { g_application.targetFrameRate = framesPerSecond; }
bool Application::RunInBackground() { return g_application.runInBackground; }
void Application::SetRunInBackground(bool run) { g_application.runInBackground = run; }

// The URL is recorded first, so it is listed even when no handler is set or the handler throws.
// The handler runs before this call returns.
void Application::OpenURL(const std::string& url) {
  g_application.openedUrls.push_back(url);
  if (g_application.openUrlHandler) g_application.openUrlHandler(url);
}

const std::vector<std::string>& Application::OpenedUrls() { return g_application.openedUrls; }

void HostEmulation::SetOpenUrlHandler(std::function<void(const std::string&)> handler) {
  g_application.openUrlHandler = std::move(handler);
}

// The request stays set until ResetApplication clears it.
void Application::Quit() { g_application.quitRequested = true; }
bool Application::QuitRequested() { return g_application.quitRequested; }
const std::string& Application::PersistentDataPath() { return g_application.persistentDataPath; }

void HostEmulation::SetPersistentDataPath(std::string path) {
  g_application.persistentDataPath = std::move(path);
  // Comes after the assignment, so that preferences loaded from here on can find the new folder.
  detail::ResetPreferences();
}

const std::string& Application::StreamingAssetsPath() { return g_application.streamingAssetsPath; }
void HostEmulation::SetStreamingAssetsPath(std::string path) { g_application.streamingAssetsPath = std::move(path); }

// --- SystemInfo ---

int SystemInfo::SystemMemorySize() { return g_system.memoryMB; }
int SystemInfo::ProcessorCount() { return g_system.processorCount; }
int SystemInfo::ProcessorFrequency() { return g_system.processorMHz; }
SystemLanguage SystemInfo::Language() { return g_system.language; }
const std::string& SystemInfo::DeviceModel() { return g_system.model; }
void HostEmulation::SetSystemMemorySize(int megabytes) { g_system.memoryMB = megabytes; }
void HostEmulation::SetProcessorCount(int count) { g_system.processorCount = count; }
void HostEmulation::SetProcessorFrequency(int megahertz) { g_system.processorMHz = megahertz; }
void HostEmulation::SetLanguage(SystemLanguage language) { g_system.language = language; }
void HostEmulation::SetDeviceModel(std::string model) { g_system.model = std::move(model); }

// --- Random ---

int Random::Range(int minInclusive, int maxExclusive) {
  // An empty or reversed range must not reach the distribution, which requires its lower bound not
  // to exceed its upper one. Returning here draws nothing from the generator, so later numbers are
  // unaffected.
  if (maxExclusive <= minInclusive) return minInclusive;
  // The distribution includes both ends, hence the minus one: Range(0, 3) gives 0, 1 or 2. The
  // subtraction cannot overflow, since maxExclusive is above minInclusive here.
  return std::uniform_int_distribution<int>(minInclusive, maxExclusive - 1)(g_random);
}

void Random::InitState(unsigned seed) { g_random.seed(seed); }

}  // namespace hotlaunch::engine
