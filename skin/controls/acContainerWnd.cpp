/*
 * Window handlers that draw framework containers and labels from an off-screen picture, the
 * record's FCacheBmp. Position, size and colour changes set BGChanged; a later paint rebuilds the
 * picture over the parent's background, copies its middle to the client area and its edge strips
 * to the frame, then in some handlers paints the children. Each window procedure takes its own
 * messages first and passes the rest to the inherited one. Program code run on the way may free
 * the handler, so a false answer from a build, a broadcast or Inherited means that no member may
 * be touched afterwards. FUpdating in the shared record holds painting back while a section is
 * being chosen or the parent's picture is not ready.
 */
#include "skin/controls/acContainerWnd.h"

#include <algorithm>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/TypInfo.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sTextPaint.h"
#include "skin/core/sVclUtils.h"

namespace {

// A control shown again: its form hears of it, and its children take the skin
// they missed while hidden (a skin change, then a skin load of its manager).
// False when the children's handling freed Owner.
[[nodiscard]] bool SkinShownChildren(TControl* Owner, HWND Wnd, TsCommonData* Data) {
  if (!Owner || !Owner->Visible()) return true;
  NotifyParentForm(Owner);
  const LPARAM manager = LPARAM(Data->SkinManager());  // the record goes with Owner
  TMessage changed{WM_SKINCOMMAND, SkinCommandWParam(SKC_SKINCHANGED), manager, 0};
  if (!BroadcastSkinMessage(Owner, Wnd, changed)) return false;
  TMessage loaded{WM_SKINCOMMAND, SkinCommandWParam(SKC_SKINLOADED), manager, 0};
  return BroadcastSkinMessage(Owner, Wnd, loaded);
}

// A frame computed again takes nobody's activation: it runs in a skin's removal too, under any modal loop.
constexpr UINT kFrameChange = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOCOPYBITS |
                              SWP_NOOWNERZORDER | SWP_NOSENDCHANGING | SWP_NOACTIVATE;

// False when the section's news freed the record or its control (TsCommonData::SetSkinSection).
[[nodiscard]] bool DefaultSection(TsCommonData* d, const char* Section) {
  // A section already set is kept and counts as success; SetSkinSection runs only for an empty
  // one.
  return !d->SkinSection().empty() || d->SetSkinSection(Section);
}

// Called on mouse moves. Nothing happens without a default manager, without the hook, or over a
// disabled window.
void MakeActiveOnMouse(HWND Wnd) {
  if (DefaultManager && SetActiveControlProc && IsWindowEnabled(Wnd)) SetActiveControlProc(Wnd);
}

// The border strips of the cache, Width wide, into the window DC (or DC).
void CopyCacheBorder(HWND Wnd, TsCommonData* d, HDC DC, int Width) {
  // The strips go to the same coordinates they have in the cache, so the DC's origin must be the
  // window's corner, not the client's. A zero width or a missing cache draws nothing.
  if (Width <= 0 || !d->FCacheBmp) return;
  HDC dc = DC ? DC : GetWindowDC(Wnd);
  // A caller's DC gets its clipping and other state back, and only a DC fetched here is released.
  const int saved = SaveDC(dc);
  CopyBorderStrips(dc, 0, 0, d->FCacheBmp->Width(), d->FCacheBmp->Height(), d->FCacheBmp->Canvas()->Handle(), 0, 0,
                   Width);
  RestoreDC(dc, saved);
  if (!DC) ReleaseDC(Wnd, dc);
}

int ClientWidth(HWND Wnd) {
  RECT r{};
  GetClientRect(Wnd, &r);
  return r.right - r.left;
}

// The frame's width on one side, taking both sides as equal: a window 204 wide with a client of
// 200 gives 2. A negative difference is raised to 0.
int HalfFrame(HWND Wnd) {
  RECT wr{};
  GetWindowRect(Wnd, &wr);
  return std::max(0, int((wr.right - wr.left) - ClientWidth(Wnd)) / 2);
}

// The cache of a window whose border is painted from it, rebuilt when the
// background changed: kept when it was still good, gone when the parent's paint code freed the handler.
enum class TRebuilt { Kept, Rebuilt, Gone };
// ClientRect is written only on the way to a rebuild. With Kept the caller's earlier rectangle,
// and whatever was derived from it, stays in force.
[[nodiscard]] TRebuilt RebuildBorderCache(TacMainWnd* H, TRect& ClientRect) {
  UpdateWndGeometry(H);
  if (!H->SkinData->BGChanged) return TRebuilt::Kept;
  RECT c{};
  GetClientRect(H->CtrlHandle, &c);
  ClientRect = TRect(c.left, c.top, c.right, c.bottom);
  // On failure H itself is gone, so the function leaves before the corners and BGChanged, both of
  // which are reached through H.
  if (!PrepareCtrlCache(H->SkinData, H->CtrlHandle, H->DlgMode, H)) return TRebuilt::Gone;
  FillCacheCorners(H->SkinData, 0, H);
  H->SkinData->BGChanged = false;
  return TRebuilt::Rebuilt;
}

// True while the control is being destroyed or its parent is still being created; paints are
// skipped then. No control at all counts as not busy.
bool OwnerBusy(TControl* C) {
  return C && ((C->ComponentState() & csDestroying) || (C->Parent() && C->Parent()->ControlState.Contains(csCreating)));
}

}  // namespace

// ---- Containers ----

bool TacContainerWnd::AfterCreation() {
  // The section is settled before the base class goes on. When setting it fails the record or the
  // control is gone, so the base step must not run.
  if (!DefaultSection(SkinData, "TRANSPARENT")) return false;
  return TacMainWnd::AfterCreation();
}

