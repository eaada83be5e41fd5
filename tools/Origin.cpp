/*
 * Gives the tools one way to read a published package, whether it sits in a folder or behind a web
 * address. The folder side forwards to FolderPublicationFiles. The web side starts HTTP transfers
 * and then steps a world until their callbacks have run, which makes its reads blocking; to check
 * forms it downloads them into a scratch folder and checks the copies. Origin::Open picks the side
 * by the address prefix, and ReadFileOrUrl uses it to fetch a single file.
 */
#include "tools/Origin.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/http/HttpClient.h>

using namespace hotlaunch;

namespace hotlaunch::tools {

namespace {

namespace fs = std::filesystem;

class FolderOrigin final : public Origin {
 public:
  explicit FolderOrigin(fs::path root) : root_(std::move(root)), files_(root_) {}

  base::Result<std::string> ReadSmall(const std::string& name, std::size_t maxBytes) override {
    return files_.ReadSmall(name, maxBytes);
  }

  std::vector<std::string> CheckForms(const std::vector<package::StoredFormCheck>& forms) override {
    return files_.CheckForms(forms);
  }

  std::vector<std::string> ListNames() override {
    std::vector<std::string> names;
    std::error_code ec;
    // The explicit increment reports errors through ec, where a range-for would throw; an error
    // ends the list early.
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    // A directory iterator gives no fixed order, so the names are sorted to make the result
    // repeatable.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Where(const std::string& name) const override { return files_.Where(name); }

 private:
  // Declared before files_, which is built from it.
  fs::path root_;
  package::FolderPublicationFiles files_;
};

/// Reads through the HTTP stack, as the client does; its transfers finish in the frame loop of a
/// world of its own.
class WebOrigin final : public Origin {
 public:
  explicit WebOrigin(std::string base) : base_(std::move(base)), world_(SharedWorld()) {
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
  }

  base::Result<std::string> ReadSmall(const std::string& name, std::size_t maxBytes) override {
    http::GetRequest request(Where(name));
    request.timeout = std::chrono::seconds(60);
    request.maxBodyBytes = maxBytes;
    std::optional<http::GetResponse> response;
    (void)http::Client::Instance().StartGet(request, [&response](http::GetResponse r) { response = std::move(r); });
    // The callback writes to a local, so the wait must not end before it has run.
    RunUntil([&] { return response.has_value(); });
    if (response->result == http::ResultKind::Success) return std::move(response->body);
    if (response->responseCode == 404) return base::Error{"missing (404)"};
    // A failure with no error text is named by its code, such as HTTP 500.
    return base::Error{response->error.empty() ? "HTTP " + std::to_string(response->responseCode) : response->error};
  }

