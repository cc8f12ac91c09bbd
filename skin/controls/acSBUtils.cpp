/*
 * Replaces a window's own scroll bars with bars painted from the skin. During WM_NCCALCSIZE the
 * handler hides the scroll styles from the window's procedure, takes the room for the bars itself
 * and records the frame edges and which bars are visible. The geometry functions derive the bar
 * rectangles from those values, so painting makes sense only after that calculation.
 * PaintScrollBars then draws each bar into a memory bitmap, using the scroll positions just read
 * and the hot and pressed parts in the shared ScrollTrack. RefreshScrolls makes or drops the
 * handler as a control's skin comes and goes.
 */
#include "skin/controls/acSBUtils.h"

#include <algorithm>

#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/controls/acBtnWnd.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sGradient.h"
#include "skin/core/sGraphUtils.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sVclUtils.h"

namespace {

// A frame computed again takes nobody's activation: it runs in a skin's removal too, under any modal loop.
constexpr UINT kFrameChange = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOCOPYBITS |
                              SWP_NOOWNERZORDER | SWP_NOSENDCHANGING | SWP_NOACTIVATE;
constexpr UINT CM_FOCUSCHANGED_MSG = CM_FOCUSCHANGED;
constexpr UINT CM_MOUSEWHEEL_MSG = CM_BASE + 67;

TRect ToTRect(const RECT& r) { return TRect(r.left, r.top, r.right, r.bottom); }

// Null stands for "not skinned": the painters below return on it before they touch the skin's
// tables.
const TacSkinRecords* SkinOf(TacScrollWnd* sw) { return sw && sw->SkinData ? sw->SkinData->SkinManager() : nullptr; }

void ReadScrollState(TacScrollBar* Bar) {
  Bar->ScrollInfo = SCROLLINFO();
  Bar->ScrollInfo.fMask = SIF_ALL;
  if (Bar->sw) GetScrollInfo(Bar->sw->CtrlHandle, Bar->nBarType, &Bar->ScrollInfo);
}

// A bar's length and thickness axes.
int Along(const TRect& R, bool Vertical) { return Vertical ? R.Height() : R.Width(); }
int StartOf(const TRect& R, bool Vertical) { return Vertical ? R.Top : R.Left; }
// The part [a, b) of R along the bar.
TRect Span(const TRect& R, bool Vertical, int a, int b) {
  // Here a and b are coordinates, not offsets into R. The two agree for the bar painters, whose
  // rectangle starts at 0.
  return Vertical ? TRect(R.Left, a, R.Right, b) : TRect(a, R.Top, b, R.Bottom);
}

}  // namespace

// Multiplies in 64 bits, then divides with halves rounded away from zero: 5 * 1 / 2 becomes (10 +
// 2) / 4 = 3, and -5 * 1 / 2 gives -3. A zero C answers -1, which callers have to expect, as
// GetThumbMetrics does with its clamp.
int MulDivRound(int A, int B, int C) {
  if (C == 0) return -1;
  const int64_t n = int64_t(A) * B;
  const int64_t q = (2 * (n < 0 ? -n : n) + (C < 0 ? -int64_t(C) : C)) / (2 * (C < 0 ? -int64_t(C) : C));
  return int((n < 0) != (C < 0) ? -q : q);
}

int GetScrollWidth(const TacSkinRecords* Manager) {
  const TsSkinManager* m = OptionsManagerOf(Manager);
  return m ? m->GetScrollWidth() : GetSystemMetrics(SM_CXVSCROLL);
}

bool SkinsThirdParty(const TacSkinRecords* Manager) {
  const TsSkinManager* m = OptionsManagerOf(Manager);
  return m && m->SkinningRules().Contains(srThirdParty);
}

// ---- Metrics and geometry ----

int ScrollBarMetric(TacScrollBar* Bar, bool Thickness) {
  if (!Bar) return 0;
  auto* data = Bar->sw ? dynamic_cast<TsScrollWndData*>(Bar->sw->SkinData) : nullptr;
  TacScrollData* own = data ? (Bar->Vertical() ? data->VertScrollData() : data->HorzScrollData()) : nullptr;
  const TacSkinRecords* manager = Bar->sw ? Bar->sw->SkinManager.get() : nullptr;
  // A negative stored size means "not set" and falls through to the next source, while 0 is a real
  // size. The thickness comes from the control's own bar data, then from GetScrollWidth.
  if (Thickness) {
    if (own && own->FScrollWidth >= 0) return own->FScrollWidth;
    return GetScrollWidth(manager);
  }
  // The arrow length has more sources, tried in this order: the control's own data, the skin
  // manager's options, the bar's nArrowLength, and last the bar thickness, which makes the arrows
  // square.
  if (own && own->FButtonsSize >= 0) return own->FButtonsSize;
  if (const TsSkinManager* m = OptionsManagerOf(manager); m && m->ScrollsOptions.ButtonsSize() >= 0)
    return m->ScrollsOptions.ButtonsSize();
  if (Bar->nArrowLength >= 0) return Bar->nArrowLength;
  return GetScrollWidth(manager);
}

// Answers in screen coordinates; a hidden bar gives a rectangle of zero height. With a window at
// 0..200 by 0..100, edges of 2 and a visible vertical bar of 17 on the right, the result is Left
// 2, Right 200 - 19 = 181, Bottom 98 and, for a bar 17 thick, Top 81. Both bar objects must exist,
// since their visibility is read unchecked.
TRect GetHScrollRect(TacScrollWnd* sw, HWND Wnd) {
  RECT wr{};
  GetWindowRect(Wnd, &wr);
  TRect r = ToTRect(wr);
  const int v = ScrollBarMetric(sw->sBarVert.get(), true) * int(sw->sBarVert->fScrollVisible);
  if (sw->fLeftScrollbar) {
    r.Left += v + sw->cxLeftEdge;
    r.Right -= sw->cxRightEdge;
  } else {
    r.Left += sw->cxLeftEdge;
    r.Right -= v + sw->cxRightEdge;
  }
  r.Bottom -= sw->cyBottomEdge;
  r.Top = r.Bottom - ScrollBarMetric(sw->sBarHorz.get(), true) * int(sw->sBarHorz->fScrollVisible);
  return r;
}

