// The MDI client window handler.

#include "skin/controls/acMDIWnd.h"

#include <algorithm>

#include "platform/vcl/Controls.h"
#include "skin/controls/acHookProvider.h"
#include "skin/core/acntTypes.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sVclUtils.h"

// Routes the MDI client window's messages so that it looks like a cut-out of its form's skinned
// picture. acWndProc answers skin commands first, then lets a first switch paint, swallow or
// forward a message, passes what is left to TacBaseWnd and finishes in a second switch. Painting
// copies from the cache bitmap of MDISkinData at the place ImageRect computes. The form's provider
// is reached through the hooks below, and each hook is tested before it is called because it may
// be unset. Forward, Inherited and PaintMDIArea return false once the handler is gone, and no
// member may be touched after that.
TacMDIProviderServices MDIProviderServices;

namespace {

// A bitmap of zero width or height counts as no cache, so the painters have pixels to copy once
// this is false.
bool NoCache(const TsCommonData* d) {
  return !d->FCacheBmp || d->FCacheBmp->Width() == 0 || d->FCacheBmp->Height() == 0;
}

TObject* ActiveMDIProvider() { return MDIProviderServices.Active ? MDIProviderServices.Active() : nullptr; }

constexpr UINT kStyleRecheck = 0x3F;  // after it, the bars' visibility is read from the style again

}  // namespace

// The links go first: a window message arriving while the base class tears down finds MDISkinData
// null and goes straight to TacBaseWnd::acWndProc.
void TacMDIWnd::BeforeDestruction() {
  MDISkinData = nullptr;
  SkinProvider = nullptr;
  TacBaseWnd::BeforeDestruction();
}

bool TacMDIWnd::ChildMaximized() const {
  BOOL maximized = FALSE;
  const HWND active = reinterpret_cast<HWND>(SendMessageW(CtrlHandle, WM_MDIGETACTIVE, 0, LPARAM(&maximized)));
  return active && maximized;
}

bool TacMDIWnd::Animating() const {
  return SkinProvider && MDIProviderServices.Animating && MDIProviderServices.Animating(SkinProvider);
}

// Subtracts the form's window corner from the client's window rectangle, then adds the provider's
// offset. A client at (110,150) in a form at (100,100) gives (10,50), and an offset of (4,4) makes
// it (14,54). Without a form handle the screen coordinates stay as they are.
TRect TacMDIWnd::ImageRect() const {
  RECT r{}, f{};
  GetWindowRect(CtrlHandle, &r);
  if (FForm && FForm->HandleAllocated()) GetWindowRect(FForm->Handle(), &f);
  TRect out(r.left - f.left, r.top - f.top, r.right - f.left, r.bottom - f.top);
  if (SkinProvider && MDIProviderServices.ImageOffset) {
    const TPoint o = MDIProviderServices.ImageOffset(SkinProvider);
    out = MovedRect(out, o.X, o.Y);
  }
  return out;
}

// Measured from the form's client origin, unlike ImageRect, which starts at its window corner. A
// negative edge width counts as 0.
TPoint TacMDIWnd::BarBackgroundOffset() const {
  if (!FForm || !FForm->HandleAllocated()) return TPoint(0, 0);
  RECT r{};
  GetWindowRect(CtrlHandle, &r);
  POINT form{0, 0};
  ClientToScreen(FForm->Handle(), &form);
  return TPoint(r.left + std::max(cxLeftEdge, 0) - form.x, r.top + std::max(cyTopEdge, 0) - form.y);
}

// True says that the handler lives, not that anything was drawn: an animation, missing data or an
// empty cache also return true.
bool TacMDIWnd::PaintMDIArea(HDC DC, bool NoEdge) {
  if (Animating() || !MDISkinData) return true;
  const TRect img = ImageRect();
  if ((NoCache(MDISkinData) || MDISkinData->BGChanged) && SkinProvider && MDIProviderServices.PaintAll) {
    // The form's picture runs its paint code: a provider that lives may still have let this handler go
    // (the skin switched off, the manager freed).
    const TFreeWatch self(Life());
    const bool provider = MDIProviderServices.PaintAll(SkinProvider);
    // Tested before the provider's answer: if just the provider went, the picture is skipped but
    // the caller may still use the handler.
    if (self.Gone()) return false;
    if (!provider) return true;
  }
  if (NoCache(MDISkinData)) return true;
  // The area starts where the client lies in its window: the skinned frame may have taken the
  // client edge away (a section without borders), so the edge's width is measured, not assumed.
  TPoint e(0, 0);
  // For a client DC the source must skip the edge: a window at (100,100) whose client starts at
  // (102,102) gives e = (2,2). With NoEdge the copy starts at the window's corner in the picture.
  if (!NoEdge) {
    RECT wr;
    GetWindowRect(CtrlHandle, &wr);
    POINT origin{0, 0};
    ClientToScreen(CtrlHandle, &origin);
    e = TPoint(origin.x - wr.left, origin.y - wr.top);
  }
  RECT client;
  GetClientRect(CtrlHandle, &client);
  BitBlt(DC, client.left, client.top, client.right - client.left, client.bottom - client.top,
         MDISkinData->FCacheBmp->Canvas()->Handle(), img.Left + e.X, img.Top + e.Y, SRCCOPY);
  return true;
}

