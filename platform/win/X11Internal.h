#pragma once
// The display backend's state, shared by its sources. Not for callers.
// Xlib's headers come last: they define macros (None, Bool, Status ...).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/FreeWatch.h"
#include "platform/win/WinInternal.h"
#include "platform/win/X11Backend.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace x11 {

// The atoms the backend uses, interned in one round trip.
#define TARNWICK_X11_ATOMS(X)                                                                             \
  X(WM_PROTOCOLS) X(WM_STATE) X(WM_DELETE_WINDOW) X(WM_TAKE_FOCUS) X(WM_TRANSIENT_FOR) X(_NET_WM_PING) X(_NET_WM_NAME) X(_NET_WM_ICON) \
  X(_NET_WM_ICON_NAME) X(UTF8_STRING) X(_NET_WM_STATE) X(_NET_WM_STATE_ABOVE) X(_NET_WM_WINDOW_TYPE)       \
  X(_NET_WM_WINDOW_TYPE_NORMAL) X(_NET_WM_WINDOW_TYPE_DIALOG) X(_NET_WM_WINDOW_TYPE_UTILITY)               \
  X(_NET_WM_WINDOW_TYPE_POPUP_MENU) X(_MOTIF_WM_HINTS) X(_NET_WM_WINDOW_OPACITY) X(_NET_WORKAREA)          \
  X(_NET_WM_PID) X(_NET_ACTIVE_WINDOW) X(_NET_SUPPORTING_WM_CHECK) X(CLIPBOARD) X(TARGETS) X(INCR)         \
  X(TIMESTAMP) X(TEXT) X(text_plain_utf8) X(XdndAware) X(XdndEnter) X(XdndPosition) X(XdndStatus)          \
  X(XdndLeave) X(XdndDrop) X(XdndFinished) X(XdndSelection) X(XdndTypeList) X(XdndActionCopy)             \
  X(text_uri_list) X(TARNWICK_TRANSFER) X(TARNWICK_TIME) X(CLIPBOARD_MANAGER) X(SAVE_TARGETS)

struct Atoms {
#define TARNWICK_ATOM_FIELD(name) Atom name = 0;
  TARNWICK_X11_ATOMS(TARNWICK_ATOM_FIELD)
#undef TARNWICK_ATOM_FIELD
  Atom cmSelection = 0;  // _NET_WM_CM_S<screen>
};

// One top-level window of the layer shown as an X window.
struct Mirror {
  HWND hwnd = nullptr;
  ::Window xid = 0;
  bool argb = false;      // 32-bit visual, per-pixel alpha shown by the compositor
  bool popup = false;     // override-redirect
  bool mapped = false;
  bool iconic = false;    // minimised to the window manager's taskbar
  RECT xrect{};           // geometry last asked of the server (screen coordinates)
  int pendingConfigures = 0;  // our own geometry requests not yet echoed
  // Our own moves by the serial of their request, while the server may not
  // have made them: the pointer events it sent before one are relative to
  // where the window stood before it.
  struct Move {
    unsigned long serial;
    POINT before;
  };
  std::vector<Move> moves;
  XIC ic = nullptr;
  // The picture sent to the server, as wide and high as the window.
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool shmAttached = false;
  RECT dirty{};  // window coordinates; empty when nothing to send
  bool shapeDirty = true;
  bool shaped = false;  // the X window has a bounding or input shape of the layer's
  // Properties last given to the server.
  std::string title;
  HWND owner = nullptr;
  DWORD exStyle = 0;
  unsigned long opacity = 0xFFFFFFFFul;
  HICON icon = nullptr;
};

// The events every top-level window's X window asks for.
constexpr long kMirrorEvents = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                               EnterWindowMask | LeaveWindowMask | KeyPressMask | KeyReleaseMask | FocusChangeMask |
                               KeymapStateMask | StructureNotifyMask;

// The character of a legacy key symbol of a script beyond Latin-1 (Hebrew
// 0xce0-0xcfa, Arabic, Cyrillic, Greek ...); 0 for none.
char32_t LegacyKeySymChar(unsigned long KeySym);

}  // namespace x11

