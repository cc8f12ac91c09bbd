/*
 * Acts on the X server as a client apart from the program under test. Mouse, key and pointer grab
 * calls go through one kept connection, while queries and requests to windows mostly open a
 * short-lived one that closes on return. Without a connection the calls do nothing or return an
 * empty or false result. Keys bound for a test stay in the server's map and in boundKeys until
 * XUnbindTestKeys or a new layout clears them, and the process id from StartWindowManager must go
 * back to StopWindowManager.
 */
#include "tests/app/XClient.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <utility>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "tests/platform_win_display/XdndSource.h"
#include "tests/support/HangGuard.h"

namespace {

// Opens the display named by DISPLAY; D is null when that fails, so users test it first. A copy
// would close the same connection twice.
struct TConnection {
  Display* D = XOpenDisplay(nullptr);
  ~TConnection() {
    if (D) XCloseDisplay(D);
  }
};

}  // namespace

TXWindowFacts XWindowFacts(unsigned long Window) {
  TXWindowFacts facts;
  TConnection c;
  if (!c.D) return facts;
  char* title = nullptr;
  if (XFetchName(c.D, Window, &title) && title) {
    facts.Title = title;
    XFree(title);
  }
  XSizeHints hints{};
  long supplied = 0;
  // Success only means that the window has size hints; the flags tell whether a minimum size is
  // among them.
  if (XGetWMNormalHints(c.D, Window, &hints, &supplied) && (hints.flags & PMinSize)) {
    facts.HasMinSize = true;
    facts.MinWidth = hints.min_width;
    facts.MinHeight = hints.min_height;
  }
  return facts;
}

namespace {

// One connection for every input, so that a click costs no connection set-up;
// made anew when the keyboard's layout changed, as it keeps the key map it read.
std::unique_ptr<TConnection>& InputConnectionSlot() {
  static std::unique_ptr<TConnection> c;
  return c;
}

// A failed open is kept too: the slot then holds a null D, and later calls return null until the
// slot is emptied.
Display* InputConnection() {
  std::unique_ptr<TConnection>& c = InputConnectionSlot();
  if (!c) c = std::make_unique<TConnection>();
  return c->D;
}

// The motion comes first because a button event carries no position and acts where the pointer is.
// Screen -1 means the one the pointer is on. XSync waits for the server to take the input, not for
// the program to handle it.
void FakeButton(int X, int Y, int Button, bool Down) {
  Display* d = InputConnection();
  if (!d) return;
  XTestFakeMotionEvent(d, -1, X, Y, CurrentTime);
  XTestFakeButtonEvent(d, unsigned(Button), Down ? True : False, CurrentTime);
  XSync(d, False);
}

}  // namespace

void XClick(int X, int Y) {
  FakeButton(X, Y, 1, true);
  FakeButton(X, Y, 1, false);
}

void XMovePointer(int X, int Y) {
  Display* d = InputConnection();
  if (!d) return;
  XTestFakeMotionEvent(d, -1, X, Y, CurrentTime);
  XSync(d, False);
}

// Must use the kept connection: a grab ends when its client disconnects, so a short-lived one
// would lose it on return. For the same reason XSetKeyboardLayout and XUseDisplay end the grab
// when they empty the slot.
bool XGrabPointerElsewhere() {
  Display* d = InputConnection();
  if (!d) return false;
  const int r = XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask | PointerMotionMask, GrabModeAsync,
                             GrabModeAsync, None, None, CurrentTime);
  XSync(d, False);
  return r == GrabSuccess;
}

// Only the client that holds a grab can release it, hence the same connection as in
// XGrabPointerElsewhere.
void XUngrabPointerElsewhere() {
  Display* d = InputConnection();
  if (!d) return;
  XUngrabPointer(d, CurrentTime);
  XSync(d, False);
}

void XPressButton(int X, int Y, int Button) { FakeButton(X, Y, Button, true); }
void XReleaseButton(int X, int Y, int Button) { FakeButton(X, Y, Button, false); }

