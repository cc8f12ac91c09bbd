#pragma once
// A recursive lock of the threads of the process that a thread which must
// wait for what another thread holds (a table lock) lets go of entirely
// meanwhile, however deep it holds it, so that the other thread can finish
// and let go: the database's lock and the table lock manager's section.

#include <atomic>
#include <mutex>
#include <thread>

class TVelqorimDatabaseLock {
 public:
  void lock() {
    if (FOwner.load() == std::this_thread::get_id()) {
      ++FDepth;
      return;
    }
    FMutex.lock();
    FOwner = std::this_thread::get_id();
    FDepth = 1;
  }
  void unlock() {
    if (--FDepth > 0) return;
    FOwner = std::thread::id();
    FMutex.unlock();
  }
  // Lets go of every level this thread holds; how deep it held it (0: not at all).
  int Release() {
    if (FOwner.load() != std::this_thread::get_id()) return 0;
    const int depth = FDepth;
    FDepth = 0;
    FOwner = std::thread::id();
    FMutex.unlock();
    return depth;
  }
  // Takes it again as deep as Release gave.
  void Retake(int Depth) {
    if (Depth == 0) return;
    FMutex.lock();
    FOwner = std::this_thread::get_id();
    FDepth = Depth;
  }

 private:
  std::mutex FMutex;
  std::atomic<std::thread::id> FOwner{};
  int FDepth = 0;  // only touched by the owner
};
