/*
 * Draws check boxes, radio buttons and group boxes into a cached bitmap and copies it to the
 * window. A check box asks its window for the checked, pressed and focused state, then lays text
 * and mark over the background. A group box starts its frame halfway down the caption and clears a
 * gap in it for the text. PrepareCache clears BGChanged in both once the picture is current, and
 * both message handlers leave without touching their members when passing a message on answers
 * false.
 */
#include "skin/controls/acCheckBoxWnd.h"

#include <algorithm>

#include "platform/win/Controls.h"
#include "skin/controls/acBtnWnd.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sFade.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sTextPaint.h"

namespace {

// The font colour of the section's first hot state (the focus rectangle's).
TColor FocusColor(TsCommonData* D) {
  const TacSkinRecords* skin = D->SkinManager();
  if (!skin || !skin->IsValidSkinIndex(D->SkinIndex)) return clBtnText;
  const TsGeneralData& g = skin->gd[size_t(D->SkinIndex)];
  // A section without states uses entry 0, and the clamp keeps the index between 0 and 2.
  return g.Props[size_t(std::clamp(std::min(1, g.States), 0, 2))].FontColor.Color;
}

}  // namespace

// ---- Check boxes and radio buttons ----

bool TacCheckBoxWnd::AfterCreation() {
  // BS_OWNERDRAW is made of several bits, so the whole value is compared. A plain test for
  // non-zero would also take BS_AUTOCHECKBOX (3) for owner-drawn, as the two share bits.
  OwnerDraw = (GetWindowLongPtrW(CtrlHandle, GWL_STYLE) & BS_OWNERDRAW) == BS_OWNERDRAW;
  SkinData->COC = 32;
  if (SkinData->SkinSection().empty() && !SkinData->SetSkinSection("CHECKBOX")) return false;
  return TacMainWnd::AfterCreation();
}

TCheckBoxState TacCheckBoxWnd::State() {
  const LRESULT s = ProcessMessage(BM_GETSTATE, 0, 0);
  // The indeterminate bit is tested first and so wins over the checked one.
  return (s & BST_INDETERMINATE) ? cbGrayed : (s & BST_CHECKED) ? cbChecked : cbUnchecked;
}

int TacCheckBoxWnd::CtlState() {
  const LRESULT s = ProcessMessage(BM_GETSTATE, 0, 0);
  if (s & BST_PUSHED) return 2;
  // With hovering switched off the focused look goes as well; just the pressed state remains.
  if (NoMouseHover) return 0;
  return (s & BST_FOCUS) || ManagerActiveControl() == CtrlHandle ? 1 : 0;
}

int TacCheckBoxWnd::GlyphMaskIndex(TCheckBoxState AState) {
  const TacSkinRecords* skin = SkinData->SkinManager();
  if (!skin) return -1;
  const LONG_PTR s = GetWindowLongPtrW(CtrlHandle, GWL_STYLE);
  // Sorts the button types by their bits. BS_RADIOBUTTON (4) and BS_AUTORADIOBUTTON (9) pass.
  // BS_3STATE (5) falls to the last test and BS_AUTO3STATE (6) to the test of bit 2, while the
  // check box types 2 and 3 fail the first one.
  const bool radio = ((s & 4) != 0 || (s & 9) == 9) && (s & 2) == 0 && (s & 5) != 5;
  // Radio buttons have two masks, so a grayed one shows the unchecked mark. Check boxes use the
  // state's own value as the index.
  if (radio) return skin->ConstData.RadioButton[AState == cbChecked ? 1 : 0];
  return skin->ConstData.CheckBox[size_t(AState)];
}

// The mark is centred vertically and stands at the left edge, or at the right one when the text is
// on the left. A mark of 13 by 13 in a 100 by 17 window has its top at 2 and its left at 0 or 87.
// An invalid index gives an empty rectangle.
TRect TacCheckBoxWnd::SkinCheckRect(int Index) {
  const TacSkinRecords* skin = SkinData->SkinManager();
  if (Index < 0 || !skin || !skin->IsValidImgIndex(Index)) return TRect();
  const TPoint sz = MaskSize(skin->ma[size_t(Index)]);
  const int top = (WndSize.cy - sz.Y) / 2;
  const int left = (GetWindowLongPtrW(CtrlHandle, GWL_STYLE) & BS_LEFTTEXT) ? WndSize.cx - sz.X : 0;
  return TRect(left, top, left + sz.X, top + sz.Y);
}

