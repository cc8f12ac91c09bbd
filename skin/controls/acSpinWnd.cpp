/*
 * Paints the two buttons of an up-down control from the skin. AC_WMPaint works out both button
 * states from the cursor position and bMousePressed at each paint, PrepareCache draws the two
 * halves into the record's cache, and the result is copied to the window. The mouse messages
 * therefore store nothing but bMousePressed and ask for a redraw. Where the base class handles a
 * message first, a false answer ends the work at once.
 */
#include "skin/controls/acSpinWnd.h"

#include "platform/win/CommCtrl.h"
#include "skin/controls/acBtnWnd.h"
#include "skin/controls/acSBUtils.h"
#include "skin/core/sGradient.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sSkinManager.h"

bool TacSpinWnd::IsVertical() const { return (GetWindowLongPtrW(CtrlHandle, GWL_STYLE) & UDS_HORZ) == 0; }

TRect TacSpinWnd::ButtonRect(int Index) const {
  // For a height of 21 the first button covers rows 0 to 10 and the second rows 10 to 20. lOffset
  // trims the left side of vertical buttons only.
  const int cx = WndSize.cx, cy = WndSize.cy;
  if (IsVertical()) return Index == 0 ? TRect(lOffset, 0, cx, cy - cy / 2) : TRect(lOffset, cy / 2, cx, cy);
  return Index == 0 ? TRect(0, 0, cx - cx / 2, cy) : TRect(cx / 2, 0, cx, cy);
}

bool TacSpinWnd::AfterCreation() {
  bMousePressed = false;
  Btn1State = Btn2State = 0;
  lOffset = 0;
  if (!TacMainWnd::AfterCreation()) return false;
  UpdateWndGeometry(this);
  return true;
}

void TacSpinWnd::PrepareCache() {
  TacBackgroundInfo info;
  QueryWndBgInfo(info, ParentWnd, false);
  const TCacheInfo ci = CacheInfoFromBgInfo(info);
  SkinData->PrepareCacheBmp();
  TBitmap* bmp = SkinData->FCacheBmp.get();
  bmp->SetPixelFormat(pf32bit);
  bmp->SetSize(WndSize.cx, WndSize.cy);
  const TacSkinRecords* skin = SkinData->SkinManager();
  // Without a skin the cache has its size but no picture, and the record's indexes are left as
  // they were.
  if (!skin) return;
  const bool v = IsVertical();
  // The record paints each button in the button's section, then keeps its own.
  const int ownIndex = SkinData->SkinIndex, ownBorder = SkinData->BorderIndex;
  // Index 0 is the up or left button, 1 the down or right one; side picks the section and the
  // arrow glyph alike.
  for (int i = 0; i < 2; ++i) {
    const int side = v ? (i == 0 ? asTop : asBottom) : (i == 0 ? asLeft : asRight);
    const int state = i == 0 ? Btn1State : Btn2State;
    const TRect r = ButtonRect(i);
    const TacConstElementData& e = skin->ConstData.UpDownBtns[side];
    SkinData->SkinIndex = e.SkinIndex;
    SkinData->BorderIndex = e.MaskIndex;
    // The button's offset is added to the window's position, so the second button gets the
    // background that lies under it and not the first one's.
    PaintControlItem(*SkinData, ci, bmp, TPoint(WndPos.X + r.Left, WndPos.Y + r.Top), r, state, !v);
    const int glyph = skin->ConstData.ScrollBtns[side].GlyphIndex;
    if (skin->IsValidImgIndex(glyph)) {
      const TsMaskData& m = skin->ma[size_t(glyph)];
      const TPoint sz = MaskSize(m);
      // The glyph is blended over the section just painted, so the cache serves as its own
      // background. A glyph 8 wide on a button 16 wide starts 4 pixels in.
      TCacheInfo self;
      self.Bmp = bmp;
      self.Ready = true;
      PaintMaskFrame(bmp, TPoint(r.Left + (r.Width() - sz.X) / 2, r.Top + (r.Height() - sz.Y) / 2), state, self, m, 1);
    } else {
      // The section's font colour, or the one the control names when the state's own is see-through.
      const TColor c = GetSectionFontColor(CtrlHandle, e.SkinIndex, skin, state > 0 ? 1 : 0);
      // The alpha byte is forced to FF, as the arrow goes into a 32-bit bitmap and has to be
      // opaque there.
      const TColor argb = TColor(0xFF000000u | uint32_t(ColorToRGB(c)));
      const TRect a = state == 2 && ShiftContentOnClickOf(skin) ? MovedRect(r, 1, 1) : r;
      if (v)
        PaintSmallArrow(bmp, argb, a, side == asTop ? 1 : 3);
      else
        PaintArrow(bmp, argb, TColor(0x1FFFFFFF), a, side == asLeft ? 0 : 2, ArrowLineWidth, 0, 0,
                   skin->CommonSkinData.ArrowStyle);
    }
  }
  // Left out, this would leave the record pointing at the second button's section for whoever uses
  // it next.
  SkinData->SkinIndex = ownIndex;
  SkinData->BorderIndex = ownBorder;
}

