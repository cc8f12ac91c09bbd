/*
 * Paints skinned tab controls, page controls and their pages, and looks after the handlers of the
 * scroll arrows and pages. A paint request is turned into an erase, which leads to AC_WMPaint: it
 * builds the unselected tabs and the page frame in the record's cache, copies that around the
 * selected tab and draws the selected tab on its own. A page in turn asks its parent window for
 * the background under it. Page handlers sit in one list shared by the page controls. A false
 * result from a painting step means the handler may be gone, so callers return without touching
 * members.
 */
#include "skin/controls/acTabControlWnd.h"

#include <algorithm>

#include "platform/vcl/ComCtrls.h"
#include "platform/win/CommCtrl.h"
#include "platform/win/ListViews.h"
#include "skin/controls/acSpinWnd.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sTextPaint.h"
#include "skin/core/sVclUtils.h"

namespace {

constexpr int kCaptionChars = 4096;  // longer captions are cut
constexpr UINT kTabTextFlags = DT_CENTER | DT_VCENTER | DT_SINGLELINE;

// Wraps a bitmap as a ready background, the form in which PaintSkinItem takes what lies under an
// item.
TCacheInfo CacheOn(TBitmap* Bmp) {
  TCacheInfo ci;
  ci.Bmp = Bmp;
  ci.Ready = true;
  return ci;
}

// Sides are numbered as TabPosition gives them: 0 top, 1 bottom, 2 left, 3 right.
bool Horizontal(int Side) { return Side < 2; }

TRect InflateRectCopy(const TRect& R, int DX, int DY) { return TRect(R.Left - DX, R.Top - DY, R.Right + DX, R.Bottom + DY); }

TPoint Moved(const TPoint& P, const TPoint& D) { return TPoint(P.X + D.X, P.Y + D.Y); }

}  // namespace

// ---- Geometry ----

int TacTabControlWnd::TabCount() { return int(ProcessMessage(TCM_GETITEMCOUNT, 0, 0)); }

int TacTabControlWnd::ActiveTabIndex() { return int(ProcessMessage(TCM_GETCURSEL, 0, 0)); }

TRect TacTabControlWnd::TabRect(int Index) {
  RECT r{};
  ProcessMessage(TCM_GETITEMRECT, WPARAM(Index), LPARAM(&r));
  return TRect(r.left, r.top, r.right, r.bottom);
}

int TacTabControlWnd::RowCount() { return int(ProcessMessage(TCM_GETROWCOUNT, 0, 0)); }

// TCS_RIGHT and TCS_BOTTOM are the same bit, so TCS_VERTICAL has to be tested first to tell which
// of the two is meant.
int TacTabControlWnd::TabPosition() const {
  const LONG_PTR s = GetWindowLongPtrW(CtrlHandle, GWL_STYLE);
  if (s & TCS_VERTICAL) return (s & TCS_RIGHT) ? 3 : 2;
  return (s & TCS_BOTTOM) ? 1 : 0;
}

// Gives 0 for tabs, 1 for buttons, 2 for flat buttons. Flat is tested first because flat buttons
// carry TCS_BUTTONS as well.
int TacTabControlWnd::Style() const {
  const LONG_PTR s = GetWindowLongPtrW(CtrlHandle, GWL_STYLE);
  if (s & TCS_FLATBUTTONS) return 2;
  return (s & TCS_BUTTONS) ? 1 : 0;
}

// TCM_ADJUSTRECT with FALSE turns the window's rectangle into the display area inside the frame.
// It starts from WndSize, so the geometry must be up to date.
TRect TacTabControlWnd::ClientRect() {
  RECT r{0, 0, WndSize.cx, WndSize.cy};
  ProcessMessage(TCM_ADJUSTRECT, FALSE, LPARAM(&r));
  return TRect(r.left, r.top + 2, r.right, r.bottom);
}

// Starts from the whole window and moves one edge to the cut. Strip and page use the same cut, so
// they meet without gap or overlap: in a window 200 high with top tabs and c.Top at 26, the strip
// is 0 to 22 and the page 22 to 200. Without tabs both calls give the whole window.
TRect TacTabControlWnd::SplitAtFrame(bool Strip) {
  TRect r(0, 0, WndSize.cx, WndSize.cy);
  if (TabCount() == 0) return r;
  // The frame's outer edge on the tabs' side ends the strip and starts the frame.
  const TRect c = ClientRect();
  switch (TabPosition()) {
    case 0: (Strip ? r.Bottom : r.Top) = c.Top - 4; break;
    case 1: (Strip ? r.Top : r.Bottom) = c.Bottom + 2; break;
    case 2: (Strip ? r.Right : r.Left) = c.Left - 1; break;
    default: (Strip ? r.Left : r.Right) = c.Right + 1; break;
  }
  return r;
}

TRect TacTabControlWnd::TabsRect() { return SplitAtFrame(true); }

TRect TacTabControlWnd::PageRect() { return SplitAtFrame(false); }

// Counts rows from 1 at the outer edge towards the frame, the order DrawSkinTabs paints them in.
// Half a tab is added before dividing, so a few pixels of margin do not matter: with top tabs 20
// high, a bottom edge at 42 gives (42 + 10) / 20 = 2. For bottom and right tabs the count is
// turned round, since their outer row is the farthest from the strip's start.
int TacTabControlWnd::TabRow(int TabIndex) {
  const int n = RowCount();
  if (n < 2) return 1;
  const TRect r = TabRect(TabIndex), t = TabsRect();
  const int w = std::max(1, r.Width()), h = std::max(1, r.Height());
  switch (TabPosition()) {
    case 0: return (r.Bottom + h / 2) / h;
    case 1: return n - (r.Bottom - t.Top + h / 2) / h + 1;
    case 2: return (r.Right + w / 2) / w;
    default: return n - (r.Right - t.Left + w / 2) / w + 1;
  }
}