TRect TacCheckBoxWnd::CheckRect() {
  // The checked mark is the measure in any state, so the text keeps its place when the box is
  // toggled, even if the masks differ in size.
  const int i = GlyphMaskIndex(cbChecked);
  const TacSkinRecords* skin = SkinData->SkinManager();
  return i >= 0 && skin && skin->IsValidImgIndex(i) ? SkinCheckRect(i) : TRect(0, 0, 16, 16);
}

void TacCheckBoxWnd::DrawSkinGlyph(int Index) {
  const TacSkinRecords* skin = SkinData->SkinManager();
  TBitmap* bmp = SkinData->FCacheBmp.get();
  if (!bmp || bmp->Width() == 0 || Index < 0 || !skin || !skin->IsValidImgIndex(Index)) return;
  // The bitmap serves as its own background, so the mark is put over the section already painted
  // there and not over the parent's picture.
  TCacheInfo self;
  self.Bmp = bmp;
  self.Ready = true;
  const TRect r = SkinCheckRect(Index);
  PaintMaskFrame(bmp, TPoint(r.Left, r.Top), CtlState(), self, skin->ma[size_t(Index)], 1);
}

void TacCheckBoxWnd::DrawCheckText() {
  if (Caption.empty()) return;
  const int C = CheckRect().Width();
  // The font must be selected before the measuring below, or the size would be that of whichever
  // font was in the canvas.
  SelectCacheFont(this);
  TCanvas* c = SkinData->FCacheBmp->Canvas();
  const LONG_PTR style = GetWindowLongPtrW(CtrlHandle, GWL_STYLE);
  const bool multi = (style & BS_MULTILINE) != 0;
  // The text may take what the mark leaves, less 2 pixels, and never a negative width in a very
  // narrow window.
  RECT m{0, 0, std::max(0, WndSize.cx - C - 2), 0};
  DrawText(c->Handle(), Caption.c_str(), -1, &m, DT_CALCRECT | (multi ? DT_WORDBREAK : DT_SINGLELINE));
  const int tw = m.right - m.left, th = m.bottom - m.top;
  const int top = std::max(0, (WndSize.cy - th) / 2);
  TRect r;
  UINT flags = 0;
  if (!(style & BS_LEFTTEXT)) {
    // The text starts 4 pixels after the mark, or 3 when it has several lines. With a mark of 13
    // and a single line of 60 by 13 in a window 17 high, the rectangle is (17, 1) to (77, 14).
    r = TRect(C + 4 - (multi ? 1 : 0), top - 1, C + 4 + tw - (multi ? 1 : 0), WndSize.cy - top - 1);
  } else if (GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE) & WS_EX_RTLREADING) {
    // The text ends 6 pixels before the mark on the right: in a window 100 wide with a mark of 13
    // it ends at 81.
    const int right = WndSize.cx - C - 6;
    r = TRect(right - tw, top, right, WndSize.cy - top);
    flags = DT_RTLREADING | (multi ? 0 : DT_RIGHT);
  } else {
    r = TRect(2, top, tw + 2, WndSize.cy - top);
  }
  const TacSkinRecords* skin = SkinData->SkinManager();
  SetCacheFontColor(this, GetSectionFontColor(CtrlHandle, SkinData->SkinIndex, skin, 0));
  SetBkMode(c->Handle(), TRANSPARENT);
  DrawSkinText(c, Caption, true, skin, SkinData->CurrentState(), -1, flags | (multi ? DT_WORDBREAK : DT_SINGLELINE), r);
  if (ProcessMessage(BM_GETSTATE, 0, 0) & BST_FOCUS)
    DrawDottedFocusRect(c, TRect(r.Left - 2, r.Top, r.Right + 2, r.Bottom), FocusColor(SkinData), kNoColorTone);
}

