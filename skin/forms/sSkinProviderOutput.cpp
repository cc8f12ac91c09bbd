// Getting the painted image to the screen: the frame strips on WM_NCPAINT,
// the client part on WM_PAINT and WM_ERASEBKGND, the size grip, and a whole
// repaint of the frame after a change.

#include <algorithm>

#include "skin/core/GeneralUtils.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sMessages.h"
#include "skin/forms/sSkinProvider.h"

namespace {

// Strips of no or negative size are skipped, so callers can subtract sizes without checking the
// result.
void Copy(HDC DC, int X, int Y, int W, int H, TBitmap* Img, int SX, int SY) {
  if (W > 0 && H > 0) BitBlt(DC, X, Y, W, H, Img->Canvas()->Handle(), SX, SY, SRCCOPY);
}

}  // namespace

// Answers false only when PaintAll does. Callers take that as the provider being gone and touch no
// member afterwards.
bool TsSkinProvider::PaintNonClient(HDC DC) {
  HWND h = Form->Handle();
  const int a = SysBorderWidthNoEx(h, BorderForm, true), c = CaptionHeight(true), W = CaptionWidth();
  TBitmap* img = FCommonData->FCacheBmp.get();
  if (BGChanged()) {
    // Cases where the frame's change can reach the controls: a new menu, a frame without separate
    // state images, or an image that no longer fits the form.
    if (MenuChanged || !img || IsSingleImageMask(FCommonData->BorderIndex, Skin()) || W != img->Width() ||
        img->Height() != Form->Height() || !HaveBorder(this))
      ControlsChanged = !FirstInitialized;
    if (!PaintAll()) return false;
    // Cleared only after PaintAll succeeded, and the image pointer is read again because the
    // repaint may have created or replaced it.
    SetBGChanged(false);
    FCommonData->FUpdating = false;
    img = FCommonData->FCacheBmp.get();
  }
  if (!img) return true;
  const int m = MenuPresent() ? LinesCount() * MenuHeight() + 1 : 0;
  const int hb = BorderHeight(true), bw = BorderWidth(true);
  const int y = (GetWindowLongPtrW(h, GWL_STYLE) & (WS_BORDER | WS_DLGFRAME)) ? HeaderHeight() : hb;
  // The image row where the side strips begin, below the caption and the menu.
  const int s = m + a + c + (IsIconic(h) ? 1 : 0) + FormBorderWidth(Form);
  const int fh = Form->Height(), ih = img->Height(), iw = img->Width();
  // The frame is copied as strips around the client area, top, left, bottom and right, so the
  // client's pixels are not overdrawn. Without a header the top strip is as high as the menu.
  Copy(DC, 0, 0, W, y != 0 ? y : m, img, 0, 0);
  Copy(DC, 0, y, bw, ih - y, img, 0, s);
  Copy(DC, bw, fh - hb, W - bw, hb, img, SysBorderWidth(h, BorderForm, true) + FormBorderWidth(Form), fh - hb);
  Copy(DC, iw - bw, y, hb, ih - hb, img, iw - bw, s);
  return true;
}