// Turns the control's own tab rectangle into the one the skin paints. An index out of range gives
// an empty rectangle; button styles and empty tabs are passed through. A selected tab grows over
// its neighbours and the frame: for top tabs, (2, 2, 62, 22) becomes (0, 0, 64, 24) when active
// and (2, 2, 61, 26) when not.
TRect TacTabControlWnd::SkinTabRect(int Index, bool Active) {
  if (Index < 0 || Index >= TabCount()) return TRect();
  TRect r = TabRect(Index);
  if (Style() != 0 || r.Width() == 0) return r;
  const int a = Active ? 1 : 0;
  if (Active) {
    r.Bottom -= 1;
  } else {
    r.Bottom += 3;
    r.Right -= 1;
  }
  const int side = TabPosition();
  switch (side) {
    case 0:
      r = InflateRectCopy(r, 2 * a, 2 * a);
      r.Bottom += 1;
      break;
    case 1:
      r = InflateRectCopy(r, 2 * a, a);
      r.Top -= 2;
      // For an inactive tab the -3 takes back the 3 added above, so a bottom tab reaches towards
      // the frame only, by the 2 pixels at its top.
      r.Bottom += Active ? 1 : -3;
      break;
    case 2:
      r = InflateRectCopy(r, 0, 1);
      r.Right += 2;
      if (Active) {
        r = InflateRectCopy(r, 1, 1);
      } else {
        r.Bottom -= 4;
        r.Right += 2;
      }
      break;
    default:
      r = OffsetRectCopy(InflateRectCopy(r, 1, 0), -1, -1);
      if (Active) {
        r = InflateRectCopy(r, 1, 1);
        r.Bottom += 3;
      } else {
        r.Bottom -= 2;
      }
      break;
  }
  const TacSkinRecords* skin = SkinData ? SkinData->SkinManager() : nullptr;
  // Shifting by c and then widening by c leaves the near edge in place and moves the far one by 2
  // * c, so a tab reaches under or over the next: with c = 3, 10 to 60 becomes 10 to 66.
  if (const int c = skin ? skin->CommonSkinData.TabsCovering : 0; c > 0)
    r = Horizontal(side) ? InflateRectCopy(OffsetRectCopy(r, c, 0), c, 0)
                         : InflateRectCopy(OffsetRectCopy(r, 0, c), 0, c);
  return r;
}

int TacTabControlWnd::TabSection() const {
  const TacSkinRecords* skin = SkinData->SkinManager();
  // The top section stands for the whole set: when the skin lacks it, no side has a section and
  // tabs get their content only.
  if (!skin || skin->ConstData.Tabs[tlSingle][asTop].SkinIndex <= 0) return -1;
  static constexpr TacSide kSides[4] = {asTop, asBottom, asLeft, asRight};
  return skin->ConstData.Tabs[tlSingle][kSides[TabPosition()]].SkinIndex;
}

// ---- The arrows ----

void TacTabControlWnd::CheckUpDown() {
  // An unskinned control counts as having no arrows, so the same path that follows vanished arrows
  // also releases their handler when the skin goes.
  HWND arrows = SkinData && SkinData->Skinned() ? FindWindowExW(CtrlHandle, nullptr, UPDOWN_CLASSW, nullptr) : nullptr;
  // A handler still holding the same arrows is kept.
  if (arrows && BtnSW && BtnSW->CtrlHandle == arrows && !BtnSW->Destroyed) return;
  // Reached when the arrows are gone, replaced by another window or held by a destroyed handler.
  // The old handler must go before a new one takes its place.
  if (BtnSW) ReleaseWndHandler(BtnSW->CtrlHandle, true, false, BtnSW);
  if (!arrows) return;
  TacSkinParams p;
  p.SkinSection = "UPDOWNBTN";
  BtnSW = CreateWndHandler<TacSpinWnd>(arrows, nullptr, SkinManager, p, true);
}