bool TacContainerWnd::PrepareCache() {
  const TRebuilt r = RebuildBorderCache(this, ClientRect);
  // Measured on the height: a window 104 high with a client of 100 gives 2. When the cache was
  // kept, the earlier width still holds.
  if (r == TRebuilt::Rebuilt) BorderWidth = (WndSize.cy - ClientRect.Height()) / 2;
  return r != TRebuilt::Gone;
}

// Draws the client area from a fresh cache, into DC or, without one, into the window's client DC.
void TacContainerWnd::AC_WMPrint(HDC DC) {
  if (!IsWindowVisible(CtrlHandle)) return;
  // Forces the rebuild, since PrepareCache would otherwise keep the old picture.
  SkinData->BGChanged = true;
  if (!PrepareCache()) return;
  TBitmap* cache = SkinData->FCacheBmp.get();
  if (!cache) return;
  // The cache covers the whole window: 204 wide with a border of 2 leaves 200 for the client.
  const int b = BorderWidth, w = cache->Width() - 2 * b, h = cache->Height() - 2 * b;
  SetAlphaInRect(cache, TRect(0, 0, w, h), 255, -1);
  HDC dc = DC ? DC : GetDC(CtrlHandle);
  // The source starts at (b, b) because the target's origin is the client corner, which lies
  // inside the border.
  BitBlt(dc, 0, 0, w, h, cache->Canvas()->Handle(), b, b, SRCCOPY);
  if (!DC) ReleaseDC(CtrlHandle, dc);
}

void TacContainerWnd::AC_WMPaint() {
  const HWND wnd = CtrlHandle;  // the print may free the handler
  PAINTSTRUCT ps;
  // BeginPaint and EndPaint mark the window as painted, or WM_PAINT would keep coming. The picture
  // itself goes through a DC that AC_WMPrint fetches, so it isn't clipped to the update region.
  BeginPaint(wnd, &ps);
  if (!SkinData->CheckUpdating(false)) AC_WMPrint(nullptr);
  EndPaint(wnd, &ps);
}

void TacContainerWnd::AC_WMNCPaint() {
  if (!(GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) || SkinData->CheckUpdating(false)) return;
  if (!PrepareCache()) return;
  // ClientRect dates from the last rebuild, and WM_SIZE and WM_WINDOWPOSCHANGED force a new one by
  // setting BGChanged.
  CopyCacheBorder(CtrlHandle, SkinData, nullptr, (WndSize.cx - ClientRect.Width()) / 2);
}

// Messages answered here return at once. The others reach the inherited procedure, after which the
// size, position and mouse follow-ups run if the handler still lives.
void TacContainerWnd::acWndProc(TMessage& M) {
  if (!Destroyed) switch (M.Msg) {
      case WM_SIZE:
      case WM_WINDOWPOSCHANGED:
        // Marked before the inherited call, so that a paint running inside it already builds the
        // picture for the new size.
        SkinData->BGChanged = true;
        break;
      case WM_PAINT:
        if (!IsWindowVisible(CtrlHandle)) break;
        AC_WMPaint();
        return;
      case WM_ERASEBKGND:
        // Claims the background as erased; WM_PAINT covers the client from the cache, and erasing
        // first would flicker.
        M.Result = 1;
        return;
      case WM_NCPAINT:
        if (!IsWindowVisible(CtrlHandle)) break;
        // Without a client edge the window keeps its own frame.
        if (!(GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE) & WS_EX_CLIENTEDGE)) break;
        AC_WMNCPaint();
        return;
      case WM_PRINTCLIENT:
        AC_WMPrint(reinterpret_cast<HDC>(M.WParam));
        return;
    }
  if (!Inherited<TacMainWnd>(M)) return;
  if (Destroyed) return;
  switch (M.Msg) {
    case WM_SIZE:
      // Marked again, because a paint during the inherited call may have rebuilt the cache and
      // cleared the flag.
      SkinData->BGChanged = true;
      break;
    case WM_WINDOWPOSCHANGED:
      // The border is drawn once the window has its new place, from a cache that the first switch
      // marked as outdated.
      SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
      break;
    case WM_MOUSEMOVE:
      MakeActiveOnMouse(CtrlHandle);
      break;
  }
}

// ---- Search bands ----

bool TacSearchWnd::AfterCreation() {
  if (!DefaultSection(SkinData, "TRANSPARENT")) return false;
  return TacMainWnd::AfterCreation();
}

bool TacSearchWnd::PrepareCache() { return RebuildBorderCache(this, ClientRect) != TRebuilt::Gone; }

// Draws a border three pixels wide whatever the window's real frame is; the client is left to the
// control.
void TacSearchWnd::AC_WMNCPaint() {
  if (SkinData->CheckUpdating(false)) return;
  if (!PrepareCache()) return;
  CopyCacheBorder(CtrlHandle, SkinData, nullptr, 3);
}

void TacSearchWnd::acWndProc(TMessage& M) {
  if (!Destroyed) switch (M.Msg) {
      case WM_PAINT:
        // The control paints itself first and the skinned border goes over it. In the other order
        // the control's paint could cover the border.
        if (!Inherited<TacMainWnd>(M)) return;
        AC_WMNCPaint();
        return;
      case WM_ERASEBKGND:
        M.Result = 1;
        return;
      case WM_NCPAINT:
        AC_WMNCPaint();
        return;
    }
  if (!Inherited<TacMainWnd>(M)) return;
  if (Destroyed) return;
  if (M.Msg == WM_SIZE) {
    SkinData->BGChanged = true;
    // RDW_UPDATENOW sends WM_PAINT before the call returns, so the border follows each step while
    // the window is being sized.
    RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  } else if (M.Msg == WM_MOUSEMOVE) {
    MakeActiveOnMouse(CtrlHandle);
  }
}

// ---- Scroll boxes ----

bool TacScrollBoxWnd::AfterCreation() {
  if (!DefaultSection(SkinData, "PANEL_LOW")) return false;
  UpdateWndFrame(CtrlHandle, true);
  return TacScrollWnd::AfterCreation();
}