// The counterpart of GetHScrollRect, also in screen coordinates, with zero width for a hidden bar.
// It stops above a visible horizontal bar, which leaves the corner square between them to
// PaintSizeBox.
TRect GetVScrollRect(TacScrollWnd* sw, HWND Wnd) {
  RECT wr{};
  GetWindowRect(Wnd, &wr);
  TRect r = ToTRect(wr);
  const int v = ScrollBarMetric(sw->sBarVert.get(), true) * int(sw->sBarVert->fScrollVisible);
  r.Top += sw->cyTopEdge;
  r.Bottom -= ScrollBarMetric(sw->sBarHorz.get(), true) * int(sw->sBarHorz->fScrollVisible) + sw->cyBottomEdge;
  if (sw->fLeftScrollbar) {
    r.Left += sw->cxLeftEdge;
    r.Right = r.Left + v;
  } else {
    r.Right -= sw->cxRightEdge;
    r.Left = r.Right - v;
  }
  return r;
}

// An Index other than SB_HORZ or SB_VERT answers false and leaves R as it was.
bool GetScrollBarRect(TacScrollWnd* sw, int Index, HWND Wnd, TRect& R) {
  if (Index == SB_HORZ)
    R = GetHScrollRect(sw, Wnd);
  else if (Index == SB_VERT)
    R = GetVScrollRect(sw, Wnd);
  else
    return false;
  return true;
}

// Computes the thumb from the bar's ScrollInfo, which must have been read before. With a bar of
// 200, arrows of 17, values 0..99 and a page of 10, the track is 166 and the thumb 10 * 166 / 100,
// rounded to 17. At position 45 the offset is 45 * 149 / 90 = 74.5, rounded to 75, so Start is 17
// + 75 = 92. This holds for a minimum thumb of 17 or less.
void GetThumbMetrics(TacScrollBar* Bar, const TRect& R, int& Length, int& Start) {
  const bool v = Bar->Vertical();
  const SCROLLINFO& si = Bar->ScrollInfo;
  const int btn = ScrollBarMetric(Bar, false);
  const int track = Along(R, v) - 2 * btn;
  const int range = si.nMax - si.nMin + 1;
  if (si.nPage == 0)
    Length = std::max(btn, Bar->nMinThumbSize);
  else
    Length = range > 0 ? MulDivRound(int(si.nPage), track, range) : 0;
  // Without arrow buttons the lower limit is 19; otherwise a shorter thumb grows to nMinThumbSize.
  if (btn == 0 && Length < 19)
    Length = 19;
  else if (Length < Bar->nMinThumbSize)
    Length = Bar->nMinThumbSize;
  int offset = 0;
  if (range > 0) {
    // The divisor is the number of positions the bar can really reach, and a page of 0 counts as
    // 1. If the page equals the whole range the divisor is 0, MulDivRound answers -1 and the clamp
    // turns that into 0.
    offset = MulDivRound(si.nPos - si.nMin, track - Length, range - std::max(1, int(si.nPage)));
    // The inner max keeps the upper bound from falling below 0 when the thumb is longer than the
    // track; std::clamp needs its bounds in order.
    offset = std::clamp(offset, 0, std::max(0, track - Length));
  }
  Start = StartOf(R, v) + btn + offset;
}

// SubclassWindow stores the pointer as a TacScrollWnd, so the cast back from void must name that
// same class.
TacScrollWnd* GetScrollWnd(HWND Wnd) { return Wnd ? static_cast<TacScrollWnd*>(GetPropW(Wnd, kScrollHandlerProp)) : nullptr; }

TacScrollBar* GetScrollBar(HWND Wnd, int Index) {
  TacScrollWnd* sw = GetScrollWnd(Wnd);
  return sw ? sw->Bar(Index) : nullptr;
}

// Which is 0 for the horizontal bar, 1 for the vertical one and 3 for both. True says that the
// window has a handler, not that a size was changed.
bool SetMinThumbSize(HWND Wnd, int Which, int Size) {
  TacScrollWnd* sw = GetScrollWnd(Wnd);
  if (!sw) return false;
  if ((Which == 0 || Which == 3) && sw->sBarHorz) sw->sBarHorz->nMinThumbSize = Size;
  if ((Which == 1 || Which == 3) && sw->sBarVert) sw->sBarVert->nMinThumbSize = Size;
  return true;
}

// ---- Painting ----

namespace {

// The window's background under its bars, as the painters take it. A provider's form answers
// with its painted image at the client's place in it (extended border and shadow included).
TCacheInfo BarBackground(TacScrollWnd* sw) {
  TacBackgroundInfo info;
  QueryWndBgInfo(info, sw->CtrlHandle, false);
  TCacheInfo ci = CacheInfoFromBgInfo(info);
  const TPoint o = sw->BarBackgroundOffset();
  ci.X += o.X;
  ci.Y += o.Y;
  return ci;
}

// Background and border of Element at R of Bmp, over what Bmp holds there.
void PaintOnBar(TBitmap* Bmp, const TRect& R, const TacConstElementData& E, const TacSkinRecords* Skin, int State,
                TBitmap*& Out) {
  // The piece takes what the bar already shows at R as its background, so transparent skin parts
  // let it through. Out receives a raw pointer that the caller must hand to PutOnBar, which
  // deletes it.
  auto piece = NewBitmap32(R.Width(), R.Height());
  TCacheInfo ci;
  ci.Bmp = Bmp;
  ci.X = R.Left;
  ci.Y = R.Top;
  ci.Ready = true;
  PaintSkinItem(E.SkinIndex, ci, E.BGIndex[0], E.BGIndex[1], Skin, piece.get(), TPoint(0, 0),
                TRect(0, 0, R.Width(), R.Height()), State);
  Out = piece.release();
}

// Copies the piece onto the bar and frees it; Piece must not be used afterwards.
void PutOnBar(TBitmap* Bar, TBitmap* Piece, const TRect& R) {
  BitBlt(Bar->Canvas()->Handle(), R.Left, R.Top, R.Width(), R.Height(), Piece->Canvas()->Handle(), 0, 0, SRCCOPY);
  delete Piece;
}

void PaintCenteredGlyph(TBitmap* Bmp, const TRect& R, const TsMaskData& Mask, int State) {
  const TPoint sz = MaskSize(Mask);
  TCacheInfo ci;
  ci.Bmp = Bmp;
  ci.Ready = true;
  PaintMaskFrame(Bmp, TPoint(R.Left + (R.Width() - sz.X) / 2, R.Top + (R.Height() - sz.Y) / 2), State, ci, Mask, 1);
}

}  // namespace

