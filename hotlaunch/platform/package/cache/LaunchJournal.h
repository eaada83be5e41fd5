#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::package {

/// How a package version has fared on this device.
enum class ELaunchVerdict {
  /// Entered, not yet healthy.
  Trying,
  /// Its game logic declared itself healthy (or ran long enough without a failure).
  Good,
  /// It failed too many launches in a row; the update stage never switches to it again.
  Bad,
};

/// What the launches of a package's versions did on this device, so that a version whose game
/// logic keeps failing can be left for the last one that worked. Kept beside the cache of the
/// package, in <cache>/launch.journal:
///
///   hotlaunch-launch-journal 2
///   good <version>                                        the last version marked good (optional)
///   open <version> <module sha256 or -> <outside: 0 or 1> the launch under way (optional)
///   version <version> <module sha256 or -> <verdict> <failures> <manifest digest or ->
///           <failures with trouble outside> <bad since, seconds since 1970, or 0>
///                                                         one line per version, the one launched
///                                                         last at the end
///   end
///
/// (Format 1 has no outside flag on the open line and only the first five fields of a version
/// line; it is still read.) The manifest digest is the checksum of the manifest the version was
/// launched with: a rollback goes back only to a stored manifest with that digest. A failure "with
/// trouble outside" happened in a launch that had a reason to fail that is not the version's (its
/// metadata listed no game server); a version whose failures in a row all had one is tried again
/// once the trouble is gone, or a cool-down after it was marked bad.
///
/// A journal that fails its own checks (a good line for a version not good, an open line that is
/// not the version launched last with its module, a count out of step with its verdict) is damaged
/// like one that does not parse.
///
/// An attempt is opened before the game logic is loaded and closed by the verdict of that launch
/// (good, failed, or abandoned on a clean quit). An attempt still open when the journal is read
/// again belongs to a process that died: the reader ends it as failed.
///
/// One writer: whoever holds the sandbox's cache lock (the host takes it for its whole run). Every
/// write replaces the whole file (a temporary name unique to the process, write, fsync, rename,
/// fsync of the folder), so a reader sees the old journal or the new one, whatever moment a crash
/// or SIGKILL picks. The file is small and bounded; one that is damaged, too long or from another
/// format is an error the caller reports, after which it starts an empty journal (the cache and
/// everything else stay as they are).
class LaunchJournal {
 public:
  /// What the journal knows of one version.
  struct VersionRecord {
    std::string version;
    std::string moduleHash;  // SHA-256 (hex) of the game-logic module of its last attempt, or empty
    int failures = 0;        // launches in a row that ended without becoming good
    ELaunchVerdict verdict = ELaunchVerdict::Trying;
    std::string manifestDigest;  // checksum (hex) of the manifest of its last attempt, or empty
    int outsideFailures = 0;     // of the failures in a row, those of launches with trouble outside
    std::int64_t badSince = 0;   // when it was marked bad (seconds since 1970), or 0
    /// Whether every failure in the row happened with trouble outside the version.
    bool FailedOnlyWithTroubleOutside() const { return failures > 0 && outsideFailures >= failures; }
    bool operator==(const VersionRecord&) const = default;
  };
  /// The launch under way.
  struct Attempt {
    std::string version;
    std::string moduleHash;
    bool troubleOutside = false;  // the launch has a reason to fail that is not the version's
    bool operator==(const Attempt&) const = default;
  };

  /// How long a version marked bad for failures that all had trouble outside it is kept away
  /// from while that trouble lasts.
  static constexpr std::int64_t OUTSIDE_COOL_DOWN_SECONDS = 3600;

  /// The journal file of a package cache folder.
  static std::filesystem::path PathIn(const std::filesystem::path& cacheRoot);
  /// Versions remembered; the oldest ones beyond are forgotten (never the last good one).
  static constexpr std::size_t MAX_VERSIONS = 32;
  /// Largest journal file read back.
  static constexpr std::size_t MAX_BYTES = 16 * 1024;
  /// Most failures counted for one version.
  static constexpr int MAX_FAILURES = 1000;

