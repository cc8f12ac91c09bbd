/*
 * Builds the look of push, bitmap, image-list and split buttons off screen and answers the window
 * messages that change it. A paint request reaches ac_WMPaint, which copies either the running
 * animation's frame or a picture that PrepareCache has just built from background, caption and
 * glyph. The derived classes shape that picture by overriding the state, size and rectangle
 * methods the base drawing calls. Painting, mouse and skin commands share the record's flags
 * BGChanged, FUpdating and FMouseAbove. Hover changes run through ChangeState, which can end with
 * the handler freed, so its callers return straight after it.
 */
#include "skin/controls/acBtnWnd.h"

#include <algorithm>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/Controls.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/acAlphaImageList.h"
#include "skin/core/acGlow.h"
#include "skin/core/sFade.h"
#include "skin/core/sGradient.h"
#include "skin/core/sGraphUtils.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sTextPaint.h"
#include "skin/core/sVclUtils.h"
#include "skin/core/sSkinManager.h"

HWND ManagerActiveControl() { return ActiveControlProc ? ActiveControlProc() : nullptr; }

void FadeDisabledCache(TacMainWnd* H, const TCacheInfo& bg) {
  TBitmap* bmp = H->SkinData->FCacheBmp.get();
  if (bg.Ready && bg.Bmp) {
    // The source is given in the parent picture's coordinates: the picture's offset plus the
    // window's position. With bg.X 5, WndPos.X 20 and a width of 75 it runs from 25 to 99.
    const TRect src(bg.X + H->WndPos.X, bg.Y + H->WndPos.Y, bg.X + H->WndPos.X + H->WndSize.cx - 1,
                    bg.Y + H->WndPos.Y + H->WndSize.cy - 1);
    CopyBitmapKeyed(bmp, 0, 0, clFuchsia, DefDisabledBlend, src, bg.Bmp);
  } else {
    // clFuchsia as the fill colour marks that no real colour is known, so the parent window is
    // asked for one. ColorToRGB then resolves a system colour before the mixing.
    const TColor fill = bg.FillColor == clFuchsia ? ControlBgColorOfWnd(H->ParentWnd) : bg.FillColor;
    MixBitmapWithColor(bmp, DefDisabledBlend, TColor(ColorToRGB(fill)));
  }
}

// ---- The push button ----

bool TacBtnWnd::AfterCreation() {
  FMouseClicked = false;
  // A section that is already set is kept. When setting the default one fails, the base class's
  // part of the setup doesn't run.
  if (SkinData->SkinSection().empty() && !SkinData->SetSkinSection("BUTTON")) return false;
  return TacMainWnd::AfterCreation();
}

// The window itself is asked, so a press with the space bar counts just like one with the mouse.
bool TacBtnWnd::Down() { return (ProcessMessage(BM_GETSTATE, 0, 0) & BST_PUSHED) != 0; }

LONG_PTR TacBtnWnd::CtrlStyle() const { return GetWindowLongPtrW(CtrlHandle, GWL_STYLE); }

// RDW_UPDATENOW makes the paint run before this call returns, so flags that the paint depends on
// must be set beforehand.
void TacBtnWnd::Repaint() { RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW); }

// The tests stand in order of priority: pressed beats disabled, and disabled beats hot and
// default. With an owner control a default button answers 1; state 3 comes from the last line, for
// windows without one.
int TacBtnWnd::CurrentState() {
  if (Down()) {
    // Asking for the state has a side effect: a pressed button loses its glow here.
    HideGlow(SkinData->GlowID, false);
    return 2;
  }
  if (!IsWindowEnabled(CtrlHandle)) return 0;
  // BS_DEFPUSHBUTTON is the lowest bit of the button type, so the default split and command link
  // types, which are odd numbers, count as default too.
  const bool isDefault = (CtrlStyle() & BS_DEFPUSHBUTTON) != 0;
  if (TControl* owner = SkinData->FOwnerControl) {
    // At design time the record's hot state is ignored, and the default style alone decides
    // between 1 and 0.
    if (!(owner->ComponentState() & csDesigning) && SkinData->CurrentState() != 0) return 1;
    return isDefault ? 1 : 0;
  }
  if (GetFocus() == CtrlHandle || ManagerActiveControl() == CtrlHandle || SkinData->FFocused) return 1;
  return isDefault ? 3 : 0;
}

