// Sending, posting and retrieving messages; timers; hooks; the backend in use
// and the message pump that nested waits run.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/os/Threads.h"
#include "platform/win/MessageBox.h"
#include "platform/win/WinInternal.h"

namespace win {

namespace {

// Posted messages may come from any thread; the queue has its own lock and a
// wake-up handle so that a waiting main thread notices them.
// An input message carries the key state as of its making: taking it makes that state the one GetKeyState answers.
// A key press and the characters it typed share a number: taking the press binds its characters to the window the
// press went to.
struct Posted {
  MSG msg;
  std::optional<KeyStates> keys;
  bool toFocus = false;  // a key, or a character not yet bound: its window is the focus when it is taken
  DWORD key = 0;         // a key press's number, or that of the press that typed the character
};
struct PostQueue {
  std::mutex lock;
  std::deque<Posted> messages;
  bool quitPending = false;  // the quit request, which any thread may make
  int quitCode = 0;
  int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
};

PostQueue& Q() {
  static PostQueue* q = new PostQueue();
  return *q;
}

void Wake() {
  uint64_t one = 1;
  ssize_t n = write(Q().wake, &one, sizeof(one));
  (void)n;
}

void DrainWake() {
  uint64_t v;
  ssize_t n = read(Q().wake, &v, sizeof(v));
  (void)n;
}

bool Matches(const Posted& p, HWND filter, UINT lo, UINT hi) {
  const MSG& m = p.msg;
  if (filter == reinterpret_cast<HWND>(-1)) {
    if (m.hwnd) return false;
  } else if (filter && m.hwnd != filter && !IsChild(filter, m.hwnd)) {
    return false;
  }
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

bool InRange(UINT msg, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi); }

std::unique_ptr<TWindowBackend>& BackendSlot() {
  static auto* slot = new std::unique_ptr<TWindowBackend>();
  return *slot;
}

}  // namespace

LRESULT Send(Window* w, UINT msg, WPARAM wp, LPARAM lp) {
  State& s = S();
  ++s.sendDepth;
  struct Depth {
    ~Depth() { --S().sendDepth; }
  } depth;
  return CallWindowProcW(w->proc, w->handle, msg, wp, lp);
}

void PostInput(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, bool ToFocus, DWORD Key) {
  if (wnd && !Get(wnd)) return;
  Posted p{MSG{}, KeyStates{}, ToFocus, Key};
  p.msg.hwnd = wnd;
  p.msg.message = msg;
  p.msg.wParam = wp;
  p.msg.lParam = lp;
  std::copy(std::begin(S().keys), std::end(S().keys), p.keys->begin());
  {
    std::lock_guard<std::mutex> g(Q().lock);
    Q().messages.push_back(std::move(p));
  }
  Wake();
}

bool IsKeyPress(UINT msg) { return msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN; }
bool IsCharacter(UINT msg) { return msg == WM_CHAR || msg == WM_SYSCHAR; }
bool TakesInput(const Window* w) { return w && Visible(w) && Enabled(w); }

bool InputMessageWaiting() {
  std::lock_guard<std::mutex> g(Q().lock);
  return std::any_of(Q().messages.begin(), Q().messages.end(), [](const Posted& p) { return p.keys.has_value(); });
}

}  // namespace win

bool MouseButtonMessageQueued() {
  std::lock_guard<std::mutex> g(win::Q().lock);
  for (const win::Posted& p : win::Q().messages)
    if (const MSG& m = p.msg; (m.message >= WM_LBUTTONDOWN && m.message <= WM_MBUTTONDBLCLK) ||
        (m.message >= WM_NCLBUTTONDOWN && m.message <= WM_NCMBUTTONDBLCLK))
      return true;
  return false;
}

namespace win {

void ClearQueue() {
  std::lock_guard<std::mutex> g(Q().lock);
  Q().messages.clear();
  Q().quitPending = false;
}

void ForgetWindowMessages(HWND wnd) {
  std::lock_guard<std::mutex> g(Q().lock);
  auto& q = Q().messages;
  q.erase(std::remove_if(q.begin(), q.end(), [&](const Posted& p) { return p.msg.hwnd == wnd && !p.toFocus; }),
          q.end());
}

void ForgetTakenKeysCharacters() {
  std::lock_guard<std::mutex> g(Q().lock);
  auto& q = Q().messages;
  // A character is bound to its window (no longer follows the focus) once its press was taken.
  q.erase(std::remove_if(q.begin(), q.end(),
                         [](const Posted& p) { return p.key && !p.toFocus && IsCharacter(p.msg.message); }),
          q.end());
}

bool CallCbtHook(int code, WPARAM wp, LPARAM lp) {
  for (const HookRecord& h : S().hooks)
    if (h.kind == WH_CBT) return h.proc(code, wp, lp) != 0;
  return false;
}

}  // namespace win

