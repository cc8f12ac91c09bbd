/*
 * Paints combo boxes, their drop-down lists and combos with a child list box in the colours and
 * images of the current skin. Window messages enter through acWndProc, which paints over what the
 * window drew itself, or answers the message alone, and passes the rest to the edit handler
 * beneath. The combo composes its look in a cached bitmap held by its skin record; setting
 * BGChanged marks that bitmap stale before a repaint. The list gets its own handler the first time
 * it asks the combo for its colours, and the combo owns that handler until it releases it. Calls
 * into owner or default code may end a handler, so a false result means that the caller must
 * return without touching its members.
 */
#include "skin/controls/acComboWnd.h"

#include <algorithm>

#include "platform/vcl/StdCtrls.h"
#include "skin/controls/acBtnWnd.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/acGlow.h"
#include "skin/core/sGradient.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sTextPaint.h"
#include "skin/core/sVclUtils.h"

namespace {

// Width in pixels of the border strips copied from the cache, and also the inset of the text field
// from the window's edge.
constexpr int kComboEdge = 3;
constexpr UINT CM_TEXTCHANGED_MSG = 0xB012, CM_EXIT_MSG = 0xB01B, CM_ITEMCHANGED_MSG = 0xB037;
constexpr UINT kRedrawNow = RDW_INVALIDATE | RDW_ERASE | RDW_NOCHILDREN | RDW_UPDATENOW | RDW_FRAME;

bool Visible(HWND Wnd) { return Wnd && IsWindowVisible(Wnd); }

}  // namespace

// ---- The combo box ----

TacComboBoxWnd::~TacComboBoxWnd() {
  // The list's handler goes first, while the rest of the combo's handler still stands; the brush
  // lent to the list goes after it.
  ReleaseList(false);
  if (FListBrush) DeleteObject(FListBrush);
}

// A section chosen beforehand is kept; "COMBOBOX" is only the default. A false result from setting
// the section ends the creation at once, before the base step.
bool TacComboBoxWnd::AfterCreation() {
  LBoxOpening = false;
  if (SkinData->SkinSection().empty() && !SkinData->SetSkinSection("COMBOBOX")) return false;
  return TacEditWnd::AfterCreation();
}

// Lets go of the list's handler and forgets its window, so that a later colour request can adopt a
// list again. With PlainBorder the sizing frame is first swapped for a thin border, which is
// skipped if the window has already gone.
void TacComboBoxWnd::ReleaseList(bool PlainBorder) {
  if (ListSW) {
    if (PlainBorder && IsWindow(FListHandle)) {
      const LONG_PTR s = GetWindowLongPtrW(FListHandle, GWL_STYLE);
      SetWindowLongPtrW(FListHandle, GWL_STYLE, (s & ~LONG_PTR(WS_THICKFRAME)) | WS_BORDER);
    }
    ReleaseWndHandler(FListHandle, true, false, ListSW);
  }
  FListHandle = nullptr;
}

void TacComboBoxWnd::RestoreStdParams() {
  // The list goes back with its combo.
  ReleaseList(false);
  TacEditWnd::RestoreStdParams();
}

// Keeps one brush and makes a new one only when the colour changes. The handler owns it: it is
// handed out as a message result and must outlive that message, so a caller must not delete it.
HBRUSH TacComboBoxWnd::ListBrush(TColor Color) {
  if (!FListBrush || FListBrushColor != Color) {
    if (FListBrush) DeleteObject(FListBrush);
    FListBrush = CreateSolidBrush(ColorToRGB(Color));
    FListBrushColor = Color;
  }
  return FListBrush;
}

// True when the owner is a combo box control whose items and events can be used directly. A bare
// window without such a control gives false, and its items are then left to the default drawing.
bool TacComboBoxWnd::EasyComboBox() const {
  return dynamic_cast<TCustomComboBox*>(SkinData ? SkinData->FOwnerControl : nullptr) != nullptr;
}

// Works before the list has been adopted too, by asking the combo for its list window. A simple
// combo's list is a permanent part of it, so that kind gives false and its button is not drawn as
// pressed.
bool TacComboBoxWnd::ListShown() const {
  HWND list = FListHandle;
  if (!list) {
    COMBOBOXINFO info;
    if (GetComboBoxInfo(CtrlHandle, &info)) list = info.hwndList;
  }
  return Kind() != CBS_SIMPLE && Visible(list);
}

// Gives the button in window coordinates, not client ones, so it fits a window DC. For a 120 x 24
// window, a scroll width of 17 and a margin of 1, the width is 19 and the left edge 120 - 19 - 1 =
// 100, which gives (100, 1, 119, 23). In dialog mode a simple combo gets a button of zero width.
TRect TacComboBoxWnd::ButtonRect() {
  RECT wr{};
  GetWindowRect(CtrlHandle, &wr);
  const int w = wr.right - wr.left, h = wr.bottom - wr.top;
  int width;
  if (DlgMode && Kind() != CBS_DROPDOWNLIST)
    width = Kind() == CBS_DROPDOWN ? GetScrollWidth(SkinManager) : 0;
  else
    width = GetScrollWidth(SkinManager) + 2;
  const TacSkinRecords* skin = SkinData ? SkinData->SkinManager() : nullptr;
  const int m = skin ? skin->CommonSkinData.ComboBoxMargin : 0;
  // With right-to-left reading the button moves to the left edge, and PaintText moves the text to
  // its other side.
  const int left = (GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE) & WS_EX_RTLREADING) ? m : w - width - m;
  return TRect(left, m, left + width, h - m);
}

// Despite its name this is the height of the glyph, not of the button's rectangle; 16 stands in
// when the skin has no such image.
int TacComboBoxWnd::ButtonHeight() {
  const TacSkinRecords* skin = SkinData ? SkinData->SkinManager() : nullptr;
  const int g = skin ? skin->ConstData.ComboBtn.GlyphIndex : -1;
  return skin && skin->IsValidImgIndex(g) ? MaskSize(skin->ma[size_t(g)]).Y : 16;
}