int TacBtnWnd::SectionState(int State) const {
  const TacSkinRecords* skin = SkinData->SkinManager();
  const int states = skin && skin->IsValidSkinIndex(SkinData->SkinIndex) ? skin->gd[size_t(SkinData->SkinIndex)].States : 1;
  // In a section with three states the clamp below would turn 3 into 2, and a default button would
  // look pressed.
  if (State == 3 && states < 4) return 1;
  // A state beyond the section's last image takes that last image: 2 in a section with two states
  // gives 1. The outer max holds the result at 0 if the section's count is 0.
  return std::max(0, std::min(State, states - 1));
}

bool TacBtnWnd::ShiftOnPress() const {
  return !SkinData->Skinned() || ShiftContentOnClickOf(SkinData->SkinManager());
}

TRect TacBtnWnd::PressShift(TRect R, bool Pressed) const {
  if (Pressed && ShiftOnPress()) R = OffsetRectCopy(R, 1, 1);
  return R;
}

// TextRectSize wraps the caption at this width plus 2. A window 75 wide gives 76 without a glyph
// and 59 beside a glyph of 16.
int TacBtnWnd::MaxCaptionWidth() {
  if (Caption.empty()) return 0;
  const int gw = GlyphSize().cx;
  return gw == 0 ? WndSize.cx + 1 : std::max(0, WndSize.cx - gw);
}

// Measures with the font the cache's canvas holds at that moment, so the control's font must be
// selected before the call. DT_CALCRECT draws nothing and writes the needed size into r; the width
// passed in breaks lines just when DT_WORDBREAK is set.
TSize TacBtnWnd::TextRectSize() {
  SkinData->PrepareCacheBmp();
  RECT r{0, 0, MaxCaptionWidth() + 2, 0};
  UINT flags = DT_CALCRECT | DT_NOPREFIX | DT_CENTER | DT_EXPANDTABS;
  if (CtrlStyle() & BS_MULTILINE) flags |= DT_WORDBREAK;
  DrawText(SkinData->FCacheBmp->Canvas()->Handle(), Caption.c_str(), -1, &r, flags);
  return TSize(r.right - r.left, r.bottom - r.top);
}

// Centres the measured text and leaves a little room at its sides. In a 75 by 25 window a text of
// 40 by 13 gives dx 17 and dy 6, so the rectangle is (16, 6) to (60, 19), and (17, 7) to (61, 20)
// when pressed with the shift on.
TRect TacBtnWnd::CaptionRect() {
  const TSize t = TextRectSize();
  const int dx = (WndSize.cx - t.cx) / 2, dy = (WndSize.cy - t.cy) / 2;
  return PressShift(TRect(dx - 1, dy, WndSize.cx - dx + 2, WndSize.cy - dy), Down());
}

// The text painter is told just normal or hot: states 1, 2 and 3 are all passed as 1.
void TacBtnWnd::DoDrawText(const TRect& R, UINT Flags) {
  DrawSkinControlText(SkinData->FCacheBmp->Canvas(), Caption, IsWindowEnabled(CtrlHandle) != FALSE,
                      CurrentState() != 0 ? 1 : 0, *SkinData, Flags, R);
}

