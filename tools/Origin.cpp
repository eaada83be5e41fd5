/*
 * Gives the verbs one way to read and check published files, whether they lie in a folder or on a
 * web server. Origin::Open picks the kind by the address prefix; both kinds read small files under
 * a size limit and compare listed files by size and SHA-256, reporting problems as text. The
 * folder kind spreads its hashing over threads, while the web kind starts its transfers and then
 * steps an engine world until their callbacks have run.
 */
#include "tools/Origin.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <hotlaunch/base/Files.h>
#include <hotlaunch/base/Sha256.h>
#include <hotlaunch/engine/World.h>
#include <hotlaunch/http/HttpClient.h>

using namespace hotlaunch;

namespace hotlaunch::tools {

namespace {

namespace fs = std::filesystem;

class FolderOrigin final : public Origin {
 public:
  explicit FolderOrigin(fs::path root) : root_(std::move(root)) {}

  // The size is looked up before the read, so a file over the limit is refused without being
  // loaded. A file of exactly maxBytes is accepted.
  Read ReadSmall(const std::string& name, std::size_t maxBytes) override {
    std::error_code ec;
    const fs::path path = root_ / name;
    const auto size = fs::file_size(path, ec);
    if (ec) return {std::nullopt, "missing"};
    if (size > maxBytes) return {std::nullopt, "larger than " + std::to_string(maxBytes) + " bytes"};
    auto bytes = base::files::ReadAll(path);
    if (!bytes) return {std::nullopt, "cannot be read"};
    return {std::move(bytes).AsOptional(), {}};
  }

  std::vector<std::string> CheckFiles(const std::vector<Expected>& files) override {
    // One slot per file: each thread writes only the slots whose index it drew, so no lock is
    // needed, and the report keeps the order of the input.
    std::vector<std::string> problems(files.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      // Each fetch-and-increment hands out an index once. Threads that finish early simply draw
      // the next one, so one large file does not hold up the rest.
      for (std::size_t i = next++; i < files.size(); i = next++) {
        const Expected& file = files[i];
        const fs::path path = root_ / file.name;
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (ec) {
          // Cheap tests come first: a missing file or a wrong size is settled without hashing.
          problems[i] = Where(file.name) + " is missing";
        } else if (static_cast<std::int64_t>(size) != file.size) {
          problems[i] = Where(file.name) + " has " + std::to_string(size) + " bytes, the manifest lists " +
                        std::to_string(file.size);
        } else if (auto digest = base::HashFile(path); !digest || base::ToHex(digest->sha256) != file.sha256Hex) {
          problems[i] = Where(file.name) + " has other bytes than the manifest lists (its SHA-256 differs)";
        }
      }
    };
    // hardware_concurrency may return 0 when it is unknown, which becomes 1 worker; 64 cores are
    // held to 16.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
    for (auto& thread : threads) thread.join();
    // Slots left empty belong to files that passed, so an empty result means no problem was found.
    std::erase(problems, std::string());
    return problems;
  }

  std::vector<std::string> ListNames() override {
    std::vector<std::string> names;
    std::error_code ec;
    // The error-code forms are used so that a folder that cannot be opened gives an empty list
    // instead of an exception.
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Where(const std::string& name) const override { return (root_ / name).string(); }

 private:
  fs::path root_;
};

/// Reads through the HTTP stack, as the client does; its transfers finish in the frame loop of a
/// world of its own.
class WebOrigin final : public Origin {
 public:
  explicit WebOrigin(std::string base) : base_(std::move(base)), world_(SharedWorld()) {
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
  }

  Read ReadSmall(const std::string& name, std::size_t maxBytes) override {
    http::GetRequest request(Where(name));
    request.timeout = std::chrono::seconds(60);
    request.maxBodyBytes = maxBytes;
    // Filled by the callback through a reference, which stays valid because this function does not
    // return before the response is there.
    std::optional<http::GetResponse> response;
    (void)http::Client::Instance().StartGet(request, [&response](http::GetResponse r) { response = std::move(r); });
    RunUntil([&] { return response.has_value(); });
    if (response->result == http::ResultKind::Success) return {std::move(response->body), {}};
    if (response->responseCode == 404) return {std::nullopt, "missing (404)"};
    // An error without text falls back to the status, such as "HTTP 503".
    return {std::nullopt, response->error.empty() ? "HTTP " + std::to_string(response->responseCode) : response->error};
  }