// Paints one arrow button at R of the bar's bitmap. The state is 0 for normal, 1 for hot and 2 for
// pressed, and Side selects both the skin element and the arrow's direction. Skin must not be
// null.
void PaintScrollButton(const TRect& R, int State, TBitmap* BarBmp, const TacSkinRecords* Skin, int Side) {
  if (R.Width() <= 0 || R.Height() <= 0) return;
  const TacConstElementData& e = Skin->ConstData.ScrollBtns[Side];
  TRect r = R;
  if (Skin->IsValidSkinIndex(e.SkinIndex) && Skin->gd[size_t(e.SkinIndex)].ReservedBoolean &&
      Skin->IsValidImgIndex(e.MaskIndex)) {
    const TsMaskData& m = Skin->ma[size_t(e.MaskIndex)];
    // The edge towards the bar's middle moves by the mask's difference from 17, while the outer
    // edge stays: with a mask 21 wide, the left button reaches 4 pixels further right and the
    // right one starts 4 pixels earlier.
    switch (Side) {
      case asLeft: r.Right += m.Width - 17; break;
      case asRight: r.Left -= m.Width - 17; break;
      case asTop: r.Bottom += m.Height - 17; break;
      default: r.Top -= m.Height - 17; break;
    }
  }
  TBitmap* piece = nullptr;
  PaintOnBar(BarBmp, r, e, Skin, State, piece);
  const TRect local(0, 0, r.Width(), r.Height());
  if (Skin->IsValidImgIndex(e.GlyphIndex)) {
    PaintCenteredGlyph(piece, local, Skin->ma[size_t(e.GlyphIndex)], std::min(State, 2));
  } else {
    // Without a glyph in the skin an arrow is drawn in the element's font colour for the state, or
    // in black when the element is not valid. The state is capped at 2 to stay within the three
    // looks used here.
    TColor c = clBlack;
    if (Skin->IsValidSkinIndex(e.SkinIndex)) c = Skin->gd[size_t(e.SkinIndex)].Props[size_t(std::min(State, 2))].FontColor.Color;
    TRect a = local;
    if (State == 2 && ShiftContentOnClickOf(Skin)) a = MovedRect(a, 1, 1);
    PaintArrow(piece, TColor(0xFF000000u | uint32_t(ColorToRGB(c))), TColor(0x1FFFFFFF), a, Side, ArrowLineWidth, 0, 0,
               Skin->CommonSkinData.ArrowStyle);
  }
  // Uses the adjusted r, not R, since the piece was made in that size.
  PutOnBar(BarBmp, piece, r);
}

// The bool is the index into Sliders: 0 for the horizontal thumb, 1 for the vertical one. The
// thumb is laid over what the bar holds, so the track has to be painted before it.
void PaintScrollThumb(const TRect& R, int State, TBitmap* BarBmp, const TacSkinRecords* Skin, bool Vertical) {
  if (R.Width() <= 0 || R.Height() <= 0) return;
  const TacConstElementData& e = Skin->ConstData.Sliders[Vertical];
  TBitmap* piece = nullptr;
  PaintOnBar(BarBmp, R, e, Skin, State, piece);
  if (Skin->IsValidImgIndex(e.GlyphIndex))
    PaintCenteredGlyph(piece, TRect(0, 0, R.Width(), R.Height()), Skin->ma[size_t(e.GlyphIndex)], std::min(State, 2));
  PutOnBar(BarBmp, piece, R);
}

// Tells whether the corner box lies in the bottom corner of the parent's client area, where a grip
// makes sense. A window with no parent answers true; one that is not a child, or whose parent has
// a parent or owner itself, answers false.
bool SizeBoxAtParentCorner(TacScrollWnd* sw, HWND Wnd) {
  HWND parent = GetParent(Wnd);
  if (!parent) return true;
  if (GetParent(parent) || (GetWindowLongPtrW(Wnd, GWL_STYLE) & WS_CHILD) == 0) return false;
  RECT pc{};
  GetClientRect(parent, &pc);
  POINT br{pc.right, pc.bottom};
  ClientToScreen(parent, &br);
  const TRect h = GetHScrollRect(sw, Wnd), v = GetVScrollRect(sw, Wnd);
  // Adding the frame edge back to the bar's outer side gives the window's own edge, which is what
  // must meet the parent's corner.
  const int edgeX = sw->fLeftScrollbar ? v.Left - sw->cxLeftEdge : v.Right + sw->cxRightEdge;
  POINT tl{pc.left, pc.top};
  ClientToScreen(parent, &tl);
  return (sw->fLeftScrollbar ? edgeX == tl.x : edgeX == br.x) && h.Bottom + sw->cyBottomEdge == br.y;
}

