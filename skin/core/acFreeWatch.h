#pragma once
// Watches over a component while code that may free it runs: it tells whether the component was
// freed, and may run a step of its own at that moment (an owner forgetting its pointer).

#include <functional>

#include "platform/rtl/Classes.h"

class TacFreeWatch : public TComponent {
 public:
  // OnFreed runs once, when C is freed.
  explicit TacFreeWatch(TComponent* C, std::function<void()> OnFreed = nullptr);
  ~TacFreeWatch() override;
  TacFreeWatch(const TacFreeWatch&) = delete;
  TacFreeWatch& operator=(const TacFreeWatch&) = delete;
  bool Gone() const { return FWatched == nullptr; }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TComponent* FWatched;
  std::function<void()> FOnFreed;
};