// Builds the whole control's picture from the parent's cache at the control's own position.
// Without a valid skin index the bitmap only gets its size.
void TacScrollBoxWnd::PrepareCache() {
  TsCommonData* d = SkinData;
  d->PrepareCacheBmp();
  TControl* c = d->FOwnerControl;
  RECT wr{};
  GetWindowRect(CtrlHandle, &wr);
  // The owner control's size is preferred; the window rectangle serves when the handler has no
  // owner control.
  const int w = c ? c->Width() : int(wr.right - wr.left), h = c ? c->Height() : int(wr.bottom - wr.top);
  d->FCacheBmp->SetSize(w, h);
  const TacSkinRecords* skin = d->SkinManager();
  if (skin && skin->IsValidSkinIndex(d->SkinIndex))
    PaintControlItem(*d, d->GetParentCache(), d->FCacheBmp.get(), c ? TPoint(c->Left(), c->Top()) : TPoint(0, 0),
                     TRect(0, 0, w, h), 0, true);
  d->BGChanged = false;
}

namespace {

// The client paint shared by the scroll box and the static text: the cache,
// rebuilt (Prepare) when the control was partly covered or its background
// changed, copied from (B, B) over the client; whether the control is partly
// covered now is read from the DC's clip box while it repaints when moved;
// then its graphic children and its windowed children. Prepare answers false
// when the cache cannot be built yet.
template <class Prepare>
void PaintClientFromCache(TacMainWnd* W, TWinControl* Owner, HDC DC, int B, Prepare&& PrepareCache) {
  TsCommonData* d = W->SkinData;
  UpdateWndGeometry(W);
  const HWND wnd = W->CtrlHandle;  // the children's paints may free the control, and the handler with it
  HDC dc = DC ? DC : GetDC(wnd);
  const int saved = SaveDC(dc);
  // Read before HalfVisible is set anew below: a control that was partly covered at its last paint
  // is rebuilt now, even with an unchanged background.
  const bool rebuild = d->HalfVisible || d->BGChanged;
  if (d->RepaintIfMoved()) {
    RECT clip{};
    GetClipBox(dc, &clip);
    // With a window 204 wide and B = 2 the client is 200 wide: a clip box 150 wide marks the
    // control as partly covered, and the next paint rebuilds.
    d->HalfVisible = !(clip.right - clip.left >= W->WndSize.cx - 2 * B && clip.bottom - clip.top >= W->WndSize.cy - 2 * B);
  } else {
    d->HalfVisible = false;
  }
  // The build runs only when needed. If it answers false, neither the cache nor the children are
  // drawn, but the DC is still restored and released.
  const bool ready = !rebuild || PrepareCache();
  if (ready && d->FCacheBmp) {
    const TRect client(0, 0, W->WndSize.cx - 2 * B, W->WndSize.cy - 2 * B);
    if (Owner)
      CopyCacheToDC(Owner, d, TPoint(B, B), client, dc, true, 0, 0);
    else
      BitBlt(dc, 0, 0, client.Width(), client.Height(), d->FCacheBmp->Canvas()->Handle(), B, B, SRCCOPY);
    // The children come after the background, which would otherwise cover them. Their paints may
    // free W and its record, so the lines below use locals only.
    if (Owner && PaintChildrenToDC(dc, Owner, false, TPoint(0, 0))) RefreshChildControls(Owner);
  }
  RestoreDC(dc, saved);
  if (!DC) ReleaseDC(wnd, dc);
}

}  // namespace

// The client starts cxLeftEdge pixels inside the window; a negative edge counts as 0. This cache
// build has no failure of its own, hence the fixed true.
void TacScrollBoxWnd::AC_WMPaint(HDC DC) {
  auto* owner = dynamic_cast<TWinControl*>(SkinData->FOwnerControl);
  if (OwnerBusy(owner) || SkinData->CheckUpdating(false)) return;
  PaintClientFromCache(this, owner, DC, std::max(cxLeftEdge, 0), [this] {
    PrepareCache();
    return true;
  });
}

// Rebuilds the cache at each call, then draws the scroll bars and the border strips into one DC
// with the window's origin.
void TacScrollBoxWnd::AC_WMNCPaint(HDC DC) {
  UpdateWndGeometry(this);
  HDC dc = DC ? DC : GetWindowDC(CtrlHandle);
  PrepareCache();
  PaintScrollBars(this, CtrlHandle, -1, dc);
  // The border is the frame's edge; the bars beside the client are not part of it.
  CopyCacheBorder(CtrlHandle, SkinData, dc, std::max(cxLeftEdge, 0));
  if (!DC) ReleaseDC(CtrlHandle, dc);
}

