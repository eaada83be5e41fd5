#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hotlaunch/platform/render/FontLocator.h>

struct SDL_Renderer;
struct SDL_Texture;
struct _TTF_Font;

namespace hotlaunch::render {

/// A rectangle of the output in pixels, from the top left.
struct Box {
  float x = 0, y = 0, width = 0, height = 0;
  bool Contains(float px, float py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

/// A colour with 8-bit channels.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

/// Draws lines of UTF-8 text with one font, keeping the textures of the texts it drew recently,
/// so a text that stays on screen costs one texture copy a frame and no allocation.
class TextPainter {
 public:
  /// Opens the face for renderer; without a face (or when it does not open) texts are not drawn.
  TextPainter(SDL_Renderer* renderer, const std::optional<FontFace>& face);
  ~TextPainter();
  TextPainter(const TextPainter&) = delete;
  TextPainter& operator=(const TextPainter&) = delete;

  bool HasFont() const { return font_ != nullptr; }
  /// Why texts are not drawn, when they are not.
  const std::string& Problem() const { return problem_; }

  /// Draws text centred in box at pixelSize, smaller when it would not fit the box's width,
  /// turned by angle degrees clockwise about the box's centre. Returns a number that differs
  /// whenever the drawn pixels may (another text, place, size, colour or angle), 0 when nothing
  /// was drawn.
  std::uint64_t Draw(std::string_view text, const Box& box, int pixelSize, Rgba colour, double angle = 0);

  /// Textures kept for texts drawn recently.
  std::size_t CachedCount() const;

 private:
  struct Entry {
    std::string text;
    int pixelSize = 0;
    SDL_Texture* texture = nullptr;
    int width = 0;
    int height = 0;
    std::uint64_t lastUse = 0;
    std::uint64_t made = 0;  // tells this texture from an earlier one in the same slot
  };
  /// The entry of text at pixelSize, made (or an old one replaced) when missing; null when the
  /// text cannot be drawn.
  Entry* Find(std::string_view text, int pixelSize);
  /// The face opened at pixelSize, opened (and its common glyphs rendered once) when missing.
  _TTF_Font* FontOfSize(int pixelSize);

  SDL_Renderer* renderer_;
  std::optional<FontFace> face_;
  _TTF_Font* font_ = nullptr;  // the face at its first size: tells that the face opens
  /// The face opened once per size in use, each with its own glyph cache: changing one font's
  /// size would empty its cache, and the status line would render its digits anew.
  std::vector<std::pair<int, _TTF_Font*>> sizes_;
  std::string problem_;
  std::vector<Entry> entries_;
  std::uint64_t uses_ = 0;
  std::uint64_t made_ = 0;
};

}  // namespace hotlaunch::render
