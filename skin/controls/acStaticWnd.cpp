/*
 * Paints static and link controls along one path: PrepareBackground sizes the cache and fills it,
 * the virtual PaintText draws the content, and AC_WMPaint copies the result to the window. The
 * derived classes replace the content or the message handling: edge statics copy only a frame,
 * icon statics fetch the picture from the control, links drop their tags and underline. Caption is
 * read again after the control has taken a new text. Foreign code may free the handler during
 * several calls, so a false answer must end the method before any member is touched.
 */
#include "skin/controls/acStaticWnd.h"

#include <algorithm>

#include "platform/win/Controls.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sGraphUtils.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sTextPaint.h"

namespace {

constexpr UINT kRedraw = RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE;
constexpr UINT kRedrawAll = RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME;

// A DC for painting: the given one, or the window DC, released at the end; its state kept.
class PaintDC {
 public:
  // Members are initialised in the order of their declaration, so dc has to stay declared before
  // saved, which is made from it.
  PaintDC(HWND Wnd, HDC DC) : wnd(Wnd), dc(DC ? DC : GetWindowDC(Wnd)), own(!DC), saved(SaveDC(dc)) {}
  // Works from its own copies of the window and DC, so it still cleans up when the handler was
  // freed during the paint. The state is restored before the DC is released.
  ~PaintDC() {
    RestoreDC(dc, saved);
    if (own) ReleaseDC(wnd, dc);
  }
  PaintDC(const PaintDC&) = delete;
  PaintDC& operator=(const PaintDC&) = delete;
  HWND wnd;
  HDC dc;
  bool own;
  int saved;
};

}  // namespace

// ---- Text statics ----

bool TacStaticWnd::AfterCreation() {
  // A section set beforehand is kept; only an empty one becomes TRANSPARENT.
  if (SkinData->SkinSection().empty() && !SkinData->SetSkinSection("TRANSPARENT")) return false;
  return TacMainWnd::AfterCreation();
}

bool TacStaticWnd::PrepareBackground() {
  UpdateWndGeometry(this);
  // Forces the background to be made anew for every paint.
  SkinData->BGChanged = true;
  SkinData->PrepareCacheBmp();
  SkinData->FCacheBmp->SetPixelFormat(pf32bit);
  SkinData->FCacheBmp->SetSize(WndSize.cx, WndSize.cy);
  return PrepareCtrlCache(SkinData, CtrlHandle, false, this);
}

void TacStaticWnd::AC_WMPaint(HDC DC) {
  PaintDC p(CtrlHandle, DC);
  if (!PrepareBackground()) return;
  if (PaintText())
    BitBlt(p.dc, 0, 0, WndSize.cx, WndSize.cy, SkinData->FCacheBmp->Canvas()->Handle(), 0, 0, SRCCOPY);
}

bool TacStaticWnd::PaintText() {
  // An empty caption still counts as painted: the background must be copied, or the old text would
  // stay on the window.
  if (Caption.empty()) return true;
  TCanvas* c = SkinData->FCacheBmp->Canvas();
  c->Brush()->SetStyle(bsClear);
  SelectCacheFont(this);
  SetCacheFontColor(this, GetSectionFontColor(CtrlHandle, SkinData->SkinIndex, SkinData->SkinManager(), 0));
  const LONG_PTR style = GetWindowLongPtrW(CtrlHandle, GWL_STYLE);
  // With DT_TABSTOP the second byte of the flags holds the tab width, here 10 characters.
  UINT flags = DT_WORDBREAK | DT_EXPANDTABS | DT_TABSTOP | DT_NOCLIP | (10 << 8);
  if (style & SS_NOPREFIX) flags |= DT_NOPREFIX;
  if (GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE) & WS_EX_RIGHT) flags |= DT_RIGHT;
  DrawSkinText(c, Caption, true, nullptr, 0, -1, flags, TRect(0, 0, WndSize.cx, WndSize.cy));
  return true;
}

