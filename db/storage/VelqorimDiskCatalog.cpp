/*
 * Keeps the database's own bookkeeping (the system directory, the table list and the session
 * slots) in page-files, which are chains of pages linked by NextPageNo with a short header at the
 * start of the first page's data. The transacted kind goes through cached pages under a session id
 * and rewrites its content as a whole, compressed if asked. The direct kind reads, writes and
 * locks single bytes in place, using a page list that OpenFile builds. Directory and table list
 * are loaded into vectors, changed in memory and reach the file only when saved. Session slots
 * carry no data: a connection is a lock on one byte, taken while the whole file is locked.
 */
#include "db/storage/VelqorimDiskCatalog.h"

#include <algorithm>
#include <cstring>

#include "db/support/DAZExcept.h"
#include "db/support/DAZUnicode.h"

namespace {

// The page-file header as stored at the start of the first page's data.
struct TPageFileHeader {
  // Size counts the bytes stored in the chain and DecompressedSize the content they unpack to; the
  // two are equal for plain content in a transacted file.
  int32_t Size = 0;
  int32_t DecompressedSize = 0;
  uint8_t Algorithm = 0;

  // The fields are copied one by one because they are packed on disk, with the first integer at
  // the odd offset 1, so the struct cannot be laid over the page. Byte 0 holds the header's length
  // and is not needed here.
  static TPageFileHeader DecodeFrom(const uint8_t* Src) {
    TPageFileHeader h;
    std::memcpy(&h.Size, Src + 1, 4);
    std::memcpy(&h.DecompressedSize, Src + 5, 4);
    h.Algorithm = Src[9];
    return h;
  }
  void EncodeTo(uint8_t* Dst) const {
    Dst[0] = VelqorimPageFileHeaderSize;
    std::memcpy(Dst + 1, &Size, 4);
    std::memcpy(Dst + 5, &DecompressedSize, 4);
    Dst[9] = Algorithm;
  }
};

// Pages of a page-file holding Size content bytes.
int PagesFor(int64_t Size, int DataSize) {
  // Rounds up, with the header counted as part of the first page. Taking a 10-byte header and 4000
  // data bytes a page, 3990 bytes fit one page and 3991 need two. Size 0 still gives 1, so a
  // page-file has at least its first page.
  return static_cast<int>((Size + VelqorimPageFileHeaderSize + DataSize - 1) / DataSize);
}

// Region reads, writes and byte locks count offsets from the start of the page, not of its data,
// so the direct-access code adds this to each data offset.
constexpr uint16_t PageHeaderBytes = sizeof(TVelqorimDiskPageHeader);

// The content size of a catalogue page-file. The catalogue is always stored
// plain, so compressed content is a damaged file and is never sized by its
// claimed decompressed length.
int32_t PlainContentSize(TVelqorimInternalDBTransactedAccessFile& File) {
  int32_t size = 0, decompressed = 0;
  TABSCompressionAlgorithm algorithm = acaNone;
  bool changed = false;
  File.GetFileSize(VelqorimSystemSessionID, size, decompressed, algorithm, changed, true);
  // Past this check GetFileSize has already verified that both sizes are equal and no larger than
  // the file's pages can hold, so callers may allocate a buffer of the returned length.
  if (algorithm != acaNone) throw EABSException(20237, "Invalid database format");
  return decompressed;
}

}  // namespace

// ---------------------------------------------------------------------------
// Transacted page-file

void TVelqorimInternalDBTransactedAccessFile::CheckOpened(const char* Operation) const {
  if (FStartPageNo == -1)
    throw EABSException(30389, "Cannot perform this operation (%s) on closed internal file",
                        {String(Operation)});
}

// A new file is a single page with an all-zero header, meaning empty plain content. FStartPageNo
// is set last, so the object still counts as closed when no page could be added.
void TVelqorimInternalDBTransactedAccessFile::CreateFile(int SessionID) {
  if (FStartPageNo != -1)
    throw EABSException(30383, "Cannot create Internal file. File already exists. StartPageNo=%d",
                        {FStartPageNo});
  TVelqorimPage* page = LPageManager->AddPage(SessionID, FPageTypeID);
  TVelqorimPageHolder hold(*LPageManager, page);
  TPageFileHeader{}.EncodeTo(page->PageData());
  FStartPageNo = page->PageNo;
}

void TVelqorimInternalDBTransactedAccessFile::DeleteFile(int SessionID, int32_t StartPageNo) {
  // Passing -1 deletes the file this object already has; any other number replaces it first.
  if (StartPageNo != -1) FStartPageNo = StartPageNo;
  int32_t pageNo = FStartPageNo;
  // The limit is taken once, before pages are removed. With a page count of 10, eleven links are
  // followed and the twelfth raises the error.
  for (int64_t left = int64_t{LPageManager->GetPageCount()} + 1; pageNo != -1; --left) {
    // A chain that loops back is a damaged file, not a reason to run forever.
    if (left <= 0)
      throw EABSException(20300, "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
                          {static_cast<int>(LPageManager->GetPageCount())});
    int32_t next = -1;
    {
      // The link has to be copied out while the page is held, and the inner scope gives the page
      // back before RemovePage is called for it.
      TVelqorimPageHolder page(*LPageManager, LPageManager->GetPage(SessionID, pageNo, FPageTypeID));
      next = page->PageHeader()->NextPageNo;
    }
    LPageManager->RemovePage(SessionID, pageNo);
    pageNo = next;
  }
  // Marks the object closed, so CreateFile can be called on it again.
  FStartPageNo = -1;
}