namespace {

// Key codes the test gave a symbol the keyboard has no key for.
std::vector<std::pair<KeyCode, unsigned long>> boundKeys;

// A key code for the symbol: the keyboard's own, or one of its free codes
// (no symbol on it) bound to the symbol, as a user's layout would have it.
KeyCode KeyFor(Display* D, unsigned long KeySym) {
  // Looked up first because the key map this connection keeps may predate the binding; a second
  // tap could otherwise use up another free code.
  for (const auto& [code, sym] : boundKeys)
    if (sym == KeySym) return code;
  if (const KeyCode code = XKeysymToKeycode(D, KeySym)) return code;
  int first = 0, last = 0, perCode = 0;
  XDisplayKeycodes(D, &first, &last);
  ::KeySym* map = XGetKeyboardMapping(D, KeyCode(first), last - first + 1, &perCode);
  if (!map) return 0;
  KeyCode found = 0;
  for (int code = last; code >= first && !found; --code) {
    bool free = std::none_of(boundKeys.begin(), boundKeys.end(), [&](const auto& b) { return b.first == code; });
    // The map has perCode symbols for each code, starting at first. With first 8 and perCode 7,
    // code 10 owns entries 14 to 20, and all must be empty.
    for (int k = 0; k < perCode && free; ++k) free = map[(code - first) * perCode + k] == NoSymbol;
    if (free) found = KeyCode(code);
  }
  XFree(map);
  if (!found) return 0;
  ::KeySym sym = KeySym;
  // This changes the map all clients of the server share, so the code is recorded for
  // XUnbindTestKeys to undo.
  XChangeKeyboardMapping(D, found, 1, &sym, 1);
  XSync(D, False);
  boundKeys.emplace_back(found, KeySym);
  return found;
}

}  // namespace

// Presses no modifier, so a symbol on a key's shifted level gives the unshifted one: asking for A
// types a. Does nothing if no key code can be found or bound.
void XTapKey(unsigned long KeySym) {
  Display* d = InputConnection();
  if (!d) return;
  const KeyCode code = KeyFor(d, KeySym);
  if (!code) return;
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XSync(d, False);
}

void XUnbindTestKeys() {
  Display* d = InputConnection();
  if (!d) return;
  for (const auto& [code, sym] : boundKeys) {
    ::KeySym none = NoSymbol;
    XChangeKeyboardMapping(d, code, 1, &none, 1);
  }
  boundKeys.clear();
  XSync(d, False);
}

bool XSetKeyboardLayout(const std::string& Layout) {
  TConnection c;
  if (!c.D) return false;
  // The layout "de" gives "pc+de+inet(evdev)". The string must outlive the call below, as names
  // only points into it.
  std::string symbols = "pc+" + Layout + "+inet(evdev)";
  XkbComponentNamesRec names{};
  names.keycodes = const_cast<char*>("evdev");
  names.types = const_cast<char*>("complete");
  names.compat = const_cast<char*>("complete");
  names.symbols = symbols.data();
  // Geometry is wanted but not required, so a server without it still succeeds. The final True
  // makes the server use the keyboard as well as describe it.
  XkbDescPtr loaded = XkbGetKeyboardByName(c.D, XkbUseCoreKbd, &names, XkbGBN_AllComponentsMask,
                                           XkbGBN_AllComponentsMask & ~XkbGBN_GeometryMask, True);
  if (!loaded) return false;
  XkbFreeKeyboard(loaded, 0, True);
  XSync(c.D, False);
  // The new layout's key map replaced every key the tests had bound.
  boundKeys.clear();
  InputConnectionSlot().reset();
  return true;
}

// Changes the whole process's environment: later connections go to the new display, and so does a
// window manager started afterwards, which inherits it.
void XUseDisplay(const std::string& Name) {
  InputConnectionSlot().reset();
  setenv("DISPLAY", Name.c_str(), 1);
}

