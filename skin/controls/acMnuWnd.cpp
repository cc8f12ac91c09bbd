/*
 * Paints the frame and background of popup-menu windows and keeps the popup transparent until that
 * is done. SkinPopupMenuWindow makes a handler for a window and stores it in HookedMenus, which
 * owns it. acWndProc then hides the popup as it is about to show, fills the client area on erase,
 * and lets NCPaint draw the frame and set the final alpha. When a window ends, its handler is only
 * marked Destroyed and is freed by a later sweep of the list.
 */
#include "skin/controls/acMnuWnd.h"

#include "skin/controls/acHookProvider.h"

#include <algorithm>
#include <vector>

#include "platform/rtl/ListWalk.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinMenus.h"
#include "skin/core/sSkinPaint.h"

namespace {

// Both the width of the frame strips and the distance from the window's corner to its client area
// in the cache.
constexpr int kMenuFrame = 3;

// An Alpha of 255 takes the layered style off altogether. For other values the style must be there
// first, as SetLayeredWindowAttributes fails on a window without it.
void SetAlpha(HWND Wnd, uint8_t Alpha) {
  const LONG_PTR ex = GetWindowLongPtrW(Wnd, GWL_EXSTYLE);
  if (Alpha == 255) {
    if (ex & WS_EX_LAYERED) SetWindowLongPtrW(Wnd, GWL_EXSTYLE, ex & ~LONG_PTR(WS_EX_LAYERED));
    return;
  }
  if (!(ex & WS_EX_LAYERED)) SetWindowLongPtrW(Wnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
  SetLayeredWindowAttributes(Wnd, 0, Alpha, LWA_ALPHA);
}

}  // namespace

// The vector is made on first use and never freed, so no handler is destroyed by static
// destruction at exit; ClearHookedMenus empties it.
std::vector<TacHandlerPtr<TacMnuWnd>>& HookedMenus() {
  static auto* list = new std::vector<TacHandlerPtr<TacMnuWnd>>();
  return *list;
}

namespace {

// The walks over HookedMenus in progress; they live as long as the list, so a walk's answer is always true.
TListWalks<TacMnuWnd>& HookedMenuWalks() {
  static auto* walks = new TListWalks<TacMnuWnd>();
  return *walks;
}

// Takes every handler Drop picks out of HookedMenus, and tells the walks in progress.
template <class P>
void DropHookedMenus(P Drop) {
  // The walks are told while the handler is still alive, before the vector closes up over it.
  // Removing an entry by another way would leave a walk with a dangling pointer.
  std::erase_if(HookedMenus(), [&Drop](const TacHandlerPtr<TacMnuWnd>& h) {
    if (!Drop(h)) return false;
    HookedMenuWalks().Removed(h.get());
    return true;
  });
}

}  // namespace

int LiveHookedMenus() {
  return int(std::count_if(HookedMenus().begin(), HookedMenus().end(),
                           [](const TacHandlerPtr<TacMnuWnd>& h) { return h && !h->Destroyed; }));
}

void ClearHookedMenus() {
  DropHookedMenus([](const TacHandlerPtr<TacMnuWnd>&) { return true; });
}

// Ended handlers are swept out before the new one is made. If no handler can be made, the window
// keeps its own look and the list does not grow.
void SkinPopupMenuWindow(HWND Wnd) {
  DropHookedMenus([](const TacHandlerPtr<TacMnuWnd>& h) { return !h || h->Destroyed; });
  TacSkinParams params;
  params.SkinSection = "MAINMENU";
  auto h = CreateWndHandler<TacMnuWnd>(Wnd, nullptr, DefaultManager, params, false);
  if (!h) return;
  h->CtrlHandle = Wnd;
  HookedMenus().push_back(std::move(h));
}

bool TacMnuWnd::AfterCreation() {
  Shown = false;
  bFlag = false;
  RgnChanged = 0;
  return TacScrollWnd::AfterCreation();
}

// The geometry is read anew on each call, even when the cache is still good, because the bitmap's
// size and its place over the parent come from it.
void TacMnuWnd::PrepareCache() {
  UpdateWndGeometry(this);
  if (!SkinData->BGChanged) return;
  SkinData->PrepareCacheBmp();
  TBitmap* bmp = SkinData->FCacheBmp.get();
  bmp->SetPixelFormat(pf32bit);
  bmp->SetSize(WndSize.cx, WndSize.cy);
  PaintControlItem(*SkinData, EmptyCI, bmp, TPoint(WndRect.Left - ParentRect.Left, WndRect.Top - ParentRect.Top),
                   TRect(0, 0, WndSize.cx, WndSize.cy), 0, true);
  FillCacheCorners(SkinData, 0, this);
  SkinData->BGChanged = false;
}

void TacMnuWnd::EndOfWindow(TMessage& Message) {
  if (!Subclassing()) {
    // Nothing was before the handler: the default end of a window, never a second message to it.
    Message.Result = DefWindowProcW(CtrlHandle, Message.Msg, Message.WParam, Message.LParam);
    return;
  }
  if (!Forward(Message)) return;
  ReleaseWndHandler(CtrlHandle, false, this);
  // Set before the count below, so that LiveHookedMenus leaves this handler out.
  Destroyed = true;
  RgnChanged = 0;
  ClearMenuInfo();
  // The menus still open paint their frames again; their backgrounds are built anew. A paint runs the
  // owner's drawing events, which may open or close menus.
  std::vector<TacMnuWnd*> open;
  for (const auto& h : HookedMenus())
    if (h && h.get() != this && !h->Destroyed) open.push_back(h.get());
  (void)HookedMenuWalks().ForEach(open, [](TacMnuWnd* h) {
    if (!h->Destroyed && IsWindow(h->CtrlHandle))
      RedrawWindow(h->CtrlHandle, nullptr, nullptr, RDW_FRAME | RDW_UPDATENOW | RDW_INVALIDATE);
  });
  if (LiveHookedMenus() == 0) {
    // The last one: the others go now, this one at the next popup.
    DropHookedMenus([this](const TacHandlerPtr<TacMnuWnd>& h) { return h.get() != this; });
  }
  SkinnedMenuMeasured = false;
}

void TacMnuWnd::NCPaint() {
  TsSkinableMenus* menus = SkinableMenusOf(SkinManager);
  TacMenuInfo* mi = menus ? menus->GetMenuInfo(nullptr, nullptr, CtrlHandle) : nullptr;
  RECT wr{};
  GetWindowRect(CtrlHandle, &wr);
  const int w = wr.right - wr.left, h = wr.bottom - wr.top;
  HDC dc = GetWindowDC(CtrlHandle);
  // The prepared background is the window's size here (the layer measures the
  // popup from its window); one 6 pixels narrower fits as well.
  TBitmap* bg = mi && mi->Bmp ? mi->Bmp.get() : nullptr;
  // For a window 200 wide, a background of 200 or 194 (200 - 2 * 3) fits, if the heights are
  // equal; another size falls back to the handler's own cache.
  if (bg && bg->Height() == h && (bg->Width() == w || bg->Width() == w - 2 * kMenuFrame)) {
    CopyBorderStrips(dc, 0, 0, bg->Width(), bg->Height(), bg->Canvas()->Handle(), 0, 0, kMenuFrame);
  } else {
    PrepareCache();
    TBitmap* cache = SkinData->FCacheBmp.get();
    CopyBorderStrips(dc, 0, 0, cache->Width(), cache->Height(), cache->Canvas()->Handle(), 0, 0, kMenuFrame);
  }
  ReleaseDC(CtrlHandle, dc);
  // Comes after the frame is copied: this ends the full transparency set in WM_WINDOWPOSCHANGING,
  // so the popup appears with its frame.
  SetAlpha(CtrlHandle, MenuAlphaBlendOf(SkinManager));
}

void TacMnuWnd::acWndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_DESTROY:
    case WM_NCDESTROY:
      EndOfWindow(Message);
      return;
    case WM_SKINCOMMAND:
      switch (SkinCommandOf(Message)) {
        case SKC_ISSKINNED: Message.Result = 1; break;
        case SKC_SETUPDATING: Message.Result = RgnChanged; break;
        case SKC_MENURGNCHANGED:
          if (IsWindowVisible(CtrlHandle)) RgnChanged = 1;
          break;
        case SKC_GETAPPLICATION: Message.Result = LRESULT(Application); break;
        default: break;
      }
      return;
  }
  // The end of the window and the skin commands are handled above in any case; erasing, showing
  // and frame painting are taken over only once an item was measured.
  if (!SkinnedMenuMeasured) return TacScrollWnd::acWndProc(Message);
  switch (Message.Msg) {
    case WM_ERASEBKGND: {
      PrepareCache();
      HDC dc = reinterpret_cast<HDC>(Message.WParam);
      const bool own = !dc;
      if (own) dc = GetDC(CtrlHandle);
      TBitmap* cache = SkinData->FCacheBmp.get();
      // The cache covers the whole window while this DC starts at the client area, so client point
      // (0, 0) takes cache point (3, 3).
      BitBlt(dc, 0, 0, cache->Width(), cache->Height(), cache->Canvas()->Handle(), kMenuFrame, kMenuFrame, SRCCOPY);
      if (own) ReleaseDC(CtrlHandle, dc);
      RgnChanged = 0;
      Message.Result = 1;
      return;
    }
    case WM_WINDOWPOSCHANGING: {
      if (!Inherited<TacScrollWnd>(Message)) return;
      const auto* wp = reinterpret_cast<const WINDOWPOS*>(Message.LParam);
      if (bFlag || !wp || (wp->flags & SWP_NOREDRAW)) return;
      if ((wp->flags & SWP_SHOWWINDOW) && !IsWindowVisible(CtrlHandle)) {
        // Changing the style and the alpha can send messages back into this procedure; the flag
        // makes a nested position change return early.
        bFlag = true;
        SetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE, GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE) | WS_EX_LAYERED);
        SetLayeredWindowAttributes(CtrlHandle, 0, 0, LWA_ALPHA);
        bFlag = false;
      }
      return;
    }
    case WM_NCPAINT:
      NCPaint();
      Shown = true;
      return;
  }
  TacScrollWnd::acWndProc(Message);
}
