/*
 * Fetches two optional control files from the origin and applies them to the shared PackageState.
 * The version request in PackageOperations.cpp calls TakeKeyRotations first, because the keys it
 * leaves in the state decide which version record and which rollout can verify afterwards.
 * ConsultRollout then weighs a rollout against the version that record names, and the caller
 * judges the chosen record by the publication rules. Disk work goes through OnCache, so it runs in
 * order with the cache's other serial work while the coroutine waits.
 */
#include <hotlaunch/platform/package/operations/OriginControl.h>

#include <chrono>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/http/HttpClient.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/operations/PackageState.h>
#include <hotlaunch/platform/package/trust/PublisherKeySet.h>
#include <hotlaunch/platform/package/trust/detail/SignedLines.h>
#include <hotlaunch/platform/tasks/Scheduler.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

namespace {

/// A file the server may not have: its body, none when the server answers that it has none
/// (404), or why no address answered.
struct OptionalFile {
  std::optional<std::string> bytes;
  std::string error;
};

tasks::Task<OptionalFile> FetchOptional(std::vector<std::string> urls, int timeoutSeconds, std::size_t maxBytes) {
  OptionalFile file;
  bool absent = false;
  for (const std::string& url : urls) {
    http::GetRequest request(url);
    // Zero or a negative time-out becomes one second. The limit holds for each address, so two
    // silent addresses can take twice as long.
    request.timeout = std::chrono::seconds(std::max(1, timeoutSeconds));
    request.maxBodyBytes = maxBytes;
    http::GetResponse response = co_await http::Get(std::move(request));
    if (response.result == http::ResultKind::Success) {
      file.bytes = std::move(response.body);
      co_return file;
    }
    // Another address may still hold the file, so the loop goes on after noting the absence.
    if (response.responseCode == 404 || response.responseCode == 410) {
      absent = true;
      continue;
    }
    if (!file.error.empty()) file.error += "; ";
    file.error +=
        url + ": " + (response.error.empty() ? "HTTP " + std::to_string(response.responseCode) : response.error);
  }
  // One clear "not here" outweighs failures elsewhere: a time-out at the first address and a 404
  // at the second end with neither bytes nor error, which both callers take as no file published.
  if (absent) file.error.clear();
  co_return file;
}

/// Runs blocking work on the cache's serial worker and waits for it.
tasks::Task<> OnCache(std::shared_ptr<CacheStore> cache, std::function<void()> work) {
  // The callback holds a copy of the source that completes the same task. The work itself returns
  // nothing, so callers pass results out through a shared_ptr it captures.
  tasks::CompletionSource<> done;
  cache->RunSerial(std::move(work), [done]() mutable { done.SetResult(); });
  tasks::Task<> waiting = done.GetTask();
  co_await waiting;
}

}  // namespace

tasks::Task<base::Status> TakeKeyRotations(std::shared_ptr<PackageState> package, std::vector<std::string> urls,
                                           int timeoutSeconds) {
  // A client without publisher keys has nothing to rotate, so no request is sent.
  if (package->keys.Empty()) co_return base::Status();
  OptionalFile file = co_await FetchOptional(std::move(urls), timeoutSeconds, MAX_KEY_CHAIN_BYTES);
  if (!file.error.empty()) {
    engine::Log::Warning("Package " + package->name +
                         ": the publisher's key rotations cannot be read, the keys trusted so far stay: " + file.error);
    co_return base::Status();
  }
  if (!file.bytes) co_return base::Status();
  auto rotations = KeyRotation::ParseChain(*file.bytes);
  if (!rotations) {
    engine::Log::Warning("Package " + package->name + ": the server's " + package->name +
                         ".keys is refused: " + rotations.ErrorText());
    co_return base::Status();
  }
  // Changes go to a copy. If the cache cannot store it, the early return leaves package->keys as
  // it was.
  PublisherKeySet keys = package->keys;
  const PublisherKeySet::ChainOutcome outcome = keys.AcceptChain(*rotations);
  for (const std::string& refusal : outcome.refusals) engine::Log::Warning("Package " + package->name + ": " + refusal);
  if (outcome.accepted == 0) co_return base::Status();
  // Kept before anything signed by a new key is taken, so the rotation never goes back.
  if (package->cache) {
    auto stored = std::make_shared<base::Status>();
    const fs::path root = package->cache->Root();
    tasks::Task<> storing = OnCache(package->cache, [stored, keys, root] { *stored = keys.Store(root); });
    co_await storing;
    if (!*stored) co_return base::Error{"cannot keep the publisher key rotation: " + stored->ErrorText()};
  }
  // Newly accepted rotations sit at the end of the list: with five accepted in total and two of
  // them new, i runs over 3 and 4.
  for (std::size_t i = keys.Accepted().size() - outcome.accepted; i < keys.Accepted().size(); ++i) {
    const KeyRotation& rotation = keys.Accepted()[i];
    engine::Log::Info("Package " + package->name + ": publisher key " + KeyTag(rotation.oldKey) + " is replaced by " +
                      KeyTag(rotation.newKey) + "; releases signed by " + KeyTag(rotation.oldKey) +
                      " are refused from now on");
  }
  package->keys = std::move(keys);
  co_return base::Status();
}