// Draws the button on a scratch copy of the cache and copies just the button's rectangle to DC.
// The cache itself stays free of the button, so a change of state needs no rebuilding of it.
// Without a cache or a skin nothing is drawn.
void TacComboBoxWnd::PaintButton(HDC DC) {
  TsCommonData* d = SkinData;
  TBitmap* cache = d ? d->FCacheBmp.get() : nullptr;
  const TacSkinRecords* skin = d ? d->SkinManager() : nullptr;
  if (cache && skin && cache->Width() > 0 && cache->Height() > 0) {
    // An open list wins over the hover look: 2 while the list shows, 1 when the combo is hot or is
    // the active control, else 0.
    const int state = ListShown() ? 2 : (d->CurrentState() != 0 || ManagerActiveControl() == CtrlHandle) ? 1 : 0;
    std::unique_ptr<TBitmap> bmp = NewBitmapLike(cache);
    BitBlt(bmp->Canvas()->Handle(), 0, 0, cache->Width(), cache->Height(), cache->Canvas()->Handle(), 0, 0, SRCCOPY);
    const TRect br = ButtonRect();
    const TacConstElementData& btn = skin->ConstData.ComboBtn;
    // The scratch copy serves as its own background, so the skin's parts are laid over the pixels
    // just copied from the cache.
    TCacheInfo self;
    self.Bmp = bmp.get();
    self.Ready = true;
    if (skin->IsValidSkinIndex(btn.SkinIndex))
      PaintSkinItem(btn.SkinIndex, self, btn.BGIndex[0], btn.BGIndex[1], skin, bmp.get(), TPoint(0, 0), br, state);
    if (!skin->IsValidImgIndex(btn.GlyphIndex)) {
      TColor color = 0;
      if (skin->IsValidSkinIndex(btn.SkinIndex))
        color = skin->gd[size_t(btn.SkinIndex)].Props[size_t(std::min(state, 2))].FontColor.Color;
      PaintSmallArrow(bmp.get(), color, br, asBottom);
    } else {
      const TsMaskData& glyph = skin->ma[size_t(btn.GlyphIndex)];
      // Centred across the button but down the whole window: a 9 pixel wide glyph in a 19 pixel
      // button starts 5 pixels in, and a 16 pixel high one in a 24 pixel window starts at 4.
      const TPoint at(br.Left + (br.Width() - MaskSize(glyph).X) / 2, (WndSize.cy - ButtonHeight()) / 2);
      PaintMaskFrame(bmp.get(), at, state, self, glyph, 1);
    }
    BitBlt(DC, br.Left, br.Top, br.Width(), br.Height(), bmp->Canvas()->Handle(), br.Left, br.Top, SRCCOPY);
  }
  if (d && !MouseInWindow(CtrlHandle) && d->GlowID >= 0) HideGlow(d->GlowID, false);
}

// Brings the glow in line with the mouse and then draws the button straight to the window. False
// means that the handler went during the glow update; the caller must then return without using
// it.
bool TacComboBoxWnd::RepaintButton() {
  TsCommonData* d = SkinData;
  if (!d) return true;
  if (MouseInWindow(CtrlHandle) && Kind() != CBS_SIMPLE) {
    const TsSkinManager* m = SkinManagerOf(d->SkinManager());
    // The watch has to exist before the glow update starts, since it reports whether this handler
    // went during that call.
    const TCallOutWatch watch(*this);
    if (!d->UpdateGlow(false, CtrlHandle, -1, m && m->Effects.AllowAnimation, 255) || watch.Gone()) return false;
  } else if (d->GlowID >= 0) {
    HideGlow(d->GlowID, false);
  }
  HDC dc = GetWindowDC(CtrlHandle);
  PaintButton(dc);
  ReleaseDC(CtrlHandle, dc);
  return true;
}

// Writes the combo's text into the cache: the selected item's, or the window's own text when
// nothing is selected, as with text typed into the edit field.
void TacComboBoxWnd::PaintText() {
  TsCommonData* d = SkinData;
  TBitmap* cache = d->FCacheBmp.get();
  if (!cache) return;
  TCanvas* c = cache->Canvas();
  SelectCacheFont(this);
  const TRect br = ButtonRect();
  TRect r(kComboEdge, kComboEdge, br.Left, WndSize.cy - kComboEdge);
  if (GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE) & WS_EX_RTLREADING)
    r = TRect(br.Right, kComboEdge, WndSize.cx - kComboEdge, WndSize.cy - kComboEdge);
  String text;
  const LRESULT cur = SendMessageW(CtrlHandle, CB_GETCURSEL, 0, 0);
  if (cur != CB_ERR) {
    const LRESULT n = SendMessageW(CtrlHandle, CB_GETLBTEXTLEN, WPARAM(cur), 0);
    if (n != CB_ERR && n >= 0) {
      // The reported length leaves out the terminating zero, so the buffer gets one more. For a
      // text of 5 the buffer is 6, and it is then cut to the count really copied, at most 5; a
      // failed read leaves an empty text.
      text.assign(size_t(n) + 1, '\0');
      const LRESULT got = SendMessageW(CtrlHandle, CB_GETLBTEXT, WPARAM(cur), LPARAM(text.data()));
      text.resize(got == CB_ERR ? 0 : size_t(std::clamp<LRESULT>(got, 0, n)));
    }
  } else {
    text = WindowText(CtrlHandle);
  }
  // Only a drop-down list with the focus shows its field as selected. Its text moves by one pixel
  // each way to stay clear of the dotted focus rectangle.
  const bool focusedList = Kind() == CBS_DROPDOWNLIST && GetFocus() == CtrlHandle;
  HDC dc = c->Handle();
  if (focusedList) {
    const RECT fr{r.Left, r.Top, r.Right, r.Bottom};
    FillRect(dc, &fr, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, ColorToRGB(clHighlightText));
  }
  const int k = focusedList ? 1 : 0;
  SetBkMode(dc, TRANSPARENT);
  CanvasTextRect(c, r, r.Left + k, r.Top + k, text);
  if (focusedList) DrawDottedFocusRect(c, r, clHighlightText, clNone);
}

