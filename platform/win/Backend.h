#pragma once
// The backends behind the window layer. The layer keeps windows, messages and
// surfaces itself; a backend supplies the clock, waiting for events, monitors,
// message boxes, and shows top-level surfaces (the display backend) or keeps
// them for inspection (the headless backend, the default).
//
// Input from a backend enters the layer through the Inject* functions below;
// they hit-test, honour capture and post the non-client or client messages.
//
// A display backend: Wait also wakes on its own event source; PumpEvents turns
// its events into Inject* calls (on the main thread); the Window* and
// ZOrderChanged notifications mirror top-level windows; SurfaceChanged says
// which part of GetWindowSurface to show again; ShapeChanged points to
// GetWindowRgn and GetLayeredWindowAttributes (per-pixel alpha in the surface).
// Every top-level window is drawn complete (frame included) in its surface.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/Windows.h"

struct TMonitorDesc {
  RECT Bounds;
  RECT WorkArea;
  bool Primary = false;
};

// A cursor's picture: premultiplied 0xAARRGGBB pixels, rows top first, and
// the hot spot. Id tells cursors apart (the same cursor keeps its Id).
struct TCursorPicture {
  uint64_t Id = 0;
  int Width = 0, Height = 0;
  int HotX = 0, HotY = 0;
  std::vector<uint32_t> Pixels;
};

struct TMessageBoxRecord {
  std::string Text;
  std::string Caption;
  UINT Type = 0;
};

class TWindowBackend {
 public:
  virtual ~TWindowBackend() = default;
  virtual const char* Name() const = 0;
  // Milliseconds since some fixed start.
  virtual uint64_t Now() = 0;
  // Sleeps until one of fds is readable, the backend has input, or timeoutMs
  // (-1: no limit) of real time passed. The layer computes the timeout from
  // DueIn for its timers.
  virtual void Wait(const std::vector<int>& fds, int timeoutMs) = 0;
  // Real milliseconds to sleep before the clock reaches due; -1 when sleeping
  // cannot bring it closer (a virtual clock).
  virtual int DueIn(uint64_t due) = 0;
  // Turns pending backend events into Inject* calls.
  virtual void PumpEvents() {}
  virtual std::vector<TMonitorDesc> Monitors() = 0;
  virtual int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) = 0;

  // Top-level window notifications (the display backend mirrors them).
  virtual void WindowCreated(HWND) {}
  virtual void WindowDestroyed(HWND) {}
  virtual void WindowShown(HWND, bool) {}
  virtual void WindowMoved(HWND, const RECT&) {}
  virtual void ZOrderChanged() {}
  // A top-level window's surface changed inside r (window coordinates).
  virtual void SurfaceChanged(HWND, const RECT&) {}
  // The window's region or layered attributes changed (GetWindowRgn,
  // GetLayeredWindowAttributes and the surface's alpha tell the new state).
  virtual void ShapeChanged(HWND) {}

  // The mouse pointer's shape, one of the layer's standard cursor ids
  // (IDC_ARROW, IDC_IBEAM, IDC_SIZEWE ... as numbers); 0 hides it.
  virtual void SetCursorShape(int) {}
  // A cursor with a picture of its own (a program's cursor): shown as far as
  // the backend can; one that cannot shows the arrow.
  virtual void SetCursorPicture(const TCursorPicture&) { SetCursorShape(32512); }
  // The system clipboard's text (UTF-8); empty when it holds none.
  virtual std::string ClipboardText() = 0;
  // Takes the clipboard with the text alone.
  virtual void SetClipboardText(const std::string& text) = 0;
  // The clipboard's content of a MIME type ("image/png"); nullopt when it holds none of it.
  virtual std::optional<std::string> ClipboardData(const std::string& type) = 0;
  // Takes the clipboard with content by MIME type; kClipboardTextType is the text.
  virtual void SetClipboardData(const std::vector<std::pair<std::string, std::string>>& items) = 0;
};

inline constexpr const char* kClipboardTextType = "text/plain;charset=utf-8";

// The default backend: a virtual clock that only AdvanceClock moves, monitors
// set by the test, message boxes recorded and answered with a scripted reply
// (or shown as windows).
class THeadlessBackend : public TWindowBackend {
 public:
  THeadlessBackend();
  const char* Name() const override { return "headless"; }
  uint64_t Now() override { return clock_; }
  void Wait(const std::vector<int>& fds, int timeoutMs) override;
  int DueIn(uint64_t due) override { return due <= clock_ ? 0 : -1; }
  std::vector<TMonitorDesc> Monitors() override { return monitors_; }
  int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override;
  void SetCursorShape(int shape) override { cursorShape_ = shape; }
  void SetCursorPicture(const TCursorPicture& picture) override {
    cursorShape_ = -1;
    cursorPicture_ = picture;
  }
  void PumpEvents() override;
  std::string ClipboardText() override;
  void SetClipboardText(const std::string& text) override;
  std::optional<std::string> ClipboardData(const std::string& type) override;
  void SetClipboardData(const std::vector<std::pair<std::string, std::string>>& items) override;

