#pragma once

#include <string_view>

namespace hotlaunch {

/// The editor's display name of a serialised field, shown by the inspector in place of the
/// field's own name. It has no effect at run time; the labels live in constexpr tables beside the
/// types they describe.
class PropertyTextAttribute {
 public:
  constexpr PropertyTextAttribute() = default;
  explicit constexpr PropertyTextAttribute(std::string_view name) : name_(name) {}

  /// The display name; empty until set.
  constexpr std::string_view Name() const { return name_; }

 private:
  std::string_view name_;
};

/// The label of the launcher's play-mode field.
inline constexpr PropertyTextAttribute PLAY_MODE_LABEL{"资源系统运行模式"};

}  // namespace hotlaunch
