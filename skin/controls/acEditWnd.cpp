/*
 * Puts a skin's border, scroll bars and colours on a window that goes on painting its own client
 * area. Messages enter at TacEditWnd::acWndProc, which hands painting, focus and skin commands to
 * separate handlers and sends the rest down through TacBaseWnd to TacScrollWnd. The steps share
 * SkinData: BGChanged marks its cached picture as out of date, PrepareCtrlCache renews it, and the
 * paint handlers copy from it. SetSkinParams gives the control the skin's colours and leaves bits
 * in CtrlState that tell what to repaint. Wherever Inherited or Forward returns false, the method
 * ends without touching a member.
 */
#include "skin/controls/acEditWnd.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/ListViews.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/TypInfo.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sVclUtils.h"

namespace {

// A frame computed again takes nobody's activation: it runs in a skin's removal too, under any modal loop.
constexpr UINT kFrameChange = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOCOPYBITS |
                              SWP_NOOWNERZORDER | SWP_NOSENDCHANGING | SWP_NOACTIVATE;
// While the record is skinned, TacBaseWnd drops this message: it goes no further down the chain
// and its result stays as it came.
constexpr UINT kSwallowedMsg = 0x2100;

// Tests the window's own style bit. IsWindowVisible also needs the parents to be visible, so a
// shown control on a hidden form passes only here.
bool Visible(HWND Wnd) { return (GetWindowLongPtrW(Wnd, GWL_STYLE) & WS_VISIBLE) != 0; }

// A DC other than the print DC whose clip box is empty: nothing of the window shows there.
bool NothingToPaint(TsCommonData* d, HDC DC) {
  // WM_PAINT usually comes with no DC in WParam, so a null DC counts as paintable.
  if (!DC || DC == d->PrintDC) return false;
  RECT r{};
  return GetClipBox(DC, &r) == NULLREGION;
}

// Sets a colour through the control's setter with the record marked as changing it.
template <class F>
void WhileFontChanging(TsCommonData* d, F&& Change) {
  // The bit's former value is put back, so a nested call leaves the outer mark standing, and other
  // bits that Change alters survive.
  const unsigned held = d->CtrlSkinState & ACS_FONTCHANGING;
  d->CtrlSkinState |= ACS_FONTCHANGING;
  Change();
  d->CtrlSkinState = (d->CtrlSkinState & ~ACS_FONTCHANGING) | held;
}

}  // namespace

// ---- The base of windows with skinned bars ----

void TacBaseWnd::acWndProc(TMessage& M) {
  TsCommonData* d = SkinData;
  if (Destroyed || !d || !d->Skinned()) {
    TacScrollWnd::acWndProc(M);
    return;
  }
  switch (M.Msg) {
    case WM_SIZE:
    case WM_EXITSIZEMOVE:
      // Set before the message goes on, so painting that it causes already finds the cached
      // picture out of date.
      d->BGChanged = true;
      break;
    case WM_SETCURSOR:
      M.Result = PassSetCursor(this, CtrlHandle, M.WParam, M.LParam);
      return;
    case kSwallowedMsg:
      return;
    case WM_SKINCOMMAND:
      // Only the announcement of the record's own manager ends here; one for another manager goes
      // on down like an ordinary message.
      if (SkinCommandOf(M) == SKC_SKINLOADED && M.LParam == LPARAM(d->SkinManager())) {
        if (!Inherited<TacScrollWnd>(M)) return;
        if (IsWindowVisible(CtrlHandle)) SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
        return;
      }
      if (SkinCommandOf(M) == SKC_PREPARECACHE && !PrepareCtrlCache(d, CtrlHandle, false, this)) return;
      break;
  }
  if (!Inherited<TacScrollWnd>(M)) return;
  if (Destroyed) return;
  switch (M.Msg) {
    case WM_SIZE:
    case WM_HSCROLL:
    case WM_VSCROLL:
      if (!DontRepaint) UpdateScrolls(this, true);
      break;
    case WM_ENABLE:
    case CM_ENABLEDCHANGED:
      if (IsWindowVisible(CtrlHandle)) SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
      break;
  }
}

// ---- The edit handler ----

