/*
 * Paints tool bars from the skin: the framework's TToolBar through its custom-draw events, and a
 * foreign tool bar window by answering its paint messages directly. Both build a cache bitmap of
 * the whole window, border included, and BGChanged says when it must be made again before use.
 * Each button is put together on a bitmap of its own over the matching piece of that cache and
 * then copied out in one go. Button rectangles arrive in client coordinates while the cache is in
 * window coordinates, so the client's offset has to be added wherever the two meet. The framework
 * bar also keeps a hot index and a dropped button between messages, and these must be updated
 * before a button is repainted.
 */
#include "skin/controls/acToolBarWnd.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "platform/win/CommCtrl.h"
#include "platform/win/ListViews.h"
#include "skin/controls/acBtnWnd.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/acAlphaImageList.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sGradient.h"
#include "skin/core/sGraphUtils.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sTextPaint.h"
#include "skin/core/sVclUtils.h"

namespace {

constexpr UINT kCaptionFlags = DT_CENTER | DT_VCENTER | DT_SINGLELINE;

// X and Y are the point of Bmp that lies under the origin of what will be painted, so callers
// working in client coordinates pass the client's corner, and callers already in window
// coordinates pass 0, 0.
TCacheInfo CacheAt(TBitmap* Bmp, int X, int Y) {
  TCacheInfo ci;
  ci.Bmp = Bmp;
  ci.X = X;
  ci.Y = Y;
  ci.Ready = true;
  return ci;
}

// The width of the arrow part of a drop-down button: with a 17 pixel scroll bar it is 15, and a 40
// pixel button keeps 25 for its image and caption.
int DropDownWidth() { return GetSystemMetrics(SM_CXVSCROLL) - 2; }

// The drop-down arrow's look: the skin's arrow glyph, or a small solid arrow in the section's text colour.
void PaintDropArrow(const TacSkinRecords* Skin, TBitmap* Bmp, const TRect& Part, int State, int GlyphY,
                    int TextSection) {
  const TacConstElementData& e = Skin->ConstData.ScrollBtns[asBottom];
  if (Skin->IsValidImgIndex(e.GlyphIndex)) {
    const TsMaskData& m = Skin->ma[size_t(e.GlyphIndex)];
    // A negative GlyphY centres the glyph in the part's height. Sideways, a 6 pixel glyph in a
    // part from 25 to 40 starts at 25 + (15 - 9) / 2 + 2 = 30, which leaves 5 pixels on its left
    // and 4 on its right.
    PaintMaskFrame(Bmp, TPoint(Part.Left + (Part.Width() - (m.Width + 3)) / 2 + 2, GlyphY < 0 ? (Part.Height() - m.Height) / 2 : GlyphY),
                   State, CacheAt(Bmp, 0, 0), m, 1);
    return;
  }
  TColor c = clBtnText;
  if (Skin->IsValidSkinIndex(TextSection)) c = Skin->gd[size_t(TextSection)].Props[State > 0 ? 1 : 0].FontColor.Color;
  // The arrow is 6 by 3 pixels: in a part 15 wide and 22 high that starts at 25, 0 it lands at 29,
  // 9. The colour gets a full top byte, since an RGB value from ColorToRGB has zero there.
  const int x = Part.Left + (Part.Width() - 6) / 2, y = Part.Top + (Part.Height() - 3) / 2;
  PaintSmallArrow(Bmp, TColor(0xFF000000u | uint32_t(ColorToRGB(c))), TRect(x, y, x + 6, y + 3), 3);
}

// A separator: the bar's image under it, and the divider section's line down its middle when the
// skin has the divider's frame. Src is the separator's place in the cache, At its place on the DC.
void PaintSeparator(const TacSkinRecords* Skin, TBitmap* Cache, const TPoint& Src, const TSize& Size, HDC DC,
                    const TPoint& At) {
  // The piece of the bar is copied to a work bitmap first, so the line is laid over the right
  // background and the DC receives the finished separator in a single copy.
  auto w = NewBitmap32(Size.cx, Size.cy);
  BitBlt(w->Canvas()->Handle(), 0, 0, Size.cx, Size.cy, Cache->Canvas()->Handle(), Src.X, Src.Y, SRCCOPY);
  const int divider = Skin->ConstData.Sections[ssDivider];
  if (Skin->IsValidSkinIndex(divider) && Skin->IsValidImgIndex(Skin->gd[size_t(divider)].BorderIndex)) {
    // The line's strip is 4 pixels wide, starts one pixel left of the middle and stays 2 pixels
    // clear of the top and bottom: a separator 8 wide and 22 high gets the strip from 3, 2 to 7,
    // 20.
    const int left = Size.cx / 2 - 1;
    const TRect line(left, 2, left + 4, Size.cy - 2);
    PaintSkinItem(divider, CacheAt(Cache, 0, 0), -1, -1, Skin, w.get(), TPoint(Src.X + line.Left, Src.Y + line.Top),
                  line, 0);
  }
  BitBlt(DC, At.X, At.Y, Size.cx, Size.cy, w->Canvas()->Handle(), 0, 0, SRCCOPY);
}

}  // namespace

