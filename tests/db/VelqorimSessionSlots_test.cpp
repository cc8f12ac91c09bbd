// The connection slots of a shared file while threads of several processes
// open and close their database components on it at once: no two live
// sessions have one slot (a session's id), and every slot is given back.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "db/sql/VelqorimDatabase.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"
#include "tests/db_storage/ForkPeer.h"

namespace sessionslots {

constexpr int Processes = 3;
constexpr int Threads = 3;
constexpr int Rounds = 25;
constexpr int Slots = 64;

// Memory every process of the test sees: per slot, the sessions that hold it now.
struct TSlotBoard {
  std::atomic<int> Holders[Slots];
};

// Each thread opens and closes its own component Rounds times; while open,
// its session marks its slot on the board. The process's answer: how many
// times a slot was found held by another live session, and the errors.
String OpenAndCloseAtOnce(const String& File, TSlotBoard& Board, int Process) {
  std::atomic<int> shared{0}, failed{0};
  String firstError;
  std::mutex errorLock;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < Rounds; ++round) {
        const String error = ErrorOf([&] {
          auto d = killwork::OpenFile("SLOTS" + std::to_string(Process) + "_" + std::to_string(t), File, true);
          const int id = d->Handle()->SessionID;
          EXPECT_TRUE(id >= 0 && id < Slots) << id;
          if (id >= 0 && id < Slots) {
            if (Board.Holders[id].fetch_add(1) != 0) ++shared;
            std::this_thread::yield();
            Board.Holders[id].fetch_sub(1);
          }
          d->Close();
        });
        if (error.empty()) continue;
        ++failed;
        std::lock_guard<std::mutex> lock(errorLock);
        if (firstError.empty()) firstError = error;
      }
    });
  for (std::thread& t : threads) t.join();
  return "shared " + std::to_string(shared.load()) + ", failed " + std::to_string(failed.load()) +
         (firstError.empty() ? "" : ": " + firstError);
}

TEST(VelqorimSessionSlots, ThreadsOfProcessesOpeningAndClosingAtOnceNeverShareASlotAndGiveEachBack) {
  TStarted started;
  const String file = GetTempDir() + "/velqorim-slots-" + std::to_string(::getpid()) + ".vdb";
  {
    TVelqorimDatabase d(nullptr);
    d.SetDatabaseName("SLOTSMAKE");
    d.SetDatabaseFileName(file);
    d.MaxConnections = Slots;
    d.CreateDatabase();
  }
  void* memory = ::mmap(nullptr, sizeof(TSlotBoard), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* board = new (memory) TSlotBoard{};
  {
    std::vector<std::unique_ptr<disk::TPeer>> peers;
    for (int i = 0; i < Processes; ++i)
      peers.push_back(std::make_unique<disk::TPeer>([&, i](disk::TPeer& Peer) {
        Peer.Next();
        Peer.Reply(OpenAndCloseAtOnce(file, *board, i));
        Peer.Next();
      }));
    // All start together; this process takes part as well.
    for (auto& p : peers) ASSERT_TRUE(p->Send('g'));
    EXPECT_EQ(OpenAndCloseAtOnce(file, *board, Processes), "shared 0, failed 0");
    for (auto& p : peers) EXPECT_EQ(p->Receive(kHangGuardMs), "shared 0, failed 0");
  }
  // The peers have ended: a fresh process finds itself the file's one connection.
  EXPECT_EQ(killwork::InChild([&] {
              auto d = killwork::OpenFile("FRESH", file, true);
              return std::to_string(d->GetDBFileConnectionsCount());
            }),
            "1");
  ::munmap(memory, sizeof(TSlotBoard));
  ::unlink(file.c_str());
}

}  // namespace sessionslots
