/*
 * Draws a skinned status bar in memory and shows it with one copy. A paint request is turned into
 * an erase, the erase runs WMPaint, and WMPaint refreshes the geometry, rebuilds the record's
 * cache through PrepareCache and copies it to the window. The cache is layered in a fixed order:
 * background, parts, size grip. Part rectangles come from the window by SB_ messages, while texts,
 * font and alignment come from StatusBar. The painting steps pass a false result straight up,
 * because a panel's drawing may have freed the handler and its members must not be touched then.
 */
#include "skin/controls/acStatusBarWnd.h"

#include <algorithm>

#include "platform/vcl/ComCtrls.h"
#include "platform/win/CommCtrl.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sTextPaint.h"
#include "skin/core/sVclUtils.h"

bool TacStatusBarWnd::SimplePanel() { return ProcessMessage(SB_ISSIMPLE, 0, 0) == 1; }

int TacStatusBarWnd::PartsCount() { return int(ProcessMessage(SB_GETPARTS, 0, 0)); }

// The rectangle starts zeroed, so a part the window does not know gives an empty one.
TRect TacStatusBarWnd::PartRect(int Index) {
  RECT r{};
  ProcessMessage(SB_GETRECT, WPARAM(Index), LPARAM(&r));
  return TRect(r.left, r.top, r.right, r.bottom);
}

// In simple mode the text is the window's own. Otherwise the framework's panels are asked, and a
// bar without panels falls back to SimpleText whatever the index. An index outside the panels
// gives an empty string.
String TacStatusBarWnd::PartText(int Index) {
  if (PartsCount() == 0) return String();
  if (SimplePanel()) {
    const int n = int(ProcessMessage(WM_GETTEXTLENGTH, 0, 0));
    // WM_GETTEXT counts the terminator, hence the extra character, and the resize drops it again:
    // for "Ready" n is 5, the buffer holds 6, 5 are reported and kept.
    String s(size_t(std::max(n, 0)) + 1, '\0');
    const int got = int(ProcessMessage(WM_GETTEXT, WPARAM(n + 1), LPARAM(s.data())));
    s.resize(size_t(std::clamp(got, 0, n)));
    return s;
  }
  if (!StatusBar) return String();
  if (StatusBar->Panels()->Count() == 0) return StatusBar->SimpleText();
  return Index >= 0 && Index < StatusBar->Panels()->Count() ? StatusBar->Panels()->Items(Index)->Text() : String();
}

int TacStatusBarWnd::BorderWidth() { return StatusBar ? GetOrdPropIfExists(StatusBar, "BorderWidth") : 0; }

bool TacStatusBarWnd::AfterCreation() {
  if (SkinData->SkinSection().empty() && !SkinData->SetSkinSection("STATUSBAR")) return false;
  StatusBar = dynamic_cast<TStatusBar*>(SkinData->FOwnerControl);
  return TacMainWnd::AfterCreation();
}

void TacStatusBarWnd::DoDrawText(const String& Text, const TRect& Rect, UINT Flags) {
  TCanvas* c = SkinData->FCacheBmp->Canvas();
  if (StatusBar) c->Font()->Assign(StatusBar->Font());
  DrawSkinControlText(c, Text, IsWindowEnabled(CtrlHandle) != FALSE, 0, *SkinData, Flags | DT_VCENTER | DT_SINGLELINE,
                      Rect);
}

