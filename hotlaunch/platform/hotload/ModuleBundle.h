#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::hotload {

/// How one module of a bundle is stored: Lua source text, or a chunk precompiled by Lua 5.4.
enum class ChunkKind : std::uint8_t { Source = 0, Binary = 1 };

/// "source" or "binary".
std::string_view ChunkKindName(ChunkKind kind);

/// The first bytes of every module bundle.
inline constexpr std::string_view BUNDLE_MAGIC = "HLLUABDL";
/// The bundle format this runtime reads and writes.
inline constexpr std::uint32_t BUNDLE_FORMAT_VERSION = 1;
/// The module that the loader runs first; it returns the table of types.
inline constexpr std::string_view BUNDLE_ENTRY_MODULE = "main";

/// Limits of what a bundle may declare. A bundle is outside input, so every count, size and name
/// is bounded before anything is read on its word.
inline constexpr std::uint32_t BUNDLE_MAX_MODULES = 4096;
inline constexpr std::size_t BUNDLE_MAX_NAME = 128;
inline constexpr std::size_t BUNDLE_MAX_SIZE = 64u << 20;

/// Size of the fixed header: magic, format version, module count.
inline constexpr std::size_t BUNDLE_HEADER_SIZE = 16;
/// Size of a table-of-contents record before its name: name length (2), kind (1), reserved (1),
/// offset (4), size (4); all numbers little-endian.
inline constexpr std::size_t BUNDLE_RECORD_SIZE = 12;

/// One module of a bundle as the writer takes it.
struct BundleModule {
  std::string name;
  ChunkKind kind = ChunkKind::Source;
  std::string bytes;
};

/// One module of a parsed bundle; its bytes point into the bundle's bytes.
struct BundleEntry {
  std::string_view name;
  ChunkKind kind = ChunkKind::Source;
  std::string_view bytes;
};

/// A bundle's table of contents, checked, over bytes that the caller keeps alive.
class ModuleBundle {
 public:
  const std::vector<BundleEntry>& Entries() const { return entries_; }
  /// The module of that exact name, or null.
  const BundleEntry* Find(std::string_view name) const;

 private:
  friend base::Result<ModuleBundle> ParseModuleBundle(std::string_view bytes);
  std::vector<BundleEntry> entries_;
};

/// A bundle's bytes with their checked table of contents, which points into them.
struct HeldBundle {
  std::string bytes;
  ModuleBundle bundle;
};

/// Whether bytes begin like a module bundle (its magic); says nothing about the rest.
bool HasBundleMagic(std::string_view bytes);

/// Whether name is a module name a bundle may hold: 1 to BUNDLE_MAX_NAME characters, dot-separated
/// parts of letters, digits and underscores ("ui.shop_panel").
bool IsValidModuleName(std::string_view name);

/// The chunk name a module's code runs under, as tracebacks show it: "@ui/shop.lua" for module
/// "ui.shop".
std::string ModuleChunkName(std::string_view name);

/// Reads and checks a bundle: the magic and format version, the module count and every record
/// (a valid and unique name, a known kind, zero reserved bits), and the layout: the modules' bytes
/// follow the table back to back in table order and end exactly at the end of the bundle, so no
/// two overlap and none reaches outside. A binary module must carry Lua's binary signature and a
/// source module must not. A failure is one line saying what is wrong with the bundle.
[[nodiscard]] base::Result<ModuleBundle> ParseModuleBundle(std::string_view bytes);

/// The bundle of modules, in the order given. Throws std::invalid_argument for a module that
/// ParseModuleBundle would refuse (a bad or repeated name, too many or too large modules).
std::string WriteModuleBundle(const std::vector<BundleModule>& modules);

}  // namespace hotlaunch::hotload
