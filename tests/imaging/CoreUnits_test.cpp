/*
 * Exercises the basic units under the picture code: the start-up and shut-down list, version flags
 * and colour conversions, reading a bitmap's pixels, the rectangle object and the threading
 * helpers. Some of this is state of the whole process, such as the image byte limit, the
 * registered classes and the threading objects. The tests that change such state put it back or
 * shut it down before they end, so that the order in which they run does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "imaging/cxGeometry.h"
#include "imaging/dxCore.h"
#include "imaging/dxCoreGraphics.h"
#include "imaging/dxGDIPlusAPI.h"
#include "imaging/dxThreading.h"
#include "imaging/dxUnits.h"
#include "platform/gdi/Gdi.h"
#include "platform/vcl/TypInfo.h"

namespace {
// Log of the calls, positive for a start-up and negative for a shut-down. The loader tests share
// it and clear it when done, because each expects it to be empty at its start.
std::vector<int> gCalls;
void Init1() { gCalls.push_back(1); }
void Done1() { gCalls.push_back(-1); }
void Done2() { gCalls.push_back(-2); }
}  // namespace

TEST(UnitsLoader, StartsAtOnceAndFinalizesInReverseOnce) {
  TdxUnitsLoader loader;
  loader.AddUnit(Init1, Done1);
  // A unit may come without a start-up; its shut-down is registered all the same and, being added
  // last, runs first.
  loader.AddUnit(nullptr, Done2);
  EXPECT_EQ(gCalls, std::vector<int>{1});
  loader.Finalize();
  loader.Finalize();
  EXPECT_EQ(gCalls, (std::vector<int>{1, -2, -1}));
  gCalls.clear();
  // A finalized loader can be used again: the new unit starts at once, as before.
  loader.AddUnit(Init1, Done1);
  loader.RemoveUnit(Done1);  // runs it
  loader.RemoveUnit(Done1);  // no longer there
  EXPECT_EQ(gCalls, (std::vector<int>{1, -1}));
  gCalls.clear();
}

// Inside a shared library the start-ups wait for the host's call, and the
// library may not go while shut-downs are still registered.
TEST(UnitsLoader, InALibraryStartsWhenAskedAndMustBeFinalizedBeforeItIsFreed) {
  TdxUnitsLoader program(false);
  program.AddUnit(nullptr, Done2);
  EXPECT_NO_THROW(program.CheckFreeable());
  // Runs Done2, which leaves a -2 in the log; hence the clearing that follows.
  program.Finalize();
  gCalls.clear();

  TdxUnitsLoader library(true);
  library.AddUnit(Init1, Done1);
  EXPECT_TRUE(gCalls.empty());
  EXPECT_FALSE(library.Initialized());
  try {
    library.CheckFreeable();
    ADD_FAILURE() << "freeable with a shut-down registered";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Need call dxFinalize before free library!");
  }
  library.Initialize();
  EXPECT_EQ(gCalls, std::vector<int>{1});
  library.Finalize();
  EXPECT_EQ(gCalls, (std::vector<int>{1, -1}));
  EXPECT_NO_THROW(library.CheckFreeable());
  gCalls.clear();
}

TEST(CoreUnits, VersionFlagsAlphaColoursAndBitDepths) {
  const TdxSystemVersion seven = dxComputeSystemVersion(2, 6, 1, 6, 1, false);
  EXPECT_TRUE(seven.IsWin7 && seven.IsWin7OrLater && seven.IsWinVistaOrLater && !seven.IsWin8OrLater);
  // The two version pairs disagree, 6.2 against 10.0, and the flags follow the second.
  const TdxSystemVersion ten = dxComputeSystemVersion(2, 6, 2, 10, 0, true);
  EXPECT_TRUE(ten.IsWin10 && ten.IsWin10OrLater && ten.IsWin64Bit);
  EXPECT_FALSE(dxSystemVersion().IsWinNT);

  EXPECT_EQ(dxAlphaColorToColor(dxacDefault), clDefault);
  EXPECT_EQ(dxAlphaColorToColor(dxacNone), clNone);
  uint8_t alpha = 0;
  // The alpha colour is 0xAARRGGBB while TColor keeps red in its lowest byte, so opaque red
  // becomes 0xFF and the alpha is handed back separately.
  EXPECT_EQ(dxAlphaColorToColor(0xFFFF0000u, alpha), 0xFF);
  EXPECT_EQ(alpha, 0xFF);

  TBitmap b;
  b.SetPixelFormat(pf15bit);
  EXPECT_EQ(GetBitmapBitsPerPixel(&b), 16);
  TRGBColors colors;
  // A bitmap without a size has no pixels to read, and the answer is False.
  EXPECT_FALSE(GetBitmapBits(&b, colors, true));
  b.SetSize(2, 2);
  EXPECT_TRUE(b.Canvas()->SetPixels(0, 0, clRed));
  ASSERT_TRUE(GetBitmapBits(&b, colors, true));
  EXPECT_EQ(colors[0] & 0xFFFFFF, 0xFF0000u);
  ASSERT_TRUE(GetBitmapBits(&b, colors, false));
  EXPECT_EQ(colors[2] & 0xFFFFFF, 0xFF0000u);  // the top row comes last bottom-up
}

// A picture too big for one image is read row by row; a row that cannot be read either is left
// zeroed and the read answers False. The drawing layer's image limit (2 GiB) is lowered so that a
// picture of 5 x 4 pixels takes both ways: 32-bit rows of 20 bytes, 80 for all four.
TEST(CoreUnits, PixelsTooManyForOneImageAreReadRowByRow) {
  const int w = 5, h = 4;
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(w, h);
  std::vector<uint32_t> topDownPixels;  // 0x00RRGGBB, rows from the top
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The values stay within a byte (at most 170, 170 and 50) and differ from pixel to pixel, so
      // swapped rows, columns or channels would show.
      const uint32_t r = 40 * x + 10, g = 50 * y + 20, bl = 7 * (x + y) + 1;
      EXPECT_TRUE(b.Canvas()->SetPixels(x, y, TColor(r | g << 8 | bl << 16)));
      topDownPixels.push_back(r << 16 | g << 8 | bl);
    }
  std::vector<uint32_t> bottomUpPixels;
  for (int y = h - 1; y >= 0; --y)
    bottomUpPixels.insert(bottomUpPixels.end(), topDownPixels.begin() + y * w,
                          topDownPixels.begin() + (y + 1) * w);
  ASSERT_NE(b.Canvas()->Handle(), nullptr);  // the picture's own image is made before the limit drops

  struct Case {
    const char* what;
    size_t limit;
    bool read;
  };
  // An image must stay below the limit, not just reach it: 41 admits two rows of 20 bytes but not
  // all 80, and 20 already refuses a single row.
  const Case cases[] = {{"two rows fit, not all", 41, true}, {"not one row fits", 20, false}};
  for (const Case& c : cases)
    for (const bool topDown : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (topDown ? ", top-down" : ", bottom-up"));
      // The filler makes it visible that unreadable rows are really zeroed and not just left
      // alone.
      std::vector<uint32_t> colors(size_t(w) * h, 0xDEADBEEFu);
      // The call returns the old limit, which is put back right after the read, before anything
      // else needs an image.
      const size_t before = SetImageByteLimit(c.limit);
      const bool read = GetBitmapBits(&b, colors.data(), topDown);
      SetImageByteLimit(before);
      EXPECT_EQ(read, c.read);
      if (c.read) {
        for (uint32_t& pixel : colors) pixel &= 0xFFFFFF;
        EXPECT_EQ(colors, topDown ? topDownPixels : bottomUpPixels);
      } else {
        EXPECT_EQ(colors, std::vector<uint32_t>(colors.size(), 0));
      }
    }
}

TEST(CoreUnits, RectChangesOnlyWhenItChanges) {
  TcxRect r(nullptr);
  int changes = 0;
  r.OnChange = [&](TObject*) { ++changes; };
  r.SetRect(TRect(1, 2, 3, 4));
  r.SetRect(TRect(1, 2, 3, 4));
  // The right side is 3 already, so this counts as no change, like the repeated SetRect before it.
  r.SetRight(3);
  EXPECT_EQ(changes, 1);
  r.SetBottom(10);
  EXPECT_EQ(changes, 2);
  TMemoryStream s;
  r.WriteData(s);
  // Four sides of 4 bytes each.
  EXPECT_EQ(s.Size(), 16);
  s.SetPosition(0);
  TcxRect copy(nullptr);
  copy.ReadData(s);
  EXPECT_EQ(copy.Rect(), TRect(1, 2, 3, 10));
  TcxRect other(nullptr);
  other.Assign(&r);
  EXPECT_EQ(other.Rect(), r.Rect());
  EXPECT_TRUE(cxRectIsEmpty(TRect(0, 0, 0, 5)));
}

// The library's start registers TcxRect with its sides as published
// properties; its end takes the class out again, and a new start brings it back.
TEST(CoreUnits, TheLibrarysEndUnregistersTcxRect) {
  dxSetGpLibraryName(TARNWICK_PICTURE_LIBRARY);
  TcxRect r(nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    dxImageLibraryInitialize();
    ASSERT_NE(FindClassInfo("TcxRect"), nullptr);
    SetPropValue(&r, "Bottom", std::to_string(7 + round));
    EXPECT_EQ(r.Bottom(), 7 + round);
    dxImageLibraryFinalize();
    EXPECT_EQ(FindClassInfo("TcxRect"), nullptr);
    EXPECT_EQ(GetPropInfo(&r, "Bottom"), nullptr);
  }
}

TEST(CoreUnits, ThreadingObjectsOnlyOnSeveralProcessorsAndSortWorks) {
  dxInitializeThreading(1);
  EXPECT_EQ(dxMultithreadedSort(), nullptr);
  EXPECT_EQ(dxMultithreadedListIterator(), nullptr);
  dxInitializeThreading(2);
  ASSERT_NE(dxMultithreadedSort(), nullptr);
  EXPECT_EQ(dxMultithreadedSort()->ThreadCount(), 32);

  std::vector<int> values(50000);
  // 7919 shares no factor with 50000, so each number from 0 to 49999 occurs exactly once, in
  // scattered order. The sum checked below relies on that.
  for (size_t i = 0; i < values.size(); ++i) values[i] = int((i * 7919) % 50000);
  // The list points into values, which must not be resized while the list is in use; sorting moves
  // only the pointers.
  std::vector<void*> list;
  for (int& v : values) list.push_back(&v);
  dxMultithreadedSort()->Sort(list,
                              [](void* a, void* b) { return *static_cast<int*>(a) - *static_cast<int*>(b); });
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                             [](void* a, void* b) { return *static_cast<int*>(a) < *static_cast<int*>(b); }));
  // Atomic, because the iterator may call back from several threads at once.
  std::atomic<long> sum{0};
  dxMultithreadedListIterator()->ForEach(list, [&](void* p) { sum += *static_cast<int*>(p); });
  EXPECT_EQ(sum.load(), long(50000) * 49999 / 2);
  dxFinalizeThreading();
  EXPECT_EQ(dxMultithreadedSort(), nullptr);
}
