#include <hotlaunch/platform/hotload/AotImage.h>

#include <array>
#include <limits>
#include <stdexcept>

namespace hotlaunch::hotload {

namespace {

constexpr std::size_t HEADER_SIZE = 8 + 2 + 2 + 4 + 4;
constexpr std::size_t MAX_NAME = 255;
constexpr std::size_t MAX_ENTRY = std::numeric_limits<std::uint16_t>::max();

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr auto CRC_TABLE = MakeCrcTable();

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > MAX_NAME) return false;
  for (char c : name) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

void PutU16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

void PutU32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

/// Reads little-endian numbers and byte runs, refusing to read past the end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool U16(std::uint16_t& value) {
    if (Remaining() < 2) return false;
    value = static_cast<std::uint16_t>(Byte(0) | (Byte(1) << 8));
    position_ += 2;
    return true;
  }
  bool U32(std::uint32_t& value) {
    if (Remaining() < 4) return false;
    value = Byte(0) | (Byte(1) << 8) | (Byte(2) << 16) | (Byte(3) << 24);
    position_ += 4;
    return true;
  }
  bool Bytes(std::size_t count, std::string_view& run) {
    if (Remaining() < count) return false;
    run = bytes_.substr(position_, count);
    position_ += count;
    return true;
  }
  std::size_t Remaining() const { return bytes_.size() - position_; }

 private:
  std::uint32_t Byte(std::size_t offset) const { return static_cast<unsigned char>(bytes_[position_ + offset]); }
  std::string_view bytes_;
  std::size_t position_ = 0;
};

}  // namespace

std::string_view ErrorCodeName(LoadImageErrorCode code) {
  switch (code) {
    case LoadImageErrorCode::Ok:
      return "OK";
    case LoadImageErrorCode::BadImageFormat:
      return "BAD_IMAGE_FORMAT";
    case LoadImageErrorCode::UnsupportedFormatVersion:
      return "UNSUPPORTED_FORMAT_VERSION";
    case LoadImageErrorCode::InvalidHomologousMode:
      return "INVALID_HOMOLOGOUS_MODE";
    case LoadImageErrorCode::AssemblyAlreadyLoaded:
      return "ASSEMBLY_ALREADY_LOADED";
  }
  return "UNKNOWN_ERROR";
}

std::string_view ModeName(HomologousImageMode mode) {
  switch (mode) {
    case HomologousImageMode::Consistent:
      return "Consistent";
    case HomologousImageMode::SuperSet:
      return "SuperSet";
  }
  return "Invalid";
}

std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char byte : bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

std::string EncodeAotImage(const AotImage& image) {
  if (!ValidName(image.assemblyName)) {
    throw std::invalid_argument("metadata image: invalid assembly name \"" + image.assemblyName + "\"");
  }
  if (image.entries.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("metadata image: too many entries");
  }
  std::string payload;
  PutU16(payload, static_cast<std::uint16_t>(image.assemblyName.size()));
  payload += image.assemblyName;
  PutU32(payload, static_cast<std::uint32_t>(image.entries.size()));
  for (const std::string& entry : image.entries) {
    if (entry.empty() || entry.size() > MAX_ENTRY) {
      throw std::invalid_argument("metadata image: an entry must be 1 to 65535 bytes");
    }
    PutU16(payload, static_cast<std::uint16_t>(entry.size()));
    payload += entry;
  }
  if (payload.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("metadata image: too large");
  }

  std::string out(AOT_IMAGE_MAGIC);
  PutU16(out, AOT_IMAGE_VERSION);
  PutU16(out, 0);
  PutU32(out, static_cast<std::uint32_t>(payload.size()));
  PutU32(out, Crc32(payload));
  return out + payload;
}

LoadImageErrorCode DecodeAotImage(std::string_view bytes, AotImage& image) {
  if (bytes.size() < HEADER_SIZE || !bytes.starts_with(AOT_IMAGE_MAGIC)) return LoadImageErrorCode::BadImageFormat;
  Reader header(bytes.substr(AOT_IMAGE_MAGIC.size()));
  std::uint16_t version = 0;
  std::uint16_t flags = 0;
  std::uint32_t payloadSize = 0;
  std::uint32_t crc = 0;
  if (!header.U16(version) || !header.U16(flags) || !header.U32(payloadSize) || !header.U32(crc)) {
    return LoadImageErrorCode::BadImageFormat;
  }
  if (version != AOT_IMAGE_VERSION) return LoadImageErrorCode::UnsupportedFormatVersion;
  const std::string_view payload = bytes.substr(HEADER_SIZE);
  // A truncated image, trailing bytes, or bytes changed on the way are all a bad image.
  if (flags != 0 || payload.size() != payloadSize || Crc32(payload) != crc) return LoadImageErrorCode::BadImageFormat;

  Reader reader(payload);
  AotImage decoded;
  std::uint16_t nameSize = 0;
  std::string_view name;
  if (!reader.U16(nameSize) || !reader.Bytes(nameSize, name) || !ValidName(name)) {
    return LoadImageErrorCode::BadImageFormat;
  }
  decoded.assemblyName = name;
  std::uint32_t count = 0;
  if (!reader.U32(count)) return LoadImageErrorCode::BadImageFormat;
  // Each entry takes at least three bytes, so a count the payload cannot hold is refused before
  // anything is reserved for it.
  if (count > reader.Remaining() / 3) return LoadImageErrorCode::BadImageFormat;
  decoded.entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint16_t entrySize = 0;
    std::string_view entry;
    if (!reader.U16(entrySize) || entrySize == 0 || !reader.Bytes(entrySize, entry)) {
      return LoadImageErrorCode::BadImageFormat;
    }
    decoded.entries.emplace_back(entry);
  }
  if (reader.Remaining() != 0) return LoadImageErrorCode::BadImageFormat;
  image = std::move(decoded);
  return LoadImageErrorCode::Ok;
}

}  // namespace hotlaunch::hotload
