#include <hotlaunch/platform/render/FontLocator.h>

#include <cstdlib>
#include <system_error>

namespace hotlaunch::render {

namespace {

/// Where Debian's font packages put a face that covers Simplified Chinese: fonts-noto-cjk's
/// collection (face 2 is "Noto Sans CJK SC"), then the other common CJK packages.
struct KnownFace {
  const char* file;
  long index;
  bool coversChinese;
};
constexpr KnownFace KNOWN_FACES[] = {
    {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2, true},
    {"/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc", 2, true},
    {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0, true},
    {"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 0, true},
    {"/usr/share/fonts/truetype/arphic/uming.ttc", 0, true},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, false},
    {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf", 0, false},
};

bool IsFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::optional<FontFace> FindFont() {
  if (const char* chosen = std::getenv("HOTLAUNCH_FONT"); chosen != nullptr && *chosen != '\0') {
    // The one who names a font knows what it covers.
    if (IsFile(chosen)) return FontFace{chosen, 0, true};
  }
  for (const KnownFace& known : KNOWN_FACES) {
    if (IsFile(known.file)) return FontFace{known.file, known.index, known.coversChinese};
  }
  return std::nullopt;
}

std::string DescribeFont(const std::optional<FontFace>& face) {
  if (!face) return "no font found (install fonts-noto-cjk, or set HOTLAUNCH_FONT to a font file): texts are not drawn";
  std::string line = "texts drawn with " + face->file.string() + " (face " + std::to_string(face->index) + ")";
  if (!face->coversChinese) line += "; it has no Chinese characters: install fonts-noto-cjk";
  return line;
}

}  // namespace hotlaunch::render
