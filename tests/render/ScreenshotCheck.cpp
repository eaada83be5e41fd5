// Checks the screenshots of one demo launch (`hotlaunch demo --window --screenshots DIR`) against
// what each state must show on the demo's screens, measured on the pixels:
//
//   hotlaunch_screenshot_check DIR WIDTH HEIGHT SAFE_TOP SAFE_BOTTOM MIN_BOXES
//
// WIDTH × HEIGHT is the device's screen and SAFE_TOP, SAFE_BOTTOM its insets in device pixels.
// Prints one line per finding and "screenshots: N checked" at the end; exits 1 on any failure.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <hotlaunch/platform/render/PngFile.h>

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;

int failures = 0;

void Fail(const std::string& file, const std::string& what) {
  std::printf("FAIL %s: %s\n", file.c_str(), what.c_str());
  ++failures;
}

struct Rgb {
  int r, g, b;
};
Rgb PixelAt(const render::Image& image, int x, int y) {
  const std::uint32_t p = image.At(x, y);
  return {static_cast<int>(p >> 24), static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255)};
}
bool Near(Rgb a, Rgb b, int tolerance = 12) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

/// The demo window's colours (Resources/UI/UIPatch.json) as 8-bit values.
constexpr Rgb FILL{89, 191, 255};      // the bar's fill and the OK button
constexpr Rgb BACKGROUND{13, 18, 31};  // the window's background
constexpr Rgb BOX{31, 36, 51};         // a message box over the background

struct Shot {
  int frame = 0;
  std::string state;
  fs::path file;
};

/// The longest run of fill-coloured pixels of the rows around the bar, 12 % up the screen.
int BarFill(const render::Image& image) {
  const int centre = image.height - static_cast<int>(std::lround(0.12 * image.height));
  int best = 0;
  for (int y = std::max(0, centre - 4); y <= std::min(image.height - 1, centre + 4); ++y) {
    int count = 0;
    for (int x = 0; x < image.width; ++x) count += Near(PixelAt(image, x, y), FILL) ? 1 : 0;
    best = std::max(best, count);
  }
  return best;
}

/// Light pixels in the status line's band, 16 % up the screen.
int StatusTextPixels(const render::Image& image) {
  const int centre = image.height - static_cast<int>(std::lround(0.16 * image.height));
  const int half = std::max(2, image.height / 80);
  int count = 0;
  for (int y = centre - half; y <= centre + half; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const Rgb p = PixelAt(image, x, y);
      count += p.r > 140 && p.g > 140 && p.b > 140 ? 1 : 0;
    }
  }
  return count;
}

int CountNear(const render::Image& image, Rgb colour, int top, int bottom) {
  int count = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < image.width; ++x) count += Near(PixelAt(image, x, y), colour, 6) ? 1 : 0;
  }
  return count;
}

