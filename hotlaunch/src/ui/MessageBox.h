#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Ui.h>

namespace hotlaunch {

/// One message box of the patch window: a clone of the window's box template with a text and a
/// single OK button. Boxes are pooled by the window: a box is either shown (active, with its
/// callback) or free for reuse (inactive, no callback, empty text).
class MessageBox {
 public:
  MessageBox() = default;
  MessageBox(const MessageBox&) = delete;
  MessageBox& operator=(const MessageBox&) = delete;
  /// Takes this box's listener off the button, so a button outliving the box calls nothing.
  ~MessageBox();

  /// True when the clone exists and its own active flag is set, whatever its parents.
  bool ActiveSelf() const;

  /// Adopts a clone of the template: its direct children "TxtContent" (a text label) and "BtnOK"
  /// (a button, whose click this box listens to for the life of the clone). Called once per clone.
  void Create(engine::GameObject& cloneObject);
  /// Shows the text with an OK that calls clickOK (may be empty), above every earlier box.
  void Show(std::string content, std::function<void()> clickOK);
  /// Empties the text, forgets the callback and deactivates the clone.
  void Hide();

  /// Read-only views of the box, for whoever presents the scene.
  engine::Ref<engine::GameObject> CloneObject() const { return cloneObject; }
  /// The shown text, or the empty string.
  const std::string& ContentText() const;
  engine::Ref<engine::Button> OKButton() const { return btnOK; }
  /// How many times the box has been shown; tells a new showing from the same one.
  std::uint64_t ShowCount() const { return showCount; }

 private:
  /// The OK button's click: the callback runs first, while the box is still shown, so a box
  /// opened from inside it never takes this one; then the box hides.
  void OnClickYes();

  engine::Ref<engine::GameObject> cloneObject;
  engine::Ref<engine::Text> content;
  engine::Ref<engine::Button> btnOK;
  std::function<void()> clickOK;
  std::uint64_t showCount = 0;
};

}  // namespace hotlaunch