namespace {

// The track elements before and after the thumb's middle, the arrows and (ThumbStart >= 0) the thumb, into Bmp.
struct BarLook {
  // Painter states: 0 normal, 1 hot, 2 pressed. PaintScrollBar gives the arrows any of the three,
  // the track parts 0 or 2, and the thumb 0 or 1.
  int Arrow1 = 0, Arrow2 = 0, Before = 0, After = 0, Thumb = 0;
};
// Draws the track first, then the arrows, then the thumb, because each piece takes the pixels
// under it as its background. With a span of 200, arrows of 17 and a thumb of 17 at 92, the track
// splits at 92 + 8 = 100, the arrows fill 0..17 and 183..200, and the thumb covers 92..109. A
// negative ThumbStart means no thumb.
void PaintBarParts(TacScrollWnd* sw, TacScrollBar* Bar, TBitmap* Bmp, const TRect& WndR, const TCacheInfo& CI,
                   int Btn, int ThumbStart, int ThumbLength, const BarLook& Look) {
  const TacSkinRecords* skin = SkinOf(sw);
  const bool v = Bar->Vertical();
  const int span = Along(WndR, v);
  const TacConstElementData& t1 = skin->ConstData.Scrolls[v ? asTop : asLeft];
  const TacConstElementData& t2 = skin->ConstData.Scrolls[v ? asBottom : asRight];
  const TRect all(0, 0, Bmp->Width(), Bmp->Height());
  auto track = [&](const TacConstElementData& e, const TRect& r, int state) {
    // WndR counts from the window's corner but the background picture from the client area, so the
    // frame edges are taken off.
    const TPoint offset(WndR.Left + r.Left - sw->cxLeftEdge, WndR.Top + r.Top - sw->cyTopEdge);
    PaintScrollElement(e.SkinIndex, e.BGIndex[0], e.MaskIndex, skin, Bmp, offset, r, state, CI);
  };
  // Arrows that would meet or overlap share the bar instead: a span of 30 with arrows of 17 gives
  // two halves of 15 and no thumb.
  if (2 * Btn < span) {
    // The two track parts meet under the thumb's middle, so the thumb covers the seam; without a
    // thumb they meet in the middle of the bar.
    const int split = ThumbStart >= 0 ? ThumbStart + ThumbLength / 2 : span / 2;
    track(t1, Span(all, v, 0, split), Look.Before);
    track(t2, Span(all, v, split, span), Look.After);
    PaintScrollButton(Span(all, v, 0, Btn), Look.Arrow1, Bmp, skin, v ? asTop : asLeft);
    PaintScrollButton(Span(all, v, span - Btn, span), Look.Arrow2, Bmp, skin, v ? asBottom : asRight);
    if (ThumbStart >= 0) PaintScrollThumb(Span(all, v, ThumbStart, ThumbStart + ThumbLength), Look.Thumb, Bmp, skin, v);
  } else {
    // Both halves lie on the parent's picture where they stand (as the split track does), horizontal ones too.
    const int half = span / 2;
    track(t1, Span(all, v, 0, half), Look.Before);
    track(t2, Span(all, v, half, span), Look.After);
    PaintScrollButton(Span(all, v, 0, half), Look.Arrow1, Bmp, skin, v ? asTop : asLeft);
    PaintScrollButton(Span(all, v, half, span), Look.Arrow2, Bmp, skin, v ? asBottom : asRight);
  }
}

// Fills the square where the two bars meet, in window coordinates, on the side where the vertical
// bar stands.
void PaintSizeBox(TacScrollWnd* sw, HWND Wnd, HDC DC, const TRect& WndRect) {
  const TacSkinRecords* skin = SkinOf(sw);
  const int hth = ScrollBarMetric(sw->sBarHorz.get(), true), vth = ScrollBarMetric(sw->sBarVert.get(), true);
  TRect box;
  box.Bottom = WndRect.Height() - sw->cyBottomEdge;
  box.Top = box.Bottom - hth;
  if (sw->fLeftScrollbar) {
    box.Left = sw->cxLeftEdge;
    box.Right = box.Left + vth;
  } else {
    box.Right = WndRect.Width() - sw->cxRightEdge;
    box.Left = box.Right - vth;
  }
  if (box.Width() <= 0 || box.Height() <= 0) return;
  auto bmp = NewBitmap32(box.Width(), box.Height());
  const TRect local(0, 0, box.Width(), box.Height());
  const int track = skin->ConstData.Scrolls[asLeft].SkinIndex;
  // A track without a valid skin element, or a fully transparent one, shows the window's
  // background here; if that cannot be had, the skin's global colour fills the box. Other tracks
  // give the box their own colour.
  if (!skin->IsValidSkinIndex(track) || skin->gd[size_t(track)].Props[0].Transparency == 100) {
    const TCacheInfo ci = BarBackground(sw);
    if (ci.Ready && ci.Bmp)
      BitBlt(bmp->Canvas()->Handle(), 0, 0, box.Width(), box.Height(), ci.Bmp->Canvas()->Handle(),
             ci.X + box.Left - sw->cxLeftEdge, ci.Y + box.Top - sw->cyTopEdge, SRCCOPY);
    else
      FillRect32(bmp.get(), local, skin->GetGlobalColor(), 255);
  } else {
    TColor c = skin->gd[size_t(track)].Props[0].Color;
    // A track colour of clFuchsia is not painted as such but replaced by the global colour. One
    // disabled bar is enough to blend the box towards the control's colour.
    if (c == clFuchsia) c = skin->GetGlobalColor();
    if (!ScrollBarEnabled(sw->sBarHorz.get()) || !ScrollBarEnabled(sw->sBarVert.get()))
      c = MixColors(c, sw->SkinData->GetControlColor(sw->SkinData->CurrentState(), Wnd), DisabledBlendValue);
    FillRect32(bmp.get(), local, c, 255);
  }
  if (skin->IsValidImgIndex(skin->ConstData.GripRightBottom) && SizeBoxAtParentCorner(sw, Wnd)) {
    const TsMaskData& m = skin->ma[size_t(skin->ConstData.GripRightBottom)];
    const TPoint sz = MaskSize(m);
    TCacheInfo ci;
    ci.Bmp = bmp.get();
    ci.Ready = true;
    PaintMaskFrame(bmp.get(), TPoint(box.Width() - sz.X, box.Height() - sz.Y), 0, ci, m, 1);
  }
  BitBlt(DC, box.Left, box.Top, box.Width(), box.Height(), bmp->Canvas()->Handle(), 0, 0, SRCCOPY);
}

}  // namespace