using namespace win;

// ---- Backend ----

TWindowBackend& WindowBackend() {
  auto& slot = BackendSlot();
  if (!slot) slot = std::make_unique<THeadlessBackend>();
  return *slot;
}

std::unique_ptr<TWindowBackend> SetWindowBackend(std::unique_ptr<TWindowBackend> backend) {
  auto old = std::move(BackendSlot());
  BackendSlot() = std::move(backend);
  return old;
}

THeadlessBackend* HeadlessBackend() { return dynamic_cast<THeadlessBackend*>(&WindowBackend()); }

THeadlessBackend::THeadlessBackend() {
  monitors_.push_back(TMonitorDesc{RECT{0, 0, 1024, 768}, RECT{0, 0, 1024, 728}, true});
}

void THeadlessBackend::SetMonitors(std::vector<TMonitorDesc> monitors) {
  bool anyPrimary = false;
  for (auto& m : monitors) anyPrimary |= m.Primary;
  if (!anyPrimary && !monitors.empty()) monitors[0].Primary = true;
  monitors_ = std::move(monitors);
}

void THeadlessBackend::Wait(const std::vector<int>& fds, int timeoutMs) {
  if (!script_.empty()) return;
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back(pollfd{fd, POLLIN, 0});
  poll(p.data(), p.size(), timeoutMs);
}

void THeadlessBackend::PumpEvents() {
  if (script_.empty()) return;
  auto step = std::move(script_.front());
  script_.pop_front();
  step();
  // A loop waiting for input looks again, also when the step posted nothing.
  PostMessageW(nullptr, WM_NULL, 0, 0);
}

int THeadlessBackend::MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  boxes_.push_back(TMessageBoxRecord{text, caption, type});
  if (!ScriptedMessageBoxes) return ShowMessageBoxWindow(owner, text, caption, type);
  fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  return MessageBoxReply;
}

void InstallWindowMessagePump() {
  // Once only: the application object may install its own pump afterwards.
  static bool installed = false;
  if (installed) return;
  installed = true;
  SetMessagePump(PumpWindowMessages);
}

void PumpWindowMessages() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      // A nested wait must not swallow the quit request meant for the main loop.
      PostQuitMessage(int(m.wParam));
      break;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  ServeWatchedHandles();
}

// ---- Sending and posting ----

LRESULT SendMessageW(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!IsMainThread()) {
    LRESULT r = 0;
    CallInMainThread([&] { r = SendMessageW(wnd, msg, wParam, lParam); });
    return r;
  }
  Window* w = Get(wnd);
  return w ? Send(w, msg, wParam, lParam) : 0;
}

BOOL InSendMessage() { return S().sendDepth > 0; }

BOOL PostMessageW(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (wnd && IsMainThread() && !Get(wnd)) return FALSE;
  Posted p;
  p.msg.hwnd = wnd;
  p.msg.message = msg;
  p.msg.wParam = wParam;
  p.msg.lParam = lParam;
  {
    std::lock_guard<std::mutex> g(Q().lock);
    Q().messages.push_back(std::move(p));
  }
  Wake();
  return TRUE;
}