void TacStaticWnd::acWndProc(TMessage& M) {
  // Tab stops, static-edge windows and released handlers get no painting from this class; the base
  // class takes their messages.
  if (GetWindowLongPtrW(CtrlHandle, GWL_STYLE) & WS_TABSTOP ||
      GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE) & WS_EX_STATICEDGE || Destroyed) {
    TacMainWnd::acWndProc(M);
    return;
  }
  const bool visible = IsWindowVisible(CtrlHandle);
  switch (M.Msg) {
    case WM_MOVE:
    case WM_ENABLE:
      if (!visible) break;
      SkinData->BGChanged = true;
      if (!Forward(M)) return;
      RedrawWindow(CtrlHandle, nullptr, nullptr, kRedraw);
      return;
    case WM_SETTEXT:
      if (!visible) break;
      // Redrawing is off while the control takes the text, so it cannot draw it unskinned. It must
      // be on again before RedrawWindow, which would otherwise paint nothing.
      ProcessMessage(WM_SETREDRAW, 0, 0);
      if (!Forward(M)) return;
      Caption = WindowText(CtrlHandle);
      SkinData->BGChanged = true;
      ProcessMessage(WM_SETREDRAW, 1, 0);
      RedrawWindow(CtrlHandle, nullptr, nullptr, kRedraw);
      return;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HWND wnd = CtrlHandle;  // the parent's paint, as the background is made, may free this handler
      BeginPaint(wnd, &ps);
      // The paint goes through the window DC; BeginPaint and EndPaint serve to validate the area.
      if (visible) AC_WMPaint(nullptr);
      EndPaint(wnd, &ps);
      return;
    }
    case WM_ERASEBKGND:
      if (!visible) break;
      M.Result = 1;
      return;
    case WM_NCPAINT:
      // The copy from the cache covers the whole window, frame included, so the system's frame is
      // not drawn.
      return;
    case WM_PRINT:
      AC_WMPaint(reinterpret_cast<HDC>(M.WParam));
      return;
  }
  TacMainWnd::acWndProc(M);
}

// ---- Edge statics ----

void TacEdgeWnd::AC_WMPaint(HDC DC) {
  PaintDC p(CtrlHandle, DC);
  if (!PrepareBackground()) return;
  // The result does not matter here, as only strips two pixels wide are copied from the cache and
  // the control's own inner drawing stays.
  PaintText();
  TBitmap* cache = SkinData->FCacheBmp.get();
  CopyBorderStrips(p.dc, 0, 0, WndSize.cx, WndSize.cy, cache->Canvas()->Handle(), 0, 0, 2);
}

void TacEdgeWnd::acWndProc(TMessage& M) {
  if (!Destroyed) switch (M.Msg) {
      case WM_PAINT:
        if (!Forward(M)) return;  // the static paints itself; the skinned frame goes over it
        AC_WMPaint(reinterpret_cast<HDC>(M.WParam));
        return;
      case WM_ERASEBKGND:
      case WM_NCPAINT:
        return;
    }
  TacStaticWnd::acWndProc(M);
}

// ---- Icon and bitmap statics ----

bool TacIconWnd::AfterCreation() {
  // The two low style bits tell the kinds apart: SS_ICON is 3, while SS_BITMAP is 14, whose low
  // bits give 2.
  IsBmp = (GetWindowLongPtrW(CtrlHandle, GWL_STYLE) & 3) != SS_ICON;
  FBmp.reset();
  FBmpSource = nullptr;
  return TacStaticWnd::AfterCreation();
}

void TacIconWnd::CopyStaticBitmap(HBITMAP Source) {
  // The source is noted and an empty bitmap made before the checks, so a bad handle is not tried
  // again at each paint; PaintText then finds the copy empty and answers false.
  FBmpSource = Source;
  FBmp = std::make_unique<TBitmap>();
  BITMAP info;
  if (!Source || !GetObject(Source, sizeof info, &info) || info.bmWidth <= 0 || info.bmHeight <= 0) return;
  // This format later decides between alpha blending and a plain copy in PaintText.
  if (info.bmBitsPixel == 32) FBmp->SetPixelFormat(pf32bit);
  FBmp->SetSize(info.bmWidth, info.bmHeight);
  HDC src = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(src, Source);
  BitBlt(FBmp->Canvas()->Handle(), 0, 0, info.bmWidth, info.bmHeight, src, 0, 0, SRCCOPY);
  // The control's bitmap has to be out of the DC before the DC is deleted.
  SelectObject(src, old);
  DeleteDC(src);
}

