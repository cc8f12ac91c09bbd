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
//
// The primitives that call out and answer so: the procedure chain's TacProcHook::CallNext
// (skin/core/acProcChain.h), the provider's and frame adapter's CallOld / CallOldWithoutFrame
// (skin/forms/sSkinProvider.h, sFrameAdapter.h), a control handler's Forward and Inherited<Base>
// (skin/controls/acMainWnd.h), TListWalks::ForEach (ListWalk.h), TWinControl::ForEachChild / ForEachChildOf
// and Broadcast (platform/vcl/Controls.h), a string list's and a canvas's Changing, and a canvas's drawing
// steps (platform/rtl/Classes.h, platform/vcl/Graphics.h), a popup menu's Popup (platform/vcl/Menus.h),
// TacFormHandler::CloseForm (skin/forms/sPopupController.h), and the provider's WMPaint / PaintClient. A handler whose object is gone returns at once and touches nothing of
// itself: `if (!CallOld(M)) return;`, or `return (void)CallOld(M);` where the call is its last step. An
// answer means only "the caller's object lives"; any other outcome goes through a separate channel
// (StartMinimizing's Runs, PaintAll(&Waits) for an image waiting on its parent's background). No shared
// "alive" flags, no copies of the object's state.
// The steps of each class that answer the same, or that watch themselves, are listed at the head of its
// header: platform/vcl/Controls.h, Forms.h, ExtCtrls.h, ComCtrls.h, Grids.h, ListViews.h, StdCtrls.h and
// Buttons.h; platform/win/Mdi.h; skin/core/sStyleSimply.h, sSkinManager.h, sSkinManagerHook.h, acSkinList.h
// and sVclUtils.h; skin/forms/sSkinProvider.h, sTitleBar.h, sPopupController.h and acCtrlAdapter.h;
// skin/controls/acMainWnd.h, acHookProvider.h, acSpeedButtonHandler.h and acMDIWnd.h.
// Design: docs/architecture.md §3.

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