// Paints one bar through a memory bitmap, so the screen changes in a single copy. R counts from
// the window's corner. A PressedPart of -1 means nothing is pressed, and a ThumbPos of -1 means
// the thumb's start is computed from the scroll state; another value is taken as that start within
// the bar. During thumb tracking this method paints nothing.
void PaintScrollBar(TacScrollBar* Bar, HWND Wnd, HDC DC, const TRect& R, int PressedPart, int ThumbPos) {
  TacScrollWnd* sw = Bar ? Bar->sw : nullptr;
  const TacSkinRecords* skin = SkinOf(sw);
  if (!sw || sw->fThumbTracking || !Bar->fScrollVisible || !skin) return;
  const bool v = Bar->Vertical();
  if (v && sw->DontRepaint) return;
  if (!skin->IsValidSkinIndex(skin->ConstData.Scrolls[v ? asTop : asLeft].SkinIndex)) return;
  if ((v ? R.Width() : R.Height()) < 2) return;
  // Read at each paint, because the window may have moved its position since the last one; the
  // thumb's metrics below depend on it.
  ReadScrollState(Bar);
  const int btn = ScrollBarMetric(Bar, false);
  const int span = Along(R, v);
  if (span <= 0) return;
  const bool enabled = ScrollBarEnabled(Bar) && (!sw->SkinData->FOwnerControl || sw->SkinData->FOwnerControl->Enabled());
  BarLook look;
  const TacScrollTrackState& t = ScrollTrack;
  const int index = v ? SB_VERT : SB_HORZ;
  // ScrollTrack is shared by all windows, so its hot and pressed parts count only for the window
  // it names. The other windows keep the normal look.
  if (t.TrackedWindow == Wnd) {
    const bool pressedBar = t.TrackedBar == index, hotBar = t.HotBar == index;
    auto arrow = [&](int part) {
      // Pressed wins over hot, and a disabled bar shows no hot part.
      return pressedBar && PressedPart == part ? 2 : (hotBar && t.HotPart == part && enabled ? 1 : 0);
    };
    look.Arrow1 = arrow(sbpArrow1);
    look.Arrow2 = arrow(sbpArrow2);
    look.Before = pressedBar && PressedPart == sbpPageBefore ? 2 : 0;
    look.After = pressedBar && PressedPart == sbpPageAfter ? 2 : 0;
    look.Thumb = hotBar && t.HotPart == sbpThumb && enabled ? 1 : 0;
  }
  int length = 0, start = 0;
  // The rectangle passed starts at 0, so the thumb's start fits the memory bitmap directly.
  GetThumbMetrics(Bar, TRect(0, 0, R.Width(), R.Height()), length, start);
  if (ThumbPos != -1) start = ThumbPos;
  auto bmp = NewBitmap32(R.Width(), R.Height());
  const TCacheInfo ci = BarBackground(sw);
  // The thumb shows only on an enabled bar whose page leaves it room.
  const int track = span - 2 * btn;
  // This value only decides whether there is a thumb. On a track of 166 with values 0..99, a page
  // of 100 gives 168, which is more than the track, so no thumb is drawn. A page of 10 gives 17,
  // which is replaced by the smaller of nMinThumbSize and 165 and so fits.
  int c = MulDivRound(int(Bar->ScrollInfo.nPage), track, Bar->ScrollInfo.nMax - Bar->ScrollInfo.nMin);
  if (c < Bar->nMinThumbSize || c < track - 1) c = std::min(Bar->nMinThumbSize, track - 1);
  const bool thumb = enabled && (v ? length > 0 : c > 0) && c <= track;
  PaintBarParts(sw, Bar, bmp.get(), R, ci, btn, thumb ? start : -1, length, look);
  // A disabled bar is painted in full first and then blended with the window's background from the
  // same place, or with the fill colour when there is no picture.
  if (!enabled) {
    const TCacheInfo bg = BarBackground(sw);
    if (bg.Ready && bg.Bmp) {
      auto under = NewBitmap32(R.Width(), R.Height());
      BitBlt(under->Canvas()->Handle(), 0, 0, R.Width(), R.Height(), bg.Bmp->Canvas()->Handle(),
             bg.X + R.Left - sw->cxLeftEdge, bg.Y + R.Top - sw->cyTopEdge, SRCCOPY);
      CopyBitmapKeyed(bmp.get(), 0, 0, clFuchsia, DisabledBlendValue, TRect(0, 0, R.Width() - 1, R.Height() - 1),
                      under.get());
    } else {
      PaintSoftRoundRect(bmp.get(), TRect(0, 0, R.Width(), R.Height()), 60, 0, 1, bg.FillColor);
    }
  }
  BitBlt(DC, R.Left, R.Top, R.Width(), R.Height(), bmp->Canvas()->Handle(), 0, 0, SRCCOPY);
}

// Paints the visible bars and, when both are visible, the corner box. With a null DC it takes the
// window's DC and releases it again; a DC passed in remains the caller's. Nothing is painted while
// the control is being created or updated.
void PaintScrollBars(TacScrollWnd* sw, HWND Wnd, int ThumbPos, HDC DC) {
  if (!sw || !sw->SkinData || !sw->sBarHorz || !SkinOf(sw)) return;
  TsCommonData* d = sw->SkinData;
  if (d->CheckUpdating(false)) return;
  if (d->FOwnerControl && d->FOwnerControl->ControlState.Contains(csCreating)) return;
  if (!IsWindowVisible(Wnd) && !(d->FOwnerControl && d->FOwnerControl->Showing())) return;
  if (d->BGChanged) {
    // The image made ready runs the program's paint code (a form's OnPaint), which may free this handler,
    // or its record with the provider that owned it.
    const TFreeWatch self(sw->Life());
    const TacMainWnd::TSkinnedWatch skinned(*sw);
    SendSkinCommand(Wnd, SKC_PREPARECACHE);
    // Past this point the handler's members are used again, so either watch having fired must end
    // the method here.
    if (self.Gone() || skinned.Gone()) return;
  }
  HDC dc = DC ? DC : GetWindowDC(Wnd);
  RECT wr{};
  GetWindowRect(Wnd, &wr);
  // The geometry functions answer in screen coordinates while a window DC starts at the window's
  // corner.
  auto local = [&](const TRect& r) { return MovedRect(r, -wr.left, -wr.top); };
  const TacScrollTrackState& t = ScrollTrack;
  if (sw->sBarHorz->fScrollVisible)
    PaintScrollBar(sw->sBarHorz.get(), Wnd, dc, local(GetHScrollRect(sw, Wnd)), t.TrackedBar == SB_HORZ ? t.ActivePart : -1,
                   ThumbPos);
  if (sw->sBarVert->fScrollVisible)
    PaintScrollBar(sw->sBarVert.get(), Wnd, dc, local(GetVScrollRect(sw, Wnd)), t.TrackedBar == SB_VERT ? t.ActivePart : -1,
                   ThumbPos);
  if (sw->sBarHorz->fScrollVisible && sw->sBarVert->fScrollVisible) PaintSizeBox(sw, Wnd, dc, ToTRect(wr));
  if (!DC) ReleaseDC(Wnd, dc);
}

LRESULT PassSetCursor(TacScrollWnd* sw, HWND Wnd, WPARAM WParam, LPARAM LParam) {
  return sw ? sw->CallPrevWndProc(Wnd, WM_SETCURSOR, WParam, LParam) : 0;
}