void TsSkinProvider::WMNCPaint() {
  if (MDICreating || !FDrawNonClientArea || LockCount > 0 || !Form->HandleAllocated()) return;
  if (MDIChildCovered(this)) return;
  PrepareMenuLine();
  TBitmap* img = FCommonData->FCacheBmp.get();
  // Without a usable image the rebuild is forced, even if nothing was marked as changed.
  if (!img || img->Width() == 0) SetBGChanged(true);
  bool waits = false;
  // Stops both when PaintAll fails and when it reports that the painting has to wait.
  if (BGChanged() && (!PaintAll(&waits) || waits)) return;
  HWND h = Form->Handle();
  if (!RgnChanging && RgnChanged) {
    if (HaveBorder(this) || IsSizeable(h) || IsIconic(h)) {
      // RgnChanged stays set on this way out, so the region is still due at the next paint.
      if (IsIconic(h) && (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_APPWINDOW)) return;
      if (!BorderForm) UpdateRgnRects();
      RgnChanged = false;
      // The region is set without a repaint: the frame is painted right below.
      UpdateRgn(false, true);
    } else {
      // A window with neither border nor sizing frame drops its region; FALSE leaves out the
      // redraw, as the painting follows here.
      SetWindowRgn(h, nullptr, FALSE);
      RgnChanged = false;
    }
  }
  FCommonData->FUpdating = false;
  HDC dc = GetWindowDC(h);
  const int saved = SaveDC(dc);
  // Read again, as the steps above may have replaced the image.
  img = FCommonData->FCacheBmp.get();
  if (BorderForm) {
    const TRect sh = ShadowSize();
    // With a border form only the menu band goes into the window itself; UpdateBorder at the end
    // deals with the rest.
    const int x = SysBorderWidth(h, BorderForm, false);
    // Under FSysExHeight CaptionHeight has added 4, which is taken off again here: 23 + 4 + 8 - 4
    // = 31, the native caption plus frame.
    int hh = CaptionHeight(false) + x - (FSysExHeight ? 4 : 0);
    int m = (FormHasMenuLine(this) ? LinesCount() * MenuHeight() + 1 : 0) + FormBorderWidth(Form);
    TsSkinManager* mgr = Manager();
    if (mgr && mgr->SysFontScale > 0 && mgr->Options.ScaleMode() == smOldMode) {
      m += 2;
      hh -= 1;
    }
    // OffsetY is the client's top in the image, so starting m rows above it takes exactly the band
    // over the client.
    Copy(dc, x, hh, img->Width() - sh.Left - sh.Right, m, img, SysBorderWidth(h, BorderForm, true) + sh.Left, OffsetY() - m);
  } else if (HaveBorder(this) || !IsSizeable(h) || IsIconic(h)) {
    // The provider may be gone here, so the cleanup uses local values only.
    if (!PaintNonClient(dc)) {
      RestoreDC(dc, saved);
      ReleaseDC(h, dc);
      return;
    }
  } else {
    // A sizeable window without a border gets four strips, each 3 wider than its side.
    const int b = BorderWidth(true) + 3, fw = Form->Width(), fh = Form->Height(), ih = img->Height(), iw = img->Width();
    Copy(dc, 0, 0, fw, b, img, 0, 0);
    Copy(dc, 0, b, b, ih, img, 0, b);
    Copy(dc, b, fh - b, fw - b, b, img, b, fh - b);
    Copy(dc, iw - b, b, b, ih, img, iw - b, b);
  }
  RestoreDC(dc, saved);
  ReleaseDC(h, dc);
  RgnChanging = false;
  // Comes last because its answer can mean that the provider is gone; UpdateNonClient returns the
  // same answer to its caller.
  return (void)UpdateBorder(true, 255);
}

bool TsSkinProvider::WMPaint(TMessage& Message) {
  HWND h = Form->Handle();
  if (fAnimating || (FormAnimating && Message.WParam == 0) || FormDestroying() ||
      (MDIChildCovered(this) && !MDICreating)) {
    // An empty BeginPaint and EndPaint pair marks the area as painted; without it Windows would
    // keep sending WM_PAINT.
    PAINTSTRUCT ps;
    BeginPaint(h, &ps);
    EndPaint(h, &ps);
    return true;
  }
  PAINTSTRUCT ps{};
  // BeginPaint sends the frame's paint first, which may run the form's OnPaint.
  const TFreeWatch self(this);
  // During a form animation the caller supplies the DC in WParam, so BeginPaint and EndPaint are
  // both left out.
  HDC dc = FormAnimating ? reinterpret_cast<HDC>(Message.WParam) : BeginPaint(h, &ps);
  if (self.Gone()) {
    if (!FormAnimating) EndPaint(h, &ps);
    return false;
  }
  const int saved = SaveDC(dc);
  // Only a form with a parent can be held back by a pending update; a top-level form paints at
  // once.
  FCommonData->FUpdating = Form->Parent() ? FCommonData->GetUpdating() : false;
  try {
    if (!FCommonData->FUpdating && !PaintClient(dc, TRect(ps.rcPaint), true)) {
      RestoreDC(dc, saved);
      if (!FormAnimating) EndPaint(h, &ps);
      return false;
    }
  } catch (...) {
    // The DC's state and the paint must be closed on this path too before the exception goes on.
    RestoreDC(dc, saved);
    if (!FormAnimating) EndPaint(h, &ps);
    throw;
  }
  RestoreDC(dc, saved);
  if (!FormAnimating) EndPaint(h, &ps);
  return true;
}

// Narrows the DC's clip and leaves it so, which is why callers wrap the call in SaveDC and
// RestoreDC. False means that the painting failed or the provider went away meanwhile.
bool TsSkinProvider::PaintClient(HDC DC, const TRect& R, bool Children) {
  IntersectClipRect(DC, R.Left, R.Top, R.Right, R.Bottom);
  if (!PaintAll()) return false;
  const TFreeWatch self(this);
  if (Form->FormStyle() != fsMDIForm) {
    const TRect client(0, 0, Form->ClientWidth(), Form->ClientHeight());
    // The offsets map the client's corner to its place in the image, so frame and client show one
    // continuous picture.
    CopyCacheToDC(Form, FCommonData.get(), TPoint(OffsetX(), OffsetY()), client, DC, false, 0, 0);
    if (!PaintChildrenToDC(DC, Form, false, TPoint(0, 0)) || self.Gone()) return false;
  }
  if (Children) RefreshChildControls(Form);
  // Refreshing the children can run code that frees the form, so this is checked before a member
  // is written.
  if (self.Gone()) return false;
  ControlsChanged = false;
  return true;
}

