#include <hotlaunch/src/ui/MessageBox.h>

#include <hotlaunch/platform/engine/Transform.h>
#include <hotlaunch/src/gameplay/Expand.h>

namespace hotlaunch {

namespace {
const std::string EMPTY;
}

MessageBox::~MessageBox() {
  if (btnOK) btnOK->OnClick().RemoveListener(engine::Delegate<void()>::Bind<&MessageBox::OnClickYes>(this));
}

bool MessageBox::ActiveSelf() const { return cloneObject && cloneObject->ActiveSelf(); }

void MessageBox::Create(engine::GameObject& cloneObject) {
  this->cloneObject = &cloneObject;
  if (engine::GameObject* label = Expand::FindChild(&cloneObject, "TxtContent")) {
    content = label->GetComponent<engine::Text>();
  }
  if (engine::GameObject* button = Expand::FindChild(&cloneObject, "BtnOK")) {
    btnOK = button->GetComponent<engine::Button>();
  }
  if (btnOK) btnOK->OnClick().AddListener(engine::Delegate<void()>::Bind<&MessageBox::OnClickYes>(this));
}

void MessageBox::Show(std::string content, std::function<void()> clickOK) {
  if (this->content) this->content->SetText(std::move(content));
  this->clickOK = std::move(clickOK);
  ++showCount;
  if (cloneObject) {
    cloneObject->SetActive(true);
    cloneObject->transform().SetAsLastSibling();
  }
}

void MessageBox::Hide() {
  if (content) content->SetText(std::string());
  clickOK = nullptr;
  if (cloneObject) cloneObject->SetActive(false);
}

const std::string& MessageBox::ContentText() const { return content ? content->Value() : EMPTY; }

void MessageBox::OnClickYes() {
  // A copy: the callback stays callable even if it causes this box's callback to change.
  if (std::function<void()> callback = clickOK) callback();
  Hide();
}

}  // namespace hotlaunch
