// The module bundle reader on any bytes.
//
// Properties: the reader accepts or refuses with an error text, never crashes; an accepted bundle
// has 1 to BUNDLE_MAX_MODULES modules with valid, distinct names, whose bytes lie inside the input
// back to back, binary ones starting with Lua's signature; and the bundle is canonical: writing its
// modules again gives the input's very bytes.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <hotlaunch/platform/hotload/ModuleBundle.h>
#include "fuzz/FuzzCheck.h"

using namespace hotlaunch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const base::Result<hotload::ModuleBundle> parsed = hotload::ParseModuleBundle(bytes);
  if (!parsed) {
    FUZZ_CHECK(!parsed.ErrorText().empty());
    return 0;
  }
  const auto& entries = parsed->Entries();
  FUZZ_CHECK(!entries.empty() && entries.size() <= hotload::BUNDLE_MAX_MODULES);
  std::set<std::string_view> names;
  std::vector<hotload::BundleModule> modules;
  const char* expected = entries.front().bytes.data();
  for (const hotload::BundleEntry& entry : entries) {
    FUZZ_CHECK(hotload::IsValidModuleName(entry.name));
    FUZZ_CHECK(names.insert(entry.name).second);
    FUZZ_CHECK(entry.bytes.data() == expected);
    FUZZ_CHECK(entry.bytes.data() >= bytes.data() && entry.bytes.data() + entry.bytes.size() <= bytes.data() + size);
    if (entry.kind == hotload::ChunkKind::Binary) FUZZ_CHECK(entry.bytes.starts_with("\x1bLua"));
    expected = entry.bytes.data() + entry.bytes.size();
    modules.push_back({std::string(entry.name), entry.kind, std::string(entry.bytes)});
  }
  FUZZ_CHECK(expected == bytes.data() + size);
  FUZZ_CHECK(hotload::WriteModuleBundle(modules) == bytes);
  return 0;
}