void TacCheckBoxWnd::PrepareCache() {
  UpdateWndGeometry(this);
  SkinData->PrepareCacheBmp();
  // An owner-drawn box has no picture of its own here. The method leaves before the bitmap is
  // sized, and BGChanged stays as it was.
  if (OwnerDraw) return;
  TBitmap* bmp = SkinData->FCacheBmp.get();
  bmp->SetPixelFormat(pf32bit);
  bmp->SetSize(WndSize.cx, WndSize.cy);
  const TCacheInfo bg = GetParentCacheOfWnd(CtrlHandle);
  PaintControlItem(*SkinData, bg, bmp, WndPos, TRect(0, 0, WndSize.cx, WndSize.cy), SkinData->CurrentState(), true);
  DrawCheckText();
  DrawSkinGlyph(GlyphMaskIndex(State()));
  // Runs after text and mark so that they fade together with the background.
  if (!IsWindowEnabled(CtrlHandle)) FadeDisabledCache(this, bg);
  SkinData->BGChanged = false;
}

void TacCheckBoxWnd::AC_WMPaint(TMessage& Message) {
  PAINTSTRUCT ps;
  BeginPaint(CtrlHandle, &ps);
  // GetDC gives access to the whole client area whether or not a part of it is invalid. The
  // WM_PAINT messages that acWndProc sends directly rely on this, as they come without an invalid
  // region.
  HDC dc = Message.WParam ? reinterpret_cast<HDC>(Message.WParam) : GetDC(CtrlHandle);
  if (SkinData->AnimationRunning() && SkinData->AnimTimer->BmpOut) {
    TBitmap* out = SkinData->AnimTimer->BmpOut.get();
    BitBlt(dc, 0, 0, out->Width(), out->Height(), out->Canvas()->Handle(), 0, 0, SRCCOPY);
  } else {
    UpdateWndGeometry(this);
    // A hidden window is painted only into a device context that the sender supplies.
    if (!SkinData->CheckUpdating(false) && !OwnerDraw && (IsWindowVisible(CtrlHandle) || Message.WParam)) {
      PrepareCache();
      BitBlt(dc, 0, 0, WndSize.cx, WndSize.cy, SkinData->FCacheBmp->Canvas()->Handle(), 0, 0, SRCCOPY);
    }
  }
  if (!Message.WParam) ReleaseDC(CtrlHandle, dc);
  EndPaint(CtrlHandle, &ps);
  Message.Result = 0;
}

// False means that the handler may have been freed during the animation, so callers leave without
// touching a member. The box is redrawn by hand when it has no owner control and no animation is
// left to show the new state.
bool TacCheckBoxWnd::ChangeState(int State) {
  const TCallOutWatch watch(*this);
  if (!AnimateStateChange(SkinData, State, &FadeStep, true, false, true) || watch.Gone()) return false;
  if (!SkinData->FOwnerControl && !SkinData->AnimationRunning())
    RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  return true;
}

