#include <hotlaunch/platform/render/TextPainter.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>

namespace hotlaunch::render {

namespace {

/// Textures kept at most: the launch screens show a handful of texts at a time, and a download's
/// status line changes with every progress report.
constexpr std::size_t MOST_CACHED = 64;
/// Text sizes are whole pixels within these bounds.
constexpr int SMALLEST_SIZE = 6;
constexpr int LARGEST_SIZE = 512;
/// Sizes with a face of their own; later sizes share the last one.
constexpr std::size_t MOST_SIZES = 8;
/// The glyphs of changing numbers (download sizes, percentages), rendered once per size when the
/// size is first used, so that a download's first size line costs no more than the next.
constexpr const char* COMMON_GLYPHS = "0123456789.,:/()%+- BKMGT";

}  // namespace

TextPainter::TextPainter(SDL_Renderer* renderer, const std::optional<FontFace>& face)
    : renderer_(renderer), face_(face) {
  if (!face) {
    problem_ = DescribeFont(face);
    return;
  }
  if (TTF_Init() != 0) {
    problem_ = std::string("cannot start SDL_ttf: ") + TTF_GetError();
    return;
  }
  entries_.reserve(MOST_CACHED);
  sizes_.reserve(MOST_SIZES);
  font_ = FontOfSize(32);
  if (font_ == nullptr) {
    problem_ = "cannot open the font " + face->file.string() + ": " + TTF_GetError();
    TTF_Quit();
  }
}

TextPainter::~TextPainter() {
  for (Entry& entry : entries_) SDL_DestroyTexture(entry.texture);
  for (auto& [size, font] : sizes_) TTF_CloseFont(font);
  if (font_ != nullptr) TTF_Quit();
}

_TTF_Font* TextPainter::FontOfSize(int pixelSize) {
  for (auto& [size, font] : sizes_) {
    if (size == pixelSize) return font;
  }
  if (sizes_.size() == MOST_SIZES) {
    auto& [size, font] = sizes_.back();
    if (TTF_SetFontSize(font, pixelSize) != 0) return nullptr;
    size = pixelSize;
    return font;
  }
  TTF_Font* font = TTF_OpenFontIndex(face_->file.c_str(), pixelSize, face_->index);
  if (font == nullptr) return nullptr;
  sizes_.emplace_back(pixelSize, font);
  if (SDL_Surface* warm = TTF_RenderUTF8_Blended(font, COMMON_GLYPHS, SDL_Color{255, 255, 255, 255}))
    SDL_FreeSurface(warm);
  return font;
}

std::size_t TextPainter::CachedCount() const { return entries_.size(); }

TextPainter::Entry* TextPainter::Find(std::string_view text, int pixelSize) {
  ++uses_;
  for (Entry& entry : entries_) {
    if (entry.pixelSize == pixelSize && entry.text == text) {
      entry.lastUse = uses_;
      return &entry;
    }
  }
  if (font_ == nullptr) return nullptr;
  TTF_Font* font = FontOfSize(pixelSize);
  if (font == nullptr) return nullptr;
  // White glyphs, tinted per draw.
  const std::string line(text);
  SDL_Surface* surface = TTF_RenderUTF8_Blended(font, line.c_str(), SDL_Color{255, 255, 255, 255});
  if (surface == nullptr) return nullptr;
  SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer_, surface);
  const int width = surface->w;
  const int height = surface->h;
  SDL_FreeSurface(surface);
  if (texture == nullptr) return nullptr;
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  Entry* slot = nullptr;
  if (entries_.size() < MOST_CACHED) {
    slot = &entries_.emplace_back();
  } else {
    slot = &*std::min_element(entries_.begin(), entries_.end(),
                              [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
    SDL_DestroyTexture(slot->texture);
  }
  slot->text.assign(text);
  slot->pixelSize = pixelSize;
  slot->texture = texture;
  slot->width = width;
  slot->height = height;
  slot->lastUse = uses_;
  slot->made = ++made_;
  return slot;
}

std::uint64_t TextPainter::Draw(std::string_view text, const Box& box, int pixelSize, Rgba colour, double angle) {
  if (text.empty() || colour.a == 0) return 0;
  pixelSize = std::clamp(pixelSize, SMALLEST_SIZE, LARGEST_SIZE);
  Entry* entry = Find(text, pixelSize);
  if (entry == nullptr) return 0;
  // A text wider than its box shrinks to fit, as a best-fit label does.
  float scale = 1;
  if (box.width > 0 && static_cast<float>(entry->width) > box.width)
    scale = box.width / static_cast<float>(entry->width);
  const float width = static_cast<float>(entry->width) * scale;
  const float height = static_cast<float>(entry->height) * scale;
  const SDL_FRect target{box.x + (box.width - width) / 2, box.y + (box.height - height) / 2, width, height};
  SDL_SetTextureColorMod(entry->texture, colour.r, colour.g, colour.b);
  SDL_SetTextureAlphaMod(entry->texture, colour.a);
  // A level text takes the plain copy: the software renderer turns through a scratch surface.
  if (angle == 0) {
    SDL_RenderCopyF(renderer_, entry->texture, nullptr, &target);
  } else {
    SDL_RenderCopyExF(renderer_, entry->texture, nullptr, &target, angle, nullptr, SDL_FLIP_NONE);
  }
  // The texture, where it went (to a hundredth of a pixel), its tint and its turn.
  std::uint64_t drawn = entry->made * 0x9E3779B97F4A7C15ULL;
  for (const float value : {target.x, target.y, target.w, target.h, static_cast<float>(angle)}) {
    drawn = (drawn ^ static_cast<std::uint64_t>(std::llround(value * 100.0f))) * 0x100000001B3ULL;
  }
  return (drawn ^ ((std::uint64_t{colour.r} << 24) | (colour.g << 16) | (colour.b << 8) | colour.a)) | 1;
}

}  // namespace hotlaunch::render
