/*
 * Hands out and takes back the pages of a database file, tracking them in two kinds of map page
 * stored in the file itself. A PFS page has one bit per page; an EAM page has two bits per extent,
 * a summary worked out from the PFS bits, so the PFS bit must be changed first. Taking and freeing
 * a page both run under the header lock: the counts are read from the header, the maps and counts
 * change, and the counts go back before the lock is released. Map pages are read from the file for
 * each use, so a change must be saved before another step reads the same page.
 */
#include "db/storage/VelqorimFreeSpace.h"

#include <algorithm>
#include <cstring>

#include "db/support/DAZExcept.h"

namespace {
constexpr int PageHeaderSize = static_cast<int>(sizeof(TVelqorimDiskPageHeader));
}

// A map page read from the file for one use; written back only when changed.
class TVelqorimDatabaseFreeSpaceManager::TMapPage {
 public:
  TMapPage(TVelqorimFreeSpaceHost& Host, int32_t PageNo, uint16_t PageType, int TypeErrorCode)
      : FHost(Host), FPageNo(PageNo), FBuffer(static_cast<size_t>(Host.PageSize())) {
    FHost.ReadPageDirect(PageNo, FBuffer.data());
    FOriginal = FBuffer;
    CheckPageType(Header().PageType, PageType, TypeErrorCode);
  }
  // A new map page of PageType with data byte 0 = 1.
  TMapPage(TVelqorimFreeSpaceHost& Host, int32_t PageNo, uint16_t PageType)
      : FHost(Host), FPageNo(PageNo), FBuffer(static_cast<size_t>(Host.PageSize())) {
    TVelqorimDiskPageHeader& h = Header();
    std::memcpy(h.Signature, VelqorimPageSignature, sizeof VelqorimPageSignature);
    h.PageType = PageType;
    h.NextPageNo = -1;
    h.ObjectID = -1;
    h.RecordID = {-1, 0};
    // In a PFS page this is the bit of the PFS page itself; in an EAM page it gives the first
    // extent the value 1, in use with room left.
    Data()[0] = 1;
    FOriginal.assign(FBuffer.size(), 0xFF);  // always written
  }
  // Nothing is saved on destruction: a change not followed by Save is lost.
  void Save() {
    if (FBuffer != FOriginal) FHost.WritePageDirect(FPageNo, FBuffer.data());
    FOriginal = FBuffer;
  }
  uint8_t* Data() { return FBuffer.data() + PageHeaderSize; }
  int DataSize() const { return static_cast<int>(FBuffer.size()) - PageHeaderSize; }

 private:
  TVelqorimDiskPageHeader& Header() { return *reinterpret_cast<TVelqorimDiskPageHeader*>(FBuffer.data()); }

  TVelqorimFreeSpaceHost& FHost;
  int32_t FPageNo;
  std::vector<uint8_t> FBuffer, FOriginal;
};

TVelqorimDatabaseFreeSpaceManager::TVelqorimDatabaseFreeSpaceManager(TVelqorimFreeSpaceHost& aHost) : FHost(aHost) {
  TVelqorimDBHeader h;
  FHost.ReadDBHeader(h);
  FDataSize = FHost.PageSize() - PageHeaderSize;
  // At least 1, since page numbers are divided by it.
  FPageCountInExtent = std::max<int32_t>(h.PageCountInExtent, 1);
  // With 4000 data bytes and 8 pages per extent, a PFS page covers 32000 pages, and an EAM page
  // 16000 extents or 128000 pages.
  FPFSPage_PagesAddressed = FDataSize * 8;
  FEAMPage_ExtentsAddressed = FDataSize * 4;
  FEAMPage_PagesAddressed = FDataSize * 4 * FPageCountInExtent;
  FLastUsedPageNo = h.LastUsedPageNo;
  FTotalPageCount = h.TotalPageCount;
}

// An EAM page opens the range it covers, but gives way by one page where a PFS page is due. With
// ranges of 32000 and 128000 pages, EAM page 0 is page 1 and EAM page 1 is page 128001.
int32_t TVelqorimDatabaseFreeSpaceManager::EAMPageNo(int Index) const {
  const int32_t p = Index * FEAMPage_PagesAddressed;
  return p % FPFSPage_PagesAddressed == 0 ? p + 1 : p;
}

