#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/export.h"
#include "platform/object.h"

enum TOperation : int { opInsert, opRemove };

// A component may own other components: the owner frees them when it dies. Any two components
// can also ask to hear about each other's death through FreeNotification, so that neither keeps
// a dangling pointer to the other.
//
// Components belong to the user-interface thread; none of this is thread-safe.
//
// C++ destroys the derived part of an object before ~TComponent runs, so by the time the base
// destructor frees the owned components and sends notifications, overrides of Notification no
// longer dispatch to the derived class. A derived class that must react to its children's
// removal, or whose children use its own members, calls BeginDestroy() and DestroyComponents()
// first thing in its own destructor.
class KQ_API TComponent : public TObject {
 public:
  // Inserts itself into AOwner (which may be null) and notifies the owner with opInsert.
  explicit TComponent(TComponent* AOwner);
  // Marks the component destroying, sends opRemove to every free-notification link, frees the
  // owned components (newest first) and finally leaves its owner, which broadcasts opRemove.
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  // Throws std::out_of_range for a bad index.
  TComponent* Components(int Index) const;

  const std::string& Name() const { return name_; }
  // The name is empty or an identifier ([A-Za-z_][A-Za-z0-9_]*), unique among the owner's
  // components ignoring ASCII case. Throws std::invalid_argument otherwise.
  void SetName(const std::string& Value);

  intptr_t Tag() const { return tag_; }
  void SetTag(intptr_t Value) { tag_ = Value; }

  bool Destroying() const { return destroying_; }

  // Takes ownership of AComponent, moving it from its previous owner. Throws
  // std::invalid_argument for null, for a component that would come to own itself, or for a
  // name clash, and std::logic_error for a component that is being destroyed.
  void InsertComponent(TComponent* AComponent);
  // Gives up ownership (the caller now owns AComponent) and broadcasts opRemove. Ignores a
  // component this one does not own.
  void RemoveComponent(TComponent* AComponent);
  // Frees every owned component, newest first.
  void DestroyComponents();

  // Links this component and AComponent both ways: whichever dies first sends
  // Notification(itself, opRemove) to the other, and the link goes away with it. A component in
  // the same owner's tree is not notified directly when this one dies, because the owner's
  // broadcast reaches it; so each side hears of the other's death exactly once.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Owned component with that name (ASCII case ignored), or null.
  TComponent* FindComponent(const std::string& AName) const;

 protected:
  // Called on the owner when a component is inserted or removed, and on the free-notification
  // partner when it dies. The default drops the free-notification link on opRemove and forwards
  // the call to every owned component. Overrides must call it, and must not throw (it runs from
  // destructors).
  virtual void Notification(TComponent* AComponent, TOperation Operation);

  // Marks the component destroying and tells its free-notification partners now, while the
  // derived part still exists. Runs again, harmlessly, from ~TComponent.
  void BeginDestroy();

 private:
  // An owner's component list, as it was when a broadcast started. Components removed during
  // the broadcast are nulled in every active snapshot, so each remaining component hears it
  // exactly once however the handlers reshape the list.
  struct Broadcast {
    std::vector<TComponent*> items;
    Broadcast* outer;
  };

  void NotifyFreeNotifications();
  void Remove(TComponent* AComponent);
  // Sends Notification to Target, reporting instead of propagating what it throws.
  void NotifyQuietly(TComponent* Target, TComponent* AComponent, TOperation Operation);
  bool IsInTreeOf(const TComponent* Root) const;

  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> free_notifies_;
  Broadcast* broadcasts_ = nullptr;
  std::string name_;
  intptr_t tag_ = 0;
  bool destroying_ = false;
};