BOOL PostThreadMessageW(DWORD, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostMessageW(nullptr, msg, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  {
    std::lock_guard<std::mutex> g(Q().lock);
    Q().quitPending = true;
    Q().quitCode = exitCode;
  }
  Wake();
}

DWORD GetTickCount() { return DWORD(WindowBackend().Now()); }
DWORD GetMessageTime() { return S().current.time; }
DWORD GetMessagePos() { return DWORD(MAKELPARAM(S().current.pt.x, S().current.pt.y)); }
DWORD GetWindowThreadProcessId(HWND, DWORD* processId) {
  if (processId) *processId = DWORD(getpid());
  return DWORD(MainThreadID());
}

BOOL PeekMessageW(MSG* msg, HWND wnd, UINT lo, UINT hi, UINT removeMsg) {
  if (!msg) return FALSE;
  State& s = S();
  TWindowBackend& backend = WindowBackend();
  backend.PumpEvents();
  const bool remove = removeMsg & PM_REMOVE;
  DrainWake();
  {
    std::lock_guard<std::mutex> g(Q().lock);
    auto& q = Q().messages;
    for (auto it = q.begin(); it != q.end();) {
      if (it->toFocus) {
        // A key typed ahead goes where the keys before it moved the focus, as the program takes it.
        if (HWND now = s.focus ? s.focus : s.active) {
          it->msg.hwnd = now;
        } else if (!Get(it->msg.hwnd)) {
          it = q.erase(it);
          continue;
        }
      } else if (it->key && IsCharacter(it->msg.message) && !TakesInput(Get(it->msg.hwnd))) {
        // The window its key went to went, or was hidden or disabled (it, its panel or its form, a modal window
        // opened over it) by the key's handling: the character is typed nowhere.
        it = q.erase(it);
        continue;
      }
      if (!Matches(*it, wnd, lo, hi)) {
        ++it;
        continue;
      }
      *msg = it->msg;
      msg->lPrivate = IsKeyPress(it->msg.message) ? it->key : 0;
      if (remove) {
        // The program now stands at this input message: the key state is the one it was made with.
        if (it->keys) std::copy(it->keys->begin(), it->keys->end(), std::begin(s.messageKeys));
        // A key press taken binds its characters to its window: its handler moving the focus or closing the form
        // leaves them with the window it went to (gone with it), where keys typed after it still follow the focus.
        if (msg->lPrivate)
          for (Posted& c : q)
            if (c.key == msg->lPrivate && IsCharacter(c.msg.message)) {
              c.msg.hwnd = msg->hwnd;
              c.toFocus = false;
            }
        q.erase(it);
      }
      else Wake();  // still pending: a waiting loop must not sleep on it
      msg->time = DWORD(backend.Now());
      msg->pt = s.cursor;
      return TRUE;
    }
  }
  const uint64_t now = backend.Now();
  auto fill = [&](HWND h, UINT m, WPARAM wp, LPARAM lp) {
    *msg = MSG{};
    msg->hwnd = h;
    msg->message = m;
    msg->wParam = wp;
    msg->lParam = lp;
    msg->time = DWORD(now);
    msg->pt = s.cursor;
  };
  if (InRange(WM_QUIT, lo, hi) && (!wnd || wnd == reinterpret_cast<HWND>(-1))) {
    std::lock_guard<std::mutex> g(Q().lock);
    if (Q().quitPending) {
      fill(nullptr, WM_QUIT, WPARAM(Q().quitCode), 0);
      if (remove) Q().quitPending = false;
      return TRUE;
    }
  }
  if (InRange(WM_PAINT, lo, hi)) {
    if (Window* p = FindPaintWindow(wnd == reinterpret_cast<HWND>(-1) ? nullptr : wnd)) {
      fill(p->handle, WM_PAINT, 0, 0);
      return TRUE;
    }
  }
  if (InRange(WM_TIMER, lo, hi)) {
    for (TimerRecord& t : s.timers) {
      if (t.due > now) continue;
      if (wnd && t.wnd != wnd && !IsChild(wnd, t.wnd)) continue;
      fill(t.wnd, WM_TIMER, t.id, LPARAM(reinterpret_cast<uintptr_t>(t.proc)));
      if (remove) t.due = now + t.elapse;
      return TRUE;
    }
  }
  return FALSE;
}

namespace {
// The handles WatchHandle was given; the main thread's only.
std::vector<std::pair<int, std::function<void()>>>& Watched() {
  static auto* watched = new std::vector<std::pair<int, std::function<void()>>>();
  return *watched;
}
}  // namespace

void ServeWatchedHandles() {
  std::vector<pollfd> p;
  for (const auto& w : Watched()) p.push_back(pollfd{w.first, POLLIN, 0});
  if (p.empty() || poll(p.data(), p.size(), 0) <= 0) return;
  for (const pollfd& r : p) {
    if (!(r.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    // A copy: the call may change the watchers, itself among them.
    for (const auto& w : Watched())
      if (w.first == r.fd) {
        const std::function<void()> call = w.second;
        call();
        break;
      }
  }
}

namespace {
// Sleeps until something may have arrived, then serves the dispatcher and the watched handles.
void WaitForInput() {
  State& s = S();
  TWindowBackend& backend = WindowBackend();
  int timeout = -1;
  for (const TimerRecord& t : s.timers) {
    int d = backend.DueIn(t.due);
    if (d >= 0 && (timeout < 0 || d < timeout)) timeout = d;
  }
  std::vector<int> fds{DispatcherWakeHandle(), Q().wake};
  for (const auto& w : Watched()) fds.push_back(w.first);
  backend.Wait(fds, timeout);
  CheckSynchronize(0);
  ServeWatchedHandles();
}
}  // namespace

void WatchHandle(int fd, std::function<void()> onReadable) {
  auto& watched = Watched();
  const auto it = std::find_if(watched.begin(), watched.end(), [&](const auto& w) { return w.first == fd; });
  if (it != watched.end()) watched.erase(it);
  if (onReadable) watched.emplace_back(fd, std::move(onReadable));
}

BOOL WaitMessage() {
  MSG m;
  // A served call counts as something that arrived: the caller's loop must look again.
  if (CheckSynchronize(0)) return TRUE;
  if (PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) return TRUE;
  WaitForInput();
  return TRUE;
}

BOOL GetMessageW(MSG* msg, HWND wnd, UINT lo, UINT hi) {
  for (;;) {
    if (PeekMessageW(msg, wnd, lo, hi, PM_REMOVE)) return msg->message != WM_QUIT;
    WaitForInput();
  }
}

void ForgetKeyCharacters(const MSG* Key) {
  const MSG& key = Key ? *Key : S().current;
  if (!key.lPrivate || !IsKeyPress(key.message)) return;
  std::lock_guard<std::mutex> g(Q().lock);
  auto& q = Q().messages;
  q.erase(std::remove_if(q.begin(), q.end(),
                         [&](const Posted& p) { return p.key == key.lPrivate && IsCharacter(p.msg.message); }),
          q.end());
}

BOOL TranslateMessage(const MSG*) {
  // Characters come from the backend as WM_CHAR already (InjectChar).
  return FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  State& s = S();
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(uintptr_t(msg->lParam))(msg->hwnd, WM_TIMER, msg->wParam, DWORD(msg->time));
    return 0;
  }
  Window* w = Get(msg->hwnd);
  if (!w) return 0;
  // The menu key's context menu goes, at the key's release, to the window that had the focus when it went down.
  if (msg->message == WM_KEYDOWN && msg->wParam == WPARAM(VK_APPS)) s.contextKeyWnd = msg->hwnd;
  MSG saved = s.current;
  s.current = *msg;
  struct Restore {
    MSG m;
    ~Restore() { S().current = m; }
  } restore{saved};
  LRESULT r = Send(w, msg->message, msg->wParam, msg->lParam);
  // A procedure that does not validate must not make WM_PAINT come back forever.
  if (msg->message == WM_PAINT && (w = Get(msg->hwnd))) {
    Validate(w);
    w->ncPending = false;
  }
  return r;
}

// ---- Timers ----

UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  State& s = S();
  if (wnd && !Get(wnd)) return 0;
  if (!wnd) id = 0x7FFF0000 + s.nextTimerId++;
  elapse = std::max(elapse, 1u);
  const uint64_t due = WindowBackend().Now() + elapse;
  for (TimerRecord& t : s.timers) {
    if (t.wnd == wnd && t.id == id) {
      t.elapse = elapse;
      t.proc = proc;
      t.due = due;
      return wnd ? 1 : id;
    }
  }
  s.timers.push_back(TimerRecord{wnd, id, elapse, proc, due});
  return wnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND wnd, UINT_PTR id) {
  auto& t = S().timers;
  auto it = std::find_if(t.begin(), t.end(), [&](const TimerRecord& r) { return r.wnd == wnd && r.id == id; });
  if (it == t.end()) return FALSE;
  t.erase(it);
  return TRUE;
}

// ---- Hooks ----

HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE, DWORD) {
  if (!proc || idHook != WH_CBT) return nullptr;
  State& s = S();
  HHOOK h = reinterpret_cast<HHOOK>(s.nextHook++);
  s.hooks.insert(s.hooks.begin(), HookRecord{h, idHook, proc});
  return h;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  auto& hooks = S().hooks;
  auto it = std::find_if(hooks.begin(), hooks.end(), [&](const HookRecord& r) { return r.handle == hook; });
  if (it == hooks.end()) return FALSE;
  hooks.erase(it);
  return TRUE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  auto& hooks = S().hooks;
  auto it = std::find_if(hooks.begin(), hooks.end(), [&](const HookRecord& r) { return r.handle == hook; });
  if (it == hooks.end()) return 0;
  const int kind = it->kind;
  for (++it; it != hooks.end(); ++it)
    if (it->kind == kind) return it->proc(code, wParam, lParam);
  return 0;
}
