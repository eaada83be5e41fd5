/*
 * Keeps a small text record of how the launches of each version ended, and answers from it whether
 * a version should be kept away from. BeginAttempt opens an attempt, and FailAttempt, MarkGood or
 * AbandonAttempt closes it; these change memory only, so a caller has to follow them with
 * WriteBlocking for the change to outlive the process. Records stay in launch order, the latest at
 * the back, which decides what is forgotten first and what an open line must match. Reading runs
 * from ReadBlocking through Parse, TakeLine and ParseVersionLine, and Parse ends with checks
 * across lines.
 */
#include <hotlaunch/platform/package/cache/LaunchJournal.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/CrashPoint.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view HEADER = "hotlaunch-launch-journal 2";
constexpr std::string_view FORMER_HEADER = "hotlaunch-launch-journal 1";  // read, never written
constexpr std::string_view FILE_NAME = "launch.journal";
// Stands in the text for an empty hash; HashOf turns it back into an empty string on reading.
constexpr std::string_view NO_HASH = "-";

// These words are part of the file format: changing one makes journals already on disk fail to
// parse.
std::string_view VerdictName(ELaunchVerdict verdict) {
  switch (verdict) {
    case ELaunchVerdict::Trying:
      return "trying";
    case ELaunchVerdict::Good:
      return "good";
    case ELaunchVerdict::Bad:
      return "bad";
  }
  // Reached only by a value outside the enumeration; the result is still a word that VerdictOf
  // knows.
  return "trying";
}

// Searches by way of VerdictName, so the two directions cannot disagree. A new verdict has to join
// this list as well, or a journal that holds it is refused on reading.
std::optional<ELaunchVerdict> VerdictOf(std::string_view name) {
  for (ELaunchVerdict verdict : {ELaunchVerdict::Trying, ELaunchVerdict::Good, ELaunchVerdict::Bad}) {
    if (VerdictName(verdict) == name) return verdict;
  }
  return std::nullopt;
}

/// A module hash as stored: 64 lower-case hex digits, or empty.
bool IsModuleHash(std::string_view hash) {
  if (hash.empty()) return true;
  return hash.size() == 64 &&
         std::all_of(hash.begin(), hash.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Splits at every single space and merges none: "a  b" gives "a", "" and "b", and an empty line
// gives one empty word. The result is therefore never empty, and a doubled or trailing space
// changes the word count that TakeLine checks. The words are views into line and live no longer
// than its text.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t position = 0;
  while (position <= line.size()) {
    const auto space = line.find(' ', position);
    const auto end = space == std::string_view::npos ? line.size() : space;
    words.push_back(line.substr(position, end - position));
    if (space == std::string_view::npos) break;
    position = space + 1;
  }
  return words;
}

/// A count or a time: decimal digits, at least 0.
template <typename Number>
bool ParseCount(std::string_view digits, Number& value) {
  // from_chars accepts a minus sign, hence the test for at least 0, and it stops at the first
  // character that is no digit, hence the test that it reached the end: "12x" is refused. value
  // may have been overwritten even when the result is false.
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return result.ec == std::errc() && result.ptr == digits.data() + digits.size() && value >= 0;
}

/// Whether name is a temporary file of a journal write by another process: "launch.journal.<pid>.
/// <n>.tmp". A write of this process may be under way on another thread; one of another process is
/// left over, since only the lock holder writes.
bool IsLeftoverOfAnotherProcess(std::string_view name) {
  if (!name.starts_with(FILE_NAME) || !name.ends_with(".tmp")) return false;
  std::string_view middle = name.substr(FILE_NAME.size());
  // The four characters are there to remove: "launch.journal" shares no letters with the start of
  // ".tmp" at its end, so the whole suffix lies behind it. "launch.journal.812.3.tmp" becomes
  // ".812.3" here and "812.3" below, from which 812 is read.
  middle.remove_suffix(4);
  if (!middle.starts_with('.')) return false;
  middle.remove_prefix(1);
  long pid = -1;
  const auto parsed = std::from_chars(middle.data(), middle.data() + middle.size(), pid);
  // The end is compared before the character is looked at, since a name with nothing after the
  // number leaves ptr at the end of the view.
  if (parsed.ec != std::errc() || parsed.ptr == middle.data() + middle.size() || *parsed.ptr != '.') return false;
  return pid != static_cast<long>(::getpid());
}

/// "launch.journal.<pid>.<n>.tmp": unique to the process and to the write.
std::string TemporaryName() {
  // Atomic, so that two threads writing at the same time get different numbers and so different
  // files.
  static std::atomic<unsigned> counter{0};
  return std::string(FILE_NAME) + "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) +
         ".tmp";
}

}  // namespace

