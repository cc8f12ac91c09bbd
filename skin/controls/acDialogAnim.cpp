// The show and hide animations of a skinned standard dialog. They play the
// dialog's painted image (its frame, and with extended borders the shadow
// around it) with the client part added, in the dialog's border window when
// it has one, else in a layered window of their own; the frames themselves
// are the form animations' steps.

#include <memory>
#include <utility>

#include "platform/rtl/FreeWatch.h"
#include "skin/controls/acDialogs.h"
#include "skin/controls/acHookProvider.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/acGlow.h"
#include "skin/core/acThdTimer.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"

namespace {

constexpr UINT kBehind = SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING;
constexpr UINT kAnimPlace = SWP_NOREDRAW | SWP_NOACTIVATE | SWP_NOCOPYBITS | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING;
constexpr UINT kRedrawAll = RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME;

bool HasImage(const TacDialogWnd* Dlg) {
  return Dlg->SkinData && Dlg->SkinData->FCacheBmp && !Dlg->SkinData->FCacheBmp->Empty();
}

// Where the dialog's client part lies in its painted image.
TRect ClientInImage(TacDialogWnd* Dlg) {
  RECT cr{};
  GetClientRect(Dlg->CtrlHandle, &cr);
  const int x = Dlg->OffsetX(), y = Dlg->OffsetY();
  return TRect(x, y, x + cr.right, y + cr.bottom);
}

// A copy of the painted image that shows as the dialog does: opaque where
// the dialog's own window is, the frame's cut corners clear.
std::unique_ptr<TBitmap> DialogPicture(TacDialogWnd* Dlg) {
  std::unique_ptr<TBitmap> P;
  TBitmap* cache = Dlg->SkinData->FCacheBmp.get();
  TacThreadedTimer::CopyFrom(P, cache, BitmapRect(cache));
  if (Dlg->BorderForm) {
    SetAlphaInRect(P.get(), ClientInImage(Dlg), 255, 0x1FFFFFFF);
  } else {
    SetAlphaInRect(P.get(), BitmapRect(P.get()), 255, 0x1FFFFFFF);
    ClearRects(Dlg->ArOR, P.get());
  }
  return P;
}

}  // namespace

void SnapshotDialogClient(TacDialogWnd* Dlg, TBitmap* Bmp, bool FromScreen) {
  if (!Dlg || !Bmp || Bmp->Empty()) return;
  HWND dw = Dlg->CtrlHandle;
  const TRect client = ClientInImage(Dlg);
  HDC dc = Bmp->Canvas()->Handle();
  if (FromScreen) {
    const TRect src = ClientRectInWindow(dw);
    RECT dst{};
    const RECT c = client, all = BitmapRect(Bmp);
    if (!IntersectRect(&dst, &c, &all)) return;
    HDC wdc = GetWindowDC(dw);
    BitBlt(dc, dst.left, dst.top, dst.right - dst.left, dst.bottom - dst.top, wdc, src.Left + dst.left - c.left,
           src.Top + dst.top - c.top, SRCCOPY);
    ReleaseDC(dw, wdc);
  } else {
    const int saved = SaveDC(dc);
    OffsetViewportOrgEx(dc, client.Left, client.Top, nullptr);
    IntersectClipRect(dc, 0, 0, client.Width(), client.Height());
    TacHookedProvider::PrintHwndControls(dw, dc);
    RestoreDC(dc, saved);
  }
  SetAlphaInRect(Bmp, client, 255, 0x1FFFFFFF);
}

