/*
 * Restores service state by running four resets, one after the other.
 */
#include <hotlaunch/platform/engine/Services.h>

namespace hotlaunch::engine::detail {

void ResetServices() {
  ResetScreen();
  ResetApplication();
  ResetPreferences();
  ResetResources();
}

}  // namespace hotlaunch::engine::detail