// The cache of a simple combo covers just the edit field above the list: an item height of 16
// gives a bitmap 24 high, whatever the window's height.
void TacComboBoxWnd::PrepareSimple() {
  TsCommonData* d = SkinData;
  d->PrepareCacheBmp();
  TBitmap* cache = d->FCacheBmp.get();
  cache->SetPixelFormat(pf32bit);
  cache->SetSize(WndSize.cx, int(SendMessageW(CtrlHandle, CB_GETITEMHEIGHT, 0, 0)) + 8);
  const TacSkinRecords* skin = d->SkinManager();
  const TRect all(0, 0, cache->Width(), cache->Height());
  // In dialog mode the field is a plain window-coloured box with the skin's border colour. A
  // border entry of clFuchsia counts as none and leads to the normal skin painting instead.
  if (DlgMode && skin && skin->Palette[pcBorder] != clFuchsia) {
    PaintSolidRect(cache->Canvas()->Handle(), all, clWindow);
    cache->Canvas()->Brush()->SetColor(skin->Palette[pcBorder]);
    PaintSolidFrame(cache->Canvas()->Handle(), all, skin->Palette[pcBorder]);
  } else {
    PaintControlItem(*d, GetParentCacheOfWnd(CtrlHandle), cache, TPoint(0, 0), all, d->CurrentState() & 0x7F, true);
  }
}

// With an owner control the window is erased and repainted before this returns; without one it is
// only marked, and is painted when its next paint message comes.
void TacComboBoxWnd::Invalidate() {
  if (TControl* c = SkinData->FOwnerControl) {
    RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    (void)c;
  } else {
    InvalidateRect(CtrlHandle, nullptr, true);
  }
}

// Draws one item, or the edit field when State has ODS_COMBOBOXEDIT, into a bitmap of its own and
// copies it to DC in one step. True also covers the cases with nothing to draw; false means that
// the handler may be gone and must not be used.
bool TacComboBoxWnd::DrawItem(int Index, const TRect& Rect, UINT State, HDC DC) {
  TsCommonData* d = SkinData;
  auto* owner = dynamic_cast<TCustomComboBox*>(d->FOwnerControl);
  const TacSkinRecords* skin = d->SkinManager();
  if (!owner || !skin || Rect.Right <= 0 || Rect.Bottom <= 0) return true;
  constexpr UINT kFlags = DT_SINGLELINE | DT_EXPANDTABS | DT_NOCLIP | DT_NOPREFIX;
  if (d->BGChanged && !PrepareCtrlCache(d, CtrlHandle, false, this)) return false;
  // The bitmap reaches from the origin to the item's far corner, so the item's coordinates serve
  // unchanged in both bitmaps and DC. An item from 32 to 48 gets a bitmap 48 high, of which the
  // last 16 rows are used.
  auto bmp = NewBitmap32(Rect.Right, Rect.Bottom);
  TCanvas* c = bmp->Canvas();
  c->SetFont(owner->Font());
  HDC bdc = c->Handle();
  SetBkMode(bdc, TRANSPARENT);
  const bool edit = (State & ODS_COMBOBOXEDIT) != 0;
  const int states = skin->IsValidSkinIndex(d->SkinIndex) ? skin->gd[size_t(d->SkinIndex)].States : 1;
  TBitmap* cache = d->FCacheBmp.get();
  bool hot = states > 1;
  // List items take the section's second set of colours whenever it has more than one state; the
  // edit field takes it only while hovered or focused.
  if (edit) hot = hot && (d->CurrentState() != 0 || owner->Focused() || d->FFocused);
  const size_t h = hot ? 1 : 0;
  // An index outside the items, such as the -1 of an empty combo, gives an empty text; the
  // background is still painted below, but no text is drawn.
  const String text = Index >= 0 && Index < owner->Items()->Count() ? owner->Items()->Strings(Index) : String();
  const TRect r = Rect;
  const RECT rr{r.Left, r.Top, r.Right, r.Bottom};
  const int selection = skin->ConstData.Sections[ssSelection];
  const bool selected = (State & ODS_SELECTED) != 0;
  // A list item's own colour: the section's in its state, else the control's.
  const TColor itemColor = skin->IsValidSkinIndex(d->SkinIndex) ? skin->gd[size_t(d->SkinIndex)].Props[h].Color : Color;
  // The edit field starts from the cached combo picture, so the skin's background runs on beneath
  // the text.
  if (edit && cache) {
    BitBlt(bdc, r.Left, r.Top, r.Width(), r.Height(), cache->Canvas()->Handle(), r.Left, r.Top, SRCCOPY);
  } else {
    // Under a selection the control's colour, else the item's.
    HBRUSH b = CreateSolidBrush(ColorToRGB(edit || selected ? Color : itemColor));
    FillRect(bdc, &rr, b);
    DeleteObject(b);
  }
  // What the owner's canvas paints with, should the owner draw the item: the selection's colour or the item's.
  const TColor ownerBrush = selected ? skin->GetHighLightColor(true) : itemColor;
  if (selected) {
    if (skin->IsValidSkinIndex(selection)) {
      TCacheInfo ci;
      ci.Bmp = bmp.get();
      ci.Ready = true;
      PaintSkinItem(selection, ci, -1, -1, skin, bmp.get(), TPoint(0, 0), r, 1);
    } else {
      HBRUSH b = CreateSolidBrush(ColorToRGB(skin->GetHighLightColor(true)));
      FillRect(bdc, &rr, b);
      DeleteObject(b);
    }
    c->Font()->SetColor(skin->GetHighLightFontColor(true));
  } else if (skin->IsValidSkinIndex(d->SkinIndex)) {
    c->Font()->SetColor(skin->gd[size_t(d->SkinIndex)].Props[h].FontColor.Color);
  }
  // The event alone is not enough: the style must be one of the two owner-drawn ones, otherwise
  // the item is drawn here.
  const bool ownerDrawn = owner->OnDrawItem && (owner->Style() == csOwnerDrawFixed || owner->Style() == csOwnerDrawVariable);
  if (ownerDrawn && Index >= 0 && Index < owner->Items()->Count()) {
    // The owner draws the item itself, on the skinned background, through its own canvas.
    TOwnerDrawState st;
    if (selected) st.Include(odSelected);
    if (State & ODS_FOCUS) st.Include(odFocused);
    if (State & ODS_DISABLED) st.Include(odDisabled);
    if (edit) st.Include(odComboBoxEdit);
    TControlCanvas* canvas = owner->Canvas();
    // The owner's canvas is pointed at the bitmap for the length of the event, so what it draws
    // reaches the screen with the final copy.
    canvas->SetPaintHandle(bdc);
    canvas->SetFont(c->Font());
    canvas->Brush()->SetStyle(bsSolid);
    canvas->Brush()->SetColor(ownerBrush);
    // The owner's code may free the combo box (its form), and its canvas and this handler with it, or the
    // provider that owns this handler's record.
    const TCallOutWatch watch(*this);
    if (!owner->OnDrawItem(owner, Index, r, st)) return false;
    canvas->SetPaintHandle(nullptr);
    if (watch.Gone()) return false;
  } else if (Index >= 0 && Index < owner->Items()->Count()) {
    UINT flags = kFlags;
    if (GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE) & WS_EX_RIGHT) flags |= DT_RIGHT;
    if (GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE) & WS_EX_RTLREADING) flags |= DT_RTLREADING;
    SelectObject(bdc, c->Font()->Handle());
    SetTextColor(bdc, ColorToRGB(c->Font()->Color()));
    // A combo that can be typed into shows its current text, which need not match an item in the
    // list.
    if (edit && owner->Style() == csDropDown) {
      DrawTextCapped(bdc, owner->Text(), r, flags);
    } else {
      const TRect t(r.Left + 2, r.Top, r.Right - 2, r.Bottom);
      if (selected && skin->IsValidSkinIndex(selection)) {
        DrawSkinText(c, text, true, skin, 1, selection, flags, t);
      } else {
        DrawTextCapped(bdc, text, t, flags);
        if (State & ODS_FOCUS) DrawDottedFocusRect(c, r, c->Font()->Color(), clNone);
      }
    }
  }
  BitBlt(DC, r.Left, r.Top, r.Width(), r.Height(), bdc, r.Left, r.Top, SRCCOPY);
  return true;
}