void TVelqorimInternalDBTransactedAccessFile::InitFileHeader(int SessionID) {
  if (FStartPageNo == -1) throw EABSException(20301, "Invalid page number");
  // The flag belongs to the page manager, which other code shares, so its former value is put back
  // on the normal path as well as after an exception.
  const bool ignore = LPageManager->IgnoreCRCErrors;
  LPageManager->IgnoreCRCErrors = true;
  try {
    TVelqorimPageHolder page(*LPageManager, LPageManager->GetPage(SessionID, FStartPageNo, 255));
    // The type is set after InitHeader so that the reset cannot overwrite it; later GetPage calls
    // ask for this page by FPageTypeID.
    page->InitHeader();
    page->PageHeader()->PageType = FPageTypeID;
    TPageFileHeader h = TPageFileHeader::DecodeFrom(page->PageData());
    h.Size = 0;
    h.Algorithm = acaNone;
    h.EncodeTo(page->PageData());
    page->IsDirty = true;
  } catch (...) {
    LPageManager->IgnoreCRCErrors = ignore;
    throw;
  }
  LPageManager->IgnoreCRCErrors = ignore;
}

TVelqorimPage* TVelqorimInternalDBTransactedAccessFile::ChainPage(int SessionID, int Index,
                                                                  bool SynchronizeAllowed) {
  // Follows Index links from the first page, so Index 0 is the first page itself and Index 2 reads
  // two headers on the way. Only one page is held at a time. The returned page is borrowed: the
  // caller must give it back, through a holder or PutPage.
  int32_t pageNo = FStartPageNo;
  for (int link = 0; link < Index; ++link) {
    TVelqorimPageHolder page(*LPageManager,
                             LPageManager->GetPage(SessionID, pageNo, FPageTypeID, SynchronizeAllowed));
    pageNo = page->PageHeader()->NextPageNo;
    if (pageNo == -1)
      throw EABSException(
          20300, "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
          {link + 1});
  }
  return LPageManager->GetPage(SessionID, pageNo, FPageTypeID, SynchronizeAllowed);
}

void TVelqorimInternalDBTransactedAccessFile::GetFileSize(int SessionID, int32_t& Size,
                                                          int32_t& DecompressedSize,
                                                          TABSCompressionAlgorithm& Algorithm,
                                                          bool& FileWasChanged, bool SynchronizeAllowed) {
  CheckOpened("GetSize");
  TVelqorimPageHolder page(*LPageManager,
                           LPageManager->GetPage(SessionID, FStartPageNo, FPageTypeID, SynchronizeAllowed));
  const TPageFileHeader h = TPageFileHeader::DecodeFrom(page->PageData());
  // A header that cannot be true is a damaged file, never a size to allocate
  // or a chain to follow: plain content is as long as it was before
  // compression, and no content is longer than the file's pages hold.
  const int64_t needed = LPageManager->PageOffset(0) +
                         (int64_t{std::max(h.Size, 0)} + LPageManager->PageDataSize() - 1) /
                             LPageManager->PageDataSize() * LPageManager->PageSize();
  // The whole pages the database file has room for set the upper limit. With 4000 data bytes a
  // page, a header claiming 9000 bytes is refused when the file has two pages, since they hold at
  // most 8000.
  const int64_t pages = (LPageManager->DatabaseFile().SizeAtLeast(needed) - LPageManager->PageOffset(0)) /
                        LPageManager->PageSize();
  // The algorithm byte is range-checked here before it is cast to the enumeration below, so
  // callers get only known values.
  if (h.Size < 0 || h.DecompressedSize < 0 || h.Algorithm > acaPPM ||
      (h.Algorithm == acaNone && h.Size != h.DecompressedSize) ||
      h.Size > pages * LPageManager->PageDataSize())
    throw EABSException(20189, "Table file decompression error. Possible table corruption (%s)",
                        {String("invalid page-file header")});
  Size = h.Size;
  DecompressedSize = h.DecompressedSize;
  Algorithm = static_cast<TABSCompressionAlgorithm>(h.Algorithm);
  FileWasChanged = page->Reloaded;
}

int32_t TVelqorimInternalDBTransactedAccessFile::GetSize(int SessionID) {
  int32_t size = 0, decompressed = 0;
  TABSCompressionAlgorithm algorithm = acaNone;
  bool changed = false;
  GetFileSize(SessionID, size, decompressed, algorithm, changed, true);
  // For a compressed file this is the length after unpacking, which is the most that ReadFile will
  // deliver, not the space taken in the chain.
  return decompressed;
}