// Handles messages of a skinned container. True tells acWndProc to stop, either because the
// message is done or because Inherited reported the handler gone; false lets the message go on to
// the inherited procedure.
bool TacScrollBoxWnd::ContainerMessage(TMessage& M) {
  TsCommonData* d = SkinData;
  TControl* owner = d->FOwnerControl;
  switch (M.Msg) {
    case WM_SIZE:
    case CM_TEXTCHANGED:
      d->BGChanged = true;
      return false;
    case WM_SETTEXT:
      // A hidden window takes the ordinary way: WM_SETREDRAW with 1 would give it the visible
      // style and so show it.
      if (!IsWindowVisible(CtrlHandle)) return false;
      // Drawing is switched off while the control takes its new text, so its own unskinned picture
      // doesn't flash up.
      SendMessageW(CtrlHandle, WM_SETREDRAW, 0, 0);
      if (!Inherited<TacScrollWnd>(M)) return true;
      SendMessageW(CtrlHandle, WM_SETREDRAW, 1, 0);
      d->BGChanged = true;
      // Sent directly, without waiting for an update region: the WM_PAINT case invalidates the
      // whole client itself.
      SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
      return true;
    case WM_PAINT: {
      // The true asks for an erase, so BeginPaint sends WM_ERASEBKGND, and that case does the
      // painting. Invalidating everything also keeps a small update region from looking like a
      // partly covered control in the clip box test.
      InvalidateRect(CtrlHandle, nullptr, true);
      PAINTSTRUCT ps;
      BeginPaint(CtrlHandle, &ps);
      EndPaint(CtrlHandle, &ps);
      return true;
    }
    case WM_ERASEBKGND:
      AC_WMPaint(reinterpret_cast<HDC>(M.WParam));
      M.Result = 1;
      return true;
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
      // A see-through section shows the parent's background, and the piece of it behind the
      // control changes with the position.
      if (d->IsStateTransparent(0)) d->BGChanged = true;
      return false;
    case WM_UPDATEUISTATE:
      M.Result = 1;
      return true;
    case WM_PARENTNOTIFY:
      // The low word names the event. Clicks in children arrive here too and go on to the
      // inherited procedure.
      if ((M.WParam & 0xFFFF) != WM_CREATE && (M.WParam & 0xFFFF) != WM_DESTROY) return false;
      if (!Inherited<TacScrollWnd>(M)) return true;
      // The form hears of a new child only after the inherited procedure has dealt with its
      // creation.
      if ((M.WParam & 0xFFFF) == WM_CREATE) NotifyParentForm(owner);
      return true;
    case WM_PRINTCLIENT:
      AC_WMPaint(reinterpret_cast<HDC>(M.WParam));
      AC_WMNCPaint(reinterpret_cast<HDC>(M.WParam));
      return true;
    case CM_SHOWINGCHANGED:
      (void)SkinShownChildren(owner, CtrlHandle, d);  // the last step
      return false;
  }
  return false;
}

// Skin commands come first, then the messages of a skinned container. Whatever neither of them
// finishes goes to the inherited scroll handler.
void TacScrollBoxWnd::acWndProc(TMessage& M) {
  TsCommonData* d = SkinData;
  if (Destroyed || !d) {
    TacScrollWnd::acWndProc(M);
    return;
  }
  if (M.Msg == WM_SKINCOMMAND) {
    switch (SkinCommandOf(M)) {
      case SKC_SKINCHANGED:
      case SKC_SKINLOADED:
        if (!Inherited<TacScrollWnd>(M)) return;
        if (Destroyed) return;
        HandleCommonSkinCommand(M, d);
        // The handler settles its own record before the children hear of the skin. A child's
        // reaction may free this control, so the frame below is touched only after a true answer.
        if (!BroadcastSkinMessage(d->FOwnerControl, CtrlHandle, M)) return;
        if (SkinCommandOf(M) == SKC_SKINLOADED) SetWindowPos(CtrlHandle, nullptr, 0, 0, 0, 0, kFrameChange);
        return;
      case SKC_SKINREMOVED:
        // The index is made invalid before the shared handling runs, so nothing from there on
        // finds a skin to draw with.
        d->SkinIndex = -1;
        // csOpaque promises the framework that the control fills its whole area, which the skinned
        // paint did.
        if (TControl* c = d->FOwnerControl) c->ControlStyle.Exclude(csOpaque);
        HandleCommonSkinCommand(M, d);
        // Makes Windows compute the non-client area again, so the frame returns to the system's
        // measures.
        SetWindowPos(CtrlHandle, nullptr, 0, 0, 0, 0, kFrameChange);
        return;
      case SKC_REFRESH:
        TacScrollWnd::acWndProc(M);
        return;
      case SKC_ISSKINNED:
        M.Result = 1;
        return;
      case SKC_PREPARECACHE:
        // Nothing is built ahead here; the paints rebuild the cache when BGChanged asks for it.
        return;
      case SKC_GETAPPLICATION:
        M.Result = LRESULT(Application);
        return;
    }
  }
  auto* owner = dynamic_cast<TWinControl*>(d->FOwnerControl);
  // Only a windowed control that accepts children and has a skin is painted here; any other one is
  // left to the inherited scroll handler.
  const bool container = owner && owner->ControlStyle.Contains(csAcceptsControls) && d->Skinned();
  if (container) {
    if (M.Msg == WM_NCPAINT) {
      // A hidden window, or one whose style is being guarded, falls through to the inherited
      // procedure at the end.
      if (IsWindowVisible(CtrlHandle) && !bPreventStyleChange) {
        UpdateScrolls(this, false);
        if (WindowAnimationActive) return;
        UpdateWndGeometry(this);
        if (d->CheckUpdating(false)) return;
        InitScrolls();
        HDC dc = GetWindowDC(CtrlHandle);
        RECT clip{};
        // NULLREGION means that no part of the window shows, so building and drawing would be
        // wasted.
        if (dc == d->PrintDC || GetClipBox(dc, &clip) != NULLREGION) {
          if (d->BGChanged) {
            if (!ParamsChanged) SetSkinParams();
            PrepareCache();
          }
          PaintScrollBars(this, CtrlHandle, -1, dc);
          CopyCacheBorder(CtrlHandle, d, dc, std::max(cxLeftEdge, 0));
        }
        ReleaseDC(CtrlHandle, dc);
        M.Result = 0;
        return;
      }
    } else if (ContainerMessage(M)) {
      return;
    }
  }
  if (!Inherited<TacScrollWnd>(M)) return;
  // Windows sends this message before the move takes effect, so the frame is repainted once ahead
  // of it, after the inherited procedure has seen the new position.
  if (!Destroyed && M.Msg == WM_WINDOWPOSCHANGING) SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
}

// ---- Native paint ----