void TacComboBoxWnd::CNDrawItem(TMessage& M) {
  const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(M.LParam);
  if (!dis) return;
  // The answer is set before drawing, because the handler may no longer exist afterwards.
  M.Result = 1;
  return (void)DrawItem(int(dis->itemID), TRect(dis->rcItem.left, dis->rcItem.top, dis->rcItem.right, dis->rcItem.bottom),
                        dis->itemState & 0xFFFF, dis->hDC);
}

// Answers the list's request for its colours and uses the first one to adopt the list, since the
// message carries its window. LBoxOpening turns away requests that arrive while one is being
// handled; creating the list's handler repaints the list and would otherwise come back in here.
void TacComboBoxWnd::CtlColorListBox(TMessage& M) {
  if (LBoxOpening) return;
  LBoxOpening = true;
  if (!Inherited<TacEditWnd>(M)) return;
  if (Destroyed) return;
  HWND list = reinterpret_cast<HWND>(M.LParam);
  if (!FListHandle && list && list != CtrlHandle) {
    FListHandle = list;
    if (!ListSW) {
      const bool held = DlgModeFlag;
      // Without an owner control the new list handler is created under the combo's dialog mode.
      // The flag is changed for that creation only and put back directly after it.
      if (!SkinData->FOwnerControl) DlgModeFlag = DlgMode;
      const TFreeWatch self(Life());
      // The list's first repaint draws its items: an owner-drawn combo's code may free this handler.
      auto made = TacComboListWnd::CreateEx(FListHandle, nullptr, SkinData->SkinManager(), "EDIT",
                                            SendMessageW(CtrlHandle, CB_GETCOUNT, 0, 0) > 0, Kind() == CBS_SIMPLE);
      DlgModeFlag = held;
      // The new handler is still held by a local here, so if this handler went during the
      // creation, leaving releases the list's handler without writing to a member.
      if (self.Gone()) return;
      ListSW = std::move(made);
    }
  }
  if (FListHandle && list == FListHandle && ListSW && !DlgMode) {
    // The index starts as -1, so when the command brings no valid answer the colours set by the
    // inherited handler stand.
    int info[2] = {0, -1};
    SendSkinCommand(FListHandle, SKC_GETSKININFO, LPARAM(info));
    const TacSkinRecords* skin = SkinData->SkinManager();
    if (skin && skin->IsValidSkinIndex(info[1])) {
      const TsGeneralData& g = skin->gd[size_t(info[1])];
      HDC dc = reinterpret_cast<HDC>(M.WParam);
      // A negative font colour is no plain RGB value, and the DC then keeps the text colour it
      // has.
      if (g.Props[0].FontColor.Color >= 0) SetTextColor(dc, ColorToRGB(g.Props[0].FontColor.Color));
      SetBkColor(dc, ColorToRGB(g.Props[0].Color));
      M.Result = LRESULT(ListBrush(g.Props[0].Color));
    }
  }
  LBoxOpening = false;
}

// Gives the separate edit window inside the combo, or null when the owner is no combo control or
// the combo reports itself as its item window.
HWND TacComboBoxWnd::OwnerEdit() const {
  if (!dynamic_cast<TCustomComboBox*>(SkinData ? SkinData->FOwnerControl : nullptr)) return nullptr;
  COMBOBOXINFO info;
  return GetComboBoxInfo(CtrlHandle, &info) && info.hwndItem != CtrlHandle ? info.hwndItem : nullptr;
}

