// TComponent: a named object that may own other components and be told when
// components it cares about come and go.
//
// Ownership: a component created with an owner (`new TX(owner)`) belongs to
// it: the owner deletes the components it owns when it is destroyed (the
// last inserted first). A component with an owner must therefore live on the
// heap and is never deleted by anyone else except by `delete`ing it, which
// is allowed: a component destroyed first removes itself from its owner. A
// component without an owner belongs to whoever made it (a unique_ptr, a
// member, a local).
//
// Notifications: Notification(c, opInsert) reaches the owner when `c` is
// inserted, Notification(c, opRemove) when it is removed or destroyed; the
// base Notification passes both on to every component the receiver owns (and
// they to theirs), so siblings hear of each other. FreeNotification(other) links two components
// both ways: whichever is destroyed first tells the other with opRemove.
// During opRemove for a destroyed component that component is partly torn
// down: compare its pointer, call nothing on it.
//
// The base destructor deletes the owned components after the derived
// destructors ran, so the owner's own Notification override is not called
// for them then; a derived class that must see them go calls
// DestroyComponents() in its destructor.
//
// Threads: one thread (the user-interface thread for visible components).
// Failure: EComponentError for an invalid or duplicate name; EListError for
// an index out of bounds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Object.h"

enum TOperation { opInsert, opRemove };

enum TComponentStateFlag : unsigned {
  csLoading = 1u << 0,
  csReading = 1u << 1,
  csWriting = 1u << 2,
  csDestroying = 1u << 3,
  csDesigning = 1u << 4,
};
using TComponentState = unsigned;  // TComponentStateFlag bits

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return name_; }
  // An identifier (letters, digits, "_", not starting with a digit) or
  // empty, unique among the owner's components (ignoring case).
  virtual void SetName(const std::string& name);

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const;
  int ComponentIndex() const;  // position in the owner's list, -1 without owner
  // The owned component with this name (ignoring case), or nullptr.
  TComponent* FindComponent(std::string_view name) const;

  // Moves `component` into this one's list (out of its former owner's).
  void InsertComponent(TComponent* component);
  // Takes `component` out of the list; the caller then owns it.
  void RemoveComponent(TComponent* component);
  // Deletes every owned component, the last first.
  void DestroyComponents();

  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  TComponentState ComponentState() const { return state_; }
  bool HasState(TComponentStateFlag flag) const { return (state_ & flag) != 0; }
  // Marks this component and the ones it owns as being loaded; EndLoading
  // clears the mark by calling Loaded() on the owned ones, then on this one.
  void BeginLoading();
  void EndLoading();

  int Tag = 0;

 protected:
  virtual void Notification(TComponent* component, TOperation operation);
  // Called when loading is complete; the base clears csLoading.
  virtual void Loaded();
  void SetDesigning(bool designing, bool setChildren = true);

 private:
  void Insert(TComponent* component);
  void Remove(TComponent* component);
  void MarkDestroying();

  std::string name_;
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;   // owned
  std::vector<TComponent*> freeNotifies_;  // not owned: linked both ways
  TComponentState state_ = 0;
};