void TVelqorimInternalDBTransactedAccessFile::SetFileSize(int SessionID, int32_t NewSize,
                                                          int32_t DecompressedSize,
                                                          TABSCompressionAlgorithm Algorithm) {
  // Makes the chain as long as NewSize needs and then records the sizes; content bytes are not
  // touched. NewSize is the stored length and decides the page count, while DecompressedSize is
  // only noted in the header.
  CheckOpened("SetSize");
  if (NewSize < 0) throw EABSException(20300, "Invalid table file size %d", {NewSize});
  const int dataSize = LPageManager->PageDataSize();
  int32_t stored = 0;
  {
    TVelqorimPageHolder first(*LPageManager, LPageManager->GetPage(SessionID, FStartPageNo, FPageTypeID));
    stored = TPageFileHeader::DecodeFrom(first->PageData()).Size;
  }
  // A negative stored size tells nothing about the chain. Using NewSize in its place makes both
  // counts equal, so no page is added or removed.
  const int oldCount = PagesFor(stored < 0 ? NewSize : stored, dataSize);
  const int newCount = PagesFor(NewSize, dataSize);
  // With a 10-byte header and 4000 data bytes a page, going from 3000 to 9000 bytes raises the
  // count from 1 to 3, so two pages are linked behind the present last one.
  if (newCount > oldCount) {
    TVelqorimPage* last = ChainPage(SessionID, oldCount - 1, true);
    for (int i = oldCount; i < newCount; ++i) {
      TVelqorimPage* added = nullptr;
      try {
        added = LPageManager->AddPage(SessionID, FPageTypeID);
      } catch (...) {
        // The page held passes from link to link, so no holder is used. When AddPage throws, the
        // last page is the only one still borrowed and must be given back here.
        LPageManager->PutPage(last);
        throw;
      }
      last->PageHeader()->NextPageNo = added->PageNo;
      last->IsDirty = true;
      LPageManager->PutPage(last);
      last = added;
    }
    LPageManager->PutPage(last);
  } else if (newCount < oldCount) {
    // The tail is cut off and its pages given back, so a shrunk file keeps no
    // orphans that a later growth would skip over.
    int32_t next = -1;
    {
      // The new last page is unlinked from the tail before any tail page is removed, so the kept
      // chain does not point at a removed page. PagesFor is never below 1, which keeps newCount -
      // 1 a valid index.
      TVelqorimPageHolder last(*LPageManager, ChainPage(SessionID, newCount - 1, true));
      next = last->PageHeader()->NextPageNo;
      last->PageHeader()->NextPageNo = -1;
      last->IsDirty = true;
    }
    // Stops early at -1 when the chain is shorter than the old header said.
    for (int i = newCount; i < oldCount && next != -1; ++i) {
      int32_t after = -1;
      {
        TVelqorimPageHolder page(*LPageManager, LPageManager->GetPage(SessionID, next, FPageTypeID));
        after = page->PageHeader()->NextPageNo;
      }
      LPageManager->RemovePage(SessionID, next);
      next = after;
    }
  }
  // The header is written last. If adding a page throws, it still names the old size, which the
  // first pages of the chain still cover.
  TVelqorimPageHolder first(*LPageManager, LPageManager->GetPage(SessionID, FStartPageNo, FPageTypeID));
  TPageFileHeader{NewSize, DecompressedSize, static_cast<uint8_t>(Algorithm)}.EncodeTo(first->PageData());
  first->IsDirty = true;
}

void TVelqorimInternalDBTransactedAccessFile::WriteFile(int SessionID, const void* Buffer, int32_t Count,
                                                        TABSCompressionAlgorithm Algorithm,
                                                        int CompressionMode) {
  // Replaces the whole content: it compresses if asked, fits the chain to the stored size, then
  // copies page by page. From here on size means stored bytes and Count the caller's bytes, which
  // go into the header as DecompressedSize.
  CheckOpened("WriteFile");
  std::vector<uint8_t> compressed;
  const uint8_t* content = static_cast<const uint8_t*>(Buffer);
  int32_t size = Count;
  if (Algorithm != acaNone) {
    if (!CompressBuffer(Algorithm, static_cast<uint8_t>(CompressionMode), Buffer, Count, compressed, size))
      throw EABSException(20187, "Table file compression error");
    content = compressed.data();
  }
  // Has to come before the copy, because the loop below only follows existing links and adds no
  // pages.
  SetFileSize(SessionID, size, Count, Algorithm);
  const int dataSize = LPageManager->PageDataSize();
  int32_t done = 0;
  int offset = VelqorimPageFileHeaderSize;
  int32_t pageNo = FStartPageNo;
  // For size 0 the loop does not run, so an empty list whose data pointer is null can be saved;
  // only the header changes.
  while (done < size && pageNo != -1) {
    TVelqorimPageHolder page(*LPageManager, LPageManager->GetPage(SessionID, pageNo, FPageTypeID));
    // The first page gives up room to the header and later ones are filled from offset 0. With a
    // 10-byte header and 4000 data bytes, 9000 bytes are split into 3990, 4000 and 1010.
    const int32_t part = std::min(size - done, dataSize - offset);
    std::memcpy(page->PageData() + offset, content + done, static_cast<size_t>(part));
    page->IsDirty = true;
    done += part;
    offset = 0;
    pageNo = page->PageHeader()->NextPageNo;
  }
  if (done < size)
    throw EABSException(
        20300, "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
        {PagesFor(done, dataSize)});
}