bool TacIconWnd::PaintText() {
  TBitmap* cache = SkinData->FCacheBmp.get();
  if (!IsBmp) {
    HICON icon = reinterpret_cast<HICON>(SendMessageW(CtrlHandle, STM_GETICON, 0, 0));
    if (!icon) return false;
    // Zero width and height without DI_DEFAULTSIZE draw the icon at its real size.
    DrawIconEx(cache->Canvas()->Handle(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
    return true;
  }
  const HBITMAP source = reinterpret_cast<HBITMAP>(SendMessageW(CtrlHandle, STM_GETIMAGE, IMAGE_BITMAP, 0));
  // A changed handle shows that the static has a new picture and the copy is stale.
  if (!FBmp || source != FBmpSource) CopyStaticBitmap(source);
  if (FBmp->Empty() || FBmp->Width() == 0) return false;
  // 32-bit pictures are blended over the background in the cache. Others are copied opaque and cut
  // to the smaller size: of a bitmap 100 wide, a static 80 wide shows 80.
  if (FBmp->PixelFormat() == pf32bit) {
    TCacheInfo ci = EmptyCI;
    ci.Bmp = cache;
    ci.Ready = true;
    BlendBitmapOverEx(TRect(0, 0, WndSize.cx, WndSize.cy), TRect(0, 0, FBmp->Width(), FBmp->Height()), cache, false,
                      1, 0x1FFFFFFF, false, ci, FBmp.get());
  } else {
    BitBlt(cache->Canvas()->Handle(), 0, 0, std::min<int>(WndSize.cx, FBmp->Width()),
           std::min<int>(WndSize.cy, FBmp->Height()), FBmp->Canvas()->Handle(), 0, 0, SRCCOPY);
  }
  return true;
}

// ---- Links ----

String LinkCaption(const String& Caption) {
  String s, t;
  // Two passes: "<A>Help</A>" becomes "Help</A>" and then "Help".
  ReplaceAllStr(Caption, "<A>", "", s);
  ReplaceAllStr(s, "</A>", "", t);
  return t;
}

bool TacLinkWnd::PaintText() {
  TCanvas* c = SkinData->FCacheBmp->Canvas();
  c->Brush()->SetStyle(bsClear);
  SelectCacheFont(this);
  // Underlining comes after SelectCacheFont, which would otherwise replace the style set here.
  TFontStyles st = c->Font()->Style();
  st.Include(fsUnderline);
  c->Font()->SetStyle(st);
  DrawSkinControlText(c, LinkCaption(Caption), true, 0, *SkinData, DT_NOCLIP | DT_EXPANDTABS | DT_WORDBREAK,
                      TRect(0, 0, WndSize.cx + 4, WndSize.cy));
  return true;
}

void TacLinkWnd::acWndProc(TMessage& M) {
  if (Destroyed || GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE) & WS_EX_STATICEDGE) {
    TacStaticWnd::acWndProc(M);
    return;
  }
  const bool visible = IsWindowVisible(CtrlHandle);
  switch (M.Msg) {
    case WM_MOVE:
      SkinData->BGChanged = true;
      if (!Forward(M)) return;
      // RDW_ERASE is needed, since links are drawn while erasing and not in WM_PAINT.
      RedrawWindow(CtrlHandle, nullptr, nullptr, kRedrawAll);
      return;
    case WM_SETTEXT:
      if (!Forward(M)) return;
      Caption = WindowText(CtrlHandle);
      SkinData->BGChanged = true;
      RedrawWindow(CtrlHandle, nullptr, nullptr, kRedrawAll);
      return;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint sends WM_ERASEBKGND when the background needs erasing, and that case draws the
      // link; the pair itself only validates the area.
      BeginPaint(CtrlHandle, &ps);
      EndPaint(CtrlHandle, &ps);
      return;
    }
    case WM_ERASEBKGND:
      if (!visible) break;
      AC_WMPaint(reinterpret_cast<HDC>(M.WParam));
      // Tells the system that the background is done, so it does not mark it for erasing again.
      M.Result = 1;
      return;
    case WM_NCPAINT:
      return;
    case WM_UPDATEUISTATE:
      if (!visible) return;
      break;
  }
  TacStaticWnd::acWndProc(M);
}