void TacSpinWnd::AC_WMPaint(TMessage& Message) {
  PAINTSTRUCT ps;
  // Begin and end run even while updating is held back, since otherwise the area would stay
  // invalid and WM_PAINT would keep coming.
  BeginPaint(CtrlHandle, &ps);
  if (!SkinData->CheckUpdating(false)) {
    UpdateWndGeometry(this);
    const TPoint c = SafeGetCursorPos();
    if (WndRect.Contains(c)) {
      // The split gives the first button the larger half: of 21 rows it gets 11, so the shared row
      // 10 counts as the first button's.
      TRect first = WndRect;
      if (IsVertical())
        first.Bottom -= WndSize.cy / 2;
      else
        first.Right -= WndSize.cx / 2;
      // Gives 1 for hot and 2 for pressed; the button without the cursor gets 0.
      const int state = 1 + int(bMousePressed);
      Btn1State = first.Contains(c) ? state : 0;
      Btn2State = first.Contains(c) ? 0 : state;
    } else {
      Btn1State = Btn2State = 0;
    }
    // A DC from GetDC is not clipped to the update region, so the whole control is copied each
    // time.
    HDC dc = Message.WParam ? reinterpret_cast<HDC>(Message.WParam) : GetDC(CtrlHandle);
    SkinData->BGChanged = true;
    PrepareCache();
    const int x = IsVertical() ? lOffset : 0;
    BitBlt(dc, x, 0, WndSize.cx - x, WndSize.cy, SkinData->FCacheBmp->Canvas()->Handle(), x, 0, SRCCOPY);
    if (!Message.WParam) ReleaseDC(CtrlHandle, dc);
  }
  EndPaint(CtrlHandle, &ps);
  Message.Result = 0;
}

void TacSpinWnd::acWndProc(TMessage& Message) {
  const UINT redraw = RDW_INVALIDATE | RDW_UPDATENOW | RDW_FRAME;
  switch (Message.Msg) {
    case WM_PAINT:
      AC_WMPaint(Message);
      return;
    case WM_ERASEBKGND:
    // Erasing and frame painting are swallowed because the paint covers the window; doing them
    // separately would flicker.
    case WM_NCPAINT:
      Message.Result = 1;
      return;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      // Set before the control handles the click, so that a paint it causes already shows the new
      // state.
      bMousePressed = Message.Msg == WM_LBUTTONDOWN;
      if (!Inherited<TacMainWnd>(Message)) return;
      RedrawWindow(CtrlHandle, nullptr, nullptr, redraw);
      return;
    case WM_LBUTTONDBLCLK:
      if (!Inherited<TacMainWnd>(Message)) return;
      // RDW_UPDATENOW paints inside the call, so the pressed look is drawn before the flag falls
      // back to false.
      bMousePressed = true;
      RedrawWindow(CtrlHandle, nullptr, nullptr, redraw);
      bMousePressed = false;
      return;
    case WM_MOUSELEAVE:
      // The later paint finds the cursor outside and clears both states.
      InvalidateRect(CtrlHandle, nullptr, FALSE);
      break;
    case WM_SKINCOMMAND:
      if (SkinCommandOf(Message) == SKC_MOUSELEAVE)
        RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
      break;
    case WM_MOUSEMOVE:
      if (!Inherited<TacMainWnd>(Message)) return;
      // Over the window it becomes the hot control (the base did that) and shows the button under the cursor;
      // moved off it (the control holds the mouse while a button is down) it is no longer the hot one.
      if (!DefaultManager || !IsWindowEnabled(CtrlHandle)) return;
      if (SkinData && SkinData->FOwnerControl && (SkinData->FOwnerControl->ComponentState() & csDesigning)) return;
      if (MouseInWindow(CtrlHandle))
        RedrawWindow(CtrlHandle, nullptr, nullptr, redraw);
      else if (ActiveControlProc && SetActiveControlProc && ActiveControlProc() == CtrlHandle)
        SetActiveControlProc(nullptr);
      return;
  }
  TacMainWnd::acWndProc(Message);
}