bool TacStatusBarWnd::InternalDrawPanel(int Index, const TRect& Rect) {
  const TacSkinRecords* skin = SkinData->SkinManager();
  if (!skin) return true;
  TBitmap* bmp = SkinData->FCacheBmp.get();
  const bool simple = SimplePanel();
  if (skin->IsValidSkinIndex(SkinData->SkinIndex)) {
    const int panel = skin->GetMaskIndex(SkinData->SkinIndex, "STATUSPANELMASK");
    // A panel mask wins over dividers. Without one, a divider is drawn at the right end of each
    // part but the last, and a simple bar gets none.
    if (skin->IsValidImgIndex(panel)) {
      PaintMask(bmp, simple ? TRect(0, 0, WndSize.cx, WndSize.cy) : Rect, EmptyCI, skin->ma[size_t(panel)], 0, true);
    } else if (!simple && Index != PartsCount() - 1) {
      const int divider = skin->ConstData.Sections[ssDivider];
      const int mask = skin->IsValidSkinIndex(divider) ? skin->gd[size_t(divider)].BorderIndex : -1;
      if (skin->IsValidImgIndex(mask)) {
        const TsMaskData& m = skin->ma[size_t(mask)];
        // The divider is as wide as its mask's left and right parts together, at least 2: parts of
        // 3 and 2 give 5.
        const int w = std::max(2, m.WL + m.WR), h = WndSize.cy - 2;
        const int x = Rect.Right - w;
        // The divider is put together in a bitmap of its own, since the cache serves as the
        // background it is painted over.
        auto piece = NewBitmap32(w, h);
        BitBlt(piece->Canvas()->Handle(), 0, 0, w, h, bmp->Canvas()->Handle(), x, Rect.Top, SRCCOPY);
        TCacheInfo ci;
        ci.Bmp = bmp;
        ci.Ready = true;
        PaintSkinItem(divider, ci, -1, -1, skin, piece.get(), TPoint(x, 1), TRect(0, 0, w, h), 0);
        BitBlt(bmp->Canvas()->Handle(), x, 1, w, h, piece->Canvas()->Handle(), 0, 0, SRCCOPY);
      }
    }
  }
  if (StatusBar && Index >= 0 && Index < StatusBar->Panels()->Count()) {
    TStatusPanel* p = StatusBar->Panels()->Items(Index);
    if (p->Style() == psOwnerDraw && StatusBar->OnDrawPanel) {
      // The bar's canvas is pointed at the cache for the call, so the program's drawing lands
      // there. The old handle goes back before the watch is asked, because the bar can outlive
      // this handler.
      TCanvas* c = StatusBar->Canvas();
      const HDC old = c->Handle();
      c->SetHandle(bmp->Canvas()->Handle());
      const TCallOutWatch watch(*this);
      if (!StatusBar->OnDrawPanel(StatusBar, p, Rect)) return false;  // the bar went, its canvas with it
      c->SetHandle(old);
      return watch.Lives();
    }
  }
  if (!StatusBar) return true;
  // Together with the pixel DrawPanel takes off each side, a part of (0, 2, 100, 22) arrives as
  // (1, 3, 99, 21) and its text gets (4, 4, 94, 19).
  TRect r(Rect.Left + 1 + 2, Rect.Top + 1, Rect.Right - 1 - 4, Rect.Bottom - 1 - 1);
  // The font must be set before EllipsizeText, which measures on this canvas.
  bmp->Canvas()->Font()->Assign(StatusBar->Font());
  const String text = EllipsizeText(bmp->Canvas(), PartText(Index), r.Width());
  const bool panel = !StatusBar->SimplePanel() && Index >= 0 && Index < StatusBar->Panels()->Count();
  DoDrawText(text, r, panel ? AlignToDrawTextFlags(StatusBar->Panels()->Items(Index)->Alignment()) : DT_LEFT);
  return true;
}

bool TacStatusBarWnd::DrawPanel(int Index, TRect Rect) {
  Rect = TRect(Rect.Left + 1, Rect.Top + 1, Rect.Right - 1, Rect.Bottom - 1);
  return InternalDrawPanel(Index, Rect);
}

bool TacStatusBarWnd::PaintPanels() {
  // Index -1 matches no panel, so a simple bar skips owner drawing and is aligned left.
  if (SimplePanel()) return InternalDrawPanel(-1, TRect(0, 1, WndSize.cx - 1, WndSize.cy - 1));
  const int n = PartsCount();
  for (int i = 0; i < n; ++i)
    if (!DrawPanel(i, PartRect(i))) return false;
  return true;
}

