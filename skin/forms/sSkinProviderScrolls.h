#pragma once
// The skinned scroll bars of a form window, kept apart from the provider's
// header: the handler's unit and the skin manager's declare different types
// of the same name, so no unit includes both.

#include "platform/vcl/Forms.h"
#include "skin/core/sCommonData.h"

class TacScrollWnd;

// A handler of the form's own scroll bars on the provider's record; nullptr when the form's repaint
// as it was taken over freed the record (CreateWndHandler).
[[nodiscard]] TacScrollWnd* CreateFormScrolls(TCustomForm* Form, TsScrollWndData* Data, const TacSkinRecords* Skin);
// The handler lets go of the form's window and is freed (nullptr: nothing).
void FreeFormScrolls(TacScrollWnd* Handler);
// The handler has let go of its window.
bool FormScrollsDestroyed(const TacScrollWnd* Handler);
// The width the handler keeps left of the client area (0 when none).
int FormScrollsLeftEdge(const TacScrollWnd* Handler);
// The handler's scroll bars follow the window's scroll state and repaint.
void UpdateFormScrolls(TacScrollWnd* Handler);
// The handler shows the bar (SB_HORZ, SB_VERT) now.
bool FormScrollBarShown(const TacScrollWnd* Handler, int Bar);
// The size box between the form's two shown bars, in screen coordinates; empty unless both show.
TRect FormSizeBoxRect(TacScrollWnd* Handler, HWND Wnd);
