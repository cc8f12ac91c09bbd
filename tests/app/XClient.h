#pragma once
// A connection of its own to the X server, for what a user or another
// program does to the application's windows: read a window's title and
// minimum size, click through XTest, drop files by XDND. Kept apart from the
// framework's headers, whose names clash with Xlib's.

#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;

struct TXWindowFacts {
  std::string Title;
  bool HasMinSize = false;
  int MinWidth = 0;
  int MinHeight = 0;
};
TXWindowFacts XWindowFacts(unsigned long Window);

// A left click at a root point.
void XClick(int X, int Y);
// What a user's hand does, through XTest: moves the pointer to a root point,
// presses or releases a button (1 left, 3 right) there, taps a key (an X
// key symbol, XK_Escape say).
void XMovePointer(int X, int Y);
void XPressButton(int X, int Y, int Button);
void XReleaseButton(int X, int Y, int Button);
void XTapKey(unsigned long KeySym);
// A symbol the keyboard has no key for (a letter of another script, say) is
// put on a free key code for the tap, and stays there until this gives the
// codes back; only once the program has read the taps, which it looks up in
// the keyboard's mapping of the moment.
void XUnbindTestKeys();
// Loads a keyboard layout of the XKB data ("il", "ara", "us") on the server,
// as a user's layout switch does; false when the server could not load it.
bool XSetKeyboardLayout(const std::string& Layout);
// What another program does that takes the pointer for a while (a window
// manager's move, a menu of its own): an active grab, from the connection
// the test's input comes from, held until let go.
bool XGrabPointerElsewhere();
void XUngrabPointerElsewhere();
// Whether another client can grab the pointer now (it lets go at once): false
// while some client keeps an active grab.
bool XPointerGrabbable();
// Connections from here on go to the display Name (the input connection of
// the display before is closed): a test's own server, which it may end.
void XUseDisplay(const std::string& Name);
// The viewable top-level windows, bottom first, and a window's top-left corner on the root.
std::vector<unsigned long> XViewableTopLevels();
bool XWindowOrigin(unsigned long Window, int& X, int& Y);
// Whether the window is mapped and viewable on the server.
bool XWindowViewable(unsigned long Window);
// The window with the keyboard focus (0 for none, 1 for the pointer's window).
unsigned long XKeyboardFocus();
// Whether the window manager lists the window among those it manages
// (_NET_CLIENT_LIST of the root): no longer, once it has let it go.
bool XManagedByWindowManager(unsigned long Window);

struct TXDropResult {
  bool Finished = false;  // the target ended the exchange
  bool Accepted = false;
};
// Drags the paths (as file: URIs) onto Window at a root point and drops them.
TXDropResult XDropPaths(unsigned long Window, int X, int Y, const std::string& Path);

// The window's pixels as the server shows them, 0xAARRGGBB (premultiplied;
// alpha 0xFF for a window without alpha), rows top first;
// empty when the server gives none. Read on Display (the program's own
// connection, after its pending requests are done).
std::vector<uint32_t> XWindowPixels(_XDisplay* Display, unsigned long Window, int Width, int Height);
// The same from a connection of the caller's own (another program's look).
std::vector<uint32_t> XWindowPixelsSeen(unsigned long Window);
// Waits until the server has handled every request sent on Display.
void XSyncDisplay(_XDisplay* Display);
// What a window manager does when the user drags a frame's corner: resizes
// the window from a connection of its own.
void XResizeFromOutside(unsigned long Window, int Width, int Height);

// Starts a window manager (evilwm) on the display and waits until it has
// taken the screen; its process id, or 0 when none could start.
int StartWindowManager();
// Ends the window manager StartWindowManager started and waits for it.
void StopWindowManager(int Pid);
// What a pager or the user asks of the window manager: a new size for the window.
void XAskWindowManagerToResize(unsigned long Window, int Width, int Height);
// What a window manager sends when the user closes the window from its frame.
void XAskToClose(unsigned long Window);
