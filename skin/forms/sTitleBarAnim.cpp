// The hot and pressed looks of title-bar items: the item's picture in a
// click-through layered window over it, faded in and out every 12 ms.

#include <algorithm>
#include <utility>

#include "skin/core/AlphaBitmaps.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sVclUtils.h"
#include "skin/forms/sSkinProvider.h"
#include "skin/forms/sTitleBar.h"

namespace {
constexpr unsigned kAnimInterval = 12;
constexpr LONG_PTR kOverlayExStyle = WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT;  // 0x08080020

// The window whose corner Item->Rect is measured from: the border window once it has a handle,
// else the form. It may be null, so callers check it before asking Windows about it.
HWND HostWindow(TacItemAnimation* A) {
  if (A->ExtForm && A->ExtForm->HandleAllocated()) return A->ExtForm->Handle();
  return A->FormHandle;
}
}  // namespace

// The form that owns the item owns the fade as a component, so the fade goes with the form at the
// latest. The timer stays off until StartAnimation or AnimateTitleItem has something to show.
TacItemAnimation::TacItemAnimation(TComponent* AOwner) : TTimer(AOwner) {
  SetEnabled(false);
  SetInterval(kAnimInterval);
  OnTimer = [this](TObject* Sender) { OnAnimTimer(Sender); };
}

TacItemAnimation::~TacItemAnimation() {
  SetEnabled(false);
  delete std::exchange(AForm, nullptr);
  delete std::exchange(OldForm, nullptr);
  // An item may already have let go of this fade or hold another one, so its pointer is cleared
  // only when it still points here.
  if (Item && Item->Timer == this) Item->Timer = nullptr;
}

// False means the drawing took the item or this fade with it: the caller must return without
// touching a member. The picture is at least 1 by 1, even for an empty item rectangle.
bool TacItemAnimation::MakeImg() {
  if (!Item) return true;
  NewBmp = NewBitmap32(std::max(1, Item->Rect.Width()), std::max(1, Item->Rect.Height()));
  const TRect r(0, 0, NewBmp->Width(), NewBmp->Height());
  if (!Item->OnInternalDraw) {
    FillRect32(NewBmp.get(), r, 0x00FFFF, 255);
    return true;
  }
  // An item that went took its fade with it; its provider going (or its skin) frees the fade too.
  const TFreeWatch self(this);
  return Item->OnInternalDraw(Item, r, NewBmp.get()) && !self.Gone();
}

void TacItemAnimation::MakeForm() {
  AForm = new TacGlowForm(nullptr);
  AForm->TransparentMouse = true;
  HWND host = HostWindow(this);
  const bool topmost = host && (GetWindowLongPtrW(host, GWL_EXSTYLE) & WS_EX_TOPMOST);
  if (topmost) SetWindowLongPtrW(AForm->Handle(), GWL_EXSTYLE, GetWindowLongPtrW(AForm->Handle(), GWL_EXSTYLE) | WS_EX_TOPMOST);
}

TRect TacItemAnimation::GetFormBounds() {
  RECT wr{0, 0, 0, 0};
  if (HWND host = HostWindow(this)) GetWindowRect(host, &wr);
  TRect b = Item->Rect;
  b = TRect(b.Left + wr.left, b.Top + wr.top, b.Right + wr.left, b.Bottom + wr.top);
  // An item 20 wide at left 100 with a picture 24 wide gives dx = 2, so the overlay runs from 98
  // to 122.
  if (NewBmp && NewBmp->Width() != b.Width()) {
    // The picture stays centred on the item.
    const int dx = (NewBmp->Width() - b.Width()) / 2, dy = (NewBmp->Height() - b.Height()) / 2;
    b = TRect(b.Left - dx, b.Top - dy, b.Left - dx + NewBmp->Width(), b.Top - dy + NewBmp->Height());
  }
  return b;
}

