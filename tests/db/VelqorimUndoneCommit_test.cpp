// A commit that the disk cuts short and that its own process cannot undo
// either (the disk still refuses every write) stays in the file, marked
// unfinished, until the next process to take the header lock undoes it. The
// process that wrote it must not keep any page it reads of the file
// meanwhile: once undone, another commit gives those pages the stamps the
// undone images carried, and a cached copy would pass for current.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "db/sql/VelqorimTable.h"
#include "db/storage/VelqorimDiskEngine.h"
#include "db/storage/VelqorimDiskPageManager.h"
#include "tests/db/FillingDiskChanger.h"
#include "tests/db/FullDisk.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_storage/ForkPeer.h"
#include "tests/db_sql/DbTestUtil.h"

namespace undonecommit {

using fulldisk::TFullDisk;

// Table t of AUTOINC ids, Rows of them, in a new multi-user file.
void CreateIdFile(const String& File, int Rows) {
  TVelqorimDatabase maker(nullptr);
  maker.SetDatabaseName("UNDONEMAKER");
  maker.SetDatabaseFileName(File);
  maker.CreateDatabase();
  maker.Open();
  TVelqorimSQLProcessor p;
  p.DatabaseName = "UNDONEMAKER";
  String sql = "CREATE TABLE t (id AUTOINC, w INTEGER); INSERT INTO t (w) VALUES (0)";
  for (int i = 1; i < Rows; ++i) sql += ", (0)";
  killwork::RunSql(p, sql);
}

// What a process reads of t: its row count, the rows a scan finds and
// whether any id is there twice.
String Ids(TVelqorimSQLProcessor& P) {
  String s;
  const String error = ErrorOf([&] {
    const int64_t count = killwork::RunSql(P, "SELECT COUNT(*) FROM t").at(0);
    const std::vector<int64_t> ids = killwork::RunSql(P, "SELECT id FROM t WHERE w >= 0");
    const std::set<int64_t> distinct(ids.begin(), ids.end());
    s = std::to_string(count) + " counted, " + std::to_string(ids.size()) + " scanned, " +
        std::to_string(ids.size() - distinct.size()) + " ids twice";
  });
  return error.empty() ? s : "error: " + error;
}

// The changer's INSERT meets a full disk at each of its writes in turn (the
// undo that follows is refused too); another process then inserts two rows,
// which undoes the cut commit and commits the same pages anew; the changer,
// its disk free again, inserts one more. Its row count and autoincrement
// value must come from the file as the other process left it.
TEST(VelqorimUndoneCommit, AProcessKeepsNoPageOfItsOwnCommitLeftToUndo) {
  TStarted started;
  const int rows = 20;
  bool through = false;
  for (int writes = 0; !through && writes < 200; ++writes) {
    SCOPED_TRACE("full after " + std::to_string(writes) + " writes");
    const String file = GetTempDir() + "/velqorim-undone-" + std::to_string(::getpid()) + ".vdb";
    CreateIdFile(file, rows);
    int expected = rows + 4;  // the changer's two rows and the other's two
    {
      auto changer = fulldisk::FillingDiskChanger(
          {file, "UNDONE", true, writes, "INSERT INTO t (w) VALUES (1)"}, [](char C, TVelqorimSQLProcessor& P) {
            return C == 'i' ? ErrorOf([&] { killwork::RunSql(P, "INSERT INTO t (w) VALUES (3)"); }) : Ids(P);
          });
      through = changer->Ask('c') == "through";
      if (!through) --expected;
      EXPECT_EQ(killwork::InChild([&] {
                  auto d = killwork::OpenFile("OTHER", file, true);
                  TVelqorimSQLProcessor p;
                  p.DatabaseName = "OTHER";
                  return ErrorOf([&] { killwork::RunSql(p, "INSERT INTO t (w) VALUES (2), (2)"); });
                }),
                "");
      EXPECT_EQ(changer->Ask('i'), "");
      const String sound = std::to_string(expected) + " counted, " + std::to_string(expected) + " scanned, 0 ids twice";
      EXPECT_EQ(changer->Ask('r'), sound);
      EXPECT_EQ(killwork::InChild([&] {
                  auto d = killwork::OpenFile("FRESH", file, true);
                  TVelqorimSQLProcessor p;
                  p.DatabaseName = "FRESH";
                  return Ids(p);
                }),
                sound);
    }
    ::unlink(file.c_str());
    ::unlink((file + ".undo").c_str());
  }
  EXPECT_TRUE(through);
}

// The file's header and every page, as the file holds them now.
struct TFileImage {
  TVelqorimDBHeader Header{};
  std::vector<std::vector<char>> Pages;
};

TFileImage ReadImage(const String& File) {
  TFileImage image;
  std::ifstream in(File, std::ios::binary);
  in.read(reinterpret_cast<char*>(&image.Header), sizeof image.Header);
  in.seekg(VelqorimFirstPageOffset);
  for (std::vector<char> page(image.Header.PageSize);
       image.Header.PageSize > 0 && in.read(page.data(), static_cast<std::streamsize>(page.size()));)
    image.Pages.push_back(page);
  return image;
}

int32_t StampOf(const std::vector<char>& Page) {
  int32_t stamp = 0;
  std::memcpy(&stamp, Page.data() + offsetof(TVelqorimDiskPageHeader, State), sizeof stamp);
  return stamp;
}

// Gives every laid-out page of the closed File stamp Stamp.
void SetStamps(const String& File, int32_t Stamp) {
  std::fstream io(File, std::ios::binary | std::ios::in | std::ios::out);
  const TFileImage image = ReadImage(File);
  for (size_t n = 0; n < image.Pages.size(); ++n) {
    TVelqorimDiskPageHeader h{};
    std::memcpy(&h, image.Pages[n].data(), sizeof h);
    // Pages laid out as pages, with a stamp (not a freed page's mark).
    if (std::memcmp(h.Signature, "VLQP", 4) != 0 || h.State < 0 || h.State >= 0x7FFFFFFD) continue;
    io.seekp(static_cast<std::streamoff>(VelqorimFirstPageOffset + n * image.Header.PageSize +
                                         offsetof(TVelqorimDiskPageHeader, State)));
    io.write(reinterpret_cast<const char*>(&Stamp), sizeof Stamp);
  }
}

// Every process keeps a page it read while the file's page carries the stamp
// it read it with. A commit cut short by a full disk (its undo refused too)
// stays in the file until another process undoes it; that process then
// commits an UPDATE of the same pages. No page may then carry the stamp an
// image of the cut commit carried with other contents: a process that read
// the cut image (its own writer, or any reader meanwhile) would take it for
// the new commit's. Also with the pages' stamps where they wrap to 0: at the
// cut image, or at the undone page.
class VelqorimStampedUndo : public testing::TestWithParam<int32_t> {};

TEST_P(VelqorimStampedUndo, APageStampNamesOneImageAcrossAnUndo) {
  TStarted started;
  bool through = false;
  int cut = 0;
  for (int writes = 0; !through && writes < 200; ++writes) {
    SCOPED_TRACE("full after " + std::to_string(writes) + " writes");
    const String file = GetTempDir() + "/velqorim-undone-" + std::to_string(::getpid()) + ".vdb";
    CreateIdFile(file, 20);
    if (GetParam() >= 0) SetStamps(file, GetParam());
    {
      auto changer = fulldisk::FillingDiskChanger(
          {file, "UNDONE", true, writes, "INSERT INTO t (w) VALUES (1), (1), (1)", false, false});
      through = changer->Ask('c') == "through";
      const TFileImage left = ReadImage(file);
      if (left.Header.WriteChangesState == VelqorimCommitWriting) {
        ++cut;
        EXPECT_EQ(killwork::InChild([&] {
                    auto d = killwork::OpenFile("OTHER", file, true);
                    TVelqorimSQLProcessor p;
                    p.DatabaseName = "OTHER";
                    return ErrorOf([&] { killwork::RunSql(p, "UPDATE t SET w = w + 1"); });
                  }),
                  "");
        const TFileImage now = ReadImage(file);
        EXPECT_EQ(now.Header.WriteChangesState, VelqorimChangesWritten);
        for (size_t n = 0; n < std::min(left.Pages.size(), now.Pages.size()); ++n)
          EXPECT_TRUE(StampOf(left.Pages[n]) != StampOf(now.Pages[n]) || left.Pages[n] == now.Pages[n])
              << "page " << n << " carries stamp " << StampOf(now.Pages[n])
              << " of the cut commit's image, with other contents";
      }
    }
    ::unlink(file.c_str());
    ::unlink((file + ".undo").c_str());
  }
  EXPECT_TRUE(through);
  EXPECT_GT(cut, 0);  // some of the writes cut the commit short
}

// A session holds a page it changed, as a B-tree split does, when taking
// its next page takes the header lock and undoes another process's commit
// that the disk cut short: the change is the session's, not an image of the
// file, and its commit writes it.
TEST(VelqorimUndoneCommit, AnUndoKeepsAPageASessionHoldsChanged) {
  TStarted started;
  const String file = GetTempDir() + "/velqorim-undone-held-" + std::to_string(::getpid()) + ".vdb";
  const int32_t held = 2;  // the first page after the map's own
  const char mark[] = "changed by the session";
  int cut = 0;
  for (int writes = 0; cut < 3 && writes < 200; ++writes) {
    SCOPED_TRACE("full after " + std::to_string(writes) + " writes");
    CreateIdFile(file, 20);
    TVelqorimDiskPageManager pages;
    bool readOnly = false, repair = false, multiUser = true;
    pages.OpenDatabase(file, TABSPassword{}, readOnly, repair, false, multiUser);
    {
      disk::TPeer changer([&](disk::TPeer& Peer) {
        TFullDisk disk;
        auto d = killwork::OpenFile("UNDONE", file, true);
        TVelqorimSQLProcessor p;
        p.DatabaseName = "UNDONE";
        Peer.Next();
        disk.Space->WritesBeforeFull = writes;
        const bool ok = ErrorOf([&] { killwork::RunSql(p, "INSERT INTO t (w) VALUES (1), (1), (1)"); }).empty();
        Peer.Reply(ok ? "through" : "refused");
        Peer.Next();
      });
      changer.Ask('c');
    }
    if (ReadImage(file).Header.WriteChangesState == VelqorimCommitWriting) {
      ++cut;
      constexpr int session = 5;
      TVelqorimPage* page = pages.GetPage(session, held, 255);
      std::memcpy(page->PageData(), mark, sizeof mark);
      page->IsDirty = true;
      TVelqorimPage* added = pages.AddPage(session, ptTableRecord);  // undoes the cut commit
      pages.PutPage(added);
      pages.PutPage(page);
      pages.ApplyChanges(session);
      const TFileImage now = ReadImage(file);
      EXPECT_EQ(now.Header.WriteChangesState, VelqorimChangesWritten);
      EXPECT_EQ(std::memcmp(now.Pages.at(held).data() + sizeof(TVelqorimDiskPageHeader), mark, sizeof mark), 0)
          << "the session's change to page " << held << " was lost";
    }
    pages.CloseDatabase();
    ::unlink(file.c_str());
    ::unlink((file + ".undo").c_str());
  }
  EXPECT_GT(cut, 0);
}

// -1: the stamps the file was made with.
INSTANTIATE_TEST_SUITE_P(Stamps, VelqorimStampedUndo, testing::Values(-1, 0x7FFFFFFB, 0x7FFFFFFC));

}  // namespace undonecommit
