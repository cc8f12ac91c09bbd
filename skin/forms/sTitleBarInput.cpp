// The mouse of the skinned frame over title-bar items: hot and pressed
// looks, clicks, drop-downs and hints, as the frame's non-client handlers
// pass them on by hit code.

#include <utility>

#include "platform/vcl/ExtCtrls.h"
#include "skin/core/sSkinManager.h"
#include "skin/forms/sSkinProvider.h"
#include "skin/forms/sTitleBar.h"

namespace {
TacGlowForm* ExtFormOf(TsSkinProvider* sp) { return sp->BorderForm ? sp->BorderForm->AForm : nullptr; }
}  // namespace

namespace {
// Runs the item's OnMouseEnter or OnMouseLeave, if set: whether the provider lives; Lives, whether the item does.
bool CallItemEvent(TsSkinProvider* sp, TacTitleBarItem* it, TNotifyEvent TacTitleBarItem::*Event, bool& Lives) {
  Lives = true;
  if (!(it->*Event)) return true;
  const TFreeWatch provider(sp);
  Lives = (it->*Event)(it);
  return !provider.Gone();
}
}  // namespace

bool TitleItemEnter(TsSkinProvider* sp, int HitCode) {
  TacTitleBarItem* it = TitleBarItemOf(sp, HitCode);
  if (!it) return true;
  bool lives = true;
  if (!CallItemEvent(sp, it, &TacTitleBarItem::OnMouseEnter, lives)) return false;
  if (!lives) return true;
  // The frame leaves the pointer alone while an item is hot (WM_SETCURSOR).
  SetCursor(Screen->Cursors(it->Cursor));
  it->SetState(1);
  // The hint shown at once runs the program's hint events, which may free the provider.
  const TFreeWatch provider(sp);
  sp->UpdateItemHint(HitCode);
  return !provider.Gone();
}

bool TitleItemLeave(TsSkinProvider* sp, int HitCode) {
  TacTitleBarItem* it = TitleBarItemOf(sp, HitCode);
  if (!it) return true;
  bool lives = true;
  if (!CallItemEvent(sp, it, &TacTitleBarItem::OnMouseLeave, lives)) return false;
  if (!lives) return true;
  SetCursor(Screen->Cursors(crDefault));
  it->SetState(0);
  HideTitleItemHint(it);
  return true;
}

bool TitleItemPress(TsSkinProvider* sp, int HitCode, const TPoint& P) {
  TacTitleBarItem* it = TitleBarItemOf(sp, HitCode);
  if (!it) return true;
  sp->FHintTimer.reset();
  const unsigned ends = sp->PressEnds();
  // The element pressed before (a title button, say) goes back to normal.
  const TFreeWatch provider(sp), item(it->Lifetime());
  if (it->Style() != bsTab && it->Style() != bsMenu && !sp->SetPressedHT(HitCode)) return false;
  if (item.Gone()) return true;  // the elements drawn again as it was pressed ran the program's drawing
  const bool lives = it->DoMouseDown(mbLeft, TShiftState(), P.X, P.Y);
  if (provider.Gone()) return false;
  if (sp->PressEnds() != ends) {
    // The press's own code ran the program's messages and they took its release: the press ended there (a
    // press made after it and still held is its own).
    if (!sp->biClicked) {
      sp->SetPressedItem(lives ? it : nullptr);
      return sp->ForgetPress();
    }
    return true;
  }
  sp->biClicked = lives && it->Pressed();
  // The item itself is the one pressed, wherever its press's own code moved it.
  sp->SetPressedItem(sp->biClicked ? it : nullptr);
  return true;
}