void TacEditWnd::InitSkinData() {
  TacScrollWnd::InitSkinData();
  // The kind is 231, which passes the test for more than 230 in AfterCreation: such a record gets
  // the section EDIT if it has none by then.
  SkinData->COC = kOwnEditKind;
}

bool TacEditWnd::InitOwnSkinData(const TacSkinParams& Params) {
  if (!TacScrollWnd::InitOwnSkinData(Params)) return false;
  // A control with a panel's border lies on its parent: it paints no section of its own.
  if (Params.Control && HasProperty(Params.Control, "PanelBorder")) return SkinData->SetSkinSection("TRANSPARENT");
  return true;
}

bool TacEditWnd::AfterCreation() {
  TsCommonData* d = SkinData;
  if (d->COC > 230 && d->SkinSection().empty() && !d->SetSkinSection("EDIT")) return false;
  if (TControl* c = d->FOwnerControl) {
    // A memo is a TCustomEdit too, so the style decides. WMPaint and WMEraseBkgnd treat a disabled
    // single-line edit apart.
    SingleLineEdit = dynamic_cast<TCustomEdit*>(c) && !(GetWindowLongPtrW(CtrlHandle, GWL_STYLE) & ES_MULTILINE);
    // A list view keeps painting what lies behind it (its items may leave room).
    if (dynamic_cast<TCustomListView*>(c) && !OldCtrlStyle.Contains(csOpaque)) c->ControlStyle.Exclude(csOpaque);
  } else {
    SingleLineEdit = false;
  }
  CtrlListChanged = false;
  return TacScrollWnd::AfterCreation();
}

TRect TacEditWnd::ClientRect() {
  // Top stays -1 until the first call; after that the kept rectangle is returned.
  if (FClientRect.Top == -1) FClientRect = ClientRectInWindow(CtrlHandle);
  return FClientRect;
}

bool TacEditWnd::NCContent() {
  if (!dynamic_cast<TCustomEdit*>(SkinData->FOwnerControl)) return false;
  if (sBarHorz->fScrollVisible || sBarVert->fScrollVisible) return false;
  RECT wr{};
  GetWindowRect(CtrlHandle, &wr);
  // With an edge of 2, a window of 100 x 24 has the inner rectangle (2, 2, 98, 22). A client that
  // starts at 3 instead differs, so the control has something of its own to draw between border
  // and client.
  const int e = cxLeftEdge;
  const TRect inner(e, e, wr.right - wr.left - e, wr.bottom - wr.top - e);
  return ClientRect() != inner;
}

void TacEditWnd::SaveStdParams() {
  TControl* c = SkinData->FOwnerControl;
  if (auto* grid = dynamic_cast<TCustomGrid*>(c)) {
    DrawingStyle = grid->DrawingStyle();
    FixedGradientFrom = grid->GradientStartColor();
    FixedGradientTo = grid->GradientEndColor();
  }
  if (!c) return;
  StdColor = c->Color();
  StdFontColor = c->Font()->Color();
  if (HasProperty(c, "FocusColor")) FocusColor = TColor(GetOrdProp(c, "FocusColor"));
}

void TacEditWnd::RestoreStdParams() {
  TacScrollWnd::RestoreStdParams();
  TsCommonData* d = SkinData;
  if (!d) return;
  TControl* c = d->FOwnerControl;
  if (auto* grid = dynamic_cast<TCustomGrid*>(c)) {
    grid->SetDrawingStyle(DrawingStyle);
    grid->SetGradientStartColor(FixedGradientFrom);
    grid->SetGradientEndColor(FixedGradientTo);
  }
  // A control in destruction gets no property writes and, below, no new frame; a window without a
  // control still gets the frame.
  const bool ownerAlive = c && !(c->ComponentState() & csDestroying);
  if (ownerAlive) {
    WhileFontChanging(d, [&] {
      if (!d->CustomColor()) c->SetColor(clWindow);
      if (!d->CustomFont()) {
        // The font's change event is unhooked for the write, so the control is not notified
        // through it, and the same handler is put back after.
        TNotifyEvent change = c->Font()->OnChange;
        c->Font()->OnChange = nullptr;
        c->Font()->SetColor(clWindowText);
        c->Font()->OnChange = change;
      }
      if (HasProperty(c, "FocusColor")) SetOrdProp(c, "FocusColor", FocusColor);
    });
  }
  if (IsWindowVisible(CtrlHandle) && (!c || ownerAlive)) SetWindowPos(CtrlHandle, nullptr, 0, 0, 0, 0, kFrameChange);
}

