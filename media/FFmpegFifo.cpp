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

void TFifoHandle::reset(int Fd) {
  if (FFd >= 0) ::close(FFd);
  FFd = Fd;
}

bool IsFifo(const String& Path) {
  struct stat st;
  return ::stat(Path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

int OpenFifoEnd(const String& Path, bool ForWriting, const TFifoWait& Wait) {
  const String waiting = Format(ForWriting ? "Waiting for a program to read from the FIFO \"%s\"."
                                           : "Waiting for a program to write to the FIFO \"%s\".",
                                {Path});
  bool told = false;
  const auto ended = [&] {
    const bool stop = Wait && Wait(told ? String() : waiting);
    told = true;
    return stop;
  };
  if (ForWriting) {
    // Without a reader the open fails with ENXIO instead of waiting for one.
    for (;;) {
      const int fd = ::open(Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0 || errno != ENXIO) return fd;
      if (ended()) {
        errno = ECANCELED;
        return -1;
      }
      ::poll(nullptr, 0, WaitStepMs);
    }
  }
  // A reader's open never waits; the descriptor tells when a writer came:
  // data to read, or the end of a writer that wrote nothing.
  const int fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, told ? WaitStepMs : 0);
    if (ready > 0) return fd;
    if (ready < 0 && errno != EINTR) break;
    if (ended()) {
      errno = ECANCELED;
      break;
    }
  }
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return -1;
}

String PipeName(int Fd) {
  return "pipe:" + IntToStr(Fd);
}

bool IsPipeName(const String& Name) {
  return Name.rfind("pipe:", 0) == 0;
}