  std::vector<std::string> CheckForms(const std::vector<package::StoredFormCheck>& forms) override {
    // Each form (and each delta's base) is streamed into a scratch folder, then checked there as
    // a folder's would be; a form's file goes as soon as it is checked.
    char pattern[] = "/tmp/hotlaunch-verify-XXXXXX";
    // mkdtemp fills in the pattern in place, so scratch points into that array.
    const char* scratch = ::mkdtemp(pattern);
    if (scratch == nullptr) return {"cannot make a scratch folder for the downloads"};
    const fs::path folder(scratch);
    std::vector<std::string> problems;
    // A set, so a base shared by several deltas is downloaded once.
    std::set<std::string> bases;
    for (const package::StoredFormCheck& form : forms) {
      if (form.kind == package::StoredFormCheck::Kind::Delta) bases.insert(form.baseName);
    }
    const fs::path baseFolder = folder / "bases";
    fs::create_directories(baseFolder);
    std::vector<std::pair<std::string, fs::path>> baseDownloads;
    for (const std::string& base : bases) baseDownloads.emplace_back(base, baseFolder / base);
    (void)Download(baseDownloads);  // a missing base shows as the delta's problem
    std::vector<std::pair<std::string, fs::path>> downloads;
    // Files are named by index, so form 0 lands in file 0 and two forms with the same name cannot
    // overwrite each other.
    for (std::size_t i = 0; i < forms.size(); ++i) downloads.emplace_back(forms[i].name, folder / std::to_string(i));
    const std::vector<std::string> failed = Download(downloads);
    for (std::size_t i = 0; i < forms.size(); ++i) {
      const package::StoredFormCheck& form = forms[i];
      if (!failed[i].empty()) {
        problems.push_back(Where(form.name) + " " + failed[i]);
        continue;
      }
      std::optional<fs::path> base;
      std::error_code ec;
      // When the base did not arrive, base stays empty and the delta is checked without it.
      if (form.kind == package::StoredFormCheck::Kind::Delta && fs::exists(baseFolder / form.baseName, ec)) {
        base = baseFolder / form.baseName;
      }
      const base::Status checked = package::CheckFormFile(downloads[i].second, form, base, folder / "decoded");
      fs::remove(downloads[i].second, ec);
      if (!checked) problems.push_back(Where(form.name) + " " + checked.ErrorText());
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return problems;
  }

  std::string Where(const std::string& name) const override { return base_ + "/" + name; }

 private:
  /// Downloads each name to its path, eight at a time; per name an empty text or why it failed.
  std::vector<std::string> Download(const std::vector<std::pair<std::string, fs::path>>& files) {
    std::vector<std::string> errors(files.size());
    std::size_t done = 0;
    const auto group = http::Client::Instance().NewTransferGroup();
    for (std::size_t i = 0; i < files.size(); ++i) {
      http::FileTransferRequest request;
      request.url = Where(files[i].first);
      request.destination = files[i].second;
      request.group = group;
      request.groupLimit = 8;
      http::FileTransferCallbacks callbacks;
      // Holds references to locals of Download, which stay alive because RunUntil below returns
      // only after every callback has counted itself. A callback writes only its own slot in
      // errors.
      callbacks.onDone = [&errors, &done, i](const http::FileTransferResult& result) {
        ++done;
        if (result.result != http::ResultKind::Success) {
          errors[i] = result.responseCode == 404 ? "is missing (404)" : "cannot be downloaded: " + result.error;
        }
      };
      (void)http::Client::Instance().StartFile(std::move(request), std::move(callbacks));
    }
    // Failures count as done too; with no files the condition holds at once.
    RunUntil([&] { return done == files.size(); });
    return errors;
  }

  // Each round steps the world by a sixtieth of a second of its own time, then sleeps a
  // millisecond so the wait does not keep a core busy.
  template <class Condition>
  void RunUntil(Condition done) {
    while (!done()) {
      world_->Step(1.0f / 60.0f);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  /// One world for every web origin alive at a time (there is one current world per thread).
  static std::shared_ptr<engine::World> SharedWorld() {
    // Weak, so the world ends with the last origin using it and a later origin gets a new one.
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

std::unique_ptr<Origin> Origin::Open(const std::string& folderOrUrl) {
  if (folderOrUrl.starts_with("http://") || folderOrUrl.starts_with("https://")) {
    return std::make_unique<WebOrigin>(folderOrUrl);
  }
  return std::make_unique<FolderOrigin>(folderOrUrl);
}

base::Result<std::string> ReadFileOrUrl(const std::string& pathOrUrl, std::size_t maxBytes) {
  const std::size_t slash = pathOrUrl.rfind('/');
  const bool web = pathOrUrl.starts_with("http://") || pathOrUrl.starts_with("https://");
  // Needs a slash beyond the two of the scheme. In an http address those end at index 4 + 2 = 6,
  // so a last slash at 6 means there is no file part, and the text is read as a local path.
  if (web && slash != std::string::npos && slash > pathOrUrl.find("://") + 2) {
    return Origin::Open(pathOrUrl.substr(0, slash))->ReadSmall(pathOrUrl.substr(slash + 1), maxBytes);
  }
  return package::ReadBoundedFile(pathOrUrl, maxBytes);
}

}  // namespace hotlaunch::tools