void TacEditWnd::SetSkinParams() {
  // A colour change notifies the control, which may ask again: one run at a time.
  if (bPreventStyleChange || FInSetSkinParams) return;
  FInSetSkinParams = true;
  // While this is set, WMPaint, WMEraseBkgnd and WMNCPaint pass their messages straight to the
  // base, so a paint caused by the setters below draws no half-changed look.
  bPreventStyleChange = true;
  TsCommonData* d = SkinData;
  // Holds back the RedrawWindow that acWndProc would do for a CM_FONTCHANGED caused below.
  d->FUpdating = true;
  TacScrollWnd::SetSkinParams();
  const TacSkinRecords* skin = d->SkinManager();
  if (auto* grid = dynamic_cast<TCustomGrid*>(d->FOwnerControl); grid && skin) {
    // The grid's titles take the skin's colours as a gradient, unless it drew them classic.
    if (DrawingStyle != gdsClassic) grid->SetDrawingStyle(gdsGradient);
    grid->SetGradientStartColor(MixColors(skin->GetGlobalColor(), skin->GetActiveEditColor(), 127));
    grid->SetGradientEndColor(skin->GetGlobalColor());
  }
  bool gone = false;
  if (d->Skinned() && skin) {
    if (TControl* c = d->FOwnerControl) {
      // An invalid index counts as one state. The hot look needs a current state other than 0 and
      // a section with at least two: state 1 of 2 is hot, state 1 of 1 is not.
      const int states = skin->IsValidSkinIndex(d->SkinIndex) ? skin->gd[size_t(d->SkinIndex)].States : 1;
      const bool hot = d->CurrentState() != 0 && states > 1;
      if (hot) CtrlState |= csNCPaintNeeded;
      if (!d->CustomColor()) {
        const TColor col = d->GetControlColor(hot ? 1 : 0, CtrlHandle);
        // An equal colour is not written again: the control gets no notification, and
        // csPaintNeeded stays as it was.
        if (c->Color() != col) {
          if (HasProperty(c, "FocusColor")) {
            // Both properties get the same skin colour; RestoreStdParams brings back the
            // FocusColor kept before.
            SetOrdProp(c, "Color", col);
            SetOrdProp(c, "FocusColor", col);
          } else {
            c->SetColor(col);
          }
          CtrlState |= csPaintNeeded;
        }
        Color = col;
      }
      if (!d->CustomFont()) {
        const TColor fc = GetSectionFontColor(CtrlHandle, d->SkinIndex, skin, hot ? 1 : 0);
        if (c->Font()->Color() != fc) {
          WhileFontChanging(d, [&] { c->Font()->SetColor(fc); });
          CtrlState |= csPaintNeeded;
        }
      }
      // The setters run the control's own code, which can end the handler. Then
      // bPreventStyleChange stays set and the record is left alone.
      gone = Destroyed;
    } else {
      // A window without a control has no setter to call, so its colours are only kept in the
      // handler's fields.
      if (!d->CustomColor()) Color = DlgMode ? TColor(ColorToRGB(clWindow)) : d->GetControlColor(0, CtrlHandle);
      FrameColor = skin->Palette[pcBorder];
    }
    if (!gone) {
      d->BGChanged = true;
      d->FUpdating = false;
    }
  } else {
    FrameColor = 0;
  }
  if (!gone) bPreventStyleChange = false;
  FInSetSkinParams = false;
}

void TacEditWnd::FocusChanged(TMessage& M) {
  TsCommonData* d = SkinData;
  auto* wc = dynamic_cast<TWinControl*>(d->FOwnerControl);
  // A control that cannot take the focus by Tab, or whose record has no hot state, looks the same
  // with and without focus, so the message just passes through.
  if (!(HasHotState(d, false) && wc && wc->CanFocus() && wc->TabStop())) {
    return (void)Forward(M);
  }
  d->BGChanged = true;
  // Set before the control sees the message, so that painting done meanwhile finds the new focus
  // state.
  d->FFocused = M.Msg == WM_SETFOCUS;
  if (!Inherited<TacBaseWnd>(M)) return;
  if (Destroyed) return;
  SetSkinParams();
  // SetSkinParams has left its findings in CtrlState. A changed colour needs the whole window
  // drawn again; if only the hot state came on, the frame is enough.
  if (CtrlState & csPaintNeeded)
    RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_FRAME | RDW_UPDATENOW | RDW_INVALIDATE);
  else if (CtrlState & csNCPaintNeeded)
    SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
}

