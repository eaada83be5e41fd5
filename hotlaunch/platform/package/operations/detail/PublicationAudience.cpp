#include <hotlaunch/platform/package/operations/detail/PublicationAudience.h>

#include <chrono>

#include <hotlaunch/platform/package/operations/PackageState.h>

namespace hotlaunch::package::detail {

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

PublicationAudience AudienceOf(const PackageState& package, std::int64_t now) {
  PublicationAudience audience;
  audience.packageName = package.name;
  audience.publisherKey = package.publisherKey;
  audience.scope = package.trustScope;
  audience.scopeSource = "(the scope this client asked for)";
  // Records rank by sequence: an issue time counts only between records of one publication (a
  // record re-signed by `refresh`), where the older one is a replay.
  const TrustFloors::Floor floor = package.FloorInForce();
  audience.issuedNotBefore = floor.issued;
  audience.issuedCountsUpTo = floor.sequence;
  audience.now = now;
  audience.checkExpiry = package.checkRecordExpiry;
  audience.sequenceRule = [&package](const std::string& version, std::uint64_t sequence,
                                     std::optional<std::int64_t> issued) {
    if (package.activeManifest && package.activeManifest->packageVersion == version) return base::Status();
    return package.SequenceRefusal(version, sequence, issued);
  };
  return audience;
}

}  // namespace hotlaunch::package::detail
