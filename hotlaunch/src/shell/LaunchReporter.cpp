#include <hotlaunch/src/shell/LaunchReporter.h>

#include <hotlaunch/platform/json/EscapedJson.h>

namespace hotlaunch {

std::shared_ptr<native::IAppShell> LaunchReporter::GetActivity() {
  if (_activity) return _activity;
  _activity = native::AppShell::LookUp();
  return _activity;
}

void LaunchReporter::Report(const std::string& eventName, const std::string& eventValue) {
  std::shared_ptr<native::IAppShell> activity = GetActivity();
  if (!activity) return;
  activity->Report(eventName, eventValue);
}

void LaunchReporter::Report(const std::string& eventName, const json::OrderedStringMap& eventValueDic) {
  Report(eventName, ToEscapedJson(eventValueDic));
}

std::string LaunchReporter::ToEscapedJson(const json::OrderedStringMap& dict) { return json::ToEscapedJson(dict); }

std::string LaunchReporter::ToEscapedJson(const json::OrderedStringMap* dict) { return json::ToEscapedJson(dict); }

}  // namespace hotlaunch
