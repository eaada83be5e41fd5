#include <hotlaunch/platform/hotload/ModuleBundle.h>

#include <set>
#include <stdexcept>

#include <fmt/format.h>

namespace hotlaunch::hotload {

namespace {

/// Lua's mark at the start of every precompiled chunk.
constexpr std::string_view LUA_BINARY_SIGNATURE = "\x1bLua";

std::uint32_t ReadU32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint16_t ReadU16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

void WriteU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void WriteU16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

base::Error Refused(std::string why) { return base::Error{"module bundle refused: " + std::move(why)}; }

bool IsNamePart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/// A failure when a module's bytes do not match its kind.
base::Status CheckKind(std::string_view name, ChunkKind kind, std::string_view bytes) {
  const bool binary = bytes.starts_with(LUA_BINARY_SIGNATURE);
  if (kind == ChunkKind::Binary && !binary) {
    return base::Error{fmt::format("module \"{}\" is marked binary but is no Lua chunk", name)};
  }
  if (kind == ChunkKind::Source && !bytes.empty() && bytes[0] == LUA_BINARY_SIGNATURE[0]) {
    return base::Error{fmt::format("module \"{}\" is marked source but holds a binary chunk", name)};
  }
  return {};
}

}  // namespace

std::string_view ChunkKindName(ChunkKind kind) { return kind == ChunkKind::Binary ? "binary" : "source"; }

const BundleEntry* ModuleBundle::Find(std::string_view name) const {
  for (const BundleEntry& entry : entries_) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::string ModuleChunkName(std::string_view name) {
  std::string chunk = "@";
  for (char c : name) chunk.push_back(c == '.' ? '/' : c);
  return chunk + ".lua";
}

bool HasBundleMagic(std::string_view bytes) { return bytes.starts_with(BUNDLE_MAGIC); }

bool IsValidModuleName(std::string_view name) {
  if (name.empty() || name.size() > BUNDLE_MAX_NAME) return false;
  bool partEmpty = true;
  for (char c : name) {
    if (c == '.') {
      if (partEmpty) return false;
      partEmpty = true;
    } else if (IsNamePart(c)) {
      partEmpty = false;
    } else {
      return false;
    }
  }
  return !partEmpty;
}

base::Result<ModuleBundle> ParseModuleBundle(std::string_view bytes) {
  if (bytes.size() > BUNDLE_MAX_SIZE) {
    return Refused(fmt::format("{} bytes, more than the limit of {}", bytes.size(), BUNDLE_MAX_SIZE));
  }
  if (bytes.size() < BUNDLE_HEADER_SIZE || !HasBundleMagic(bytes)) return Refused("no bundle header");
  const std::uint32_t version = ReadU32(bytes, 8);
  if (version != BUNDLE_FORMAT_VERSION) {
    return Refused(fmt::format("format version {}, this runtime reads {}", version, BUNDLE_FORMAT_VERSION));
  }
  const std::uint32_t count = ReadU32(bytes, 12);
  if (count == 0) return Refused("it holds no modules");
  if (count > BUNDLE_MAX_MODULES)
    return Refused(fmt::format("{} modules, more than the limit of {}", count, BUNDLE_MAX_MODULES));

  ModuleBundle bundle;
  bundle.entries_.reserve(count);
  std::set<std::string_view> names;
  std::size_t at = BUNDLE_HEADER_SIZE;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (bytes.size() - at < BUNDLE_RECORD_SIZE)
      return Refused(fmt::format("the table of contents ends inside record {}", i));
    const std::uint16_t nameLength = ReadU16(bytes, at);
    const auto kind = static_cast<unsigned char>(bytes[at + 2]);
    const auto reserved = static_cast<unsigned char>(bytes[at + 3]);
    BundleEntry entry;
    entry.kind = static_cast<ChunkKind>(kind);
    // Offset and size are checked once the table's end, where the first module starts, is known.
    at += BUNDLE_RECORD_SIZE;
    if (nameLength == 0 || nameLength > BUNDLE_MAX_NAME) {
      return Refused(fmt::format("record {} has a name of {} bytes (1 to {} allowed)", i, nameLength, BUNDLE_MAX_NAME));
    }
    if (bytes.size() - at < nameLength) return Refused(fmt::format("the table of contents ends inside record {}", i));
    entry.name = bytes.substr(at, nameLength);
    at += nameLength;
    if (!IsValidModuleName(entry.name)) return Refused(fmt::format("record {} has an invalid module name", i));
    if (kind > static_cast<unsigned char>(ChunkKind::Binary)) {
      return Refused(fmt::format("module \"{}\" has an unknown kind {}", entry.name, kind));
    }
    if (reserved != 0) return Refused(fmt::format("module \"{}\" sets reserved bits", entry.name));
    if (!names.insert(entry.name).second) return Refused(fmt::format("module \"{}\" appears twice", entry.name));
    bundle.entries_.push_back(entry);
  }

  // Second pass over the records: the modules follow the table back to back.
  std::size_t expected = at;
  std::size_t record = BUNDLE_HEADER_SIZE;
  for (BundleEntry& entry : bundle.entries_) {
    const std::uint32_t offset = ReadU32(bytes, record + 4);
    const std::uint32_t size = ReadU32(bytes, record + 8);
    record += BUNDLE_RECORD_SIZE + entry.name.size();
    if (offset != expected) {
      return Refused(fmt::format("module \"{}\" starts at {}, expected {} (modules follow the table back to back)",
                                 entry.name, offset, expected));
    }
    if (size > bytes.size() - expected) {
      return Refused(fmt::format("module \"{}\" of {} bytes reaches past the end of the bundle", entry.name, size));
    }
    entry.bytes = bytes.substr(offset, size);
    expected += size;
    if (auto kindChecked = CheckKind(entry.name, entry.kind, entry.bytes); !kindChecked) {
      return Refused(kindChecked.ErrorText());
    }
  }
  if (expected != bytes.size()) {
    return Refused(fmt::format("{} bytes after the last module", bytes.size() - expected));
  }
  return bundle;
}

std::string WriteModuleBundle(const std::vector<BundleModule>& modules) {
  if (modules.empty()) throw std::invalid_argument("a module bundle needs at least one module");
  if (modules.size() > BUNDLE_MAX_MODULES) {
    throw std::invalid_argument(
        fmt::format("{} modules, more than the limit of {}", modules.size(), BUNDLE_MAX_MODULES));
  }
  std::set<std::string_view> names;
  std::size_t tableSize = BUNDLE_HEADER_SIZE;
  std::size_t total = 0;
  for (const BundleModule& module : modules) {
    if (!IsValidModuleName(module.name)) throw std::invalid_argument("invalid module name \"" + module.name + "\"");
    if (!names.insert(module.name).second) throw std::invalid_argument("module \"" + module.name + "\" given twice");
    if (auto kindChecked = CheckKind(module.name, module.kind, module.bytes); !kindChecked) {
      throw std::invalid_argument(kindChecked.ErrorText());
    }
    tableSize += BUNDLE_RECORD_SIZE + module.name.size();
    total += module.bytes.size();
  }
  if (tableSize + total > BUNDLE_MAX_SIZE) {
    throw std::invalid_argument(
        fmt::format("the bundle would be {} bytes, more than the limit of {}", tableSize + total, BUNDLE_MAX_SIZE));
  }
  std::string out;
  out.reserve(tableSize + total);
  out.append(BUNDLE_MAGIC);
  WriteU32(out, BUNDLE_FORMAT_VERSION);
  WriteU32(out, static_cast<std::uint32_t>(modules.size()));
  std::size_t offset = tableSize;
  for (const BundleModule& module : modules) {
    WriteU16(out, static_cast<std::uint16_t>(module.name.size()));
    out.push_back(static_cast<char>(module.kind));
    out.push_back('\0');
    WriteU32(out, static_cast<std::uint32_t>(offset));
    WriteU32(out, static_cast<std::uint32_t>(module.bytes.size()));
    out.append(module.name);
    offset += module.bytes.size();
  }
  for (const BundleModule& module : modules) out.append(module.bytes);
  return out;
}

}  // namespace hotlaunch::hotload
