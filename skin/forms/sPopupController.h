#pragma once
// Ordinary forms shown as drop-down popups of a control, the way a combo box
// shows its list: borderless, never activated, with a soft shadow window
// behind them, optionally unrolled by an animation, and closed when the user
// clicks elsewhere, the application loses activation, the opening control
// loses the focus or is clicked again (that click is swallowed).
//
// Calling out (docs/architecture.md §3): the controller's AnimShowPopup and TacFormHandler::CloseForm answer
// [[nodiscard]] whether the caller's object still lives.
// Design: docs/skinning.md.

#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/ListWalk.h"
#include "platform/vcl/Forms.h"
#include "skin/core/acProcChain.h"
#include "skin/core/acThdTimer.h"
#include "skin/core/acntTypes.h"

class TsPopupController;
class TacShadowForm;
class TsCommonData;
class TacFormHandler;

// A handler's hold on one of its popup's events (OnClose, OnDeactivate): put on over what the event held,
// which it wraps. Once the handler lets go it passes straight on to that, so a copy of it the program kept
// never reaches a freed handler; the event is given back only where the hold still stands in it.
template <class TEvent>
struct TacEventHold {
  TacFormHandler* Handler = nullptr;  // nullptr once let go
  TEvent Beneath;
};

// What SKC_SETSHADOWPOS carries (LParam points at it): the popup's visible
// rectangle on screen and the shadow's opacity.
struct TacShadowPos {
  TRect R;
  uint8_t Blend = 255;
};

// One per popup form: the subclassing of the popup and its opening control, and the closing.
class TacFormHandler : public TObject {
 public:
  ~TacFormHandler() override;
  // Closes the popup (hiding or freeing it with Hide) unless refused. False when the program's code it ran
  // (OnCloseQuery, the close handler) freed this handler: the caller returns at once.
  [[nodiscard]] bool CloseForm(bool Hide);
  // Gives the popup and the control their procedures and events back.
  void ReleaseHooks();
  // The popup's client-aligned window control when it is skinned (its record in
  // Data), found afresh each time; nullptr without one.
  TWinControl* SkinnedClientCtrl(TsCommonData** Data = nullptr);
  // Cuts the popup's window to the border mask of that control's section.
  void UpdatePopupRegion();

  TWinControl* ClientCtrl = nullptr;
  // The handler's links on the popup's procedure chain and on its opening control's (several popups
  // of one control chain their links there).
  TacProcHook FormHook;
  TacProcHook CtrlHook;
  bool Initialized = false;
  bool ClosingForbidden = false;
  std::unique_ptr<TacThreadedTimer> CheckTimer;
  TsPopupController* Controller = nullptr;
  // The holds on the popup's OnClose and OnDeactivate, put on at every show where they no longer stand on top.
  std::shared_ptr<TacEventHold<TCloseEvent>> CloseHold;
  std::shared_ptr<TacEventHold<TNotifyEvent>> DeactivateHold;
  HWND CaptureHandle = nullptr;
  bool Closed = true;
  // Which show of any popup last gave this handler its form (every show counts one up).
  unsigned long long ShownAt = 0;
  TForm* PopupForm = nullptr;
  TWinControl* PopupCtrl = nullptr;
  TForm* ParentForm = nullptr;
  TacShadowForm* ShadowForm = nullptr;  // owned
  // Watched while the handler runs the program's code (platform/rtl/FreeWatch.h).
  const TLifetime& Life() const { return FLife; }

 private:
  friend class TsPopupController;
  void NewFormWndProc(TMessage& Message);
  void NewCtrlWndProc(TMessage& Message);
  void OnCheckTimer(TObject* Sender);
  // Puts this handler's link on the popup's procedure chain.
  void HookForm();
  // The popup's window made again while it is open: it pops up, never activated, over the others again.
  void TakeNewWindow();
  // Puts this handler's link on Control's procedure chain.
  void HookCtrl(TWinControl* Control);
  // The form of the opening control, watched by the controller while it is named here.
  void SetParentForm(TForm* Form);
  // Takes this handler's link out of PopupCtrl's chain, whichever links were put on after it.
  void UnhookCtrl();
  TLifetime FLife;
};

