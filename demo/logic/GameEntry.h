#pragma once

#include <string>
#include <string_view>

#include <hotlaunch/platform/tasks/Task.h>

namespace demo {

/// Game time the demo spends inside its entry task, in scaled seconds.
inline constexpr double PLAY_SECONDS = 2.0;

/// The art the game shows first, loaded on entry when its package holds it.
inline constexpr std::string_view TITLE_ART = "art/logo.bin";

/// The line the game logic greets with on entry. Everything the greeting shows is gathered here.
std::string Greeting();

/// The entry point of the demo game logic, "GameEntry"."EnterGame": greets, loads the title art
/// (when the default package holds it), flies the logo along its curve for PLAY_SECONDS of
/// game time on the frame hub, reports itself healthy to the launcher, and completes.
hotlaunch::tasks::Task<> EnterGame();

}  // namespace demo