void TVelqorimInternalDBTransactedAccessFile::ReadFile(int SessionID, void* Buffer, int32_t Count,
                                                       bool SynchronizeAllowed) {
  CheckOpened("ReadFile");
  int32_t size = 0, decompressed = 0;
  TABSCompressionAlgorithm algorithm = acaNone;
  bool changed = false;
  GetFileSize(SessionID, size, decompressed, algorithm, changed, SynchronizeAllowed);
  // Count may be less than the content but not more. The limit is the unpacked length, so it holds
  // for compressed files too.
  if (decompressed < Count || Count < 0)
    throw EABSException(30387, "Cannot Read internal file. FileSize=%d. ReadSize=%d", {decompressed, Count});
  if (algorithm > acaPPM || size < 0)
    throw EABSException(20189, "Table file decompression error. Possible table corruption (%s)",
                        {String("unknown compression")});
  const bool plain = algorithm == acaNone;
  std::vector<uint8_t> work;
  uint8_t* target = static_cast<uint8_t*>(Buffer);
  // Plain content is read straight into the caller's buffer and only as far as asked. Compressed
  // content cannot be unpacked from a part, so all stored bytes are gathered in work first, even
  // for a small Count.
  const int32_t wanted = plain ? Count : size;
  if (!plain) {
    work.resize(static_cast<size_t>(size));
    target = work.data();
  }
  const int dataSize = LPageManager->PageDataSize();
  int32_t done = 0;
  int offset = VelqorimPageFileHeaderSize;
  int32_t pageNo = FStartPageNo;
  while (done < wanted && pageNo != -1) {
    TVelqorimPageHolder page(*LPageManager,
                             LPageManager->GetPage(SessionID, pageNo, FPageTypeID, SynchronizeAllowed));
    const int32_t part = std::min(wanted - done, dataSize - offset);
    std::memcpy(target + done, page->PageData() + offset, static_cast<size_t>(part));
    done += part;
    offset = 0;
    pageNo = page->PageHeader()->NextPageNo;
  }
  if (done < wanted)
    throw EABSException(30388, "Cannot Read % bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d",
                        {wanted, done, wanted});
  if (plain) return;
  std::vector<uint8_t> out;
  int32_t outSize = decompressed;
  // Cleared first so that the text put into the exception below comes from this call and not from
  // an earlier one.
  ClearLastCompressionError();
  // The result must have exactly the length the header names. As Count was checked against that
  // same length, the final copy stays within out.
  if (!DecompressBuffer(algorithm, work.data(), size, out, outSize, decompressed) || outSize != decompressed)
    throw EABSException(20189, "Table file decompression error. Possible table corruption (%s)",
                        {GetLastCompressionError()});
  std::memcpy(Buffer, out.data(), static_cast<size_t>(Count));
}

bool TVelqorimInternalDBTransactedAccessFile::LockFile() {
  CheckOpened("LockFile");
  // The lock sits on the first byte of the first page, and the page manager's answer is returned
  // without retrying. Every process must use this same byte for the lock to exclude the others.
  return LPageManager->LockPageByte(FStartPageNo, 0);
}

bool TVelqorimInternalDBTransactedAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  return LPageManager->UnlockPageByte(FStartPageNo, 0);
}

// ---------------------------------------------------------------------------
// Direct-access page-file

void TVelqorimInternalDBDirectAccessFile::CheckOpened(const char* Operation) const {
  if (FStartPageNo == -1)
    throw EABSException(20156, "Cannot perform this operation (%s) on closed internal file",
                        {String(Operation)});
}

void TVelqorimInternalDBDirectAccessFile::CreateFile(int32_t Size) {
  if (FStartPageNo != -1)
    throw EABSException(20157, "Cannot create Internal file. File already exists. StartPageNo=%d",
                        {FStartPageNo});
  const int count = PagesFor(Size, LPageManager->PageDataSize());
  TVelqorimPage* first = LPageManager->AddPage(VelqorimSystemSessionID, FPageTypeID);
  // Encryption is switched off page by page, here for the first and in the loop for the rest; a
  // page added to this kind of file anywhere else needs the same.
  first->EncryptionEnabled = false;
  // DecompressedSize stays 0, since this class reads only the size field. GetFileSize of the
  // transacted class would refuse such a header for a Size above 0, so the two kinds cannot be
  // opened as each other.
  TPageFileHeader{Size, 0, 0}.EncodeTo(first->PageData());
  FStartPageNo = first->PageNo;
  TVelqorimPage* last = first;
  try {
    for (int i = 1; i < count; ++i) {
      TVelqorimPage* added = LPageManager->AddPage(VelqorimSystemSessionID, FPageTypeID);
      added->EncryptionEnabled = false;
      // The link is written while the previous page is still held; after PutPage it may no longer
      // be touched through this pointer.
      last->PageHeader()->NextPageNo = added->PageNo;
      LPageManager->PutPage(last);
      last = added;
    }
  } catch (...) {
    LPageManager->PutPage(last);
    throw;
  }
  LPageManager->PutPage(last);
  FFileSize = Size;
}

TVelqorimDiskPageHeader TVelqorimInternalDBDirectAccessFile::ReadChainHeader(int32_t PageNo) {
  // Cleared because byte 0 is not read and would otherwise be undefined.
  TVelqorimDiskPageHeader h{};
  // From the second byte: the first is the page-file's lock byte.
  LPageManager->ReadPageRegion(reinterpret_cast<uint8_t*>(&h) + 1, PageNo, 1, PageHeaderBytes - 1);
  // Keeps a wrong link from leading into pages of another kind: both OpenFile and DeleteFile stop
  // here before using or removing such a page.
  if (h.PageType != FPageTypeID)
    throw EABSException(20155, "Invalid PageType found: %d but expecting: %d",
                        {int{h.PageType}, int{FPageTypeID}});
  return h;
}