  const std::optional<Attempt>& OpenAttempt() const { return open_; }
  /// The last version marked good, or empty.
  const std::string& LastGood() const { return lastGood_; }
  const std::vector<VersionRecord>& Versions() const { return versions_; }
  /// The record of a version, or null.
  const VersionRecord* Find(std::string_view version) const;
  bool IsBad(std::string_view version) const;
  /// Whether the update stage keeps away from version at now (seconds since 1970) while the launch
  /// has (troubleOutside) or lacks a reason to fail that is not the version's: a bad version is
  /// kept away from, unless all its failures had trouble outside and that trouble is gone now, or
  /// its cool-down has passed.
  bool KeepsAwayFrom(std::string_view version, std::int64_t now, bool troubleOutside) const;
  /// Checks what only the launcher knows: a bad verdict counts at least maxFailures failures, and
  /// the last good version is one that holds(version) (its manifest is in the cache, or it is the
  /// built-in one). A journal that fails is damaged.
  [[nodiscard]] base::Status CheckAgainst(int maxFailures, const std::function<bool(std::string_view)>& holds) const;
  /// The record of the version launched last (whatever became of it), or null.
  const VersionRecord* LastTried() const { return versions_.empty() ? nullptr : &versions_.back(); }

  /// Opens an attempt for version, whose game-logic module has the SHA-256 moduleHash (hex, or
  /// empty when the package has none). An attempt already open is replaced: the caller ends it
  /// first. A module other than the one recorded for the version starts its count again.
  /// The manifest's digest (hex, or empty) is kept for a rollback to it; troubleOutside says that
  /// the launch has a reason to fail that is not the version's. A version marked bad that is tried
  /// again starts a new count.
  void BeginAttempt(std::string version, std::string moduleHash, std::string manifestDigest = {},
                    bool troubleOutside = false);
  /// The launch under way has a reason to fail that is not its version's.
  void NoteTroubleOutside() {
    if (open_) open_->troubleOutside = true;
  }
  /// Ends the open attempt as a failure; its version becomes bad when it has failed maxFailures
  /// launches in a row and was never good (now, seconds since 1970, is when). Returns the
  /// version's record, or null when no attempt was open.
  const VersionRecord* FailAttempt(int maxFailures, std::int64_t now = 0);
  /// Ends the open attempt as good: its version becomes the last good one and its count starts
  /// again. Returns whether the last good version changed; false as well without an open attempt.
  bool MarkGood();
  /// Ends the open attempt without a verdict (the player quit before the game was healthy).
  void AbandonAttempt() { open_.reset(); }

  /// The file's text.
  std::string Serialize() const;
  /// A journal from its text, or the reason it is not one (Invalid; TooLarge past MAX_BYTES).
  [[nodiscard]] static base::Result<LaunchJournal> Parse(std::string_view text);

  /// The journal of a cache folder, or why it cannot be read; removes temporary files that a
  /// killed writer of another process left (the caller holds the lock, so no other process
  /// writes). A missing file is an empty journal; after a failure (a damaged file, which the read
  /// removes when it is no regular file or too large) the caller starts an empty one. Blocking:
  /// for workers and tools.
  using ReadResult = base::Result<LaunchJournal>;
  [[nodiscard]] static ReadResult ReadBlocking(const std::filesystem::path& cacheRoot);
  /// Replaces the journal of a cache folder durably. purpose names the write at the crash points
  /// ("journal.<purpose>.after-write", ".after-rename", ".after-sync"). Blocking: for workers and
  /// tools.
  [[nodiscard]] static base::Status WriteBlocking(const std::filesystem::path& cacheRoot, const LaunchJournal& journal,
                                                  std::string_view purpose);

  bool operator==(const LaunchJournal&) const = default;

 private:
  VersionRecord& RecordOf(const std::string& version);
  /// Takes one line of the file after its header (not the end line) into this journal.
  base::Status TakeLine(std::string_view line, bool former);

  std::optional<Attempt> open_;
  std::string lastGood_;
  std::vector<VersionRecord> versions_;
};

}  // namespace hotlaunch::package
