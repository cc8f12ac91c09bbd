// Window records, classes, creation and destruction, long values, properties,
// text, relations, z-order, positions, showing and window procedures.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <cstring>

#include "platform/os/Threads.h"
#include "platform/win/WinInternal.h"

namespace win {

// Keeps one record per window in a process-wide State and implements the window calls on top of
// it, from creation to hit-testing, showing and monitor metrics. A handle is only a key: Get turns
// it into a record, and because Send and the hooks run program code that may destroy the window,
// code here looks the handle up again before going on with the record. Creation ends in
// ShowWindow, moves and visibility changes meet in SetWindowPos, and DestroyWindow ends in
// DestroyTree, which erases the record. Top-level windows own a surface and are announced to the
// window backend; children live in their parent's list.
State& S() {
  static State* state = new State();  // never freed: windows may outlive static destructors
  return *state;
}

// Null and unknown handles both give null. The pointer is borrowed from the table and dangles as
// soon as the record is erased, so it must not be kept across a call that can run program code;
// keep the handle and look it up again.
Window* Get(HWND wnd) {
  if (!wnd) return nullptr;
  auto& m = S().windows;
  auto it = m.find(wnd);
  return it == m.end() ? nullptr : it->second.get();
}

bool IsTopLevel(const Window* w) { return w->parent == nullptr; }

// Fills in default limits, then lets the window change them through WM_GETMINMAXINFO. With a
// border of 4 and a 1024 by 728 work area the defaults are position (-4, -4) and size 1032 by 736.
// The answer is returned by value, so it stays usable when the handler destroys the window, but w
// does not: callers must look it up again.
MINMAXINFO AskMinMaxInfo(Window* w) {
  MINMAXINFO mmi{};
  // Maximised, the frame lies just outside the work area of the window's monitor.
  MONITORINFO mi;
  GetMonitorInfoW(MonitorFromWindow(w->handle, MONITOR_DEFAULTTOPRIMARY), &mi);
  const int border = MetricsFor(w->style, w->exStyle).border;
  mmi.ptMaxPosition = POINT{-border, -border};
  mmi.ptMaxSize = POINT{mi.rcWork.right - mi.rcWork.left + 2 * border, mi.rcWork.bottom - mi.rcWork.top + 2 * border};
  mmi.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
  mmi.ptMaxTrackSize = POINT{32767, 32767};
  Send(w, WM_GETMINMAXINFO, 0, LPARAM(&mmi));
  return mmi;
}

// A top-level window's maximised rectangle from its answer: the position counts from the work area's corner.
RECT MaximizedRect(HWND Wnd, const MINMAXINFO& Mmi) {
  MONITORINFO mi;
  GetMonitorInfoW(MonitorFromWindow(Wnd, MONITOR_DEFAULTTOPRIMARY), &mi);
  // The answer is relative to the monitor, so on a work area starting at (1024, 0) a position of
  // (-4, -4) becomes (1020, -4). Negative sizes are taken as zero below.
  const int left = mi.rcWork.left + Mmi.ptMaxPosition.x, top = mi.rcWork.top + Mmi.ptMaxPosition.y;
  return RECT{left, top, left + std::max(0, int(Mmi.ptMaxSize.x)), top + std::max(0, int(Mmi.ptMaxSize.y))};
}

// Follows parent links only, never owner links, so an owned popup is its own root. Gives null for
// null.
Window* Root(Window* w) {
  while (w && w->parent) w = Get(w->parent);
  return w;
}

// Needs WS_VISIBLE on the window and on every ancestor, so a child with the bit set inside a
// hidden parent is not visible. Code that tests w->style directly asks only about the window's own
// bit.
bool Visible(const Window* w) {
  for (const Window* p = w; p; p = p->parent ? Get(p->parent) : nullptr)
    if (!(p->style & WS_VISIBLE)) return false;
  return true;
}

// One disabled ancestor is enough to disable the window here, while IsWindowEnabled reports the
// window's own bit alone.
bool Enabled(const Window* w) {
  for (const Window* p = w; p; p = p->parent ? Get(p->parent) : nullptr)
    if (p->style & WS_DISABLED) return false;
  return true;
}

// A child's rect counts from its parent's client corner, and client counts from the window's own
// corner, so each step up adds both. A child at (10, 20) in a parent at (100, 50) whose client
// area starts at (4, 23) has its origin at (114, 93).
POINT ScreenOrigin(const Window* w) {
  POINT p{w->rect.left, w->rect.top};
  for (const Window* c = w; c->parent;) {
    const Window* par = Get(c->parent);
    p.x += par->rect.left + par->client.left;
    p.y += par->rect.top + par->client.top;
    c = par;
  }
  return p;
}

// The same walk as ScreenOrigin without the root's own position, giving an offset inside the root
// window. The child at (10, 20) with a parent client corner of (4, 23) gives (14, 43) wherever the
// parent stands; a top-level window gives (0, 0).
POINT SurfaceOrigin(const Window* w) {
  POINT p{0, 0};
  for (const Window* c = w; c->parent;) {
    const Window* par = Get(c->parent);
    p.x += c->rect.left + par->client.left;
    p.y += c->rect.top + par->client.top;
    c = par;
  }
  return p;
}

RECT ClientRectOf(const Window* w) { return RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top}; }
RECT WindowRectOf(const Window* w) { return RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top}; }

namespace {

WindowClass* FindClass(const char* name) {
  if (!S().systemClasses) {
    // Set before the registration: a class registered through RegisterClassAtom comes back here to
    // check for duplicates, and would start the registration again if the flag were still clear.
    S().systemClasses = true;
    RegisterSystemClasses();
  }
  const uintptr_t v = reinterpret_cast<uintptr_t>(name);
  for (auto& c : S().classes) {
    // A value below 0x10000 is an atom carried in the pointer and must not be read as a string.
    // Real names are compared without regard to case.
    if (v < 0x10000 ? c->atom == ATOM(v) : strcasecmp(c->name.c_str(), name) == 0) return c.get();
  }
  return nullptr;
}

// Returns the live list, ordered front to back, not a copy. Code that sends messages while walking
// such a list has to copy it first, since handlers can create, destroy or reorder windows.
std::vector<HWND>& SiblingList(Window* w) { return w->parent ? Get(w->parent)->children : S().topLevel; }

// Follows the chain of owners, so indirect ownership counts too. A window is not taken as owned by
// itself.
bool IsOwnedBy(Window* w, HWND owner) {
  for (Window* o = w; o && o->owner; o = Get(o->owner))
    if (o->owner == owner) return true;
  return false;
}

// Places w in its sibling list; keeps the topmost band first and owned windows above their owners.
void PlaceInZOrder(Window* w, HWND after) {
  auto& list = SiblingList(w);
  // Taken out before the position is worked out, so that the index counts a list without w. Moving
  // C behind A in A, B, C leaves A, B, finds position 1 and gives A, C, B.
  list.erase(std::remove(list.begin(), list.end(), w->handle), list.end());
  const bool top = IsTopLevel(w);
  // The topmost bit follows the request: HWND_TOPMOST sets it, HWND_NOTOPMOST and HWND_BOTTOM
  // clear it, and any other value leaves the window in its present band. Children have no bands.
  if (top && after == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
  if (top && (after == HWND_NOTOPMOST || after == HWND_BOTTOM)) w->exStyle &= ~WS_EX_TOPMOST;
  auto band = [](HWND h) { return (Get(h)->exStyle & WS_EX_TOPMOST) != 0; };
  size_t pos = 0;
  if (after == HWND_BOTTOM) {
    pos = list.size();
  } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
    pos = 0;
  } else {
    auto it = std::find(list.begin(), list.end(), after);
    // Directly behind the named window, or at the front when that window is not among the
    // siblings.
    pos = it == list.end() ? 0 : size_t(it - list.begin()) + 1;
  }
  list.insert(list.begin() + long(pos), w->handle);
  if (!top) return;
  // Moves topmost windows to the front while keeping the order inside both bands. An ordinary
  // window just inserted at position 0 therefore ends up behind the last topmost one.
  std::stable_partition(list.begin(), list.end(), band);
  // Owned windows come right in front of their owner when they fell behind it.
  auto self = std::find(list.begin(), list.end(), w->handle);
  // Collected as handles first, because the moves below invalidate iterators into the list. Owned
  // windows already in front, or in the other band, stay where they are.
  std::vector<HWND> owned;
  for (auto it = self + 1; it != list.end(); ++it)
    if (IsOwnedBy(Get(*it), w->handle) && band(*it) == band(w->handle)) owned.push_back(*it);
  // Each one is inserted directly before w, which keeps their order among themselves: W, X, O1, O2
  // becomes O1, W, X, O2 and then O1, O2, W, X.
  for (HWND o : owned) {
    list.erase(std::find(list.begin(), list.end(), o));
    list.insert(std::find(list.begin(), list.end(), w->handle), o);
  }
}

// Destroys a window and its descendants without asking a hook. WM_DESTROY reaches a parent before
// its children and WM_NCDESTROY after them, so a handler of the first still finds the children
// alive. Each message may end in the record being gone, which stops the work at that point.
void DestroyTree(HWND wnd) {
  Window* w = Get(wnd);
  if (!w) return;
  // From here on DestroyWindow refuses this handle, so a handler calling it again cannot start a
  // second destruction.
  w->destroying = true;
  Send(w, WM_DESTROY, 0, 0);
  if (!(w = Get(wnd))) return;
  // A copy, because every destroyed child removes itself from the parent's list.
  std::vector<HWND> kids = w->children;
  for (HWND k : kids) DestroyTree(k);
  if (!(w = Get(wnd))) return;
  Send(w, WM_NCDESTROY, 0, 0);
  if (!(w = Get(wnd))) return;
  DestroyDropShadow(w);
  if (!(w = Get(wnd))) return;
  // For a child this reads the parent's record, which still exists because a parent is erased only
  // after its children have gone.
  auto& list = SiblingList(w);
  list.erase(std::remove(list.begin(), list.end(), wnd), list.end());
  auto& timers = S().timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const TimerRecord& t) { return t.wnd == wnd; }),
               timers.end());
  ForgetWindowMessages(wnd);
  ReleaseDcsOf(wnd);
  OnWindowGone(wnd);
  ForgetWindowMenus(wnd);
  if (w->update) DeleteObject(w->update);
  if (w->shape) DeleteObject(w->shape);
  // Only top-level windows were announced to the backend, so only they are reported gone.
  if (IsTopLevel(w)) WindowBackend().WindowDestroyed(wnd);
  if (w->surface) DeleteObject(w->surface);
  // Lowered while the record can still be read; UnregisterClassW depends on this count. The next
  // line frees the record, after which w must not be touched.
  w->cls->windows--;
  S().windows.erase(wnd);
}

}  // namespace

}  // namespace win