bool TVelqorimDatabaseFreeSpaceManager::IsSystemPage(int32_t PageNo) const {
  if (PageNo % FPFSPage_PagesAddressed == 0 || PageNo % FEAMPage_PagesAddressed == 0) return true;
  // 64 bits: a damaged link may name the lowest page number there is.
  const int64_t before = int64_t{PageNo} - 1;
  // An EAM page moved on by one follows a page that is a multiple of both ranges, as page 1
  // follows page 0.
  return before % FPFSPage_PagesAddressed == 0 && before % FEAMPage_PagesAddressed == 0;
}

void TVelqorimDatabaseFreeSpaceManager::CheckPageNoForSystemPages(int32_t PageNo) const {
  if (IsSystemPage(PageNo)) throw EABSException(30434, "Cannot delete PFS or EAM page. PageNo=%d", {PageNo});
}

// The file grows by a tenth, but by no less than an extent: with 8 pages per extent, 200 pages
// grow by 20 and 50 pages by 8.
int32_t TVelqorimDatabaseFreeSpaceManager::AddPagesStep() const {
  return FTotalPageCount == 0 ? 6 : std::max(FPageCountInExtent, FTotalPageCount / 10);
}

template <class Work>
auto TVelqorimDatabaseFreeSpaceManager::InHeaderBracket(int LockErrorCode, Work&& Body) {
  // A refused lock is raised outside the try block, so the handler does not release a lock that
  // was not obtained.
  if (!RetryOperation(LockTryCount, LockDelayMS, [this] { return FHost.LockDBHeader(); }))
    throw EABSException(LockErrorCode, "Database is locked");
  // The counts held before the header is read are an earlier bracket's, which
  // other processes may have moved on since: they are never written back.
  bool counted = false;
  try {
    FHost.BeginMapChange();
    TVelqorimDBHeader h;
    FHost.ReadDBHeader(h);
    FTotalPageCount = h.TotalPageCount;
    FLastUsedPageNo = h.LastUsedPageNo;
    counted = true;
    auto result = Body();
    // Read again because the body may have resized the file, which changes the header; writing
    // back the copy from before the body would undo that.
    FHost.ReadDBHeader(h);
    if (h.TotalPageCount != FTotalPageCount || h.LastUsedPageNo != FLastUsedPageNo) {
      h.TotalPageCount = FTotalPageCount;
      h.LastUsedPageNo = FLastUsedPageNo;
      FHost.WriteDBHeader(h);
    }
    // The map change ends while the lock is still held, so the next holder finds maps and header
    // in agreement.
    FHost.EndMapChange();
    FHost.UnlockDBHeader();
    return result;
  } catch (...) {
    // The map, the header and the file's size go back to what they were
    // where the host can put them back; else the header is written back so
    // that it agrees with the map pages written so far (none, when the
    // change was refused before it read the header).
    if (!FHost.AbandonMapChange() && counted) {
      try {
        TVelqorimDBHeader h;
        FHost.ReadDBHeader(h);
        if (h.TotalPageCount != FTotalPageCount || h.LastUsedPageNo != FLastUsedPageNo) {
          h.TotalPageCount = FTotalPageCount;
          h.LastUsedPageNo = FLastUsedPageNo;
          FHost.WriteDBHeader(h);
        }
      } catch (...) {
        // The work's own failure is the one reported.
      }
    }
    FHost.UnlockDBHeader();
    throw;
  }
}

int32_t TVelqorimDatabaseFreeSpaceManager::GetPage() {
  return InHeaderBracket(20231, [this] {
    int32_t page = -1;
    if (!FindFreePage(page)) page = AddPages();
    // A page reused from a gap lies below the last used one and must not lower it.
    FLastUsedPageNo = std::max(FLastUsedPageNo, page);
    return page;
  });
}

void TVelqorimDatabaseFreeSpaceManager::FreePage(int32_t PageNo) {
  InHeaderBracket(20232, [this, PageNo] {
    SetUsage(PageNo, false);
    // Searched for afresh, since the freed page may have been the last one and the pages before it
    // may be free too.
    FLastUsedPageNo = FindLastUsedPage();
    const int32_t step = DelPagesStep();
    const int32_t tail = FTotalPageCount - FLastUsedPageNo - 1;
    if (tail >= step) {
      // Only whole steps are cut: a free tail of 25 pages with a step of 8 loses 24 and keeps one.
      FHost.TruncateFile(tail / step * step);
      TVelqorimDBHeader h;
      FHost.ReadDBHeader(h);
      FTotalPageCount = h.TotalPageCount;
    }
    return 0;
  });
}