void AnimShowDialog(TacDialogWnd* Dlg, uint16_t Time, uint8_t BlendValue, TacAnimType Mode) {
  if (!Dlg || !Dlg->SkinData) return;
  HWND dw = Dlg->CtrlHandle;
  if (IsIconic(dw)) return;
  FormAnimating = true;
  if (Dlg->WantsExtBorders()) Dlg->UpdateExtBorders(true);
  TacBorderForm* bf = Dlg->BorderForm;
  TacGlowForm* border = bf && DialogBorderServices.Window ? DialogBorderServices.Window(bf) : nullptr;
  Dlg->SkinData->BGChanged = true;
  Dlg->PaintAll();
  if (!HasImage(Dlg)) {
    // Nothing to play: the dialog shows as it is.
    FormAnimating = false;
    return;
  }
  if (!bf) Dlg->UpdateDialogRgn(false);  // the frame's cut corners
  auto P = DialogPicture(Dlg);
  SnapshotDialogClient(Dlg, P.get(), false);

  const int N = Time / int(kAnimStep);
  RECT wr{};
  GetWindowRect(dw, &wr);
  const TPoint o = Dlg->WindowOrigin();
  const RECT at{wr.left - o.X, wr.top - o.Y, wr.left - o.X + P->Width(), wr.top - o.Y + P->Height()};
  const bool topmost = GetWindowLongPtrW(dw, GWL_EXSTYLE) & WS_EX_TOPMOST;
  std::unique_ptr<TacGlowForm> own;
  TacGlowForm* W = border;
  if (!W) {
    own = std::make_unique<TacGlowForm>(nullptr);
    if (topmost) own->SetFormStyle(fsStayOnTop);
    W = own.get();
  }
  HWND ww = W->Handle();
  SetWindowRgn(ww, nullptr, FALSE);  // the whole picture plays, the client part too
  {
    // Placing the border window moves what is glued to it, whose handlers may free it or the dialog.
    const TFreeWatch window(W), dialog(Dlg->Life());
    PlaceAnimWindow(W, P.get(), N > 0 ? 0 : BlendValue, at, topmost ? HWND_TOPMOST : dw);
    if (window.Gone() || dialog.Gone()) {
      FormAnimating = false;
      return;
    }
  }
  PlayFadeIn(ww, P.get(), N, N + 1, BlendValue, Mode == atDropDown ? atFading : Mode);
  SetWindowRgn(ww, nullptr, FALSE);
  SetWindowPos(ww, nullptr, at.left, at.top, 0, 0, kAnimPlace | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER);
  UpdateGlowWindow(ww, P.get(), BlendValue);

  // The dialog itself, just below its picture.
  Dlg->UpdateDialogRgn(false);
  SetWindowPos(dw, ww, 0, 0, 0, 0, kBehind | SWP_SHOWWINDOW);
  SendMessageW(dw, WM_SETREDRAW, 1, 0);
  FormAnimating = false;
  if (bf && Dlg->BorderForm == bf) {
    DialogBorderServices.SetShowing(bf, true);
    RedrawWindow(dw, nullptr, nullptr, kRedrawAll);
    DialogBorderServices.SetShowing(bf, false);
    Dlg->UpdateDialogRgn(false);
    DialogBorderServices.UpdateExBordersPos(bf, true, 255);
    SetWindowPos(ww, dw, 0, 0, 0, 0, kBehind);
    Dlg->UpdateDialogRgn();
  } else {
    RedrawWindow(dw, nullptr, nullptr, kRedrawAll);
    SetWindowPos(ww, dw, 0, 0, 0, 0, kBehind);
    own.reset();
  }
}

void AnimHideDialog(TacDialogWnd* Dlg) {
  const TsSkinManager* m = Dlg ? SkinManagerOf(Dlg->SkinManager) : nullptr;
  if (!m || !HasImage(Dlg)) {
    if (Dlg) Dlg->DropHideSnapshot();
    return;
  }
  FormAnimating = true;
  FreeAllGlows(false);
  TacGlowForm* W = nullptr;
  TacBorderForm* bf = Dlg->BorderForm;
  if (bf && DialogBorderServices.Release) W = DialogBorderServices.Release(bf);
  if (W) {
    SetWindowRgn(W->Handle(), nullptr, FALSE);  // the whole picture goes, the client part too
  } else {
    W = std::exchange(Dlg->CoverForm, nullptr);
    if (!W) W = MakeCoverForm(Dlg->CtrlHandle);
  }
  auto P = DialogPicture(Dlg);
  // The image held the closing picture: the next showing paints afresh.
  Dlg->SkinData->BGChanged = true;
  StartHideAnimation(W, std::move(P), m->AnimEffects.DialogHide.Time, nullptr, m->AnimEffects.DialogHide.Mode, 255);
  Dlg->AnimClosing = false;
  if (bf) Dlg->UpdateExtBorders(false);
  FormAnimating = false;
}

// ---- The handler's side ----

const TacFormAnimation* TacDialogWnd::WantedAnimation(bool Showing) const {
  const TsSkinManager* m = SkinManagerOf(SkinManager);
  if (!m || !m->Effects.AllowAnimation || SystemShuttingDown || !LayeredWindowsAvailable) return nullptr;
  const TacFormAnimation& a = Showing ? m->AnimEffects.DialogShow : m->AnimEffects.DialogHide;
  // An effect too short for one frame plays nothing, so no picture is taken for it.
  return a.Active && a.Time >= kAnimStep ? &a : nullptr;
}

void TacDialogWnd::TakeHideSnapshot() {
  if (!ParamsRead || !SkinData || !IsWindowVisible(CtrlHandle)) return;
  if (SkinData->BGChanged || !HasImage(this)) PaintAll();
  if (!HasImage(this)) return;
  TBitmap* cache = SkinData->FCacheBmp.get();
  SnapshotDialogClient(this, cache, true);
  if (BorderForm) {
    // The border window shows the whole dialog where it stands.
    HWND b = DialogBorderServices.Handle(BorderForm);
    if (b) {
      SetWindowRgn(b, nullptr, FALSE);
      UpdateGlowWindow(b, cache, 255);
    }
    DialogBorderServices.SetShowing(BorderForm, true);
  } else {
    delete std::exchange(CoverForm, nullptr);
    CoverForm = MakeCoverForm(CtrlHandle);
  }
  // Set last: the repaints the cover causes are not a sign that the dialog stays.
  AnimClosing = true;
}

void TacDialogWnd::DropHideSnapshot() {
  delete std::exchange(CoverForm, nullptr);
  if (!AnimClosing) return;
  AnimClosing = false;
  if (SkinData) SkinData->BGChanged = true;
  if (BorderForm) {
    DialogBorderServices.SetShowing(BorderForm, false);
    if (IsWindowVisible(CtrlHandle)) UpdateBorderPos(true);
  }
}