void TacEditWnd::WMPaint(TMessage& M) {
  TsCommonData* d = SkinData;
  if (!IsWindowVisible(CtrlHandle) || bPreventStyleChange) {
    TacBaseWnd::acWndProc(M);
    return;
  }
  HDC dc = reinterpret_cast<HDC>(M.WParam);
  if (NothingToPaint(d, dc)) {
    // The update region must be validated even though nothing is drawn, or Windows would go on
    // sending WM_PAINT.
    ValidateByEmptyPaint(CtrlHandle);
    return;
  }
  if (SingleLineEdit && !IsWindowEnabled(CtrlHandle) && d->FCacheBmp) {
    // A disabled single-line edit shows the cache (the section with its greyed text) alone: one never
    // made, or made for an older look, is made first (an empty one would show an empty box).
    auto unmade = [d] { return !d->FCacheBmp || d->FCacheBmp->Width() == 0 || d->FCacheBmp->Height() == 0; };
    if (unmade()) d->BGChanged = true;
    if (d->BGChanged) {
      UpdateWndGeometry(this);
      if (!ParamsChanged) SetSkinParams();
      if (!PrepareCtrlCache(d, CtrlHandle, DlgMode, this)) return;
    }
    if (unmade()) {  // its parent has no picture yet: it is painted once that is there
      ValidateByEmptyPaint(CtrlHandle);
      return;
    }
    PAINTSTRUCT ps;
    HDC wdc = BeginPaint(CtrlHandle, &ps);
    // The DC from BeginPaint is confined to the client area, while the cached picture covers the
    // frame too, so the copy goes to the window's DC. BeginPaint and EndPaint are still needed to
    // validate the region.
    HDC target = GetWindowDC(CtrlHandle);
    BitBlt(target, 0, 0, WndSize.cx, WndSize.cy, d->FCacheBmp->Canvas()->Handle(), 0, 0, SRCCOPY);
    ReleaseDC(CtrlHandle, target);
    (void)wdc;
    EndPaint(CtrlHandle, &ps);
    return;
  }
  // An animation holds back painting unless a print DC is set; an update in progress holds it back
  // in either case.
  if (d->CheckUpdating(false) || (WindowAnimationActive && !d->PrintDC)) {
    ValidateByEmptyPaint(CtrlHandle);
    return;
  }
  // The window's DC, not WParam's: a DC sent with WM_PAINT starts at the client, the bars lie in the frame.
  PaintScrollBars(this, CtrlHandle, -1, nullptr);
  CtrlState &= ~csPaintNeeded;
  // The control paints its client with its own colour and font, so these must be the skin's before
  // the message reaches it.
  if (!ParamsChanged) SetSkinParams();
  TacBaseWnd::acWndProc(M);
}

void TacEditWnd::WMEraseBkgnd(TMessage& M) {
  TsCommonData* d = SkinData;
  if (!IsWindowVisible(CtrlHandle) || bPreventStyleChange) {
    TacBaseWnd::acWndProc(M);
    return;
  }
  HDC dc = reinterpret_cast<HDC>(M.WParam);
  if (NothingToPaint(d, dc)) {
    // Reports the background as erased, so it does not stay marked for erasing.
    M.Result = 1;
    return;
  }
  if (d->CheckUpdating(false)) return;
  CtrlState &= ~csPaintNeeded;
  if (!ParamsChanged) SetSkinParams();
  // WMPaint covers such an edit wholly with the cached picture, so the erase is only reported as
  // done.
  const bool disabledSingle = SingleLineEdit && !IsWindowEnabled(CtrlHandle);
  if (!disabledSingle && (!WindowAnimationActive || dc == d->PrintDC))
    TacBaseWnd::acWndProc(M);
  else
    M.Result = 1;
}