fs::path LaunchJournal::PathIn(const fs::path& cacheRoot) { return cacheRoot / FILE_NAME; }

// The pointer leads into versions_. BeginAttempt, FailAttempt and MarkGood may move or erase
// records, after which it can point at another version or at nothing.
const LaunchJournal::VersionRecord* LaunchJournal::Find(std::string_view version) const {
  for (const VersionRecord& record : versions_) {
    if (record.version == version) return &record;
  }
  return nullptr;
}

// Looks at the verdict alone, without the cool-down that KeepsAwayFrom applies. A version without
// a record is not bad.
bool LaunchJournal::IsBad(std::string_view version) const {
  const VersionRecord* record = Find(version);
  return record != nullptr && record->verdict == ELaunchVerdict::Bad;
}

// Example: a version marked bad at 1000, with trouble outside in all its failures, is kept away
// from until 4600 while the trouble lasts, and not at all once it is gone.
bool LaunchJournal::KeepsAwayFrom(std::string_view version, std::int64_t now, bool troubleOutside) const {
  const VersionRecord* record = Find(version);
  if (record == nullptr || record->verdict != ELaunchVerdict::Bad) return false;
  // One failure without trouble outside is enough to keep away whatever the time: 3 failures of
  // which 2 had trouble outside return true here.
  if (!record->FailedOnlyWithTroubleOutside()) return true;
  // Nothing says the version itself failed: it is tried again once the trouble is gone, and after
  // its cool-down whatever the trouble.
  return troubleOutside && now < record->badSince + OUTSIDE_COOL_DOWN_SECONDS;
}

// The result depends on the limit of this run: a version marked bad after 2 failures passes with
// maxFailures 2 and fails with 3. A limit below 1 counts as 1, as it does in FailAttempt.
base::Status LaunchJournal::CheckAgainst(int maxFailures, const std::function<bool(std::string_view)>& holds) const {
  for (const VersionRecord& record : versions_) {
    if (record.verdict == ELaunchVerdict::Bad && record.failures < std::max(1, maxFailures)) {
      return base::Error{"version " + record.version + " is marked bad after " + std::to_string(record.failures) +
                         " failed launches, fewer than the " + std::to_string(std::max(1, maxFailures)) + " it takes"};
    }
  }
  if (!lastGood_.empty() && !holds(lastGood_)) {
    return base::Error{"its last good version " + lastGood_ + " is neither in the cache nor the built-in one"};
  }
  return {};
}

// Finds or creates the record of a version and leaves it at the back: with a, b and c held, asking
// for a leaves b, c, a. The reference holds until the next call, which may move or erase records.
LaunchJournal::VersionRecord& LaunchJournal::RecordOf(const std::string& version) {
  auto it =
      std::find_if(versions_.begin(), versions_.end(), [&](const VersionRecord& r) { return r.version == version; });
  if (it != versions_.end()) {
    // The most recently tried version goes last, so the oldest are the ones forgotten.
    std::rotate(it, it + 1, versions_.end());
    return versions_.back();
  }
  // Makes room before adding, so the count stays at MAX_VERSIONS and Parse accepts what is
  // written. At most one record is the last good one, so among 32 there is another to erase.
  if (versions_.size() >= MAX_VERSIONS) {
    auto oldest = std::find_if(versions_.begin(), versions_.end(),
                               [&](const VersionRecord& r) { return r.version != lastGood_; });
    if (oldest != versions_.end()) versions_.erase(oldest);
  }
  versions_.push_back(VersionRecord{version, {}, 0, ELaunchVerdict::Trying});
  return versions_.back();
}

void LaunchJournal::BeginAttempt(std::string version, std::string moduleHash, std::string manifestDigest,
                                 bool troubleOutside) {
  VersionRecord& record = RecordOf(version);
  // A version still on trial starts over when its module differs, and a bad one starts over in
  // either case. A good one keeps its verdict and count under any module.
  if ((record.moduleHash != moduleHash && record.verdict != ELaunchVerdict::Good) ||
      record.verdict == ELaunchVerdict::Bad) {
    // Another module under the same version name is another trial, and so is a bad version tried
    // again (its failures may have come from outside it).
    record.failures = 0;
    record.outsideFailures = 0;
    record.badSince = 0;
    record.verdict = ELaunchVerdict::Trying;
  }
  // Stored even when nothing was reset, because Parse requires the last record and the open
  // attempt to name the same module. It is copied here since the attempt below takes the string
  // itself.
  record.moduleHash = moduleHash;
  record.manifestDigest = std::move(manifestDigest);
  open_ = Attempt{std::move(version), std::move(moduleHash), troubleOutside};
}