// Reads the scroll state of both bars even when Repaint is false. A running window animation holds
// back only the painting.
void UpdateScrolls(TacScrollWnd* sw, bool Repaint) {
  if (!sw || sw->InDestroying || !sw->SkinData || sw->SkinData->FUpdating) return;
  if (!IsWindowVisible(sw->CtrlHandle) || !sw->sBarHorz || !sw->sBarVert) return;
  ReadScrollState(sw->sBarHorz.get());
  ReadScrollState(sw->sBarVert.get());
  if (Repaint && !WindowAnimationActive) PaintScrollBars(sw, sw->CtrlHandle, -1, nullptr);
}

// ---- The handler ----

TacScrollWnd::TacScrollWnd() = default;
TacScrollWnd::~TacScrollWnd() = default;

// An empty move with SWP_FRAMECHANGED makes Windows send WM_NCCALCSIZE, and HandleNCCalcSize then
// measures the edges and sets ScrollsInitialized.
void TacScrollWnd::InitScrolls() {
  if (!ScrollsInitialized) SetWindowPos(CtrlHandle, nullptr, 0, 0, 0, 0, kFrameChange);
}

void TacScrollWnd::InitSkinData() {
  cxLeftEdge = -1;
  ScrollsInitialized = false;
  SkinData = new TsScrollWndData(nullptr, true);
  SkinData->FSkinManager = SkinManager;
  SkinData->Loading = true;
}

bool TacScrollWnd::InitOwnSkinData(const TacSkinParams& Params) {
  if (!TacMainWnd::InitOwnSkinData(Params)) return false;
  auto* data = dynamic_cast<TsScrollWndData*>(SkinData);
  // A record of another kind has no place for bar sizes, so the sizes asked for are ignored and
  // the call still succeeds.
  if (!data) return true;
  // Sizes asked for (0 or more) win over the skin's; a negative one leaves the skin's. Stored
  // straight: the window is not taken over yet, and its frame is computed once it is.
  auto store = [](TacScrollData* Bar, int Width, int Buttons) {
    if (Buttons >= 0) Bar->FButtonsSize = Buttons;
    if (Width >= 0) Bar->FScrollWidth = Width;
  };
  store(data->HorzScrollData(), Params.HorzScrollSize, Params.HorzScrollBtnSize);
  store(data->VertScrollData(), Params.VertScrollSize, Params.VertScrollBtnSize);
  return true;
}

// Sets up both bars, their back pointers and the window property before the base class takes the
// window over, since messages handled from then on use the bars without checking them. False means
// that the takeover failed or the skin record was lost during the repaint.
bool TacScrollWnd::SubclassWindow(HWND Wnd, bool Repaint) {
  DontRepaint = false;
  CtrlHandle = Wnd;
  sBarHorz = std::make_unique<TacScrollBar>();
  sBarVert = std::make_unique<TacScrollBar>();
  sBarHorz->sw = sBarVert->sw = this;
  sBarHorz->nBarType = SB_HORZ;
  sBarVert->nBarType = SB_VERT;
  ReadScrollState(sBarHorz.get());
  ReadScrollState(sBarVert.get());
  fLeftScrollbar = (GetWindowLongPtrW(Wnd, GWL_EXSTYLE) & WS_EX_LEFTSCROLLBAR) != 0;
  SetPropW(Wnd, kScrollHandlerProp, HANDLE(this));
  const LONG_PTR style = GetWindowLongPtrW(Wnd, GWL_STYLE);
  sBarHorz->fScrollFlags = style & WS_HSCROLL ? 8 : 0;
  sBarVert->fScrollFlags = style & WS_VSCROLL ? 8 : 0;
  bPreventStyleChange = false;
  if (!TacMainWnd::SubclassWindow(Wnd, Repaint)) return false;
  // Finds this handler through the window property, so it has to come after SetPropW; 3 means both
  // bars.
  SetMinThumbSize(Wnd, 3, kDefaultMinThumbSize);
  if (!Repaint) return true;
  // The frame computed again repaints the window: its program's paint code may free the record or the control.
  const TSkinnedWatch skinned(*this);
  UpdateWndFrame(Wnd, true);
  return !skinned.Gone();
}

// Cutting the back pointers makes PaintScrollBar return early for these bars. The frame is left
// alone when the window is ending or already gone.
void TacScrollWnd::Released() {
  sBarHorz->sw = sBarVert->sw = nullptr;
  // The window's own bars come back with a frame computed again.
  if (!WindowEnding && IsWindow(CtrlHandle)) SetWindowPos(CtrlHandle, nullptr, 0, 0, 0, 0, kFrameChange);
}

void TacScrollWnd::BeforeDestruction() {
  // The handle is copied before the base class runs, so the frame can still be computed again
  // whatever happens to the member.
  const HWND wnd = CtrlHandle;
  TacMainWnd::BeforeDestruction();
  sBarHorz->sw = sBarVert->sw = nullptr;
  if (!WindowEnding && IsWindow(wnd) && !(Application && Application->Terminated()))
    SetWindowPos(wnd, nullptr, 0, 0, 0, 0, kFrameChange);
}