void TacComboBoxWnd::DropEditSelection() {
  auto* cb = dynamic_cast<TCustomComboBox*>(SkinData ? SkinData->FOwnerControl : nullptr);
  // A start of -1 removes the selection without moving the focus. The style can be read without a
  // null check, because OwnerEdit gives a window only for a combo control.
  if (HWND edit = OwnerEdit(); edit && cb->Style() == csDropDown) SendMessageW(edit, EM_SETSEL, WPARAM(-1), 0);
}

// Gaining the focus (or releasing the mouse button) repaints before the message goes on; losing it
// passes the message on first and repaints afterwards, so that the final state shows. The full
// redraw is kept to skins with a hot look and controls that can take the focus by tab.
void TacComboBoxWnd::FocusMessage(TMessage& M) {
  TsCommonData* d = SkinData;
  auto* wc = dynamic_cast<TWinControl*>(d->FOwnerControl);
  const bool redraw = HasHotState(d, false) && wc && wc->CanFocus() && wc->TabStop();
  if (M.Msg == WM_SETFOCUS || M.Msg == WM_LBUTTONUP) {
    d->FFocused = true;
    if (redraw) {
      SetSkinParams();
      RedrawWindow(CtrlHandle, nullptr, nullptr, kRedrawNow);
    }
    if (!Forward(M)) return;
  } else {
    HWND edit = OwnerEdit();
    // Focus that has moved to the combo's own edit window still counts as the combo's, so the hot
    // look stays.
    d->FFocused = edit && GetFocus() == edit;
    d->BGChanged = true;
    if (!Forward(M)) return;
    if (redraw) {
      SetSkinParams();
      DropEditSelection();
      RedrawWindow(CtrlHandle, nullptr, nullptr, kRedrawNow);
    }
  }
  if (!Destroyed) return (void)RepaintButton();
}

// Cases that end in a break go on to the edit handler at the bottom, while those that return have
// dealt with the message in full.
void TacComboBoxWnd::acWndProc(TMessage& M) {
  TsCommonData* d = SkinData;
  // Anyone holding the window may ask for its handler, skinned or not.
  if (!Destroyed && M.Msg == WM_SKINCOMMAND && SkinCommandOf(M) == SKC_GETHANDLER) {
    HandlerAnswer(M);
    return;
  }
  if (Destroyed || !d || !d->Skinned()) {
    TacEditWnd::acWndProc(M);
    return;
  }
  switch (M.Msg) {
    case WM_SETFOCUS:
    case WM_LBUTTONUP:
    case WM_KILLFOCUS:
    case CM_EXIT_MSG:
      FocusMessage(M);
      return;
    case WM_PAINT: {
      if (!ParamsChanged) SetSkinParams();
      UpdateWndGeometry(this);
      // The window paints itself first, and the skin's border and button are then laid over the
      // result. In the other order the window's own painting would cover them.
      if (!Forward(M)) return;
      HDC dc = M.WParam ? reinterpret_cast<HDC>(M.WParam) : GetWindowDC(CtrlHandle);
      if (Kind() == CBS_SIMPLE) {
        PrepareSimple();
      } else {
        d->BGChanged = true;
        SendSkinCommand(CtrlHandle, SKC_PREPARECACHE);
      }
      // Only the outer strips are copied, so the text the window has just drawn inside them is
      // kept.
      if (TBitmap* cache = d->FCacheBmp.get())
        CopyBorderStrips(dc, 0, 0, cache->Width(), cache->Height(), cache->Canvas()->Handle(), 0, 0, kComboEdge);
      if (Kind() != CBS_SIMPLE) PaintButton(dc);
      // A DC that came with the message belongs to the sender and is not released here.
      if (!M.WParam) ReleaseDC(CtrlHandle, dc);
      return;
    }
    case WM_ERASEBKGND:
      // Reports the background as erased without touching it, which spares a flash of plain colour
      // before the paint.
      M.Result = 1;
      return;
    case WM_DRAWITEM:
      if (!Forward(M)) return;
      Invalidate();
      return;
    case WM_NCCALCSIZE:
      if (!Inherited<TacEditWnd>(M)) return;
      cxLeftEdge = kComboEdge;
      return;
    case WM_COMMAND:
    case CN_COMMAND:
      // A closing list brings the button back from its pressed look. A plain WM_COMMAND counts
      // only when the lowest style bit is clear: of the three kinds that is CBS_DROPDOWN (2), not
      // CBS_SIMPLE (1) or CBS_DROPDOWNLIST (3).
      if (HIWORD(M.WParam) == CBN_CLOSEUP && (M.Msg == CN_COMMAND || !(Style() & 1))) {
        d->BGChanged = true;
        if (!RepaintButton()) return;
      }
      break;
    case WM_CTLCOLORLISTBOX:
      CtlColorListBox(M);
      return;
    case CN_DRAWITEM:
      if (EasyComboBox())
        CNDrawItem(M);
      else
        if (!Forward(M)) return;
      return;
    case CB_SETCURSEL:
    case CM_TEXTCHANGED_MSG:
    case CM_ITEMCHANGED_MSG:
      if (EasyComboBox()) {
        // Redrawing is off while the default code changes the selection or text, so its unskinned
        // painting does not flash up; one repaint afterwards shows the result.
        SendMessageW(CtrlHandle, WM_SETREDRAW, 0, 0);
        d->BGChanged = true;
        if (!Forward(M)) return;
        SendMessageW(CtrlHandle, WM_SETREDRAW, 1, 0);
        RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_UPDATENOW | RDW_INVALIDATE);
      } else {
        if (!Forward(M)) return;
      }
      return;
    // Unlike WM_PAINT, the whole picture is built in the cache, text included, and copied to the
    // given DC at once. The button comes last, since the cache does not hold it.
    case WM_PRINT: {
      UpdateWndGeometry(this);
      d->FUpdating = true;
      if (!ParamsChanged) SetSkinParams();
      if (Destroyed) return;
      d->FUpdating = false;
      d->BGChanged = true;
      if (Kind() == CBS_SIMPLE) {
        PrepareSimple();
      } else if (!PrepareCtrlCache(d, CtrlHandle, DlgMode, this)) {
        return;
      }
      if (auto* cb = dynamic_cast<TCustomComboBox*>(d->FOwnerControl); cb && cb->ItemIndex() >= 0 && d->FCacheBmp) {
        RECT wr{};
        GetWindowRect(CtrlHandle, &wr);
        // For a 120 x 24 window with a 19 pixel button the field is (3, 3, 101, 21), which leaves
        // the border strips and the button's room alone.
        const TRect field(kComboEdge, kComboEdge, wr.right - wr.left - ButtonRect().Width(),
                          wr.bottom - wr.top - kComboEdge);
        if (!DrawItem(cb->ItemIndex(), field, ODS_COMBOBOXEDIT, d->FCacheBmp->Canvas()->Handle())) return;
      } else {
        PaintText();
      }
      FillCacheCorners(d, 0, this);
      HDC dc = reinterpret_cast<HDC>(M.WParam);
      if (TBitmap* cache = d->FCacheBmp.get(); cache && dc) {
        BitBlt(dc, 0, 0, cache->Width(), cache->Height(), cache->Canvas()->Handle(), 0, 0, SRCCOPY);
        if (Kind() != CBS_SIMPLE) PaintButton(dc);
      }
      return;
    }
    case WM_SKINCOMMAND:
      if (SkinCommandOf(M) == SKC_SKINREMOVED) {
        // The command names the skin being removed; one that belongs to another skin is ignored.
        if (M.LParam != LPARAM(d->SkinManager())) return;
        // The list first, with its plain border: the combo's own restoring lets the list go without one.
        ReleaseList(true);
        TacEditWnd::acWndProc(M);
        return;
      }
      if (!Inherited<TacEditWnd>(M)) return;
      if (!Destroyed && (SkinCommandOf(M) == SKC_MOUSEENTER || SkinCommandOf(M) == SKC_MOUSELEAVE))
        return (void)RepaintButton();
      return;
    case CM_MOUSEENTER:
      // A second enter message while the mouse is already inside changes nothing and is dropped,
      // which avoids needless repaints.
      if (d->FMouseAbove) return;
      d->FMouseAbove = true;
      d->BGChanged = true;
      if (!Inherited<TacEditWnd>(M)) return;
      if (!d->FFocused) DropEditSelection();
      Invalidate();
      return;
    case CM_MOUSELEAVE: {
      if (!d->FMouseAbove) return;
      if (HWND edit = OwnerEdit(); edit && GetFocus() == edit) d->FFocused = true;
      RECT wr{};
      GetWindowRect(CtrlHandle, &wr);
      const TPoint c = SafeGetCursorPos();
      const POINT p{c.X, c.Y};
      // Moving onto the combo's own edit window also sends a leave message. While the cursor is
      // still within the window's rectangle the hover look is kept.
      if (PtInRect(&wr, p)) return;
      d->FMouseAbove = false;
      d->BGChanged = true;
      if (!Inherited<TacEditWnd>(M)) return;
      if (!d->FFocused) DropEditSelection();
      Invalidate();
      return;
    }
  }
  TacEditWnd::acWndProc(M);
}