using namespace win;

// ---- Object instances ----

namespace {
std::unordered_map<WNDPROC, std::shared_ptr<TWndProcFunction>>& Instances() {
  static auto* m = new std::unordered_map<WNDPROC, std::shared_ptr<TWndProcFunction>>();
  return *m;
}
}  // namespace

WNDPROC MakeObjectInstance(TWndProcFunction fn) {
  auto holder = std::make_shared<TWndProcFunction>(std::move(fn));
  // The holder's address is the procedure value: unique while it lives, and
  // never called as code (CallWindowProcW looks it up first).
  WNDPROC key = reinterpret_cast<WNDPROC>(holder.get());
  // The key was taken from the holder beforehand, as this move empties it. The map now keeps the
  // function alive until FreeObjectInstance.
  Instances()[key] = std::move(holder);
  return key;
}

// A freed value is no longer found in the map, and CallWindowProcW would then call it as a plain
// function. Every window and class using it must have been given another procedure before this
// call.
void FreeObjectInstance(WNDPROC instance) { Instances().erase(instance); }

// Serves both kinds of procedure values: keys from MakeObjectInstance run the stored function,
// anything else is called directly. A null procedure answers 0.
LRESULT CallWindowProcW(WNDPROC proc, HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!proc) return 0;
  auto& inst = Instances();
  auto it = inst.find(proc);
  if (it != inst.end()) {
    std::shared_ptr<TWndProcFunction> keep = it->second;  // survives FreeObjectInstance inside the call
    return (*keep)(wnd, msg, wParam, lParam);
  }
  return proc(wnd, msg, wParam, lParam);
}

// ---- Classes ----

namespace win {
// An atom of 0 asks for the next free number. Returns 0 when the name, the procedure or the whole
// structure is missing, or when the name is already taken in any letter case. The FindClass call
// also brings in the system classes first, so their names count as taken.
ATOM RegisterClassAtom(const WNDCLASSEXW* wc, ATOM atom) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || FindClass(wc->lpszClassName)) return 0;
  auto c = std::make_unique<WindowClass>();
  c->atom = atom ? atom : S().nextAtom++;
  c->name = wc->lpszClassName;
  c->wc = *wc;
  // The copied structure still points at the caller's string, so it is redirected to the record's
  // own copy. That pointer stays good when the class list grows, as the list holds pointers to the
  // records and not the records themselves.
  c->wc.lpszClassName = c->name.c_str();
  c->wc.lpszMenuName = nullptr;
  ATOM a = c->atom;
  S().classes.push_back(std::move(c));
  return a;
}
}  // namespace win

ATOM RegisterClassExW(const WNDCLASSEXW* wc) { return RegisterClassAtom(wc, 0); }

// Refuses while any window of the class exists, because windows hold a plain pointer to their
// class record. The instance argument plays no part in the search.
BOOL UnregisterClassW(const char* className, HINSTANCE) {
  WindowClass* c = FindClass(className);
  if (!c || c->windows > 0) return FALSE;
  auto& cl = S().classes;
  cl.erase(std::find_if(cl.begin(), cl.end(), [&](auto& p) { return p.get() == c; }));
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, const char* className, WNDCLASSEXW* wc) {
  WindowClass* c = FindClass(className);
  if (!c) return FALSE;
  if (wc) *wc = c->wc;
  return TRUE;
}

int GetClassNameW(HWND wnd, char* name, int maxCount) {
  Window* w = Get(wnd);
  if (!w || !name || maxCount <= 0) return 0;
  // Leaves room for the closing zero: with maxCount 5 the name "Button" is returned as "Butt" and
  // the result is 4.
  int n = std::min(int(w->cls->name.size()), maxCount - 1);
  memcpy(name, w->cls->name.data(), size_t(n));
  name[n] = 0;
  return n;
}

namespace {
template <class T>
ULONG_PTR AsLong(T* p) { return ULONG_PTR(reinterpret_cast<uintptr_t>(p)); }
}  // namespace

ULONG_PTR GetClassLongPtrW(HWND wnd, int index) {
  Window* w = Get(wnd);
  if (!w || !w->cls) return 0;
  const WNDCLASSEXW& wc = w->cls->wc;
  switch (index) {
    case GCLP_HBRBACKGROUND: return AsLong(wc.hbrBackground);
    case GCLP_HCURSOR: return AsLong(wc.hCursor);
    case GCLP_HICON: return AsLong(wc.hIcon);
    case GCLP_HICONSM: return AsLong(wc.hIconSm);
    case GCLP_HMODULE: return AsLong(wc.hInstance);
    case GCL_CBWNDEXTRA: return ULONG_PTR(wc.cbWndExtra);
    case GCLP_WNDPROC: return ULONG_PTR(reinterpret_cast<uintptr_t>(wc.lpfnWndProc));
    case GCL_STYLE: return ULONG_PTR(wc.style);
    case GCW_ATOM: return ULONG_PTR(w->cls->atom);
  }
  return 0;
}

// Changes the class shared by all its windows and returns the earlier value. The atom and the
// extra byte count can be read by GetClassLongPtrW but not set here; such an index returns 0 and
// changes nothing.
ULONG_PTR SetClassLongPtrW(HWND wnd, int index, LONG_PTR value) {
  Window* w = Get(wnd);
  if (!w || !w->cls) return 0;
  const ULONG_PTR old = GetClassLongPtrW(wnd, index);
  WNDCLASSEXW& wc = w->cls->wc;
  auto put = [&](auto& field) {
    field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(uintptr_t(value));
    return old;
  };
  switch (index) {
    case GCLP_HBRBACKGROUND: return put(wc.hbrBackground);
    case GCLP_HCURSOR: return put(wc.hCursor);
    case GCLP_HICON: return put(wc.hIcon);
    case GCLP_HICONSM: return put(wc.hIconSm);
    case GCLP_HMODULE: return put(wc.hInstance);
    // A null procedure is refused with 0, since new windows copy this field when they are made.
    case GCLP_WNDPROC:
      // Windows made from now on start with it; existing ones keep theirs.
      return value ? put(wc.lpfnWndProc) : 0;
    case GCL_STYLE:
      wc.style = UINT(value);
      // The exclusive or leaves only the bits that differ, so existing windows are synchronised
      // just when the shadow bit itself changed.
      if ((old ^ ULONG_PTR(value)) & CS_DROPSHADOW) SyncClassDropShadows(w->cls);
      return old;
  }
  return 0;
}

// ---- Creation and destruction ----