// Unlike PaintMDIArea, this does not ask the provider for a missing picture; the edge is then left
// undrawn.
void TacMDIWnd::PaintClientEdge(HDC DC) {
  if (!MDISkinData || NoCache(MDISkinData)) return;
  const TRect img = ImageRect();
  CopyBorderStrips(DC, 0, 0, img.Width(), img.Height(), MDISkinData->FCacheBmp->Canvas()->Handle(), img.Left, img.Top,
                   2);
}

void TacMDIWnd::UpdateGraphControls() {
  if (!FForm || !ChildMaximized()) return;
  for (int i = 0; i < FForm->ControlCount(); ++i) {
    TControl* c = FForm->Controls(i);
    // Windowed controls are skipped because they have windows of their own to paint; graphic ones
    // are drawn on the form's canvas.
    if (!c || dynamic_cast<TWinControl*>(c) || !c->Visible()) continue;
    TacBackgroundInfo info;
    info.R = c->BoundsRect();
    info.FillRect = c->BoundsRect();
    info.DC = FForm->Canvas()->Handle();
    info.PleaseDraw = true;
    SendSkinCommandToControl(FForm, SKC_GETBGINFO, LPARAM(&info));
  }
}

void TacMDIWnd::ScrollByThumb(TMessage& M) {
  const int bar = M.Msg == WM_HSCROLL ? SB_HORZ : SB_VERT;
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  if (!GetScrollInfo(CtrlHandle, bar, &si)) return;
  // The window's own position is still the old one (the skinned bar held it
  // back while the thumb moved); the message carries where the thumb was let
  // go. A thumb let go where it was taken scrolls nothing.
  const int target = ScrollTrack.TrackedWindow == CtrlHandle ? int(M.LParam) : int(int16_t(HIWORD(M.WParam)));
  // From position 10 to 14 the delta is -4 * 8 = -32, so the content moves 32 pixels up or left.
  // Without a rectangle, ScrollWindow shifts the child windows too.
  const int delta = (si.nPos - target) * kMDIScrollUnit;
  if (!delta) return;
  ScrollWindow(CtrlHandle, bar == SB_HORZ ? delta : 0, bar == SB_VERT ? delta : 0, nullptr, nullptr);
}