int32_t TVelqorimInternalDBDirectAccessFile::OpenFile(int32_t StartPageNo) {
  if (StartPageNo != -1) FStartPageNo = StartPageNo;
  // The list is built anew on each open, so opening again does not append to the old pages.
  FFilePages.clear();
  const int32_t size = GetSize();
  const int dataSize = LPageManager->PageDataSize();
  if (size < 0)
    throw EABSException(20159, "Seek position bigger then file size. FileSize=%d. Position=%d", {size, 0});
  const int count = PagesFor(size, dataSize);
  int32_t pageNo = FStartPageNo;
  // Reads only the page headers, and as many as the stored size calls for, so that later calls
  // find the page of a position without walking the chain.
  for (int i = 0; i < count && pageNo != -1; ++i) {
    // A chain that loops back is a damaged file, not a reason to run forever.
    if (std::find(FFilePages.begin(), FFilePages.end(), pageNo) != FFilePages.end())
      throw EABSException(
          20300, "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
          {i});
    const TVelqorimDiskPageHeader h = ReadChainHeader(pageNo);
    FFilePages.push_back(pageNo);
    pageNo = h.NextPageNo;
  }
  if (static_cast<int>(FFilePages.size()) < count)
    throw EABSException(
        20300, "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
        {static_cast<int>(FFilePages.size())});
  // In a one-page file everything behind the header can be addressed, whatever the stored size:
  // with 4000 data bytes and a 10-byte header that is 3990, even for a stored size of 200. The
  // return value is the stored size, so the two can differ.
  FFileSize = count == 1 ? dataSize - VelqorimPageFileHeaderSize : size;
  return size;
}

int32_t TVelqorimInternalDBDirectAccessFile::GetSize() {
  CheckOpened("GetSize");
  int32_t size = 0;
  // Reads the file on each call instead of using FFileSize. The size field follows the header's
  // length byte, hence the 1 added to the page header's length.
  LPageManager->ReadPageRegion(&size, FStartPageNo, PageHeaderBytes + 1, 4);
  return size;
}

void TVelqorimInternalDBDirectAccessFile::DeleteFile(int32_t StartPageNo) {
  if (StartPageNo != -1) FStartPageNo = StartPageNo;
  int32_t pageNo = FStartPageNo;
  std::vector<int32_t> seen;
  // A chain that loops back ends the deletion quietly at the first page seen before, as all its
  // pages are removed by then. Each header is read before its page is removed, because the link is
  // lost afterwards.
  while (pageNo != -1 && std::find(seen.begin(), seen.end(), pageNo) == seen.end()) {
    const TVelqorimDiskPageHeader h = ReadChainHeader(pageNo);
    LPageManager->RemovePage(VelqorimSystemSessionID, pageNo);
    seen.push_back(pageNo);
    pageNo = h.NextPageNo;
  }
  CloseFile();
}

void TVelqorimInternalDBDirectAccessFile::Locate(int32_t Position, int& Index, int& Offset) const {
  // A position equal to the file size passes this test, as the end of the file is a valid place to
  // start a transfer of nothing.
  if (Position > FFileSize || Position < 0)
    throw EABSException(20159, "Seek position bigger then file size. FileSize=%d. Position=%d",
                        {FFileSize, Position});
  const int dataSize = LPageManager->PageDataSize();
  // Turns a content position into an entry of FFilePages and an offset from the page's start. With
  // a 10-byte header and 4000 data bytes, position 0 lies 10 bytes into the first page's data, and
  // position 3990 is the first data byte of the second page.
  Index = (Position + VelqorimPageFileHeaderSize) / dataSize;
  Offset = PageHeaderBytes + (Position + VelqorimPageFileHeaderSize) % dataSize;
  // The page list comes with OpenFile; a file only just created has none yet.
  if (Index >= static_cast<int>(FFilePages.size()))
    throw EABSException(20159, "Seek position bigger then file size. FileSize=%d. Position=%d",
                        {FFileSize, Position});
}

template <class Transfer>
void TVelqorimInternalDBDirectAccessFile::Walk(int32_t Count, int32_t Position, Transfer&& Step) {
  // Cuts a range into one piece a page and calls Step for each with the number of bytes already
  // done. With a 10-byte header and 4000 data bytes, 20 bytes from position 3980 become 10 at the
  // end of the first page and 10 at the start of the second. It ends at the last page even when
  // Count is not used up.
  int index = 0, offset = 0;
  Locate(Position, index, offset);
  int32_t done = 0;
  const int pageSize = LPageManager->PageSize();
  while (done < Count && index < static_cast<int>(FFilePages.size())) {
    const int32_t part = std::min(Count - done, pageSize - offset);
    Step(FFilePages[static_cast<size_t>(index)], static_cast<uint16_t>(offset), static_cast<uint16_t>(part),
         done);
    done += part;
    ++index;
    offset = PageHeaderBytes;
  }
}

void TVelqorimInternalDBDirectAccessFile::ReadBuffer(void* Buffer, int32_t Count, int32_t Position) {
  CheckOpened("DirectReadBuffer");
  auto* out = static_cast<uint8_t*>(Buffer);
  Walk(Count, Position, [&](int32_t PageNo, uint16_t Offset, uint16_t Part, int32_t Done) {
    LPageManager->ReadPageRegion(out + Done, PageNo, Offset, Part);
  });
}