bool TacNativePaint::AfterCreation() {
  // Set ahead of the scroll box's own step, which gives PANEL_LOW only to an empty section and so
  // leaves this one alone.
  if (!DefaultSection(SkinData, "TRANSPARENT")) return false;
  return TacScrollBoxWnd::AfterCreation();
}

void TacNativePaint::acWndProc(TMessage& M) {
  if (!Destroyed && SkinData) {
    if (M.Msg == WM_PAINT || M.Msg == WM_ERASEBKGND) {
      LPARAM lp = M.LParam;
      CallPrevWndProc(CtrlHandle, M.Msg, M.WParam, lp);  // the control paints its client itself
      return;
    }
    // The scroll box ignores this command. Here it is forwarded first, and then a cache that is
    // out of date is rebuilt together with its corners.
    if (M.Msg == WM_SKINCOMMAND && SkinCommandOf(M) == SKC_PREPARECACHE) {
      if (!Forward(M)) return;
      if (SkinData->BGChanged) {
        UpdateWndGeometry(this);
        PrepareCache();
        FillCacheCorners(SkinData, 0, this);
      }
      return;
    }
  }
  TacScrollBoxWnd::acWndProc(M);
}

// ---- Static text ----

String StaticTextSection(bool HasBevelKind, TBevelCut Outer, TBevelCut Inner) {
  // The outer bevel decides, and an opposite inner one turns the result into a group box: lowered
  // with raised gives GROUPBOX, lowered with none gives PANEL_LOW, raised with raised gives PANEL.
  // Any other outer bevel is transparent.
  if (!HasBevelKind) return "TRANSPARENT";
  if (Outer == bvLowered) return Inner == bvRaised ? "GROUPBOX" : "PANEL_LOW";
  if (Outer == bvRaised) return Inner == bvLowered ? "GROUPBOX" : "PANEL";
  return "TRANSPARENT";
}

bool TacStaticTextWnd::AfterCreation() {
  TsCommonData* d = SkinData;
  Control = dynamic_cast<TWinControl*>(d->FOwnerControl);
  if (Control) {
    // Updating is held on while the section is chosen, and then the earlier value returns. The
    // failure exit doesn't restore it, because the record may be gone.
    const bool updating = d->FUpdating;
    d->FUpdating = true;
    if (d->SkinSection().empty()) {
      // The bevels are looked up by name at run time, as not every control class publishes them; a
      // missing one counts as no bevel.
      const bool kind = HasProperty(Control, "BevelKind") && GetOrdProp(Control, "BevelKind") != 0;
      const auto cut = [&](const char* name) {
        return HasProperty(Control, name) ? TBevelCut(GetOrdProp(Control, name)) : bvNone;
      };
      if (!d->SetSkinSection(StaticTextSection(kind, cut("BevelOuter"), cut("BevelInner")))) return false;
    }
    d->FUpdating = updating;
  }
  return TacMainWnd::AfterCreation();
}

// Without a control the text is centred. With one, its font, alignment and enabled state apply,
// the text wraps, and a class without an Alignment property gets left alignment.
void TacStaticTextWnd::WriteText(const TRect& R, TCanvas* Canvas) {
  UINT flags = DT_CENTER | DT_VCENTER;
  bool enabled = true;
  if (Control) {
    Canvas->Font()->Assign(Control->Font());
    const TAlignment a = HasProperty(Control, "Alignment") ? TAlignment(GetOrdProp(Control, "Alignment")) : taLeftJustify;
    flags = AlignToDrawTextFlags(a) | DT_WORDBREAK;
    enabled = Control->Enabled();
  }
  DrawSkinControlText(Canvas, Caption, enabled, 0, *SkinData, flags, R);
}

// Builds background and caption into one picture. False means that the parent cannot supply its
// background yet.
bool TacStaticTextWnd::PrepareCache() {
  TsCommonData* d = SkinData;
  d->PrepareCacheBmp();
  const TCacheInfo ci = d->GetParentCache();
  if (!ci.Ready && ci.FillColor == clFuchsia) {
    // The build is put off: FUpdating is raised and BGChanged stays as it was, so a change that
    // was waiting isn't lost.
    d->FUpdating = true;
    return false;
  }
  TBitmap* bmp = d->FCacheBmp.get();
  const int w = Control ? Control->Width() : WndSize.cx, h = Control ? Control->Height() : WndSize.cy;
  bmp->SetSize(w, h);
  const TRect all(0, 0, w, h);
  // A control with its own colour gets a plain fill of it in place of the section's picture.
  if (d->CustomColor() && Control) {
    bmp->Canvas()->Brush()->SetColor(Control->Color());
    PaintSolidRect(bmp->Canvas()->Handle(), all, Control->Color());
  } else {
    PaintControlItem(*d, ci, bmp, Control ? TPoint(Control->Left(), Control->Top()) : TPoint(0, 0), all, 0, true);
  }
  // With a clear brush the text leaves the background between its letters alone.
  bmp->Canvas()->Brush()->SetStyle(bsClear);
  WriteText(TextRect(), bmp->Canvas());
  d->BGChanged = false;
  return true;
}

TRect TacStaticTextWnd::TextRect() {
  RECT c{};
  GetClientRect(CtrlHandle, &c);
  return TRect(0, 0, c.right - c.left, c.bottom - c.top);
}

void TacStaticTextWnd::AC_WMPaint(HDC DC) {
  if (OwnerBusy(Control) || SkinData->CheckUpdating(false)) return;
  PaintClientFromCache(this, Control, DC, HalfFrame(CtrlHandle), [this] { return PrepareCache(); });
}

// The cache is rebuilt whether or not it was marked, and that clears BGChanged. A client paint
// that follows can then copy it as it is, unless the control was partly covered.
void TacStaticTextWnd::AC_WMNCPaint(HDC DC) {
  if (SkinData->CheckUpdating(false)) return;
  UpdateWndGeometry(this);
  if (PrepareCache())
    CopyCacheBorder(CtrlHandle, SkinData, DC, HalfFrame(CtrlHandle));
  else
    SkinData->FUpdating = true;
}

