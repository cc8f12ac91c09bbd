// A table's first open reads its counters under the cursor's lock (ltIS),
// which lets other processes commit to the table meanwhile: the image it
// reads may be half of another process's commit, under that commit's stamp.
// Such an image serves its read only; the page is read again at its next use.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "db/sql/VelqorimSQLProcessor.h"
#include "db/storage/VelqorimDbFile.h"
#include "db/storage/VelqorimDiskEngine.h"
#include "platform/os/Files.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"
#include "tests/db_storage/ForkPeer.h"

namespace readduringcommit {

bool Exists(const String& Path) { return ::access(Path.c_str(), F_OK) == 0; }

void Touch(const String& Path) {
  if (FILE* f = std::fopen(Path.c_str(), "w")) std::fclose(f);
}

// Waits (bounded, for a process that never comes) until Path exists.
bool AwaitFile(const String& Path) {
  for (int i = 0; i < 6000 && !Exists(Path); ++i) ::usleep(5000);
  return Exists(Path);
}

bool IsCountersImage(const void* Buffer, int64_t Count) {
  TVelqorimDiskPageHeader h{};
  if (Count < static_cast<int64_t>(sizeof h) || Count > 65536) return false;
  std::memcpy(&h, Buffer, sizeof h);
  return std::memcmp(h.Signature, VelqorimPageSignature, sizeof h.Signature) == 0 && h.PageType == ptTableMostUpdated;
}

// The database file (not its undo file) of a process whose first write of a
// table's counters page reaches the file in two parts: its page header (the
// new stamp), and, once another process read the page in between, the rest.
class TWrittenInParts : public FaultyDbFile {
 public:
  explicit TWrittenInParts(String Flags) : FFlags(std::move(Flags)) {}
  int Open(const String& FileName, bool Create, bool ReadOnly) override {
    FDatabase = FileName.size() < 5 || FileName.substr(FileName.size() - 5) != ".undo";
    return FaultyDbFile::Open(FileName, Create, ReadOnly);
  }
  int Write(const void* Buffer, int64_t Count, int64_t Position, int64_t& Done) override {
    if (!FDatabase || Exists(FFlags + ".half") || !IsCountersImage(Buffer, Count))
      return FaultyDbFile::Write(Buffer, Count, Position, Done);
    const int64_t head = sizeof(TVelqorimDiskPageHeader);
    int64_t part = 0;
    if (const int rc = FaultyDbFile::Write(Buffer, head, Position, part); rc != 0) return rc;
    Touch(FFlags + ".half");
    AwaitFile(FFlags + ".read");
    const int rc = FaultyDbFile::Write(static_cast<const uint8_t*>(Buffer) + head, Count - head, Position + head, Done);
    Done += part;
    return rc;
  }

 private:
  String FFlags;
  bool FDatabase = false;
};

// The database file of a process whose first read of a table's counters page
// lets the other process start its commit and reads the page once its header
// is written.
class TReadMidWrite : public FaultyDbFile {
 public:
  explicit TReadMidWrite(String Flags) : FFlags(std::move(Flags)) {}
  int Read(void* Buffer, int64_t Count, int64_t Position, int64_t& Done) override {
    const int rc = FaultyDbFile::Read(Buffer, Count, Position, Done);
    if (rc != 0 || Exists(FFlags + ".opening") || !IsCountersImage(Buffer, Count)) return rc;
    Touch(FFlags + ".opening");
    if (!AwaitFile(FFlags + ".half")) return rc;
    const int again = FaultyDbFile::Read(Buffer, Count, Position, Done);
    Touch(FFlags + ".read");
    return again;
  }

 private:
  String FFlags;
};

String Count(TVelqorimSQLProcessor& P) {
  String count;
  const String error = ErrorOf([&] { count = std::to_string(killwork::RunSql(P, "SELECT COUNT(*) FROM t").at(0)); });
  return error.empty() ? count : "error: " + error;
}

// A reader's first open of t reads t's counters page while a writer's INSERT
// has written the page's header and not yet the rest; the INSERT then commits.
// The reader's count, under its read lock after that commit, is the file's.
TEST(VelqorimReadDuringCommit, AFirstOpenAmidACommitKeepsNoHalfImage) {
  TStarted started;
  const String file = GetTempDir() + "/velqorim-midcommit-" + std::to_string(::getpid()) + ".vdb";
  const String flags = file + ".flag";
  killwork::CreateFile(file, 3);
  for (const char* f : {".opening", ".half", ".read"}) ::unlink((flags + f).c_str());
  auto peer = [&](bool Writer) {
    return std::make_unique<disk::TPeer>([&, Writer](disk::TPeer& Peer) {
      SetDbFileFactory([&, Writer]() -> std::unique_ptr<DbFile> {
        if (Writer) return std::make_unique<TWrittenInParts>(flags);
        return std::make_unique<TReadMidWrite>(flags);
      });
      auto d = killwork::OpenFile(Writer ? "MIDWRITER" : "MIDREADER", file, true);
      TVelqorimSQLProcessor p;
      p.DatabaseName = Writer ? "MIDWRITER" : "MIDREADER";
      Peer.Reply("open");
      for (char c = Peer.Next(); c != 0; c = Peer.Next())
        Peer.Reply(c == 'i' ? ErrorOf([&] { killwork::RunSql(p, "INSERT INTO t VALUES (100, 'a', 'b')"); }) : Count(p));
    });
  };
  auto writer = peer(true), reader = peer(false);
  ASSERT_EQ(writer->Receive(kHangGuardMs), "open");
  ASSERT_EQ(reader->Receive(kHangGuardMs), "open");
  ASSERT_TRUE(reader->Send('c'));
  ASSERT_TRUE(AwaitFile(flags + ".opening"));
  ASSERT_TRUE(writer->Send('i'));
  EXPECT_EQ(writer->Receive(kHangGuardMs), "");
  EXPECT_EQ(reader->Receive(kHangGuardMs), "4");
  EXPECT_TRUE(Exists(flags + ".read"));  // the read fell between the two parts
  EXPECT_EQ(reader->Ask('c'), "4");
  // The reader, forked second, holds a copy of the writer's pipe: it ends first.
  reader.reset();
  writer.reset();
  for (const char* f : {".opening", ".half", ".read"}) ::unlink((flags + f).c_str());
  ::unlink(file.c_str());
  ::unlink((file + ".undo").c_str());
}

}  // namespace readduringcommit
