// The disk page manager: files made, closed and opened again with their
// pages, plain and enciphered with every cipher; damaged and foreign files.

#include "db/storage/VelqorimDiskPageManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "db/support/DAZExcept.h"
#include "platform/os/Files.h"
#include "tests/db_storage/ForkPeer.h"
#include "tests/db_storage/NativeError.h"
#include "tests/db_storage/ScratchDatabase.h"

namespace {

TABSPassword Password(const char* Text, TABSCryptoAlgorithm Algorithm = craRijndael_128) {
  TABSPassword p;
  p.Password = Text;
  p.CryptoAlgorithm = Algorithm;
  return p;
}

// Writes three pages of text and commits them; returns their numbers.
std::vector<int32_t> WritePages(TVelqorimDiskPageManager& Pm) {
  std::vector<int32_t> numbers;
  for (int i = 0; i < 3; ++i) {
    TVelqorimPage* p = Pm.AddPage(0, ptTableRecord);
    std::snprintf(reinterpret_cast<char*>(p->PageData()), 64, "secret page %d", i);
    numbers.push_back(p->PageNo);
    Pm.PutPage(p);
  }
  Pm.ApplyChanges(0);
  return numbers;
}

int Open(TVelqorimDiskPageManager& Pm, const String& Name, const TABSPassword& P, bool& RepairNeeded,
         bool ReadOnly = false) {
  bool multiUser = false;
  return NativeErrorOf([&] { Pm.OpenDatabase(Name, P, ReadOnly, RepairNeeded, false, multiUser); });
}

// Opens file Name, without a password, for writing and shared with other processes.
int OpenMultiUser(TVelqorimDiskPageManager& Pm, const String& Name) {
  bool readOnly = false, repair = false, multiUser = true;
  return NativeErrorOf([&] { Pm.OpenDatabase(Name, TABSPassword{}, readOnly, repair, false, multiUser); });
}

// The bytes of the file at Path; none when there is no file.
std::optional<std::string> ReadBytes(const String& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Contains(const std::vector<uint8_t>& Bytes, const char* Text) {
  return std::search(Bytes.begin(), Bytes.end(), Text, Text + std::strlen(Text)) != Bytes.end();
}

TEST(VelqorimDiskPageManager, PlainFileRoundTrip) {
  TScratchFile file;
  std::vector<int32_t> numbers;
  {
    TVelqorimDiskPageManager pm;
    pm.CreateAndOpenDatabase(file.Name, TABSPassword{}, 1024, 8);
    EXPECT_EQ(file.Bytes().size(), 380u);
    numbers = WritePages(pm);
    EXPECT_EQ(numbers, (std::vector<int32_t>{2, 3, 4}));
    EXPECT_EQ(pm.GetNextObjectID(), 1);
    EXPECT_EQ(pm.GetNextObjectID(), 2);
  }
  TVelqorimDiskPageManager pm;
  bool repair = true;
  ASSERT_EQ(Open(pm, file.Name, TABSPassword{}, repair), 0);
  EXPECT_FALSE(repair);
  EXPECT_EQ(int32_t{pm.DBHeader().State}, 1);
  EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(0, numbers[0], ptTableIndex); }),
            20153);  // read with its type checked
  for (int i = 0; i < 3; ++i) {
    TVelqorimPage* p = pm.GetPage(0, numbers[i], 255);
    EXPECT_STREQ(reinterpret_cast<char*>(p->PageData()), ("secret page " + std::to_string(i)).c_str());
    pm.PutPage(p);
  }
  EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(0, 1, ptTableRecord); }), 30434);  // a map page
  EXPECT_TRUE(Contains(file.Bytes(), "secret page 1"));
  EXPECT_EQ(pm.GetNextObjectID(), 3);
}