void TVelqorimInternalDBDirectAccessFile::WriteBuffer(const void* Buffer, int32_t Count, int32_t Position) {
  CheckOpened("DirectWriteBuffer");
  // The stored size is the limit here, not FFileSize, which is larger for a one-page file. The sum
  // is made in 64 bits so that a large Position and Count cannot wrap round and pass the test.
  const int32_t stored = GetSize();
  if (int64_t{Position} + Count > stored)
    throw EABSException(20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                        {stored, Position, Count});
  const auto* in = static_cast<const uint8_t*>(Buffer);
  Walk(Count, Position, [&](int32_t PageNo, uint16_t Offset, uint16_t Part, int32_t Done) {
    LPageManager->WritePageRegion(in + Done, PageNo, Offset, Part);
  });
}

bool TVelqorimInternalDBDirectAccessFile::LockFile() {
  CheckOpened("LockFile");
  return LPageManager->LockPageByte(FStartPageNo, 0);
}

bool TVelqorimInternalDBDirectAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  return LPageManager->UnlockPageByte(FStartPageNo, 0);
}

bool TVelqorimInternalDBDirectAccessFile::LockByte(int32_t ByteNo) {
  CheckOpened("LockByte");
  // The byte is found as for a read, but only locked; its content plays no part. Content starts
  // behind the page header, so these locks never meet byte 0, which LockFile uses.
  int index = 0, offset = 0;
  Locate(ByteNo, index, offset);
  return LPageManager->LockPageByte(FFilePages[static_cast<size_t>(index)], static_cast<uint16_t>(offset));
}

bool TVelqorimInternalDBDirectAccessFile::UnlockByte(int32_t ByteNo) {
  CheckOpened("UnlockByte");
  int index = 0, offset = 0;
  Locate(ByteNo, index, offset);
  return LPageManager->UnlockPageByte(FFilePages[static_cast<size_t>(index)], static_cast<uint16_t>(offset));
}

bool TVelqorimInternalDBDirectAccessFile::IsByteLocked(int32_t ByteNo) {
  CheckOpened("IsByteLocked");
  int index = 0, offset = 0;
  Locate(ByteNo, index, offset);
  return LPageManager->IsPageByteLocked(FFilePages[static_cast<size_t>(index)],
                                        static_cast<uint16_t>(offset));
}

bool TVelqorimInternalDBDirectAccessFile::IsRegionLocked(int32_t ByteNo, int32_t ByteCount) {
  CheckOpened("IsRegionLocked");
  // An empty range holds no lock, and returning here also keeps its position from being checked.
  if (ByteCount <= 0) return false;
  bool locked = false;
  Walk(ByteCount, ByteNo, [&](int32_t PageNo, uint16_t Offset, uint16_t Part, int32_t) {
    // Once one piece is found locked, the rest are no longer asked about.
    locked = locked || LPageManager->IsPageRegionLocked(PageNo, Offset, Part);
  });
  return locked;
}

// ---------------------------------------------------------------------------
// System directory

void TVelqorimSystemDirectory::CreateDirectory() {
  // Must be the first to take a page that can get the fixed directory number. LoadDirectory has no
  // stored pointer to follow and always opens that number, so any other page makes the database
  // unusable and is an error.
  FHandle.CreateFile(VelqorimSystemSessionID);
  if (FHandle.StartPageNo() != VelqorimSystemDirectoryPageNo)
    throw EABSException(30392, "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.",
                        {FHandle.StartPageNo(), VelqorimSystemDirectoryPageNo});
}

void TVelqorimSystemDirectory::LoadDirectory() {
  FHandle.OpenFile(VelqorimSystemDirectoryPageNo);
  const int32_t size = PlainContentSize(FHandle);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  FHandle.ReadFile(VelqorimSystemSessionID, bytes.data(), size, true);
  // The items are copied as raw bytes, so the struct's layout is the file format and must not
  // change. The division drops trailing bytes that do not fill a whole item.
  FFileList.resize(static_cast<size_t>(size) / sizeof(TVelqorimSystemDirectoryListItem));
  if (!FFileList.empty())
    std::memcpy(FFileList.data(), bytes.data(), FFileList.size() * sizeof(TVelqorimSystemDirectoryListItem));
}

void TVelqorimSystemDirectory::SaveDirectory() {
  // The whole list is written each time, plain, because PlainContentSize refuses a compressed
  // catalogue on loading.
  FHandle.WriteFile(VelqorimSystemSessionID, FFileList.data(),
                    static_cast<int32_t>(FFileList.size() * sizeof(TVelqorimSystemDirectoryListItem)),
                    acaNone, 0);
}

int32_t TVelqorimSystemDirectory::GetFileFirstPageNo(TVelqorimDBFileType FileType) const {
  for (const TVelqorimSystemDirectoryListItem& item : FFileList)
    if (item.FileID == FileType) return item.FirstPageNo;
  // The same value that marks a closed page-file, so it must be tested before being used as a page
  // number.
  return -1;
}

// ---------------------------------------------------------------------------
// Table list

namespace {
AnsiString ItemName(const TVelqorimTableListItem& Item) {
  // The first byte is the name's length and the text follows without a terminator, so the length
  // has to be passed on.
  return AnsiString(reinterpret_cast<const char*>(Item.TableName) + 1, Item.TableName[0]);
}
void SetItemName(TVelqorimTableListItem& Item, const AnsiString& Name) {
  // A longer name is cut to what the length byte can express. After a rename to a shorter name,
  // old bytes may remain behind it; the length keeps them from being read.
  const size_t length = std::min<size_t>(Name.size(), 255);
  Item.TableName[0] = static_cast<uint8_t>(length);
  std::memcpy(Item.TableName + 1, Name.data(), length);
}
}  // namespace

