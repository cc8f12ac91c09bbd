// The program's start and end. Kept apart from the windows' units: the
// database engine's names and the menus' share identifiers.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "app/ConverterFrm.h"
#include "app/Locale.h"
#include "app/UnitAide.h"
#include "app/mo_en.h"
#include "db/sql/VelqorimMain.h"
#include "filesearch/FindFile.h"
#include "imaging/acPNG.h"
#include "imaging/dxGDIPlusAPI.h"
#include "imaging/dxUnits.h"
#include "platform/win/Backend.h"
#include "platform/win/X11Backend.h"
#include "skin/controls/acControlsStartup.h"
#include "skin/core/acStartup.h"

namespace {

// The display went away under the program: it ends as the closing of its
// window ends it (the tasks stopped and their outputs settled first), only
// without drawing; the backend then exits with 1. The stack below is never
// returned to (see EndBySignal).
void EndWithoutDisplay() noexcept {
  AbandonCallsInProgress();
  if (frmConverter) frmConverter->Close();
  FinishTarnwick();
}

// The signals that ask the program to end: the terminal's Ctrl+C, a logout, kill.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The self-pipe from the signal handler to the main thread's message loop.
int endSignalPipe[2] = {-1, -1};

void SetEndSignalsAction(void (*Action)(int)) {
  struct sigaction a {};
  a.sa_handler = Action;
  sigemptyset(&a.sa_mask);
  a.sa_flags = SA_RESTART;
  for (int s : kEndSignals) sigaction(s, &a, nullptr);
}

// How many of them came; lock-free, as a signal handler needs.
std::atomic<int> endSignalsCome{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Any thread, at any point: only what is safe there. The first signal hands its
// number to the main thread; a second one, while the first one's end runs,
// ends the process at once, by itself.
void OnEndSignal(int Signal) {
  if (endSignalsCome.fetch_add(1) > 0) {
    signal(Signal, SIG_DFL);
    raise(Signal);  // blocked until the handler returns
    return;
  }
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(Signal);
  const ssize_t written = write(endSignalPipe[1], &number, 1);
  (void)written;
  errno = saved;
}

// The signal whose number waits in the pipe, taken from it; 0 when none does.
int TakeEndSignal() {
  unsigned char number = 0;
  return endSignalPipe[0] >= 0 && read(endSignalPipe[0], &number, 1) == 1 ? number : 0;
}

// The one line a signal's end writes to stderr (and to the log while the main form lives).
String EndSignalLine(int Signal) {
  return String("tarnwick: SIG") + sigabbrev_np(Signal) +
         " received: the tasks are stopped and the program ends";
}

// The process ends by the signal itself, so that the shell that started it sees why it ended.
[[noreturn]] void EndBy(int Signal) {
  SetEndSignalsAction(SIG_DFL);
  raise(Signal);
  _exit(128 + Signal);
}

// On the main thread, from whichever message loop or nested wait runs: the
// program ends as the closing of its window ends it (the tasks stopped, old
// outputs kept, what they started removed), then by the signal. The stack
// below, a modal loop's say, or the wait of a stop the Stop button or Exit
// began, is never returned to, as when the display is lost: a thread waiting
// for a call on it (a task's notice that opened a message box) is let go
// first, or the close would wait for it for ever. noexcept holds that: an
// exception here ends the process instead of unwinding into those frames,
// whose objects the end freed.
void EndBySignal() noexcept {
  const int signal = TakeEndSignal();
  if (!signal) return;
  WatchHandle(endSignalPipe[0], nullptr);
  AbandonCallsInProgress();
  const String line = EndSignalLine(signal);
  fprintf(stderr, "%s\n", line.c_str());
  if (frmConverter) {
    frmConverter->Core().Log(line);
    frmConverter->Close();
  }
  FinishTarnwick();
  EndBy(signal);
}

void HandleEndSignals() {
  if (endSignalPipe[0] < 0 && pipe2(endSignalPipe, O_CLOEXEC | O_NONBLOCK)) return;
  WatchHandle(endSignalPipe[0], EndBySignal);
  SetEndSignalsAction(OnEndSignal);
}

}  // namespace

void StartTarnwick(const std::vector<String>& Params) {
  // A FIFO output whose reader goes away fails that task's writes (EPIPE)
  // instead of ending the program with every other task.
  signal(SIGPIPE, SIG_IGN);
  // The picture library, bound by its unit below, is mapped on another core
  // while the display is connected.
  dxGpLoadAhead();
  UseDisplayBackendOrExit();
  SetDisplayLostHandler(EndWithoutDisplay);
  // Initialisation in its fixed order; the language catalogue comes last.
  ClearLocales();
  VelqorimMainInitialize();
  acPNGInitialize();
  BuildCaseTables();
  dxImageLibraryInitialize();
  InitSkinUnits(Params);
  InitControlUnits();
  RegisterEnglishLocale();
  Application->Initialize();
  Application->CreateForm(frmConverter);
  Application->CreateForm(FormAide);
  frmConverter->Show();
  HandleEndSignals();
}

void FinishTarnwick() {
  // A display lost from here on ends the process at once: the tasks are
  // stopped. A signal's number waits in its pipe until the components are
  // freed (a second one ends the process at once).
  SetDisplayLostHandler(nullptr);
  if (endSignalPipe[0] >= 0) WatchHandle(endSignalPipe[0], nullptr);
  // Finalisation in reverse: the windows go before the picture classes they hold.
  Application->DestroyComponents();
  frmConverter = nullptr;
  FormAide = nullptr;
  DoneControlUnits();
  DoneSkinUnits();
  dxImageLibraryFinalize();
  acPNGFinalize();
  VelqorimMainFinalize();
  ClearLocales();
  // A signal that came once the close had stopped the tasks (as Exit's stop
  // ended, or since) ends the program as one from a loop does, after its line.
  SetEndSignalsAction(SIG_DFL);
  if (const int signal = TakeEndSignal()) {
    fprintf(stderr, "%s\n", EndSignalLine(signal).c_str());
    EndBy(signal);
  }
}

int RunTarnwick(const std::vector<String>& Params) {
  StartTarnwick(Params);
  Application->Run();
  FinishTarnwick();
  return 0;
}
