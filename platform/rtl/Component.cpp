/*
 * Keeps a tree of owned components and a two-way graph of free-notification links consistent while
 * components are created, moved and destroyed. Insert and Remove change `components_` and `owner_`
 * together; the public methods add the name check and Notification, which spreads down the tree.
 * Destruction marks the subtree, tells the linked components, deletes the owned ones and leaves
 * the owner last, so lists elsewhere drop the pointer before the memory goes.
 */
#include "platform/rtl/Component.h"

#include <algorithm>
#include <cctype>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace {

bool IsIdentifier(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

void Erase(std::vector<TComponent*>& list, TComponent* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

TComponent::TComponent(TComponent* owner) {
  // Runs before the derived constructors, so the owner's opInsert handler sees a plain, unnamed
  // TComponent.
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  MarkDestroying();
  // Both ends of a link are cut before the call, so `other` may change the lists meanwhile; the
  // loop reads `back()` afresh each time.
  while (!freeNotifies_.empty()) {
    TComponent* other = freeNotifies_.back();
    freeNotifies_.pop_back();
    Erase(other->freeNotifies_, this);
    other->Notification(this, opRemove);
  }
  DestroyComponents();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::MarkDestroying() {
  state_ |= csDestroying;
  for (TComponent* c : components_) c->MarkDestroying();
}

void TComponent::SetName(const std::string& name) {
  if (name == name_) return;
  if (!name.empty() && !IsIdentifier(name))
    throw EComponentError("'" + name + "' is not a valid component name");
  if (!name.empty() && owner_ != nullptr) {
    // Finding itself is allowed, so a name may change in case only, "edit" to "Edit".
    TComponent* other = owner_->FindComponent(name);
    if (other != nullptr && other != this)
      throw EComponentError("A component named " + name + " already exists");
  }
  name_ = name;
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return components_[static_cast<size_t>(index)];
}

int TComponent::ComponentIndex() const {
  if (owner_ == nullptr) return -1;
  auto it = std::find(owner_->components_.begin(), owner_->components_.end(), this);
  return static_cast<int>(it - owner_->components_.begin());
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  // Unnamed components have an empty name; without this test a search for "" could return one of
  // them.
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (SameText(c->name_, name)) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
  if (component == nullptr || component->owner_ == this) return;
  // Checked before the component leaves its former owner, so a throw changes nothing.
  if (!component->name_.empty() && FindComponent(component->name_) != nullptr)
    throw EComponentError("A component named " + component->name_ + " already exists");
  if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
  Insert(component);
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (component == nullptr || component->owner_ != this) return;
  // Sent first, while the component still has its owner and its place in the list.
  Notification(component, opRemove);
  Remove(component);
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* c = components_.back();
    // Clears `owner_`, so the destructor run by `delete` does not call back into this list.
    RemoveComponent(c);
    delete c;
  }
}

void TComponent::Insert(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
}

void TComponent::Remove(TComponent* component) {
  Erase(components_, component);
  component->owner_ = nullptr;
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  // Each side is searched first, so repeated calls keep one entry and a single removal undoes
  // them.
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end())
    freeNotifies_.push_back(component);
  if (std::find(component->freeNotifies_.begin(), component->freeNotifies_.end(), this) ==
      component->freeNotifies_.end())
    component->freeNotifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  Erase(freeNotifies_, component);
  Erase(component->freeNotifies_, this);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove) RemoveFreeNotification(component);
  // Copy: a receiver may free components while it is told.
  std::vector<TComponent*> owned = components_;
  // Each entry is looked up in the live list before use, since an earlier receiver may have
  // deleted it.
  for (auto it = owned.rbegin(); it != owned.rend(); ++it)
    if (*it != component && std::find(components_.begin(), components_.end(), *it) != components_.end())
      (*it)->Notification(component, operation);
}

void TComponent::BeginLoading() {
  state_ |= csLoading;
  for (TComponent* c : components_) c->BeginLoading();
}

void TComponent::EndLoading() {
  // Loops over a copy because a Loaded override may insert components; those in the copy must stay
  // alive until their turn.
  std::vector<TComponent*> owned = components_;
  for (TComponent* c : owned) c->EndLoading();
  // A component inserted unmarked after BeginLoading gets no Loaded call.
  if (HasState(csLoading)) Loaded();
}

// An override must call this, or csLoading stays set.
void TComponent::Loaded() { state_ &= ~static_cast<unsigned>(csLoading); }

void TComponent::SetDesigning(bool designing, bool setChildren) {
  if (designing) state_ |= csDesigning;
  else state_ &= ~static_cast<unsigned>(csDesigning);
  if (setChildren)
    for (TComponent* c : components_) c->SetDesigning(designing, true);
}