void TacStaticTextWnd::acWndProc(TMessage& M) {
  TsCommonData* d = SkinData;
  if (Destroyed || !Control || !d) {
    TacMainWnd::acWndProc(M);
    return;
  }
  if (M.Msg == WM_SKINCOMMAND) {
    switch (SkinCommandOf(M)) {
      case SKC_SKINCHANGED:
      case SKC_SKINLOADED:
        if (!Inherited<TacMainWnd>(M)) return;
        if (!Destroyed) (void)BroadcastSkinMessage(Control, CtrlHandle, M);  // the last step
        return;
      case SKC_SKINREMOVED:
        d->SkinIndex = -1;
        // The style is dropped before the base class handles the removal, so a repaint caused by
        // it no longer takes the control for opaque.
        Control->ControlStyle.Exclude(csOpaque);
        TacMainWnd::acWndProc(M);
        return;
      case SKC_ISSKINNED:
        M.Result = 1;
        return;
      case SKC_PREPARECACHE:
        PrepareCache();
        // The command goes on after the build and reaches the inherited procedure below.
        break;
      case SKC_GETAPPLICATION:
        M.Result = LRESULT(Application);
        return;
    }
  }
  if (d->Skinned()) {
    // Cases that finish a message leave this true. Those that only prepare something set it to
    // false, so the message still goes through the inherited call at the end, once.
    bool done = true;
    switch (M.Msg) {
      case WM_SETTEXT:
        if (!IsWindowVisible(CtrlHandle)) {
          done = false;
          break;
        }
        SendMessageW(CtrlHandle, WM_SETREDRAW, 0, 0);
        if (!Inherited<TacMainWnd>(M)) return;
        SendMessageW(CtrlHandle, WM_SETREDRAW, 1, 0);
        d->BGChanged = true;
        SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
        break;
      case WM_PAINT: {
        InvalidateRect(CtrlHandle, nullptr, true);
        PAINTSTRUCT ps;
        BeginPaint(CtrlHandle, &ps);
        EndPaint(CtrlHandle, &ps);
        break;
      }
      case WM_ERASEBKGND:
        M.Result = 1;
        AC_WMPaint(reinterpret_cast<HDC>(M.WParam));  // the children's paints may free this handler: the last step
        return;
      case WM_WINDOWPOSCHANGING:
      case WM_WINDOWPOSCHANGED:
        if (d->IsStateTransparent(0)) d->BGChanged = true;
        done = false;
        break;
      case WM_NCPAINT:
        AC_WMNCPaint(nullptr);
        M.Result = 0;
        break;
      case WM_UPDATEUISTATE:
        M.Result = 1;
        break;
      case WM_PARENTNOTIFY:
        if ((M.WParam & 0xFFFF) != WM_CREATE && (M.WParam & 0xFFFF) != WM_DESTROY) {
          done = false;
          break;
        }
        // Inherited runs here because the form must be told after it; done stays true, so it isn't
        // called a second time below.
        if (!Inherited<TacMainWnd>(M)) return;
        if ((M.WParam & 0xFFFF) == WM_CREATE) NotifyParentForm(Control);
        break;
      case WM_PRINTCLIENT:
        // The border first, as a panel prints: the client's paint, whose children's paints may free this handler,
        // is the last step.
        AC_WMNCPaint(reinterpret_cast<HDC>(M.WParam));
        AC_WMPaint(reinterpret_cast<HDC>(M.WParam));
        return;
      case CM_ENABLEDCHANGED:
        SendMessageW(CtrlHandle, WM_SETREDRAW, 0, 0);
        if (!Inherited<TacMainWnd>(M)) return;
        SendMessageW(CtrlHandle, WM_SETREDRAW, 1, 0);
        // The caption is part of the cached picture and is drawn differently when disabled, so a
        // repaint alone would show the old state.
        d->BGChanged = true;
        InvalidateRect(CtrlHandle, nullptr, true);
        break;
      case CM_TEXTCHANGED:
        d->BGChanged = true;
        done = false;
        break;
      case CM_SHOWINGCHANGED:
        // False means that the control was freed while its children took the skin, so the message
        // isn't passed on.
        if (!SkinShownChildren(Control, CtrlHandle, d)) return;
        done = false;
        break;
      default:
        done = false;
    }
    if (done) return;
  }
  if (!Inherited<TacMainWnd>(M)) return;
  if (!Destroyed && M.Msg == WM_WINDOWPOSCHANGING) SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
}

// ---- Size grips ----

bool TacSizerWnd::AfterCreation() {
  if (!DefaultSection(SkinData, "TRANSPARENT")) return false;
  return TacMainWnd::AfterCreation();
}

// Composes background and grip off screen and copies them in one step, so the bare background
// doesn't flicker.
void TacSizerWnd::AC_WMPaint() {
  UpdateWndGeometry(this);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(CtrlHandle, &ps);
  const TacSkinRecords* skin = SkinData->SkinManager();
  // The parent's background always: a skin without a grip image shows no
  // grip, but the window must not keep whatever its surface held.
  if (skin && WndSize.cx > 0 && WndSize.cy > 0) {
    auto b = NewBitmap32(WndSize.cx, WndSize.cy);
    TacBackgroundInfo info;
    info.DC = b->Canvas()->Handle();
    info.R = TRect(0, 0, WndSize.cx, WndSize.cy);
    // Tells the parent where the grip lies, so that the matching piece of its background is drawn.
    info.Offset = WndPos;
    QueryWndBgInfo(info, ParentWnd, true);
    if (skin->IsValidImgIndex(skin->ConstData.GripRightBottom)) {
      const TsMaskData& m = skin->ma[size_t(skin->ConstData.GripRightBottom)];
      const TPoint sz = MaskSize(m);
      // The grip sits in the lower right corner: a 12 by 12 image in a 20 by 20 window goes to (8,
      // 8). An image larger than the window starts at 0.
      PaintMaskFrame(b.get(), TPoint(std::max(WndSize.cx - sz.X, 0), std::max(WndSize.cy - sz.Y, 0)), 0,
                     SelfCacheInfo(b.get()), m, 1);
    }
    BitBlt(dc, 0, 0, WndSize.cx, WndSize.cy, b->Canvas()->Handle(), 0, 0, SRCCOPY);
  }
  EndPaint(CtrlHandle, &ps);
}

