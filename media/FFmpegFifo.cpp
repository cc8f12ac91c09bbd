#include "media/FFmpegFifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// How long one step of a wait for the other end lasts.
constexpr int WaitStepMs = 20;

}  // namespace

bool IsFifo(const String& Path) {
  struct stat st;
  return ::stat(Path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

int OpenFifoForWriting(const String& Path, const TFifoWait& Wait) {
  const String waiting = Format("Waiting for a program to read from the FIFO \"%s\".", {Path});
  // Without a reader the open fails with ENXIO instead of waiting for one.
  for (bool told = false;; told = true) {
    const int fd = ::open(Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENXIO) return fd;
    if (Wait && Wait(told ? String() : waiting)) {
      errno = ECANCELED;
      return -1;
    }
    ::poll(nullptr, 0, WaitStepMs);
  }
}

String PipeName(int Fd) {
  return "pipe:" + IntToStr(Fd);
}

bool IsPipeName(const String& Name) {
  return Name.rfind("pipe:", 0) == 0;
}
