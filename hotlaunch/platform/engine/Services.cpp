#include <hotlaunch/platform/engine/Services.h>

#include <cstdio>
#include <mutex>
#include <random>
#include <string>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Screen.h>

namespace hotlaunch::engine {

namespace {

struct ScreenState {
  int width = 1080;
  int height = 2340;
  Rect safeArea{0, 0, 1080, 2340};
  ScreenOrientation orientation = ScreenOrientation::AutoRotation;
  bool autorotatePortrait = true;
  bool autorotatePortraitUpsideDown = true;
  bool autorotateLandscapeLeft = true;
  bool autorotateLandscapeRight = true;
  int sleepTimeout = sleep_timeout::SYSTEM_SETTING;
  FullScreenMode fullScreenMode = FullScreenMode::FullScreenWindow;
  int refreshRate = 60;
};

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

struct SystemState {
  int memoryMB = 8192;
  int processorCount = 8;
  int processorMHz = 2800;
  SystemLanguage language = SystemLanguage::English;
  std::string model = "desktop";
};

ScreenState g_screen;
ApplicationState g_application;
SystemState g_system;
std::mt19937 g_random{12345};

struct LogState {
  std::mutex mutex;
  std::vector<std::pair<Log::SinkId, Log::Sink>> sinks;
  Log::SinkId nextId = 1;
};

LogState& Logs() {
  static LogState state;
  return state;
}

}  // namespace

namespace detail {
void ResetPreferences();
void ResetResources();

void ResetServices() {
  g_screen = {};
  g_application = {};
  g_system = {};
  g_random.seed(12345);
  ResetPreferences();
  ResetResources();
}
}  // namespace detail

// --- Screen ---

int Screen::Width() { return g_screen.width; }
int Screen::Height() { return g_screen.height; }
Rect Screen::SafeArea() { return g_screen.safeArea; }
ScreenOrientation Screen::Orientation() { return g_screen.orientation; }
void Screen::SetOrientation(ScreenOrientation orientation) { g_screen.orientation = orientation; }
bool Screen::AutorotateToPortrait() { return g_screen.autorotatePortrait; }
void Screen::SetAutorotateToPortrait(bool allowed) { g_screen.autorotatePortrait = allowed; }
bool Screen::AutorotateToPortraitUpsideDown() { return g_screen.autorotatePortraitUpsideDown; }
void Screen::SetAutorotateToPortraitUpsideDown(bool allowed) { g_screen.autorotatePortraitUpsideDown = allowed; }
bool Screen::AutorotateToLandscapeLeft() { return g_screen.autorotateLandscapeLeft; }
void Screen::SetAutorotateToLandscapeLeft(bool allowed) { g_screen.autorotateLandscapeLeft = allowed; }
bool Screen::AutorotateToLandscapeRight() { return g_screen.autorotateLandscapeRight; }
void Screen::SetAutorotateToLandscapeRight(bool allowed) { g_screen.autorotateLandscapeRight = allowed; }
int Screen::SleepTimeout() { return g_screen.sleepTimeout; }
void Screen::SetSleepTimeout(int timeout) { g_screen.sleepTimeout = timeout; }
FullScreenMode Screen::FullScreen() { return g_screen.fullScreenMode; }
void Screen::SetFullScreenMode(FullScreenMode mode) { g_screen.fullScreenMode = mode; }

void Screen::SetResolution(int width, int height, FullScreenMode mode, int preferredRefreshRate) {
  g_screen.width = width;
  g_screen.height = height;
  g_screen.fullScreenMode = mode;
  if (preferredRefreshRate > 0) g_screen.refreshRate = preferredRefreshRate;
}

int Screen::RefreshRate() { return g_screen.refreshRate; }

void HostEmulation::SetDeviceScreen(int width, int height, Rect safeArea) {
  g_screen.width = width;
  g_screen.height = height;
  g_screen.safeArea = safeArea;
}

void HostEmulation::SetSafeArea(Rect safeArea) { g_screen.safeArea = safeArea; }

// --- Application ---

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

void Application::OpenURL(const std::string& url) {
  g_application.openedUrls.push_back(url);
  if (g_application.openUrlHandler) g_application.openUrlHandler(url);
}

const std::vector<std::string>& Application::OpenedUrls() { return g_application.openedUrls; }

void HostEmulation::SetOpenUrlHandler(std::function<void(const std::string&)> handler) {
  g_application.openUrlHandler = std::move(handler);
}

void Application::Quit() { g_application.quitRequested = true; }
bool Application::QuitRequested() { return g_application.quitRequested; }
const std::string& Application::PersistentDataPath() { return g_application.persistentDataPath; }

void HostEmulation::SetPersistentDataPath(std::string path) {
  g_application.persistentDataPath = std::move(path);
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
  if (maxExclusive <= minInclusive) return minInclusive;
  return std::uniform_int_distribution<int>(minInclusive, maxExclusive - 1)(g_random);
}

void Random::InitState(unsigned seed) { g_random.seed(seed); }

// --- Log ---

std::string_view LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Error:
      return "error";
  }
  return "info";
}

