#pragma once

#include <string>

#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/platform/engine/Delegate.h>
#include <hotlaunch/platform/engine/Math.h>

namespace hotlaunch::engine {

/// A progress bar or slider; its value stays within [MinValue, MaxValue] (0 to 1 by default).
class Slider : public Component {
 public:
  float Value() const { return value_; }
  void SetValue(float value);
  float MinValue() const { return minValue_; }
  float MaxValue() const { return maxValue_; }
  void ReadFields(const nlohmann::json& fields) override;

 private:
  float value_ = 0;
  float minValue_ = 0;
  float maxValue_ = 1;
};

/// A text label (UTF-8).
class Text : public Component {
 public:
  const std::string& Value() const { return text_; }
  void SetText(std::string text) { text_ = std::move(text); }
  void ReadFields(const nlohmann::json& fields) override;

 private:
  std::string text_;
};

/// A push button. Listeners added at run time are not copied when the button is cloned.
class Button : public Component {
 public:
  Button() = default;
  Button(const Button& other) : Component(other) {}

  Event<>& OnClick() { return onClick_; }
  /// Presses the button: calls the click listeners as they stood when the press began.
  void Click() { onClick_.Invoke(); }

 private:
  Event<> onClick_;
};

/// Opacity of a whole subtree.
class CanvasGroup : public Component {
 public:
  float Alpha() const { return alpha_; }
  void SetAlpha(float alpha) { alpha_ = alpha; }
  void ReadFields(const nlohmann::json& fields) override;

 private:
  float alpha_ = 1;
};

/// A UI graphic with a colour (an image, a panel).
class Graphic : public Component {
 public:
  Color GetColor() const { return color_; }
  void SetColor(Color color) { color_ = color; }
  void ReadFields(const nlohmann::json& fields) override;

 private:
  Color color_ = Color::White();
};

/// An editable text field with select and end-of-edit events.
class InputField : public Component {
 public:
  InputField() = default;
  InputField(const InputField& other) : Component(other), text_(other.text_) {}

  const std::string& Value() const { return text_; }
  void SetText(std::string text) { text_ = std::move(text); }

  /// Raised with the current text when the field gets the input focus.
  Event<const std::string&>& OnSelect() { return onSelect_; }
  /// Raised with the final text when editing ends.
  Event<const std::string&>& OnEndEdit() { return onEndEdit_; }

  /// The user selects the field.
  void Select() { onSelect_.Invoke(text_); }
  /// The user finishes editing with the given text.
  void EndEdit(std::string text);
  void ReadFields(const nlohmann::json& fields) override;

 private:
  std::string text_;
  Event<const std::string&> onSelect_;
  Event<const std::string&> onEndEdit_;
};

}  // namespace hotlaunch::engine