// ---- The framework's tool bar ----

TRect TacToolBarVCLWnd::DisplayRect() {
  // The client area in window coordinates. When client and window have the same size there is no
  // border and the corner stays 0, 0; otherwise its real place is looked up. Left and Top are what
  // turns a button's client position into a position in the cache. WndSize must be current, which
  // UpdateWndGeometry sees to.
  RECT c{};
  GetClientRect(CtrlHandle, &c);
  TRect r(c.left, c.top, c.right, c.bottom);
  if (r.Width() != WndSize.cx || r.Height() != WndSize.cy) r = ClientRectInWindow(CtrlHandle);
  return r;
}

// In client coordinates. The rectangle starts out zeroed, so when the bar gives none, as for a
// hidden button, it comes back empty; painting skips it.
TRect TacToolBarVCLWnd::GetButtonRect(int Index) {
  RECT r{};
  if (ToolBar) SendMessageW(CtrlHandle, TB_GETITEMRECT, WPARAM(Index), LPARAM(&r));
  return TRect(r.left, r.top, r.right, r.bottom);
}

// MousePos is in client coordinates. The first button under the point settles the answer: a
// separator or another style that cannot be hot gives -1, just as empty space does.
int TacToolBarVCLWnd::IndexByMouse(const TPoint& MousePos) {
  if (!ToolBar) return -1;
  for (int i = 0; i < ToolBar->ButtonCount(); ++i) {
    if (!GetButtonRect(i).Contains(MousePos)) continue;
    const TToolButtonStyle s = ToolBar->Buttons(i)->Style();
    return s == tbsButton || s == tbsCheck || s == tbsDropDown ? i : -1;
  }
  return -1;
}

// Runs again on every skin change. The program's handlers are saved only the first time; saving
// them again would store our own lambdas as the program's, and UnhookEvents would then put back
// handlers that point at this object.
void TacToolBarVCLWnd::HookEvents() {
  if (!ToolBar) return;
  if (!Hooked) {
    SavedDraw = ToolBar->OnAdvancedCustomDraw;
    SavedDrawButton = ToolBar->OnAdvancedCustomDrawButton;
    Hooked = true;
  }
  ToolBar->OnAdvancedCustomDraw = [this](TToolBar* s, const TRect& r, TCustomDrawStage st, bool& d) {
    OurAdvancedCustomDraw(s, r, st, d);
  };
  ToolBar->OnAdvancedCustomDrawButton = [this](TToolBar* s, TToolButton* b, TCustomDrawState st, TCustomDrawStage sg,
                                               TTBCustomDrawFlags& f, bool& d) {
    OurAdvancedCustomDrawButton(s, b, st, sg, f, d);
  };
}

// Does nothing unless the events are hooked. Without that check a second call would write the
// emptied saved handlers over the program's own.
void TacToolBarVCLWnd::UnhookEvents() {
  if (!ToolBar || !Hooked) return;
  ToolBar->OnAdvancedCustomDraw = SavedDraw;
  ToolBar->OnAdvancedCustomDrawButton = SavedDrawButton;
  SavedDraw = nullptr;
  SavedDrawButton = nullptr;
  Hooked = false;
}

// An owner that is not a TToolBar leaves ToolBar null, and the methods that test it then do
// nothing. The default section is set only when none was chosen before, and a refusal ends the
// set-up before the base class takes its turn.
bool TacToolBarVCLWnd::AfterCreation() {
  HotButtonIndex = -1;
  DroppedButton = nullptr;
  ToolBar = dynamic_cast<TToolBar*>(SkinData->FOwnerControl);
  if (ToolBar) {
    HookEvents();
    if (SkinData->SkinSection().empty() && !SkinData->SetSkinSection("TOOLBAR")) return false;
  }
  return TacMainWnd::AfterCreation();
}

void TacToolBarVCLWnd::RestoreStdParams() {
  // The bar draws itself again, with whatever the application had it draw.
  if (ToolBar && !(ToolBar->ComponentState() & csDestroying)) UnhookEvents();
  TacMainWnd::RestoreStdParams();
}

// The cache covers the window and not just the client area, so the border and the client's
// background come from one image. The geometry is refreshed first because the size and place of
// the picture depend on it, and BGChanged is cleared last, when the cache is complete.
void TacToolBarVCLWnd::PrepareCache() {
  UpdateWndGeometry(this);
  SkinData->PrepareCacheBmp();
  TBitmap* cache = SkinData->FCacheBmp.get();
  cache->SetPixelFormat(pf32bit);
  cache->SetSize(WndSize.cx, WndSize.cy);
  PaintControlItem(*SkinData, SkinData->GetParentCache(), cache, WndPos, TRect(0, 0, WndSize.cx, WndSize.cy), 0, true);
  SkinData->BGChanged = false;
}