// Every early return leaves both fields of the outcome empty, and the caller then stays with the
// version record it already has. Both are filled together at the end, so a decision implies a
// rollout.
tasks::Task<RolloutOutcome> ConsultRollout(std::shared_ptr<PackageState> package, std::vector<std::string> urls,
                                           int timeoutSeconds, std::string current, std::uint64_t currentSequence) {
  RolloutOutcome outcome;
  const std::string& name = package->name;
  OptionalFile file = co_await FetchOptional(std::move(urls), timeoutSeconds, MAX_ROLLOUT_BYTES);
  if (!file.error.empty()) {
    engine::Log::Warning("Package " + name + ": the staged rollout cannot be read, staying on " + current + ": " +
                         file.error);
    co_return outcome;
  }
  if (!file.bytes) co_return outcome;
  // The keys may have been replaced a moment ago by TakeKeyRotations, so a rollout has to verify
  // under the set as it stands after that.
  auto rollout = RolloutRecord::Parse(*file.bytes, package->keys);
  if (!rollout) {
    engine::Log::Warning("Package " + name + ": the server's " + RolloutFileName(name) + " is refused, staying on " +
                         current + ": " + rollout.ErrorText());
    co_return outcome;
  }
  if (rollout->packageName != name || rollout->replaces != current) {
    engine::Log::Warning("Package " + name + ": the server's rollout of " + rollout->packageName + " " +
                         rollout->version + " replaces " + rollout->replaces + ", but the version file names " +
                         current + ": it is left alone");
    co_return outcome;
  }
  // The id is needed only once a rollout applies to this install. It then stays in the package
  // state, so later requests draw the same bucket for the same version.
  if (package->installId.empty()) {
    // Starts as an error, so that having no cache and failing to load the id both lead to
    // NewInstallId below.
    auto id = std::make_shared<base::Result<std::string>>(base::Error{});
    if (package->cache) {
      const fs::path root = package->cache->Root();
      tasks::Task<> loading = OnCache(package->cache, [id, root] { *id = LoadOrCreateInstallId(root); });
      co_await loading;
    }
    if (!*id) {
      if (package->cache)
        engine::Log::Warning("Package " + name + ": " + id->ErrorText() + "; this run draws an id of its own");
      *id = NewInstallId();
    }
    package->installId = **id;
  }
  RolloutDecision decision;
  decision.version = rollout->version;
  decision.replaces = rollout->replaces;
  decision.share = rollout->share;
  decision.bucket = RolloutBucket(package->installId, rollout->version);
  // The floor counts as well as the active manifest: UpdatePackageManifestOperation raises it with
  // the version of a signed manifest, so an install that now runs another version can still be
  // known to have had this one.
  decision.hadIt = (package->activeManifest && package->activeManifest->packageVersion == rollout->version) ||
                   package->floors.Of(package->trustScope).version == rollout->version;
  // Example: the version file names 1.0 with sequence 10, this install runs 1.1 with sequence 11,
  // and the rollout offers 1.2 in place of 1.0. Staying would mean going back to 1.0, so 1.2 is
  // taken whatever the share.
  const bool ahead = !decision.hadIt && package->activeManifest && package->activeManifest->packageVersion != current &&
                     package->activeManifest->sequence > currentSequence;
  decision.hadIt = decision.hadIt || ahead;
  // The comparison is strict: at a share of 30, bucket 29 takes the version and bucket 30 does
  // not, unless hadIt is set.
  decision.taken = decision.hadIt || decision.bucket < decision.share;
  const std::string stage = "Package " + name + ": version " + rollout->version + " is rolled out to " +
                            std::to_string(rollout->share) + "% of installs; this one (bucket " +
                            std::to_string(decision.bucket) + ") ";
  // ahead is tested first because it has already been folded into hadIt and would otherwise be
  // logged as "has it already".
  engine::Log::Info(stage + (ahead            ? "is past " + current + " already and takes it"
                             : decision.hadIt ? "has it already and keeps it"
                             : decision.taken ? "takes it"
                                              : "stays on " + current));
  outcome.decision = decision;
  outcome.rollout = std::move(*rollout);
  co_return outcome;
}

std::string UntrustedSignatureText(const PackageState& package, std::string_view signedText) {
  if (const auto split = detail::SplitSignedLines(signedText, "signed text")) {
    // KnownSignerOf also finds keys that were replaced, which the caller's search for a trusted
    // signer passed over. Text that cannot be split, or whose signer is unknown, gets the general
    // wording below.
    if (auto retired = package.keys.KnownSignerOf(split->message, split->signature);
        retired && package.keys.IsRetired(*retired)) {
      return "it is signed by publisher key " + KeyTag(*retired) +
             ", which a key rotation retired: a release signed by a replaced key";
    }
  }
  return "its signature does not verify under a publisher key this app trusts (forged, damaged or signed by another "
         "key)";
}

}  // namespace hotlaunch::package
