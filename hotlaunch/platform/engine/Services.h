#pragma once

namespace hotlaunch::engine::detail {
/// Puts screen, application, device, preference, random and resource-cache state back to their defaults;
/// every new world starts from them.
void ResetServices();

// Each service puts its own state back; ResetServices calls them all.
void ResetScreen();
void ResetApplication();
void ResetPreferences();
void ResetResources();
}  // namespace hotlaunch::engine::detail
