#include <hotlaunch/src/shell/ChannelUtil.h>

#include <stdexcept>

#include <hotlaunch/platform/base/Exception.h>
#include <hotlaunch/platform/engine/Log.h>

namespace hotlaunch {

std::optional<std::string> ChannelUtil::GetChannelId() {
  if (!_cachedChannel || _cachedChannel->empty()) _cachedChannel = GetAndroidChannel();
  return _cachedChannel;
}

std::optional<std::string> ChannelUtil::GetAndroidChannel() {
  try {
    if (!_activity) _activity = native::AppShell::LookUp();
    if (!_activity) throw std::runtime_error("there is no current activity");
    return _activity->GetProperty(CHANNEL_KEY);
  } catch (...) {
    engine::Log::Error("GetAndroidChannel failed: " + base::DescribeCurrentException());
    return std::string();
  }
}

void ChannelUtil::ResetCache() {
  _cachedChannel.reset();
  _activity.reset();
}

}  // namespace hotlaunch