HWND CreateWindowExW(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  InstallWindowMessagePump();
  WindowClass* cls = FindClass(className);
  if (!cls) return nullptr;
  // A child cannot exist without a living parent. For other windows an unknown parent merely means
  // no owner.
  if ((style & WS_CHILD) && !Get(parent)) return nullptr;
  State& s = S();
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  // Handles come from a counter and are not given out again after a window is destroyed, so a
  // stale handle finds no record instead of someone else's window.
  s.nextHandle += 4;
  // That value stands for the desktop: a window holding it would be taken for the desktop.
  if (s.nextHandle == reinterpret_cast<uintptr_t>(GetDesktopWindow())) s.nextHandle += 4;
  w->handle = reinterpret_cast<HWND>(s.nextHandle);
  w->cls = cls;
  w->proc = cls->wc.lpfnWndProc;
  w->instance = instance;
  // Zeroed, and sized once from the class. GetWindowLongPtrW and SetWindowLongPtrW check their
  // offsets against this size.
  w->extra.assign(size_t(std::max(0, cls->wc.cbWndExtra)), 0);
  if (style & WS_CHILD) {
    w->parent = parent;
    // For a child the menu argument carries its identifier.
    w->id = LONG_PTR(reinterpret_cast<uintptr_t>(menu));
  } else if (parent) {
    Window* p = Get(parent);
    // Only top-level windows act as owners: when a child is passed as the parent, the top-level
    // window around it becomes the owner.
    w->owner = p ? Root(p)->handle : nullptr;
  }
  if (x == CW_USEDEFAULT) {
    static int cascade = 0;
    // Each default placement steps 24 pixels down and right: 32, 56, and so on up to 200, then the
    // ninth starts at 32 again. The y argument is ignored in this case, as is the height when the
    // width is defaulted.
    x = y = 32 + 24 * (cascade++ % 8);
  }
  if (width == CW_USEDEFAULT) {
    width = 400;
    height = 300;
  }
  HWND h = w->handle;
  cls->windows++;
  // Entered before the hook and the first message, so that code run by them can already find the
  // handle. Moving the owning pointer leaves the record at its address, so w stays good.
  s.windows[h] = std::move(owned);

  CREATESTRUCTW cs;
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.x = x;
  cs.y = y;
  cs.cx = width;
  cs.cy = height;
  cs.style = LONG(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;  // as given: an atom stays an atom, as hooks expect
  cs.dwExStyle = exStyle;
  // Children join their siblings at the bottom, so that z-order is creation order (the tab order).
  CBT_CREATEWNDW cbt{&cs, (style & WS_CHILD) ? HWND_BOTTOM : HWND_TOP};
  // Visibility is held back until the end of creation, where ShowWindow applies it with the usual
  // messages. The hook already sees the remaining style and the rectangle.
  w->style = style & ~WS_VISIBLE;
  w->exStyle = exStyle;
  w->rect = RECT{x, y, x + width, y + height};
  // Refused here, only the count and the record have to be undone: the window is not yet in a
  // sibling list, unknown to the backend, and has had no message.
  if (CallCbtHook(HCBT_CREATEWND, WPARAM(h), LPARAM(&cbt))) {
    cls->windows--;
    s.windows.erase(h);
    return nullptr;
  }
  // The hook may have changed the creation data.
  style = DWORD(cs.style);
  w->style = style & ~WS_VISIBLE;
  w->madeWithSysMenu = (style & WS_SYSMENU) != 0;
  w->exStyle = exStyle = cs.dwExStyle;
  w->rect = RECT{cs.x, cs.y, cs.x + cs.cx, cs.y + cs.cy};
  PlaceInZOrder(w, cbt.hwndInsertAfter);
  if (IsTopLevel(w)) WindowBackend().WindowCreated(h);

  // Refreshes w as well as testing it. It has to follow each message before w is used again.
  auto gone = [&] { return (w = Get(h)) == nullptr; };
  if (!(style & WS_CHILD) && ((style & WS_THICKFRAME) || (style & WS_CAPTION) == WS_CAPTION)) {
    // Captioned windows are asked for their limits; only sizeable ones are held to the minimum.
    const bool sizeable = style & WS_THICKFRAME;
    const MINMAXINFO mmi = AskMinMaxInfo(w);
    if (gone()) return nullptr;
    const int minX = sizeable ? int(mmi.ptMinTrackSize.x) : 0, minY = sizeable ? int(mmi.ptMinTrackSize.y) : 0;
    // Raising the upper bound to at least the lower one keeps the clamp valid when a window
    // answers with a maximum below its minimum. A sizeable window asked for 50 wide with the
    // default minimum of 112 becomes 112.
    int cx = std::clamp(int(w->rect.right - w->rect.left), minX, std::max(minX, int(mmi.ptMaxTrackSize.x)));
    int cy = std::clamp(int(w->rect.bottom - w->rect.top), minY, std::max(minY, int(mmi.ptMaxTrackSize.y)));
    w->rect.right = w->rect.left + cx;
    w->rect.bottom = w->rect.top + cy;
  }
  // The rectangle a later restore returns to, until ShowWindow records another on leaving the
  // normal state.
  w->normalRect = w->rect;
  // A zero answer cancels the creation. The window is in the lists by now, so it has to go through
  // DestroyWindow, unless the handler destroyed it already.
  if (!Send(w, WM_NCCREATE, 0, LPARAM(&cs))) {
    if (!gone()) DestroyWindow(h);
    return nullptr;
  }
  if (gone()) return nullptr;
  RECT r = w->rect;
  Send(w, WM_NCCALCSIZE, FALSE, LPARAM(&r));
  if (gone()) return nullptr;
  // The handler turns the window rectangle into the client rectangle in the same coordinates; the
  // record keeps it relative to the window's corner. A window at (100, 50) answering (104, 73,
  // 496, 346) stores (4, 23, 396, 296), which stays right when the window moves.
  w->client = RECT{r.left - w->rect.left, r.top - w->rect.top, r.right - w->rect.left, r.bottom - w->rect.top};
  // Made before WM_CREATE, so the surface is there when the handler runs.
  if (IsTopLevel(w)) EnsureSurface(w);
  if (Send(w, WM_CREATE, 0, LPARAM(&cs)) == -1) {
    if (!gone()) DestroyWindow(h);
    return nullptr;
  }
  if (gone()) return nullptr;
  w->created = true;
  Send(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->client.right - w->client.left, w->client.bottom - w->client.top));
  if (gone()) return nullptr;
  POINT co{w->rect.left + w->client.left, w->rect.top + w->client.top};
  Send(w, WM_MOVE, 0, MAKELPARAM(co.x, co.y));
  if (gone()) return nullptr;
  if ((style & WS_CHILD) && !(exStyle & WS_EX_NOPARENTNOTIFY)) {
    for (Window* p = Get(w->parent); p; p = p->parent ? Get(p->parent) : nullptr) {
      // Each ancestor is told in turn, from the inside out. One with WS_EX_NOPARENTNOTIFY still
      // receives the message but ends the walk.
      Send(p, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, int(w->id)), LPARAM(h));
      if (p->exStyle & WS_EX_NOPARENTNOTIFY) break;
    }
    if (gone()) return nullptr;
  }
  if (style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
  // Showing runs program code too, so the handle is returned only if the window survived it.
  return Get(h) ? h : nullptr;
}

// Fails for an unknown handle, for a window already being destroyed and when the hook refuses. If
// a handler finishes the destruction halfway through, the call still counts as successful.
BOOL DestroyWindow(HWND wnd) {
  Window* w = Get(wnd);
  if (!w || w->destroying) return FALSE;
  if (CallCbtHook(HCBT_DESTROYWND, WPARAM(wnd), 0)) return FALSE;
  // Owned windows go first, as they cannot outlive their owner.
  if (IsTopLevel(w)) {
    // Gathered first, because each destruction changes the top-level list. Every owned window goes
    // through DestroyWindow itself, with its own hook call and its own owned windows.
    std::vector<HWND> owned;
    for (HWND t : S().topLevel)
      if (Get(t)->owner == wnd) owned.push_back(t);
    for (HWND o : owned) DestroyWindow(o);
    if (!(w = Get(wnd))) return TRUE;
  }
  if (w->style & WS_VISIBLE) {
    // Hidden while the record is still complete, so that a child's area in its parent is marked
    // for repainting and the backend hides a top-level window.
    SetWindowPos(wnd, nullptr, 0, 0, 0, 0,
                 SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    if (!(w = Get(wnd))) return TRUE;
  }
  OnWindowHidden(w);  // activation, focus and capture leave before the window goes
  if (!(w = Get(wnd))) return TRUE;
  if (w->parent && !(w->exStyle & WS_EX_NOPARENTNOTIFY)) {
    // Only the direct parent hears of the destruction, unlike creation, which is passed up the
    // ancestors.
    if (Window* p = Get(w->parent)) Send(p, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, int(w->id)), LPARAM(wnd));
    if (!(w = Get(wnd))) return TRUE;
  }
  DestroyTree(wnd);
  return TRUE;
}

// Brings the layer back to its starting state. Windows go first, since destroying them runs
// handlers that may still use the queue, timers and hooks cleared afterwards.
void ResetWindowLayer() {
  State& s = S();
  while (!s.topLevel.empty()) {
    HWND h = s.topLevel.front();
    if (!DestroyWindow(h)) DestroyTree(h);  // a hook refusing must not keep test windows alive
    // Guarantees progress: the front handle leaves the list in every round even when its
    // destruction was cut short.
    s.topLevel.erase(std::remove(s.topLevel.begin(), s.topLevel.end(), h), s.topLevel.end());
  }
  ClearQueue();
  s.timers.clear();
  s.hooks.clear();
  s.capture = s.focus = s.active = nullptr;
  s.cursor = POINT{0, 0};
  s.tracking = Tracking{};
  s.pressedButtonWnd = nullptr;
  memset(s.keys, 0, sizeof(s.keys));
  memset(s.messageKeys, 0, sizeof(s.messageKeys));
  s.typingKey = 0;
  s.classes.erase(std::remove_if(s.classes.begin(), s.classes.end(), [](auto& c) { return c->windows == 0; }),
                  s.classes.end());
  // Idle classes were dropped just above, system ones included, so the next class lookup must
  // register the system classes again.
  s.systemClasses = false;
}