bool TVelqorimDatabaseFreeSpaceManager::FindFreePage(int32_t& PageNo) {
  // With no page in use the map pages are not consulted; AddPages then builds them anew from index
  // 0.
  if (FLastUsedPageNo == -1) return false;
  const int last = LastIndex(FEAMPage_PagesAddressed);
  if (FindInEAMPage(last, PageNo)) return true;
  for (int k = 0; k < last; ++k)
    if (FindInEAMPage(k, PageNo)) return true;
  return false;
}

bool TVelqorimDatabaseFreeSpaceManager::FindInEAMPage(int Index, int32_t& PageNo) {
  if (EAMPageNo(Index) >= FTotalPageCount) return false;
  TMapPage eam(FHost, EAMPageNo(Index), ptEAM, 30423);
  int64_t extent = -1;
  for (int b = 0; b < eam.DataSize() && extent < 0; ++b) {
    const uint8_t byte = eam.Data()[b];
    if (byte == 0xFF) continue;
    for (int entry = 0; entry < 4; ++entry)
      if ((byte & (2 << (2 * entry))) == 0) {
        extent = int64_t{Index} * FEAMPage_ExtentsAddressed + b * 4 + entry;
        break;
      }
  }
  if (extent < 0) return false;
  // An extent can straddle two PFS pages: with 16 pages per extent and 1000 pages per PFS page,
  // extent 62 covers pages 992 to 1007, so PFS pages 0 and 1 are both read.
  const int64_t first = extent * FPageCountInExtent / FPFSPage_PagesAddressed;
  const int64_t last = ((extent + 1) * FPageCountInExtent - 1) / FPFSPage_PagesAddressed;
  int32_t candidate = -1;
  for (int64_t k = first; k <= last; ++k) {
    const int64_t pfsNo = k * FPFSPage_PagesAddressed;
    if (pfsNo >= FTotalPageCount) continue;
    TMapPage pfs(FHost, static_cast<int32_t>(pfsNo), ptPFS, 30423);
    for (int b = 0; b < pfs.DataSize(); ++b) {
      const uint8_t byte = pfs.Data()[b];
      if (byte == 0xFF) continue;
      // Picks the lowest clear bit: byte 0x07 inverts to 0xF8, giving bit 3. Skipping 0xFF above
      // matters, as __builtin_ctz is undefined for zero. The whole PFS page is searched, so the
      // page found may lie outside the extent that led here.
      candidate = static_cast<int32_t>(pfsNo + b * 8 + __builtin_ctz(static_cast<unsigned>(~byte & 0xFF)));
      break;
    }
  }
  if (candidate < 0 || candidate >= FTotalPageCount) return false;
  SetUsage(candidate, true);
  PageNo = candidate;
  return true;
}

int32_t TVelqorimDatabaseFreeSpaceManager::AddPages() {
  const bool empty = FLastUsedPageNo == -1;
  const int lastPFS = empty ? -1 : LastIndex(FPFSPage_PagesAddressed);
  const int lastEAM = empty ? -1 : LastIndex(FEAMPage_PagesAddressed);
  int32_t candidate = FLastUsedPageNo + 1;
  while (IsSystemPage(candidate)) ++candidate;
  int32_t step = AddPagesStep();
  // The candidate has to exist after the extension, even when skipped system pages push it beyond
  // the usual step.
  if (FTotalPageCount + step <= candidate) step = candidate - FTotalPageCount + 1;
  // The file never ends in a system page.
  while (IsSystemPage(FTotalPageCount + step - 1)) ++step;
  FHost.ExtendFile(step);
  TVelqorimDBHeader h;
  FHost.ReadDBHeader(h);
  FTotalPageCount = h.TotalPageCount;
  const int newLastPFS = LastIndex(FPFSPage_PagesAddressed);
  const int newLastEAM = LastIndex(FEAMPage_PagesAddressed);
  // All new map pages are written before any usage is set, because the setters read them from the
  // file and check their type.
  for (int k = lastPFS + 1; k <= newLastPFS; ++k) TMapPage(FHost, PFSPageNo(k), ptPFS).Save();
  for (int k = lastEAM + 1; k <= newLastEAM; ++k) TMapPage(FHost, EAMPageNo(k), ptEAM).Save();
  // Must precede the usage calls: GetPageUsageFromPFS reports every page of a PFS page beyond the
  // last used page as free, which would give wrong EAM entries.
  FLastUsedPageNo = candidate;
  for (int k = lastEAM + 1; k <= newLastEAM; ++k) SetPFSUsage(EAMPageNo(k), true);
  // A new PFS page already carries its own bit, so only the entry of its extent is still to be
  // worked out.
  for (int k = lastPFS + 1; k <= newLastPFS; ++k) SetEAMUsage(PFSPageNo(k));
  SetUsage(candidate, true);
  return candidate;
}