const LaunchJournal::VersionRecord* LaunchJournal::FailAttempt(int maxFailures, std::int64_t now) {
  if (!open_) return nullptr;
  // Copied before the reset, which destroys the attempt these values live in.
  const std::string version = open_->version;
  const bool troubleOutside = open_->troubleOutside;
  open_.reset();
  VersionRecord& record = RecordOf(version);
  // The cap keeps the count within what ParseVersionLine accepts, so a journal that was written
  // can be read back.
  record.failures = std::min(record.failures + 1, MAX_FAILURES);
  // Held at or below failures, a relation that ParseVersionLine checks and
  // FailedOnlyWithTroubleOutside rests on.
  if (troubleOutside) record.outsideFailures = std::min(record.outsideFailures + 1, record.failures);
  // A version that was good once stays good: a later crash is not one of its update.
  if (record.verdict == ELaunchVerdict::Trying && record.failures >= std::max(1, maxFailures)) {
    record.verdict = ELaunchVerdict::Bad;
    // At least 1, because 0 means "not marked bad": a caller that leaves now at its default gets 1
    // stored.
    record.badSince = std::max<std::int64_t>(now, 1);
  }
  return &record;
}

bool LaunchJournal::MarkGood() {
  if (!open_) return false;
  const std::string version = open_->version;
  open_.reset();
  VersionRecord& record = RecordOf(version);
  record.failures = 0;
  record.outsideFailures = 0;
  record.badSince = 0;
  record.verdict = ELaunchVerdict::Good;
  // False speaks only of the last good version. The attempt is closed and the counts are reset by
  // now, so the journal may still differ from its file.
  if (lastGood_ == version) return false;
  lastGood_ = version;
  return true;
}

// Versions are written as they are, so one must hold no space or line break, at which the reader
// splits.
std::string LaunchJournal::Serialize() const {
  std::string text(HEADER);
  text += '\n';
  auto hashOr = [](const std::string& hash) { return hash.empty() ? std::string(NO_HASH) : hash; };
  if (!lastGood_.empty()) text += "good " + lastGood_ + "\n";
  if (open_)
    text += "open " + open_->version + " " + hashOr(open_->moduleHash) + (open_->troubleOutside ? " 1" : " 0") + "\n";
  // The order of these lines carries meaning: the last one is the version launched last, and Parse
  // compares the open line with it.
  for (const VersionRecord& record : versions_) {
    text += "version " + record.version + " " + hashOr(record.moduleHash) + " " +
            std::string(VerdictName(record.verdict)) + " " + std::to_string(record.failures) + " " +
            hashOr(record.manifestDigest) + " " + std::to_string(record.outsideFailures) + " " +
            std::to_string(record.badSince) + "\n";
  }
  // Lets Parse tell a whole journal from one cut off after a complete line.
  text += "end\n";
  return text;
}

namespace {

std::string HashOf(std::string_view word) { return word == NO_HASH ? std::string() : std::string(word); }

/// A version line's record, from its words after "version" (the first five of format 1, all
/// eight of format 2), or why it is none.
base::Result<LaunchJournal::VersionRecord> ParseVersionLine(const std::vector<std::string_view>& words, bool former) {
  const auto bad = [](std::string why) { return base::Error{std::move(why), base::ErrorKind::Invalid}; };
  // The indexes used here rely on TakeLine, which has already matched the word count to the
  // format: 5 words for the former one, 8 for the current one.
  if (!IsModuleHash(HashOf(words[2]))) return bad("a module hash that is not a SHA-256");
  const auto verdict = VerdictOf(words[3]);
  if (!verdict) return bad("unknown verdict \"" + std::string(words[3]) + "\"");
  int failures = -1;
  if (!ParseCount(words[4], failures) || failures > LaunchJournal::MAX_FAILURES)
    return bad("a failure count that is not 0 to " + std::to_string(LaunchJournal::MAX_FAILURES));
  LaunchJournal::VersionRecord record{std::string(words[1]), HashOf(words[2]), failures, *verdict};
  if (!former) {
    record.manifestDigest = HashOf(words[5]);
    if (!IsModuleHash(record.manifestDigest)) return bad("a manifest digest that is not a SHA-256");
    if (!ParseCount(words[6], record.outsideFailures) || record.outsideFailures > failures)
      return bad("a count of failures with trouble outside that is not 0 to its failures");
    // Holds in both directions: a bad version needs a time, and a version with another verdict
    // must have 0.
    if (!ParseCount(words[7], record.badSince) || (record.badSince != 0) != (*verdict == ELaunchVerdict::Bad))
      return bad("a time it was marked bad that does not agree with its verdict");
  }
  if (*verdict == ELaunchVerdict::Bad && failures == 0) return bad("a bad verdict without a failed launch");
  return record;
}

}  // namespace