// ARect is in client coordinates; the copy adds the client's corner to find the same spot in the
// cache. The clipping set up here would also cut off the painting that follows on this DC, hence
// the save and restore around it.
void TacToolBarVCLWnd::CopyBackground(HDC DC, const TRect& ARect) {
  RefreshBgFromParent(SkinData, 0, 15);
  const int saved = SaveDC(DC);
  IntersectClipRect(DC, ARect.Left, ARect.Top, ARect.Right, ARect.Bottom);
  // Opaque children and graphic ones paint themselves: the background goes only where none stands.
  // Graphic children that show the skin through their images keep the background under them.
  const bool designing = (ToolBar->ComponentState() & csDesigning) != 0;
  const TsSkinManager* m = SkinManagerOf(SkinData->SkinManager());
  if (!m) m = DefaultSkinManager();
  const bool seeThroughGraphics = m && m->Options.GetOption(TacOptions::StdImgTransparency);
  for (int i = 0; i < ToolBar->ControlCount(); ++i) {
    TControl* c = ToolBar->Controls(i);
    const TRect b = c->BoundsRect();
    if (!c->Visible() || !RectOverlaps(ARect, b)) continue;
    const bool graphic = dynamic_cast<TWinControl*>(c) == nullptr;
    // A see-through window child at run time is not cut out, so it gets the bar's image beneath
    // it. An opaque one is cut out, and at design time every visible child in the area is a
    // candidate, except tool buttons, which keep their background.
    if (!(c->ControlStyle.Contains(csOpaque) || graphic || designing)) continue;
    if ((designing && dynamic_cast<TToolButton*>(c)) || (graphic && seeThroughGraphics)) continue;
    ExcludeClipRect(DC, b.Left, b.Top, b.Right, b.Bottom);
  }
  const TRect client = DisplayRect();
  BitBlt(DC, ARect.Left, ARect.Top, ARect.Width(), ARect.Height(), SkinData->FCacheBmp->Canvas()->Handle(),
         client.Left + ARect.Left, client.Top + ARect.Top, SRCCOPY);
  RestoreDC(DC, saved);
}

// Only the pre-paint stage paints; the other stages answer that no default drawing is wanted, so
// nothing goes over the skin. Without a skin the control draws itself as usual.
void TacToolBarVCLWnd::OurAdvancedCustomDraw(TToolBar* Sender, const TRect& ARect, TCustomDrawStage Stage,
                                             bool& DefaultDraw) {
  if (!SkinData->Skinned(true)) {
    DefaultDraw = true;
    return;
  }
  if (SkinData->CheckUpdating(false)) return;
  if (Stage != cdPrePaint) {
    DefaultDraw = false;
    return;
  }
  SkinData->PrepareCacheBmp();
  SkinData->FCacheBmp->Canvas()->Font()->Assign(Sender->Font());
  if (SkinData->BGChanged) PrepareCache();
  HDC dc = Sender->Canvas()->Handle();
  CopyBackground(dc, ARect);
  // A child's paint may free the bar, or the provider or the manager (and this handler with them) alone.
  const TFreeWatch self(Life());
  if (!PaintChildrenToDC(dc, Sender, false, TPoint(0, 0)) || self.Gone()) return;
  RefreshChildControls(Sender);
  const TRect client = DisplayRect();
  // A client rectangle that differs from the window means there is a border. It is cut from the
  // same cache, so it is painted again along with the client area.
  if (client != TRect(0, 0, WndSize.cx, WndSize.cy)) SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
}