void TVelqorimDatabaseFreeSpaceManager::SetPFSUsage(int32_t PageNo, bool Used) {
  if (PageNo < 0 || PageNo >= FTotalPageCount)
    throw EABSException(30430, "Page: %d cannot be addressed. TotalPageCount=%d", {PageNo, FTotalPageCount});
  const int32_t k = PageNo / FPFSPage_PagesAddressed, bit = PageNo % FPFSPage_PagesAddressed;
  TMapPage pfs(FHost, PFSPageNo(k), ptPFS, 30424);
  uint8_t& byte = pfs.Data()[bit / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
  // Taking a used page or freeing a free one is raised before anything is written, so one page is
  // not given to two owners unnoticed.
  if (Used && (byte & mask) != 0) throw EABSException(30425, "Page: %d already used", {PageNo});
  if (!Used && (byte & mask) == 0) throw EABSException(30427, "Page: %d already free", {PageNo});
  byte = static_cast<uint8_t>(Used ? byte | mask : byte & ~mask);
  pfs.Save();
}

// Recomputes the extent's entry from the PFS bits, which must already be saved. The scan stops
// once it has seen both a used and a free page.
void TVelqorimDatabaseFreeSpaceManager::SetEAMUsage(int32_t PageNo) {
  if (PageNo < 0 || PageNo >= FTotalPageCount)
    throw EABSException(30431, "Page: %d cannot be addressed. TotalPageCount=%d", {PageNo, FTotalPageCount});
  const int64_t extent = PageNo / FPageCountInExtent;
  bool used = false, free = false;
  for (int64_t p = extent * FPageCountInExtent; p < (extent + 1) * FPageCountInExtent && !(used && free); ++p)
    (GetPageUsageFromPFS(static_cast<int32_t>(p)) ? used : free) = true;
  // 3 means every page is used; anything else becomes 1, even an extent that is wholly free.
  const uint8_t value = used && !free ? 3 : 1;
  const int k = static_cast<int>(extent / FEAMPage_ExtentsAddressed);
  const int entry = static_cast<int>(extent % FEAMPage_ExtentsAddressed);
  TMapPage eam(FHost, EAMPageNo(k), ptEAM, 30428);
  uint8_t& byte = eam.Data()[entry / 4];
  const int shift = 2 * (entry % 4);
  // Only this extent's two bits change: entry 5 is in byte 1 at shift 2, so mask 0x0C is cleared
  // and refilled.
  byte = static_cast<uint8_t>((byte & ~(3 << shift)) | (value << shift));
  eam.Save();
}

bool TVelqorimDatabaseFreeSpaceManager::GetPageUsageFromPFS(int32_t PageNo) {
  const int32_t k = PageNo / FPFSPage_PagesAddressed;
  // A PFS page past the last used page or the end of the file is not read; its pages count as
  // free.
  if (PFSPageNo(k) > FLastUsedPageNo || PFSPageNo(k) >= FTotalPageCount) return false;
  TMapPage pfs(FHost, PFSPageNo(k), ptPFS, 30430);
  const int32_t bit = PageNo % FPFSPage_PagesAddressed;
  return (pfs.Data()[bit / 8] >> (bit % 8) & 1) != 0;
}

// Scans the PFS bits from the top down. Map pages are passed over, so a tail holding nothing else
// counts as free and can be cut; -1 means that no page but map pages is in use.
int32_t TVelqorimDatabaseFreeSpaceManager::FindLastUsedPage() {
  if (FLastUsedPageNo == -1) return -1;
  for (int k = LastIndex(FPFSPage_PagesAddressed); k >= 0; --k) {
    TMapPage pfs(FHost, PFSPageNo(k), ptPFS, 30432);
    for (int b = pfs.DataSize() - 1; b >= 0; --b) {
      const uint8_t byte = pfs.Data()[b];
      if (byte == 0) continue;
      for (int bit = 7; bit >= 0; --bit) {
        const int32_t page = PFSPageNo(k) + b * 8 + bit;
        if ((byte >> bit & 1) != 0 && !IsSystemPage(page)) return page;
      }
    }
  }
  return -1;
}