TEST(VelqorimDiskPageManager, EveryCipherRoundTripsAndChecksItsPages) {
  for (int a = craRijndael_128; a <= craSquare; ++a) {
    SCOPED_TRACE(a);
    const auto algorithm = static_cast<TABSCryptoAlgorithm>(a);
    TScratchFile file;
    std::vector<int32_t> numbers;
    {
      TVelqorimDiskPageManager pm;
      pm.CreateAndOpenDatabase(file.Name, Password("pass word", algorithm), 1024, 8);
      numbers = WritePages(pm);
    }
    EXPECT_FALSE(Contains(file.Bytes(), "secret page"));
    bool repair = false;
    {
      TVelqorimDiskPageManager wrong;
      EXPECT_EQ(Open(wrong, file.Name, Password("pass words", algorithm), repair), 30445);
      TVelqorimDiskPageManager none;
      EXPECT_EQ(Open(none, file.Name, TABSPassword{}, repair), 30445);
    }
    {
      // The file decides the algorithm.
      TVelqorimDiskPageManager pm;
      ASSERT_EQ(Open(pm, file.Name, Password("pass word", craBlowfish), repair), 0);
      TVelqorimPage* p = pm.GetPage(0, numbers[2], ptTableRecord);
      EXPECT_STREQ(reinterpret_cast<char*>(p->PageData()), "secret page 2");
      pm.PutPage(p);
    }
    // One flipped byte of an enciphered page is caught by its CRC.
    std::vector<uint8_t> bytes = file.Bytes();
    bytes[380 + numbers[1] * 1024 + 40 + 100] ^= 0x20;
    file.Put(bytes);
    TVelqorimDiskPageManager pm;
    ASSERT_EQ(Open(pm, file.Name, Password("pass word"), repair), 0);
    EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(0, numbers[1], ptTableRecord); }), 30446);
  }
}

TEST(VelqorimDiskPageManager, DamagedAndForeignFiles) {
  TScratchFile file;
  {
    TVelqorimDiskPageManager pm;
    pm.CreateAndOpenDatabase(file.Name, TABSPassword{}, 1024, 8);
    WritePages(pm);
  }
  const std::vector<uint8_t> good = file.Bytes();
  struct Case {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    int Expected;
  };
  const Case cases[] = {
      {"truncated", [](std::vector<uint8_t>& b) { b.resize(b.size() - 700); }, 20237},
      {"no signature", [](std::vector<uint8_t>& b) { b[3] = 'x'; }, 10470},
      {"page size zero", [](std::vector<uint8_t>& b) { b[26] = b[27] = 0; }, 20237},
      {"header size", [](std::vector<uint8_t>& b) { b[16] = 90; }, 20237},
      {"crypto header size", [](std::vector<uint8_t>& b) { b[76] = 1; }, 20237},
      // A decoy: bytes that only begin with the signature, ahead of nothing else.
      {"decoy",
       [](std::vector<uint8_t>& b) {
         b.assign(VelqorimSignature, VelqorimSignature + 16);
         b.resize(500, 7);
       },
       20237},
      {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, 10464},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> bytes = good;
    c.Damage(bytes);
    file.Put(bytes);
    TVelqorimDiskPageManager pm;
    bool repair = false;
    EXPECT_EQ(Open(pm, file.Name, TABSPassword{}, repair), c.Expected);
  }
  // A commit that never finished asks for repair.
  std::vector<uint8_t> bytes = good;
  bytes[42] = VelqorimCommitWriting;
  file.Put(bytes);
  TVelqorimDiskPageManager pm;
  bool repair = false;
  ASSERT_EQ(Open(pm, file.Name, TABSPassword{}, repair), 0);
  EXPECT_TRUE(repair);
}