int ToInt(const char* text) {
  int value = 0;
  std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s DIR WIDTH HEIGHT SAFE_TOP SAFE_BOTTOM MIN_BOXES\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  const int width = ToInt(argv[2]), height = ToInt(argv[3]);
  const int safeTop = ToInt(argv[4]), safeBottom = ToInt(argv[5]), minBoxes = ToInt(argv[6]);

  std::vector<Shot> shots;
  const std::regex name(R"((\d{4,})-([A-Za-z0-9-]+)\.png)");
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::smatch match;
    const std::string file = entry.path().filename().string();
    if (!std::regex_match(file, match, name)) {
      Fail(file, "not named <frame>-<state>.png");
      continue;
    }
    shots.push_back({std::stoi(match[1]), match[2], entry.path()});
  }
  if (ec) Fail(dir.string(), ec.message());
  std::sort(shots.begin(), shots.end(), [](const Shot& a, const Shot& b) {
    return a.frame < b.frame || (a.frame == b.frame && a.state < b.state);
  });

  std::map<std::string, int> counts;
  for (const Shot& shot : shots) ++counts[shot.state];
  for (const char* state :
       {"splash", "status-CheckVersion", "status-Download", "status-EnterGame", "bar-50", "bar-100", "game"}) {
    if (counts[state] == 0) Fail(dir.string(), std::string("no screenshot of the state ") + state);
  }
  if (counts["box"] < minBoxes)
    Fail(dir.string(), std::to_string(counts["box"]) + " box screenshots, " + std::to_string(minBoxes) + " expected");

  int lastFill = 0;
  for (const Shot& shot : shots) {
    const std::string file = shot.file.filename().string();
    auto image = render::ReadPng(shot.file);
    if (!image) {
      Fail(file, image.ErrorText());
      continue;
    }
    // The device's aspect ratio, to the pixel.
    const double expectedHeight = static_cast<double>(image->width) * height / width;
    if (std::fabs(expectedHeight - image->height) > 1) {
      Fail(file, std::to_string(image->width) + "x" + std::to_string(image->height) + " is not the shape of " +
                     std::to_string(width) + "x" + std::to_string(height));
      continue;
    }
    const double scale = static_cast<double>(image->height) / height;
    // The inset is the device's: nothing is drawn over it, and it ends where the safe area begins.
    const int topRows = static_cast<int>(std::floor(safeTop * scale)) - 1;
    const int bottomRows = static_cast<int>(std::floor(safeBottom * scale)) - 1;
    for (int y = 0; y < topRows; ++y) {
      if (CountNear(*image, {0, 0, 0}, y, y + 1) != image->width) {
        Fail(file, "row " + std::to_string(y) + " of the top inset is drawn over");
        break;
      }
    }
    for (int y = image->height - bottomRows; y < image->height; ++y) {
      if (CountNear(*image, {0, 0, 0}, y, y + 1) != image->width) {
        Fail(file, "row " + std::to_string(y) + " of the bottom inset is drawn over");
        break;
      }
    }
    const int firstSafeRow = static_cast<int>(std::ceil(safeTop * scale)) + 1;
    if (shot.state != "game" && CountNear(*image, {0, 0, 0}, firstSafeRow, firstSafeRow + 1) == image->width) {
      Fail(file, "the screen is black below the top inset");
    }

    const bool window = shot.state.starts_with("status-") || shot.state.starts_with("bar-") || shot.state == "box";
    if (!window) continue;
    const int barLength = static_cast<int>(std::lround(0.8 * image->width));
    const int fill = BarFill(*image);
    if (fill < lastFill - 1)
      Fail(file, "the bar's fill shrank from " + std::to_string(lastFill) + " to " + std::to_string(fill) + " pixels");
    lastFill = std::max(lastFill, fill);
    if (shot.state == "bar-50" && std::abs(fill - barLength / 2) > std::max(3, barLength / 20)) {
      Fail(file, "the bar is filled " + std::to_string(fill) + " of " + std::to_string(barLength) + " pixels at half");
    }
    if (shot.state == "bar-100" && std::abs(fill - barLength) > 2) {
      Fail(file,
           "the bar is filled " + std::to_string(fill) + " of " + std::to_string(barLength) + " pixels when full");
    }
    if (shot.state.starts_with("status-") && StatusTextPixels(*image) < 20) {
      Fail(file, "the status line shows no text");
    }
    if (shot.state == "box") {
      // The box (840 × 480 canvas units, centred) with its OK button in its lower part.
      const int middleTop = image->height * 2 / 5, middleBottom = image->height * 3 / 5;
      const double canvas = static_cast<double>(image->height) / 2340;
      const int boxArea = static_cast<int>(840 * canvas * 480 * canvas);
      const int boxPixels = CountNear(*image, BOX, middleTop, middleBottom);
      const int buttonPixels = CountNear(*image, FILL, middleTop, middleBottom);
      if (boxPixels < boxArea / 3) Fail(file, "no message box: " + std::to_string(boxPixels) + " box pixels");
      if (buttonPixels < static_cast<int>(320 * canvas * 110 * canvas / 3)) {
        Fail(file, "the box has no OK button: " + std::to_string(buttonPixels) + " button pixels");
      }
    }
    if (CountNear(*image, BACKGROUND, image->height / 4, image->height / 3) == 0) Fail(file, "no window background");
  }
  std::printf("screenshots: %zu checked in %s, %d failed\n", shots.size(), dir.c_str(), failures);
  return failures == 0 && !shots.empty() ? 0 : 1;
}
