#pragma once
// Code that calls out to the program may come back to an object the program freed meanwhile: an
// event handler, a window procedure the program put on, a message sent, a child's window made may
// free the form, the control, the skin's provider or handler, the manager. The rule of the library
// and of the window layer:
// - Every primitive that calls out and returns to its caller answers whether the caller's object
//   still lives, and that answer is [[nodiscard]]: a caller that goes on after it must look, and a
//   handler whose object is gone returns at once, touching nothing of it.
// - Such a primitive, and any code that calls out without one, asks a TFreeWatch: over a component,
//   or over a plain object that keeps a TLifetime among its members.
// - A walk over a list whose entries the code called may take out goes through TListWalks
//   (platform/rtl/ListWalk.h), never through a copy of the list.
// Watches run on the watched object's thread; they cost no allocation over a TLifetime.
// Design: docs/architecture.md.

#include <functional>
#include <memory>

class TComponent;
class TFreeWatch;

// A member of a plain object that code it calls may free: the object's end tells its watches. Every
// TObject keeps one (TObject::Lifetime). A copy of an object is a new object: it starts without watches.
class TLifetime {
 public:
  TLifetime() = default;
  TLifetime(const TLifetime&) noexcept {}
  TLifetime& operator=(const TLifetime&) noexcept { return *this; }
  ~TLifetime();

 private:
  friend class TFreeWatch;
  mutable TFreeWatch* FWatches = nullptr;
};

// Watches over an object while code that may free it runs: it tells whether the object was freed,
// and may run a step of its own at that moment (an owner forgetting its pointer).
class TFreeWatch {
 public:
  explicit TFreeWatch(const TLifetime& Life);
  // OnFreed runs once, when C is freed. C may be null (Gone at once).
  explicit TFreeWatch(TComponent* C, std::function<void()> OnFreed = nullptr);
  ~TFreeWatch();
  TFreeWatch(const TFreeWatch&) = delete;
  TFreeWatch& operator=(const TFreeWatch&) = delete;
  bool Gone() const { return FGone; }

 private:
  friend class TLifetime;
  class TListener;
  void Freed();
  const TLifetime* FLife = nullptr;
  TFreeWatch* FPrev = nullptr;
  TFreeWatch* FNext = nullptr;
  std::unique_ptr<TListener> FListener;  // a component's free notification
  std::function<void()> FOnFreed;
  bool FGone = false;
};

// Classes.h declares TObject over a TLifetime and includes this header first; included last here so
// that a file including only this header still sees the components.
#include "platform/rtl/Classes.h"
