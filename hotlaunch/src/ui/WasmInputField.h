#pragma once

#include <string>

#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/platform/engine/Ui.h>

namespace hotlaunch {

class WasmInputField;

/// The on-screen keyboard of the web mini-game host, as the host offers it to the app. The host
/// reports typing and confirmation to the bridge that opened the keyboard, through its
/// OnKeyboardInput and OnKeyboardConfirm, while that bridge still exists.
class IWasmKeyboard {
 public:
  virtual ~IWasmKeyboard() = default;
  /// Opens the keyboard for a field, with the field's current text.
  virtual void ShowKeyboard(engine::Ref<WasmInputField> bridge, const std::string& defaultValue) = 0;
  virtual void HideKeyboard() = 0;
};

/// Bridges a text input field to the web mini-game host's keyboard. It subscribes to the field's
/// select and end-of-edit events while enabled, exactly once however often it is enabled and
/// disabled. Only in the web host build (platform WebGLPlayer) with a host keyboard installed do
/// its handlers act: selecting the field shows the keyboard, ending the edit hides it; in every
/// other build they do nothing.
class WasmInputField : public engine::Component {
 public:
  WasmInputField() = default;
  /// A clone finds its own field and subscribes on its own.
  WasmInputField(const WasmInputField& other) : Component(other) {}

  /// Installs the host's keyboard (none: no keyboard); the host keeps it alive while installed.
  static void SetHostKeyboard(IWasmKeyboard* keyboard);
  static IWasmKeyboard* HostKeyboard();

  void OnSelect(const std::string& currentText);
  void OnEndEdit(const std::string& currentText);
  void ShowKeyboard();
  void HideKeyboard();

  /// Host keyboard events: the text typed so far, and the confirmed text (which ends the edit).
  void OnKeyboardInput(const std::string& text);
  void OnKeyboardConfirm(const std::string& text);

  bool IsKeyboardActive() const { return _isKeyboardActive; }

 protected:
  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  /// Whether this build talks to the web host's keyboard.
  static bool UsesHostKeyboard();

  engine::Ref<engine::InputField> _inputField;
  bool _isKeyboardActive = false;
};

}  // namespace hotlaunch