TEST(VelqorimDiskPageManager, ReadOnlyObjectIdsCountWithoutWriting) {
  TScratchFile file;
  {
    TVelqorimDiskPageManager pm;
    pm.CreateAndOpenDatabase(file.Name, TABSPassword{}, 1024, 8);
    pm.GetNextObjectID();
  }
  const std::vector<uint8_t> before = file.Bytes();
  TVelqorimDiskPageManager pm;
  bool repair = false;
  ASSERT_EQ(Open(pm, file.Name, TABSPassword{}, repair, true), 0);
  EXPECT_EQ(pm.GetNextObjectID(), 2);
  EXPECT_EQ(pm.GetNextObjectID(), 3);
  EXPECT_EQ(file.Bytes(), before);
}

// A process that dies at any write of a session (page allocation and its
// commit, the undo file's writes included) leaves a file that opens without
// asking for repair, with the commit all there or not at all (the changed
// page, the new page and the freed page all as after it, or all as before)
// and a free-space map that hands out the next page.
TEST(VelqorimDiskPageManager, DeathAtEveryWriteOfACommit) {
  for (const char* secret : {"", "pass word"}) {
    SCOPED_TRACE(secret);
    TScratchFile file;
    std::vector<int32_t> numbers;
    {
      TVelqorimDiskPageManager pm;
      pm.CreateAndOpenDatabase(file.Name, Password(secret), 1024, 8);
      numbers = WritePages(pm);
    }
    const std::vector<uint8_t> base = file.Bytes();
    bool finished = false;
    int points = 0, applied = 0;
    for (int n = 0; !finished && n < 200; ++n) {
      SCOPED_TRACE(n);
      file.Put(base);
      ::unlink((file.Name + ".undo").c_str());
      auto death = std::make_shared<int>(-1);
      SetDbFileFactory([&] {
        auto f = std::make_unique<FaultyDbFile>();
        f->SharedWritesUntilDeath = death;
        return f;
      });
      int32_t added = -1;
      try {
        TVelqorimDiskPageManager pm;
        bool repair = false;
        ASSERT_EQ(Open(pm, file.Name, Password(secret), repair), 0);
        *death = n;
        TVelqorimPage* p = pm.GetPage(0, numbers[0], ptTableRecord);
        std::strcpy(reinterpret_cast<char*>(p->PageData()), "changed page 0");
        p->IsDirty = true;
        pm.PutPage(p);
        p = pm.AddPage(0, ptTableRecord);
        added = p->PageNo;
        std::strcpy(reinterpret_cast<char*>(p->PageData()), "new page");
        pm.PutPage(p);
        pm.RemovePage(0, numbers[2]);
        pm.ApplyChanges(0);
        finished = *death != 0;
        pm.CancelChanges(0);
      } catch (const EABSException&) {
        // The process is gone here.
      }
      SetDbFileFactory(nullptr);
      TVelqorimDiskPageManager pm;
      bool repair = false;
      ASSERT_EQ(Open(pm, file.Name, Password(secret), repair), 0);
      EXPECT_FALSE(repair);
      auto text = [&](int32_t No) {
        TVelqorimPage* p = pm.GetPage(0, No, 255);
        String t = reinterpret_cast<char*>(p->PageData());
        pm.PutPage(p);
        return t;
      };
      const String first = text(numbers[0]);
      EXPECT_EQ(text(numbers[1]), "secret page 1");  // untouched by the session
      const bool whole = int32_t{pm.DBHeader().State} == 2;
      EXPECT_EQ(first, whole ? "changed page 0" : "secret page 0");
      EXPECT_EQ(pm.FreeSpaceManager()->GetPageUsageFromPFS(numbers[2]), !whole);
      if (whole) {
        EXPECT_EQ(text(added), "new page");
      }
      if (finished) {
        EXPECT_TRUE(whole);
      }
      // The free-space map agrees with the header: the next page comes as usual.
      EXPECT_EQ(NativeErrorOf([&] {
                  pm.PutPage(pm.AddPage(0, ptTableRecord));
                  pm.ApplyChanges(0);
                }),
                0);
      ++points;
      applied += whole;
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(points - applied, 2);
    std::printf("death sweep (%s): %d points, the commit whole after %d\n", *secret ? "enciphered" : "plain",
                points, applied);
  }
}

// A commit whose write fails puts back what reached the file and keeps the
// session's changes: the file reads as before, without asking for repair,
// and the same changes commit once the file takes writes again.
TEST(VelqorimDiskPageManager, FailedCommitLeavesFileAndChanges) {
  TScratchFile file;
  std::vector<int32_t> numbers;
  {
    TVelqorimDiskPageManager pm;
    pm.CreateAndOpenDatabase(file.Name, TABSPassword{}, 1024, 8);
    numbers = WritePages(pm);
  }
  FaultyDbFile* faulty = nullptr;
  SetDbFileFactory([&] {
    auto f = std::make_unique<FaultyDbFile>();
    if (faulty == nullptr) faulty = f.get();  // the database file's, not the undo file's
    return f;
  });
  {
    TVelqorimDiskPageManager pm;
    bool repair = false;
    ASSERT_EQ(Open(pm, file.Name, TABSPassword{}, repair), 0);
    for (const int32_t no : {numbers[0], numbers[1]}) {
      TVelqorimPage* p = pm.GetPage(0, no, ptTableRecord);
      std::strcpy(reinterpret_cast<char*>(p->PageData()), "changed");
      p->IsDirty = true;
      pm.PutPage(p);
    }
    pm.RemovePage(0, numbers[2]);
    faulty->WritesUntilFailure = 2;  // the header and one page get through, the next page does not
    EXPECT_EQ(NativeErrorOf([&] { pm.ApplyChanges(0); }), 10469);
    {
      TVelqorimDiskPageManager other;
      bool again = false;
      SetDbFileFactory(nullptr);
      ASSERT_EQ(Open(other, file.Name, TABSPassword{}, again, true), 0);
      EXPECT_FALSE(again);
      for (const int32_t no : {numbers[0], numbers[1]}) {
        TVelqorimPage* p = other.GetPage(0, no, 255);
        EXPECT_STRNE(reinterpret_cast<char*>(p->PageData()), "changed");
        other.PutPage(p);
      }
    }
    pm.ApplyChanges(0);
  }
  SetDbFileFactory(nullptr);
  TVelqorimDiskPageManager pm;
  bool repair = false;
  ASSERT_EQ(Open(pm, file.Name, TABSPassword{}, repair), 0);
  EXPECT_FALSE(repair);
  for (const int32_t no : {numbers[0], numbers[1]}) {
    TVelqorimPage* p = pm.GetPage(0, no, 255);
    EXPECT_STREQ(reinterpret_cast<char*>(p->PageData()), "changed");
    pm.PutPage(p);
  }
  EXPECT_FALSE(pm.FreeSpaceManager()->GetPageUsageFromPFS(numbers[2]));
}

// A multi-user reader checks a cached page against the file before use; a
// check or re-read that moves too few bytes must never leave the old bytes.
TEST(VelqorimDiskPageManager, MultiUserReReadThatFallsShortRaises) {
  TScratchFile file;
  std::vector<int32_t> numbers;
  {
    TVelqorimDiskPageManager pm;
    pm.CreateAndOpenDatabase(file.Name, TABSPassword{}, 1024, 8);
    numbers = WritePages(pm);
  }
  auto openMultiUser = [&](TVelqorimDiskPageManager& Pm) {
    bool readOnly = false, repair = false, multiUser = true;
    Pm.OpenDatabase(file.Name, TABSPassword{}, readOnly, repair, false, multiUser);
    ASSERT_TRUE(multiUser);
  };
  FaultyDbFile* faulty = nullptr;
  SetDbFileFactory([&] {
    auto f = std::make_unique<FaultyDbFile>();
    faulty = f.get();
    return f;
  });
  TVelqorimDiskPageManager reader;
  openMultiUser(reader);
  SetDbFileFactory(nullptr);
  auto text = [&](int32_t No) {
    TVelqorimPage* p = reader.GetPage(0, No, ptTableRecord);
    String t = reinterpret_cast<char*>(p->PageData());
    reader.PutPage(p);
    return t;
  };
  ASSERT_EQ(text(numbers[0]), "secret page 0");
  int generation = 0;
  auto changeElsewhere = [&] {
    TVelqorimDiskPageManager writer;
    openMultiUser(writer);
    TVelqorimPage* p = writer.GetPage(0, numbers[0], ptTableRecord);
    std::snprintf(reinterpret_cast<char*>(p->PageData()), 64, "changed %d", ++generation);
    p->IsDirty = true;
    writer.PutPage(p);
    writer.ApplyChanges(0);
  };
  // Stamp and page both short: an error, and the next use reads it whole.
  changeElsewhere();
  faulty->ShortReadsLeft = 100;  // the file layer's own retry falls short too
  EXPECT_EQ(NativeErrorOf([&] { text(numbers[0]); }), 20299);
  faulty->ShortReadsLeft = 0;
  EXPECT_EQ(text(numbers[0]), "changed 1");
  // Only the stamp short: the page is read again rather than trusted.
  changeElsewhere();
  faulty->ShortReadsLeft = 2;
  EXPECT_EQ(text(numbers[0]), "changed 2");
}

// A page refused because the file got a second name (a hard link made while
// it is open) leaves the header as the file has it, though another process
// grew the file since this one last took a page: that process, and this one
// once the file has one name again, take their next pages as usual.
TEST(VelqorimDiskPageManager, APageRefusedForASecondNameLeavesTheCountsOfOtherProcesses) {
  TScratchFile file;
  {
    TVelqorimDiskPageManager pm;
    pm.CreateAndOpenDatabase(file.Name, TABSPassword{}, 1024, 8);
  }
  // Takes 40 pages and commits them at each 'g'.
  disk::TPeer other([&](disk::TPeer& Self) {
    TVelqorimDiskPageManager pm;
    Self.Reply(std::to_string(OpenMultiUser(pm, file.Name)));
    while (Self.Next() == 'g')
      Self.Reply(std::to_string(NativeErrorOf([&] {
        for (int i = 0; i < 40; ++i) pm.PutPage(pm.AddPage(0, ptTableRecord));
        pm.ApplyChanges(0);
      })));
  });
  ASSERT_EQ(other.Receive(kHangGuardMs), "0");
  TVelqorimDiskPageManager pm;
  ASSERT_EQ(OpenMultiUser(pm, file.Name), 0);
  WritePages(pm);
  ASSERT_EQ(other.Ask('g'), "0");
  TVelqorimDBHeader grown{};
  pm.ReadDBHeader(grown);
  const String second = file.Name + ".second";
  ASSERT_EQ(::link(file.Name.c_str(), second.c_str()), 0);
  EXPECT_EQ(NativeErrorOf([&] { pm.AddPage(0, ptTableRecord); }), 20347);
  ::unlink(second.c_str());
  TVelqorimDBHeader after{};
  pm.ReadDBHeader(after);
  EXPECT_EQ(int32_t{after.TotalPageCount}, int32_t{grown.TotalPageCount});
  EXPECT_EQ(int32_t{after.LastUsedPageNo}, int32_t{grown.LastUsedPageNo});
  EXPECT_EQ(other.Ask('g'), "0");
  EXPECT_EQ(NativeErrorOf([&] { WritePages(pm); }), 0);
}

// A file open for writing that was moved to another file system (copied there, then removed here)
// or removed has no name left: its changes are refused (20347), saying so.
TEST(VelqorimDiskPageManager, AChangeOfAFileMovedAwayOrRemovedSaysSo) {
  TScratchFile file;
  TVelqorimDiskPageManager pm;
  pm.CreateAndOpenDatabase(file.Name, TABSPassword{}, 1024, 8);
  WritePages(pm);
  ASSERT_EQ(::unlink(file.Name.c_str()), 0);
  String message;
  try {
    pm.AddPage(0, ptTableRecord);
  } catch (const EABSException& e) {
    EXPECT_EQ(e.NativeError, 20347);
    message = e.Message;
  }
  EXPECT_NE(message.find("moved away (to another file system), removed or replaced"), String::npos) << message;
}

// A file open for writing whose name is removed after another was made (ln, then rm) has no name
// to keep its undo file beside: its changes are refused (20340). Given that name back (mv), it is
// the very same file again, and its next change goes through to a process that opens it by the
// name. A file made under the removed name instead is another file: the changes stay refused, and
// neither that file nor the undo file beside it is written.
TEST(VelqorimDiskPageManager, AFileGivenItsNameBackTakesChangesAgain) {
  // Under the removed name: the file itself again, another file, or a symbolic link to the file (its
  // undo file would go beside the link, where no process opening the file looks for it).
  enum class TUnderTheName { File, AnotherFile, LinkToTheFile };
  for (const TUnderTheName under :
       {TUnderTheName::File, TUnderTheName::AnotherFile, TUnderTheName::LinkToTheFile}) {
    const bool nameBack = under == TUnderTheName::File;
    SCOPED_TRACE(nameBack                              ? "the name given back"
                 : under == TUnderTheName::AnotherFile ? "another file under the name"
                                                       : "a symbolic link to the file under the name");
    TScratchFile file;
    const String second = file.Name + ".second", undo = file.Name + ".undo";
    {
      TVelqorimDiskPageManager pm;
      pm.CreateAndOpenDatabase(file.Name, TABSPassword{}, 1024, 8);
    }
    TVelqorimDiskPageManager pm;
    ASSERT_EQ(OpenMultiUser(pm, file.Name), 0);
    WritePages(pm);
    ASSERT_EQ(::link(file.Name.c_str(), second.c_str()), 0);
    ASSERT_EQ(::unlink(file.Name.c_str()), 0);
    EXPECT_EQ(NativeErrorOf([&] { WritePages(pm); }), 20340);
    if (nameBack) {
      ASSERT_EQ(::rename(second.c_str(), file.Name.c_str()), 0);
    } else if (under == TUnderTheName::AnotherFile) {
      std::ofstream(file.Name) << "another file";
    } else {
      ASSERT_EQ(::symlink(second.c_str(), file.Name.c_str()), 0);
    }
    const std::vector<uint8_t> named = file.Bytes();
    const std::optional<std::string> undoBefore = ReadBytes(undo);
    int32_t number = 0;
    const int changed = NativeErrorOf([&] {
      TVelqorimPage* p = pm.AddPage(0, ptTableRecord);
      std::snprintf(reinterpret_cast<char*>(p->PageData()), 64, "back under its name");
      number = p->PageNo;
      pm.PutPage(p);
      pm.ApplyChanges(0);
    });
    if (nameBack) {
      ASSERT_EQ(changed, 0);
      disk::TPeer reader([&](disk::TPeer& Self) {
        TVelqorimDiskPageManager other;
        if (const int rc = OpenMultiUser(other, file.Name); rc != 0) return Self.Reply("refused " + std::to_string(rc));
        TVelqorimPage* p = other.GetPage(0, number, ptTableRecord);
        Self.Reply(reinterpret_cast<const char*>(p->PageData()));
        other.PutPage(p);
      });
      EXPECT_EQ(reader.Receive(kHangGuardMs), "back under its name");
    } else {
      EXPECT_EQ(changed, 20340);
      EXPECT_EQ(file.Bytes(), named);
      EXPECT_EQ(ReadBytes(undo), undoBefore);
    }
    ::unlink(second.c_str());
    ::unlink(undo.c_str());
  }
}

}  // namespace