void AppendEscapedLine(std::string& out, std::string_view text, TabsInLine tabs) {
  constexpr const char* HEX = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += tabs == TabsInLine::Keep ? "\t" : "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += HEX[byte >> 4];
      out += HEX[byte & 0xf];
    } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {  // U+0080 to U+009F
      out += "\\u00";
      out += HEX[next >> 4];
      out += HEX[next & 0xf];
      ++i;
    } else if (byte == 0xe2 && next == 0x80 && (third == 0xa8 || third == 0xa9)) {  // U+2028, U+2029
      out += third == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(byte);
    }
  }
}

std::string EscapedLine(std::string_view text, TabsInLine tabs) {
  std::string out;
  AppendEscapedLine(out, text, tabs);
  return out;
}

void Log::Info(std::string_view text) { Write(LogLevel::Info, text); }
void Log::Warning(std::string_view text) { Write(LogLevel::Warning, text); }
void Log::Error(std::string_view text) { Write(LogLevel::Error, text); }

std::string_view CappedLine(std::string_view text, std::string& storage) {
  if (text.size() <= LOG_MAX_LINE_BYTES) return text;
  std::size_t cut = LOG_MAX_LINE_BYTES - 64;
  // Back to the start of a UTF-8 character, so that the cut leaves no half of one.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  storage.assign(text.substr(0, cut));
  storage += " [... cut: the line has " + std::to_string(text.size()) + " bytes]";
  return storage;
}

void Log::Write(LogLevel level, std::string_view whole) {
  std::string capped;
  const std::string_view text = CappedLine(whole, capped);
  LogState& state = Logs();
  std::vector<Sink> sinks;
  {
    std::lock_guard lock(state.mutex);
    if (state.sinks.empty()) {
      const std::string line = EscapedLine(text, TabsInLine::Keep);
      std::fprintf(stderr, "%.*s\t%.*s\n", static_cast<int>(LevelName(level).size()), LevelName(level).data(),
                   static_cast<int>(line.size()), line.data());
      return;
    }
    sinks.reserve(state.sinks.size());
    for (auto& [id, sink] : state.sinks) sinks.push_back(sink);
  }
  // Outside the lock: a sink may log or remove itself.
  for (auto& sink : sinks) sink(level, text);
}

Log::SinkId Log::AddSink(Sink sink) {
  if (!sink) return 0;  // nothing to call; RemoveSink(0) is a no-op
  LogState& state = Logs();
  std::lock_guard lock(state.mutex);
  SinkId id = state.nextId++;
  state.sinks.emplace_back(id, std::move(sink));
  return id;
}

void Log::RemoveSink(SinkId id) {
  LogState& state = Logs();
  std::lock_guard lock(state.mutex);
  std::erase_if(state.sinks, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace hotlaunch::engine