void TacTabControlWnd::RepaintUpDown() {
  // While BGChanged is set the cache is not finished, so the arrows are left alone.
  if (BtnSW && !SkinData->BGChanged)
    RedrawWindow(BtnSW->CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
}

// ---- Painting ----

bool TacTabControlWnd::DrawTabContent(int Index, int State, int Section, TBitmap* Bmp, TRect T) {
  const TacSkinRecords* skin = SkinData->SkinManager();
  // The buffer is zeroed, so the caption is empty if the control writes nothing, and cchTextMax
  // keeps the control within it.
  std::vector<char> text(kCaptionChars, '\0');
  TCITEMW item;
  item.mask = TCIF_TEXT | TCIF_IMAGE | TCIF_STATE;
  item.pszText = text.data();
  item.cchTextMax = kCaptionChars;
  ProcessMessage(TCM_GETITEMW, WPARAM(Index), LPARAM(&item));
  const String caption(text.data());
  TCanvas* canvas = Bmp->Canvas();
  TControl* owner = SkinData->FOwnerControl;
  bool ownFont = false;  // the application's tab drawing chose the caption's font
  auto* tabs = dynamic_cast<TCustomTabControl*>(owner);
  if (tabs && tabs->OwnerDraw() && tabs->OnDrawTab) {
    auto* c = static_cast<TControlCanvas*>(tabs->Canvas());
    c->SetPaintHandle(canvas->Handle());
    // Both canvases start with the same font and colour. Any difference after the call shows that
    // the program chose its own, and the caption below is then drawn with that font in place of
    // the skin's text colours.
    c->Font()->Assign(tabs->Font());
    canvas->Font()->Assign(tabs->Font());
    if (Section >= 0) c->Font()->SetColor(skin->gd[size_t(Section)].Props[size_t(std::min(State, 2))].FontColor.Color);
    canvas->Font()->SetColor(c->Font()->Color());
    const TCallOutWatch watch(*this);
    if (!tabs->OnDrawTab(tabs, Index, T, State == 2)) return false;  // the control went, its canvas with it
    // Here the control survived but this handler did not, so its canvas must still be freed from
    // the DC before leaving.
    if (!watch.Lives()) {
      c->SetPaintHandle(nullptr);
      return false;
    }
    if (!FontsEqual(c->Font(), canvas->Font()) || c->Font()->Color() != canvas->Font()->Color()) {
      canvas->Font()->Assign(c->Font());
      ownFont = true;
    }
    c->SetPaintHandle(nullptr);
  }
  if (owner && !ownFont) canvas->Font()->Assign(owner->Font());
  SetBkMode(canvas->Handle(), TRANSPARENT);
  HIMAGELIST images = reinterpret_cast<HIMAGELIST>(ProcessMessage(TCM_GETIMAGELIST, 0, 0));
  int cx = 0, cy = 0;
  const bool glyph = images && item.iImage >= 0 && ImageList_GetIconSize(images, &cx, &cy);
  const int side = TabPosition();
  const int colorState = State != 0 ? 1 : 0;
  if (Horizontal(side)) {
    if (glyph) {
      // Image, an allowance of 8 and caption are centred as one group. In a tab 100 wide with a 16
      // wide image and a 40 wide caption, the image starts at (100 - 64) / 2 = 18. The caption is
      // centred in what is left from 16 on, so it starts at 38, 4 pixels after the image.
      const int tw = canvas->TextWidth(caption);
      ImageList_Draw(images, item.iImage, canvas->Handle(), T.Left + (T.Width() - (tw + cx + 8)) / 2,
                     T.Top + (T.Height() - cy) / 2, ILD_NORMAL);
      T.Left += cx;
    }
    if (ownFont)
      DrawTextOnCanvas(canvas, caption, kTabTextFlags, T);
    else
      DrawSkinText(canvas, caption, true, skin, colorState, Section, kTabTextFlags, T);
    return true;
  }
  // Side tabs: the caption turned to read along the tab (left tabs upward, right tabs downward), never bold.
  const TSize extent = canvas->TextExtent(caption);
  const int tw = extent.cx, th = extent.cy;
  LOGFONT lf{};
  TFont* f = canvas->Font();
  lf.lfHeight = f->Height();
  // Angles are tenths of a degree, counted counterclockwise: -2700 is the same as a quarter turn
  // upward, -900 a quarter turn downward.
  lf.lfEscapement = lf.lfOrientation = side == 2 ? -2700 : -900;
  lf.lfWeight = FW_NORMAL;
  lf.lfItalic = f->Style().Contains(fsItalic);
  lf.lfUnderline = f->Style().Contains(fsUnderline);
  lf.lfStrikeOut = f->Style().Contains(fsStrikeOut);
  // MS Sans Serif is a bitmap font, which GDI does not turn, so a scalable face replaces it.
  const String face = f->Name() == "MS Sans Serif" ? String("Arial") : f->Name();
  snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face.c_str());
  HDC dc = canvas->Handle();
  HFONT rotated = CreateFontIndirect(&lf);
  HGDIOBJ old = SelectObject(dc, rotated);
  SetTextColor(dc, ColorToRGB(Section >= 0 ? skin->gd[size_t(Section)].Props[size_t(colorState)].FontColor.Color
                                           : f->Color()));
  if (side == 3) T = OffsetRectCopy(T, -2, -1);
  // The text origin turns with the text. A downward line has its origin at the right of its
  // column, hence the added th; an upward line starts at the bottom. In a left tab 20 wide and 80
  // high, a 40 by 14 caption starts at (3, 60) and runs up to 20.
  const int x = T.Left + (T.Width() - th) / 2 + (side == 3 ? th : 0);
  int y = side == 2 ? T.Bottom - (T.Height() - tw) / 2 : T.Top + (T.Height() - tw) / 2;
  // Image, 4 pixels and caption form one centred group, counted from the bottom on left tabs. At
  // height 100 with a 16 high image and a 40 long caption, a left tab has the image at 64 and the
  // text running up from 60; a right tab has them at 20 and 40. A selected tab moves its image by
  // 2 while x stays as computed above.
  if (glyph) {
    if (State == 2) T = OffsetRectCopy(T, 2, 0);
    const int gy = side == 2 ? T.Bottom - (T.Height() - (cy + 4 + tw)) / 2 - cy : T.Top + (T.Height() - (cy + 4 + tw)) / 2;
    ImageList_Draw(images, item.iImage, dc, T.Left + (T.Width() - cx) / 2, gy, ILD_TRANSPARENT);
    y = side == 2 ? gy - 4 : gy + cy + 4;
  }
  const RECT clip{T.Left, T.Top, T.Right, T.Bottom};
  // Measuring through the canvas may have made the background opaque again.
  SetBkMode(dc, TRANSPARENT);
  ExtTextOut(dc, x, y, ETO_CLIPPED, &clip, caption.c_str(), int(caption.size()), nullptr);
  // The font has to leave the DC before it is deleted, as GDI does not free a selected object.
  SelectObject(dc, old);
  DeleteObject(rotated);
  return true;
}