int32_t TVelqorimTableListFile::CreateFile() {
  // Uses a file object of its own and leaves this one unopened. The caller has to keep the
  // returned page number and pass it to OpenFile.
  TVelqorimInternalDBTransactedAccessFile file(LPageManager, ptTableList);
  file.CreateFile(VelqorimSystemSessionID);
  return file.StartPageNo();
}

void TVelqorimTableListFile::OpenFile(int32_t aStartPageNo) {
  if (FHandle) throw EABSException(30393, "Table list file already opened.");
  FHandle = std::make_unique<TVelqorimInternalDBTransactedAccessFile>(LPageManager, ptTableList);
  FHandle->OpenFile(aStartPageNo);
}

void TVelqorimTableListFile::Load() {
  if (!FHandle)
    throw EABSException(30389, "Cannot perform this operation (%s) on closed internal file", {"ReadFile"});
  // Loading replaces the list in memory, so tables added, removed or renamed since the last Save
  // are lost.
  const int32_t size = PlainContentSize(*FHandle);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  FHandle->ReadFile(VelqorimSystemSessionID, bytes.data(), size, true);
  FTableList.resize(static_cast<size_t>(size) / sizeof(TVelqorimTableListItem));
  if (!FTableList.empty())
    std::memcpy(FTableList.data(), bytes.data(), FTableList.size() * sizeof(TVelqorimTableListItem));
}

void TVelqorimTableListFile::Save() {
  if (!FHandle)
    throw EABSException(30389, "Cannot perform this operation (%s) on closed internal file", {"WriteFile"});
  FHandle->WriteFile(VelqorimSystemSessionID, FTableList.data(),
                     static_cast<int32_t>(FTableList.size() * sizeof(TVelqorimTableListItem)), acaNone, 0);
}

int TVelqorimTableListFile::Find(const AnsiString& TableName) const {
  // Names are compared without regard to case. The name sought is cut to 255 bytes just as
  // SetItemName cuts it, so a table created under a 300-byte name is still found by that full
  // name.
  const AnsiString wanted = AnsiUpperCaseText(TableName.substr(0, 255));
  for (size_t i = 0; i < FTableList.size(); ++i)
    if (AnsiUpperCaseText(ItemName(FTableList[i])) == wanted) return static_cast<int>(i);
  return -1;
}

void TVelqorimTableListFile::AddTable(int32_t TableID, const AnsiString& TableName,
                                      int32_t MetadataFilePageNo, int32_t MostUpdatedFilePageNo,
                                      int32_t LocksFilePageNo) {
  if (Find(TableName) >= 0)
    throw EABSException(30395, "Cannot create table. Table '%s' already exists", {AnsiToUTF8(TableName)});
  // Zeroed first so that the unused bytes behind the name are written to the file with a defined
  // value. The entry exists only in memory until Save.
  TVelqorimTableListItem item{};
  SetItemName(item, TableName);
  item.TableID = TableID;
  item.MetaDataFilePageNo = MetadataFilePageNo;
  item.MostUpdatedFilePageNo = MostUpdatedFilePageNo;
  item.LocksFilePageNo = LocksFilePageNo;
  FTableList.push_back(item);
}

void TVelqorimTableListFile::OpenTable(const AnsiString& TableName, int32_t& TableID,
                                       int32_t& MetadataFilePageNo, int32_t& MostUpdatedFilePageNo,
                                       int32_t& LocksFilePageNo) const {
  const int i = Find(TableName);
  if (i < 0) throw EABSException(30396, "Table '%s' not exists.", {AnsiToUTF8(TableName)});
  const TVelqorimTableListItem& item = FTableList[static_cast<size_t>(i)];
  TableID = item.TableID;
  MetadataFilePageNo = item.MetaDataFilePageNo;
  MostUpdatedFilePageNo = item.MostUpdatedFilePageNo;
  LocksFilePageNo = item.LocksFilePageNo;
}

void TVelqorimTableListFile::RemoveTable(const AnsiString& TableName) {
  const int i = Find(TableName);
  if (i < 0) throw EABSException(30405, "Table '%s' not exists.", {AnsiToUTF8(TableName)});
  // Removes only the list entry, and only in memory; the pages of the table's files are not freed
  // here.
  FTableList.erase(FTableList.begin() + i);
}

void TVelqorimTableListFile::RenameTable(const AnsiString& TableName, const AnsiString& NewTableName) {
  const int i = Find(TableName);
  if (i < 0) throw EABSException(30397, "Table '%s' not exists.", {AnsiToUTF8(TableName)});
  // Checked again here, under the catalogue's lock: another process may have
  // taken the name since the caller looked.
  const int taken = Find(NewTableName);
  // Finding the entry itself is no clash, which allows a change of case alone, such as "orders" to
  // "Orders".
  if (taken >= 0 && taken != i)
    throw EABSException(30451, "Table %s already exists", {AnsiToUTF8(NewTableName)});
  SetItemName(FTableList[static_cast<size_t>(i)], NewTableName);
}