void TacEditWnd::WMNCPaint(TMessage& M) {
  TsCommonData* d = SkinData;
  if (!IsWindowVisible(CtrlHandle) || bPreventStyleChange) {
    TacBaseWnd::acWndProc(M);
    return;
  }
  // StdNCPaint is set while the control draws its own frame below, so a WM_NCPAINT sent from
  // within that drawing stops here instead of starting over.
  if (WindowAnimationActive || StdNCPaint) {
    CtrlState &= ~csNCPaintNeeded;
    return;
  }
  UpdateWndGeometry(this);
  if (d->CheckUpdating(false)) return;
  InitScrolls();
  // The handle is copied, so the DC can be released after a failed PrepareCtrlCache without
  // reading a member.
  const HWND wnd = CtrlHandle;
  HDC dc = GetWindowDC(wnd);
  if (NothingToPaint(d, dc)) {
    ReleaseDC(wnd, dc);
    return;
  }
  if (d->BGChanged) {
    if (!ParamsChanged) SetSkinParams();
    if (!PrepareCtrlCache(d, wnd, DlgMode, this)) {
      ReleaseDC(wnd, dc);
      return;
    }
  }
  const int saved = SaveDC(dc);
  if (NCContent()) {
    // The window draws its own frame parts first, inside the skinned border.
    StdNCPaint = true;
    if (cxLeftEdge > 0) {
      // The region keeps the control's own drawing off the outer two pixels: a window of 100 x 24
      // is cut to (2, 2, 98, 22). Windows owns the region once it is set, so it is not deleted
      // here, and the null region afterwards lifts the limit. Neither call asks for a redraw.
      HRGN rgn = CreateRectRgn(2, 2, WndSize.cx - 2, WndSize.cy - 2);
      SetWindowRgn(CtrlHandle, rgn, false);
    }
    if (!Forward(M)) return;
    if (cxLeftEdge > 0) SetWindowRgn(CtrlHandle, nullptr, false);
    StdNCPaint = false;
  }
  PaintScrollBars(this, CtrlHandle, -1, dc);
  // A negative edge is taken as the usual 2; an edge of zero stays and means that no border is
  // copied.
  if (cxLeftEdge < 0) cxLeftEdge = 2;
  if (d->FCacheBmp && cxLeftEdge > 0)
    CopyBorderStrips(dc, 0, 0, d->FCacheBmp->Width(), d->FCacheBmp->Height(), d->FCacheBmp->Canvas()->Handle(), 0,
                     0, cxLeftEdge);
  RestoreDC(dc, saved);
  ReleaseDC(CtrlHandle, dc);
  CtrlState &= ~csNCPaintNeeded;
  M.Result = 0;
}

// Draws in the caller's DC from back to front: border and bars, the cached background, then the
// client's content through WM_PAINT and WM_PRINTCLIENT.
void TacEditWnd::WMPrint(TMessage& M) {
  TsCommonData* d = SkinData;
  if (!Forward(M)) return;
  if (M.Result == 2) return;
  UpdateWndGeometry(this);
  // A print must give the full picture now, so the update hold is lifted and the cache is made
  // afresh.
  d->FUpdating = false;
  d->BGChanged = true;
  if (!ParamsChanged) SetSkinParams();
  if (!PrepareCtrlCache(d, CtrlHandle, DlgMode, this)) return;
  if (!DlgMode) FillCacheCorners(d, 0, this);
  TBitmap* cache = d->FCacheBmp.get();
  HDC dc = reinterpret_cast<HDC>(M.WParam);
  if (!cache || !dc) return;
  const int e = std::max(cxLeftEdge, 0);
  const bool clientOnly = (M.LParam & PRF_CLIENT) != 0;
  if (clientOnly) {
    POINT p;
    OffsetViewportOrgEx(dc, -e, -e, &p);
    IntersectClipRect(dc, 0, 0, cache->Width() - e, cache->Height() - e);
  } else {
    if (e > 0) CopyBorderStrips(dc, 0, 0, cache->Width(), cache->Height(), cache->Canvas()->Handle(), 0, 0, e);
    PaintScrollBars(this, CtrlHandle, -1, dc);
  }
  const int saved = SaveDC(dc);
  POINT p;
  // In a client-only print this cancels the shift made above, so the client starts at the caller's
  // origin. Otherwise, with an edge of 2, it starts at (2, 2), inside the border.
  OffsetViewportOrgEx(dc, e, e, &p);
  if (sBarHorz->fScrollVisible || sBarVert->fScrollVisible) {
    // Keeps the client's drawing off the bars. A cache 100 wide with edges of 2 and a vertical bar
    // of 16 leaves 100 - 4 - 16 = 80.
    const int w = cache->Width() - 2 * e - (sBarVert->fScrollVisible ? ScrollBarMetric(sBarVert.get(), true) : 0);
    const int h = cache->Height() - 2 * e - (sBarHorz->fScrollVisible ? ScrollBarMetric(sBarHorz.get(), true) : 0);
    IntersectClipRect(dc, 0, 0, w, h);
  }
  const int from = clientOnly ? 0 : e;
  BitBlt(dc, 0, 0, cache->Width(), cache->Height(), cache->Canvas()->Handle(), from, from, SRCCOPY);
  SendMessageW(CtrlHandle, WM_PAINT, WPARAM(dc), 0);
  SendMessageW(CtrlHandle, WM_PRINTCLIENT, WPARAM(dc), PRF_CLIENT | PRF_OWNED);
  RestoreDC(dc, saved);
  if (d->COC == kListViewKind) TacBaseWnd::acWndProc(M);
}

