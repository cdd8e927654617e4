/*
 * Keeps the two-way link between components and their owner, and runs the delayed loading step.
 * The owner's list and the component's back pointer are cleared from whichever side is destroyed
 * first, so neither keeps a dangling pointer. Ending a load clears the loading flags before the
 * Loaded hooks run.
 */
#include "components/Component.h"

#include <algorithm>
#include <exception>

namespace tarvelon {

TComponent::~TComponent() {
  if (owner_) {
    auto& list = owner_->components_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void TComponent::SetOwner(TComponentOwner* owner) {
  if (owner == owner_) return;
  if (owner_) {
    auto& list = owner_->components_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    owner_ = nullptr;
  }
  if (!owner) return;
  // Walks a copy, since a hook may change the owner's list. Validation comes before the newcomer
  // is listed, so a refusal leaves nothing to undo.
  for (TComponent* c : std::vector<TComponent*>(owner->components_)) c->ValidateJoin(*this);
  owner->components_.push_back(this);
  owner_ = owner;
  if (owner->loading_) loading_ = true;
  for (TComponent* c : std::vector<TComponent*>(owner->components_))
    if (c != this) c->Joined(*this);
}

void TComponent::EndLoading() {
  if (!loading_) return;
  loading_ = false;
  Loaded();
}

bool TComponent::DesignMode() const { return designMode_ || (owner_ && owner_->DesignMode()); }

TComponentOwner::~TComponentOwner() {
  for (TComponent* c : components_) c->owner_ = nullptr;
}

void TComponentOwner::BeginLoading() {
  loading_ = true;
  for (TComponent* c : components_) c->loading_ = true;
}

void TComponentOwner::EndLoading() {
  if (!loading_) return;
  loading_ = false;
  std::vector<TComponent*> order = components_;
  std::stable_sort(order.begin(), order.end(),
                   [](const TComponent* a, const TComponent* b) { return a->LoadOrder() < b->LoadOrder(); });
  // Cleared for the whole group first, so no listed component still counts as loading while
  // another's Loaded runs.
  for (TComponent* c : order) c->loading_ = false;
  std::exception_ptr first;
  for (TComponent* c : order) {
    // A component that left the owner in the meantime is not loaded by it.
    if (std::find(components_.begin(), components_.end(), c) == components_.end()) continue;
    try {
      c->Loaded();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace tarvelon
