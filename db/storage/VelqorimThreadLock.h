#pragma once
// A recursive lock of the threads of the process that a thread which must
// wait for what another thread holds (a table lock) lets go of entirely
// meanwhile, however deep it holds it, so that the other thread can finish
// and let go: the database's lock and the table lock manager's section.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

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
  // Waits on Condition until Ready() holds, checked under this lock, which
  // this thread holds: meanwhile it lets go of every level and takes them back
  // afterwards. Whoever makes Ready() hold does so under this lock and then
  // notifies Condition.
  template <class Ready>
  void Wait(std::condition_variable_any& Condition, Ready&& IsReady) {
    TWhole whole{*this};
    Condition.wait(whole, std::forward<Ready>(IsReady));
  }

 private:
  // The lock as a condition variable lets go of it and takes it back: whole.
  struct TWhole {
    TVelqorimDatabaseLock& Lock;
    int Depth = 0;
    void unlock() { Depth = Lock.Release(); }
    void lock() { Lock.Retake(Depth); }
  };

  std::mutex FMutex;
  std::atomic<std::thread::id> FOwner{};
  int FDepth = 0;  // only touched by the owner
};
