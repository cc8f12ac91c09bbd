/*
 * Calls a callback once when the watched component is freed, using the free notification that the
 * constructor registers.
 */
#include "skin/core/acFreeWatch.h"

#include <utility>

TacFreeWatch::TacFreeWatch(TComponent* C, std::function<void()> OnFreed)
    : TComponent(nullptr), FWatched(C), FOnFreed(std::move(OnFreed)) {
  if (FWatched) FWatched->FreeNotification(this);
}

TacFreeWatch::~TacFreeWatch() {
  if (FWatched) FWatched->RemoveFreeNotification(this);
}

void TacFreeWatch::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove || AComponent != FWatched || !FWatched) return;
  // Cleared before the callback, so the destructor won't unregister from the freed component.
  FWatched = nullptr;
  if (FOnFreed) FOnFreed();
}
