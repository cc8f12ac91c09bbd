#pragma once
// A file descriptor of the task's own (an input file it opened and checked,
// a FIFO it writes in place) that a library context reads or writes through:
// closed once, by its owner, after that context.

#include <unistd.h>

#include <utility>

class TOwnedDescriptor {
 public:
  TOwnedDescriptor() = default;
  explicit TOwnedDescriptor(int Fd) : FFd(Fd) {}
  TOwnedDescriptor(TOwnedDescriptor&& Other) noexcept : FFd(std::exchange(Other.FFd, -1)) {}
  TOwnedDescriptor& operator=(TOwnedDescriptor&& Other) noexcept {
    reset(std::exchange(Other.FFd, -1));
    return *this;
  }
  ~TOwnedDescriptor() { reset(); }
  int get() const { return FFd; }
  void reset(int Fd = -1) {
    if (FFd >= 0) ::close(FFd);
    FFd = Fd;
  }

 private:
  int FFd = -1;
};