// Draws one tab into a bitmap, where State 2 is the selected look and OffsetPoint moves window
// coordinates to bitmap coordinates. A tab with nothing to show answers true, since false is kept
// for a handler that may be gone.
bool TacTabControlWnd::DrawSkinTab(int Index, int State, TBitmap* Bmp, TPoint OffsetPoint) {
  if (Index < 0) return true;
  const int selected = ActiveTabIndex();
  if (State == 1 && SkinTabRect(Index, Index == selected).Left < 0) return true;
  TRect t = SkinTabRect(Index, State == 2 && Index == selected);
  if (t.Width() <= 0 || t.Height() <= 0) return true;
  HDC dc = Bmp->Canvas()->Handle();
  HFONT font = reinterpret_cast<HFONT>(ProcessMessage(WM_GETFONT, 0, 0));
  HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
  const TacSkinRecords* skin = SkinData->SkinManager();
  const int s = TabSection();
  if (s >= 0) {
    auto w = NewBitmap32(t.Width(), t.Height());
    TBitmap* cache = SkinData->FCacheBmp.get();
    const TRect at = OffsetRectCopy(t, OffsetPoint.X, OffsetPoint.Y);
    if (Index == selected && State == 2) {
      // The selected tab stands over the frame: the cache shows under it.
      BitBlt(w->Canvas()->Handle(), 0, 0, t.Width(), t.Height(), cache->Canvas()->Handle(), t.Left, t.Top, SRCCOPY);
      BitBlt(dc, at.Left, at.Top, t.Width(), t.Height(), w->Canvas()->Handle(), 0, 0, SRCCOPY);
      PaintSkinItem(s, CacheOn(w.get()), -1, -1, skin, Bmp, TPoint(0, 0), at, State);
    } else {
      // The tab is composed aside with the cache as its background, so that the clipped copy below
      // can leave the page area of the target untouched.
      PaintSkinItem(s, CacheOn(cache), -1, -1, skin, w.get(), t.TopLeft(), TRect(0, 0, t.Width(), t.Height()), State);
      // Tabs above or left of the frame stop at it.
      const int saved = SaveDC(dc);
      if (TabPosition() == 0 || TabPosition() == 2) {
        const TRect page = OffsetRectCopy(PageRect(), OffsetPoint.X, OffsetPoint.Y);
        ExcludeClipRect(dc, page.Left, page.Top, page.Right, page.Bottom);
      }
      BitBlt(dc, at.Left, at.Top, t.Width(), t.Height(), w->Canvas()->Handle(), 0, 0, SRCCOPY);
      RestoreDC(dc, saved);
    }
  }
  if (!DrawTabContent(Index, State, s, Bmp, OffsetRectCopy(t, OffsetPoint.X, OffsetPoint.Y))) return false;
  if (oldFont) SelectObject(dc, oldFont);
  return true;
}

bool TacTabControlWnd::DrawSkinTab(int Index, int State, HDC DC) {
  const TRect r = SkinTabRect(Index, State == 2);
  if (r.Width() <= 0 || r.Height() <= 0) return true;
  auto bmp = NewBitmap32(r.Width(), r.Height());
  // The offset puts the tab at the bitmap's corner: a tab at (60, 2) is drawn with (-60, -2). The
  // target then changes in a single copy.
  if (!DrawSkinTab(Index, State, bmp.get(), TPoint(-r.Left, -r.Top))) return false;
  BitBlt(DC, r.Left, r.Top, r.Width(), r.Height(), bmp->Canvas()->Handle(), 0, 0, SRCCOPY);
  return true;
}

bool TacTabControlWnd::DrawSkinTabs(const TCacheInfo& CI) {
  TBitmap* cache = SkinData->FCacheBmp.get();
  const TRect tr = TabsRect();
  // The strip shows the parent through, so its part of the parent's cache is found by adding the
  // cache offset, the control's position and the strip's corner. With no ready cache a plain
  // colour is used, and clFuchsia in FillColor means the parent window has to be asked for it.
  if (CI.Ready && CI.Bmp) {
    BitBlt(cache->Canvas()->Handle(), tr.Left, tr.Top, std::min(tr.Width(), CI.Bmp->Width()),
           std::min(tr.Height(), CI.Bmp->Height()), CI.Bmp->Canvas()->Handle(), CI.X + WndPos.X + tr.Left,
           CI.Y + WndPos.Y + tr.Top, SRCCOPY);
  } else {
    const TColor fill = CI.FillColor == clFuchsia ? ControlBgColorOfWnd(ParentWnd) : CI.FillColor;
    cache->Canvas()->Brush()->SetColor(fill);
    PaintSolidRect(cache->Canvas()->Handle(), tr, fill);
  }
  // Rows from the outermost in; the selected tab never goes into the cache.
  const int selected = ActiveTabIndex(), rows = std::max(1, RowCount()), n = TabCount();
  for (int row = 1; row <= rows; ++row)
    for (int i = 0; i < n; ++i)
      if (i != selected && TabRow(i) == row && !DrawSkinTab(i, 0, cache, TPoint(0, 0))) return false;
  return true;
}