void TVelqorimTableListFile::GetTablesList(TStrings& List) {
  // Read afresh so that tables saved by other processes are listed too; unsaved changes of this
  // object are dropped by it.
  Load();
  List.Clear();
  for (const TVelqorimTableListItem& item : FTableList) List.Add(AnsiToUTF8(ItemName(item)));
}

// ---------------------------------------------------------------------------
// Session slots

template <class Operation>
auto TVelqorimActiveSessionsFile::Locked(int UnlockErrorCode, bool Releasing, Operation&& Op) {
  // Runs Op between locking and unlocking the sessions file, trying the lock several times with a
  // delay. UnlockErrorCode tells which operation could not unlock.
  if (!FHandle)
    throw EABSException(20156, "Cannot perform this operation (%s) on closed internal file", {"LockFile"});
  const bool locked = RetryOperation(RetryConfig().ShortLockTryCount, RetryConfig().ShortLockDelayMS,
                                     [this] { return FHandle->LockFile(); });
  // Taking slots, or counting them, needs the file to itself: a single-user
  // connect tests every slot and then takes them all. Letting go of one's own
  // slots tests nothing, and a slot kept for want of the lock would be lost
  // to every process until this one closes the file: that goes on without it.
  if (!locked && !Releasing)
    throw EABSException(20091, "Cannot lock sessions file. Another program holds it; try again");
  auto unlock = [&] {
    // Does nothing when the lock was not obtained, which can only be the case here for a releasing
    // call.
    if (locked && !FHandle->UnlockFile()) throw EABSException(UnlockErrorCode, "Cannot unlock sessions file");
  };
  try {
    // The result is kept until the file is unlocked, so Op must return a value; operations with
    // nothing to report return true.
    auto result = Op();
    // A failure to unlock lands in the catch below, which tries once more before the exception
    // leaves.
    unlock();
    return result;
  } catch (...) {
    unlock();
    throw;
  }
}

int32_t TVelqorimActiveSessionsFile::CreateFile(int32_t aMaxSessionCount) {
  TVelqorimInternalDBDirectAccessFile file(LPageManager, ptActiveSessionList);
  // One byte for each possible session, so the file's size is the number of slots.
  file.CreateFile(aMaxSessionCount);
  return file.StartPageNo();
}

void TVelqorimActiveSessionsFile::OpenFile(int32_t aStartPageNo) {
  FHandle = std::make_unique<TVelqorimInternalDBDirectAccessFile>(LPageManager, ptActiveSessionList);
  FHandle->OpenFile(aStartPageNo);
  // For a one-page file FileSize covers the whole page, so the smaller value gives the slots
  // really created.
  FMaxSessionCount = std::min(FHandle->GetSize(), FHandle->FileSize());
  if (FMaxSessionCount <= 0) throw EABSException(20237, "Invalid database format");
}

int TVelqorimActiveSessionsFile::MultiUserConnect() {
  // Without multi-user mode no slot is locked and the session id is 0; MultiUserDisconnect returns
  // early in the same case, so the two stay matched.
  if (!LPageManager->MultiUser) return 0;
  return Locked(20093, false, [this] {
    // The first byte that can be locked is the session's slot, and its number becomes the session
    // id that MultiUserDisconnect later unlocks.
    for (int slot = 0; slot < FMaxSessionCount; ++slot)
      if (FHandle->LockByte(slot)) return slot;
    throw EABSException(
        20094,
        "Cannot connect session. Maximum connections quantity exceeded or database is open in "
        "single-user mode");
  });
}

void TVelqorimActiveSessionsFile::MultiUserDisconnect(int SessionID) {
  if (!LPageManager->MultiUser) return;
  Locked(20096, true, [&] {
    if (!FHandle->UnlockByte(SessionID)) throw EABSException(20095, "Cannot disconnect session");
    return true;
  });
}

// All slots or none: a slot another process takes midway gives back those
// taken so far.
bool TVelqorimActiveSessionsFile::SingleUserConnect() {
  return Locked(20240, false, [this] {
    // A first look at all slots at once, so that a database in use is turned down before any slot
    // is locked.
    if (FHandle->IsRegionLocked(0, FMaxSessionCount)) return false;
    for (int slot = 0; slot < FMaxSessionCount; ++slot) {
      if (FHandle->LockByte(slot)) continue;
      // Frees only the slots locked by this call: if slot 3 fails, 0, 1 and 2 are unlocked and
      // slot 3 is left to its holder.
      for (int taken = 0; taken < slot; ++taken) FHandle->UnlockByte(taken);
      return false;
    }
    return true;
  });
}

void TVelqorimActiveSessionsFile::SingleUserDisconnect() {
  Locked(20241, true, [this] {
    bool all = true;
    // UnlockByte stands before the && so that it is called for every slot; the other way round,
    // the first failure would leave all later slots locked.
    for (int slot = 0; slot < FMaxSessionCount; ++slot) all = FHandle->UnlockByte(slot) && all;
    if (!all) throw EABSException(20241, "Cannot unlock sessions file");
    return true;
  });
}

int TVelqorimActiveSessionsFile::GetDBFileConnectionsCount() {
  return Locked(30484, false, [this] {
    int count = 0;
    // Counts slots, not processes: several sessions of one program are counted one by one.
    for (int slot = 0; slot < FMaxSessionCount; ++slot) count += FHandle->IsByteLocked(slot) ? 1 : 0;
    return count;
  });
}