BOOL IsWindow(HWND wnd) { return Get(wnd) != nullptr; }
BOOL IsWindowVisible(HWND wnd) {
  Window* w = Get(wnd);
  return w && Visible(w);
}
BOOL IsWindowEnabled(HWND wnd) {
  Window* w = Get(wnd);
  return w && !(w->style & WS_DISABLED);
}
// Returns whether the window was disabled before, not whether the call succeeded. When the state
// already matches, nothing is sent.
BOOL EnableWindow(HWND wnd, BOOL enable) {
  Window* w = Get(wnd);
  if (!w) return FALSE;
  const BOOL wasDisabled = (w->style & WS_DISABLED) != 0;
  if (bool(enable) == !wasDisabled) return wasDisabled;
  if (enable) {
    w->style &= ~WS_DISABLED;
  } else {
    w->style |= WS_DISABLED;
    // A disabled window cannot keep the focus, nor can anything inside it. This may run program
    // code, hence the fresh lookup before WM_ENABLE.
    if (S().focus && (S().focus == wnd || IsChild(wnd, S().focus))) SetFocus(nullptr);
    // A disabled window takes no input: the capture of it or of a window inside it goes.
    if (S().capture && (S().capture == wnd || IsChild(wnd, S().capture))) ReleaseCapture();
  }
  if ((w = Get(wnd))) Send(w, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
}
// True at any depth below the parent. A window is not its own child, and owner links do not count.
BOOL IsChild(HWND parent, HWND wnd) {
  for (Window* w = Get(wnd); w && w->parent; w = Get(w->parent))
    if (w->parent == parent) return TRUE;
  return FALSE;
}
BOOL IsIconic(HWND wnd) {
  Window* w = Get(wnd);
  return w && (w->style & WS_MINIMIZE);
}
BOOL IsZoomed(HWND wnd) {
  Window* w = Get(wnd);
  return w && (w->style & WS_MAXIMIZE);
}
// Gives the owner only for popups; an owned window with neither WS_CHILD nor WS_POPUP answers
// null, although GetWindow with GW_OWNER reports its owner.
HWND GetParent(HWND wnd) {
  Window* w = Get(wnd);
  if (!w) return nullptr;
  if (w->style & WS_CHILD) return w->parent;
  return (w->style & WS_POPUP) ? w->owner : nullptr;
}

HWND SetParent(HWND wnd, HWND newParent) {
  Window* w = Get(wnd);
  Window* np = Get(newParent);
  // Refuses a window itself or one of its descendants as the new parent, because the parent links
  // would then form a ring that walks such as Root never leave.
  if (!w || (newParent && !np) || wnd == newParent || (np && IsChild(wnd, newParent))) return nullptr;
  // A top-level window reports the desktop value as its old parent, which keeps null free to mean
  // failure.
  HWND old = w->parent ? w->parent : GetDesktopWindow();
  const bool wasVisible = w->style & WS_VISIBLE;
  // Hidden in its old place first, so that the old parent repaints the area and the window appears
  // anew under the new one.
  if (wasVisible) ShowWindow(wnd, SW_HIDE);
  if (!(w = Get(wnd))) return nullptr;
  auto& list = SiblingList(w);
  list.erase(std::remove(list.begin(), list.end(), wnd), list.end());
  const bool wasTop = IsTopLevel(w);
  if (np) {
    w->parent = newParent;
    w->owner = nullptr;
    // The rectangle is not converted: the same numbers now count from the new parent's client
    // corner.
    w->style = (w->style & ~WS_POPUP) | WS_CHILD;
    if (wasTop) {
      WindowBackend().WindowDestroyed(wnd);
      if (w->surface) {
        // The device contexts are released before the surface under them is deleted. As a child
        // the window no longer has a surface of its own.
        ReleaseDcsOf(wnd);
        DeleteObject(w->surface);
        w->surface = nullptr;
      }
    }
  } else {
    w->parent = nullptr;
    w->style &= ~WS_CHILD;
    WindowBackend().WindowCreated(wnd);
    EnsureSurface(w);
  }
  PlaceInZOrder(w, HWND_TOP);
  RefreshDcs(Root(w));
  if (wasVisible) ShowWindow(wnd, SW_SHOWNA);
  return old;
}

HWND GetAncestor(HWND wnd, UINT flags) {
  Window* w = Get(wnd);
  if (!w) return nullptr;
  if (flags == GA_PARENT) return w->parent ? w->parent : GetDesktopWindow();
  Window* r = Root(w);
  // Climbs from owner to owner after finding the root, and stops at a top-level window whose owner
  // is absent.
  if (flags == GA_ROOTOWNER)
    while (r->owner && Get(r->owner)) r = Get(r->owner);
  return r->handle;
}

HWND GetDesktopWindow() {
  // No desktop window exists; this value stands for it as a parent.
  return reinterpret_cast<HWND>(uintptr_t(0x10010));
}

// The lists run front to back, so GW_HWNDFIRST is the topmost sibling and GW_HWNDNEXT the one
// behind. The ends of the list answer null rather than wrapping round.
HWND GetWindow(HWND wnd, UINT cmd) {
  Window* w = Get(wnd);
  if (!w) return nullptr;
  if (cmd == GW_OWNER) return w->owner;
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  auto& list = SiblingList(w);
  auto it = std::find(list.begin(), list.end(), wnd);
  switch (cmd) {
    case GW_HWNDFIRST: return list.front();
    case GW_HWNDLAST: return list.back();
    case GW_HWNDNEXT: return it + 1 == list.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == list.begin() ? nullptr : *(it - 1);
  }
  return nullptr;
}

HWND GetTopWindow(HWND wnd) {
  if (!wnd || wnd == GetDesktopWindow()) return S().topLevel.empty() ? nullptr : S().topLevel.front();
  return GetWindow(wnd, GW_CHILD);
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
  // A snapshot, since the callback may create or destroy windows. Handles that died meanwhile are
  // skipped, and new windows are not visited.
  std::vector<HWND> list = S().topLevel;
  for (HWND h : list)
    if (Get(h) && !proc(h, param)) return FALSE;
  return TRUE;
}

namespace {
// Visits each child before its own descendants. A false result from the callback travels up
// through all levels and ends the whole walk; a parent that has vanished merely ends its branch.
bool EnumTree(HWND parent, WNDENUMPROC proc, LPARAM param) {
  Window* p = Get(parent);
  if (!p) return true;
  std::vector<HWND> kids = p->children;
  for (HWND k : kids) {
    if (!Get(k)) continue;
    if (!proc(k, param) || !EnumTree(k, proc, param)) return false;
  }
  return true;
}
}  // namespace

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) { return EnumTree(parent, proc, param); }

HWND FindWindowW(const char* className, const char* windowName) {
  return FindWindowExW(nullptr, nullptr, className, windowName);
}

// Searches one level from front to back, starting behind childAfter when one is given; if that
// window is not in the list, nothing is found. Class names ignore case or match by atom, while the
// title must equal the stored text exactly.
HWND FindWindowExW(HWND parent, HWND childAfter, const char* className, const char* windowName) {
  const bool top = !parent || parent == GetDesktopWindow();
  Window* p = top ? nullptr : Get(parent);
  if (!top && !p) return nullptr;
  const std::vector<HWND>& list = top ? S().topLevel : p->children;
  const uintptr_t atom = reinterpret_cast<uintptr_t>(className);
  bool started = childAfter == nullptr;
  for (HWND h : list) {
    if (!started) {
      started = h == childAfter;
      continue;
    }
    Window* w = Get(h);
    if (!w) continue;
    if (className && (atom < 0x10000 ? w->cls->atom != ATOM(atom) : strcasecmp(w->cls->name.c_str(), className) != 0))
      continue;
    if (windowName && w->text != windowName) continue;
    return h;
  }
  return nullptr;
}

// ---- Long values, text, properties ----

LONG_PTR GetWindowLongPtrW(HWND wnd, int index) {
  Window* w = Get(wnd);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC: return LONG_PTR(reinterpret_cast<uintptr_t>(w->proc));
    case GWLP_HINSTANCE: return LONG_PTR(reinterpret_cast<uintptr_t>(w->instance));
    // For a top-level window this is the owner, whatever its style, whereas GetParent answers only
    // for popups.
    case GWLP_HWNDPARENT: return LONG_PTR(reinterpret_cast<uintptr_t>(w->parent ? w->parent : w->owner));
    case GWLP_ID: return w->id;
    case GWL_STYLE: return LONG_PTR(LONG(w->style));
    case GWL_EXSTYLE: return LONG_PTR(LONG(w->exStyle));
    case GWLP_USERDATA: return w->userData;
  }
  // The whole value must lie inside the extra bytes: with 16 of them and an 8-byte LONG_PTR,
  // offsets 0 to 8 are accepted. Copying with memcpy allows offsets that are not aligned.
  if (index >= 0 && size_t(index) + sizeof(LONG_PTR) <= w->extra.size()) {
    LONG_PTR v;
    memcpy(&v, w->extra.data() + index, sizeof(v));
    return v;
  }
  return 0;
}

LONG_PTR SetWindowLongPtrW(HWND wnd, int index, LONG_PTR value) {
  Window* w = Get(wnd);
  if (!w) return 0;
  LONG_PTR old = GetWindowLongPtrW(wnd, index);
  switch (index) {
    case GWLP_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(uintptr_t(value)); return old;
    case GWLP_HINSTANCE: w->instance = reinterpret_cast<HINSTANCE>(uintptr_t(value)); return old;
    case GWLP_HWNDPARENT:
      // A child keeps its parent, as only SetParent can change that. For a top-level window the
      // new owner is the top-level window around the given one, and an unknown handle clears the
      // owner.
      if (IsTopLevel(w)) {
        Window* o = Get(reinterpret_cast<HWND>(uintptr_t(value)));
        w->owner = o ? Root(o)->handle : nullptr;
      }
      return old;
    case GWLP_ID: w->id = value; return old;
    case GWLP_USERDATA: w->userData = value; return old;
    case GWL_STYLE:
    case GWL_EXSTYLE: {
      STYLESTRUCT ss{DWORD(old), DWORD(value)};
      const WPARAM which = WPARAM(index);
      // The handler may change ss.styleNew; what is stored below is its version, not the caller's
      // value.
      Send(w, WM_STYLECHANGING, which, LPARAM(&ss));
      if (!(w = Get(wnd))) return old;
      // WS_VISIBLE is stored as given, like WM_SETREDRAW: no show or hide
      // messages and nothing mapped or unmapped; a window without it paints nothing.
      if (index == GWL_STYLE) {
        w->style = ss.styleNew;
      } else {
        w->exStyle = ss.styleNew;
        // Whether the window lets clicks through is part of its shape on a display.
        if (IsTopLevel(w) && ((ss.styleOld ^ ss.styleNew) & (WS_EX_LAYERED | WS_EX_TRANSPARENT)))
          WindowBackend().ShapeChanged(wnd);
      }
      Send(w, WM_STYLECHANGED, which, LPARAM(&ss));
      return old;
    }
  }
  if (index >= 0 && size_t(index) + sizeof(LONG_PTR) <= w->extra.size()) {
    memcpy(w->extra.data() + index, &value, sizeof(value));
    return old;
  }
  return 0;
}