base::Status LaunchJournal::TakeLine(std::string_view line, bool former) {
  const auto bad = [](std::string why) { return base::Error{std::move(why), base::ErrorKind::Invalid}; };
  const std::vector<std::string_view> words = Words(line);
  const std::string_view kind = words.front();
  // Comes before the second word is used. Each kind of line carries its version there, so the
  // version can be checked before the kind is known.
  if (words.size() < 2) return bad("unknown line");
  if (auto checked = CheckPackageVersion(words[1]); !checked) return bad(checked.ErrorText());
  const std::string version(words[1]);
  // The kind and the exact number of words have to match together, so a line with a field too many
  // or too few ends up as unknown.
  if (kind == "good" && words.size() == 2) {
    if (!lastGood_.empty()) return bad("a second good line");
    lastGood_ = version;
  } else if (kind == "open" && words.size() == (former ? 3u : 4u)) {
    if (open_) return bad("a second open line");
    if (!IsModuleHash(HashOf(words[2]))) return bad("a module hash that is not a SHA-256");
    if (!former && words[3] != "0" && words[3] != "1") return bad("an outside flag that is not 0 or 1");
    // The former format has no fourth word, so former is tested first to keep the index in range.
    open_ = Attempt{version, HashOf(words[2]), !former && words[3] == "1"};
  } else if (kind == "version" && words.size() == (former ? 5u : 8u)) {
    // Refused because Find returns the first match, which would hide a second record of the same
    // version.
    if (Find(version) != nullptr) return bad("version " + version + " twice");
    if (versions_.size() >= MAX_VERSIONS) return bad("more than " + std::to_string(MAX_VERSIONS) + " versions");
    versions_.push_back(HOTLAUNCH_TRY(ParseVersionLine(words, former)));
  } else {
    return bad("unknown line");
  }
  return {};
}

base::Result<LaunchJournal> LaunchJournal::Parse(std::string_view text) {
  const auto bad = [](std::string why) { return base::Error{std::move(why), base::ErrorKind::Invalid}; };
  if (text.size() > MAX_BYTES)
    return base::Error{"the launch journal is larger than " + std::to_string(MAX_BYTES) + " bytes",
                       base::ErrorKind::TooLarge};
  LaunchJournal journal;
  bool ended = false;
  bool former = false;
  std::size_t number = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const auto newline = text.find('\n', position);
    // Without a line break newline is npos and the length is far too large; substr cuts it to the
    // rest of the text, and the line is refused below.
    const std::string_view line = text.substr(position, newline - position);
    position = newline == std::string_view::npos ? text.size() : newline + 1;
    const std::string where = "line " + std::to_string(++number) + " of the launch journal";
    if (newline == std::string_view::npos) return bad("not ended by a line break").Context(where);
    // Blank lines and a second end line count as text after the end too.
    if (ended) return bad("text after the end line").Context(where);
    if (number == 1) {
      if (line != HEADER && line != FORMER_HEADER) return bad("not a launch journal of this format").Context(where);
      former = line == FORMER_HEADER;
    } else if (line == "end") {
      ended = true;
    } else {
      HOTLAUNCH_TRY(journal.TakeLine(line, former).Context(where));
    }
  }
  if (number == 0) return bad("the launch journal is empty");
  if (!ended) return bad("the launch journal has no end line");
  // What every write keeps true: the last good version is good, and the attempt under way is one of
  // the version launched last, with its module.
  if (!journal.lastGood_.empty()) {
    // Checked after the loop because Serialize puts the good and open lines before the version
    // lines they refer to.
    const VersionRecord* good = journal.Find(journal.lastGood_);
    if (good == nullptr || good->verdict != ELaunchVerdict::Good)
      return bad("the launch journal names " + journal.lastGood_ + " its last good version, but not as good");
  }
  // The test for no versions comes first, since back() needs at least one.
  if (journal.open_ && (journal.versions_.empty() || journal.versions_.back().version != journal.open_->version ||
                        journal.versions_.back().moduleHash != journal.open_->moduleHash)) {
    return bad("the launch journal's attempt under way, of " + journal.open_->version +
               ", is not the version launched last with its module");
  }
  return journal;
}

