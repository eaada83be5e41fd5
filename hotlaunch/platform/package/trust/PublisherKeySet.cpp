/*
 * Keeps the keys a client trusts, moves them from trusted to retired as rotations are accepted,
 * and finds which key signed a message. After construction the lists change only in Accept, which
 * both AcceptChain and Load go through. Accept changes memory alone, so a rotation lasts beyond
 * this object only once Store has run; Load then replays the same statements over the app's keys.
 */
#include <hotlaunch/platform/package/trust/PublisherKeySet.h>

#include <algorithm>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/trust/detail/SignedLines.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

namespace {

bool Contains(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

PublisherKeySet::PublisherKeySet(std::vector<std::string> appKeys) : appKeys_(std::move(appKeys)) {
  for (const std::string& key : appKeys_) {
    // App keys A, B, A leave trusted_ as A, B. Accept erases a single entry when it retires a key,
    // so a duplicate here would keep that key trusted. Keys are compared as text, so they need the
    // lower-case form that rotations carry.
    if (!Contains(trusted_, key)) trusted_.push_back(key);
  }
}

std::vector<std::string> PublisherKeySet::Known() const {
  std::vector<std::string> known = trusted_;
  for (const std::string& key : retired_) {
    if (!Contains(known, key)) known.push_back(key);
  }
  return known;
}

bool PublisherKeySet::IsRetired(std::string_view key) const { return Contains(retired_, key); }

// Does not verify the signature itself: the rotation has to come from KeyRotation::Parse or Sign,
// which also refuse a rotation from a key to itself.
base::Status PublisherKeySet::Accept(const KeyRotation& rotation) {
  for (const KeyRotation& done : accepted_) {
    // This has to come first: the old key of an accepted statement is retired, so a repeat would
    // be refused by the next check.
    if (done.text == rotation.text) return {};
  }
  const std::string what = "the rotation from key " + KeyTag(rotation.oldKey) + " to " + KeyTag(rotation.newKey);
  // A retired key is no longer in trusted_ either, so this test precedes the trust test to give
  // the more exact reason.
  if (IsRetired(rotation.oldKey)) {
    return base::Error{what + " is refused: it is signed by a key this app retired already"};
  }
  if (!Contains(trusted_, rotation.oldKey)) {
    return base::Error{what + " is refused: it is signed by a key this app does not trust"};
  }
  if (IsRetired(rotation.newKey)) {
    return base::Error{what + " is refused: it names a key this app retired, and a rotation never goes back"};
  }
  // The trust test above guarantees that find succeeds; erasing the end iterator would be
  // undefined.
  trusted_.erase(std::find(trusted_.begin(), trusted_.end(), rotation.oldKey));
  retired_.push_back(rotation.oldKey);
  if (!Contains(trusted_, rotation.newKey)) trusted_.push_back(rotation.newKey);
  accepted_.push_back(rotation);
  return {};
}

PublisherKeySet::ChainOutcome PublisherKeySet::AcceptChain(const std::vector<KeyRotation>& rotations) {
  ChainOutcome outcome;
  std::vector<const KeyRotation*> waiting;
  for (const KeyRotation& rotation : rotations) waiting.push_back(&rotation);
  // Each round accepts what the round before made acceptable; a round that accepts nothing ends it.
  for (bool progress = true; progress && !waiting.empty();) {
    progress = false;
    std::vector<const KeyRotation*> still;
    for (const KeyRotation* rotation : waiting) {
      const std::size_t before = accepted_.size();
      if (Accept(*rotation)) {
        // Accept also succeeds for a statement it already has. Only a longer accepted_ counts as
        // new; otherwise a repeat would inflate the count and start a needless round.
        if (accepted_.size() > before) {
          ++outcome.accepted;
          progress = true;
        }
      } else {
        still.push_back(rotation);
      }
    }
    waiting = std::move(still);
  }
  // The last round changed nothing, so Accept refuses these again, now with the reason that fits
  // the final set, not an earlier round.
  for (const KeyRotation* rotation : waiting) outcome.refusals.push_back(Accept(*rotation).ErrorText());
  return outcome;
}

std::optional<std::string> PublisherKeySet::SignerOf(std::string_view message, std::string_view signatureText) const {
  for (const std::string& key : trusted_) {
    if (VerifyDetached(key, message, signatureText)) return key;
  }
  return std::nullopt;
}

std::optional<std::string> PublisherKeySet::SignerOfText(std::string_view signedText) const {
  const auto split = detail::SplitSignedLines(signedText, "signed text");
  if (!split) return std::nullopt;
  return SignerOf(split->message, split->signature);
}

std::optional<std::string> PublisherKeySet::KnownSignerOf(std::string_view message,
                                                          std::string_view signatureText) const {
  // The match may be a retired key, so a new release has to be checked with SignerOf instead.
  for (const std::string& key : Known()) {
    if (VerifyDetached(key, message, signatureText)) return key;
  }
  return std::nullopt;
}

std::string PublisherKeySet::Text() const {
  std::string text;
  for (const KeyRotation& rotation : accepted_) text += rotation.text;
  return text;
}

base::Result<PublisherKeySet> PublisherKeySet::Load(const fs::path& cacheRoot, std::vector<std::string> appKeys) {
  PublisherKeySet set(std::move(appKeys));
  std::error_code ec;
  const fs::path path = cacheRoot / FILE_NAME;
  if (!fs::exists(path, ec)) return set;
  auto folder = CacheStore::OpenRootBlocking(cacheRoot);
  if (!folder) return folder.Failure();
  auto text = folder->Read(FILE_NAME);
  if (!text) return text.Failure().Context("the cache's record of publisher key rotations");
  auto rotations = KeyRotation::ParseChain(*text);
  if (!rotations)
    return rotations.Failure().Context("the cache's record of publisher key rotations " + path.string() +
                                       " is damaged");
  // Text writes statements in the order they were accepted, so a single pass finds each signer
  // trusted already. One refusal fails the whole load; no partly replayed set is returned.
  for (const KeyRotation& rotation : *rotations) {
    if (auto accepted = set.Accept(rotation); !accepted) {
      return accepted.Failure().Context("the cache's record of publisher key rotations " + path.string() +
                                        " does not follow from this app's keys");
    }
  }
  return set;
}

base::Status PublisherKeySet::Store(const fs::path& cacheRoot) const {
  auto folder = CacheStore::OpenRootBlocking(cacheRoot);
  if (!folder) return folder.Failure();
  // Replaces the whole record each time. With nothing accepted the text is empty, which ParseChain
  // reads as a chain of no statements.
  return folder->WriteAtomically(FILE_NAME, Text());
}

}  // namespace hotlaunch::package
