// A SELECT ... INTO whose table name another process takes while the rows
// are copied is refused as when the name was taken before it began, and
// leaves the other process's table and no table of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "db/storage/VelqorimDbFile.h"
#include "db/support/DAZUnicode.h"
#include "db/storage/VelqorimDiskEngine.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"
#include "tests/db_storage/ForkPeer.h"

namespace nametaken {

// A file that, while Armed, holds its process at every read and write: the
// process says "paused" and waits for the next command; 'r' lets it run on
// unheld.
class TStepFile : public FaultyDbFile {
 public:
  TStepFile(disk::TPeer& Peer, std::shared_ptr<bool> Armed) : FPeer(Peer), FArmed(std::move(Armed)) {}
  int Read(void* Buffer, int64_t Count, int64_t Position, int64_t& Done) override {
    Step();
    const int rc = FaultyDbFile::Read(Buffer, Count, Position, Done);
    Transfers.clear();
    return rc;
  }
  int Write(const void* Buffer, int64_t Count, int64_t Position, int64_t& Done) override {
    Step();
    const int rc = FaultyDbFile::Write(Buffer, Count, Position, Done);
    Transfers.clear();
    return rc;
  }

 private:
  void Step() {
    if (!*FArmed) return;
    FPeer.Reply("paused");
    if (FPeer.Next() == 'r') *FArmed = false;
  }
  disk::TPeer& FPeer;
  std::shared_ptr<bool> FArmed;
};

// The tables Database lists, and whether one of them is a table being built.
// A refused read of the list raises its error (the component's own listing
// would answer with an empty list).
String Listed(TVelqorimDatabase& Database, bool& Building) {
  TStringList names;
  Database.Handle()->GetTablesList(names);
  String listed;
  Building = false;
  for (int i = 0; i < names.Count(); ++i) {
    Building = Building || names[i].starts_with("NEW_");
    listed += (listed.empty() ? "" : ",") + AnsiUpperCaseText(names[i]);
  }
  return listed;
}

// The copier runs SELECT * INTO x FROM s held at each of its reads and
// writes; at each hold the other process, which waits for no lock, looks
// for the copier's table being built and then creates x, until it reports
// that the file lists x as its own. The copier then runs on: its answer is
// the engine's code of its refusal. Nothing waits on time: the copier moves
// only when told, and the other process only answers.
TEST(VelqorimNameTaken, ASelectIntoANameAnotherProcessTakesMeanwhileIsRefusedAsTaken) {
  TStarted started;
  const String file = GetTempDir() + "/velqorim-name-taken-" + std::to_string(::getpid()) + ".vdb";
  {
    TVelqorimDatabase d(nullptr);
    d.SetDatabaseName("TAKENMAKE");
    d.SetDatabaseFileName(file);
    d.CreateDatabase();
    d.Open();
    TVelqorimSQLProcessor p;
    p.DatabaseName = "TAKENMAKE";
    String sql = "CREATE TABLE s (id INTEGER, v INTEGER); INSERT INTO s VALUES (0, 0)";
    for (int i = 1; i < 20; ++i) sql += ", (" + std::to_string(i) + ", " + std::to_string(i) + ")";
    killwork::RunSql(p, sql);
  }
  disk::TPeer copier([&](disk::TPeer& Peer) {
    auto armed = std::make_shared<bool>(false);
    SetDbFileFactory([&Peer, armed] { return std::make_unique<TStepFile>(Peer, armed); });
    auto d = killwork::OpenFile("COPIER", file, true);
    TVelqorimSQLProcessor p;
    p.DatabaseName = "COPIER";
    Peer.Reply("open");
    Peer.Next();
    *armed = true;
    String answer = "0";
    try {
      killwork::RunSql(p, "SELECT * INTO x FROM s");
    } catch (const EABSException& e) {
      answer = std::to_string(e.NativeError) + " " + e.Message;
    }
    *armed = false;
    Peer.Reply(answer);
    Peer.Next();
  });
  // The other process has the file open before the copy starts: opening, it
  // holds the catalogue's lock a moment, which would refuse the copy before
  // its first read (then nothing holds it), or be refused itself by a copy
  // held with that lock.
  disk::TPeer taker([&](disk::TPeer& Peer) {
    auto d = killwork::OpenFile("TAKER", file, true);
    Peer.Reply("open");
    // No wait for a lock the held copier keeps: refused at once, tried again at its next hold.
    RetryConfig().TablesLockTryCount = RetryConfig().ShortLockTryCount = RetryConfig().LockTryCount = 1;
    RetryConfig().LongLockTryCount = RetryConfig().OpenTableTryCount = RetryConfig().WriteLockTryCount = 1;
    TVelqorimSQLProcessor p;
    p.DatabaseName = "TAKER";
    for (char c = Peer.Next(); c != 0 && c != 'q'; c = Peer.Next()) {
      // 'l': "building" when the copier's table is listed, else what was
      // seen; 'c': "holds" once x is listed beside that table, else why not.
      bool building = false;
      String listed;
      const auto list = [&] { return ErrorOf([&] { listed = Listed(*d, building); }); };
      if (c == 'l') {
        const String error = list();
        Peer.Reply(!error.empty() ? "busy: " + error : building ? "building" : "none: " + listed);
      } else if (c == 'c') {
        const String created = ErrorOf([&] { killwork::RunSql(p, "CREATE TABLE x (a INTEGER)"); });
        const String error = list();
        const bool holds = error.empty() && ("," + listed + ",").find(",X,") != String::npos;
        Peer.Reply(holds ? "holds" : created + " / " + error + " / " + listed);
      }
    }
  });
  ASSERT_EQ(copier.Receive(kHangGuardMs), "open");
  ASSERT_EQ(taker.Receive(kHangGuardMs), "open");
  String answer = copier.Ask('g');
  ASSERT_EQ(answer, "paused");
  bool taken = false;
  String seen;  // what the other process answered at the holds it could not take the name in
  for (int holds = 0; answer == "paused" && !taken; ++holds) {
    const String listed = taker.Ask('l');
    const String tried = listed == "building" ? taker.Ask('c') : listed;
    taken = tried == "holds";
    if (!taken && (seen.empty() || !seen.ends_with(tried)))
      seen += "\n  hold " + std::to_string(holds) + ": " + tried;
    answer = copier.Ask(taken ? 'r' : 'g');
  }
  ASSERT_TRUE(taken) << "the copy ended before the other process could take the name: " << answer << seen;
  EXPECT_EQ(answer.substr(0, 6), "30247 ") << answer;
  taker.Send('q');
  copier.Send('q');
  EXPECT_EQ(killwork::InChild([&] {
              auto d = killwork::OpenFile("FRESH", file, true);
              bool building = false;
              const String listed = Listed(*d, building);
              TVelqorimSQLProcessor p;
              p.DatabaseName = "FRESH";
              return listed + " " + std::to_string(killwork::RunSql(p, "SELECT COUNT(*) FROM x").at(0));
            }),
            "S,X 0");
  ::unlink(file.c_str());
  ::unlink((file + ".undo").c_str());
}

}  // namespace nametaken