  // The shape last set (0 before any; -1 for a cursor with its own picture).
  int CursorShape() const { return cursorShape_; }
  // The picture of the last cursor with one.
  const TCursorPicture& CursorPicture() const { return cursorPicture_; }
  void AdvanceClock(uint64_t ms) { clock_ += ms; }
  // The first monitor given is primary unless another says so.
  void SetMonitors(std::vector<TMonitorDesc> monitors);
  const std::vector<TMessageBoxRecord>& MessageBoxes() const { return boxes_; }
  void ClearMessageBoxes() { boxes_.clear(); }
  // Message boxes are recorded and answered with MessageBoxReply at once; cleared,
  // they show as real modal windows (driven by injected input) and are still recorded.
  bool ScriptedMessageBoxes = true;
  int MessageBoxReply = IDOK;

  // Input for the modal loops (moving, sizing, menus) that a test cannot inject
  // while they run: each PumpEvents call (every look at the queue) injects the
  // next step, and waiting does not block while steps are left.
  void QueueInput(std::function<void()> step) { script_.push_back(std::move(step)); }
  size_t QueuedInput() const { return script_.size(); }

 private:
  std::deque<std::function<void()>> script_;
  uint64_t clock_ = 1000;
  std::vector<TMonitorDesc> monitors_;
  std::vector<TMessageBoxRecord> boxes_;
  int cursorShape_ = 0;
  TCursorPicture cursorPicture_;
  std::vector<std::pair<std::string, std::string>> clipboard_;
};

// The backend in use; a headless one is made on first use when none was set.
TWindowBackend& WindowBackend();
// Installs a backend (before any window exists); returns the previous one.
std::unique_ptr<TWindowBackend> SetWindowBackend(std::unique_ptr<TWindowBackend> backend);
// The headless backend in use, or nullptr.
THeadlessBackend* HeadlessBackend();

// Installs the layer's message pump into the main-thread dispatcher, so that
// ProcessPendingMessages (every nested wait) serves window messages and the
// watched handles too. Done on first window creation; harmless to repeat.
void InstallWindowMessagePump();
// Calls onReadable on the main thread whenever fd is readable, from the wait of
// every message loop (the main one and nested ones alike) and from the pump of
// every nested wait (the engine's waiting stop); the call reads what made fd
// readable. A second call for fd replaces the first; an empty function stops
// watching it. A signal handler's self-pipe reaches the program this way.
void WatchHandle(int fd, std::function<void()> onReadable);
// Calls the watchers of the handles that are readable now, without waiting.
// Every pump ends with it.
void ServeWatchedHandles();
// The layer's pump: dispatches every pending message, then serves the watched
// handles; a WM_QUIT met on the way is posted again and ends the pumping. (The
// application object installs its own, which runs its message filter and
// marks the application terminated.)
void PumpWindowMessages();

// ---- Input from the backend (screen coordinates) ----
enum class TMouseButton { Left, Right, Middle };
void InjectMouseMove(int x, int y);
// A double click is two presses within the double-click time of each other;
// a backend that knows when the user pressed gives eventTime (milliseconds of
// its own clock), so that a busy program still sees the double click. 0: now.
void InjectMouseButton(TMouseButton button, bool down, int x, int y, uint64_t eventTime = 0);
// A release the backend never heard of (made where no window of the program saw it), learnt of later at (x, y): it
// lets go of the button, and only the window that holds the capture, or else the window its press went to if it is
// under the mouse, hears of it; a window under the mouse that had no press gets no release.
void InjectUnheardMouseRelease(TMouseButton button, int x, int y);
void InjectMouseWheel(int delta, int x, int y);
// A mouse button's message is still in the queue. Where a button's message
// goes is decided when it is injected: a backend injects the next button only
// after this one was taken, since a press may take the capture that decides
// where the release goes.
bool MouseButtonMessageQueued();
// vk 0: a key the layer has no code for (its character comes through InjectChar). A modifier's key may come as its
// side's code (VK_RCONTROL); the message carries the modifier's code.
void InjectKey(int vk, bool down);
void InjectChar(char32_t ch);
// Another application takes the foreground: the active window loses
// activation and every top-level window hears WM_ACTIVATEAPP with FALSE.
void InjectApplicationDeactivate();
// Files dropped at a screen point: the window there (or its nearest ancestor)
// that accepts files gets WM_DROPFILES. False when no window took them.
bool InjectDropFiles(const std::vector<std::string>& files, int x, int y);

// ---- Test and teardown helpers ----
// Destroys every window, timer, hook and queued message (tests start clean).
void ResetWindowLayer();