void TacToolBarVCLWnd::OurAdvancedCustomDrawButton(TToolBar* Sender, TToolButton* Button, TCustomDrawState State,
                                                   TCustomDrawStage Stage, TTBCustomDrawFlags& Flags,
                                                   bool& DefaultDraw) {
  if (!SkinData->Skinned(true)) {
    DefaultDraw = true;
    return;
  }
  DefaultDraw = false;
  if (Stage != cdPrePaint || !Button) return;
  const bool designing = (Sender->ComponentState() & csDesigning) != 0;
  // On a bar that is not flat the hot button is the one WM_MOUSEMOVE recorded in HotButtonIndex,
  // so it is added here; a flat bar's state is taken as it comes.
  if (!Sender->Flat() && !designing && Button->Index() == HotButtonIndex) State.Include(cdsHot);
  Flags.Include(tbNoEdges);
  Flags.Include(tbNoEtchedEffect);
  const TRect r = GetButtonRect(Button->Index());
  if (r.Width() <= 0 || r.Height() <= 0) return;
  if (SkinData->BGChanged) PrepareCache();
  const TacSkinRecords* skin = SkinData->SkinManager();
  const TRect client = DisplayRect();
  TBitmap* cache = SkinData->FCacheBmp.get();
  if (Button->Style() == tbsSeparator || Button->Style() == tbsDivider) {
    PaintSeparator(skin, cache, TPoint(client.Left + r.Left, client.Top + r.Top), TSize(r.Width(), r.Height()),
                   Sender->Canvas()->Handle(), TPoint(Button->Left(), Button->Top()));
    return;
  }
  auto b = NewBitmap32(r.Width(), r.Height());
  b->Canvas()->Font()->Assign(Sender->Font());
  const bool marked = Button->Marked() || Button->Indeterminate();
  // Being disabled alone must not count as a highlighted state, so it is left out of the test.
  // Only cdsDisabled gives 0, cdsHot gives 1, and cdsDisabled with cdsChecked gives 2.
  TCustomDrawState others = State;
  others.Exclude(cdsDisabled);
  int s = 0;
  if (marked || !others.Empty())
    s = State.Contains(cdsSelected) || State.Contains(cdsChecked) || marked ? 2 : 1;
  // The tool-button section over the bar's image, its border without the drop-down part.
  const int section = skin->ConstData.Sections[ssToolButton];
  const int dropWidth = Button->Style() == tbsDropDown ? DropDownWidth() : 0;
  const int contentWidth = r.Width() - dropWidth;
  // The offsets are split here: ci carries the client's corner and the button's own corner is
  // passed beside it. The border mask further down gets both added together, as it takes no
  // separate point.
  const TCacheInfo ci = CacheAt(cache, client.Left, client.Top);
  const TPoint at(r.Left, r.Top);
  PaintSectionBg(section, ci, s, TRect(0, 0, r.Width(), r.Height()), at, b.get(), skin, -1, -1, clFuchsia);
  if (skin->IsValidSkinIndex(section) && skin->IsValidImgIndex(skin->gd[size_t(section)].BorderIndex))
    PaintMask(b.get(), TRect(0, 0, contentWidth, r.Height()), CacheAt(cache, client.Left + r.Left, client.Top + r.Top),
              skin->ma[size_t(skin->gd[size_t(section)].BorderIndex)], s, true);
  const String caption = Button->Caption();
  if (Sender->ShowCaptions() && !caption.empty()) {
    TCanvas* c = b->Canvas();
    TRect t;
    if (Sender->List()) {
      const bool image = Sender->Images() && Button->ImageIndex() >= 0;
      t = TRect(image ? ImageListWidth(Sender->Images()) + 6 : 1, 2, contentWidth - 2, r.Height() - 2);
    } else {
      // The text rectangle is kept slightly wider than the text. With 60 pixels of content and a
      // 40 pixel caption, d is 10 and the rectangle runs from 9 to 52. Under a 16 pixel image in a
      // button 40 high with 13 pixel text, m is 4 and the text takes 23 to 36, exactly its own
      // height.
      const int d = (contentWidth - c->TextWidth(caption)) / 2;
      if (TCustomImageList* images = Sender->Images()) {
        // Below the images.
        const int ih = ImageListHeight(images), m = (r.Height() - ih - c->TextHeight("A") - 3) / 2;
        t = TRect(d - 1, m + ih + 3, contentWidth - d + 2, r.Height() - m);
      } else {
        const int m = (r.Height() - c->TextHeight("A")) / 2;
        t = TRect(d - 1, m, contentWidth - d + 2, r.Height() - m);
      }
    }
    if (s == 2 && ShiftContentOnClickOf(skin)) t = OffsetRectCopy(t, 1, 1);
    SetBkMode(c->Handle(), TRANSPARENT);
    // The text colours of the section that shows in this state (a see-through state shows another's).
    const int textSection = GetControlStateSection(Button, section, skin, s);
    DrawSkinText(c, caption, true, skin, s > 0 ? 1 : 0, textSection >= 0 ? textSection : section, kCaptionFlags, t);
  }
  // The index is checked against the list's length too, since a button may name an image its list
  // does not have.
  if (Sender->Images() && Button->ImageIndex() >= 0 && Button->ImageIndex() < ImageListCount(Sender->Images())) {
    DrawToolButtonGlyph(Sender, Button, State, b.get());
  }
  if (Button->Style() == tbsDropDown) {
    // Pressed while its menu shows: the bar says when that menu closed.
    const bool dropped = Button == DroppedButton && Button->DropdownMenu();
    const int a = dropped || Button->Down() ? 2 : State.Contains(cdsHot) ? 1 : 0;
    const TRect part(contentWidth, 0, r.Width(), r.Height());
    const TacConstElementData& e = skin->ConstData.ScrollBtns[asBottom];
    if (skin->IsValidImgIndex(e.MaskIndex)) PaintMask(b.get(), part, ci, skin->ma[size_t(e.MaskIndex)], a, true);
    const int glyph = e.GlyphIndex;
    const int glyphY = skin->IsValidImgIndex(glyph) ? (Sender->ButtonHeight() - skin->ma[size_t(glyph)].Height) / 2 : -1;
    PaintDropArrow(skin, b.get(), part, a, glyphY, SkinData->SkinIndex);
  }
  if (!Button->Enabled() || Button->Indeterminate()) {
    // Faded toward the bar's background under the button.
    CopyBitmapKeyed(b.get(), 0, 0, clFuchsia, DefDisabledBlend,
                    TRect(client.Left + r.Left, client.Top + r.Top, client.Left + r.Right - 1, client.Top + r.Bottom - 1),
                    cache);
  }
  BitBlt(Sender->Canvas()->Handle(), Button->Left(), Button->Top(), r.Width(), r.Height(), b->Canvas()->Handle(), 0, 0,
         SRCCOPY);
}