// The shadow of a popup: a click-through layered window ShadowSize pixels
// wider on every side, kept right behind the popup.
class TacShadowForm : public TacGlowForm {
 public:
  static constexpr int ShadowSize = 9;
  // Owned by nobody; follows AOwner's moves through its window procedure.
  TacShadowForm(TForm* AOwner, int Dummy);
  ~TacShadowForm() override;
  void SetNewPos(int ALeft, int ATop, int AWidth, int AHeight, uint8_t BlendValue);
  void UpdateShadowPos();
  void HideWnd();
  void KillShadow();
  // Puts the shadow's link on the popup's procedure chain, unless it is there already.
  void HookOwner();
  // The shadow picture: the popups' template the skin units load at start-up
  // (nullptr before they start).
  static TBitmap* ShadowTemplate();

  TForm* FOwnerForm = nullptr;
  TacProcHook FormHook;  // the shadow's link on the popup's procedure chain
  bool FDestroyed = false;
  bool Locked = true;  // true: does not follow the popup

 private:
  void NewWndProc(TMessage& Message);
};

class TsPopupController : public TComponent {
 public:
  explicit TsPopupController(TComponent* AOwner);
  ~TsPopupController() override;

  // Shows AForm as a popup of AOwnerControl at the screen point (ALeft, ATop);
  // (-1, -1): under the control, or above it when there is no room below.
  void ShowForm(TForm* AForm, TWinControl* AOwnerControl, int AnimTime = 0, int ALeft = -1, int ATop = -1);
  // Shows AForm at a screen point without an opening control, always unrolled.
  void ShowFormPos(TForm* AForm, const TPoint& ALeftTop, int AnimTime = 0);
  // Unrolls the popup in AnimTime div 12 steps (plus the first, empty one).
  // False when the program's code it ran (the picture's OnPaint, a frame's handlers, the repaint) closed or
  // freed the popup or freed this controller: the show ends there.
  [[nodiscard]] bool AnimShowPopup(TForm* aForm, int wTime, uint8_t BlendValue);
  void KillAllForms(TWinControl* ExceptChild = nullptr);
  int PopupCount(TForm* ExceptForm = nullptr);
  int PopuChildCount(TForm* ExceptForm);
  int GetFormIndex(TForm* Form);
  bool HasChild(TForm* Parent);
  void ClosingForbide(TForm* AForm);
  void ClosingAllow(TForm* AForm);
  // The index of Form's handler, made and set up when there is none yet.
  int RegisterForm(TForm* Form, TWinControl* Control);

  // Bit 0: opens upwards; value 2: aligned to the work area's right edge.
  int AnimDirection = 0;
  bool SkipOpen = false;
  std::vector<std::unique_ptr<TacFormHandler>> FormHandlers;
  // Raised for every frame of the unroll with the visible part on screen and its alpha.
  std::function<void(const TRect& Visible, uint8_t Alpha)> OnUnrollFrame;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TacFormHandler;
  void ShowPopup(TForm* AForm, TWinControl* Control, int AnimTime, TPoint At, bool FromPoint);
  TacFormHandler* HandlerOf(TForm* Form);
  // Whether a handler other than Except still holds C as its popup, its opening control or that control's form.
  bool Holds(const TComponent* C, const TacFormHandler* Except) const;
  // Gives back what every handler holds, one at a time, and frees them.
  void FreeHandlers();
  // Takes the handler at It out of the list (walks in progress pass over it) and hands it over.
  std::unique_ptr<TacFormHandler> TakeOut(std::vector<std::unique_ptr<TacFormHandler>>::iterator It);
  // Walks over FormHandlers in progress (closing every popup calls close handlers, which may show or free
  // popups, or free this controller).
  TListWalks<TacFormHandler> FWalks;
};

// The library's shared controller (made on first use, freed at clean-up).
TsPopupController* PopupController();
void FreePopupController();
// Closes every popup of the shared controller (nothing when none was made).
void CloseSharedPopups();