void TacBtnWnd::DrawCaption() {
  // The font has to be in the canvas before CaptionRect, which measures the text with it.
  SelectCacheFont(this);
  const TRect r = CaptionRect();
  TCanvas* c = SkinData->FCacheBmp->Canvas();
  // Without the transparent mode the text would paint a solid box over the section's picture.
  SetBkMode(c->Handle(), TRANSPARENT);
  UINT flags = DT_CENTER | DT_EXPANDTABS;
  if (CtrlStyle() & BS_MULTILINE) flags |= DT_WORDBREAK;
  if (GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE) & WS_EX_RTLREADING) flags |= DT_RTLREADING;
  DoDrawText(r, flags);
  if (IsWindowEnabled(CtrlHandle) && ShowFocusRectOf(SkinData->SkinManager()) &&
      (ProcessMessage(BM_GETSTATE, 0, 0) & BST_FOCUS) && !Caption.empty()) {
    // The frame stands 2 pixels off the text at the sides and 1 above and below. In a button 25
    // high, a text from 2 to 23 would give 1 to 24, which the limits below cut to 3 and 22.
    TRect f = r;
    f = TRect(f.Left - 2, f.Top - 1, f.Right + 2, f.Bottom + 1);
    // The focus rectangle keeps off the button's top and bottom three rows.
    f.Top = std::max(f.Top, 3);
    f.Bottom = std::min(f.Bottom, WndSize.cy - 3);
    const TacSkinRecords* skin = SkinData->SkinManager();
    TColor color = clBtnText;
    if (skin && skin->IsValidSkinIndex(SkinData->SkinIndex)) {
      const TsGeneralData& g = skin->gd[size_t(SkinData->SkinIndex)];
      // Takes the colour of state 1, or entry 0 when the section has no states.
      color = g.Props[size_t(std::clamp(std::min(1, g.States), 0, 2))].FontColor.Color;
    }
    DrawDottedFocusRect(c, f, color, kNoColorTone);
  }
}

// Geometry comes first because the bitmap's size and the background's position are taken from
// WndSize and WndPos. The derived classes put in their own glyph and caption layout through the
// virtual calls, so the order of steps here holds for them as well.
void TacBtnWnd::PrepareCache() {
  UpdateWndGeometry(this);
  const TCacheInfo bg = GetParentCacheOfWnd(CtrlHandle);
  SkinData->PrepareCacheBmp();
  TBitmap* bmp = SkinData->FCacheBmp.get();
  bmp->SetPixelFormat(pf32bit);
  bmp->SetSize(WndSize.cx, WndSize.cy);
  const TRect all(0, 0, WndSize.cx, WndSize.cy);
  PaintControlItem(*SkinData, bg, bmp, WndPos, all, SectionState(CurrentState()), true);
  // The caption goes before the glyph: it selects the font with which a bitmap button measures the
  // text again to place its glyph.
  DrawCaption();
  DrawGlyph();
  // Fading comes last so that caption and glyph fade together with the section.
  if (!IsWindowEnabled(CtrlHandle)) FadeDisabledCache(this, bg);
  SkinData->BGChanged = false;
}

void TacBtnWnd::ac_WMPaint(TMessage& Message) {
  PAINTSTRUCT ps;
  // BeginPaint marks the window as painted. It must run even when nothing is drawn below, or
  // Windows would keep sending WM_PAINT.
  BeginPaint(CtrlHandle, &ps);
  if (SkinData->Skinned()) {
    // A device context in WParam belongs to the sender, so it is used but not released. One from
    // GetDC isn't clipped to the invalid region, so the whole button can be copied.
    HDC dc = Message.WParam ? reinterpret_cast<HDC>(Message.WParam) : GetDC(CtrlHandle);
    // While an animation runs, its current frame goes to the window and the cache isn't rebuilt.
    if (SkinData->AnimationRunning() && SkinData->AnimTimer->BmpOut) {
      TBitmap* out = SkinData->AnimTimer->BmpOut.get();
      BitBlt(dc, 0, 0, out->Width(), out->Height(), out->Canvas()->Handle(), 0, 0, SRCCOPY);
    } else {
      UpdateWndGeometry(this);
      // A form's animation holds the button's painting back, except when the picture is wanted for
      // printing.
      if (!FormAnimating || SkinData->PrintDC) {
        // When the record is still updating, nothing is copied and FUpdating stays set.
        // SKC_REFRESH looks at that flag later and makes up for the paint.
        SkinData->FUpdating = SkinData->GetUpdating() && !FormAnimating;
        if (!SkinData->FUpdating) {
          SkinData->BGChanged = true;
          PrepareCache();
          BitBlt(dc, 0, 0, WndSize.cx, WndSize.cy, SkinData->FCacheBmp->Canvas()->Handle(), 0, 0, SRCCOPY);
        }
      }
    }
    if (!Message.WParam) ReleaseDC(CtrlHandle, dc);
  }
  EndPaint(CtrlHandle, &ps);
  Message.Result = 0;
}

