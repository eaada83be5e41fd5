/*
 * Compares one upload with what an origin folder has and puts it there so that the final name
 * shows the old file or the new one. PutUpload takes one of two paths: an upload with bytes is
 * compared and then handed to PutOriginFile, any other is streamed by CopyInto through a temporary
 * file. It copies the latter without asking OriginHolds, so a caller that wants to skip it has to
 * ask first.
 */
#include "tools/OriginUpload.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include <hotlaunch/platform/base/Directory.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include "tools/OriginFolder.h"

namespace hotlaunch::tools {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to run right after the failing call, before another one can overwrite it.
std::string Errno(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

/// Copies the bytes of in to out, hashing them; why not, on failure.
std::optional<std::string> CopyBytes(int in, int out, const fs::path& from, const fs::path& to, base::Sha256& hash) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Errno("cannot read", from);
    if (got == 0) return std::nullopt;
    hash.Update(buffer.data(), static_cast<std::size_t>(got));
    // write may take fewer bytes than asked: of 1,048,576 read, a first write of 400,000 leaves
    // 648,576 to send from that offset.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return Errno("cannot write", to);
      done += put;
    }
  }
}

/// Copies from to a temporary name in folder, synced, and renames it onto name. When expected is
/// given, the copy's bytes must have that SHA-256.
std::optional<std::string> CopyInto(const fs::path& from, const fs::path& folder, const std::string& name,
                                    const std::optional<std::string>& expectedSha256) {
  const fs::path target = folder / name;
  const fs::path temporary = folder / TemporaryName(name);
  const base::files::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return Errno("cannot open", from);
  std::optional<std::string> error;
  {
    const base::files::UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) return Errno("cannot create", temporary);
    base::Sha256 hash;
    error = CopyBytes(in.Get(), out.Get(), from, temporary, hash);
    if (!error && expectedSha256 && base::ToHex(hash.Finish()) != *expectedSha256) {
      error = from.string() + " does not match its manifest (its SHA-256 differs): pack again";
    }
    // Synced before the rename: otherwise a crash could leave the final name on a file whose data
    // never reached the disk.
    if (!error && ::fsync(out.Get()) != 0) error = Errno("cannot sync", temporary);
  }
  if (!error && ::rename(temporary.c_str(), target.c_str()) != 0) error = Errno("cannot rename onto", target);
  if (error) ::unlink(temporary.c_str());
  return error;
}

}  // namespace

bool OriginHolds(const fs::path& path, const OriginUpload& upload) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link counts as not held even when its target has
  // the right bytes.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  const auto held = fs::file_size(path, ec);
  if (ec || static_cast<std::int64_t>(held) != upload.size) return false;
  const auto theirs = base::HashFile(path);
  if (!theirs) return false;
  if (upload.sha256Hex) {
    return static_cast<std::int64_t>(theirs->size) == upload.size && base::ToHex(theirs->sha256) == *upload.sha256Hex;
  }
  // Without a known hash both files are read in full; a source that cannot be read counts as not
  // held.
  const auto ours = base::HashFile(upload.source);
  return ours && ours->sha256 == theirs->sha256;
}

std::optional<std::string> PutUpload(const fs::path& origin, const OriginUpload& upload, UploadCounts& counts) {
  if (!upload.bytes) {
    if (auto error = CopyInto(upload.source, origin, upload.name, upload.sha256Hex)) return error;
    ++counts.copied;
    counts.copiedBytes += upload.size;
    return std::nullopt;
  }
  // The new size is limit enough, as a longer file cannot be equal; one that is missing or
  // unreadable is simply written.
  if (auto held = package::ReadBoundedFile(origin / upload.name, upload.bytes->size());
      held && *held == *upload.bytes) {
    ++counts.skipped;
    return std::nullopt;
  }
  if (auto put = PutOriginFile(origin, upload.name, *upload.bytes); !put) return put.ErrorText();
  ++counts.copied;
  return std::nullopt;
}

}  // namespace hotlaunch::tools