  std::vector<std::string> CheckFiles(const std::vector<Expected>& files) override {
    // Each file is streamed into a scratch file and hashed as it arrives; the scratch file goes
    // as soon as its transfer ends.
    char pattern[] = "/tmp/hotlaunch-verify-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
    // string literal.
    const char* scratch = ::mkdtemp(pattern);
    if (scratch == nullptr) return {"cannot make a scratch folder for the downloads"};
    std::vector<std::string> problems;
    std::size_t done = 0;
    const auto group = http::Client::Instance().NewTransferGroup();
    for (std::size_t i = 0; i < files.size(); ++i) {
      const Expected& file = files[i];
      http::FileTransferRequest request;
      request.url = Where(file.name);
      // Named by index, so a slash in a listed name cannot ask for subfolders and two entries
      // cannot share a scratch file.
      request.destination = fs::path(scratch) / std::to_string(i);
      request.expectedSize = static_cast<std::uint64_t>(file.size);
      request.group = group;
      request.groupLimit = 8;
      http::FileTransferCallbacks callbacks;
      // The references to problems, done and file hold because this function waits for all
      // callbacks before it returns. The destination is copied, as the request itself is moved
      // away when the transfer starts.
      callbacks.onDone = [&problems, &done, &file, destination = request.destination, this](
                             const http::FileTransferResult& result) {
        // Counted before the outcome is looked at, since the wait below ends only when failed
        // transfers are counted too.
        ++done;
        std::error_code ec;
        fs::remove(destination, ec);
        if (result.result != http::ResultKind::Success) {
          problems.push_back(Where(file.name) + (result.responseCode == 404 ? " is missing (404)" : ": " + result.error));
        } else if (static_cast<std::int64_t>(result.fileSize) != file.size) {
          problems.push_back(Where(file.name) + " has " + std::to_string(result.fileSize) +
                             " bytes, the manifest lists " + std::to_string(file.size));
        } else if (result.sha256Hex != file.sha256Hex) {
          problems.push_back(Where(file.name) + " has other bytes than the manifest lists (its SHA-256 differs)");
        }
      };
      (void)http::Client::Instance().StartFile(std::move(request), std::move(callbacks));
    }
    // With no files 0 equals 0, and the wait ends at once.
    RunUntil([&] { return done == files.size(); });
    std::error_code ec;
    fs::remove_all(scratch, ec);
    // Transfers finish in an order that varies with the network, so the messages are sorted to
    // make the report repeatable.
    std::sort(problems.begin(), problems.end());
    return problems;
  }

  std::string Where(const std::string& name) const override { return base_ + "/" + name; }

 private:
  template <class Condition>
  void RunUntil(Condition done) {
    while (!done()) {
      // A fixed step of 1/60 s, whatever time has really passed; the 1 ms sleep keeps the wait
      // from using a whole core.
      world_->Step(1.0f / 60.0f);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  /// One world for every web origin alive at a time (there is one current world per thread).
  static std::shared_ptr<engine::World> SharedWorld() {
    // Weak, so the world is destroyed with the last origin that holds it, and a later origin makes
    // a new one.
    static std::weak_ptr<engine::World> shared;
    auto world = shared.lock();
    if (!world) {
      world = std::make_shared<engine::World>();
      shared = world;
    }
    return world;
  }

  std::string base_;
  std::shared_ptr<engine::World> world_;
};

}  // namespace

// Only these two lower-case prefixes count as web addresses; other text is taken as a folder path.
std::unique_ptr<Origin> Origin::Open(const std::string& folderOrUrl) {
  if (folderOrUrl.starts_with("http://") || folderOrUrl.starts_with("https://")) {
    return std::make_unique<WebOrigin>(folderOrUrl);
  }
  return std::make_unique<FolderOrigin>(folderOrUrl);
}

Origin::Read ReadFileOrUrl(const std::string& pathOrUrl, std::size_t maxBytes) {
  const std::size_t slash = pathOrUrl.rfind('/');
  const bool web = pathOrUrl.starts_with("http://") || pathOrUrl.starts_with("https://");
  if (web && slash != std::string::npos && slash > pathOrUrl.find("://") + 2) {
    return Origin::Open(pathOrUrl.substr(0, slash))->ReadSmall(pathOrUrl.substr(slash + 1), maxBytes);
  }
  const fs::path path(pathOrUrl);
  // A bare name such as "a.bin" has an empty parent path, so the current folder is used. The
  // temporary origin lives until ReadSmall has returned its result by value.
  return Origin::Open(path.parent_path().empty() ? "." : path.parent_path().string())
      ->ReadSmall(path.filename().string(), maxBytes);
}

}  // namespace tools