// Lists the root's direct children, bottom of the stack first. Under a window manager that
// reparents, these are its frames and not the program's own windows.
std::vector<unsigned long> XViewableTopLevels() {
  std::vector<unsigned long> shown;
  TConnection c;
  if (!c.D) return shown;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(c.D, DefaultRootWindow(c.D), &root, &parent, &children, &count)) return shown;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(c.D, children[i], &a) && a.map_state == IsViewable) shown.push_back(children[i]);
  }
  if (children) XFree(children);
  return shown;
}

// Translates the window's corner to root coordinates, which includes the offset of a frame around
// it; its own attributes give only the place within the parent.
bool XWindowOrigin(unsigned long Window, int& X, int& Y) {
  TConnection c;
  ::Window child = 0;
  return c.D && XTranslateCoordinates(c.D, Window, DefaultRootWindow(c.D), 0, 0, &X, &Y, &child);
}

// Probes by grabbing and releasing at once. The separate connection matters: a client can grab
// again over its own grab, so only another client is refused by one held through
// XGrabPointerElsewhere.
bool XPointerGrabbable() {
  TConnection c;
  if (!c.D) return false;
  const int r = XGrabPointer(c.D, DefaultRootWindow(c.D), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                             None, CurrentTime);
  if (r == GrabSuccess) XUngrabPointer(c.D, CurrentTime);
  XSync(c.D, False);
  return r == GrabSuccess;
}

// Viewable requires the ancestors to be mapped too, so a mapped window inside a hidden frame gives
// false.
bool XWindowViewable(unsigned long Window) {
  TConnection c;
  XWindowAttributes a{};
  return c.D && XGetWindowAttributes(c.D, Window, &a) && a.map_state == IsViewable;
}

// Besides a window this can return None, also when there is no connection, or PointerRoot when
// focus follows the pointer.
unsigned long XKeyboardFocus() {
  TConnection c;
  ::Window focus = None;
  int revert;
  if (c.D) XGetInputFocus(c.D, &focus, &revert);
  return focus;
}

bool XManagedByWindowManager(unsigned long Window) {
  TConnection c;
  if (!c.D) return false;
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(c.D, DefaultRootWindow(c.D), XInternAtom(c.D, "_NET_CLIENT_LIST", False), 0, 4096, False,
                         XA_WINDOW, &type, &format, &n, &after, &data) != Success || !data)
    return false;
  // Xlib hands out 32-bit property items as C longs, 8 bytes each on 64-bit Linux, so reading them
  // as uint32_t would split every entry.
  const auto* list = reinterpret_cast<const unsigned long*>(data);
  const bool listed = std::find(list, list + n, Window) != list + n;
  XFree(data);
  return listed;
}

TXDropResult XDropPaths(unsigned long Window, int X, int Y, const std::string& Path) {
  TConnection c;
  if (!c.D) return {};
  const SourceResult r = DragAndDrop(c.D, Window, X, Y, FileUri(Path) + "\r\n");
  return {r.finished, r.finishedAccepted};
}

// Uses the caller's connection; the sync lets its earlier drawing land first. The window must be
// viewable and the area within it and the screen. Rows come top first: at width 100, pixel (3, 2)
// is element 203.
std::vector<uint32_t> XWindowPixels(_XDisplay* Display, unsigned long Window, int Width, int Height) {
  std::vector<uint32_t> out;
  XSync(Display, False);
  XImage* img = XGetImage(Display, Window, 0, 0, unsigned(Width), unsigned(Height), AllPlanes, ZPixmap);
  if (!img) return out;
  // A 32-bit window (a layered one) carries its alpha in the top byte; others are opaque.
  const bool alpha = img->depth == 32;
  out.resize(size_t(Width) * size_t(Height));
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      const uint32_t p = uint32_t(XGetPixel(img, x, y));
      out[size_t(y) * size_t(Width) + size_t(x)] = alpha ? p : (p & 0xFFFFFF) | 0xFF000000u;
    }
  XDestroyImage(img);
  return out;
}

// False keeps the events already queued; True would throw away input the program has yet to
// handle.
void XSyncDisplay(_XDisplay* Display) { XSync(Display, False); }

