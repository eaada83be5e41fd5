#pragma once

#include <string>

#include <hotlaunch/platform/package/publication/PublicationRules.h>

namespace hotlaunch::tools {

/// The check clients run on the game-logic module before they load it (its signature under the
/// publisher key), in the form the publication rules take.
package::PublicationAudience::ModuleCheck ClientModuleCheck(const std::string& publicKeyHex);

}  // namespace hotlaunch::tools