// Works in two stages: the first switch acts before the window handles the message or in its
// place, the second one after it, when the window's own state is up to date.
void TacCheckBoxWnd::acWndProc(TMessage& Message) {
  TsCommonData* d = SkinData;
  switch (Message.Msg) {
    case WM_DESTROY:
    case WM_NCDESTROY:
      // Leaves at once, because the handler may not outlive these messages and the code after the
      // switch would read its members.
      TacMainWnd::acWndProc(Message);
      return;
    case WM_ENABLE:
    case BM_SETCHECK:
    case BM_SETSTATE:
    case CM_TEXTCHANGED:
      if (IsWindowVisible(CtrlHandle)) {
        // Keeps the system control from drawing its own look while it changes state. Redrawing has
        // to be on again before the WM_PAINT below: while it is off the window counts as hidden,
        // and AC_WMPaint would copy nothing.
        SendSetRedraw(CtrlHandle, false);
        d->KillAnimation();
        if (!Inherited<TacMainWnd>(Message)) return;
        SendSetRedraw(CtrlHandle, true);
        SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
        return;
      }
      break;
    case WM_PAINT:
      AC_WMPaint(Message);
      return;
    case WM_ERASEBKGND:
      if (OwnerDraw) {
        // The owner paints the box; the handler gives it the parent's background.
        HDC dc = Message.WParam ? reinterpret_cast<HDC>(Message.WParam) : GetDC(CtrlHandle);
        UpdateWndGeometry(this);
        const TCacheInfo bg = GetParentCacheOfWnd(CtrlHandle);
        // The parent's picture is read at its own offset plus the box's position, so the
        // background continues without a seam. Without a ready picture the fill colour is used.
        if (bg.Ready && bg.Bmp)
          BitBlt(dc, 0, 0, WndSize.cx, WndSize.cy, bg.Bmp->Canvas()->Handle(), bg.X + WndPos.X, bg.Y + WndPos.Y,
                 SRCCOPY);
        else
          PaintSolidRect(dc, TRect(0, 0, WndSize.cx, WndSize.cy), bg.FillColor);
        if (!Message.WParam) ReleaseDC(CtrlHandle, dc);
      }
      Message.Result = 1;
      return;
    case WM_NCPAINT:
      return;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // A running fade would cover the pressed look, since its frames are preferred when painting.
      d->KillAnimation();
      break;
    case WM_SKINCOMMAND:
      if (!ManagerActive()) break;
      switch (SkinCommandOf(Message)) {
        case SKC_PREPARECACHE:
          PrepareCache();
          return;
        case SKC_MOUSEENTER:
          if (!d->FMouseAbove && ManagerActiveControl() == CtrlHandle && !NoMouseHover) {
            // The window may have moved since the last message, so its rectangle is refreshed
            // before the cursor is looked up in it.
            UpdateWndGeometry(this);
            if (!WndRect.Contains(SafeGetCursorPos())) return;
            d->FMouseAbove = true;
            d->BGChanged = d->FUpdating = false;
            return (void)ChangeState(1);
          }
          break;
        case SKC_MOUSELEAVE:
          if (d->FMouseAbove) {
            d->FMouseAbove = d->FUpdating = d->BGChanged = false;
            return (void)ChangeState(0);
          }
          break;
      }
      break;
  }
  if (!Inherited<TacMainWnd>(Message)) return;
  switch (Message.Msg) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // Sent after the window has handled the focus change, so BM_GETSTATE already reports the new
      // focus when the paint asks for it.
      SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
      break;
    case WM_NCHITTEST:
      // Windows asks for the hit test as the mouse moves over the box, so hovering starts here. A
      // false answer from SetHotControl ends the method without another look at the members.
      if (IsWindowEnabled(CtrlHandle) && ManagerActiveControl() != CtrlHandle && !SetHotControl(CtrlHandle)) return;
      break;
    case WM_KEYDOWN:
    case WM_KEYUP:
      // The space bar presses and releases the box, so its look is renewed on both key messages.
      if ((Message.WParam & 0xFFFF) == VK_SPACE) SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
      break;
  }
}

// ---- Group boxes ----

bool TacGroupBoxWnd::AfterCreation() {
  if (SkinData->SkinSection().empty() && !SkinData->SetSkinSection("GROUPBOX")) return false;
  if (auto* wc = dynamic_cast<TWinControl*>(SkinData->FOwnerControl)) {
    TMessage m = MakeMessage(WM_SKINCOMMAND, SkinCommandWParam(SKC_SKINCHANGED), LPARAM(SkinManager.get()));
    // The children are told of the skin before the box's own setup goes on. A false answer stops
    // that setup.
    if (!BroadcastToChildren(wc, m)) return false;
  }
  return TacMainWnd::AfterCreation();
}

TRect TacGroupBoxWnd::CaptionRect() {
  SelectCacheFont(this);
  RECT m{0, 0, 0, 0};
  if (!Caption.empty())
    DrawText(SkinData->FCacheBmp->Canvas()->Handle(), Caption.c_str(), -1, &m, DT_CALCRECT | DT_CENTER);
  const int tw = m.right - m.left, th = m.bottom - m.top;
  // The 14 is the 8 pixels of extra width plus a margin of 6, which mirrors the left-to-right
  // case. With a box 200 wide and a text of 50 the caption runs from 6 to 64, or from 136 to 194
  // when reading right to left. An empty caption still gives a strip 6 high.
  const int left = (GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE) & WS_EX_RTLREADING) ? WndSize.cx - tw - 14 : 6;
  // A caption wider than the box ends one pixel inside its right edge.
  return TRect(left, 0, std::min(left + tw + 8, WndSize.cx - 1), std::max(4, th) + 2);
}

