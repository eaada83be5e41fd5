#pragma once

namespace hotlaunch::engine::detail {
/// Puts screen, application, device, preference, random and log state back to their defaults;
/// every new world starts from them.
void ResetServices();
}  // namespace hotlaunch::engine::detail
