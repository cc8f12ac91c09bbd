#pragma once
// Watches over a component while code that may free it runs: it tells whether the component was
// freed, and may run a step of its own at that moment (an owner forgetting its pointer).

#include <functional>

#include "platform/rtl/Classes.h"

class TFreeWatch : public TComponent {
 public:
  // OnFreed runs once, when C is freed.
  explicit TFreeWatch(TComponent* C, std::function<void()> OnFreed = nullptr);  // C may be null (Gone at once)
  ~TFreeWatch() override;
  TFreeWatch(const TFreeWatch&) = delete;
  TFreeWatch& operator=(const TFreeWatch&) = delete;
  bool Gone() const { return FWatched == nullptr; }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TComponent* FWatched;
  std::function<void()> FOnFreed;
};