void TacSizerWnd::acWndProc(TMessage& M) {
  if (!Destroyed) switch (M.Msg) {
      case WM_PAINT:
        AC_WMPaint();
        return;
      case WM_ERASEBKGND:
      case WM_NCPAINT:
        M.Result = 1;
        return;
    }
  if (!Inherited<TacMainWnd>(M)) return;
  if (Destroyed || M.Msg != WM_NCHITTEST) return;
  if (IsWindowEnabled(CtrlHandle) && DefaultManager && SetActiveControlProc) SetActiveControlProc(nullptr);
  // Set after the inherited call, to replace its answer: Windows then treats the whole grip as a
  // bottom right sizing corner and does the sizing itself.
  M.Result = HTBOTTOMRIGHT;
}

// ---- Transparent panels ----

bool TacTransPanelWnd::AfterCreation() {
  if (!DefaultSection(SkinData, "TRANSPARENT")) return false;
  return TacMainWnd::AfterCreation();
}

// Draws the whole window from a fresh cache. False means that the handler was freed, so a caller
// may use only its own locals and the message.
bool TacTransPanelWnd::AC_WMPaint(HDC DC) {
  // The cast relies on TRect being laid out like RECT.
  GetWindowRect(CtrlHandle, reinterpret_cast<RECT*>(&WndRect));
  WndSize = TSize{WndRect.Width(), WndRect.Height()};
  const HWND wnd = CtrlHandle;
  HDC dc = DC ? DC : GetWindowDC(wnd);
  // The panel shows what lies behind it, so its picture is built anew for every paint.
  SkinData->BGChanged = true;
  if (!PrepareCtrlCache(SkinData, wnd, DlgMode, this)) {
    // CtrlHandle can no longer be read at this point; the DC is released through the saved window
    // handle.
    if (!DC) ReleaseDC(wnd, dc);
    return false;
  }
  if (SkinData->FCacheBmp)
    CopyCacheToWndDC(CtrlHandle, SkinData, TPoint(0, 0), TRect(0, 0, WndSize.cx, WndSize.cy), dc, false, 0, 0);
  if (!DC) ReleaseDC(CtrlHandle, dc);
  return true;
}

void TacTransPanelWnd::acWndProc(TMessage& M) {
  if (!Destroyed) switch (M.Msg) {
      case WM_PAINT: {
        PAINTSTRUCT ps;
        const HWND wnd = CtrlHandle;  // the paint may free the handler: nothing of it is read after
        BeginPaint(wnd, &ps);
        (void)AC_WMPaint(ps.hdc);
        EndPaint(wnd, &ps);
        M.Result = 0;
        return;
      }
      case WM_ERASEBKGND:
        (void)AC_WMPaint(reinterpret_cast<HDC>(M.WParam));  // only the message is written after it
        M.Result = 1;
        return;
      case WM_NCPAINT:
        // Swallowed: the client paint is given the whole window's size, so no frame is drawn
        // separately.
        M.Result = 0;
        return;
    }
  TacMainWnd::acWndProc(M);
}

// ---- Panels ----

String PanelSection(TBevelCut Outer, TBevelCut Inner, bool HasBorderStyle) {
  // A lowered or raised outer bevel wins over the border style. Without one, a panel with a border
  // style becomes PANEL_LOW and any other TRANSPARENT.
  if (Outer == bvLowered || Outer == bvRaised) return StaticTextSection(true, Outer, Inner);
  return HasBorderStyle ? "PANEL_LOW" : "TRANSPARENT";
}

// Picks the section from the bevels and passes the skin on to the children, all with updating held
// on, before the base class goes on.
bool TacPanelWnd::AfterCreation() {
  TsCommonData* d = SkinData;
  if (TControl* owner = d->FOwnerControl) {
    const bool updating = d->FUpdating;
    d->FUpdating = true;
    Control = dynamic_cast<TWinControl*>(owner);
    Panel = dynamic_cast<TacAccessPanel*>(owner);
    if (d->SkinSection().empty() &&
        !d->SetSkinSection(Panel ? PanelSection(Panel->BevelOuter(), Panel->BevelInner(), Panel->BorderStyle() != bsNone)
                                 : String("TRANSPARENT")))
      return false;
    if (Control) {
      TMessage m{WM_SKINCOMMAND, SkinCommandWParam(SKC_SKINCHANGED), LPARAM(d->SkinManager()), 0};
      // A child's reaction may free the panel; FUpdating is then not restored, since the record
      // may have gone with it.
      if (!BroadcastToChildren(Control, m)) return false;
    }
    d->FUpdating = updating;
  } else {
    Panel = nullptr;
    if (!DefaultSection(d, "TRANSPARENT")) return false;
  }
  return TacMainWnd::AfterCreation();
}

// The room inside border and bevels. With a border width of 1, two bevels and a bevel width of 2
// the inset is 5, so a client of 100 by 40 leaves (5, 5, 95, 35).
TRect TacPanelWnd::TextRect() {
  if (!Panel) return TacStaticTextWnd::TextRect();
  TRect r = Panel->ClientRect();
  int e = Panel->BorderWidth();
  if (Panel->BevelOuter() != bvNone) e += Panel->BevelWidth();
  if (Panel->BevelInner() != bvNone) e += Panel->BevelWidth();
  return TRect(r.Left + e, r.Top + e, r.Right - e, r.Bottom - e);
}