// Text is set and read through messages, so a window procedure can keep or compute its own. A null
// text is sent as an empty one.
BOOL SetWindowTextW(HWND wnd, const char* text) {
  Window* w = Get(wnd);
  return w ? BOOL(Send(w, WM_SETTEXT, 0, LPARAM(text ? text : ""))) : FALSE;
}

int GetWindowTextW(HWND wnd, char* text, int maxCount) {
  Window* w = Get(wnd);
  return w ? int(Send(w, WM_GETTEXT, WPARAM(maxCount), LPARAM(text))) : 0;
}

int GetWindowTextLengthW(HWND wnd) {
  Window* w = Get(wnd);
  return w ? int(Send(w, WM_GETTEXTLENGTH, 0, 0)) : 0;
}

BOOL SetPropW(HWND wnd, const char* name, HANDLE data) {
  Window* w = Get(wnd);
  if (!w || !name) return FALSE;
  w->props[name] = data;
  return TRUE;
}

// A missing name and a property stored as null both answer null.
HANDLE GetPropW(HWND wnd, const char* name) {
  Window* w = Get(wnd);
  if (!w || !name) return nullptr;
  auto it = w->props.find(name);
  return it == w->props.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND wnd, const char* name) {
  Window* w = Get(wnd);
  if (!w || !name) return nullptr;
  auto it = w->props.find(name);
  if (it == w->props.end()) return nullptr;
  HANDLE v = it->second;
  w->props.erase(it);
  return v;
}

// ---- Positions ----