// Paints one button outside the normal paint cycle by lending the bar's canvas a DC. The state
// passed is empty, so the look comes from what the draw handler finds itself: HotButtonIndex,
// DroppedButton and the button's own marks. Set those before calling.
void TacToolBarVCLWnd::RepaintButton(int Index) {
  if (!ToolBar || Index < 0 || Index >= ToolBar->ButtonCount()) return;
  TToolButton* button = ToolBar->Buttons(Index);
  if (!button->Visible()) return;
  HDC dc = GetDC(CtrlHandle);
  const int saved = SaveDC(dc);
  auto* canvas = static_cast<TControlCanvas*>(ToolBar->Canvas());
  canvas->SetPaintHandle(dc);
  TTBCustomDrawFlags flags;
  flags.Include(tbNoEdges);
  flags.Include(tbNoEtchedEffect);
  bool defaultDraw = false;
  OurAdvancedCustomDrawButton(ToolBar, button, TCustomDrawState(), cdPrePaint, flags, defaultDraw);
  // The canvas must give up the DC before it is released, or it would go on holding a handle that
  // is no longer valid.
  canvas->SetPaintHandle(nullptr);
  RestoreDC(dc, saved);
  ReleaseDC(CtrlHandle, dc);
}

// Paints the border only: the client area is cut out of the clipping and the whole cache is copied
// over the rest. A DC handed in by the caller stays the caller's; only one obtained here is
// released.
void TacToolBarVCLWnd::WMNCPaint(HDC aDC) {
  if (SkinData->CheckUpdating(false)) return;
  UpdateWndGeometry(this);
  const TRect client = DisplayRect();
  if (client == TRect(0, 0, WndSize.cx, WndSize.cy)) return;
  HDC dc = aDC ? aDC : GetWindowDC(CtrlHandle);
  if (SkinData->BGChanged) PrepareCache();
  const int saved = SaveDC(dc);
  ExcludeClipRect(dc, client.Left, client.Top, client.Right, client.Bottom);
  BitBlt(dc, 0, 0, WndSize.cx, WndSize.cy, SkinData->FCacheBmp->Canvas()->Handle(), 0, 0, SRCCOPY);
  RestoreDC(dc, saved);
  if (!aDC) ReleaseDC(CtrlHandle, dc);
}