// In the first switch, break hands the message on to TacBaseWnd and return ends it here. Skin
// commands come before the check of MDISkinData and Destroyed, so those handled here are answered
// even without a record.
void TacMDIWnd::acWndProc(TMessage& M) {
  if (M.Msg == WM_SKINCOMMAND) {
    switch (SkinCommandOf(M)) {
      case SKC_MDINOTIFY:
        if (FForm) SendSkinCommandToControl(FForm, SKC_MDINOTIFY, 0);
        return;
      case SKC_GETBGINFO:
        // The form fills the sender's own record, since LParam is passed on unchanged.
        if (FForm && FForm->HandleAllocated()) M.Result = SendMessageW(FForm->Handle(), M.Msg, M.WParam, M.LParam);
        return;
      case SKC_BEGINREDRAW: {
        const WORD code = LOWORD(uintptr_t(M.LParam));
        // Answers 1 for the two thumb codes and 0 for any other scroll code.
        M.Result = (code == SB_THUMBPOSITION || code == SB_THUMBTRACK) ? 1 : 0;
        return;
      }
      case SKC_ENDREDRAW:
        UpdateScrolls(this, true);
        return;
    }
    TacBaseWnd::acWndProc(M);
    return;
  }
  if (!MDISkinData || Destroyed) {
    TacBaseWnd::acWndProc(M);
    return;
  }
  const bool skinned = MDISkinData->Skinned();
  switch (M.Msg) {
    case WM_PAINT:
      if (WindowAnimationActive) return;
      break;
    case WM_ERASEBKGND:
      if (!skinned || !M.WParam) break;
      if (WindowAnimationActive) return;
      if (ChildMaximized()) {
        UpdateGraphControls();
      } else {
        HDC dc = reinterpret_cast<HDC>(M.WParam);
        const int saved = SaveDC(dc);
        (void)PaintMDIArea(dc, false);  // only the DC and the message are touched after it
        RestoreDC(dc, saved);
      }
      // Tells Windows that the background is done, so the class brush is not painted over it.
      M.Result = 1;
      return;
    case WM_WINDOWPOSCHANGING:
      if (TObject* p = ActiveMDIProvider(); p && MDIProviderServices.BackgroundChanged)
        MDIProviderServices.BackgroundChanged(p);
      break;
    case WM_WINDOWPOSCHANGED:
      if (SkinProvider && FForm && FForm->HandleAllocated())
        RedrawWindow(FForm->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
      break;
    case WM_STYLECHANGED:
      // Goes straight to the previous procedure, past the handling in TacBaseWnd.
      return (void)Forward(M);
    case WM_NCPAINT:
      if (!skinned) break;
      // With a maximised child or a running animation nothing is drawn, yet the message is still
      // answered, which keeps the standard frame from appearing.
      if (!ChildMaximized() && !Animating()) {
        HDC dc = GetWindowDC(CtrlHandle);
        PaintClientEdge(dc);
        PaintScrollBars(this, CtrlHandle, -1, dc);
        ReleaseDC(CtrlHandle, dc);
      }
      M.Result = 1;
      return;
    case WM_HSCROLL:
    case WM_VSCROLL:
      // Swallowed while the thumb moves; the children are shifted once, when it is let go.
      if (LOWORD(M.WParam) == SB_THUMBTRACK) return;
      if (LOWORD(M.WParam) == SB_THUMBPOSITION) {
        ScrollByThumb(M);
        return;
      }
      break;
    case WM_MDICREATE: {
      // The child exists only after the previous procedure has run. Its handle is the result, and
      // null means that creation failed.
      if (!Forward(M)) return;
      if (HWND child = reinterpret_cast<HWND>(M.Result)) TrySkinWindow(child);
      return;
    }
    case WM_MDITILE:
    case WM_MDICASCADE: {
      if (!Forward(M)) return;
      if (TObject* p = ActiveMDIProvider(); p && MDIProviderServices.Arranged) MDIProviderServices.Arranged(p);
      InvalidateRect(CtrlHandle, nullptr, TRUE);
      return;
    }
    case WM_MDISETMENU:
      if (!Forward(M)) return;
      if (TObject* p = ActiveMDIProvider(); p && MDIProviderServices.MenuSet) MDIProviderServices.MenuSet(p);
      return;
    case WM_PRINT:
      if (!skinned || !M.WParam) break;
      M.Result = 0;
      {
        const bool border = SkinProvider && MDIProviderServices.HasBorderForm &&
                            MDIProviderServices.HasBorderForm(SkinProvider);
        if (border || ChildMaximized()) return;
        HDC dc = reinterpret_cast<HDC>(M.WParam);
        const int saved = SaveDC(dc);
        // The bars need the living handler, whereas RestoreDC below uses locals alone and so runs
        // either way.
        if (PaintMDIArea(dc, true)) PaintScrollBars(this, CtrlHandle, -1, dc);
        RestoreDC(dc, saved);
      }
      return;
  }
  if (!Inherited<TacBaseWnd>(M)) return;
  // The handler may live on but have been released by this very message, as WM_DESTROY does.
  if (Destroyed) return;
  switch (M.Msg) {
    case kStyleRecheck:
    case WM_PARENTNOTIFY: {
      // Windows switches these style bits as the children move past the client's edges, so the
      // skinned bars follow them. Either bar may be missing.
      const LONG_PTR style = GetWindowLongPtrW(CtrlHandle, GWL_STYLE);
      if (sBarVert) sBarVert->fScrollVisible = style & WS_VSCROLL;
      if (sBarHorz) sBarHorz->fScrollVisible = style & WS_HSCROLL;
      UpdateScrolls(this, true);
      break;
    }
    case WM_MDIREFRESHMENU:
      // The last step: nothing of this window is used after the provider's repaint.
      if (SkinProvider && MDIProviderServices.UpdateNonClient)
        return (void)MDIProviderServices.UpdateNonClient(SkinProvider);
      break;
  }
}
