#include "platform/rtl/FreeWatch.h"

#include <utility>

class TFreeWatch::TListener : public TComponent {
 public:
  TListener(TFreeWatch* AWatch, TComponent* C) : TComponent(nullptr), FWatch(AWatch), FWatched(C) {
    FWatched->FreeNotification(this);
  }
  ~TListener() override {
    if (FWatched) FWatched->RemoveFreeNotification(this);
  }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove || AComponent != FWatched || !FWatched) return;
    FWatched = nullptr;
    FWatch->Freed();
  }

 private:
  TFreeWatch* FWatch;
  TComponent* FWatched;
};

TLifetime::~TLifetime() {
  for (TFreeWatch* w = FWatches; w;) {
    TFreeWatch* next = w->FNext;
    w->FLife = nullptr;
    w->FPrev = w->FNext = nullptr;
    w->Freed();
    w = next;
  }
}

TFreeWatch::TFreeWatch(const TLifetime& Life) : FLife(&Life), FNext(Life.FWatches) {
  if (FNext) FNext->FPrev = this;
  Life.FWatches = this;
}

TFreeWatch::TFreeWatch(TComponent* C, std::function<void()> OnFreed) : FOnFreed(std::move(OnFreed)) {
  if (C)
    FListener = std::make_unique<TListener>(this, C);
  else
    FGone = true;
}

TFreeWatch::~TFreeWatch() {
  if (!FLife) return;
  if (FPrev)
    FPrev->FNext = FNext;
  else
    FLife->FWatches = FNext;
  if (FNext) FNext->FPrev = FPrev;
}

void TFreeWatch::Freed() {
  FGone = true;
  if (FOnFreed) FOnFreed();
}