void TacToolBarVCLWnd::acWndProc(TMessage& Message) {
  TsCommonData* d = SkinData;
  if (!d) {
    TacMainWnd::acWndProc(Message);
    return;
  }
  // Skin commands carry the skin manager they concern in LParam; a removal or a load for another
  // manager must not touch this bar's hooks or its dropped button.
  const bool own = Message.LParam == LPARAM(d->SkinManager());
  if (Message.Msg == WM_SKINCOMMAND) {
    switch (SkinCommandOf(Message)) {
      case SKC_SKINCHANGED:
        HookEvents();
        break;
      case SKC_SKINREMOVED:
        if (own) {
          UnhookEvents();
          DroppedButton = nullptr;
        }
        break;
      case SKC_SKINLOADED:
        if (own) DroppedButton = nullptr;
        break;
      // Nothing is built on request: the painting methods make the cache when they find BGChanged
      // set.
      case SKC_PREPARECACHE:
        return;
      case SKC_GETBGINFO:
        if (auto* info = reinterpret_cast<TacBackgroundInfo*>(Message.LParam)) {
          UpdateWndGeometry(this);
          d->FillBgInfo(*info, d->CurrentState(), CtrlHandle);
          const TRect client = DisplayRect();
          // Children ask for the background by client position, but the cache starts at the
          // window's corner: with a 2 pixel border the offset grows by 2, 2.
          info->Offset = TPoint(info->Offset.X + client.Left, info->Offset.Y + client.Top);
        }
        return;
      default:
        if (HandlerAnswer(Message) || HandleCommonSkinCommand(Message, d)) return;
    }
  }
  const bool skinned = d->Skinned();
  if (skinned) {
    switch (Message.Msg) {
      case WM_PAINT:
        // Even while updates are held back the window has to be validated, because Windows keeps
        // sending WM_PAINT as long as an invalid region remains.
        if (d->CheckUpdating(false)) {
          ValidateByEmptyPaint(CtrlHandle);
          return;
        }
        break;
      case WM_ERASEBKGND:
        Message.Result = 1;
        return;
      case WM_NCPAINT:
        if (!WindowAnimationActive) WMNCPaint(nullptr);
        return;
      // The border is printed first, with the DC's origin at the window's corner. Then the origin
      // moves to the client's corner and the bar is sent WM_PAINT with the DC in WParam, so its
      // usual custom drawing lands inside the border. FUpdating is cleared so that a held-back
      // update does not leave the print empty.
      case WM_PRINTCLIENT: {
        d->FUpdating = false;
        if (d->BGChanged) PrepareCache();
        HDC dc = reinterpret_cast<HDC>(Message.WParam);
        const TRect client = DisplayRect();
        WMNCPaint(dc);
        const int saved = SaveDC(dc);
        SetViewportOrgEx(dc, client.Left, client.Top, nullptr);
        IntersectClipRect(dc, 0, 0, client.Width(), client.Height());
        SendMessageW(CtrlHandle, WM_PAINT, Message.WParam, 0);
        RestoreDC(dc, saved);
        return;
      }
      case CN_NOTIFY: {
        auto* nm = reinterpret_cast<NMTOOLBARW*>(Message.LParam);
        // The notice comes before the button is gone, so the count still includes it. With 5
        // buttons a hot index of 4 would be past the end afterwards and is dropped, while 3 still
        // names a button.
        if (nm && nm->hdr.code == TBN_DELETINGBUTTON && HotButtonIndex >= int(SendMessageW(CtrlHandle, TB_BUTTONCOUNT, 0, 0)) - 1)
          HotButtonIndex = -1;
        if (nm && nm->hdr.code == TBN_DROPDOWN) {
          const int index = int(SendMessageW(CtrlHandle, TB_COMMANDTOINDEX, WPARAM(nm->iItem), 0));
          TBBUTTON tb;
          if (index >= 0 && SendMessageW(CtrlHandle, TB_GETBUTTON, WPARAM(index), LPARAM(&tb))) {
            // The button object is read from the item's data. It is recorded before the repaint,
            // which shows the arrow pressed, and before the message goes on to the inherited
            // handling.
            DroppedButton = reinterpret_cast<TToolButton*>(tb.dwData);
            RepaintButton(index);
          }
        }
        break;
      }
    }
  }
  if (HandleCommonMessage(Message, d)) return;
  // A false answer ends the method at once, before any member is read again. What follows
  // therefore runs after the control has done its own work and only while this handler is still in
  // use.
  if (!Inherited<TacMainWnd>(Message)) return;
  if (!skinned || !ToolBar || Destroyed) return;
  const bool tracking = !ToolBar->Flat() && !(ToolBar->ComponentState() & csDesigning);
  switch (Message.Msg) {
    case WM_SIZE:
      if (!d->GetUpdating()) RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE);
      break;
    case WM_MOUSEMOVE: {
      if (!tracking) break;
      const int i = IndexByMouse(TPoint(GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)));
      if (i == HotButtonIndex || (i >= 0 && !ToolBar->Buttons(i)->Enabled())) break;
      // The new index is stored before either repaint, because the draw handler compares against
      // it: the old button then comes out normal and the new one hot. Buttons that are down are
      // skipped, as pressed wins over hot. The old index is checked again since buttons may have
      // been removed meanwhile.
      const int old = HotButtonIndex;
      HotButtonIndex = i;
      if (old >= 0 && old < ToolBar->ButtonCount() && !ToolBar->Buttons(old)->Down()) RepaintButton(old);
      if (i >= 0 && !ToolBar->Buttons(i)->Down()) RepaintButton(i);
      break;
    }
    case CN_DROPDOWNCLOSED:
      if (DroppedButton) {
        // The field is emptied before the repaint, which would otherwise still draw the arrow
        // pressed; the local pointer keeps the button for it.
        TToolButton* b = DroppedButton;
        HotButtonIndex = -1;
        DroppedButton = nullptr;
        RepaintButton(b->Index());
      }
      break;
    case CM_MOUSELEAVE: {
      if (!tracking) break;
      const int old = HotButtonIndex;
      HotButtonIndex = -1;
      if (old >= 0 && old < ToolBar->ButtonCount() && !ToolBar->Buttons(old)->Down()) RepaintButton(old);
      break;
    }
  }
}

// ---- A foreign tool bar ----

int TacToolBarWnd::Count() { return int(ProcessMessage(TB_BUTTONCOUNT, 0, 0)); }

TRect TacToolBarWnd::GetButtonRect(int Index) {
  RECT r{};
  ProcessMessage(TB_GETITEMRECT, WPARAM(Index), LPARAM(&r));
  return TRect(r.left, r.top, r.right, r.bottom);
}

String TacToolBarWnd::ButtonText(int Id) {
  // Asked without a buffer, the message answers the text's length. Zero or less covers both a
  // button without text and a failed query, and DrawBtn treats either as having no caption.
  const LRESULT n = ProcessMessage(TB_GETBUTTONTEXTW, WPARAM(Id), 0);
  if (n <= 0) return String();
  std::vector<char> text(size_t(n) + 1, '\0');
  const LRESULT got = ProcessMessage(TB_GETBUTTONTEXTW, WPARAM(Id), LPARAM(text.data()));
  return String(text.data(), size_t(std::clamp<LRESULT>(got, 0, n)));
}

// A section that is already set is kept. Otherwise a bar with the wrapping style gets "BAR" and
// the others get "TRANSPARENT"; if that cannot be set, the base class is not called.
bool TacToolBarWnd::AfterCreation() {
  if (SkinData->SkinSection().empty() &&
      !SkinData->SetSkinSection((GetWindowLongPtrW(CtrlHandle, GWL_STYLE) & TBSTYLE_WRAPABLE) ? "BAR" : "TRANSPARENT"))
    return false;
  return TacMainWnd::AfterCreation();
}

