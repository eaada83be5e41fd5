#pragma once

#include <cstdint>

#include <hotlaunch/platform/package/publication/PublicationRules.h>

namespace hotlaunch::package {
struct PackageState;
}

namespace hotlaunch::package::detail {

/// Seconds since 1970-01-01 UTC now.
std::int64_t NowSeconds();

/// The publication rules as this client applies them: its package, scope, floors and clock. The
/// active version offered again needs no rise; every other must rise above the floors.
PublicationAudience AudienceOf(const PackageState& package, std::int64_t now);

}  // namespace hotlaunch::package::detail