struct TX11Backend::Impl {
  // An event's handling runs the program's code, which may replace the backend (SetWindowBackend) and so free this.
  TLifetime lifetime;
  Display* dpy = nullptr;
  int screen = 0;
  ::Window root = 0;
  x11::Atoms atoms;
  Visual* visual = nullptr;  // the default visual
  int depth = 0;
  XVisualInfo argbVisual{};  // depth 32 TrueColor, when the server has one
  bool hasArgb = false;
  Colormap argbColormap = 0;
  // The shape and shared-memory extensions are asked for at their first use
  // (a window never shaped needs none; images wait for the first paint).
  int hasShape = -1;  // -1: not asked yet
  int hasShm = -1;
  bool compositor = false;
  bool compositorKnown = false;  // asked at least once
  uint64_t compositorCheckedAt = 0;
  bool windowManager = false;
  // The root window's _NET_WORKAREA, read once and again after it changes:
  // window placement asks for it many times over while a window is made.
  bool workAreaKnown = false;
  bool hasWorkArea = false;
  RECT workArea{};
  XIM im = nullptr;  // opened at the first key
  // The virtual-key code each key that is down reported at its press, by X key code. The key keeps it until its
  // release, whatever group or modifiers are in force by then.
  std::map<unsigned, int> keysDown;
  bool imOpened = false;
  bool lost = false;  // the connection broke: nothing is read from or waited for on it
  bool localeToCheck = false;  // LC_CTYPE was taken from the environment: does Xlib know it?
  ::Window helper = 0;  // owns selections and receives transfers
  Time lastTime = CurrentTime;  // of the last event with a time stamp
  std::map<HWND, x11::Mirror> mirrors;
  HWND grabbed = nullptr;  // window holding a pointer grab for the layer's capture
  HWND focusRequested = nullptr;
  bool focusLeft = false;  // a top-level window lost the keyboard focus: to whom is asked once pumped
  // A window of the layer's that held the keyboard was hidden or destroyed.
  // The server then hands the keyboard to nobody (the root, or the window
  // under the pointer), and a window manager may do so again as it lets the
  // window go, with nothing on the screen that takes it: until this time
  // (Now()), a keyboard that goes to nobody is given to the active window.
  uint64_t keyboardBackUntil = 0;
  // The pointer went to another client's grab, or out of one elsewhere: where
  // it is is asked of the server until it is out of the layer's windows or an
  // enter brings it back.
  bool pointerAway = false;
  unsigned unheardReleases = 0;  // the buttons (Button1Mask...) whose release put back is still to come
  int cursorShape = -1;  // -2 while a picture cursor shows
  Cursor cursor = 0;
  uint64_t cursorPicture = 0;                  // its Id
  Pixmap cursorSource = 0, cursorMask = 0;     // and its bitmaps
  int cursorWidth = 0, cursorHeight = 0;
  uint64_t lastFlush = 0;
  // Clipboard: the text and other content we own, and transfers of it in pieces (INCR).
  std::string clipboard;
  bool clipboardHasText = false;
  std::vector<std::pair<Atom, std::string>> clipboardData;  // by target, text aside
  bool ownsClipboard = false;
  Time clipboardTime = CurrentTime;
  struct Outgoing {
    ::Window requestor;
    Atom property;
    Atom type;
    std::string data;
    size_t sent = 0;
  };
  std::vector<Outgoing> outgoing;
  // XDND target state.
  struct DragIn {
    ::Window source = 0;
    int version = 0;
    bool uriList = false;
    POINT point{};  // screen coordinates of the layer
    bool accepted = false;
  } drag;

  ~Impl();
  uint64_t Now() const;
  x11::Mirror* Find(HWND wnd);
  x11::Mirror* FindX(::Window xid);
  void CreateXWindow(x11::Mirror& m, win::Window* w);
  void DestroyXWindow(x11::Mirror& m);
  void OpenInputMethod(::Window KeyWindow);
  void CreateInputContext(x11::Mirror& m);
  void MatchVisual(x11::Mirror& m, win::Window* w);
  void FreeImage(x11::Mirror& m);
  void EnsureImage(x11::Mirror& m, int width, int height);
  void SyncProperties(x11::Mirror& m, win::Window* w);
  void SyncState();
  void SyncIcon(x11::Mirror& m);   // asks the window (messages are sent)
  void WriteIcon(x11::Mirror& m);  // the property for m.icon
  void FlushImages();
  bool HasShape();
  bool HasShm();
  void ApplyShape(x11::Mirror& m, win::Window* w);
  void ApplyInputShape(x11::Mirror& m, win::Window* w);
  void CheckCompositor();
  void Handle(XEvent& e);
  void HandleKey(XKeyEvent& e, x11::Mirror* m);
  void CheckFocusLeft();
  void KeyboardHolderGoes(x11::Mirror& m);  // m's X window is being unmapped or destroyed
  bool TakeKeyboardBack();  // true: asked the server for it
  // Lets go of the keys down whose releases went elsewhere: those up in the server's keymap (XQueryKeymap's
  // layout), or all of them (null).
  void LetGoOfKeys(const char* keymap);
  // The mouse buttons the layer holds down that the server has up as of Event (a press or a crossing of one of the
  // layer's windows) were released where the program never heard of it: a release of each is put back into the
  // server's queue, to be handled next as the server's own. True when one was.
  bool PutBackUnheardReleases(const XButtonEvent& Event);
  // Injects the release of the server's button Button (1 to 3) at screen point P: a release put back as unheard
  // reaches only the window its press went to.
  void ReleaseButton(unsigned Button, POINT P, Time When);
  void HandleCrossing(const XCrossingEvent& c, x11::Mirror& m);
  void FollowPointerAway();
  long WmState(x11::Mirror& m);  // ICCCM WM_STATE: NormalState, IconicState or WithdrawnState
  // A point of an event of m's X window (serial: the event's) in screen coordinates.
  POINT LayerPoint(x11::Mirror& m, int x, int y, unsigned long serial);
  // The message's window is About when given (a request to the window manager
  // about one of ours, sent to the root), else the window it is sent to.
  void SendClientMessage(::Window to, Atom type, long l0, long l1, long l2, long l3, long l4, long mask = 0,
                         ::Window about = 0);

  // The server's present time, for claiming a selection.
  Time ServerTime();
  // Selections (X11Clipboard.cpp): waits for the owner's answer up to timeoutMs.
  std::optional<std::string> ReadSelection(Atom selection, Atom target, Time time, int timeoutMs);
  void HandleSelectionRequest(XSelectionRequestEvent& e);
  void HandleSelectionClear(XSelectionClearEvent& e);
  void HandleOutgoingProperty(XPropertyEvent& e);
  void HandOverClipboard();  // before closing the connection
  // XDND target (X11Dnd.cpp).
  void HandleDnd(XClientMessageEvent& e);
};
