/*
 * Maintains a tree of named, owned objects and tells its members when others come or go. Ownership
 * is held on both sides, in the owner's list and the child's owner_, and InsertComponent and
 * Remove change the two together. Free-notification links are likewise kept symmetrical between
 * two components. News travels down the tree through Notification, which walks a snapshot so that
 * handlers may change the list meanwhile. Destruction tells linked partners first, then frees the
 * children, then leaves the owner.
 */
#include "platform/component.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "platform/detail.h"

namespace {

// Plain ASCII ranges, independent of the locale: "_x2" passes, "2x" and the empty string do not.
bool IsIdentifier(const std::string& s) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (s.empty() || !letter(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [&](char c) { return letter(c) || digit(c); });
}

bool SameName(const std::string& a, const std::string& b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

void Erase(std::vector<TComponent*>& list, TComponent* c) {
  list.erase(std::remove(list.begin(), list.end(), c), list.end());
}

}  // namespace

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner == nullptr) return;
  try {
    AOwner->InsertComponent(this);
  } catch (...) {
    // The owner's notification threw after the insertion: a component that never came to be
    // must not stay on its owner's list, or the owner would free it a second time.
    if (owner_ != nullptr) {
      try {
        owner_->RemoveComponent(this);
      } catch (...) {
        platform_detail::ReportException(owner_, std::current_exception());
      }
    }
    // Rethrows the exception that stopped the insertion; one thrown by the clean-up has only been
    // reported.
    throw;
  }
}

// BeginDestroy comes first so that InsertComponent refuses this object from then on. The last call
// runs with owner_ already null, so partners linked late are all told directly.
TComponent::~TComponent() {
  BeginDestroy();
  DestroyComponents();
  if (owner_ != nullptr) {
    try {
      owner_->RemoveComponent(this);
    } catch (...) {
      platform_detail::ReportException(owner_, std::current_exception());
    }
  }
  // Links made while the children were being freed.
  NotifyFreeNotifications();
}

TComponent* TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount()) {
    throw std::out_of_range("TComponent::Components: index " + std::to_string(Index) +
                            " out of range (count " + std::to_string(ComponentCount()) + ")");
  }
  return components_[static_cast<size_t>(Index)];
}

void TComponent::SetName(const std::string& Value) {
  if (Value == name_) return;
  if (!Value.empty() && !IsIdentifier(Value)) {
    throw std::invalid_argument("'" + Value + "' is not a valid component name");
  }
  if (!Value.empty() && owner_ != nullptr) {
    TComponent* other = owner_->FindComponent(Value);
    // Finding itself is no clash, so "Edit1" can be renamed to "EDIT1".
    if (other != nullptr && other != this) {
      throw std::invalid_argument("A component named '" + Value + "' already exists");
    }
  }
  name_ = Value;
}

// All checks come before the first change, so a refused component stays with its previous owner,
// name and links intact.
void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent == nullptr) throw std::invalid_argument("InsertComponent: null component");
  if (AComponent->owner_ == this) return;
  // If A owns B, B cannot take A, because B's chain of owners reaches A. The chain starts at B
  // itself, which also rules out self-ownership.
  if (IsInTreeOf(AComponent)) {
    throw std::invalid_argument("InsertComponent: a component cannot own itself or its owners");
  }
  if (AComponent->destroying_) {
    throw std::logic_error("InsertComponent: the component is being destroyed");
  }
  if (!AComponent->name_.empty() && FindComponent(AComponent->name_) != nullptr) {
    throw std::invalid_argument("A component named '" + AComponent->name_ + "' already exists");
  }
  if (AComponent->owner_ != nullptr) AComponent->owner_->RemoveComponent(AComponent);
  components_.push_back(AComponent);
  AComponent->owner_ = this;
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->owner_ != this) return;
  // Off the list before the broadcast, so that handlers see the final state and a handler that
  // frees AComponent does not make us touch it afterwards.
  Remove(AComponent);
  Notification(AComponent, opRemove);
}

// Looks at the list afresh on each turn, since a child's destructor may free siblings as well.
void TComponent::DestroyComponents() {
  // Each child's destructor takes it off the list.
  while (!components_.empty()) delete components_.back();
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  // Links are always added and erased on both sides, so searching this one list is enough to
  // detect a duplicate.
  if (std::find(free_notifies_.begin(), free_notifies_.end(), AComponent) != free_notifies_.end()) {
    return;
  }
  free_notifies_.push_back(AComponent);
  AComponent->free_notifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  Erase(free_notifies_, AComponent);
  Erase(AComponent->free_notifies_, this);
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* c : components_) {
    if (SameName(c->name_, AName)) return c;
  }
  return nullptr;
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // opRemove also follows a plain RemoveComponent, so a component that merely changes owner loses
  // its links to the tree it leaves.
  if (Operation == opRemove) RemoveFreeNotification(AComponent);
  if (components_.empty()) return;

  // Snapshots of nested broadcasts form a chain through outer, which lets Remove reach them all.
  // Components inserted meanwhile are not in the copy and do not hear this call.
  Broadcast broadcast{components_, broadcasts_};
  broadcasts_ = &broadcast;
  // Unlinks the snapshot on an exception too; broadcasts_ would otherwise point into a stack frame
  // that is gone.
  struct Restore {
    TComponent* self;
    Broadcast* outer;
    ~Restore() { self->broadcasts_ = outer; }
  } restore{this, broadcast.outer};

  // Removed entries become null rather than being erased, so the index stays valid whatever the
  // handlers do.
  for (size_t i = broadcast.items.size(); i-- > 0;) {
    TComponent* c = broadcast.items[i];
    if (c != nullptr) c->Notification(AComponent, Operation);
  }
}

void TComponent::BeginDestroy() {
  destroying_ = true;
  NotifyFreeNotifications();
}

void TComponent::NotifyFreeNotifications() {
  // Each link is taken off both sides before its partner is told, so a handler may add or drop
  // links without disturbing the loop.
  while (!free_notifies_.empty()) {
    TComponent* c = free_notifies_.back();
    free_notifies_.pop_back();
    Erase(c->free_notifies_, this);
    // The owner's opRemove broadcast, when this component leaves it, reaches c anyway.
    if (owner_ != nullptr && c->IsInTreeOf(owner_)) continue;
    NotifyQuietly(c, this, opRemove);
  }
}

void TComponent::Remove(TComponent* AComponent) {
  Erase(components_, AComponent);
  // A handler may free the component right after this, so its pointer must vanish from the running
  // broadcasts as well as from the list.
  for (Broadcast* b = broadcasts_; b != nullptr; b = b->outer) {
    std::replace(b->items.begin(), b->items.end(), AComponent, static_cast<TComponent*>(nullptr));
  }
  AComponent->owner_ = nullptr;
}

// Catching here lets the remaining partners still be told after one of them throws.
void TComponent::NotifyQuietly(TComponent* Target, TComponent* AComponent, TOperation Operation) {
  try {
    Target->Notification(AComponent, Operation);
  } catch (...) {
    platform_detail::ReportException(Target, std::current_exception());
  }
}

bool TComponent::IsInTreeOf(const TComponent* Root) const {
  for (const TComponent* c = this; c != nullptr; c = c->owner_) {
    if (c == Root) return true;
  }
  return false;
}
