/*
 * Wraps a form window's scroll-bar handler in free functions over an opaque pointer: one makes it,
 * one frees it, and the queries and the update accept nullptr.
 */
#include "skin/forms/sSkinProviderScrolls.h"

#include <algorithm>

#include "skin/controls/acSBUtils.h"

TacScrollWnd* CreateFormScrolls(TCustomForm* Form, TsScrollWndData* Data, const TacSkinRecords* Skin) {
  TacSkinParams params;
  params.Control = Form;
  // Ownership passes to the caller, who ends it with FreeFormScrolls.
  return CreateWndHandler<TacScrollWnd>(Form->Handle(), Data, Skin, params, true).release();
}

void FreeFormScrolls(TacScrollWnd* Handler) { TacHandlerPtr<TacScrollWnd> gone(Handler); }

bool FormScrollsDestroyed(const TacScrollWnd* Handler) { return Handler && Handler->Destroyed; }

// A negative edge counts as 0.
int FormScrollsLeftEdge(const TacScrollWnd* Handler) { return Handler ? std::max(Handler->cxLeftEdge, 0) : 0; }

void UpdateFormScrolls(TacScrollWnd* Handler) {
  if (Handler && !Handler->Destroyed) UpdateScrolls(Handler, true);
}

bool FormScrollBarShown(const TacScrollWnd* Handler, int Bar) {
  const TacScrollBar* b = Handler && !Handler->Destroyed ? Handler->Bar(Bar) : nullptr;
  return b && b->fScrollVisible;
}

TRect FormSizeBoxRect(TacScrollWnd* Handler, HWND Wnd) {
  if (!FormScrollBarShown(Handler, SB_HORZ) || !FormScrollBarShown(Handler, SB_VERT)) return TRect();
  const TRect h = GetHScrollRect(Handler, Wnd), v = GetVScrollRect(Handler, Wnd);
  // Columns come from the vertical bar, rows from the horizontal: x 380 to 397 and y 280 to 297
  // give (380,280)-(397,297).
  return TRect(v.Left, h.Top, v.Right, h.Bottom);
}