bool TacTabControlWnd::AC_WMPaint(TMessage& Message) {
  if (SkinData->CheckUpdating(false)) return true;
  UpdateWndGeometry(this);
  // In these cases WParam holds the DC to paint into. Otherwise the DC of the erase message is set
  // aside for a client DC, which is not limited to the area BeginPaint is repairing.
  const bool given = Message.LParam == 1 || WindowAnimationActive || (SkinData->CtrlSkinState & ACS_PRINTING);
  const HWND wnd = CtrlHandle;
  HDC dc = given ? reinterpret_cast<HDC>(Message.WParam) : GetDC(wnd);
  if (!dc) return true;
  const int saved = SaveDC(dc);
  // The DC is given back however the painting ends (a tab's drawing may free this handler).
  struct Give {
    // Own copies of window and DC, because the destructor may run when the handler's members no
    // longer exist.
    HWND wnd;
    HDC dc;
    int saved;
    bool own;
    ~Give() {
      RestoreDC(dc, saved);
      if (own) ReleaseDC(wnd, dc);
    }
  } give{wnd, dc, saved, !given};
  // Raised on each paint so that the cache follows the present tabs and selection, and lowered
  // again once strip and frame are both in it.
  SkinData->BGChanged = true;
  const TacSkinRecords* skin = SkinData->SkinManager();
  const int n = TabCount();
  static const char* const kSuffix[4] = {"", "BOTTOM", "LEFT", "RIGHT"};
  // Without tabs the control takes the TRANSPARENT section. PAGECONTROL is extended by the tabs'
  // side, such as PAGECONTROLLEFT for left tabs; another section is used as it stands.
  const String section = n == 0                                    ? String("TRANSPARENT")
                         : SkinData->SkinSection() == "PAGECONTROL" ? "PAGECONTROL" + String(kSuffix[TabPosition()])
                                                                    : SkinData->SkinSection();
  SkinData->SkinIndex = skin ? skin->GetSkinIndex(section) : -1;
  const TCacheInfo ci = GetParentCacheOfWnd(CtrlHandle);
  SkinData->PrepareCacheBmp();
  TBitmap* cache = SkinData->FCacheBmp.get();
  if (SkinData->BGChanged) {
    cache->SetPixelFormat(pf32bit);
    cache->SetSize(WndSize.cx, WndSize.cy);
    // The strip comes first and the frame after it, so the frame lies over whatever the tabs put
    // inside its rectangle.
    if (n > 0 && !DrawSkinTabs(ci)) return false;
    const TRect page = PageRect();
    PaintSkinItem(SkinData->SkinIndex, ci, -1, -1, skin, cache, Moved(WndPos, page.TopLeft()), page, 0);
    SkinData->BGChanged = false;
  }
  const int selected = n > 0 ? ActiveTabIndex() : -1;
  if (selected >= 0) {
    const int clip = SaveDC(dc);
    const TRect r = SkinTabRect(selected, true);
    // Leaving out the selected tab's place avoids a flash of the cache, which does not contain
    // that tab. The clip must be restored before DrawSkinTab, or the tab itself would be cut away.
    ExcludeClipRect(dc, r.Left, r.Top, r.Right, r.Bottom);
    BitBlt(dc, 0, 0, WndSize.cx, WndSize.cy, cache->Canvas()->Handle(), 0, 0, SRCCOPY);
    RestoreDC(dc, clip);
    if (!DrawSkinTab(selected, 2, dc)) return false;
  } else {
    BitBlt(dc, 0, 0, WndSize.cx, WndSize.cy, cache->Canvas()->Handle(), 0, 0, SRCCOPY);
  }
  // The graphic children's paints may free the control.
  if (auto* owner = dynamic_cast<TWinControl*>(SkinData->FOwnerControl))
    return PaintChildrenToDC(dc, owner, true, TPoint(0, 0));
  return true;
}

// ---- Life ----

bool TacTabControlWnd::AfterCreation() {
  if (SkinData->SkinSection().empty() && !SkinData->SetSkinSection("PAGECONTROL")) return false;
  if (!TacMainWnd::AfterCreation()) return false;
  // The size and position read here are what later painting and the WM_SIZE comparison start from.
  UpdateWndGeometry(this);
  // Tabs that overflow already have their arrows.
  CheckUpDown();
  return true;
}

void TacTabControlWnd::ReleaseChildHandlers() {
  if (BtnSW) ReleaseWndHandler(BtnSW->CtrlHandle, true, false, BtnSW);
}

void TacTabControlWnd::Released() { ReleaseChildHandlers(); }

void TacTabControlWnd::BeforeDestruction() {
  TacMainWnd::BeforeDestruction();
  ReleaseChildHandlers();
}