// False lets acWndProc pass the command on to the base. True also covers a handler that ended on
// the way, so the caller does nothing more.
bool TacEditWnd::HandleAlphaCmd(TMessage& M) {
  TsCommonData* d = SkinData;
  switch (SkinCommandOf(M)) {
    case SKC_SKINLOADED:
      if (M.LParam == LPARAM(d->SkinManager())) {
        if (!Inherited<TacBaseWnd>(M)) return true;
        if (Destroyed) return true;
        SetSkinParams();
      }
      return false;
    case SKC_REFRESH:
      // Redraws only if the record was held as updating and CheckUpdating now reports the hold as
      // over.
      if (d->FUpdating && !d->CheckUpdating(true))
        RedrawWindow(CtrlHandle, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
      return false;
    case SKC_ISSKINNED:
      M.Result = 1;
      return true;
    case SKC_PREPARECACHE:
      UpdateWndGeometry(this);
      if (!PrepareCtrlCache(d, CtrlHandle, DlgMode, this)) return true;
      FillCacheCorners(d, 0, this);
      return true;
    case SKC_GETSKININFO:
      // LParam points to at least two ints: the index goes into the second and the first is left
      // alone.
      if (M.LParam) reinterpret_cast<int*>(M.LParam)[1] = d->SkinIndex;
      return true;
    case SKC_GETBGINFO: {
      if (!Forward(M)) return true;
      if (!M.LParam) return true;
      auto& info = *reinterpret_cast<TacBackgroundInfo*>(M.LParam);
      // A type still at 0 means that the forwarded message gave no background, so the control's
      // own colour or the skin's section supplies it.
      if (info.BgType == 0) {
        if (d->CustomColor()) {
          info.BgType = 1;
          info.Color = d->FOwnerControl ? d->FOwnerControl->Color() : Color;
        } else {
          d->FillBgInfo(info, d->CurrentState(), CtrlHandle);
        }
      }
      // The answer is moved by the frame's edges, so positions count from the client: an offset of
      // 0 with an edge of 2 becomes 2.
      info.Offset.X += cxLeftEdge;
      info.Offset.Y += cyTopEdge;
      return true;
    }
    case SKC_BEGINREDRAW:
    case SKC_ENDREDRAW:
      if (!(GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE) & WS_EX_LEFTSCROLLBAR)) {
        if (!Inherited<TacBaseWnd>(M)) return true;
      } else if (SkinCommandOf(M) == SKC_BEGINREDRAW) {
        SendMessageW(CtrlHandle, WM_SETREDRAW, 0, 0);
      } else {
        // Switching drawing on again repaints nothing by itself, hence the InvalidateRect after
        // it.
        SendMessageW(CtrlHandle, WM_SETREDRAW, 1, 0);
        InvalidateRect(CtrlHandle, nullptr, true);
      }
      return true;
    case SKC_GETAPPLICATION:
      M.Result = LRESULT(Application);
      return true;
    case SKC_SETSCALE:
      if (!Forward(M)) return true;
      return HandleCommonSkinCommand(M, d);
    default:
      return HandleCommonSkinCommand(M, d);
  }
}