// Shows the picture at opacity Blend, making picture and window first if either was dropped. That
// is how a new state gets its new look: callers reset NewBmp and the next step draws it again.
// False has the same meaning as in MakeImg.
bool TacItemAnimation::UpdateForm(uint8_t Blend) {
  if (!Item) return true;
  if (!NewBmp && !MakeImg()) return false;
  if (!AForm) MakeForm();
  HWND w = AForm->Handle();
  const TRect b = GetFormBounds();
  HWND host = HostWindow(this);
  const bool topmost = host && (GetWindowLongPtrW(host, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // Right above the window the item lies on (placing it after that window would put it behind).
  HWND above = host ? GetWindow(host, GW_HWNDPREV) : nullptr;
  // The overlay already lies right above the host. A window cannot be placed after itself, so the
  // next one up is taken.
  if (above == w) above = GetWindow(w, GW_HWNDPREV);
  if (topmost || !above) above = topmost ? HWND_TOPMOST : HWND_TOP;
  SetWindowPos(w, above, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowLongPtrW(w, GWL_EXSTYLE, GetWindowLongPtrW(w, GWL_EXSTYLE) | kOverlayExStyle);
  const TPoint at = b.TopLeft();
  UpdateGlowWindow(w, NewBmp.get(), Blend, &at);
  ShowWindow(w, SW_SHOWNOACTIVATE);
  return true;
}

bool TacItemAnimation::StartAnimation(int NewState, bool Show) {
  if (NewState == CurrentState) return true;
  CurrentState = NewState;
  if (NewState != 0) {
    // A pressed look never reuses the hot picture: both window and picture are made again from the
    // item's state.
    if (NewState == 2) {
      delete std::exchange(AForm, nullptr);
      NewBmp.reset();
    }
    CurrentLevel = 1;
    ToShow = Show;
    if (!UpdateForm(uint8_t(std::min(Step(), 255)))) return false;
    ++CurrentLevel;
    SetEnabled(true);
  } else {
    ToShow = false;
    --CurrentLevel;
    if (!UpdateForm(255)) return false;
    if (MaxIterations >= 2) SetEnabled(true);
  }
  return true;
}

// True means the pointer left and the form was told so. The message can end this fade, so the
// caller returns at once.
bool TacItemAnimation::CheckMouseLeave() {
  if (!Item) return false;
  POINT p;
  GetCursorPos(&p);
  RECT wr{0, 0, 0, 0};
  if (HWND host = HostWindow(this)) GetWindowRect(host, &wr);
  if (Item->Rect.Contains(TPoint(p.x - wr.left, p.y - wr.top))) return false;
  SetEnabled(false);
  if (FormHandle) SendMessageW(FormHandle, WM_MOUSELEAVE, 0, 0);
  return true;
}

void TacItemAnimation::OnAnimTimer(TObject*) {
  if (!Enabled()) return;
  if (ToShow) {
    // With 10 iterations StartAnimation shows level 1, eight ticks show levels 2 to 9, and the
    // ninth, some 108 ms in, shows full opacity. MaxIterations then becomes -1, so each later tick
    // lands here again and only watches for the pointer leaving.
    if (CurrentLevel >= MaxIterations) {
      if (CheckMouseLeave()) return;
      if (MaxIterations != -1) {
        MaxIterations = -1;
        if (!UpdateForm(255)) return;
      }
      delete std::exchange(OldForm, nullptr);
    } else {
      if (!UpdateForm(uint8_t(std::max(std::min(Step() * CurrentLevel, 255), 0)))) return;
      ++CurrentLevel;
    }
  } else if (CurrentLevel <= 0) {
    // No item state is -1, so the next StartAnimation is not taken for a repeat.
    CurrentState = -1;
    SetEnabled(false);
    NewBmp.reset();
    delete std::exchange(AForm, nullptr);
    // The look a fade-in was to replace goes too when the item went normal before that fade ended.
    delete std::exchange(OldForm, nullptr);
  } else {
    if (!UpdateForm(uint8_t(std::max(0, std::min(Step() * CurrentLevel, 255))))) return;
    --CurrentLevel;
  }
}

bool AnimateTitleItem(TsSkinProvider* sp, TacTitleBarItem* Item, bool Show) {
  if (!Item) return true;
  TsSkinManager* sm = sp->Manager();
  const int iterations = sm && sm->Effects.AllowAnimation ? 10 : 1;
  TacGlowForm* ext = sp->BorderForm ? sp->BorderForm->AForm : nullptr;
  TacItemAnimation* t = Item->Timer;
  const int state = Item->State();
  const bool running = t != nullptr;
  if (!running) {
    TCustomForm* f = Item->OwnerForm();
    if (!f) return true;
    t = new TacItemAnimation(f);
    Item->Timer = t;
    t->FormHandle = f->HandleAllocated() ? f->Handle() : nullptr;
    t->Item = Item;
  } else {
    if ((state == 1 && t->CurrentState == 2) || state == 2) {
      // The look on screen becomes OldForm and stays visible beneath the new one until that is
      // fully shown. An OldForm still left from an earlier change is freed here.
      delete std::exchange(t->OldForm, std::exchange(t->AForm, nullptr));
      t->NewBmp.reset();
    }
    // With the state already set, StartAnimation below returns at once, and the running timer
    // carries on from its present level.
    if (Show) t->CurrentState = state;
    t->ToShow = Show;
    t->SetEnabled(true);
  }
  t->MaxIterations = iterations;
  t->ExtForm = ext;
  const TFreeWatch provider(sp);
  if (!t->StartAnimation(state, true)) return !provider.Gone();
  // A press on an item with a running fade skips the steps: the next tick finds the last level
  // reached and shows full opacity.
  if (running && state == 2) t->CurrentLevel = iterations;
  return !provider.Gone();
}