void TsSkinProvider::PaintClientBackground(HDC DC) {
  HWND h = Form->Handle();
  bool own = false;
  // While a PrintDC is set, any other DC is replaced by the window's own, which then has to be
  // released here.
  if (!DC || (FCommonData->PrintDC && DC != FCommonData->PrintDC)) {
    DC = GetDC(h);
    own = true;
  }
  FCommonData->FUpdating = false;
  if (!fAnimating && !FormDestroying()) {
    const int saved = SaveDC(DC);
    // Cuts the child controls out of the clip, so the background does not paint over them.
    ExcludeControlsFromClip(DC, Form, 0, 0);
    if (!PaintClient(DC, TRect(0, 0, Form->Width(), Form->Height()), true)) {
      RestoreDC(DC, saved);  // the caller's DC
      return;
    }
    if (GripVisible()) {
      POINT old;
      // GripPos answers in image coordinates. Shifting the origin back by the offsets turns them
      // into client ones: 781 with an OffsetX of 14 lands at 767.
      OffsetViewportOrgEx(DC, -OffsetX(), -OffsetY(), &old);
      PaintGripToDC(DC);
    }
    RestoreDC(DC, saved);
  }
  if (own) ReleaseDC(h, DC);
}

// Draws on a small copy of the image's corner, so the mask blends with the right background and
// the stored image stays unmarked. The DC's origin must already match image coordinates.
void TsSkinProvider::PaintGripToDC(HDC DC) {
  const TacSkinRecords* s = Skin();
  const int g = s ? s->ConstData.GripRightBottom : -1;
  TBitmap* img = FCommonData->FCacheBmp.get();
  if (!s || !s->IsValidImgIndex(g) || !img) return;
  const TsMaskData& m = s->ma[size_t(g)];
  const TPoint size = MaskSize(m);
  auto t = NewBitmap32(size.X, size.Y);
  const TPoint p = GripPos(g);
  // A top-level form's background here is its own image.
  BitBlt(t->Canvas()->Handle(), 0, 0, size.X, size.Y, img->Canvas()->Handle(), p.X, p.Y, SRCCOPY);
  PaintMaskFrame(t.get(), TPoint(0, 0), 0, SelfCacheInfo(t.get()), m, 1);
  BitBlt(DC, p.X, p.Y, size.X, size.Y, t->Canvas()->Handle(), 0, 0, SRCCOPY);
}

// True means that the provider still lives, also when there was nothing to paint; after false the
// caller must not touch it.
bool TsSkinProvider::UpdateNonClient() {
  if (FInAnimation || !Form || !Form->Visible() || !FDrawNonClientArea || !Form->HandleAllocated() ||
      Form->ControlState.Contains(csDestroyingHandle) || !FCommonData->Skinned())
    return true;
  if (Form->FormStyle() == fsMDIChild && IsZoomed(Form->Handle())) {
    // A maximized child has no frame of its own on screen: its MDI form's frame shows its buttons.
    if (MDISkinProvider && MDISkinProvider->Form && MDISkinProvider->Form->HandleAllocated()) {
      // Marks the MDI form's image as outdated, so the PaintNonClient below rebuilds it with the
      // child's current state.
      MDISkinProvider->SetBGChanged(true);
      HWND mdi = MDISkinProvider->Form->Handle();
      HDC dc = GetWindowDC(mdi);
      // The MDI form's OnPaint may free this child's provider too: the MDI provider's answer is its own.
      const TFreeWatch self(this);
      if (!MDISkinProvider->PaintNonClient(dc)) {
        ReleaseDC(mdi, dc);  // the MDI form went: this child answers by its own watch
        return !self.Gone();
      }
      ReleaseDC(mdi, dc);
      return !self.Gone();
    }
    return true;
  }
  if (BorderForm) {
    FGlow1.reset();
    FGlow2.reset();
    SetBGChanged(true);
    // The menu band is drawn in the window itself, so a form with a menu needs its own frame paint
    // besides the border form's update.
    if (Form->Menu()) {
      const TFreeWatch self(this);
      ProcessMessage(WM_NCPAINT);  // the frame's paint runs the form's OnPaint
      if (self.Gone()) return false;
    }
    return UpdateBorder(true, 255);
  }
  SetBGChanged(true);
  // PaintNonClient draws from the image, so a form that has none first brings its extended borders
  // up to date.
  if (!FCommonData->FCacheBmp) {
    TsSkinManager* m = Manager();
    if (!UpdateExBorders(m && m->ExtendedBorders())) return false;
  }
  HWND h = Form->Handle();
  HDC dc = GetWindowDC(h);
  const bool lives = PaintNonClient(dc);
  ReleaseDC(h, dc);  // the window's DC, whether the provider lives or not
  return lives;
}
