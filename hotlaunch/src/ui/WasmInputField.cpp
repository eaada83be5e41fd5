/*
 * Passes focus and text between an input field and a keyboard supplied by the web host. Awake
 * finds the field, OnEnable and OnDisable attach and detach the listeners, and these open or close
 * the keyboard; typed and confirmed text comes back through OnKeyboardInput and OnKeyboardConfirm.
 * All instances share one keyboard pointer, while each keeps its own flag for having opened it.
 */
#include <hotlaunch/src/ui/WasmInputField.h>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/GameObject.h>

namespace hotlaunch {

namespace {
IWasmKeyboard* g_keyboard = nullptr;

using TextListener = engine::Delegate<void(const std::string&)>;
}  // namespace

void WasmInputField::SetHostKeyboard(IWasmKeyboard* keyboard) { g_keyboard = keyboard; }
IWasmKeyboard* WasmInputField::HostKeyboard() { return g_keyboard; }

bool WasmInputField::UsesHostKeyboard() {
  return g_keyboard != nullptr && engine::Application::Platform() == engine::RuntimePlatform::WebGLPlayer;
}

void WasmInputField::Awake() { _inputField = GetComponent<engine::InputField>(); }

void WasmInputField::OnEnable() {
  if (!_inputField) return;
  _inputField->OnSelect().AddListener(TextListener::Bind<&WasmInputField::OnSelect>(this));
  _inputField->OnEndEdit().AddListener(TextListener::Bind<&WasmInputField::OnEndEdit>(this));
}

void WasmInputField::OnDisable() {
  if (!_inputField) return;
  // The method and object bound here must match those in OnEnable for the listener to be found.
  _inputField->OnSelect().RemoveListener(TextListener::Bind<&WasmInputField::OnSelect>(this));
  _inputField->OnEndEdit().RemoveListener(TextListener::Bind<&WasmInputField::OnEndEdit>(this));
  // With its listener gone, a field disabled in mid-edit would not hear the edit end, so the
  // keyboard is closed here.
  HideKeyboard();
}

void WasmInputField::OnSelect(const std::string& /*currentText*/) {
  if (!UsesHostKeyboard()) return;
  ShowKeyboard();
}

void WasmInputField::OnEndEdit(const std::string& /*currentText*/) {
  if (!UsesHostKeyboard()) return;
  HideKeyboard();
}

void WasmInputField::ShowKeyboard() {
  if (!UsesHostKeyboard() || _isKeyboardActive || !_inputField) return;
  // Set before the call, so that text the host reports from inside ShowKeyboard is already
  // accepted.
  _isKeyboardActive = true;
  g_keyboard->ShowKeyboard(engine::Ref<WasmInputField>(this), _inputField->Value());
}

void WasmInputField::HideKeyboard() {
  if (!UsesHostKeyboard() || !_isKeyboardActive) return;
  _isKeyboardActive = false;
  g_keyboard->HideKeyboard();
}

void WasmInputField::OnKeyboardInput(const std::string& text) {
  if (!UsesHostKeyboard() || !_isKeyboardActive || !_inputField) return;
  _inputField->SetText(text);
}

void WasmInputField::OnKeyboardConfirm(const std::string& text) {
  if (!UsesHostKeyboard() || !_isKeyboardActive || !_inputField) return;
  // The active flag stays set here; HideKeyboard clears it once the field's end-of-edit event
  // reaches OnEndEdit.
  _inputField->EndEdit(text);
}

}  // namespace hotlaunch

using hotlaunch::WasmInputField;
HOTLAUNCH_REGISTER_COMPONENT(WasmInputField)
