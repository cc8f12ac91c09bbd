#pragma once
// What the skin display tests ask of the X server, kept apart from Xlib's
// headers (their Screen type clashes with the framework's).

#include <string>
#include <vector>

#include "platform/win/Windows.h"

class TX11Backend;

namespace xserver {

// Pixels of the window's X window whose colour differs from its surface;
// with OpaqueOnly only where the surface's alpha is above 0; never outside the window's region
// (the X window has no pixels there). first: where the first one lies.
int DifferingPixels(TX11Backend& x, HWND wnd, bool OpaqueOnly, std::string& first);
// Writes what the X window shows as a PNG file; false when it cannot.
bool WritePng(TX11Backend& x, HWND wnd, const std::string& fileName);
// Rectangles of the X window's input shape.
int InputShapeRects(TX11Backend& x, HWND wnd);
// A left (Button 1) or right (Button 3) click at a screen point through the server's pointer.
void Click(TX11Backend& x, int X, int Y, unsigned Button = 1);
// Presses (Down) or releases the left button through the server's pointer where it is.
void LeftButton(TX11Backend& x, bool Down);
// Moves the server's pointer to a screen point.
void MoveTo(TX11Backend& x, int X, int Y);
// Presses and releases a key through the server's keyboard (an X key symbol: 0xFF1B is Escape).
void Key(TX11Backend& x, unsigned long Symbol);
// Gives a letter the server's keymap lacks (Lower and Upper: its X key symbols) a free key of its own, as a
// keyboard layout of its script would, so that Key and PressKey type it; false when no key is free.
bool GiveSpareKey(TX11Backend& x, unsigned long Lower, unsigned long Upper);
// Presses (Down) or releases a key through the server's keyboard, for keys held while others go.
void PressKey(TX11Backend& x, unsigned long Symbol, bool Down);
// Sets the desktop's work area that the root window announces; an empty rect takes the announcement away.
void SetWorkArea(TX11Backend& x, const RECT& Area);
// Waits until the server has handled every request so far.
void Sync(TX11Backend& x);
// Where the X window of wnd stands on the root window, whether it is mapped,
// and whether the X window of below lies directly under it in the stacking order.
struct Placement {
  bool exists = false, mapped = false, directlyAbove = false;
  int x = 0, y = 0, width = 0, height = 0;
};
Placement PlacementOf(TX11Backend& x, HWND wnd, HWND below);
// Whether an X window exists and is mapped with its ancestors.
bool Viewable(TX11Backend& x, unsigned long XWindow);
// The colour (0xRRGGBB) the screen shows at a root point.
unsigned long ScreenPixel(TX11Backend& x, int X, int Y);
// The colours (0xRRGGBB) the screen shows in a rectangle, row by row.
std::vector<unsigned long> ScreenArea(TX11Backend& x, int X, int Y, int W, int H);
// Writes a part of the screen as a PNG file.
bool WriteScreenPng(TX11Backend& x, int X, int Y, int W, int H, const std::string& fileName);
// Writes the backend's picture cursor, as the server holds its two bitmaps,
// Scale times enlarged: black and white where it shows, grey where it does not.
bool WriteCursorPng(TX11Backend& x, int Scale, const std::string& fileName);

}  // namespace xserver