// Returns false when the cache could not be made, and callers must then stop without using it.
// ClientRect and BorderWidth are refreshed only together with the cache, so a change of size has
// to set BGChanged or they go stale. The border is half the difference in height: a window 40 high
// with a client of 36 gives 2.
bool TacToolBarWnd::PrepareCache() {
  UpdateWndGeometry(this);
  if (!SkinData->BGChanged) return true;
  RECT c{};
  GetClientRect(CtrlHandle, &c);
  ClientRect = TRect(c.left, c.top, c.right, c.bottom);
  if (!PrepareCtrlCache(SkinData, CtrlHandle, DlgMode, this)) return false;
  FillCacheCorners(SkinData, 0, this);
  BorderWidth = (WndSize.cy - ClientRect.Height()) / 2;
  SkinData->BGChanged = false;
  return true;
}

// Bmp is laid out like the window, so every client rectangle is moved in by the border, by the
// same amount on both axes.
void TacToolBarWnd::DrawButtons(TBitmap* Bmp) {
  const int n = Count();
  for (int i = 0; i < n; ++i)
    DrawBtn(i, OffsetRectCopy(GetButtonRect(i), BorderWidth, BorderWidth), Bmp->Canvas()->Handle());
}

void TacToolBarWnd::DrawBtn(int Index, const TRect& R, HDC DC) {
  TBBUTTON b;
  if (!ProcessMessage(TB_GETBUTTON, WPARAM(Index), LPARAM(&b)) || R.Width() <= 0 || R.Height() <= 0) return;
  const TacSkinRecords* skin = SkinData->SkinManager();
  if (!skin) return;
  TBitmap* cache = SkinData->FCacheBmp.get();
  if (b.fsStyle & BTNS_SEP) {
    PaintSeparator(skin, cache, R.TopLeft(), TSize(R.Width(), R.Height()), DC, R.TopLeft());
    return;
  }
  auto w = NewBitmap32(R.Width(), R.Height());
  const TCacheInfo ci = CacheAt(cache, 0, 0);
  const bool enabled = (b.fsState & TBSTATE_ENABLED) != 0;
  int s = 0, shift = 0;
  // Pressed and checked count only on an enabled button; a disabled one stays at state 0 and is
  // faded at the end. The shift of one pixel moves image and caption together.
  if (enabled && (b.fsState & (TBSTATE_PRESSED | TBSTATE_CHECKED))) {
    s = 2;
    shift = 1;
  } else if (enabled) {
    // No hot index is kept for this kind of bar: the cursor's place is read at each paint and
    // compared with the button in screen coordinates.
    const TPoint cursor = SafeGetCursorPos();
    // R is in window coordinates already (the client's place in the window added).
    s = OffsetRectCopy(R, WndRect.Left, WndRect.Top).Contains(cursor) ? 1 : 0;
  }
  const int section = skin->ConstData.Sections[ssToolButton];
  PaintSkinItem(section, ci, -1, -1, skin, w.get(), R.TopLeft(), TRect(0, 0, R.Width(), R.Height()), s);
  const String caption = ButtonText(b.idCommand);
  HIMAGELIST images = reinterpret_cast<HIMAGELIST>(ProcessMessage(TB_GETIMAGELIST, 0, 0));
  int cx = 0, cy = 0;
  const bool icon = b.iBitmap >= 0 && images && ImageList_GetIconSize(images, &cx, &cy);
  HDC wdc = w->Canvas()->Handle();
  if (icon) {
    // The images go over the button's own face.
    ImageList_SetBkColor(images, CLR_NONE);
    const int glyph = skin->ConstData.ScrollBtns[asBottom].GlyphIndex;
    const bool whole = (b.fsStyle & BTNS_WHOLEDROPDOWN) != 0;
    // Centred only on a plain button without a caption; under the top edge otherwise.
    int x = (R.Width() - cx) / 2 + shift, y = caption.empty() && !whole ? (R.Height() - cy) / 2 + shift : shift + 4;
    // A button that is all drop-down shows the arrow as well, and the image moves left to make
    // room. In a button 60 wide without a caption, with an 8 pixel arrow and a 16 pixel image, the
    // arrow starts at 51 and the image at 18.
    if (whole && skin->IsValidImgIndex(glyph)) {
      const TsMaskData& m = skin->ma[size_t(glyph)];
      const TPoint at = caption.empty() ? TPoint(R.Width() - m.Width - shift - 1, (R.Height() - m.Height) / 2 + shift)
                                        : TPoint((R.Width() - m.Width) / 2 + shift, (R.Height() - m.Height) / 2 + shift);
      PaintMaskFrame(w.get(), at, s, CacheAt(w.get(), 0, 0), m, 1);
      x = (R.Width() - cx - m.Width) / 2 + shift;
      y = shift + 4;
    }
    ImageList_Draw(images, b.iBitmap, wdc, x, y, ILD_NORMAL);
  }
  if (!caption.empty()) {
    SelectCacheFont(this);
    TCanvas* c = w->Canvas();
    c->Font()->Assign(cache->Canvas()->Font());
    SetBkMode(c->Handle(), TRANSPARENT);
    // The caption starts below the image: a 16 pixel image gives a top of 20, no image gives 2,
    // and a pressed button adds 1 to every side.
    const TRect t(shift + 2, (icon ? cy + 2 : 0) + shift + 2, R.Width() + shift - 2, R.Height() + shift - 2);
    // At rest the text takes its colours from the bar's own section; hot or pressed it takes the
    // highlighted set of the tool-button section.
    const int textSection = s == 0 ? SkinData->SkinIndex : section;
    const int colors = s > 0 ? 1 : 0;
    // Three words or more: the last two form a second line.
    std::vector<String> words;
    std::istringstream in(caption);
    for (String word; in >> word;) words.push_back(word);
    if (words.size() >= 3) {
      String first, second;
      // "Add to Favorites bar" becomes "Add to" over "Favorites bar". Words are joined again with
      // single spaces, so extra blanks in the caption disappear.
      for (size_t i = 0; i < words.size(); ++i) {
        String& line = i + 2 < words.size() ? first : second;
        if (!line.empty()) line += ' ';
        line += words[i];
      }
      const int h = c->TextHeight("A");
      DrawSkinText(c, first, true, skin, colors, textSection, DT_CENTER | DT_SINGLELINE, TRect(t.Left, t.Top, t.Right, t.Top + h));
      DrawSkinText(c, second, true, skin, colors, textSection, DT_END_ELLIPSIS,
                   TRect(t.Left, t.Top + h, t.Right, t.Bottom));
    } else {
      DrawSkinText(c, caption, true, skin, colors, textSection, DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_END_ELLIPSIS, t);
    }
  }
  // R is already in window coordinates and so matches the cache directly; the framework bar has to
  // add the client's corner at this point.
  if (!enabled)
    CopyBitmapKeyed(w.get(), 0, 0, clFuchsia, DefDisabledBlend, TRect(R.Left, R.Top, R.Right - 1, R.Bottom - 1), cache);
  BitBlt(DC, R.Left, R.Top, R.Width(), R.Height(), wdc, 0, 0, SRCCOPY);
}