// A window manager may intercept this as a request and choose another size; without one the server
// applies it directly.
void XResizeFromOutside(unsigned long Window, int Width, int Height) {
  TConnection c;
  if (!c.D) return;
  XResizeWindow(c.D, Window, unsigned(Width), unsigned(Height));
  XSync(c.D, False);
}

namespace {

bool WindowManagerRuns(Display* D) {
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  const Atom check = XInternAtom(D, "_NET_SUPPORTING_WM_CHECK", False);
  if (XGetWindowProperty(D, DefaultRootWindow(D), check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                         &data) != Success)
    return false;
  if (data) XFree(data);
  return n == 1;
}

}  // namespace

// Returns the process id once the window manager has announced itself on the root window, or 0 if
// it could not start, ended early or took too long.
int StartWindowManager() {
  TConnection c;
  if (!c.D) return 0;
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  // The server's built-in font: the test server has no font files.
  char* argv[] = {const_cast<char*>("evilwm"), const_cast<char*>("-fn"), const_cast<char*>("fixed"),
                  const_cast<char*>("-snap"), const_cast<char*>("0"), nullptr};
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, "evilwm", &quiet, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (failed) return 0;
  for (int i = 0; i < kHangGuardMs / 10; ++i) {
    if (WindowManagerRuns(c.D)) return pid;
    int status;
    // WNOHANG gives 0 while the child runs. Getting its id back also reaps it, so no stop is
    // needed.
    if (waitpid(pid, &status, WNOHANG) == pid) return 0;  // it gave up (not installed, or no screen)
    usleep(10000);
  }
  StopWindowManager(pid);
  return 0;
}

// The guard accepts the 0 of a failed start and keeps kill from signalling a whole process group.
// Waiting ensures the old window manager is gone before another starts.
void StopWindowManager(int Pid) {
  if (Pid <= 0) return;
  kill(Pid, SIGTERM);
  int status;
  waitpid(Pid, &status, 0);
}

namespace {
// A client message of Type about Window, with up to five words of data, sent
// to the window itself or, for the window manager, to the root.
void SendClientMessage(unsigned long Window, const char* Type, std::initializer_list<long> Data, bool ToRoot) {
  TConnection c;
  if (!c.D) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = Window;
  e.xclient.message_type = XInternAtom(c.D, Type, False);
  e.xclient.format = 32;
  int i = 0;
  for (long word : Data) e.xclient.data.l[i++] = word;
  // The root's masks reach the window manager, which selects those events there; an empty mask
  // delivers to the client that created the window.
  if (ToRoot)
    XSendEvent(c.D, DefaultRootWindow(c.D), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  else
    XSendEvent(c.D, Window, False, NoEventMask, &e);
  XSync(c.D, False);
}
}  // namespace

// The flags come to 0x400 + 0x800 + 0x2000 = 0x2C00. The bits for x and y are unset, so the two
// zeros do not move the window.
void XAskWindowManagerToResize(unsigned long Window, int Width, int Height) {
  // Width and height given, asked by a pager or the user (source 2), gravity kept.
  SendClientMessage(Window, "_NET_MOVERESIZE_WINDOW", {(1L << 10) | (1L << 11) | (2L << 12), 0, 0, Width, Height},
                    true);
}

// Only asks: the program decides whether to close, and may not have handled the message on return.
// Atoms belong to the server, so one interned here is valid on the connection that sends it.
void XAskToClose(unsigned long Window) {
  TConnection c;
  if (!c.D) return;
  SendClientMessage(Window, "WM_PROTOCOLS", {long(XInternAtom(c.D, "WM_DELETE_WINDOW", False)), CurrentTime}, false);
}

std::vector<uint32_t> XWindowPixelsSeen(unsigned long Window) {
  TConnection c;
  XWindowAttributes a{};
  if (!c.D || !XGetWindowAttributes(c.D, Window, &a)) return {};
  return XWindowPixels(c.D, Window, a.width, a.height);
}