namespace {

// R of the bitmap takes the parent's background behind the window at Pos.
void FillFromParent(TBitmap* Bmp, const TRect& R, HWND Parent, const TPoint& Pos) {
  TacBackgroundInfo info;
  QueryWndBgInfo(info, Parent, false);
  const TCacheInfo ci = CacheInfoFromBgInfo(info);
  if (ci.Ready && ci.Bmp) {
    // R is counted within the window, so its corner is added to the window's position to find the
    // matching spot in the parent's picture.
    BitBlt(Bmp->Canvas()->Handle(), R.Left, R.Top, R.Width(), R.Height(), ci.Bmp->Canvas()->Handle(),
           ci.X + Pos.X + R.Left, ci.Y + Pos.Y + R.Top, SRCCOPY);
  } else {
    // clFuchsia stands for an unknown colour here, and the queried background colour replaces it.
    const TColor fill = TColor(ColorToRGB(ci.FillColor == clFuchsia ? info.Color : ci.FillColor));
    Bmp->Canvas()->Brush()->SetStyle(bsSolid);
    Bmp->Canvas()->Brush()->SetColor(fill);
    PaintSolidRect(Bmp->Canvas()->Handle(), R, fill);
  }
}

}  // namespace

void TacGroupBoxWnd::PrepareCache() {
  UpdateWndGeometry(this);
  SkinData->PrepareCacheBmp();
  TBitmap* bmp = SkinData->FCacheBmp.get();
  bmp->SetPixelFormat(pf32bit);
  bmp->SetSize(WndSize.cx, WndSize.cy);
  // Measures in the cache's canvas, so the cache must be prepared before this call.
  const TRect r = CaptionRect();
  const int h = r.Height();
  // The frame begins lower down, so the strip above it has to be filled here or it would keep old
  // pixels.
  FillFromParent(bmp, TRect(0, 0, WndSize.cx, h), ParentWnd, WndPos);
  TacBackgroundInfo info;
  QueryWndBgInfo(info, ParentWnd, false);
  // The frame's top line runs through the middle of the caption: with a strip 15 high it starts at
  // row 7. The position moves down by the same 7 rows so that the parent's background still fits.
  PaintControlItem(*SkinData, CacheInfoFromBgInfo(info), bmp, TPoint(WndPos.X, WndPos.Y + h / 2),
                   TRect(0, h / 2, WndSize.cx, WndSize.cy), 0, true);
  if (!Caption.empty()) WriteText(r);
  SkinData->BGChanged = false;
}

void TacGroupBoxWnd::WriteText(const TRect& R) {
  TBitmap* bmp = SkinData->FCacheBmp.get();
  // Wipes the piece of the frame that runs behind the caption, which leaves the gap for the text.
  FillFromParent(bmp, R, ParentWnd, WndPos);
  TCanvas* c = bmp->Canvas();
  c->Brush()->SetStyle(bsClear);
  const TacSkinRecords* skin = SkinData->SkinManager();
  SetCacheFontColor(this, GetSectionFontColor(CtrlHandle, SkinData->SkinIndex, skin, 0));
  UINT flags = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
  if (GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE) & WS_EX_RTLREADING) flags |= DT_RTLREADING;
  DrawSkinText(c, Caption, true, skin, 0, -1, flags, R);
}

void TacGroupBoxWnd::AC_WMPaint(HDC DC) {
  UpdateWndGeometry(this);
  PAINTSTRUCT ps;
  const HWND wnd = CtrlHandle;  // the children's paints may free the box, and this handler with it
  BeginPaint(wnd, &ps);
  if (!SkinData->CheckUpdating(false)) {
    HDC dc = DC ? DC : GetDC(CtrlHandle);
    PrepareCache();
    const TacSkinRecords* skin = DefaultManager;
    if (DlgMode && skin && skin->IsValidImgIndex(SkinData->BorderIndex)) {
      // In a dialog only the frame is the group box's; its inside is the dialog's.
      const TsMaskData& m = skin->ma[size_t(SkinData->BorderIndex)];
      // Takes the inside, below the caption and within the mask's border widths, out of the
      // drawing area. The copy below then leaves the dialog's contents alone.
      ExcludeClipRect(dc, m.WL, CaptionRect().Height(), WndSize.cx - m.WR, WndSize.cy - m.WB);
    }
    const TRect all(0, 0, WndSize.cx, WndSize.cy);
    if (auto* wc = dynamic_cast<TWinControl*>(SkinData->FOwnerControl)) {
      CopyCacheToDC(wc, SkinData, TPoint(0, 0), all, dc, false, 0, 0);
      // A child's paint may free the provider or the manager, and this handler with it, while the box lives.
      const TFreeWatch self(Life());
      // The exit below uses just the local wnd and dc, because CtrlHandle belongs to a handler
      // that may be gone by then.
      if (!PaintChildrenToDC(dc, wc, false, TPoint(0, 0)) || self.Gone()) {
        if (!DC) ReleaseDC(wnd, dc);
        EndPaint(wnd, &ps);
        return;
      }
    } else {
      CopyCacheToWndDC(CtrlHandle, SkinData, TPoint(0, 0), all, dc, false, 0, 0);
    }
    if (!DC) ReleaseDC(CtrlHandle, dc);
    RefreshChildWindows(CtrlHandle);
  }
  EndPaint(CtrlHandle, &ps);
}