// ---- The drop-down list ----

TacHandlerPtr<TacComboListWnd> TacComboListWnd::CreateEx(HWND AHandle, TsCommonData* ASkinData,
                                                         const TacSkinRecords* ASkinManager, const String& SkinSection,
                                                         bool Repaint, bool Simply) {
  // The simple-box flag is set before attaching, because attaching can repaint the list and the
  // painting code reads it.
  TacHandlerPtr<TacComboListWnd> h(new TacComboListWnd());
  h->SimplyBox = Simply;
  TacSkinParams p;
  p.SkinSection = SkinSection;
  if (!h->Attach(AHandle, ASkinData, ASkinManager, p, Repaint)) return nullptr;
  // A skinned drop-down list is a layered window at full opacity.
  SetWindowLayered(AHandle, true, 255);
  // The list of a simple combo keeps its size, as it is fixed inside the combo's window.
  if (!Simply) {
    RECT r{};
    GetWindowRect(AHandle, &r);
    // One pixel wider: the list computes its frame again, with the skinned bars.
    SetWindowPos(AHandle, nullptr, 0, 0, r.right - r.left + 1, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOCOPYBITS | SWP_NOOWNERZORDER |
                     SWP_NOSENDCHANGING | SWP_NOACTIVATE);
  }
  return h;
}

// The combo passes no skin record for its list, so the handler makes one of its own before the
// base step uses it.
bool TacComboListWnd::AfterCreation() {
  if (!SkinData) InitSkinData();
  Showed = false;
  DBScroll = false;
  UpdateWndGeometry(this);
  return TacEditWnd::AfterCreation();
}

// Works out the list's fill and frame colours. The guard makes a call that arrives during another
// return at once, and FUpdating is held while the values change. A custom colour is left as it is,
// dialog mode uses the window colour, and otherwise the section's colour for the state is taken,
// with states above 2 read as 2.
void TacComboListWnd::SetSkinParams() {
  if (bPreventStyleChange) return;
  bPreventStyleChange = true;
  TsCommonData* d = SkinData;
  d->FUpdating = true;
  const TacSkinRecords* skin = d->SkinManager();
  if (skin && skin->IsValidSkinIndex(d->SkinIndex)) {
    if (!d->CustomColor())
      Color = DlgMode ? TColor(ColorToRGB(clWindow))
                      : skin->gd[size_t(d->SkinIndex)].Props[size_t(std::min(d->CurrentState() & 0x7F, 2))].Color;
    FrameColor = skin->Palette[pcBorder];
    d->BGChanged = true;
  } else {
    FrameColor = 0;
  }
  d->FUpdating = false;
  bPreventStyleChange = false;
}

