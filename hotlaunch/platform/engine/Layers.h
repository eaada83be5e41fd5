#pragma once

#include <string>
#include <string_view>

namespace hotlaunch::engine {

/// The table of named layers (0 to 31). The built-in names are "Default" (0), "TransparentFX" (1),
/// "Ignore Raycast" (2), "Water" (4) and "UI" (5); a project may name the others.
class Layers {
 public:
  static constexpr int COUNT = 32;
  /// The layer number of a name, or -1 when no layer has that name.
  static int NameToLayer(std::string_view name);
  /// The name of a layer, or the empty string.
  static std::string LayerToName(int layer);
  static void Define(int layer, std::string name);
  static void ResetToBuiltIn();
};

}  // namespace hotlaunch::engine