// Lets the window's procedure compute its client area without bars, measures the frame that is
// left, and then takes the bars' room off. The rectangle comes in as the window and goes out as
// the client area; its place in LParam depends on WParam.
void TacScrollWnd::HandleNCCalcSize(TMessage& Message) {
  RECT* r = Message.WParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(Message.LParam)->rgrc[0]
                           : reinterpret_cast<RECT*>(Message.LParam);
  // A copy is needed because forwarding overwrites the rectangle, and the edges are the difference
  // between the two.
  const RECT wr = *r;
  const LONG_PTR style = GetWindowLongPtrW(CtrlHandle, GWL_STYLE);
  if (style & (WS_HSCROLL | WS_VSCROLL)) {
    // The window's own procedure must leave no room for its bars: the handler takes it.
    bPreventStyleChange = true;
    // Changing the style sends WM_STYLECHANGING and WM_STYLECHANGED back to this handler;
    // bPreventStyleChange makes SkinnedMessage swallow them, so the program does not see its bars
    // vanish.
    SetWindowLongPtrW(CtrlHandle, GWL_STYLE, style & ~LONG_PTR(WS_HSCROLL | WS_VSCROLL));
    const TFreeWatch self(Life());
    const bool skinned = Forward(Message);
    if (self.Gone()) return;
    // A handler whose record went still gives the window its bars back.
    SetWindowLongPtrW(CtrlHandle, GWL_STYLE, style);
    bPreventStyleChange = false;
    if (!skinned) return;
  } else {
    if (!Forward(Message)) return;
  }
  const TacSkinRecords* skin = SkinOf(this);
  // A provider's form keeps the frame its provider computed: the section's border offset is the control's.
  const bool providerForm = dynamic_cast<TacAnimatedForm*>(SkinData->FOwnerObject) != nullptr;
  if (!providerForm && SkinData->COC != 10 && skin && skin->IsValidSkinIndex(SkinData->SkinIndex)) {
    const int off = skin->gd[size_t(SkinData->SkinIndex)].ScrollBorderOffset;
    // A negative offset widens the client area: -1 moves each side out by one pixel, so a frame of
    // 2 becomes 1. It is applied only where the left frame is wider than one pixel.
    if (off < 0 && r->left - wr.left > 1) InflateRect(r, -off, -off);
  }
  // The edges are measured before the bars' room is taken off, because the geometry functions add
  // the bar thickness themselves.
  cxLeftEdge = r->left - wr.left;
  cxRightEdge = wr.right - r->right;
  cyTopEdge = r->top - wr.top;
  cyBottomEdge = wr.bottom - r->bottom;
  const int hth = ScrollBarMetric(sBarHorz.get(), true), vth = ScrollBarMetric(sBarVert.get(), true);
  sBarHorz->fScrollFlags = style & WS_HSCROLL ? 8 : 0;
  // A bar the style asks for stays hidden when the client area is thinner than the bar: one 17
  // thick needs a height of at least 17. A hidden bar takes no room and is not painted.
  sBarHorz->fScrollVisible = sBarHorz->fScrollFlags && r->bottom - r->top >= hth;
  if (sBarHorz->fScrollVisible) r->bottom -= hth;
  sBarVert->fScrollFlags = style & WS_VSCROLL ? 8 : 0;
  sBarVert->fScrollVisible = sBarVert->fScrollFlags && r->right - r->left >= vth;
  if (sBarVert->fScrollVisible) {
    if (fLeftScrollbar)
      r->left += vth;
    else
      r->right -= vth;
  }
  ScrollsInitialized = true;
}

// True means the message is finished, false lets acWndProc forward it. True is also the answer
// after a failed Forward, so that acWndProc does nothing more with this handler.
bool TacScrollWnd::SkinnedMessage(TMessage& M) {
  TsCommonData* d = SkinData;
  switch (M.Msg) {
    case WM_STYLECHANGED:
      if (bPreventStyleChange) {
        M.Result = 0;
        return true;
      }
      // A change of the extended style can move the vertical bar to the other side, and the
      // geometry functions go by this flag.
      if (M.WParam == WPARAM(GWL_EXSTYLE) && M.LParam)
        fLeftScrollbar = (reinterpret_cast<const STYLESTRUCT*>(M.LParam)->styleNew & WS_EX_LEFTSCROLLBAR) != 0;
      return false;
    case WM_STYLECHANGING:
      if (bPreventStyleChange) {
        M.Result = 0;
        return true;
      }
      return false;
    case WM_NCCALCSIZE:
      HandleNCCalcSize(M);
      return true;
    case WM_NCHITTEST:
      M.Result = HandleScrollNCHitTest(this, CtrlHandle, M.WParam, M.LParam);
      return true;
    case WM_NCMOUSEMOVE:
      M.Result = HandleScrollNCMouseMove(this, CtrlHandle, M.WParam, M.LParam);
      return true;
    case WM_MOUSEMOVE:
      M.Result = HandleScrollMouseMove(this, CtrlHandle, M.WParam, M.LParam);
      return true;
    case WM_LBUTTONUP:
      M.Result = HandleScrollLButtonUp(this, CtrlHandle, M.WParam, M.LParam);
      return true;
    case WM_TIMER:
      M.Result = HandleScrollTimer(this, CtrlHandle, M.WParam, M.LParam);
      if (!DontRepaint && !fThumbTracking) UpdateScrolls(this, true);
      return true;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      // Clicks on other parts of the frame go on to the window's procedure, which still handles
      // captions and borders.
      if (M.WParam != HTHSCROLL && M.WParam != HTVSCROLL) return false;
      M.Result = HandleScrollNCLButtonDown(this, CtrlHandle, M.WParam, M.LParam);
      return true;
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONUP:
    case WM_NCMBUTTONDOWN:
    case WM_NCMBUTTONUP:
      // Right and middle clicks on a bar stop here, so the window's own procedure does not act on
      // bars it no longer draws.
      if (M.WParam != HTHSCROLL && M.WParam != HTVSCROLL) return false;
      M.Result = 0;
      return true;
    case WM_SYSCOMMAND:
      return (M.WParam & 0xFFFF) == 0xF077;
    case WM_NCPAINT:
      InitScrolls();
      // The frame first, the skinned bars over it: the window's own procedure
      // draws its frame and would draw its plain bars where the skinned ones lie.
      if (!Forward(M)) return true;
      if (IsWindowVisible(CtrlHandle) && !d->FUpdating && !DontRepaint && ScrollsInitialized)
        PaintScrollBars(this, CtrlHandle, -1, nullptr);
      return true;
    case WM_SKINCOMMAND:
      break;
    default:
      return false;
  }
  // LParam names the skin manager a message is about; news of another manager's skin must not
  // change this record.
  const bool own = M.LParam == LPARAM(d->SkinManager());
  switch (SkinCommandOf(M)) {
    case SKC_SKINCHANGED:
      if (!own) return false;
      // The indexes must belong to the new skin before the message goes on, since the window and
      // its children may paint in answer to it.
      d->UpdateIndexes(true);
      if (!Forward(M)) return true;
      (void)BroadcastSkinMessage(d->FOwnerControl, CtrlHandle, M);  // the last step
      return true;
    case SKC_SKINREMOVED:
      if (own && !Destroyed) RestoreStdParams();
      return false;
    case SKC_SKINLOADED:
      if (own) {
        d->UpdateIndexes(true);
        d->BGChanged = true;
      }
      return false;
    case SKC_REFRESH:
      // A provider's form and an adapted frame refresh themselves (and their controls).
      if (d->COC == kFrameKind || dynamic_cast<TacAnimatedForm*>(d->FOwnerObject)) return false;
      // Only a window whose painting was held back by FUpdating, and is no longer held back when
      // asked again, is redrawn together with its children. In other cases the command ends
      // without a repaint.
      if (d->FUpdating && !d->CheckUpdating(true)) {
        RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        if (auto* wc = dynamic_cast<TWinControl*>(d->FOwnerControl)) RefreshChildControls(wc);
      }
      return true;
    case SKC_SETUPDATING:
      d->FUpdating = SkinCommandArg(M) == 1;
      return false;
    case SKC_COMPLEXBG:
      M.Result = d->CommandQueryResult() ? 1 : 0;
      return true;
    case SKC_PREPARECACHE:
      // The window's procedure goes first and may build the cache itself; BGChanged tells
      // afterwards whether it still has to be done. PaintScrollBars sends this command to get a
      // fresh background.
      if (!Forward(M)) return true;
      if (d->BGChanged && !d->FUpdating) {
        UpdateWndGeometry(this);
        if (!PrepareCtrlCache(d, CtrlHandle, DlgMode, this)) return true;
        FillCacheCorners(d, 0, this);
      }
      return true;
    case SKC_MOUSEENTER:
    case SKC_MOUSELEAVE: {
      TMessage m = MakeMessage(SkinCommandOf(M) == SKC_MOUSEENTER ? CM_MOUSEENTER : CM_MOUSELEAVE, 0, 0);
      HandleCommonMessage(m, d);
      return true;
    }
    case SKC_GETBGINFO:
      if (!Forward(M)) return true;
      // A BgType still 0 after forwarding means that nobody has described the background, so the
      // record fills it in.
      if (M.LParam && reinterpret_cast<TacBackgroundInfo*>(M.LParam)->BgType == 0)
        d->FillBgInfo(*reinterpret_cast<TacBackgroundInfo*>(M.LParam), d->CurrentState(), CtrlHandle);
      return true;
    case SKC_GETSCALE:
      M.Result = d->GetScalePercent();
      return true;
  }
  return HandlerAnswer(M);
}

