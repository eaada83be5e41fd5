#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/hotload/Signature.h>

namespace hotlaunch::hotload {

class VerifiedModule;

/// The outcome of a module's signature check: the verified module, or one line naming the module
/// and the failed check (kind Refused).
using ModuleVerification = base::Result<VerifiedModule>;

/// The bytes of a game-logic module that passed the publisher's signature check, and the only
/// form in which the runtime loads a module. It owns its copy of the bytes, so what is loaded is
/// exactly what was checked.
class VerifiedModule {
 public:
  /// The module's location in the resource package ("Hotfix.dll").
  const std::string& Location() const { return location_; }
  std::string_view Bytes() const { return bytes_; }

 private:
  friend ModuleVerification VerifyModule(std::string, std::string, std::optional<std::string_view>,
                                         std::optional<std::string_view>);
  VerifiedModule(std::string location, std::string bytes) : location_(std::move(location)), bytes_(std::move(bytes)) {}

  std::string location_;
  std::string bytes_;
};

/// Checks the module's bytes against its signature asset (raw or hexadecimal, see DecodeSignature)
/// with the publisher key in hexadecimal as the build configuration carries it. A missing
/// signature or key is a failed check, never a pass.
[[nodiscard]] ModuleVerification VerifyModule(std::string location, std::string bytes,
                                              std::optional<std::string_view> signatureAsset,
                                              std::optional<std::string_view> publisherKeyHex);

}  // namespace hotlaunch::hotload