void TacPanelWnd::WriteText(const TRect& R, TCanvas* Canvas) {
  TControl* owner = SkinData->FOwnerControl;
  // A panel carrying this tag keeps its background but shows no caption.
  if (owner && owner->Tag == kSilentPanelTag) return;
  UINT flags = DT_CENTER | DT_VCENTER;
  bool enabled = true;
  if (owner) {
    Canvas->Font()->Assign(owner->Font());
    enabled = owner->Enabled();
  }
  Canvas->Brush()->SetStyle(bsClear);
  if (Panel) flags = AlignToDrawTextFlags(Panel->Alignment()) | DT_WORDBREAK | DT_VCENTER;
  // One text line high, in the middle of the room.
  const int h = Canvas->TextHeight("Wg");
  TRect band = R;
  band.Top = R.Top + (R.Height() - h) / 2;
  band.Bottom = band.Top + h;
  DrawSkinControlText(Canvas, Caption, enabled, 0, *SkinData, flags, band);
}

// Follows the shared client paint, but measures coverage against the panel's full size and also
// serves owners that are no panel.
void TacPanelWnd::AC_WMPaint(HDC DC) {
  TsCommonData* d = SkinData;
  if (OwnerBusy(Control) || d->CheckUpdating(false)) return;
  UpdateWndGeometry(this);
  const HWND wnd = CtrlHandle;  // the children's paints may free the panel, and this handler with it
  HDC dc = DC ? DC : GetDC(wnd);
  const int saved = SaveDC(dc);
  // Taken before HalfVisible changes below, so that coverage at the last paint still counts.
  const bool rebuild = d->HalfVisible || d->BGChanged;
  if (d->RepaintIfMoved() && Panel) {
    RECT clip{};
    GetClipBox(dc, &clip);
    d->HalfVisible = clip.right - clip.left < Panel->Width() || clip.bottom - clip.top < Panel->Height();
  } else {
    d->HalfVisible = false;
  }
  if (!rebuild || PrepareCache()) {
    const int b = HalfFrame(CtrlHandle);
    if (Panel) {
      CopyCacheToDC(Panel, d, TPoint(b, b), TRect(0, 0, WndSize.cx - 2 * b, WndSize.cy - 2 * b), dc, true, 0, 0);
      if (PaintChildrenToDC(dc, Panel, false, TPoint(0, 0))) RefreshChildControls(Panel);
    } else if (d->FCacheBmp) {
      BitBlt(dc, 0, 0, WndSize.cx, WndSize.cy, d->FCacheBmp->Canvas()->Handle(), 0, 0, SRCCOPY);
    }
  }
  RestoreDC(dc, saved);
  if (!DC) ReleaseDC(wnd, dc);
}

void TacPanelWnd::acWndProc(TMessage& M) {
  TsCommonData* d = SkinData;
  // A control that cannot hold children goes straight to the base handler, past the static text's
  // handling as well.
  if (Destroyed || !d || !Control || !Control->ControlStyle.Contains(csAcceptsControls)) {
    TacMainWnd::acWndProc(M);
    return;
  }
  if (M.Msg == WM_SKINCOMMAND) {
    switch (SkinCommandOf(M)) {
      case SKC_REFRESH:
        if (d->FUpdating) {
          // Lifted before the redraw: RDW_UPDATENOW paints inside the call, and those paints would
          // still be held back.
          d->FUpdating = false;
          RedrawWindow(CtrlHandle, nullptr, nullptr,
                       RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        }
        RefreshChildControls(Control);
        return;
      case SKC_PREPARECACHE:
        PrepareCache();
        return;
    }
  }
  const bool visible = IsWindowVisible(CtrlHandle);
  switch (M.Msg) {
    case WM_ERASEBKGND:
      if (!d->Skinned()) break;
      if (visible) AC_WMPaint(reinterpret_cast<HDC>(M.WParam));
      // Answered with 1 even when hidden, so the system doesn't erase with its own brush. Only the
      // message is written here, as the paint may have freed the handler.
      M.Result = 1;
      return;
    case WM_NCPAINT:
      if (!d->Skinned()) break;
      if (visible) AC_WMNCPaint(nullptr);
      M.Result = 0;
      return;
    case WM_PRINTCLIENT: {
      if (!d->Skinned()) break;
      HDC dc = reinterpret_cast<HDC>(M.WParam);
      // A print must show the current state, so the cache is marked for rebuilding and a pending
      // hold on updating is lifted.
      d->BGChanged = true;
      d->FUpdating = false;
      AC_WMNCPaint(dc);
      const int b = HalfFrame(CtrlHandle);
      POINT org{};
      GetViewportOrgEx(dc, &org);
      // The border was drawn from the window's corner, while the client paint expects the client's
      // corner. With an origin of (10, 20) and a frame of 2 it moves to (12, 22), and afterwards
      // goes back.
      SetViewportOrgEx(dc, org.x + b, org.y + b, nullptr);
      AC_WMPaint(dc);
      SetViewportOrgEx(dc, org.x, org.y, nullptr);
      return;
    }
    case CM_VISIBLECHANGED:
      d->BGChanged = true;
      d->FUpdating = false;
      if (M.WParam == 1) {
        // The picture is ready before the inherited procedure shows the panel; the children are
        // refreshed after that, if the handler still lives.
        PrepareCache();
        if (!Inherited<TacMainWnd>(M)) return;
        if (!Destroyed) RefreshChildControls(Control);
      } else {
        TacMainWnd::acWndProc(M);
      }
      return;
  }
  // Everything not finished above, unskinned paints included, takes the static text's way.
  TacStaticTextWnd::acWndProc(M);
}