// DlgMode decides which message paints: outside a dialog it is WM_PAINT, inside one WM_NCPAINT,
// and the other goes to the base class. BGChanged is set wherever the caption or focus changes, so
// that the next picture is a new one.
void TacGroupBoxWnd::acWndProc(TMessage& Message) {
  TsCommonData* d = SkinData;
  const UINT redraw = RDW_INVALIDATE | RDW_ERASE | RDW_FRAME;
  TControl* owner = d->FOwnerControl;
  switch (Message.Msg) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // Holds back the system control's own drawing during the focus change; the skinned picture
      // is requested afterwards.
      SendSetRedraw(CtrlHandle, false);
      if (!Inherited<TacMainWnd>(Message)) return;
      SendSetRedraw(CtrlHandle, true);
      d->BGChanged = true;
      RedrawWindow(CtrlHandle, nullptr, nullptr, redraw);
      return;
    case WM_SETTEXT:
      if (!Inherited<TacMainWnd>(Message)) return;
      d->BGChanged = true;
      RedrawWindow(CtrlHandle, nullptr, nullptr, redraw);
      return;
    case WM_PAINT:
      if (DlgMode) break;
      AC_WMPaint(nullptr);
      Message.Result = 0;
      return;
    case WM_ERASEBKGND:
      if (DlgMode) break;
      // An owned box normally erases nothing, apart from the base handling at design time. The
      // cache is copied when the control is being painted into a copy, when both parameters carry
      // the same value, or when there is no owner control.
      if (owner && !owner->ControlState.Contains(csPaintCopy) && LPARAM(Message.WParam) != Message.LParam) {
        if (owner->ComponentState() & csDesigning) TacMainWnd::acWndProc(Message);
      } else if (Message.WParam) {
        // PrepareCache clears BGChanged, so the test that follows lets a freshly built picture
        // through as well.
        if (d->BGChanged) PrepareCache();
        if (!d->BGChanged)
          BitBlt(reinterpret_cast<HDC>(Message.WParam), 0, 0, WndSize.cx, WndSize.cy,
                 d->FCacheBmp->Canvas()->Handle(), 0, 0, SRCCOPY);
      }
      Message.Result = 1;
      return;
    case WM_NCPAINT:
      if (!DlgMode) break;
      AC_WMPaint(nullptr);
      Message.Result = 1;
      return;
    case WM_PARENTNOTIFY:
      if (!Inherited<TacMainWnd>(Message)) return;
      // The low word tells what happened to the child. For a new one the form is notified, after
      // the window has handled the message itself; a box without an owner control has no form to
      // tell.
      if ((Message.WParam & 0xFFFF) == WM_CREATE && owner) NotifyParentForm(owner);
      return;
    case WM_PRINT:
      d->BGChanged = true;
      d->FUpdating = false;
      Message.LParam = 1;
      // Draws into the sender's device context, which AC_WMPaint then doesn't release.
      AC_WMPaint(reinterpret_cast<HDC>(Message.WParam));
      return;
    case WM_SKINCOMMAND:
      if (!ManagerActive()) break;
      switch (SkinCommandOf(Message)) {
        case SKC_SKINREMOVED:
          // csOpaque promises that the control covers its whole area. Without the skin's picture
          // that no longer holds, and the parent must paint behind the box again.
          if (owner) owner->ControlStyle.Exclude(csOpaque);
          break;
        case SKC_GETSKINMANAGER:  // the caption strip's height
          UpdateWndGeometry(this);
          Message.Result = CaptionRect().Height();
          return;
      }
      break;
  }
  TacMainWnd::acWndProc(Message);
}