// Sorts messages by the handler's state: the end of the window first, then a handler already
// ended, then one without an active skin, and last the skinned case. In the skinned case
// SkinnedMessage comes before the window's procedure, and the bars are repainted after it where
// needed.
void TacScrollWnd::acWndProc(TMessage& M) {
  TsCommonData* d = SkinData;
  switch (M.Msg) {
    case WM_DESTROY:
    case WM_NCDESTROY:
      // The first destroy message does the ending. One that comes after Destroyed is set falls
      // through and is dropped below.
      if (!Destroyed) {
        WMDestroy(M);
        return;
      }
      break;
    // Does not reach the window's procedure, whether the window is skinned or not.
    case WM_UPDATEUISTATE:
      return;
    case WM_CONTEXTMENU:
      if (!Destroyed) HookOwnerPopupMenu();
      break;
    case CM_RECREATEWND:
      // An unnamed combo box made in code is not made again while it is hidden.
      if (auto* combo = d ? dynamic_cast<TCustomComboBox*>(d->FOwnerControl) : nullptr;
          combo && combo->GetName().empty() && !IsWindowVisible(CtrlHandle))
        return;
      break;
  }
  if (Destroyed) {
    // After the end only notifications are still passed on; other messages are dropped.
    if (M.Msg == WM_NOTIFY || M.Msg == CN_NOTIFY) return (void)Forward(M);
    return;
  }
  // Without a skin the handler mostly passes messages through. It still updates its indexes when
  // its own manager changes the skin, since that is how the record can become skinned for later
  // messages.
  if (!d || !d->Skinned()) {
    if (M.Msg == WM_SKINCOMMAND && d && SkinCommandOf(M) == SKC_SKINCHANGED && M.LParam == LPARAM(d->SkinManager()))
      d->UpdateIndexes(true);
    if (M.Msg == WM_SKINCOMMAND && d && SkinCommandOf(M) == SKC_GETSKINDATA) {
      M.Result = LRESULT(d);
      return;
    }
    return (void)Forward(M);
  }
  if (SkinnedMessage(M)) return;
  if (!Forward(M)) return;
  // The window's procedure has just scrolled and may have changed the position, so the bars are
  // read and painted again only after Forward.
  if (M.Msg == WM_MOUSEWHEEL || M.Msg == CM_MOUSEWHEEL_MSG) {
    if (!DontRepaint) UpdateScrolls(this, true);
  } else if (M.Msg == CM_FOCUSCHANGED_MSG) {
    UpdateScrolls(this, true);
  }
}

// Keeps ScrollWnd in step with the record: a skinned control gets a handler, an unskinned one
// loses it. False means that the record was freed while the handler was being made, and the caller
// must then touch neither SkinData nor ScrollWnd. True is also the answer when there was nothing
// to do.
bool RefreshScrolls(TsCommonData* SkinData, TacHandlerPtr<TacScrollWnd>& ScrollWnd) {
  if (!SkinData) return true;
  TControl* c = SkinData->FOwnerControl;
  if (c && (c->ComponentState() & (csLoading | csDestroying | csDesigning))) return true;
  auto* wc = dynamic_cast<TWinControl*>(c);
  if (SkinData->Skinned()) {
    // Flat scroll bars are switched off before the handler is made, since both would draw in the
    // same place.
    if (wc) UninitializeFlatSB(wc->Handle());
    // A handler whose window has ended cannot serve a window made anew, so it is dropped and
    // replaced below.
    if (ScrollWnd && ScrollWnd->Destroyed) ScrollWnd.reset();
    if (!ScrollWnd && wc) {
      const TFreeWatch record(SkinData->Lifetime());
      auto made = CreateWndHandler<TacScrollWnd>(wc->Handle(), SkinData, SkinData->SkinManager(), TacSkinParams(), true);
      if (record.Gone()) return false;
      // The new handler waits in a local variable until the check is done, because ScrollWnd may
      // have gone together with the record.
      ScrollWnd = std::move(made);
    }
  } else {
    ScrollWnd.reset();
    // HandleAllocated is asked first, so that no window is created just to give it flat bars.
    if (wc && wc->HandleAllocated()) InitializeFlatSB(wc->Handle());
  }
  return true;
}
