#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace hotlaunch::render {

/// A font file and the face within it (a collection holds several).
struct FontFace {
  std::filesystem::path file;
  long index = 0;
  bool coversChinese = false;  // false for a fallback that draws Chinese characters as boxes
};

/// The font the launch screens are drawn with: the file named by HOTLAUNCH_FONT if set (with
/// face 0), else the first CJK font of the usual Debian places (fonts-noto-cjk's Simplified
/// Chinese face), else a Latin fallback; none when no font is found at all.
std::optional<FontFace> FindFont();

/// One line that says which font was chosen, or why texts will be missing.
std::string DescribeFont(const std::optional<FontFace>& face);

}  // namespace hotlaunch::render