// The buttons are drawn on a copy, because the cache must remain plain background: it is read
// again beneath each button and at the next paint.
void TacToolBarWnd::AC_WMPrint(HDC DC) {
  if (!PrepareCache()) return;
  TBitmap* cache = SkinData->FCacheBmp.get();
  auto b = NewBitmap32(cache->Width(), cache->Height());
  BitBlt(b->Canvas()->Handle(), 0, 0, cache->Width(), cache->Height(), cache->Canvas()->Handle(), 0, 0, SRCCOPY);
  DrawButtons(b.get());
  // GDI drawing does not maintain the alpha channel, so the finished picture is made opaque as a
  // whole.
  SetAlphaInRect(b.get(), TRect(0, 0, b->Width(), b->Height()), 255, int32_t(0x1FFFFFFF));
  HDC dc = DC ? DC : GetDC(CtrlHandle);
  // Only the client part is copied: with a border of 2, a picture of 100 by 30 gives 96 by 26
  // pixels taken from 2, 2.
  BitBlt(dc, 0, 0, b->Width() - 2 * BorderWidth, b->Height() - 2 * BorderWidth, b->Canvas()->Handle(), BorderWidth,
         BorderWidth, SRCCOPY);
  if (!DC) ReleaseDC(CtrlHandle, dc);
}

// Only a bar with the client-edge style has its border painted here. The strip's width is half the
// difference between window and client width, so ClientRect must come from a finished
// PrepareCache.
void TacToolBarWnd::AC_WMNCPaint() {
  if (!(GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) || SkinData->CheckUpdating(false)) return;
  if (!PrepareCache()) return;
  HDC dc = GetWindowDC(CtrlHandle);
  const int saved = SaveDC(dc);
  CopyBorderStrips(dc, 0, 0, WndSize.cx, WndSize.cy, SkinData->FCacheBmp->Canvas()->Handle(), 0, 0,
                   (WndSize.cx - ClientRect.Width()) / 2);
  RestoreDC(dc, saved);
  ReleaseDC(CtrlHandle, dc);
}

void TacToolBarWnd::acWndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_PAINT:
      if (IsWindowVisible(CtrlHandle)) {
        PAINTSTRUCT ps;
        const HWND wnd = CtrlHandle;  // the parent's paint, as the cache is made, may free this handler
        // BeginPaint comes before the update check, so the window is validated even when nothing
        // is drawn. When WParam holds no DC, AC_WMPrint gets its own and paints the whole client
        // area.
        BeginPaint(wnd, &ps);
        if (!SkinData->CheckUpdating(false)) AC_WMPrint(reinterpret_cast<HDC>(Message.WParam));
        EndPaint(wnd, &ps);
        Message.Result = 0;
        return;
      }
      break;
    case WM_ERASEBKGND:
      Message.Result = 1;
      return;
    case WM_NCPAINT:
      AC_WMNCPaint();
      return;
    case WM_PRINTCLIENT:
      AC_WMPrint(reinterpret_cast<HDC>(Message.WParam));
      return;
  }
  if (!Inherited<TacMainWnd>(Message)) return;
  // Besides the size, a move matters too, as the cached background depends on where the bar stands
  // on its parent. The cache is marked stale before the redraw, which runs at once and would
  // otherwise use the old picture.
  if ((Message.Msg == WM_SIZE || Message.Msg == WM_WINDOWPOSCHANGED) && !Destroyed) {
    SkinData->BGChanged = true;
    RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  }
}
