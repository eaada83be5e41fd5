#include <hotlaunch/src/core/LogUtil.h>

#include <hotlaunch/platform/engine/Log.h>

namespace hotlaunch {

void LogUtil::Log(std::string_view info) { engine::Log::Info(info); }
void LogUtil::Warning(std::string_view info) { engine::Log::Warning(info); }
void LogUtil::Error(std::string_view info) { engine::Log::Error(info); }

}  // namespace hotlaunch