bool TitleItemRelease(TsSkinProvider* sp, int HitCode, const TPoint& P, bool Clicked) {
  TacTitleBarItem* it = TitleBarItemOf(sp, HitCode);
  if (!it) return true;
  if (Clicked) {
    it->SetState(0);
    const TFreeWatch provider(sp), item(it->Lifetime());
    const bool lives = it->DoMouseUp(mbLeft, TShiftState(), P.X, P.Y);
    if (provider.Gone()) return false;
    if (!lives) return true;
    bool hot = false;
    if (it->Visible() && !it->Down()) {
      // Still over the item: it shows hot again. With a border window the
      // title lies on that window, and its hit test is the one that finds items.
      TMessage hit{};
      hit.Msg = WM_NCHITTEST;
      hit.LParam = MAKELPARAM(P.X, P.Y);
      int now = -1;
      if (!sp->BorderForm)
        now = sp->HitTest(hit);
      else if (!sp->ResolveHitCode(now, hit.LParam))
        return false;
      hot = now == HitCode;
      // The provider forgot its hot element during the press (a skin change made it none): the item becomes it
      // again, or the mouse leaving it would never end its hot look.
      if (hot && sp->CurrentHT() != HitCode && !sp->SetHotHT(HitCode, false)) return false;
      if (item.Gone()) return true;  // its OnMouseEnter freed it
      if (hot && !AnimateTitleItem(sp, it, true)) return false;
      if (item.Gone()) return true;  // its fade's drawing freed it
    }
    // The fade draws the item's picture from its state at its next step, so an
    // item that shows hot keeps state 1 (until the pointer leaves it); else 0.
    it->SetState(hot ? 1 : 0);
  }
  if (!it->Visible()) delete std::exchange(it->Timer, nullptr);
  return true;
}

bool TitleItemRightPress(TsSkinProvider* sp, int HitCode, const TPoint& P) {
  TacTitleBarItem* it = TitleBarItemOf(sp, HitCode);
  if (!it || !it->OnMouseDown) return true;
  const TFreeWatch provider(sp);
  const bool lives = it->OnMouseDown(it, mbRight, TShiftState(), P.X, P.Y);
  if (provider.Gone()) return false;
  // A press whose item went ends with it: its release over the title opens no system menu.
  if (!lives) sp->RightPressed = false;
  return true;
}

bool TitleItemRightRelease(TsSkinProvider* sp, int HitCode, const TPoint& P) {
  TacTitleBarItem* it = TitleBarItemOf(sp, HitCode);
  if (!it) return true;
  const TFreeWatch provider(sp);
  (void)it->DoMouseUp(mbRight, TShiftState(), P.X, P.Y);  // the item is not read again
  return !provider.Gone();
}

void TsSkinProvider::UpdateItemHint(int HitCode) {
  TacTitleBarItem* it = TitleBarItemOf(this, HitCode);
  if (!it || !it->ShowHint || it->Hint.empty()) return;
  // The item on screen: its rectangle lies in the window that shows the title.
  RECT wr{};
  TacGlowForm* ext = ExtFormOf(this);
  GetWindowRect(ext ? ext->Handle() : Form->Handle(), &wr);
  FHintRect = TRect(it->Rect.Left + wr.left, it->Rect.Top + wr.top, it->Rect.Right + wr.left, it->Rect.Bottom + wr.top);
  const int pause = Application ? Application->HintPause : 0;
  if (pause <= 0) {
    ShowTitleItemHint(it);
    return;
  }
  if (!FHintTimer) FHintTimer = std::make_unique<TTimer>(nullptr);
  FHintTimer->SetEnabled(false);
  FHintTimer->SetInterval(unsigned(pause));
  // The item is looked up again when the pause ends: it may have gone meanwhile.
  FHintTimer->OnTimer = [this, HitCode](TObject*) {
    FHintTimer->SetEnabled(false);
    POINT p{};
    GetCursorPos(&p);
    TacTitleBarItem* item = CurrentHT() == HitCode ? TitleBarItemOf(this, HitCode) : nullptr;
    if (item && FHintRect.Contains(TPoint(p.x, p.y))) ShowTitleItemHint(item);
  };
  FHintTimer->SetEnabled(true);
}