void TacTabControlWnd::acWndProc(TMessage& Message) {
  if (!SkinData) {
    TacMainWnd::acWndProc(Message);
    return;
  }
  TsCommonData* d = SkinData;
  const bool skinned = d->Skinned();
  // Skin commands carry the manager they concern. One from another manager leaves this control's
  // record alone and is only handed on to the children.
  const bool own = Message.LParam == LPARAM(d->SkinManager());
  TControl* owner = d->FOwnerControl;
  const UINT all = RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW;
  if (Message.Msg == WM_SKINCOMMAND) {
    switch (SkinCommandOf(Message)) {
      case SKC_SKINCHANGED:
        if (own) HandleCommonMessage(Message, d);
        return (void)BroadcastSkinMessage(owner, CtrlHandle, Message);
      case SKC_SKINREMOVED:
        if (own) {
          HandleCommonMessage(Message, d);
          // This has to follow the record's own handling: once the record is no longer skinned,
          // CheckUpDown finds no arrows and releases their handler.
          CheckUpDown();
          // Handing the message to the children may free this handler, so nothing of it is used
          // after a false answer.
          if (!BroadcastSkinMessage(owner, CtrlHandle, Message)) return;
          InvalidateRect(CtrlHandle, nullptr, TRUE);
          RedrawWindow(CtrlHandle, nullptr, nullptr, all);
        } else {
          (void)BroadcastSkinMessage(owner, CtrlHandle, Message);  // the last step
        }
        return;
      case SKC_SKINLOADED:
        if (own) {
          HandleCommonMessage(Message, d);
          InvalidateRect(CtrlHandle, nullptr, TRUE);
          CheckUpDown();
        }
        return (void)BroadcastSkinMessage(owner, CtrlHandle, Message);
      case SKC_REFRESH:
        if (skinned && d->FUpdating) {
          // The control is invalidated only when its update is over, but the children are told in
          // either case.
          if (!d->CheckUpdating(true)) InvalidateRect(CtrlHandle, nullptr, TRUE);
          if (auto* wc = dynamic_cast<TWinControl*>(owner)) RefreshChildControls(wc);
          return;
        }
        break;
      case SKC_ISSKINNED:
        Message.Result = 1;
        return;
      case SKC_ISUPDATING:
        if (skinned) {
          Message.Result = d->FUpdating ? 1 : 0;
          return;
        }
        break;
      case SKC_GETSKINMANAGER:
        Message.Result = LRESULT(SkinManager.get());
        return;
      case SKC_GETBGINFO:
        if (skinned && HandleCommonMessage(Message, d)) return;
        break;
    }
  } else if (skinned) {
    switch (Message.Msg) {
      case WM_PAINT: {
        // The control is built on the erase that BeginPaint sends, which runs an owner-drawn tab's drawing.
        Message.Result = 0;
        InvalidateRect(CtrlHandle, nullptr, TRUE);
        const TCallOutWatch watch(*this);
        ValidateByEmptyPaint(CtrlHandle);
        if (!watch.Lives()) return;
        RepaintUpDown();
        return;
      }
      case WM_ERASEBKGND:
        // A hidden control goes the default way. During a window animation the erase is reported
        // as done without painting.
        if (!IsWindowVisible(CtrlHandle)) break;
        Message.Result = 1;
        if (!WindowAnimationActive && !AC_WMPaint(Message)) return;
        CheckUpDown();
        return;
      case WM_NCPAINT:
        return;
      case WM_PRINTCLIENT:
        CheckUpDown();
        if (!AC_WMPaint(Message)) return;
        RepaintUpDown();
        return;
      case TCM_SETCURSEL:
        // The control must not show the new selection in its own look first.
        SendSetRedraw(CtrlHandle, false);
        if (!Inherited<TacMainWnd>(Message)) return;
        SendSetRedraw(CtrlHandle, true);
        // What changed while redraw was off leaves no area to repaint, so the whole control has to
        // be invalidated by hand.
        InvalidateRect(CtrlHandle, nullptr, TRUE);
        return;
    }
  }
  // Kept to compare with the size after the message. A control that shrinks uncovers nothing, so
  // Windows may ask for no paint although the right and bottom edges of the frame have moved.
  const TSize before = WndSize;
  if (!Inherited<TacMainWnd>(Message)) return;
  if (!d->Skinned() || Destroyed) return;
  if (Message.Msg == WM_SIZE) {
    CheckUpDown();
    UpdateWndGeometry(this);
    if (WndSize.cx < before.cx || WndSize.cy < before.cy)
      RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_NOCHILDREN);
  } else if (Message.Msg == CM_CONTROLLISTCHANGE) {
    CheckUpDown();
  }
}

// ---- The page control ----

