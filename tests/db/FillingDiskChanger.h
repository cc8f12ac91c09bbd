#pragma once
// A changer process on a disk that fills up or fails its syncs: the
// full-disk tests cut its commit short at each of its writes or syncs in turn.

#include <functional>
#include <memory>
#include <utility>

#include "tests/db/FullDisk.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"
#include "tests/db_storage/ForkPeer.h"

namespace fulldisk {

struct TFillingDiskChange {
  String File, Name;
  bool MultiUser = false;
  int Writes = 0;  // the writes that go through before the disk is full
  String Statements;
  bool RollBackRefused = false;  // a refused change's transaction is rolled back (when still open)
  bool FreeAfter = true;         // the disk has room again once the change is done
  int Syncs = -1;                // the syncs that go through before every sync fails
};

// Forks a process that opens Change.File at once and, at its first command,
// runs Change.Statements on a disk that is full after Change.Writes more
// writes, answering "through" or "refused". Each later command is answered
// with what Then gives for it (nothing without Then).
inline std::unique_ptr<disk::TPeer> FillingDiskChanger(
    TFillingDiskChange Change, std::function<String(char Command, TVelqorimSQLProcessor& P)> Then = nullptr) {
  return std::make_unique<disk::TPeer>([Change = std::move(Change), Then = std::move(Then)](disk::TPeer& Peer) {
    TFullDisk disk;
    auto d = killwork::OpenFile(Change.Name, Change.File, Change.MultiUser);
    TVelqorimSQLProcessor p;
    p.DatabaseName = Change.Name;
    Peer.Next();
    disk.Space->WritesBeforeFull = Change.Writes;
    disk.Space->SyncsBeforeFailure = Change.Syncs;
    const bool ok = ErrorOf([&] { killwork::RunSql(p, Change.Statements); }).empty();
    if (!ok && Change.RollBackRefused) ErrorOf([&] { killwork::RunSql(p, "ROLLBACK"); });
    if (Change.FreeAfter) {
      disk.Space->WritesBeforeFull = -1;
      disk.Space->Full = false;
      disk.Space->SyncsBeforeFailure = -1;
      disk.Space->SyncFails = false;
    }
    Peer.Reply(ok ? "through" : "refused");
    for (char c = Peer.Next(); c != 0; c = Peer.Next()) Peer.Reply(Then ? Then(c, p) : String());
  });
}

}  // namespace fulldisk
