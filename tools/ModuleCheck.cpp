/*
 * Wraps hotload::VerifyModule as a callback that keeps its own copy of the publisher key, and
 * reduces the result to a status by dropping the verified module.
 */
#include "tools/ModuleCheck.h"

#include <hotlaunch/platform/hotload/VerifiedModule.h>

namespace hotlaunch::tools {

package::PublicationAudience::ModuleCheck ClientModuleCheck(const std::string& publicKeyHex) {
  return [publicKeyHex](std::string bytes, std::optional<std::string> signature) {
    auto verification =
        hotload::VerifyModule(std::string(package::MODULE_LOCATION), std::move(bytes), signature, publicKeyHex);
    if (verification) return base::Status();
    return base::Status(std::move(verification).Failure());
  };
}

}  // namespace hotlaunch::tools