void TacPageControlWnd::InitPages() {
  if (auto* pc = dynamic_cast<TPageControl*>(SkinData->FOwnerControl)) {
    for (int i = 0; i < pc->PageCount(); ++i) {
      TTabSheet* page = pc->Pages(i);
      // Pages without a window or with a handler already are skipped, so InitPages can run again
      // on many messages and picks up only what is new.
      if (!page->HandleAllocated() || IsWindowSkinned(page->Handle())) continue;
      TacSkinParams p;
      p.Control = page;
      p.SkinSection = "TRANSPARENT";
      if (auto h = CreateWndHandler<TacPageWnd>(page->Handle(), nullptr, SkinManager, p, true))
        PageHandlers().push_back(std::move(h));
    }
    return;
  }
  // Without a framework page control the child windows themselves are taken as pages, except the
  // scroll arrows, which have their own handler.
  if (!SendSkinCommand(CtrlHandle, SKC_GETSKINMANAGER)) return;
  for (HWND child = GetWindow(CtrlHandle, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (GetParent(child) != CtrlHandle || GetWndClassName(child) == UPDOWN_CLASSW || IsWindowSkinned(child)) continue;
    TacSkinParams p;
    p.SkinSection = "TRANSPARENT";
    if (auto h = CreateWndHandler<TacPageWnd>(child, nullptr, SkinManager, p, true)) PageHandlers().push_back(std::move(h));
  }
}

bool TacPageControlWnd::AfterCreation() {
  InitPages();
  return TacTabControlWnd::AfterCreation();
}

void TacPageControlWnd::ReleaseChildHandlers() {
  TacTabControlWnd::ReleaseChildHandlers();
  FreePageHandlers(CtrlHandle);
}

void TacPageControlWnd::acWndProc(TMessage& Message) {
  if (!SkinData || !SkinData->Skinned()) {
    TacTabControlWnd::acWndProc(Message);
    return;
  }
  TControl* owner = SkinData->FOwnerControl;
  switch (Message.Msg) {
    case WM_ERASEBKGND:
      if (!IsWindowVisible(CtrlHandle)) break;
      Message.Result = 1;
      if (!WindowAnimationActive) return (void)AC_WMPaint(Message);
      return;
    case WM_NCPAINT:
      InitPages();
      return;
    case WM_PARENTNOTIFY:
      // The low word tells what happened to the child, and this notice also comes for mouse
      // clicks, which are of no interest here.
      if (LOWORD(Message.WParam) == WM_CREATE || LOWORD(Message.WParam) == WM_DESTROY) {
        InitPages();
        if (LOWORD(Message.WParam) == WM_CREATE && dynamic_cast<TWinControl*>(owner)) NotifyParentForm(owner);
      }
      break;
    case WM_PRINTCLIENT: {
      CheckUpDown();
      InitPages();
      // A pending update would make AC_WMPaint leave without drawing when CheckUpdating reports
      // it, so the flag is dropped first. The arrows get the same below.
      SkinData->FUpdating = false;
      if (!AC_WMPaint(Message)) return;
      if (BtnSW) {
        HDC dc = reinterpret_cast<HDC>(Message.WParam);
        RECT r{};
        GetWindowRect(BtnSW->CtrlHandle, &r);
        POINT p{r.left, r.top};
        ScreenToClient(CtrlHandle, &p);
        // The arrows draw from their own origin, so the DC's origin is moved to their place and
        // clipped to their size. The order matters, as the clip is given in the moved coordinates:
        // arrows at (250, 4), 32 by 20, are clipped to (0, 0, 32, 20) from there. RestoreDC takes
        // back both.
        const int saved = SaveDC(dc);
        SetViewportOrgEx(dc, p.x, p.y, nullptr);
        IntersectClipRect(dc, 0, 0, r.right - r.left, r.bottom - r.top);
        BtnSW->SkinData->FUpdating = false;
        SendMessageW(BtnSW->CtrlHandle, WM_PAINT, WPARAM(dc), 0);
        RestoreDC(dc, saved);
      }
      return;
    }
    case TCM_SETCURSEL:
    case TCM_SETITEMW:
      if (owner) {
        // A new selection or item may bring a page whose window has no handler yet, so the pages
        // are gone through before the tab control handles the message.
        InitPages();
        NotifyParentForm(owner);
      }
      break;
  }
  TacTabControlWnd::acWndProc(Message);
}

// ---- Pages ----

std::vector<TacHandlerPtr<TacPageWnd>>& PageHandlers() {
  // Created on first use and shared, so a search for the pages of one control has to compare
  // parents, as FreePageHandlers does.
  static std::vector<TacHandlerPtr<TacPageWnd>> handlers;
  return handlers;
}

// A null Host takes the whole list; otherwise the pages directly inside Host go, along with
// destroyed ones of any control. The handlers are first moved to a local list, so no iterator into
// the shared one is in use while they are released.
void FreePageHandlers(HWND Host) {
  auto& all = PageHandlers();
  std::vector<TacHandlerPtr<TacPageWnd>> going;
  for (auto it = all.begin(); it != all.end();) {
    TacPageWnd* h = it->get();
    if (!Host || h->Destroyed || (IsWindow(h->CtrlHandle) && GetParent(h->CtrlHandle) == Host)) {
      going.push_back(std::move(*it));
      it = all.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& h : going) ReleaseWndHandler(h->CtrlHandle, true, false, h);
}

int TacPageWnd::TabPosition() const {
  // Read from the parent, since the tabs belong to it. A page without a parent counts as having
  // top tabs.
  const LONG_PTR s = ParentWnd ? GetWindowLongPtrW(ParentWnd, GWL_STYLE) : 0;
  if (s & TCS_VERTICAL) return (s & TCS_RIGHT) ? 3 : 2;
  return (s & TCS_BOTTOM) ? 1 : 0;
}

bool TacPageWnd::AfterCreation() {
  Page = dynamic_cast<TTabSheet*>(SkinData->FOwnerControl);
  UpdateWndGeometry(this);
  return TacMainWnd::AfterCreation();
}

void TacPageWnd::AC_WMEraseBKGnd(HDC DC) {
  if (!DC || SkinData->CheckUpdating(false)) return;
  UpdateWndGeometry(this);
  TacBackgroundInfo info;
  QueryWndBgInfo(info, ParentWnd, false);
  const int w = WndSize.cx, h = WndSize.cy;
  if (info.BgType == 2 && info.Bmp) {
    // An empty bitmap means the parent has not built its picture yet, so it is asked to paint. If
    // the bitmap is still empty, the page is left as it is.
    if (info.Bmp->Empty()) SendMessageW(ParentWnd, WM_PAINT, WPARAM(info.Bmp->Canvas()->Handle()), 0);
    if (info.Bmp->Empty()) return;
    BitBlt(DC, 0, 0, w, h, info.Bmp->Canvas()->Handle(), WndPos.X + info.Offset.X, WndPos.Y + info.Offset.Y, SRCCOPY);
  } else if (Page) {
    HBRUSH b = CreateSolidBrush(ColorToRGB(info.Color));
    const RECT all{0, 0, w, h};
    FillRect(DC, &all, b);
    DeleteObject(b);
    // The plain colour would hide the frame along the tabs, so the 3 pixels on that side are taken
    // from the parent's bitmap. With bottom tabs and a page 180 high these are rows 177 to 179.
    if (info.Bmp && Page->PageControl() && Page->PageControl()->PageCount() > 0) {
      HDC src = info.Bmp->Canvas()->Handle();
      switch (TabPosition()) {
        case 0: BitBlt(DC, 0, 0, w, 3, src, WndPos.X + info.Offset.X, WndPos.Y + info.Offset.Y, SRCCOPY); break;
        case 1: BitBlt(DC, 0, h - 3, w, 3, src, WndPos.X, WndPos.Y + h - 3, SRCCOPY); break;
        case 2: BitBlt(DC, 0, 0, 3, h, src, WndPos.X, WndPos.Y, SRCCOPY); break;
        default: BitBlt(DC, w - 3, 0, 3, h, src, WndPos.X + w - 3, WndPos.Y, SRCCOPY); break;
      }
    }
  }
  // The children's drawing may free the page, so it is refreshed only after a true answer.
  if (Page && PaintChildrenToDC(DC, Page, true, TPoint(0, 0))) RefreshChildControls(Page);
}

void TacPageWnd::acWndProc(TMessage& Message) {
  TsCommonData* d = SkinData;
  if (Message.Msg == WM_DESTROY) {
    // The handler outlives its page: nothing of the page may be reached through it afterwards.
    if (!Inherited<TacMainWnd>(Message)) return;
    Page = nullptr;
    if (SkinData) {
      SkinData->FOwnerControl = nullptr;
      SkinData->FOwnerObject = nullptr;
    }
    return;
  }
  if (!d || !d->Skinned()) {
    TacMainWnd::acWndProc(Message);
    return;
  }
  const bool own = Message.LParam == LPARAM(d->SkinManager());
  const bool visible = IsWindowVisible(CtrlHandle) != FALSE;
  switch (Message.Msg) {
    case WM_PAINT:
      if (visible) {
        PAINTSTRUCT ps;
        // BeginPaint sends the erase that fills the page. A DC in WParam is a second target and
        // gets its own drawing.
        BeginPaint(CtrlHandle, &ps);
        if (Message.WParam) AC_WMEraseBKGnd(reinterpret_cast<HDC>(Message.WParam));
        EndPaint(CtrlHandle, &ps);
        Message.Result = 0;
        return;
      }
      break;
    case WM_ERASEBKGND:
      if (visible) {
        AC_WMEraseBKGnd(reinterpret_cast<HDC>(Message.WParam));
        Message.Result = 1;
        return;
      }
      break;
    case WM_NCPAINT:
      return;
    case WM_PRINTCLIENT:
      AC_WMEraseBKGnd(reinterpret_cast<HDC>(Message.WParam));
      Message.Result = SendMessageW(CtrlHandle, WM_PAINT, Message.WParam, Message.LParam);
      return;
    case WM_SKINCOMMAND:
      switch (SkinCommandOf(Message)) {
        case SKC_SKINCHANGED:
          if (own) HandleCommonSkinCommand(Message, d);
          return (void)BroadcastSkinMessage(d->FOwnerControl, CtrlHandle, Message);
        case SKC_SKINREMOVED:
        case SKC_SKINLOADED:
          if (own) {
            HandleCommonMessage(Message, d);
            InvalidateRect(CtrlHandle, nullptr, TRUE);
          }
          if (!BroadcastSkinMessage(d->FOwnerControl, CtrlHandle, Message)) return;
          // After loading, the message ends here; after removal it goes on to the base handler.
          if (SkinCommandOf(Message) == SKC_SKINLOADED) return;
          break;
        case SKC_REFRESH:
          if (d->FUpdating) {
            if (!d->CheckUpdating(true))
              RedrawWindow(CtrlHandle, nullptr, nullptr,
                           RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
            if (Page) RefreshChildControls(Page);
            return;
          }
          break;
        case SKC_ISSKINNED:
          Message.Result = 1;
          return;
        case SKC_ISUPDATING:
          Message.Result = d->FUpdating ? 1 : 0;
          return;
        case SKC_GETBGINFO:
          if (auto* info = reinterpret_cast<TacBackgroundInfo*>(Message.LParam)) {
            UpdateWndGeometry(this);
            QueryWndBgInfo(*info, ParentWnd, info->PleaseDraw);
            // The parent's answer is relative to the parent, so the page adds its own position for
            // whoever asks from inside it: an offset of (10, 5) with the page at (4, 24) becomes
            // (14, 29).
            info->Offset = Moved(info->Offset, Page ? TPoint(Page->Left(), Page->Top()) : WndPos);
          }
          return;
      }
      break;
  }
  if (!Inherited<TacMainWnd>(Message)) return;
  // Only the creation of a child window matters here; its destruction arrives by the same message
  // with another low word.
  if (Message.Msg == WM_PARENTNOTIFY && LOWORD(Message.WParam) == WM_CREATE) AdaptTopParent(CtrlHandle);
}
