// Records of a disk table on record pages: stored, changed, removed,
// committed and read back through a fresh page manager; page geometry and
// damaged pages.

#include "db/storage/VelqorimDiskRecords.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "tests/db_storage/NativeError.h"
#include "tests/db_storage/ScratchDatabase.h"

namespace {

// Drives the record manager directly over a scratch database, without cursor or engine. TTable
// supplies the field layout, builds managers and makes expected record bytes from an id, so a test
// can compare whole buffers. Read wraps one navigation request and Walk chains such requests into
// a full pass, forwards or backwards. Changes reach the file through ApplyChanges on the page
// manager. A manager must go out of scope before its page manager is replaced, which is why the
// writing halves sit in inner blocks.
constexpr int Session = 0;
constexpr int EngineSession = -2;
constexpr int32_t TableID = 42;

// A table of (id integer, name string(20)).
struct TTable {
  TTable() : Fields(nullptr) {
    Fields.FieldDefs.AddCreated()->SetFieldDefDataType(aftInteger, 0);
    Fields.FieldDefs.AddCreated()->SetFieldDefDataType(aftString, 20);
    // Runs after both fields are added, because Record and IdOf index the buffer by the memory
    // offsets and Manager takes its sizes from the same definitions.
    Fields.RecalcFieldOffsets();
  }
  // Opens the table's records; a new table's record-page tree is committed
  // at once, as the engine's own session writes it.
  std::unique_ptr<TVelqorimDiskRecordManager> Manager(TVelqorimDiskPageManager* Pm, bool Create = false) {
    // The manager is handed Fields by address, so the tests keep the TTable alive longer than the
    // manager.
    auto m = std::make_unique<TVelqorimDiskRecordManager>(Pm, &Fields, TableID);
    m->Init(Fields.FieldDefs.GetMemoryRecordBufferSize(), Fields.FieldDefs.GetDiskRecordBufferSize(),
            Fields.FieldDefs.Count());
    if (Create) {
      m->CreateRecordPageIndex();
      Pm->ApplyChanges(EngineSession);
    }
    return m;
  }
  std::vector<uint8_t> Record(int32_t Id) const {
    // Zero filling makes the bytes behind the short name predictable, so a record read back can be
    // compared as a whole buffer.
    std::vector<uint8_t> r(Fields.FieldDefs.GetMemoryRecordBufferSize(), 0);
    std::memcpy(r.data() + Fields.FieldDefs[0]->MemoryOffset, &Id, 4);
    // The limit of 21 is the 20 characters of the field plus the terminator; "name 100001" takes
    // 12 of them.
    std::snprintf(reinterpret_cast<char*>(r.data() + Fields.FieldDefs[1]->MemoryOffset), 21, "name %d", Id);
    return r;
  }
  int32_t IdOf(const std::vector<uint8_t>& R) const {
    int32_t id;
    std::memcpy(&id, R.data() + Fields.FieldDefs[0]->MemoryOffset, 4);
    return id;
  }
  TVelqorimBaseFieldManager Fields;
};

// Id goes in as the starting position and comes out as the record found. First and Last mark a
// start before the first or behind the last record, and a null Buffer asks for the position
// without the data.
TABSGetRecordResult Read(TVelqorimDiskRecordManager& M, TABSGetRecordMode Mode, TABSPageItemID& Id,
                         std::vector<uint8_t>* Buffer, bool First = false, bool Last = false) {
  TABSNavigationInfo nav;
  nav.GetRecordMode = Mode;
  nav.RecordID = Id;
  nav.RecordBuffer = Buffer != nullptr ? Buffer->data() : nullptr;
  nav.FirstPosition = First;
  nav.LastPosition = Last;
  M.GetRecordBuffer(Session, nav);
  // Id moves on success alone, so after an end or an error the caller still holds the last good
  // position.
  if (nav.GetRecordResult == grrOK) Id = nav.RecordID;
  return nav.GetRecordResult;
}

// Every record in physical order, walking forwards or backwards.
std::vector<std::pair<TABSPageItemID, std::vector<uint8_t>>> Walk(TVelqorimDiskRecordManager& M, TTable& T,
                                                                  bool Forward) {
  std::vector<std::pair<TABSPageItemID, std::vector<uint8_t>>> seen;
  std::vector<uint8_t> buf = T.Record(0);
  TABSPageItemID id = ABSNoRecordID;
  // There is no record to start from yet, so the First or Last flag says at which end the pass
  // begins; later reads continue from id.
  TABSGetRecordResult r = Read(M, Forward ? grmNext : grmPrior, id, &buf, Forward, !Forward);
  while (r == grrOK) {
    seen.push_back({id, buf});
    r = Read(M, Forward ? grmNext : grmPrior, id, &buf);
  }
  EXPECT_EQ(r, Forward ? grrEOF : grrBOF);
  // A backward pass is turned round so that both directions can be checked against the same
  // ascending model.
  if (!Forward) std::reverse(seen.begin(), seen.end());
  return seen;
}

// Orders by page, then by slot, so iterating the model gives the sequence Walk should see: page 2
// slot 9 comes before page 3 slot 0.
struct TPhysicalOrder {
  bool operator()(const TABSPageItemID& A, const TABSPageItemID& B) const {
    return A.PageNo != B.PageNo ? A.PageNo < B.PageNo : A.PageItemNo < B.PageItemNo;
  }
};

TEST(VelqorimDiskRecords, RecordsSurviveReopenInPhysicalOrder) {
  TScratchDatabase db;
  TTable table;
  std::map<TABSPageItemID, int32_t, TPhysicalOrder> model;
  TMemoryStream metadata;
  std::vector<uint8_t> counters(TVelqorimDiskRecordManager::MostUpdatedSize);
  {
    auto m = table.Manager(db.Pm.get(), true);
    std::vector<TABSPageItemID> ids;
    for (int32_t i = 0; i < 600; ++i) {
      TABSPageItemID id;
      ASSERT_TRUE(m->AddRecord(Session, table.Record(i).data(), id));
      ids.push_back(id);
      model[id] = i;
    }
    // Removes indexes 0, 3, up to 597, which is 200 of the 600 records, leaving 400 with gaps
    // spread over the pages.
    for (size_t i = 0; i < ids.size(); i += 3) {
      ASSERT_TRUE(m->DeleteRecord(Session, ids[i]));
      model.erase(ids[i]);
    }
    TABSPageItemID gone = ids[0];
    EXPECT_FALSE(m->DeleteRecord(Session, gone));
    EXPECT_FALSE(m->UpdateRecord(Session, table.Record(1).data(), gone));
    // Starting at 1 in steps of 6 gives 1, 7, 13 and so on; these leave remainder 1 when divided
    // by 3, while the deleted indexes leave 0.
    for (size_t i = 1; i < ids.size(); i += 6) {  // never a deleted one
      ASSERT_TRUE(m->UpdateRecord(Session, table.Record(100000 + static_cast<int32_t>(i)).data(), ids[i]));
      model[ids[i]] = 100000 + static_cast<int32_t>(i);
    }
    EXPECT_EQ(m->RecordCount, static_cast<int64_t>(model.size()));
    m->SaveMetadata(metadata);
    int offset = 0;
    // The record count travels in these counters, separately from the metadata stream; both stay
    // in memory and are handed to the second manager below.
    m->SaveMostUpdated(counters.data(), offset, static_cast<int>(counters.size()));
    db.Pm->ApplyChanges(Session);
  }
  db.Reopen();
  auto m = table.Manager(db.Pm.get());
  metadata.Seek(0, soBeginning);
  m->LoadMetadata(metadata);
  int offset = 0;
  m->LoadMostUpdated(counters.data(), offset, static_cast<int>(counters.size()));
  EXPECT_EQ(offset, 8);
  ASSERT_EQ(m->RecordCount, static_cast<int64_t>(model.size()));
  EXPECT_NO_THROW(m->ValidateRecordPageIndex(Session));

  for (const bool forward : {true, false}) {
    const auto seen = Walk(*m, table, forward);
    ASSERT_EQ(seen.size(), model.size());
    auto it = model.begin();
    for (const auto& [id, record] : seen) {
      ASSERT_TRUE(id == it->first);
      // Walk reuses one buffer for the whole pass, so this comparison also catches bytes left over
      // from a longer name read earlier.
      ASSERT_EQ(record, table.Record(it->second));
      ++it;
    }
  }

  // Record numbers from 1 in physical order, both ways.
  int64_t recNo = 1;
  for (const auto& [id, value] : model) {
    // Samples numbers 1, 38, 75 up to 371 of the 400, enough to land at varied places within
    // pages.
    if (recNo % 37 == 1) {
      TABSPageItemID found;
      m->SetRecNo(Session, recNo, found);
      EXPECT_TRUE(found == id);
      int64_t back = 0;
      m->GetRecNo(Session, id, back);
      EXPECT_EQ(back, recNo);
    }
    ++recNo;
  }
  TABSPageItemID past;
  // After the loop recNo is one more than the record count, here 401, the first number that must
  // be refused.
  EXPECT_EQ(NativeErrorOf([&] { m->SetRecNo(Session, recNo, past); }), 20113);

  // A rebuilt tree finds the same pages and counts.
  m->RebuildRecordPageIndex(Session);
  EXPECT_EQ(m->RecordCount, static_cast<int64_t>(model.size()));
  EXPECT_EQ(Walk(*m, table, true).size(), model.size());

  m->Empty(Session);
  TABSPageItemID id = ABSNoRecordID;
  // An empty table answers grrEOF even to grmPrior, unlike a backward pass that runs out of
  // records and ends with grrBOF.
  for (const auto mode : {grmNext, grmPrior, grmCurrent})
    for (const bool first : {true, false}) EXPECT_EQ(Read(*m, mode, id, nullptr, first, !first), grrEOF);
}

TEST(VelqorimDiskRecords, PageGeometryAndSlotReuse) {
  TScratchDatabase db(4096);  // 4056 data bytes a page
  TVelqorimBaseFieldManager fields(nullptr);
  TVelqorimDiskRecordManager m(db.Pm.get(), &fields, TableID);
  m.Init(100, 100, 0);
  // 40 records take 4000 bytes and their bitmap 5, which fits into 4056; a 41st would need 4100
  // for the records alone.
  EXPECT_EQ(m.MaxRecordsOnPage(), 40);
  EXPECT_EQ(NativeErrorOf([&] { m.Init(4055, 4055, 0); }), 20174);
  // The largest accepted record is two bytes below the page's 4056 data bytes; 4055 was refused
  // just above.
  m.Init(4054, 4054, 0);
  EXPECT_EQ(m.MaxRecordsOnPage(), 1);

  TTable table;
  auto t = table.Manager(db.Pm.get(), true);
  const int perPage = t->MaxRecordsOnPage();
  std::vector<TABSPageItemID> ids(perPage + 1);
  for (int i = 0; i < perPage; ++i) ASSERT_TRUE(t->AddRecord(Session, table.Record(i).data(), ids[i]));
  // Opens a gap in the middle of a full page; the next add must fill that slot before a new page
  // is taken.
  ASSERT_TRUE(t->DeleteRecord(Session, ids[3]));
  TABSPageItemID reused;
  ASSERT_TRUE(t->AddRecord(Session, table.Record(1000).data(), reused));
  EXPECT_TRUE(reused == ids[3]);
  ASSERT_TRUE(t->AddRecord(Session, table.Record(perPage).data(), ids[perPage]));
  const int32_t firstPage = ids[0].PageNo, secondPage = ids[perPage].PageNo;
  EXPECT_NE(secondPage, firstPage);  // the first page is full

  // The second page's only record goes, and with it the page.
  ASSERT_TRUE(t->DeleteRecord(Session, ids[perPage]));
  int32_t last;
  ASSERT_TRUE(t->RecordPageIndex().GetLastRecordPage(Session, last));
  EXPECT_EQ(last, firstPage);
  // Stepping on from the last slot of the first page must give the end, showing that navigation no
  // longer reaches the removed page.
  TABSPageItemID id = ids[perPage - 1];
  EXPECT_EQ(Read(*t, grmNext, id, nullptr), grrEOF);
}

TEST(VelqorimDiskRecords, DamagedPagesAreRefusedNotRead) {
  TScratchDatabase db;
  TTable table;
  TMemoryStream metadata;
  TABSPageItemID id;
  int64_t pageOffset;
  {
    auto m = table.Manager(db.Pm.get(), true);
    ASSERT_TRUE(m->AddRecord(Session, table.Record(7).data(), id));
    m->SaveMetadata(metadata);
    db.Pm->ApplyChanges(Session);
    pageOffset = db.Pm->PageOffset(id.PageNo);
  }
  // Taken after the commit; every case damages its own copy of these bytes, so the damage does not
  // add up.
  const auto original = db.File.Bytes();
  struct TCase {
    const char* What;
    int Offset;  // from the page start
    std::vector<uint8_t> Bytes;
  };
  // The first three offsets lie in the 40-byte page header. The last is 40 + 37 / 8 = 44, the
  // fifth bitmap byte: slots 32 to 36 use its low five bits, and 0xE0 sets the three above them.
  // The stored record's bit is in the first bitmap byte and stays intact.
  const TCase cases[] = {
      {"another table's page", 22, {7, 0, 0, 0}},
      {"a page of another type", 8, {11, 0}},
      {"a freed page", 4, {0xFF, 0xFF, 0xFF, 0x7F}},
      {"bitmap bits beyond the last slot", 40 + 37 / 8, {0xE0}},  // 37 slots a page
  };
  for (const auto& c : cases) {
    // The page manager is released before the file's bytes are replaced, and Reopen then starts
    // from the damaged copy.
    db.Pm.reset();
    auto bytes = original;
    std::copy(c.Bytes.begin(), c.Bytes.end(), bytes.begin() + pageOffset + c.Offset);
    db.File.Put(bytes);
    db.Reopen();
    auto m = table.Manager(db.Pm.get());
    metadata.Seek(0, soBeginning);
    m->LoadMetadata(metadata);
    // The counters were not saved in this test, so the count is set by hand to the one stored
    // record.
    m->RecordCount = 1;
    std::vector<uint8_t> buf = table.Record(0);
    TABSPageItemID at = ABSNoRecordID;
    // Picks out the bitmap case, the one whose page must stay usable: one record is read, then the
    // end, and a new record goes into slot 1.
    if (c.Offset > 40) {
      // Bits beyond the page's slots are no records.
      ASSERT_EQ(m->MaxRecordsOnPage(), 37);
      ASSERT_EQ(Read(*m, grmNext, at, &buf, true), grrOK) << c.What;
      EXPECT_EQ(table.IdOf(buf), 7);
      EXPECT_EQ(Read(*m, grmNext, at, &buf), grrEOF) << c.What;
      TABSPageItemID more;
      EXPECT_TRUE(m->AddRecord(Session, table.Record(8).data(), more)) << c.What;
      EXPECT_EQ(more.PageItemNo, 1);
      continue;
    }
    EXPECT_EQ(Read(*m, grmNext, at, &buf, true), grrError) << c.What;
    // Asks for the record by its known position too, so the refusal does not depend on arriving
    // through the page tree.
    at = id;
    EXPECT_EQ(Read(*m, grmCurrent, at, &buf), grrError) << c.What;
    if (c.Offset == 8) {
      // Refused with the page's own error, not a bare "not added".
      TABSPageItemID more;
      // A return without an exception fails the test, whatever its value, and the exception's text
      // must carry the page error's number.
      try {
        m->AddRecord(Session, table.Record(8).data(), more);
        ADD_FAILURE() << c.What << ": a record was added to a page of another type";
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("20153"), std::string::npos) << c.What << ": " << e.what();
      }
    }
  }
}

}  // namespace
