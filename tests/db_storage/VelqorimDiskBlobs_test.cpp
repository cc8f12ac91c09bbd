// BLOB values of disk tables: every compression through a database file and
// back, the small / large boundary and page-list placement, shared-page
// entries and their ids, cache handles, and damaged BLOB pages.

#include "db/storage/VelqorimDiskBlobs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "db/storage/VelqorimDiskRecords.h"
#include "db/storage/VelqorimLocalEngine.h"
#include "db/support/DAZArrays.h"
#include "tests/db_storage/NativeError.h"
#include "tests/db_storage/ScratchDatabase.h"

namespace {

constexpr int Session = 0;
constexpr int EngineSession = -2;
// Used both as an index into FieldDefs and as the field's bit number in the record buffer, so it
// has to match the order in which the TBlobTable constructor adds the fields.
constexpr int BlobField = 1;

// Stores the record's modified BLOB values as a change that is kept: the
// record names their new places and their caches are freed.
void StoreBlobs(TVelqorimDiskBlobManager& Blobs, uint8_t* Record) {
  TVelqorimWrittenBlobs written;
  Blobs.WriteBlobs(Session, Record, written);
  Blobs.KeepWrittenBlobs(written);
}

// A table of (id integer, data BLOB) with its record and BLOB managers.
struct TBlobTable {
  explicit TBlobTable(TVelqorimDiskPageManager* Pm, bool Create) : Fields(nullptr) {
    Fields.FieldDefs.AddCreated()->SetFieldDefDataType(aftInteger, 0);
    Fields.FieldDefs.AddCreated()->SetFieldDefDataType(aftBlob, 0);
    // Has to follow both AddCreated calls and come before Records->Init: the buffer sizes passed
    // there and the MemoryOffset values used in Record depend on the finished layout.
    Fields.RecalcFieldOffsets();
    Records = std::make_unique<TVelqorimDiskRecordManager>(Pm, &Fields, 9);
    Records->Init(Fields.FieldDefs.GetMemoryRecordBufferSize(), Fields.FieldDefs.GetDiskRecordBufferSize(),
                  2);
    Blobs = std::make_unique<TVelqorimDiskBlobManager>(Pm, &Fields, Records.get());
    // A table opened on an existing file passes false and gets its page indexes through Load
    // instead.
    if (Create) {
      Records->CreateRecordPageIndex();
      Blobs->CreateBlobPageIndex();
      Pm->ApplyChanges(EngineSession);
    }
  }
  // Builds a zeroed record with the id filled in and the BLOB null: its bit is set and its place
  // is page -1, so there is no stored value until a test puts one in.
  std::vector<uint8_t> Record(int32_t Id) const {
    std::vector<uint8_t> r(Fields.FieldDefs.GetMemoryRecordBufferSize(), 0);
    std::memcpy(r.data() + Fields.FieldDefs[0]->MemoryOffset, &Id, 4);
    SetBitInBuffer(true, BlobField, r.data());
    const TABSPageItemID none{-1, 0};
    std::memcpy(r.data() + Fields.FieldDefs[BlobField]->MemoryOffset, &none, sizeof none);
    return r;
  }
  void Save(TMemoryStream& Metadata) const {
    Records->SaveMetadata(Metadata);
    Blobs->SaveMetadata(Metadata);
  }
  // Reads in the order Save wrote, records first and then BLOBs, after going back to the start of
  // the stream. The record count comes from the caller and is set once the metadata is in.
  void Load(TMemoryStream& Metadata, int64_t RecordCount) {
    Metadata.Seek(0, soBeginning);
    Records->LoadMetadata(Metadata);
    Blobs->LoadMetadata(Metadata);
    Records->RecordCount = RecordCount;
  }
  // Stores Bytes (as they would come from a compressed stream) in the record's field.
  TABSPageItemID Store(std::vector<uint8_t>& Record, const std::vector<uint8_t>& Bytes) {
    // Only the last number, the byte count, is taken from Bytes. The other two are arbitrary,
    // which works because Stored hands back the raw bytes and nothing decompresses them.
    TABSPartialTemporaryBLOBDescriptor d{3, 1000, static_cast<int64_t>(Bytes.size())};
    Blobs->SetDirectBlobInfoFromRecordBuffer(Session, Record.data(), BlobField, d, Bytes.data());
    StoreBlobs(*Blobs, Record.data());
    return Blobs->Location(Record.data(), BlobField);
  }
  // Takes the record by value, so reading and clearing work on a copy and the caller's buffer can
  // still be used to read or delete the value.
  std::vector<uint8_t> Stored(std::vector<uint8_t> Record) {
    TABSPartialTemporaryBLOBDescriptor d{};
    uint8_t* data = nullptr;
    Blobs->GetDirectBlobInfoFromRecordBuffer(Session, Record.data(), BlobField, d, data);
    // The bytes are copied out before the clear below, which can free the cache that data points
    // into.
    std::vector<uint8_t> bytes(data, data + d.CompressedSize);
    Blobs->ClearBlobInRecordBuffer(Record.data(), BlobField, true);
    return bytes;
  }
  // Declared before the managers because they are given its address: members are destroyed in
  // reverse order, so the fields outlive Blobs and Records.
  TVelqorimBaseFieldManager Fields;
  std::unique_ptr<TVelqorimDiskRecordManager> Records;
  std::unique_ptr<TVelqorimDiskBlobManager> Blobs;
};

// Makes repetitive, compressible bytes from nine characters. The i / 13 term shifts the pattern
// every 13 bytes, and the lowest bit is flipped at each multiple of 97, so with seed 0 the first
// byte is 'a' ^ 1, or 0x60.
std::vector<uint8_t> Text(size_t Size, unsigned Seed) {
  std::vector<uint8_t> v(Size);
  for (size_t i = 0; i < Size; ++i)
    v[i] = static_cast<uint8_t>("abcdefgh "[(i * 7 + Seed + i / 13) % 9] ^ (i % 97 == 0));
  return v;
}

// Makes bytes that depend only on size and seed, so a test can build the expected value again
// instead of keeping it. With seed 1, index 0 gives 17 >> 3 = 2 and index 1 gives 148 >> 3 = 18.
std::vector<uint8_t> Bytes(size_t Size, unsigned Seed) {
  std::vector<uint8_t> v(Size);
  for (size_t i = 0; i < Size; ++i) v[i] = static_cast<uint8_t>((i * 131 + Seed * 17) >> 3);
  return v;
}

TEST(VelqorimDiskBlobs, EveryCompressionRoundTripsThroughTheFile) {
  TScratchDatabase db;  // 984 data bytes a page: small below 960 stored bytes
  struct TValue {
    std::vector<uint8_t> Data;
    TABSBLOBDescriptor Descriptor;
  };
  std::map<int32_t, TValue> stored;
  TMemoryStream metadata;
  {
    // The enclosing block destroys this table before db.Reopen(), since its managers were given
    // the raw db.Pm pointer. The second table below asks for that pointer again.
    TBlobTable table(db.Pm.get(), true);
    int32_t id = 0;
    for (const auto algorithm : {acaNone, acaZLIB, acaBZIP, acaPPM})
      for (const size_t size : {size_t{0}, size_t{50}, size_t{900}, size_t{30000}}) {
        TABSBLOBDescriptor d;
        d.CompressionAlgorithm = algorithm;
        d.CompressionMode = algorithm == acaNone ? 0 : 1;
        d.BlockSize = 4096;  // several blocks for the large values
        TVelqorimLocalBLOBStream stream(std::make_unique<TABSMemoryStream>(), d, true, nullptr, bomWrite,
                                        BlobField);
        const auto data = Text(size, static_cast<unsigned>(id));
        if (size > 0) stream.WriteBuffer(data.data(), static_cast<int64_t>(size));
        // The empty value skips WriteBuffer, so the flag is set by hand to make all sizes take the
        // same path.
        stream.SetModified(true);
        auto record = table.Record(id);
        table.Blobs->CopyBlobFromStreamToRecordBuffer(record.data(), BlobField, stream);
        // A value of no bytes ends up as null: the bit that Record set stays on for size 0 and is
        // cleared for the other sizes.
        EXPECT_EQ(GetBitInBuffer(BlobField, record.data()), size == 0);
        // Has to come before AddRecord, which is given the buffer: by then the buffer must name
        // the place where the value was written.
        StoreBlobs(*table.Blobs, record.data());
        TABSPageItemID rid;
        ASSERT_TRUE(table.Records->AddRecord(Session, record.data(), rid));
        stored[id++] = {data, stream.Compressed().BLOBDescriptor()};
      }
    EXPECT_EQ(table.Blobs->CacheCount(), 0);
    table.Save(metadata);
    db.Pm->ApplyChanges(Session);
  }
  db.Reopen();
  TBlobTable table(db.Pm.get(), false);
  table.Load(metadata, static_cast<int64_t>(stored.size()));
  auto record = table.Record(0);
  TABSNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = record.data();
  size_t seen = 0;
  for (table.Records->GetRecordBuffer(Session, nav); nav.GetRecordResult == grrOK;
       table.Records->GetRecordBuffer(Session, nav), ++seen) {
    int32_t id;
    std::memcpy(&id, record.data() + table.Fields.FieldDefs[0]->MemoryOffset, 4);
    // Records are matched by id and not by the order in which they come back. An id that was not
    // stored makes at() throw.
    const TValue& want = stored.at(id);
    TABSBLOBDescriptor d = want.Descriptor;
    TABSMemoryStream bytes;
    table.Blobs->CopyBlobFromRecordBufferToStream(Session, record.data(), BlobField, d, bytes);
    // The value was only read, so its cache may go without forcing. The CacheCount check after the
    // loop depends on this.
    table.Blobs->ClearBlobInRecordBuffer(record.data(), BlobField, false);
    ASSERT_EQ(d.UncompressedSize, static_cast<int64_t>(want.Data.size())) << id;
    if (want.Data.empty()) continue;
    EXPECT_EQ(d.NumBlocks, want.Descriptor.NumBlocks);
    // The copied stream holds this value alone, from offset 0, so the descriptor must not point
    // further in.
    d.StartPosition = 0;
    TABSCompressedBLOBStream back(bytes, d, false);
    std::vector<uint8_t> got(want.Data.size());
    back.ReadBuffer(got.data(), static_cast<int64_t>(got.size()));
    EXPECT_EQ(got, want.Data) << "value " << id;
  }
  EXPECT_EQ(seen, stored.size());
  EXPECT_EQ(table.Blobs->CacheCount(), 0);

  // Emptied, no shared BLOB page is left listed.
  table.Blobs->Empty(Session);
  int32_t page;
  // One byte is the smallest request, so any shared page still listed with room would be found.
  EXPECT_FALSE(table.Blobs->BlobPageIndex().FindPageForNewBlob(Session, 1, page));
}

TEST(VelqorimDiskBlobs, SmallLargeBoundaryAndPageList) {
  TScratchDatabase db(4096);  // 4056 data bytes a page
  TBlobTable table(db.Pm.get(), true);
  // Reads where a large value's page list starts: page at 22, offset at 26 and entry count at 28
  // of the first page. These fields end at byte 32, which leaves 4056 - 32 = 4024 bytes for data
  // on that page.
  auto head = [&](int32_t PageNo) {
    TVelqorimPageHolder p(*db.Pm, db.Pm->GetPage(Session, PageNo, ptTableBlob));
    int32_t listPage, count;
    uint16_t offset;
    std::memcpy(&listPage, p->PageData() + 22, 4);
    std::memcpy(&offset, p->PageData() + 26, 2);
    std::memcpy(&count, p->PageData() + 28, 4);
    return std::tuple{listPage, int{offset}, count};
  };
  struct TCase {
    size_t Size;
    bool Large;
    int ListOffset;  // -1: not large
    int ListCount;
    bool ListOnOwnPage;
  };
  // A shared page loses 2 bytes to its entry count and 22 to the entry's header, so 4056 - 24 =
  // 4032 is the first size stored as large. The last case fills three pages and puts 4050 bytes on
  // a fourth, leaving 6 bytes there for the list.
  const TCase cases[] = {
      {4031, false, -1, 0, false},
      {4032, true, 8, 2, false},                       // 4024 bytes, then 8 and the list after them
      {4024 + 4056, true, 0, 2, true},                 // data ends at a page end
      {4024 + 4056 * 2 + 4050, true, 4050, 4, false},  // one entry fits; the list goes on on a chained page
  };
  std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> records;
  for (const auto& c : cases) {
    auto record = table.Record(1);
    const auto data = Bytes(c.Size, static_cast<unsigned>(c.Size));
    const TABSPageItemID at = table.Store(record, data);
    const int32_t first = at.PageNo;
    EXPECT_EQ(at.PageItemNo == VelqorimLargeBlobItemNo, c.Large) << c.Size;
    if (c.Large) {
      const auto [listPage, offset, count] = head(first);
      EXPECT_EQ(offset, c.ListOffset) << c.Size;
      EXPECT_EQ(count, c.ListCount) << c.Size;
      if (c.ListOnOwnPage) {
        EXPECT_NE(listPage, first) << c.Size;
      }
    }
    EXPECT_EQ(table.Stored(record), data) << c.Size;
    records.push_back({record, data});
  }
  // Freeing the large values gives back every page they took.
  auto* session = db.Pm->FindSession(Session);
  // Starts at 1 because the first record is the small value, which has no pages of its own.
  for (size_t i = 1; i < records.size(); ++i) {
    const size_t before = session->RemovedPageNumbers.size();
    table.Blobs->DeleteBlob(Session, records[i].first.data(), BlobField);
    // Data pages plus any page used only by the list: 4032 bytes take 2 pages with the list behind
    // the data, 8080 take 2 + 1, and 16186 take 4 and one chained list page.
    const size_t expected = i == 1 ? 2 : i == 2 ? 3 : 4 + 1;
    EXPECT_EQ(session->RemovedPageNumbers.size() - before, expected) << cases[i].Size;
  }
}

TEST(VelqorimDiskBlobs, SharedPageEntriesAndIds) {
  TScratchDatabase db(8192);
  TBlobTable table(db.Pm.get(), true);
  auto a = table.Record(1), b = table.Record(2);
  const TABSPageItemID first = table.Store(a, Bytes(100, 1));
  const TABSPageItemID second = table.Store(b, Bytes(200, 2));
  const int32_t firstPage = first.PageNo, secondPage = second.PageNo;
  ASSERT_EQ(firstPage, secondPage);
  // Each entry is counted with its 22-byte header, which makes 344 here.
  EXPECT_EQ(table.Blobs->BlobPageIndex().GetBlobPageAllocatedSpace(Session, firstPage), 100 + 22 + 200 + 22);
  // Deleting the first moves the second down; its id still finds it.
  table.Blobs->DeleteBlob(Session, a.data(), BlobField);
  EXPECT_EQ(table.Stored(b), Bytes(200, 2));
  table.Blobs->DeleteBlob(Session, b.data(), BlobField);
  // With its last entry gone the page is no longer in the index, which answers -1, and the page
  // itself is given back.
  EXPECT_EQ(table.Blobs->BlobPageIndex().GetBlobPageAllocatedSpace(Session, firstPage), -1);
  const auto* session = db.Pm->FindSession(Session);
  EXPECT_EQ(session->RemovedPageNumbers.back(), firstPage);

  // Ids: from the entry count on, never 255.
  TVelqorimPageHolder page(*db.Pm, db.Pm->AddPage(Session, ptTableBlob));
  TVelqorimSmallBlobPage view(page.Get());
  TVelqorimDiskBlobCache empty;
  TABSPageItemID id;
  for (int i = 0; i < 4; ++i) view.AddBlob(empty, id);
  int size = 0;
  // Leaves ids 0, 1 and 3. The search for a new id starts at the entry count, 3, finds it taken
  // and gives 4, so the gap at 2 is not filled. The size returned is the bare header, as the entry
  // has no data.
  view.DeleteBlob({page->PageNo, 2}, size);
  EXPECT_EQ(size, 22);
  EXPECT_EQ(view.GetNewBlobID(), 4);  // ids 0, 1, 3 and 3 entries
  EXPECT_EQ(NativeErrorOf([&] { view.DeleteBlob({page->PageNo, 2}, size); }), 20171);
  // Takes the page to 303 entries, past the point where a plain count would reach 255. At 22 bytes
  // each they need 6666 bytes, which the 8192-byte page can hold.
  for (int i = 0; i < 300; ++i) {
    view.AddBlob(empty, id);
    ASSERT_NE(id.PageItemNo, VelqorimAmbiguousBlobItemNo);
  }
}

TEST(VelqorimDiskBlobs, CacheHandlesOfCopiedBuffersGoStale) {
  TScratchDatabase db;
  TBlobTable table(db.Pm.get(), true);
  auto a = table.Record(1);
  const auto data = Bytes(10, 3);
  TABSPartialTemporaryBLOBDescriptor d{1, 10, 10};
  table.Blobs->SetDirectBlobInfoFromRecordBuffer(Session, a.data(), BlobField, d, data.data());
  // Copies the cache handle along with the record, so two buffers refer to one cache and only one
  // of them is updated when it is freed.
  auto copy = a;
  EXPECT_NE(table.Blobs->Cache(copy.data(), BlobField), nullptr);
  StoreBlobs(*table.Blobs, a.data());  // stores and frees the cache
  EXPECT_EQ(table.Blobs->Cache(copy.data(), BlobField), nullptr);
  auto c = table.Record(2);
  table.Blobs->SetDirectBlobInfoFromRecordBuffer(Session, c.data(), BlobField, d,
                                                 data.data());  // same slot again
  // The slot is in use again, now for the other record's value. The old handle must not find it,
  // so a slot number alone is not enough to identify a cache.
  EXPECT_EQ(table.Blobs->Cache(copy.data(), BlobField), nullptr);
  EXPECT_EQ(NativeErrorOf([&] { table.Blobs->CheckCachesReleased(); }), 20150);
  table.Blobs->ClearBlobInRecordBuffer(c.data(), BlobField, false);  // modified: kept
  EXPECT_EQ(table.Blobs->CacheCount(), 1);
  table.Blobs->ClearBlobInRecordBuffer(c.data(), BlobField, true);
  EXPECT_EQ(table.Blobs->CacheCount(), 0);
}

TEST(VelqorimDiskBlobs, DamagedPagesAreErrorsNotAllocations) {
  TScratchDatabase db(4096);
  TBlobTable table(db.Pm.get(), true);
  auto small = table.Record(1), large = table.Record(2);
  const TABSPageItemID s = table.Store(small, Bytes(100, 1));
  const TABSPageItemID l = table.Store(large, Bytes(9000, 2));
  // Writes as many bytes as Value's type has, so the caller's cast has to match the width of the
  // field on the page.
  auto patch = [&](int32_t PageNo, int Offset, auto Value) {
    TVelqorimPageHolder p(*db.Pm, db.Pm->GetPage(Session, PageNo, ptTableBlob));
    std::memcpy(p->PageData() + Offset, &Value, sizeof Value);
    p->IsDirty = true;
  };
  struct TCase {
    const char* What;
    bool Large;
    int Offset;
    int64_t Value;
  };
  // In a shared page the first entry follows the 2-byte count and has its size 6 bytes in, hence 2
  // + 6. A large value's header starts the page, so its size is at 6. The 9000 stored bytes use
  // three pages, which hold at most 4024 + 2 * 4056 = 12136.
  const TCase cases[] = {
      {"small entry size beyond the page", false, 2 + 6, int64_t{1} << 40},
      {"small entry size negative", false, 2 + 6, -5},
      {"entry count beyond the entries", false, 0, 60000},
      {"large size beyond the list", true, 6, int64_t{1} << 40},
      {"large list count beyond the file", true, 28, 0x7FFFFFF0},
  };
  for (const auto& c : cases) {
    const int32_t page = c.Large ? l.PageNo : s.PageNo;
    // Keeps the page's data so that it can be put back after the case. Each case then starts from
    // an undamaged page, and the large value still reads correctly at the end.
    std::vector<uint8_t> keep(4096);
    {
      TVelqorimPageHolder p(*db.Pm, db.Pm->GetPage(Session, page, ptTableBlob));
      std::memcpy(keep.data(), p->PageData(), 4056);
    }
    // A copy, because the entry count case overwrites the place stored in the record.
    auto record = c.Large ? large : small;
    if (c.Offset == 0) {
      // Looking for an id the page does not hold walks every counted entry.
      patch(page, c.Offset, static_cast<uint16_t>(c.Value));
      const TABSPageItemID missing{s.PageNo, 9};
      std::memcpy(record.data() + table.Fields.FieldDefs[BlobField]->MemoryOffset, &missing, sizeof missing);
    } else if (c.Offset == 28) {
      // Cast to four bytes: the eight bytes of c.Value would run past the header into the value's
      // data.
      patch(page, c.Offset, static_cast<int32_t>(c.Value));
    } else {
      patch(page, c.Offset, c.Value);
    }
    EXPECT_EQ(NativeErrorOf([&] { table.Stored(record); }), 20294) << c.What;
    {
      TVelqorimPageHolder p(*db.Pm, db.Pm->GetPage(Session, page, ptTableBlob));
      std::memcpy(p->PageData(), keep.data(), 4056);
    }
  }
  EXPECT_EQ(table.Stored(large), Bytes(9000, 2));
}

}  // namespace