// A sum of coordinates, held at the ends of an int: a window may stand anywhere an int reaches.
static int SaturatedSum(int64_t A, int64_t B) {
  // Added in 64 bits before clamping, so the sum cannot overflow on the way: 2147483600 plus 100
  // gives 2147483647 instead of a negative number.
  return int(std::clamp<int64_t>(A + B, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

BOOL GetWindowRect(HWND wnd, RECT* r) {
  Window* w = Get(wnd);
  if (!w || !r) return FALSE;
  POINT o = ScreenOrigin(w);
  *r = RECT{o.x, o.y, SaturatedSum(o.x, int64_t(w->rect.right) - w->rect.left),
            SaturatedSum(o.y, int64_t(w->rect.bottom) - w->rect.top)};
  return TRUE;
}

BOOL GetClientRect(HWND wnd, RECT* r) {
  Window* w = Get(wnd);
  if (!w || !r) return FALSE;
  *r = ClientRectOf(w);
  return TRUE;
}

BOOL ClientToScreen(HWND wnd, POINT* p) {
  Window* w = Get(wnd);
  if (!w || !p) return FALSE;
  POINT o = ScreenOrigin(w);
  p->x += o.x + w->client.left;
  p->y += o.y + w->client.top;
  return TRUE;
}

BOOL ScreenToClient(HWND wnd, POINT* p) {
  Window* w = Get(wnd);
  if (!w || !p) return FALSE;
  POINT o = ScreenOrigin(w);
  p->x -= o.x + w->client.left;
  p->y -= o.y + w->client.top;
  return TRUE;
}

// A null or unknown handle stands for the screen, since its origin stays (0, 0). All points move
// by the same offset, which is also returned with dx in the low word and dy in the high word.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  POINT d{0, 0};
  if (Window* f = Get(from)) ClientToScreen(f->handle, &d);
  POINT t{0, 0};
  if (Window* tw = Get(to)) ClientToScreen(tw->handle, &t);
  const int dx = d.x - t.x, dy = d.y - t.y;
  for (UINT i = 0; i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return MAKELPARAM(dx, dy);
}

BOOL AdjustWindowRectEx(RECT* r, DWORD style, BOOL menu, DWORD exStyle) {
  if (!r) return FALSE;
  FrameMetrics m = MetricsFor(style, exStyle);
  r->left -= m.border + m.edge;
  r->right += m.border + m.edge;
  // The top takes the caption and, when asked for, one menu row. With border 4, edge 0, caption 19
  // and a menu of 20 the top moves up by 43 and the other sides out by 4.
  r->top -= m.border + m.caption + m.edge + (menu ? GetSystemMetrics(SM_CYMENU) : 0);
  r->bottom += m.border + m.edge;
  return TRUE;
}

namespace {
// Inside the window's rectangle and its shape (screen coordinates).
bool Covers(Window* w, POINT screen) {
  RECT r;
  GetWindowRect(w->handle, &r);
  if (!PtInRect(&r, screen)) return false;
  // The shape region counts from the window's corner, so the screen point is shifted before the
  // test. A window without a shape covers its whole rectangle.
  return !w->shape || PtInRegion(w->shape, screen.x - r.left, screen.y - r.top);
}

// The front child comes first, so the first hit is the topmost one. Hidden children are passed
// over, disabled ones only on request.
Window* ChildAt(Window* p, POINT screen, bool skipDisabled) {
  for (HWND k : p->children) {
    Window* c = Get(k);
    if (!(c->style & WS_VISIBLE) || (skipDisabled && (c->style & WS_DISABLED))) continue;
    if (Covers(c, screen)) return c;
  }
  return nullptr;
}
}  // namespace

namespace win {

// Only layered windows let clicks through: entirely with WS_EX_TRANSPARENT, otherwise where the
// pixel's alpha is zero. Points outside the surface, or a surface that cannot be read, count as
// hits.
bool ClickThrough(Window* w, POINT screen) {
  if (!(w->exStyle & WS_EX_LAYERED)) return false;
  if (w->exStyle & WS_EX_TRANSPARENT) return true;
  PixelRows32 v;
  if (!w->perPixelAlpha || !ViewPixels(w->surface, v)) return false;
  const int x = screen.x - w->rect.left, y = screen.y - w->rect.top;
  // Four bytes make a pixel with alpha as the last, so x = 10 reads byte 43 of the row.
  return x >= 0 && y >= 0 && x < v.width && y < v.height && v.Row(y)[x * 4 + 3] == 0;
}

Window* TopLevelAt(POINT p, HWND below) {
  auto& list = S().topLevel;
  auto it = list.begin();
  // Starts behind the given window, for callers looking under it. A handle that is not in the
  // top-level list finds nothing.
  if (below) {
    it = std::find(list.begin(), list.end(), below);
    if (it == list.end()) return nullptr;
    ++it;
  }
  for (; it != list.end(); ++it) {
    Window* w = Get(*it);
    if ((w->style & WS_VISIBLE) && Covers(w, p) && !ClickThrough(w, p)) return w;
  }
  return nullptr;
}

Window* DeepestAt(Window* w, POINT p) {
  // Descend into children that cover the point (through the client area only).
  for (;;) {
    RECT cr = w->client;
    POINT o = ScreenOrigin(w);
    OffsetRect(&cr, o.x, o.y);
    // A point on the frame belongs to the window itself, even where a child would extend beneath
    // it.
    if (!PtInRect(&cr, p)) return w;
    Window* c = ChildAt(w, p, false);
    if (!c) return w;
    w = c;
  }
}

}  // namespace win

HWND WindowFromPoint(POINT p) {
  Window* w = TopLevelAt(p, nullptr);
  return w ? DeepestAt(w, p)->handle : nullptr;
}

// Looks at direct children only, by rectangle alone: hidden and disabled ones count and shapes are
// ignored. Gives null outside the client area and the parent itself where no child lies.
HWND ChildWindowFromPoint(HWND parent, POINT clientPoint) {
  Window* p = Get(parent);
  if (!p) return nullptr;
  POINT s = clientPoint;
  ClientToScreen(parent, &s);
  RECT cr = ClientRectOf(p);
  if (!PtInRect(&cr, clientPoint)) return nullptr;
  for (HWND k : p->children) {
    Window* c = Get(k);
    RECT r = c->rect;
    if (PtInRect(&r, clientPoint)) return k;
  }
  return parent;
}

// The common path for moving, sizing, ordering, showing and hiding. The program may adjust the
// request first, then the client area is computed, the record changed, the backend told, areas
// marked and partly painted, and at last WM_WINDOWPOSCHANGED reports the result.
BOOL SetWindowPos(HWND wnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  Window* w = Get(wnd);
  if (!w) return FALSE;
  if (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) w->hiddenWithOwner = nullptr;  // shown or hidden by the program
  WINDOWPOS wp{wnd, insertAfter, x, y, cx, cy, flags};
  // Fields the caller asked to ignore are filled with the present values, so the handlers read
  // real coordinates and the comparison below finds no change.
  if (flags & SWP_NOMOVE) {
    wp.x = w->rect.left;
    wp.y = w->rect.top;
  }
  if (flags & SWP_NOSIZE) {
    wp.cx = w->rect.right - w->rect.left;
    wp.cy = w->rect.bottom - w->rect.top;
  }
  if (IsTopLevel(w) && !(flags & SWP_NOZORDER) && insertAfter == HWND_TOP && S().topLevel.front() == wnd)
    wp.flags |= SWP_NOZORDER;  // nothing to change
  if (!(flags & SWP_NOSENDCHANGING)) {
    Send(w, WM_WINDOWPOSCHANGING, 0, LPARAM(&wp));
    if (!(w = Get(wnd))) return FALSE;
  }
  // Size, position and flags are read back from the structure, because the handler of
  // WM_WINDOWPOSCHANGING may have altered them.
  flags = wp.flags;
  wp.cx = std::max(0, wp.cx);
  wp.cy = std::max(0, wp.cy);
  const RECT oldRect = w->rect;
  const RECT newRect{wp.x, wp.y, SaturatedSum(wp.x, wp.cx), SaturatedSum(wp.y, wp.cy)};
  const bool moved = newRect.left != oldRect.left || newRect.top != oldRect.top;
  const bool sized = (newRect.right - newRect.left) != (oldRect.right - oldRect.left) ||
                     (newRect.bottom - newRect.top) != (oldRect.bottom - oldRect.top);
  const bool showing = (flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE);
  const bool hiding = (flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE);
  // Asked before the style changes, and for the ancestors too: a child inside a hidden parent
  // leaves nothing to repaint there.
  const bool wasVisible = Visible(w);
  if (!moved) flags |= SWP_NOMOVE;
  if (!sized) flags |= SWP_NOSIZE;
  const RECT oldClient = w->client;

  if (sized || (flags & SWP_FRAMECHANGED)) {
    NCCALCSIZE_PARAMS p;
    // On entry the three rectangles are the new window, the old window and the old client area,
    // all in the parent's or screen coordinates. On return the first one holds the new client
    // area, which is stored relative to the new corner.
    p.rgrc[0] = newRect;
    p.rgrc[1] = oldRect;
    p.rgrc[2] = oldClient;
    OffsetRect(&p.rgrc[2], oldRect.left, oldRect.top);
    p.lppos = &wp;
    Send(w, WM_NCCALCSIZE, TRUE, LPARAM(&p));
    if (!(w = Get(wnd))) return FALSE;
    const RECT& c = p.rgrc[0];
    w->client = RECT{c.left - newRect.left, c.top - newRect.top, c.right - newRect.left, c.bottom - newRect.top};
  }
  w->rect = newRect;
  if (!(flags & SWP_NOZORDER)) PlaceInZOrder(w, insertAfter);
  if (showing) w->style |= WS_VISIBLE;
  if (hiding) w->style &= ~WS_VISIBLE;
  Window* root = Root(w);
  TWindowBackend& backend = WindowBackend();
  if (IsTopLevel(w)) {
    EnsureSurface(w);
    if (moved || sized) backend.WindowMoved(wnd, w->rect);
    if (showing || hiding) backend.WindowShown(wnd, showing);
    if (!(flags & SWP_NOZORDER)) backend.ZOrderChanged();
  }
  RefreshDcs(root);
  if (IsTopLevel(w) && (moved || sized || showing || hiding || !(flags & SWP_NOZORDER) || w->dropShadow)) {
    SyncDropShadow(wnd);
    if (!(w = Get(wnd))) return TRUE;
  }

  // Repaint what changed: the window itself, and for a child the parent's uncovered area.
  const bool clientChanged = sized || !EqualRect(&oldClient, &w->client);
  if (!(flags & SWP_NOREDRAW)) {
    // A child's old rectangle is already in its parent's client coordinates, so it serves directly
    // as the region to repaint.
    if (w->parent && wasVisible && (hiding || moved || sized)) {
      Window* p = Get(w->parent);
      HRGN old = CreateRectRgnIndirect(&oldRect);
      InvalidateAll(p, old);
      DeleteObject(old);
    }
    // A plain move repaints children only: they are drawn at another place, while a top-level
    // window's content keeps its position inside its own surface.
    if (Visible(w) && (showing || clientChanged || (flags & SWP_FRAMECHANGED) || (w->parent && moved))) {
      InvalidateFrame(w);
      InvalidateAll(w, nullptr, true);
    }
  }
  // Without SWP_NOACTIVATE a shown top-level window becomes the active one.
  if (IsTopLevel(w) && Visible(w) && !(flags & SWP_NOACTIVATE) && !(w->exStyle & WS_EX_NOACTIVATE) &&
      S().active != wnd) {
    ActivateWindow(w, WA_ACTIVE);
    if (!(w = Get(wnd))) return TRUE;
  }
  // The frame and the background are drawn before the change is announced.
  if (Visible(w) && !(flags & SWP_NOREDRAW)) {
    if (w->ncPending) {
      // Cleared before sending, so that a frame invalidated again by the handler stays pending.
      w->ncPending = false;
      Send(w, WM_NCPAINT, 1, 0);
      if (!(w = Get(wnd))) return TRUE;
    }
    if (w->erasePending && w->update && !(flags & SWP_DEFERERASE)) {
      HDC dc = GetDCEx(wnd, w->update, DCX_INTERSECTRGN);
      // The erase runs the program's code, which may destroy the window: its record is looked up again first.
      const bool erased = Send(w, WM_ERASEBKGND, WPARAM(dc), 0) != 0;
      ReleaseDC(wnd, dc);
      if (!(w = Get(wnd))) return TRUE;
      // An unanswered erase stays pending for a later paint.
      w->erasePending = !erased;
    }
  }
  if (hiding) DiscardPaint(w);
  // The reported flags include SWP_NOMOVE and SWP_NOSIZE where nothing moved or changed size,
  // whatever the caller passed.
  wp.flags = flags;
  Send(w, WM_WINDOWPOSCHANGED, 0, LPARAM(&wp));
  return TRUE;
}

BOOL MoveWindow(HWND wnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(wnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Activation is not suppressed here, so a visible top-level window also becomes the active one
// unless its style forbids it.
BOOL BringWindowToTop(HWND wnd) { return SetWindowPos(wnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

namespace {

// Tells a shown window why it goes (0: ShowWindow) and hides it.
void HideShown(HWND wnd, LPARAM why) {
  Window* w = Get(wnd);
  if (!w) return;
  Send(w, WM_SHOWWINDOW, FALSE, why);
  if (!Get(wnd)) return;
  SetWindowPos(wnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  if ((w = Get(wnd))) OnWindowHidden(w);
}

// Stops after 64 steps, so even owners that form a ring end the search.
bool OwnedBy(const Window* w, HWND owner) {
  for (int depth = 0; w && depth < 64; ++depth, w = Get(w->owner))
    if (w->owner == owner) return true;
  return false;
}

// A top-level window going to its minimised state hides every shown window it
// owns, directly or through their owners, each told first; they remember it.
void HideOwnedWindows(HWND owner) {
  std::vector<HWND> owned;
  for (HWND t : S().topLevel)
    if (Window* w = Get(t); w && (w->style & WS_VISIBLE) && OwnedBy(w, owner)) owned.push_back(t);
  for (HWND t : owned) {
    Window* w = Get(t);
    if (!w || !(w->style & WS_VISIBLE)) continue;
    HideShown(t, SW_PARENTCLOSING);
    // Recorded only after the hiding, because SetWindowPos clears this field on SWP_HIDEWINDOW. A
    // window that a handler kept visible is not marked.
    if ((w = Get(t)) && !(w->style & WS_VISIBLE)) w->hiddenWithOwner = owner;
  }
}

// Restored from minimised, the owner shows again the windows its minimise hid
// and the program has neither shown, hidden nor destroyed since; each is told
// before it shows, and the owner keeps the activation.
void ShowOwnedWindows(HWND owner) {
  std::vector<HWND> owned;
  for (HWND t : S().topLevel)
    if (Window* w = Get(t); w && w->hiddenWithOwner == owner) owned.push_back(t);
  for (auto it = owned.rbegin(); it != owned.rend(); ++it) {  // back first: their order stays
    Window* w = Get(*it);
    if (!w || w->hiddenWithOwner != owner) continue;
    // Cleared first, so the window is handled once even if the message below leads back here.
    w->hiddenWithOwner = nullptr;
    if (w->style & WS_VISIBLE) continue;
    Send(w, WM_SHOWWINDOW, TRUE, SW_PARENTOPENING);
    if (!Get(*it)) continue;
    SetWindowPos(*it, HWND_TOP, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
  }
}

}  // namespace

// Turns a show command into a target rectangle and state bits, then leaves the work to
// SetWindowPos. The result says whether the window was visible before, not whether the call
// succeeded.
BOOL ShowWindow(HWND wnd, int cmd) {
  Window* w = Get(wnd);
  if (!w) return FALSE;
  w->hiddenWithOwner = nullptr;  // the program decides now: the owner's restore leaves it be
  const BOOL wasVisible = (w->style & WS_VISIBLE) != 0;
  const bool child = !IsTopLevel(w);
  UINT noActivate = child ? (SWP_NOACTIVATE | SWP_NOZORDER) : 0;
  if (cmd == SW_HIDE) {
    if (wasVisible) HideShown(wnd, 0);
    return wasVisible;
  }
  if (cmd == SW_SHOWNA || cmd == SW_SHOWNOACTIVATE || cmd == SW_SHOWMINNOACTIVE) noActivate = SWP_NOACTIVATE;
  // State changes: minimise, maximise and restore change the rectangle too.
  RECT target = w->rect;
  DWORD state = w->style & (WS_MINIMIZE | WS_MAXIMIZE);
  DWORD newState = state;
  if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE) newState = WS_MINIMIZE;
  else if (cmd == SW_SHOWMAXIMIZED) newState = WS_MAXIMIZE;
  else if (cmd == SW_SHOWNORMAL) newState = 0;
  // A restore undoes the last change of state: a window minimised while maximised comes back maximised
  // (its normal rect kept for the restore after that), any other goes to its normal rect. (A child's
  // maximised state belongs to its MDI client, which restores it itself.)
  else if (cmd == SW_RESTORE) newState = state == WS_MINIMIZE && w->restoreMaximized && !child ? WS_MAXIMIZE : 0;
  const bool minimizing = !child && newState == WS_MINIMIZE && state != WS_MINIMIZE;
  const bool restoring = !child && state == WS_MINIMIZE && newState != WS_MINIMIZE;
  // Remembered on minimising, because the style bits will then hold only the minimised state.
  // SW_RESTORE reads it to choose between maximised and normal.
  if (newState == WS_MINIMIZE && state != WS_MINIMIZE) w->restoreMaximized = state == WS_MAXIMIZE;
  if (minimizing) {
    HideOwnedWindows(wnd);
    if (!(w = Get(wnd))) return wasVisible;
  }
  // Assumes no change of rectangle; the branches below replace this when the state or the
  // maximised place differs. The test further down relies on this exact value to recognise that
  // nothing has to move.
  UINT sizeFlags = SWP_NOMOVE | SWP_NOSIZE;
  // Maximised again, a top-level window takes the place its answer gives now.
  if (newState == WS_MAXIMIZE && state == WS_MAXIMIZE && IsTopLevel(w)) {
    const RECT now = MaximizedRect(wnd, AskMinMaxInfo(w));
    if (!(w = Get(wnd))) return wasVisible;
    if (!EqualRect(&now, &w->rect)) {
      target = now;
      sizeFlags = 0;
    }
  } else if (newState != state) {
    // Saved only when leaving the normal state. Going from maximised to minimised must not
    // overwrite it with the maximised rectangle.
    if (state == 0) w->normalRect = w->rect;
    if (newState == WS_MAXIMIZE && IsTopLevel(w)) {
      target = MaximizedRect(wnd, AskMinMaxInfo(w));
      if (!(w = Get(wnd))) return wasVisible;
    } else if (newState == WS_MAXIMIZE) {
      // A child fills its parent's client area, its frame just outside; the
      // window's answer to WM_GETMINMAXINFO (parent's client coordinates) places it.
      Window* parent = Get(w->parent);
      const RECT pc = parent ? ClientRectOf(parent) : RECT{};
      const FrameMetrics fm = MetricsFor(w->style, w->exStyle);
      const int side = fm.border + fm.edge;
      // With border 4, edge 0 and caption 19 the frame takes 4, 23, 4 and 4. In a client area of
      // 800 by 600 the default is then position (-4, -23) and size 808 by 627, so the child's own
      // client area fills the parent's.
      const RECT grown{side, side + fm.caption, side, side};
      MINMAXINFO mmi{};
      mmi.ptMaxPosition = POINT{-grown.left, -grown.top};
      mmi.ptMaxSize = POINT{pc.right + grown.left + grown.right, pc.bottom + grown.top + grown.bottom};
      mmi.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
      mmi.ptMaxTrackSize = POINT{32767, 32767};
      Send(w, WM_GETMINMAXINFO, 0, LPARAM(&mmi));
      if (!(w = Get(wnd))) return wasVisible;
      target = RECT{mmi.ptMaxPosition.x, mmi.ptMaxPosition.y, mmi.ptMaxPosition.x + std::max(0, int(mmi.ptMaxSize.x)),
                    mmi.ptMaxPosition.y + std::max(0, int(mmi.ptMaxSize.y))};
    } else if (newState == WS_MINIMIZE && !IsTopLevel(w)) {
      // A minimised child lies at the bottom left of its parent's client area.
      Window* parent = Get(w->parent);
      const RECT pc = parent ? ClientRectOf(parent) : RECT{};
      const int h = GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYFRAME);
      // The height is 19 + 2 * 4 = 27, so in a client area 600 high the child spans 573 to 600.
      target = RECT{0, pc.bottom - h, 160, pc.bottom};
    } else if (newState == WS_MINIMIZE) {
      MONITORINFO mi;
      GetMonitorInfoW(MonitorFromWindow(wnd, MONITOR_DEFAULTTOPRIMARY), &mi);
      const int h = GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYFRAME);
      target = RECT{mi.rcWork.left, mi.rcWork.bottom - h, mi.rcWork.left + 160, mi.rcWork.bottom};
    } else {
      target = w->normalRect;
    }
    // The new state bits are in place before SetWindowPos sends WM_NCCALCSIZE, and
    // SWP_FRAMECHANGED makes it do so even if the size happens to stay the same.
    w->style = (w->style & ~(WS_MINIMIZE | WS_MAXIMIZE)) | newState;
    sizeFlags = SWP_FRAMECHANGED;
    if (newState == WS_MINIMIZE) noActivate |= SWP_NOACTIVATE;
  }
  if (!wasVisible) {
    Send(w, WM_SHOWWINDOW, TRUE, 0);
    if (!Get(wnd)) return wasVisible;
  } else if (sizeFlags == (SWP_NOMOVE | SWP_NOSIZE)) {
    // Already visible and nothing to move: at most the activation changes, and no messages about
    // size or showing are sent.
    if (!noActivate && IsTopLevel(w)) ActivateWindow(w, WA_ACTIVE);
    return wasVisible;
  }
  SetWindowPos(wnd, HWND_TOP, target.left, target.top, target.right - target.left, target.bottom - target.top,
               sizeFlags | SWP_SHOWWINDOW | noActivate);
  // Only after the owner itself is back, so that its owned windows come up in front of it.
  if (restoring && Get(wnd)) ShowOwnedWindows(wnd);
  return wasVisible;
}

// ---- Metrics and monitors ----

namespace {
std::vector<TMonitorDesc> MonitorList() {
  auto list = WindowBackend().Monitors();
  // Without any monitor from the backend, one of 1024 by 768 is assumed, with the bottom 40 rows
  // outside the work area. Callers may therefore use the first entry without checking.
  if (list.empty()) list.push_back(TMonitorDesc{RECT{0, 0, 1024, 768}, RECT{0, 0, 1024, 728}, true});
  return list;
}
size_t PrimaryIndex(const std::vector<TMonitorDesc>& list) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].Primary) return i;
  return 0;
}
// The index plus one, so that the first monitor is not null. A handle is thus a position in the
// current list and names another monitor if the order changes.
HMONITOR MonitorHandle(size_t i) { return reinterpret_cast<HMONITOR>(uintptr_t(i + 1)); }
}  // namespace

namespace {
// The metrics of the screens, which ask the display for its monitors.
int ScreenMetric(int index) {
  auto list = MonitorList();
  const TMonitorDesc& prim = list[PrimaryIndex(list)];
  RECT u = list[0].Bounds;  // the virtual screen
  // Two monitors side by side, 0 to 1024 and 1024 to 2048, give a virtual screen 2048 wide. Its
  // left or top is negative when a monitor lies before the primary one's origin.
  for (auto& m : list) UnionRect(&u, &u, &m.Bounds);
  switch (index) {
    case SM_CXSCREEN: return prim.Bounds.right - prim.Bounds.left;
    case SM_CYSCREEN: return prim.Bounds.bottom - prim.Bounds.top;
    case SM_CXMAXTRACK: case SM_CYMAXTRACK: case SM_CXMAXIMIZED: case SM_CYMAXIMIZED: {
      const RECT& work = prim.WorkArea;
      if (index == SM_CXMAXTRACK) return u.right - u.left + 2 * GetSystemMetrics(SM_CXFRAME);
      if (index == SM_CYMAXTRACK) return u.bottom - u.top + 2 * GetSystemMetrics(SM_CYFRAME);
      if (index == SM_CXMAXIMIZED) return work.right - work.left + 2 * GetSystemMetrics(SM_CXFRAME);
      return work.bottom - work.top + 2 * GetSystemMetrics(SM_CYFRAME);
    }
    case SM_CMONITORS: return int(list.size());
    case SM_XVIRTUALSCREEN: case SM_YVIRTUALSCREEN: case SM_CXVIRTUALSCREEN: case SM_CYVIRTUALSCREEN: {
      if (index == SM_XVIRTUALSCREEN) return u.left;
      if (index == SM_YVIRTUALSCREEN) return u.top;
      return index == SM_CXVIRTUALSCREEN ? u.right - u.left : u.bottom - u.top;
    }
  }
  return 0;
}
}  // namespace

int GetSystemMetrics(int index) {
  // Most metrics are constants of the layer: only the screens' ask the display.
  switch (index) {
    case SM_CXVSCROLL: case SM_CYHSCROLL: return 17;
    case SM_CYCAPTION: return 19;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
    case SM_CXSIZE: case SM_CYSIZE: return 18;
    case SM_CXFRAME: case SM_CYFRAME: return 4;
    case SM_CXMINTRACK: return 112;
    case SM_CYMINTRACK: return 27;
    case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return 4;
    case SM_CXEDGE: case SM_CYEDGE: return 2;
    case SM_CYSMCAPTION: return 16;
    case SM_CXSMSIZE: case SM_CYSMSIZE: return 15;
    case SM_CYVSCROLL: case SM_CXHSCROLL: case SM_CYVTHUMB: case SM_CXHTHUMB: return 17;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CXICONSPACING: case SM_CYICONSPACING: return 75;
    case SM_CYMENU: return 20;
    case SM_CXMENUSIZE: case SM_CYMENUSIZE: return 19;
    case SM_CXMENUCHECK: case SM_CYMENUCHECK: return 13;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_CXDRAG: case SM_CYDRAG: return 4;
    case SM_CXFOCUSBORDER: case SM_CYFOCUSBORDER: return 1;
    case SM_MOUSEWHEELPRESENT: return 1;
    case SM_CXSCREEN: case SM_CYSCREEN: case SM_CXMAXTRACK: case SM_CYMAXTRACK: case SM_CXMAXIMIZED:
    case SM_CYMAXIMIZED: case SM_CMONITORS: case SM_XVIRTUALSCREEN: case SM_YVIRTUALSCREEN:
    case SM_CXVIRTUALSCREEN: case SM_CYVIRTUALSCREEN:
      // ScreenMetric calls back here for the frame sizes. Those are constants above; if they came
      // to depend on the screens, the two functions would call each other without end.
      return ScreenMetric(index);
  }
  return 0;
}

namespace {
struct Parameters {
  // Kept in memory for this process only; SPI_SETANIMATION changes it and SPI_GETANIMATION reads
  // it.
  BOOL animation = FALSE;
};
Parameters& Params() {
  static Parameters p;
  return p;
}
void FillFont(LOGFONT* f, int height, LONG weight) {
  *f = LOGFONT{};
  f->lfHeight = height;
  f->lfWeight = weight;
  strcpy(f->lfFaceName, "Tahoma");
}
}  // namespace

// Answers a fixed set of actions and returns FALSE for the others. The two UINT parameters after
// the action and the pointer are unused, so sizes and update flags passed in have no effect.
BOOL SystemParametersInfoW(UINT action, UINT, void* pvParam, UINT) {
  switch (action) {
    case SPI_GETWORKAREA: {
      if (!pvParam) return FALSE;
      auto list = MonitorList();
      *static_cast<RECT*>(pvParam) = list[PrimaryIndex(list)].WorkArea;
      return TRUE;
    }
    case SPI_SETWORKAREA: {
      // Only the headless backend's monitors can be changed from here.
      THeadlessBackend* h = HeadlessBackend();
      if (!pvParam || !h) return FALSE;
      auto list = h->Monitors();
      if (list.empty()) return FALSE;
      // Edits a copy of the monitor list and hands it back whole, so the other monitors keep their
      // settings.
      list[PrimaryIndex(list)].WorkArea = *static_cast<const RECT*>(pvParam);
      h->SetMonitors(list);
      return TRUE;
    }
    case SPI_GETNONCLIENTMETRICS: {
      auto* m = static_cast<NONCLIENTMETRICSW*>(pvParam);
      if (!m) return FALSE;
      m->iBorderWidth = 1;
      m->iScrollWidth = GetSystemMetrics(SM_CXVSCROLL);
      m->iScrollHeight = GetSystemMetrics(SM_CYHSCROLL);
      // These sizes are one less than the system metrics: 18 for the caption, 15 for the small
      // caption and 19 for the menu.
      m->iCaptionWidth = m->iCaptionHeight = GetSystemMetrics(SM_CYCAPTION) - 1;
      m->iSmCaptionWidth = m->iSmCaptionHeight = GetSystemMetrics(SM_CYSMCAPTION) - 1;
      m->iMenuWidth = m->iMenuHeight = GetSystemMetrics(SM_CYMENU) - 1;
      FillFont(&m->lfCaptionFont, -11, FW_BOLD);
      FillFont(&m->lfSmCaptionFont, -11, FW_BOLD);
      FillFont(&m->lfMenuFont, -11, FW_NORMAL);
      FillFont(&m->lfStatusFont, -11, FW_NORMAL);
      FillFont(&m->lfMessageFont, -11, FW_NORMAL);
      return TRUE;
    }
    case SPI_GETANIMATION: {
      auto* a = static_cast<ANIMATIONINFO*>(pvParam);
      if (!a) return FALSE;
      a->iMinAnimate = Params().animation;
      return TRUE;
    }
    case SPI_SETANIMATION: {
      auto* a = static_cast<const ANIMATIONINFO*>(pvParam);
      if (!a) return FALSE;
      Params().animation = a->iMinAnimate ? TRUE : FALSE;
      return TRUE;
    }
    case SPI_GETDRAGFULLWINDOWS:
    case SPI_GETMENUANIMATION: case SPI_GETCOMBOBOXANIMATION: case SPI_GETLISTBOXSMOOTHSCROLLING:
    case SPI_GETKEYBOARDCUES: case SPI_GETTOOLTIPANIMATION: case SPI_GETTOOLTIPFADE: case SPI_GETFLATMENU:
    case SPI_GETDROPSHADOW:
      if (!pvParam) return FALSE;
      // Windows are dragged whole and cast the layer's own drop shadow; the
      // other effects stay off so that drawing is the same everywhere.
      *static_cast<BOOL*>(pvParam) =
          action == SPI_GETDRAGFULLWINDOWS || action == SPI_GETKEYBOARDCUES || action == SPI_GETDROPSHADOW;
      return TRUE;
    case SPI_GETWHEELSCROLLLINES:
      if (!pvParam) return FALSE;
      *static_cast<UINT*>(pvParam) = 3;
      return TRUE;
  }
  return FALSE;
}

// Picks the monitor with the largest overlap, the earlier one on a tie. A rectangle from 900 to
// 1100, 100 high, over screens meeting at 1024 overlaps by 12400 and 7600, so the left one wins.
// Without any overlap the flags decide.
HMONITOR MonitorFromRect(const RECT* r, DWORD flags) {
  auto list = MonitorList();
  long best = 0;
  size_t bestIndex = list.size();
  for (size_t i = 0; i < list.size(); ++i) {
    RECT x;
    if (IntersectRect(&x, &list[i].Bounds, r)) {
      long area = long(x.right - x.left) * (x.bottom - x.top);
      if (area > best) {
        best = area;
        bestIndex = i;
      }
    }
  }
  if (bestIndex < list.size()) return MonitorHandle(bestIndex);
  if (flags == MONITOR_DEFAULTTONULL) return nullptr;
  if (flags == MONITOR_DEFAULTTONEAREST) {
    long bestDist = -1;
    POINT c{(r->left + r->right) / 2, (r->top + r->bottom) / 2};
    for (size_t i = 0; i < list.size(); ++i) {
      const RECT& b = list[i].Bounds;
      // Distance from the rectangle's centre to the nearest pixel of the monitor, zero when
      // inside. The right edge is exclusive, so a point exactly on it is one pixel away. The
      // squared distances are compared, which needs no root.
      long dx = c.x < b.left ? b.left - c.x : c.x >= b.right ? c.x - b.right + 1 : 0;
      long dy = c.y < b.top ? b.top - c.y : c.y >= b.bottom ? c.y - b.bottom + 1 : 0;
      long d = dx * dx + dy * dy;
      if (bestDist < 0 || d < bestDist) {
        bestDist = d;
        bestIndex = i;
      }
    }
    return MonitorHandle(bestIndex);
  }
  return MonitorHandle(PrimaryIndex(list));
}

HMONITOR MonitorFromPoint(POINT p, DWORD flags) {
  // One pixel in size, since an empty rectangle would intersect no monitor.
  RECT r{p.x, p.y, p.x + 1, p.y + 1};
  return MonitorFromRect(&r, flags);
}

HMONITOR MonitorFromWindow(HWND wnd, DWORD flags) {
  RECT r;
  // An unknown window has no place to compare, so the first monitor in the list answers for it,
  // unless the caller prefers null.
  if (!GetWindowRect(wnd, &r)) return flags == MONITOR_DEFAULTTONULL ? nullptr : MonitorHandle(0);
  if (IsRectEmpty(&r)) r = RECT{r.left, r.top, r.left + 1, r.top + 1};
  return MonitorFromRect(&r, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  auto list = MonitorList();
  // A null handle wraps round to the largest index and fails the range check, as does a handle
  // beyond the current list.
  size_t i = reinterpret_cast<uintptr_t>(monitor) - 1;
  if (!info || i >= list.size()) return FALSE;
  info->rcMonitor = list[i].Bounds;
  info->rcWork = list[i].WorkArea;
  info->dwFlags = i == PrimaryIndex(list) ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

BOOL EnumDisplayMonitors(HDC, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
  auto list = MonitorList();
  for (size_t i = 0; i < list.size(); ++i) {
    // With a clip rectangle the callback receives only the monitor's part inside it, and monitors
    // outside are skipped. A false result from the callback ends the walk and is returned.
    RECT r = list[i].Bounds;
    if (clip && !IntersectRect(&r, &r, clip)) continue;
    if (!proc(MonitorHandle(i), nullptr, &r, data)) return FALSE;
  }
  return TRUE;
}

namespace {
std::string& ApplicationTitle() {
  static auto* title = new std::string();
  return *title;
}
}  // namespace

void SetApplicationTitle(const char* title) { ApplicationTitle() = title ? title : ""; }
// The pointer belongs to the stored title and holds only until the next SetApplicationTitle.
const char* GetApplicationTitle() { return ApplicationTitle().c_str(); }

int MessageBoxW(HWND owner, const char* text, const char* caption, UINT type) {
  // Only a null caption is replaced; an empty one is passed on as it is.
  if (!caption) caption = ApplicationTitle().empty() ? "Error" : ApplicationTitle().c_str();
  return WindowBackend().MessageBox(owner, text ? text : "", caption, type);
}