void TacEditWnd::acWndProc(TMessage& M) {
  if (M.Msg == WM_SIZE) {
    // A hidden window is not resized through the handler: its bars and cache wait for it to show.
    if (IsWindowVisible(CtrlHandle) || Visible(CtrlHandle)) TacBaseWnd::acWndProc(M);
    return;
  }
  TsCommonData* d = SkinData;
  // Answered before the test for a skinned record, so a handler whose record has no skin yet also
  // replies 1.
  if (M.Msg == WM_SKINCOMMAND && SkinCommandOf(M) == SKC_ISSKINNED && !Destroyed) {
    M.Result = 1;
    return;
  }
  if (M.Msg == WM_SKINCOMMAND && SkinCommandOf(M) == SKC_MOUSELEAVE && !Destroyed && d) {
    if (!Inherited<TacBaseWnd>(M)) return;
    if (Destroyed) return;
    // The command can come while the pointer is still over the window, so its real place decides.
    if (!MouseInWindow(CtrlHandle)) d->FMouseAbove = false;
  }
  if (Destroyed || !d || !d->Skinned()) {
    TacBaseWnd::acWndProc(M);
    return;
  }
  switch (M.Msg) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      FocusChanged(M);
      return;
    case WM_SETREDRAW:
      // Child windows noted below are reported to the form in one go, when drawing is switched on
      // again.
      if (M.WParam == 1 && CtrlListChanged) {
        NotifyParentForm(d->FOwnerControl);
        CtrlListChanged = false;
      }
      break;
    case WM_SETTEXT:
    case CM_ENABLEDCHANGED:
    case CM_FONTCHANGED:
      d->BGChanged = true;
      // A change that SetSkinParams makes itself asks for no redraw here, since its callers paint
      // afterwards.
      if (!(d->CtrlSkinState & ACS_FONTCHANGING) && !d->FUpdating)
        RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_FRAME | RDW_ERASE | RDW_INVALIDATE);
      break;
    case WM_PAINT:
      WMPaint(M);
      return;
    case WM_ERASEBKGND:
      WMEraseBkgnd(M);
      return;
    case WM_NCPAINT:
      WMNCPaint(M);
      return;
    case WM_PRINT:
      WMPrint(M);
      return;
    case WM_SKINCOMMAND:
      if (HandleAlphaCmd(M)) return;
      break;
  }
  if (!Inherited<TacBaseWnd>(M)) return;
  if (Destroyed) return;
  switch (M.Msg) {
    case WM_SETFONT:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_LBUTTONDOWN:
    case CN_KEYDOWN:
    case CN_KEYUP:
      // Keys and clicks can scroll the content without a scroll message, so the skinned bars are
      // brought up to date after the control has acted.
      if (!DontRepaint) UpdateScrolls(this, true);
      break;
    case EM_REPLACESEL:
    case LB_ADDSTRING:
    case LB_INSERTSTRING:
    case LB_SETCURSEL:
    case LB_SETTOPINDEX:
      UpdateScrolls(this, true);
      break;
    case LB_GETTOPINDEX:
      // In an empty list no item can be the top one, so an answer of 0 becomes -1.
      if (auto* lb = dynamic_cast<TCustomListBox*>(d->FOwnerControl); lb && M.Result == 0 && lb->Items()->Count() == 0)
        M.Result = -1;
      break;
    case WM_MOUSEMOVE:
      if (DefaultManager && IsWindowEnabled(CtrlHandle) && !SetHotControl(CtrlHandle)) return;
      // With the mouse captured, a drag may be scrolling the content.
      if (!d->FUpdating && GetCapture()) UpdateScrolls(this, true);
      break;
    case WM_PARENTNOTIFY:
      if ((M.WParam & 0xFFFF) == WM_CREATE && SkinsThirdParty(d->SkinManager())) CtrlListChanged = true;
      break;
    case CM_CONTROLLISTCHANGE:
      CtrlListChanged = true;
      break;
    case CM_MOUSEENTER:
    case CM_MOUSELEAVE:
      HandleCommonMessage(M, d);
      break;
  }
}