base::Result<LaunchJournal> LaunchJournal::ReadBlocking(const fs::path& cacheRoot) {
  const fs::path path = PathIn(cacheRoot);
  std::error_code ec;
  if (!fs::exists(cacheRoot, ec)) return LaunchJournal();  // no cache yet: an empty journal
  const base::files::Directory folder =
      HOTLAUNCH_TRY(CacheStore::OpenRootBlocking(cacheRoot).Context("cannot open the launch journal's folder"));
  // Tidying up is best effort: a listing or a removal that fails does not keep the journal from
  // being read.
  if (auto entries = folder.List()) {
    for (const base::files::Directory::Entry& entry : *entries) {
      if (IsLeftoverOfAnotherProcess(entry.name)) (void)folder.Remove(entry.name);
    }
  }
  // A file that is no regular file, or larger than a journal may be, is removed as damaged.
  auto text = folder.Read(FILE_NAME, MAX_BYTES);
  // A cache that has no journal yet is an ordinary state; other failures go to the caller, who
  // decides what to do about them.
  if (!text && text.Kind() == base::ErrorKind::NotFound) return LaunchJournal();
  if (!text) return std::move(text).Failure().Context("cannot read the launch journal");
  return Parse(*text).Context(path.string());
}

base::Status LaunchJournal::WriteBlocking(const fs::path& cacheRoot, const LaunchJournal& journal,
                                          std::string_view purpose) {
  const std::string point = "journal." + std::string(purpose);
  // Gives a triggered crash point the same shape as a failed system call, so callers take their
  // usual error path.
  auto injected = [](std::string_view step) { return base::Error::FromSystem(step, EIO); };
  const base::files::Directory folder =
      HOTLAUNCH_TRY(CacheStore::OpenRootBlocking(cacheRoot).Context("cannot create the package cache folder"));
  const std::string temporary = TemporaryName();
  const fs::path temporaryPath = cacheRoot / temporary;
  // O_EXCL makes the call fail if the name exists, instead of writing into a file that something
  // else may be using.
  base::files::UniqueFd fd = HOTLAUNCH_TRY(
      folder.OpenFile(temporary, O_WRONLY | O_CREAT | O_EXCL).Context("cannot create the launch journal"));
  // The first failure is remembered rather than returned, so that the temporary file is removed in
  // one place.
  std::optional<base::Error> error;
  if (!base::files::WriteFully(fd.Get(), journal.Serialize()))
    error = base::Error::FromSystem("cannot write " + temporaryPath.string(), errno);
  // The contents have to be on the disk before the rename. Otherwise a power loss could leave the
  // journal's name on a file whose bytes were not stored.
  if (!error && ::fsync(fd.Get()) != 0) error = base::Error::FromSystem("cannot sync " + temporaryPath.string(), errno);
  fd = base::files::UniqueFd();
  if (!error && HOTLAUNCH_CRASH_POINT(point + ".after-write")) error = injected("cannot write the launch journal");
  if (error) {
    (void)folder.Remove(temporary);
    return *error;
  }
  // Both names are in the same folder, so the rename swaps the journal in one step; if it fails,
  // the old journal is still in place.
  if (auto renamed = folder.Rename(temporary, FILE_NAME); !renamed) {
    (void)folder.Remove(temporary);
    return renamed;
  }
  // From here on the new journal has its final name, so an error no longer means that the old one
  // is still there.
  if (HOTLAUNCH_CRASH_POINT(point + ".after-rename")) return injected("cannot sync the launch journal's folder");
  // Stores the folder entry itself; without it a power loss could bring back the old journal after
  // success was reported.
  HOTLAUNCH_TRY(folder.Sync());
  (void)HOTLAUNCH_CRASH_POINT(point + ".after-sync");
  return {};
}

}  // namespace hotlaunch::package