void TacStatusBarWnd::PaintGrip() {
  const TacSkinRecords* skin = SkinData->SkinManager();
  if (!StatusBar || !StatusBar->SizeGrip() || !skin || !skin->IsValidImgIndex(skin->ConstData.GripRightBottom)) return;
  const TsMaskData& m = skin->ma[size_t(skin->ConstData.GripRightBottom)];
  TBitmap* bmp = SkinData->FCacheBmp.get();
  TCacheInfo self;
  self.Bmp = bmp;
  self.Ready = true;
  const int bw = BorderWidth();
  // The grip sits in the bottom right corner inside the border: a 16 by 16 image on a 300 by 22
  // bar without border starts at (284, 6).
  PaintMaskFrame(bmp, TPoint(bmp->Width() - m.Width - bw, bmp->Height() - m.Height - bw), 0, self, m, 1);
}

bool TacStatusBarWnd::PrepareCache() {
  SkinData->PrepareCacheBmp();
  TBitmap* bmp = SkinData->FCacheBmp.get();
  bmp->SetPixelFormat(pf32bit);
  // The size comes from WndSize, so UpdateWndGeometry has to run first, as both callers here do.
  bmp->SetSize(WndSize.cx, WndSize.cy);
  PaintControlItem(*SkinData, SkinData->GetParentCache(), bmp, WndPos, TRect(0, 0, WndSize.cx, WndSize.cy), 0, true);
  if (!PaintPanels()) return false;
  PaintGrip();
  SkinData->BGChanged = false;
  return true;
}

bool TacStatusBarWnd::WMPaint(HDC aDC) {
  UpdateWndGeometry(this);
  if (!PrepareCache()) return false;
  // The DC is taken only after the cache is built, so an early return has none to give back. A DC
  // passed in stays the caller's.
  HDC dc = aDC ? aDC : GetDC(CtrlHandle);
  BitBlt(dc, 0, 0, WndSize.cx, WndSize.cy, SkinData->FCacheBmp->Canvas()->Handle(), 0, 0, SRCCOPY);
  if (!aDC) ReleaseDC(CtrlHandle, dc);
  return true;
}

bool TacStatusBarWnd::WMNCPaint(HDC aDC) {
  UpdateWndGeometry(this);
  if (!StatusBar) return true;
  // Unlike WMPaint, this reuses a cache that is still valid and copies only the border strips from
  // it.
  if (SkinData->BGChanged && !PrepareCache()) return false;
  HDC dc = aDC ? aDC : GetWindowDC(CtrlHandle);
  CopyBorderStrips(dc, 0, 0, WndSize.cx, WndSize.cy, SkinData->FCacheBmp->Canvas()->Handle(), 0, 0, BorderWidth());
  if (!aDC) ReleaseDC(CtrlHandle, dc);
  return true;
}

void TacStatusBarWnd::acWndProc(TMessage& Message) {
  if (SkinData && SkinData->Skinned()) {
    switch (Message.Msg) {
      case WM_PAINT:
        if (Message.WParam) {
          // A paint into a given DC (printing) has no erase to do it.
          Message.Result = 0;
          return (void)WMPaint(reinterpret_cast<HDC>(Message.WParam));
        } else {
          // The bar is built on the erase that BeginPaint sends.
          InvalidateRect(CtrlHandle, nullptr, TRUE);
          ValidateByEmptyPaint(CtrlHandle);
        }
        Message.Result = 0;
        return;
      case WM_ERASEBKGND:
        Message.Result = 1;
        return (void)WMPaint(reinterpret_cast<HDC>(Message.WParam));
      case WM_NCPAINT:
        Message.Result = 0;
        if (!WindowAnimationActive) return (void)WMNCPaint(nullptr);
        return;
      case WM_PRINTCLIENT:
        Message.Result = 0;
        return (void)WMPaint(reinterpret_cast<HDC>(Message.WParam));
    }
  }
  if (!Inherited<TacMainWnd>(Message)) return;
  // Parts and grip depend on the bar's size, so the whole bar is erased and built anew, not just
  // the uncovered area.
  if (Message.Msg == WM_SIZE && SkinData && SkinData->Skinned())
    RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
}
