#pragma once
// Drop shadows: top-level windows whose class has CS_DROPSHADOW cast a shadow
// to their right and bottom while they are shown.

#include "platform/win/Windows.h"

constexpr UINT CS_DROPSHADOW = 0x00020000;
// The shadow lies this many pixels right of and below its window.
constexpr int DROPSHADOW_OFFSET = 5;

// The window that draws the drop shadow of a top-level window whose class has
// CS_DROPSHADOW: a layered, click-through window of the window's size,
// DROPSHADOW_OFFSET pixels to the right and below, directly behind it in
// z-order, whose picture is black fading out towards its edges. It follows the
// window when it moves, is sized, hidden or destroyed; a layered window made
// wholly transparent casts none. nullptr for a window without one.
HWND GetDropShadowWindow(HWND wnd);