// A list shows whole rows only, so a simple combo can be taller than its list. This fills the rest
// of the combo's window: with a height of 150 and a list ending at 140, rows 140 to 149 get the
// parent's background. When the list reaches the bottom there is nothing to do.
void TacComboListWnd::PaintStripBelow() {
  HWND combo = GetParent(CtrlHandle);
  HWND parent = combo ? GetParent(combo) : nullptr;
  if (!parent) return;
  RECT cr{}, lr{};
  GetWindowRect(combo, &cr);
  GetWindowRect(CtrlHandle, &lr);
  const int top = int(lr.bottom - cr.top), width = int(cr.right - cr.left), height = int(cr.bottom - cr.top);
  if (top >= height) return;
  // The combo's parent shows below the list's whole rows, as its background answer says.
  TacBackgroundInfo info;
  QueryWndBgInfo(info, parent, false);
  POINT at{cr.left, cr.top};
  ScreenToClient(parent, &at);
  HDC dc = GetWindowDC(combo);
  if (info.BgType == 2 && info.Bmp) {
    const TCacheInfo ci = CacheInfoFromBgInfo(info);
    // The source point is the combo's place in its parent, plus the offset at which the parent's
    // picture lies in its bitmap, plus the strip's distance from the top; this makes the strip
    // join up with the parent around it.
    BitBlt(dc, 0, top, width, height - top, info.Bmp->Canvas()->Handle(), ci.X + at.x, ci.Y + at.y + top, SRCCOPY);
  } else {
    HBRUSH b = CreateSolidBrush(ColorToRGB(info.Color));
    const RECT r{0, top, width, height};
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  ReleaseDC(combo, dc);
}

// A drop-down list gets a flat picture, one fill colour and a frame; the list of a simple combo
// has its cache built by the skin command instead.
void TacComboListWnd::PrepareListCache() {
  UpdateWndGeometry(this);
  TsCommonData* d = SkinData;
  if (SimplyBox) {
    SendSkinCommand(CtrlHandle, SKC_PREPARECACHE);
    return;
  }
  d->UpdateIndexes(true);
  // Must follow the index update, whose skin index it reads, and come before the painting, which
  // uses the colours it sets. It also marks the cache stale, so that mark is cleared only at the
  // end.
  SetSkinParams();
  d->PrepareCacheBmp();
  TBitmap* cache = d->FCacheBmp.get();
  cache->SetPixelFormat(pf32bit);
  cache->SetSize(WndSize.cx, WndSize.cy);
  const TRect all(0, 0, WndSize.cx, WndSize.cy);
  PaintSolidRect(cache->Canvas()->Handle(), all, Color);
  cache->Canvas()->Brush()->SetColor(FrameColor);
  PaintSolidFrame(cache->Canvas()->Handle(), all, FrameColor);
  d->BGChanged = false;
}

void TacComboListWnd::PaintFrame(HDC DC) {
  // Copies just the outermost pixel on each side, so the rows drawn by the list stay untouched.
  if (TBitmap* cache = SkinData->FCacheBmp.get())
    CopyBorderStrips(DC, 0, 0, cache->Width(), cache->Height(), cache->Canvas()->Handle(), 0, 0, 1);
}

void TacComboListWnd::acWndProc(TMessage& M) {
  TsCommonData* d = SkinData;
  if (Destroyed || !d || !d->Skinned()) {
    TacEditWnd::acWndProc(M);
    return;
  }
  switch (M.Msg) {
    case WM_ERASEBKGND:
      if (HDC dc = reinterpret_cast<HDC>(M.WParam)) {
        M.Result = 1;
        HBRUSH b = CreateSolidBrush(ColorToRGB(Color));
        const RECT all{0, 0, WndSize.cx, WndSize.cy};
        FillRect(dc, &all, b);
        DeleteObject(b);
      } else {
        if (!Forward(M)) return;
      }
      return;
    case WM_NCCALCSIZE:
      HandleNCCalcSize(M);
      return;
    case WM_NCPAINT: {
      if (DontRepaint) break;
      // The order matters: the cache is built, its corners are filled, the frame is copied from
      // it, and the scroll bars are drawn over the frame.
      PrepareListCache();
      if (!DlgMode) FillCacheCorners(d, 0, this);
      HDC dc = GetWindowDC(CtrlHandle);
      PaintFrame(dc);
      ReleaseDC(CtrlHandle, dc);
      PaintScrollBars(this, CtrlHandle, -1, nullptr);
      if (SimplyBox) PaintStripBelow();
      M.Result = 0;
      return;
    }
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK: {
      const LRESULT hit = HandleScrollNCHitTest(this, CtrlHandle, M.WParam, M.LParam);
      M.WParam = WPARAM(hit);
      // A press on a scroll bar goes to the skinned bars; presses elsewhere in the frame end here
      // and are not passed on.
      if (hit == HTHSCROLL || hit == HTVSCROLL) M.Result = HandleScrollNCLButtonDown(this, CtrlHandle, M.WParam, M.LParam);
      return;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
      return (void)Forward(M);
    case LBCB_SHOWN:
      // Remembered for WM_PRINT, which leaves out the frame and the scroll bars while the list is
      // shown.
      Showed = true;
      break;
    case LBCB_HIDDEN:
      Showed = false;
      d->BGChanged = true;
      break;
    case WM_LBUTTONUP: {
      UpdateWndGeometry(this);
      // The message has client coordinates but the hit test takes screen ones, so the window's
      // origin is added: (5, 10) in a list at (300, 200) becomes (305, 210). This is why the
      // geometry is refreshed first.
      const int x = GET_X_LPARAM(M.LParam) + WndRect.Left, y = GET_Y_LPARAM(M.LParam) + WndRect.Top;
      const LRESULT hit = HandleScrollNCHitTest(this, CtrlHandle, 0, MAKELPARAM(x, y));
      M.WParam = WPARAM(hit);
      // Values below 2 mean the client area (HTCLIENT is 1) or no part at all, and keep the
      // original client coordinates; for parts of the frame the screen point is passed on.
      if (hit < 2) {
        M.Result = HandleScrollLButtonUp(this, CtrlHandle, M.WParam, M.LParam);
      } else {
        M.Result = HandleScrollLButtonUp(this, CtrlHandle, M.WParam, MAKELPARAM(x, y));
        if (SimplyBox) ReleaseCapture();
      }
      return;
    }
    case WM_PRINT:
    case WM_PRINTCLIENT: {
      HDC dc = reinterpret_cast<HDC>(M.WParam);
      if (!dc || !IsWindowVisible(CtrlHandle)) break;
      PrepareListCache();
      if (!Forward(M)) return;
      // The rows are already drawn by now. A client-only print, an empty list or a list on show
      // needs nothing more; otherwise the frame and the scroll bars are added on top.
      if (M.Msg == WM_PRINTCLIENT || SendMessageW(CtrlHandle, LB_GETCOUNT, 0, 0) < 1 || Showed) return;
      if (ScrollTrack.PressedPart == sbpNone) PaintFrame(dc);
      PaintScrollBars(this, CtrlHandle, -1, dc);
      return;
    }
  }
  if (!Inherited<TacEditWnd>(M)) return;
  // The scroll bars are worked out again only after the base handler has taken in the new size or
  // position.
  if (!Destroyed && M.Msg == WM_WINDOWPOSCHANGED) UpdateScrolls(this, true);
}

// ---- The combo with a child list box ----

TacWWComboBoxWnd::~TacWWComboBoxWnd() { ReleaseListBox(); }

// Only a combo control of another style, such as a simple one, has no button; a control that is no
// combo control at all counts as having one.
bool TacWWComboBoxWnd::HasDropDownButton(TControl* Box) {
  auto* cb = dynamic_cast<TCustomComboBox*>(Box);
  return !cb || cb->Style() == csDropDown || cb->Style() == csDropDownList;
}

bool TacWWComboBoxWnd::AfterCreation() {
  ListBox = nullptr;
  // Settled before the base step, so a button rectangle asked for during that step already has the
  // right width.
  if (TControl* c = SkinData->FOwnerControl) FShowButton = HasDropDownButton(c);
  return TacComboBoxWnd::AfterCreation();
}

// Differs from the base in using the system's scroll bar width and a fixed margin of 2. With a
// width of 17, a 120 x 24 window gives (101, 2, 118, 22); without a button the rectangle has no
// width, and the text can run up to 118.
TRect TacWWComboBoxWnd::ButtonRect() {
  RECT wr{};
  GetWindowRect(CtrlHandle, &wr);
  const int w = wr.right - wr.left, h = wr.bottom - wr.top;
  const int width = FShowButton ? GetSystemMetrics(SM_CXVSCROLL) : 0;
  constexpr int m = 2;
  const int left = (GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE) & WS_EX_RTLREADING) ? m : w - width - m;
  return TRect(left, m, left + width, h - m);
}

// The handler goes before the skin record, because it was given a plain pointer to that record.
// When the list box has no window left, the handler is simply dropped. Calling this again with
// nothing held does no harm.
void TacWWComboBoxWnd::ReleaseListBox() {
  if (ListBoxSW && ListBox && ListBox->HandleAllocated()) ReleaseWndHandler(ListBox->Handle(), true, false, ListBoxSW);
  ListBoxSW.reset();
  ListBoxSkinData.reset();
  ListBox = nullptr;
}

void TacWWComboBoxWnd::RestoreStdParams() {
  ReleaseListBox();
  TacComboBoxWnd::RestoreStdParams();
}

// Looks through the owner's child controls for a list box and gives it an edit-style handler. It
// runs again for each child window created, so a list box that already has a live handler is
// skipped, while one that was replaced or whose handler is destroyed is released first.
void TacWWComboBoxWnd::AdoptListBox() {
  auto* owner = dynamic_cast<TWinControl*>(SkinData->FOwnerControl);
  if (!owner) return;
  for (int i = 0; i < owner->ControlCount(); ++i) {
    auto* lb = dynamic_cast<TCustomListBox*>(owner->Controls(i));
    if (!lb) continue;
    if (ListBoxSW && (ListBoxSW->Destroyed || lb != ListBox)) ReleaseListBox();
    ListBox = lb;
    if (ListBoxSW) continue;
    ListBoxSkinData = std::make_unique<TsScrollWndData>(lb, true);
    ListBoxSkinData->FSkinManager = SkinData->SkinManager();
    // The record takes its section before its control: nothing is told yet (the list box is not skinned).
    ListBoxSkinData->FOwnerControl = nullptr;
    // On failure no handler has been made yet, so the next call starts again with a fresh record.
    if (!ListBoxSkinData->SetSkinSection("EDIT")) return;
    ListBoxSkinData->FOwnerControl = lb;
    TacSkinParams p;
    p.Control = lb;
    ListBoxSW = CreateWndHandler<TacEditWnd>(lb->Handle(), ListBoxSkinData.get(), SkinData->SkinManager(), p, true);
  }
}

void TacWWComboBoxWnd::acWndProc(TMessage& M) {
  // The child list box is skinned through AdoptListBox, so its colour request must not reach the
  // base handler, which would adopt it as a drop-down list.
  if (M.Msg == WM_CTLCOLORLISTBOX && !Destroyed) {
    return (void)Forward(M);
  }
  if (!Inherited<TacComboBoxWnd>(M)) return;
  // The low word of the notice tells that a child window has been created. Adopting waits until
  // the base handler has finished and is still alive.
  if (!Destroyed && M.Msg == WM_PARENTNOTIFY && LOWORD(M.WParam) == WM_CREATE && SkinData && SkinData->Skinned())
    AdoptListBox();
}

