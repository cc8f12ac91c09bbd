#include "platform/rtl/FreeWatch.h"

#include <utility>

TFreeWatch::TFreeWatch(TComponent* C, std::function<void()> OnFreed)
    : TComponent(nullptr), FWatched(C), FOnFreed(std::move(OnFreed)) {
  if (FWatched) FWatched->FreeNotification(this);
}

TFreeWatch::~TFreeWatch() {
  if (FWatched) FWatched->RemoveFreeNotification(this);
}

void TFreeWatch::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove || AComponent != FWatched || !FWatched) return;
  FWatched = nullptr;
  if (FOnFreed) FOnFreed();
}