// The watch has to exist before the animation starts and is asked right after it. Once it answers
// Gone, no member may be read, SkinData included, and the caller must leave as well.
bool TacBtnWnd::ChangeState(int State, bool WithGlow) {
  const TCallOutWatch watch(*this);
  if (!AnimateStateChange(SkinData, State, &FadeStep, true, false, WithGlow) || watch.Gone()) return false;
  // A foreign window has no control for the record to invalidate.
  if (!SkinData->FOwnerControl && !SkinData->AnimationRunning()) Repaint();
  return true;
}

// A case that breaks ends in the base class's handler at the bottom; a case that returns has
// passed the message on itself or swallowed it. After a false answer from Inherited or Forward the
// method leaves without touching a member, as the handler may no longer exist.
void TacBtnWnd::acWndProc(TMessage& Message) {
  TsCommonData* d = SkinData;
  // Read before the message is handled. WM_LBUTTONUP asks the window anew, because the click can
  // run program code that hides the button.
  const bool visible = IsWindowVisible(CtrlHandle) != FALSE;
  const UINT frame = RDW_INVALIDATE | RDW_FRAME;
  switch (Message.Msg) {
    // A transparent section shows the parent's background, which differs at the new place, so the
    // picture must be made again. An opaque one moves with the window as it is. Transparency of
    // state 1 matters while the record isn't in state 0.
    case WM_MOVE:
      if (const TacSkinRecords* skin = d ? d->SkinManager() : nullptr;
          skin && skin->IsValidSkinIndex(d->SkinIndex) &&
          (d->IsStateTransparent(0) || (d->IsStateTransparent(1) && d->CurrentState() != 0))) {
        d->BGChanged = true;
        Repaint();
      }
      break;
    case WM_SETFOCUS:
      if (!IsWindowEnabled(CtrlHandle)) break;
      if (!Inherited<TacMainWnd>(Message)) return;
      d->FFocused = true;
      d->BGChanged = true;
      // ac_WMPaint prefers an animation's frame to the cache, so a running animation would hide
      // the focused look.
      d->KillAnimation();
      RedrawWindow(CtrlHandle, nullptr, nullptr, frame);
      return;
    case WM_KILLFOCUS:
      // A disabled button, or one whose control is being destroyed, gets no repaint; its message
      // just goes to the base class.
      if (!IsWindowEnabled(CtrlHandle) || (d->FOwnerControl && (d->FOwnerControl->ComponentState() & csDestroying)))
        break;
      if (!Inherited<TacMainWnd>(Message)) return;
      d->FFocused = false;
      d->BGChanged = true;
      RedrawWindow(CtrlHandle, nullptr, nullptr, frame);
      return;
    case WM_ENABLE:
      if (!Inherited<TacMainWnd>(Message)) return;
      if (visible) {
        d->BGChanged = true;
        Repaint();
      }
      return;
    case WM_SETTEXT:
      if (visible) {
        // Frames of a running animation show the old caption, so it is ended before the text
        // changes.
        if (d->AnimTimer) FinishTimerAnimation(d->AnimTimer);
        d->KillAnimation();
      }
      if (!Inherited<TacMainWnd>(Message)) return;
      if (visible) {
        d->BGChanged = true;
        Repaint();
      }
      return;
    case WM_PAINT:
      if (visible || (d->CtrlSkinState & ACS_PRINTING)) {
        if (!ParamsChanged) SetSkinParams();
        ac_WMPaint(Message);
        return;
      }
      break;
    case WM_PRINT:
      ac_WMPaint(Message);
      return;
    // Answering 1 tells Windows the background is done. The cached picture covers the whole
    // button, and erasing first would flicker.
    case WM_ERASEBKGND:
      Message.Result = 1;
      return;
    // Swallowed, so that the window's own handling can't draw in the system look over the skin.
    case WM_NCPAINT:
    case WM_UPDATEUISTATE:
      Message.Result = 0;
      return;
    case BM_SETSTATE:
      if (visible) {
        // The system button draws its pressed look directly while handling this message. With
        // redrawing off that stays off the screen, and Repaint then shows the skinned state.
        SendSetRedraw(CtrlHandle, false);
        if (!Forward(Message)) return;
        SendSetRedraw(CtrlHandle, true);
        d->BGChanged = true;
        d->KillAnimation();
        Repaint();
        return;
      }
      break;
    case WM_LBUTTONUP:
      if (d->FMouseAbove) {
        d->KillAnimation();
        // Cleared before the click is passed on, because SKC_MOUSEENTER below does nothing while
        // the flag is set.
        d->FMouseAbove = false;
        if (!Inherited<TacMainWnd>(Message)) return;
        // Still under the cursor after the click: hot again.
        if (IsWindowVisible(CtrlHandle)) SendSkinCommand(CtrlHandle, SKC_MOUSEENTER);
      } else {
        if (!Inherited<TacMainWnd>(Message)) return;
        d->KillAnimation();
        d->BGChanged = false;
        return (void)ChangeState(0, true);
      }
      return;
    case WM_MOUSEHOVER:
      SendSkinCommand(CtrlHandle, SKC_MOUSEENTER);
      break;
    case WM_MOUSELEAVE:
      if (ManagerActiveControl() == CtrlHandle && !SetHotControl(nullptr)) return;
      break;
    case WM_MOUSEMOVE:
      if (!Inherited<TacMainWnd>(Message)) return;
      if (DefaultManager && SetActiveControlProc && IsWindowEnabled(CtrlHandle) && !NoMouseHover) {
        // During a press the button holds the mouse capture and gets moves from outside it too.
        // The cursor is therefore compared with WndRect, and the hot look is given up or taken
        // back as it crosses the edge.
        const bool inside = WndRect.Contains(SafeGetCursorPos());
        const bool active = ManagerActiveControl() == CtrlHandle;
        if (inside && !active) SetActiveControlProc(CtrlHandle);
        if (!inside && active) SetActiveControlProc(nullptr);
      }
      return;
    case WM_SKINCOMMAND:
      if (!ManagerActive()) break;
      switch (SkinCommandOf(Message)) {
        case SKC_REFRESH:
          // FUpdating remains from a paint that was held back. Once the update is over the window
          // is redrawn at once; until then the command ends here.
          if (d->FUpdating) {
            if (!d->CheckUpdating(true))
              RedrawWindow(CtrlHandle, nullptr, nullptr,
                           RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
            return;
          }
          break;
        case SKC_PREPARECACHE:
          PrepareCache();
          return;
        case SKC_MOUSEENTER:
          // FMouseAbove keeps a repeated command from starting the fade again. The cursor is
          // checked after the geometry is refreshed, since it may have left the button by the time
          // the command arrives.
          if (!d->FMouseAbove && ManagerActiveControl() == CtrlHandle && !NoMouseHover) {
            UpdateWndGeometry(this);
            if (!WndRect.Contains(SafeGetCursorPos())) return;
            d->BGChanged = true;
            d->FUpdating = false;
            d->FMouseAbove = true;
            return (void)ChangeState(1, true);
          }
          break;
        case SKC_MOUSELEAVE:
          if (d->FMouseAbove) {
            d->FMouseAbove = false;
            // With the cursor still over the control the hot look stays, but FMouseAbove is
            // already cleared, so the next SKC_MOUSEENTER is accepted.
            if (d->FOwnerControl && IsMouseOverControl(d->FOwnerControl)) return;
            d->FUpdating = false;
            d->BGChanged = false;
            return (void)ChangeState(0, false);
          }
          break;
      }
      break;
  }
  TacMainWnd::acWndProc(Message);
}

// ---- The bitmap button ----

namespace {

// Answers nullptr for a window without an owner control and for a control of another class; the
// callers then fall back to the base class or to the window's own bitmap.
TBitBtn* BitBtnOf(TsCommonData* Data) { return dynamic_cast<TBitBtn*>(Data->FOwnerControl); }

// The bitmap a button window shows, or nullptr.
HBITMAP WindowBitmap(TacMainWnd* H) {
  // The handle stays the button's property, so callers must not delete it.
  return reinterpret_cast<HBITMAP>(H->ProcessMessage(BM_GETIMAGE, IMAGE_BITMAP, 0));
}

}  // namespace

int TacBitBtnWnd::CurrentState() {
  TBitBtn* b = BitBtnOf(SkinData);
  if (!b || Down() || !IsWindowEnabled(CtrlHandle)) return TacBtnWnd::CurrentState();
  if (!(b->ComponentState() & csDesigning) && SkinData->CurrentState() != 0) return 1;
  if (!b->Default()) return 0;
  HWND focus = GetFocus();
  // State 3 is given when no window has the focus or the focused window's style lacks bit 0x8;
  // otherwise the default button looks normal.
  return !focus || !(GetWindowLongPtrW(focus, GWL_STYLE) & 0x8) ? 3 : 0;
}

TSize TacBitBtnWnd::GlyphSize() {
  if (TBitBtn* b = BitBtnOf(SkinData)) {
    TBitmap* g = b->Glyph();
    if (g->Width() == 0) return TSize(0, g->Height());
    // The bitmap holds its pictures side by side: a strip 32 wide with two glyphs gives a width of
    // 16. A count below 1 is taken as 1, which also avoids a division by zero.
    return TSize(g->Width() / std::max(1, b->NumGlyphs()), g->Height());
  }
  BITMAP bm;
  HBITMAP h = WindowBitmap(this);
  if (!h || !GetObject(h, sizeof bm, &bm)) return TSize(0, 0);
  return TSize(bm.bmWidth, bm.bmHeight);
}

int TacBitBtnWnd::MaxCaptionWidth() {
  TBitBtn* b = BitBtnOf(SkinData);
  if (!b) return TacBtnWnd::MaxCaptionWidth();
  if (b->Caption().empty()) return 0;
  // A negative margin counts as 0. With a width of 100, a margin of 4, a glyph of 16 and a spacing
  // of 4 the caption gets 100 - 8 - 20 = 72. Layouts with the glyph above or below keep the full
  // 92.
  int w = b->Width() - 2 * std::max(0, b->Margin());
  const TSize g = GlyphSize();
  if (b->Layout() < blGlyphTop && g.cy != 0) w -= g.cx + b->Spacing();
  return w;
}

TRect TacBitBtnWnd::CaptionRect() {
  TBitBtn* b = BitBtnOf(SkinData);
  if (!b) {
    TRect r = TacBtnWnd::CaptionRect();
    const int gw = GlyphSize().cx;
    if (gw > 0) r = OffsetRectCopy(r, gw / 2 + 1, 0);
    return r;
  }
  TRect text;
  TPoint glyph;
  CalcGlyphCaptionLayout(TRect(0, 0, WndSize.cx, WndSize.cy), GlyphSize(), TextRectSize(), 2, 1, text, glyph, 0, 0, 2,
                         int(b->Layout()));
  return PressShift(text, CurrentState() == 2);
}

TRect TacBitBtnWnd::GlyphRect() {
  const TSize g = GlyphSize();
  TBitBtn* b = BitBtnOf(SkinData);
  if (!b) {
    if (g.cx == 0) return TRect();
    const int right = CaptionRect().Left - 2;
    const int top = (WndSize.cy - g.cy) / 2 + (Down() ? 1 : 0);
    return TRect(right - g.cx, top, right, top + g.cy);
  }
  const TSize t = TextRectSize();
  const int s = g.cx > 0 && !b->Caption().empty() ? b->Spacing() : 0;
  // Glyph, gap and text are centred as one block. For a window 100 wide, a glyph of 16, a text of
  // 40 and a spacing of 4, x0 is 20. With the glyph on the right it starts at 64, just past the
  // text (20 to 60) and the gap.
  const int x0 = (WndSize.cx - g.cx - t.cx - s) / 2, y0 = (WndSize.cy - g.cy - t.cy - s) / 2;
  TPoint p;
  switch (b->Layout()) {
    case blGlyphLeft: p = TPoint(x0, (WndSize.cy - g.cy) / 2); break;
    case blGlyphRight: p = TPoint((WndSize.cx + s + t.cx - g.cx) / 2, (WndSize.cy - g.cy) / 2); break;
    case blGlyphTop: p = TPoint((WndSize.cx - g.cx) / 2 + 1, y0); break;
    case blGlyphBottom: p = TPoint((WndSize.cx - g.cx) / 2 + 1, WndSize.cy - y0 - g.cy); break;
  }
  return PressShift(TRect(p.X, p.Y, p.X + g.cx, p.Y + g.cy), CurrentState() == 2);
}

void TacBitBtnWnd::DrawGlyph() {
  TBitBtn* b = BitBtnOf(SkinData);
  if (!b || b->Glyph()->Width() == 0) return;
  const int state = CurrentState();
  TacGlyphDrawInfo gi;
  gi.Glyph = b->Glyph();
  gi.NumGlyphs = b->NumGlyphs();
  gi.DstBmp = SkinData->FCacheBmp.get();
  gi.Rect = GlyphRect();
  gi.Enabled = b->Enabled();
  gi.Down = Down();
  gi.State = std::min(state, 2);
  const TacSkinRecords* skin = SkinData->SkinManager();
  // The tint is for the normal state, so the glyph gets its own colours back when hot or pressed.
  // Skinned() is asked first because the section is then indexed without a check.
  if (state == 0 && SkinData->Skinned() && DiscoloredGlyphsOf(skin)) {
    gi.Grayed = true;
    gi.TintColor = skin->gd[size_t(SkinData->SkinIndex)].Props[0].Color;
  }
  DrawImageListItem(gi);
}

// ---- The framework button with an image list ----

bool TacButtonWnd::AfterCreation() {
  Btn = dynamic_cast<TButton*>(SkinData->FOwnerControl);
  return TacBtnWnd::AfterCreation();
}

// The guard for the image methods: GlyphIndex reads Btn without testing it, so it may be called
// only after this has answered true.
bool TacButtonWnd::HaveImage() {
  return Btn && Btn->Images() && IndexInRange(Btn->ImageIndex(), ImageListCount(Btn->Images()));
}

TSize TacButtonWnd::GlyphSize() {
  return HaveImage() ? TSize(Btn->Images()->Width(), Btn->Images()->Height()) : TSize(0, 0);
}

int TacButtonWnd::GlyphIndex() {
  // The numbers here differ from the button states: 3 means focused and 4 disabled. Focus is asked
  // before the hover state, so a focused button under the mouse shows its selected image.
  const int state = !Btn->Enabled() ? 4 : CurrentState() == 2 ? 2 : Btn->Focused() ? 3 : CurrentState();
  int index = Btn->ImageIndex();
  switch (state) {
    case 1: index = Btn->HotImageIndex(); break;
    case 2: index = Btn->PressedImageIndex(); break;
    case 3: index = Btn->SelectedImageIndex(); break;
    case 4: index = Btn->DisabledImageIndex(); break;
  }
  // A state without an image of its own in the list shows the normal image.
  return IndexInRange(index, ImageListCount(Btn->Images())) ? index : Btn->ImageIndex();
}

TRect TacButtonWnd::CaptionRect() {
  if (!Btn) return TacBtnWnd::CaptionRect();
  SkinData->PrepareCacheBmp();
  // The font is set here too, so the measurement is right even when the rectangle is asked for
  // outside DrawCaption.
  SkinData->FCacheBmp->Canvas()->Font()->Assign(Btn->Font());
  const TSize t = TextRectSize();
  const int w = Btn->Width(), h = Btn->Height();
  TRect r;
  const TImageMargins* m = Btn->ImageMargins();
  // A centred image takes no room from the caption, which is then laid out as if there were no
  // image.
  if (HaveImage() && Btn->ImageAlignment() != iaCenter) {
    const TSize g = GlyphSize();
    int x = (w - t.cx) / 2, y = (h - t.cy) / 2;
    switch (Btn->ImageAlignment()) {
      case iaLeft: {
        // The image takes its margin, its width and a gap of 3; the text is centred in what
        // remains. With a width of 100, a margin of 2, an image of 16 and a text of 40, b is 21
        // and x is 21 + 39 / 2 = 40.
        const int b = m->Left() + g.cx + 3;
        x = b + (w - b - t.cx) / 2;
        r = TRect(x - 1, y, x + t.cx + 2, h - y);
        break;
      }
      case iaRight:
        x = (w - m->Right() - g.cx - t.cx - 3) / 2;
        r = TRect(x - 1, y, x + t.cx + 2, h - y);
        break;
      case iaTop: {
        const int c = m->Top() + g.cy + 3;
        y = c + (h - c - t.cy) / 2;
        r = TRect(x - 1, y, w - x + 2, y + t.cy);
        break;
      }
      default:
        y = (h - m->Bottom() - g.cy - t.cy - 3) / 2;
        r = TRect(x - 1, y, w - x + 2, y + t.cy);
        break;
    }
  } else {
    const int x = (w - t.cx) / 2, y = (h - t.cy) / 2;
    r = TRect(x - 1, y, w - x + 2, h - y);
  }
  return PressShift(r, CurrentState() == 2);
}

TRect TacButtonWnd::GlyphRect() {
  if (!HaveImage()) return TRect();
  const int W = Btn->Images()->Width(), H = Btn->Images()->Height();
  const int w = Btn->Width(), h = Btn->Height();
  const TImageMargins* m = Btn->ImageMargins();
  // Starts from the centre, and an edge alignment then replaces one of the two coordinates. At the
  // right, with a width of 100, a margin of 2 and an image of 16, x becomes 79.
  int x = (w - W) / 2, y = (h - H) / 2;
  switch (Btn->ImageAlignment()) {
    case iaLeft: x = m->Left() + 3; break;
    case iaRight: x = w - m->Right() - 3 - W; break;
    case iaTop: y = m->Top() + 3; break;
    case iaBottom: y = h - m->Bottom() - 3 - H; break;
    case iaCenter: break;
  }
  return PressShift(TRect(x, y, x + W, y + H), CurrentState() == 2);
}

void TacButtonWnd::DrawGlyph() {
  if (!HaveImage()) return;
  TacGlyphDrawInfo gi;
  gi.ImageList = Btn->Images();
  gi.ImageIndex = GlyphIndex();
  gi.DstBmp = SkinData->FCacheBmp.get();
  gi.Rect = GlyphRect();
  gi.NumGlyphs = 1;
  gi.Enabled = Btn->Enabled();
  gi.Down = Down();
  gi.State = std::min(CurrentState(), 2);
  // Tints in any state, unlike the bitmap button, which does so just in the normal one.
  if (SkinData->Skinned() && DiscoloredGlyphsOf(SkinData->SkinManager())) {
    gi.Grayed = true;
    gi.TintColor = SkinData->SkinManager()->gd[size_t(SkinData->SkinIndex)].Props[0].Color;
  }
  DrawImageListItem(gi);
}

// ---- The split button ----

TRect TacSplitBtnWnd::CaptionRect() {
  // Set again at each layout, so another value given to the field lasts only until the next call.
  // The caption moves left by this width to make room for the arrow.
  ArrowWidth = 8;
  TRect r = TacBtnWnd::CaptionRect();
  return OffsetRectCopy(r, -ArrowWidth, 0);
}

TRect TacSplitBtnWnd::ArrowRect() {
  TRect r = BitmapRect(SkinData->FCacheBmp.get());
  // With an ArrowWidth of 8 the arrow gets the last 22 pixels of the button.
  r.Left = r.Right - 2 * ArrowWidth - 6;
  return r;
}

void TacSplitBtnWnd::PrepareCache() {
  // The base class sizes and fills the bitmap, so the arrow can be drawn only afterwards, on top
  // of the finished button.
  TacBtnWnd::PrepareCache();
  const TacSkinRecords* skin = SkinManager;
  TColor c = clBtnText;
  if (skin && skin->IsValidSkinIndex(SkinData->SkinIndex))
    c = skin->gd[size_t(SkinData->SkinIndex)].Props[size_t(std::min(CurrentState(), 2))].FontColor.Color;
  // ColorToRGB leaves the top byte 0, so full opacity is added to the colour here.
  PaintSmallArrow(SkinData->FCacheBmp.get(), TColor(0xFF000000u | uint32_t(ColorToRGB(c))), ArrowRect(), 3);
}
