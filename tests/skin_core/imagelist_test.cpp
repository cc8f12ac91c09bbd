// The alpha image list: images from PNG, icon and bitmap files drawn blended
// by state cell, resampled and cached per size, scaled with the skin, and
// kept through a window definition as the files' own bytes ("ImgData").

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/Files.h"
#include "platform/vcl/Definitions.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/AlphaBitmapsPng.h"
#include "skin/core/acAlphaImageList.h"
#include "skin/core/ownskin/PngWrite.h"
#include "skin/core/sCommonData.h"
#include "tests/platform_win/WinTestUtil.h"

namespace {

// A PNG of Cells cells side by side, each W x H; cell i is opaque colour Colors[i] (0xRRGGBB)
// on its left half and transparent on its right half.
std::vector<uint8_t> CellsPng(int W, int H, std::vector<uint32_t> Colors) {
  const int cells = int(Colors.size());
  std::vector<uint32_t> px(size_t(W * cells * H));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W * cells; ++x)
      px[size_t(y * W * cells + x)] = x % W < W / 2 ? 0xFF000000u | Colors[size_t(x / W)] : 0;
  return ownskin::EncodePng(W * cells, H, px);
}

TMemoryStream StreamOf(const std::vector<uint8_t>& b) {
  TMemoryStream s;
  s.WriteBuffer(b.data(), int64_t(b.size()));
  s.SetPosition(0);
  return s;
}

uint32_t Rgb(TBitmap* b, int x, int y) { return GetPixel32(b, x, y) & 0xFFFFFF; }
// Blending works in shifts by 8, so full channels may come out one lower.
bool NearColour(uint32_t a, uint32_t b) {
  for (int s = 0; s < 32; s += 8)
    if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 2) return false;
  return true;
}

class AlphaImageListTest : public WindowTest {
 protected:
  void TearDown() override {
    DefaultManager = nullptr;
    WindowTest::TearDown();
  }
};

}  // namespace

TEST_F(AlphaImageListTest, DrawsTheCellOfTheStateBlendedOverTheTarget) {
  TsAlphaImageList list;
  list.SetWidth(32);
  list.SetHeight(16);
  auto png = StreamOf(CellsPng(16, 16, {0xFF0000, 0x00FF00}));  // normal red, hot green
  ASSERT_TRUE(list.TryLoadFromPngStream(png));
  ASSERT_EQ(list.Count(), 1);

  for (int state = 0; state < 3; ++state) {
    auto target = NewBitmap32(40, 20);
    FillRect32(target.get(), TRect(0, 0, 40, 20), TColor(0xFF0000), 0xFF);  // blue under the image
    TacGlyphDrawInfo info;
    info.ImageList = &list;
    info.ImageIndex = 0;
    info.NumGlyphs = 2;
    info.State = state;
    info.DstBmp = target.get();
    info.Rect = TRect(4, 2, 20, 18);
    DrawImageListItem(info);
    const uint32_t expected = state == 0 ? 0xFF0000u : 0x00FF00u;  // past the last cell: the last one
    EXPECT_TRUE(NearColour(Rgb(target.get(), 4, 2), expected)) << state;  // the opaque half
    EXPECT_EQ(Rgb(target.get(), 15, 10), 0x0000FFu) << state;  // the transparent half shows blue
    EXPECT_EQ(Rgb(target.get(), 3, 2), 0x0000FFu) << state;  // outside the rectangle: untouched
  }

  // A bad index or an empty list draws nothing; bytes that are no PNG add nothing.
  auto target = NewBitmap32(40, 20);
  TSize cell;
  DrawAlphaListImage(&list, target.get(), 0, 0, cell, false, 2, 0, clNone, 0, 5);
  EXPECT_EQ(GetPixel32(target.get(), 0, 0), 0u);
  auto junk = StreamOf({1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_FALSE(list.TryLoadFromPngStream(junk));
  EXPECT_EQ(list.Count(), 1);
}

TEST_F(AlphaImageListTest, ImagesAreResampledCachedPerSizeAndScaledWithTheSkin) {
  TsAlphaImageList list;
  list.SetWidth(16);
  list.SetHeight(16);
  auto png = StreamOf(CellsPng(32, 32, {0x808080}));
  ASSERT_TRUE(list.TryLoadFromPngStream(png));
  TsImgListItem* item = list.Items()->Items(0);
  EXPECT_EQ(item->OrigWidth, 32);

  auto a = NewBitmap32(16, 16);
  ASSERT_TRUE(list.GetBitmap32(0, a.get()));
  EXPECT_GE(GetPixel32(a.get(), 2, 8) >> 24, 0xF0u);  // the opaque left half, resampled to 8 columns
  EXPECT_EQ(GetPixel32(a.get(), 14, 8) >> 24, 0u);
  ASSERT_NE(item->CacheBmp, nullptr);
  EXPECT_EQ(item->CacheBmp->Width(), 16);
  TBitmap* cached = item->CacheBmp.get();
  ASSERT_TRUE(list.GetBitmap32(0, a.get()));
  EXPECT_EQ(item->CacheBmp.get(), cached);  // a second request of the list's size comes from the cache
  auto b = NewBitmap32(20, 20);
  ASSERT_TRUE(list.GetBitmap32(0, b.get()));
  EXPECT_EQ(item->CacheBmp, nullptr);  // another size drops it
  EXPECT_FALSE(list.GetBitmap32(1, b.get()));

  // With a skin at 150 % the layer's list holds the design size scaled.
  TacSkinRecords skin;
  skin.ScaleStep = 2;
  DefaultManager = &skin;
  list.SetWidth(16);
  list.SetHeight(16);
  int cx = 0, cy = 0;
  ImageList_GetIconSize(list.Handle(), &cx, &cy);
  EXPECT_EQ(cx, 24);
  EXPECT_EQ(cy, 24);
  EXPECT_EQ(list.Width(), 24);
  EXPECT_EQ(list.SavedWidth, 16);
  EXPECT_EQ(list.Count(), 1);
}

// Pictures the program makes while it runs are written quickly; they read back as the best-packed ones do.
TEST_F(AlphaImageListTest, QuicklyWrittenPicturesReadBackAsTheBestPackedOnes) {
  for (const auto& [w, h] : {std::pair{48, 24}, std::pair{16, 16}, std::pair{300, 200}}) {
    std::vector<uint32_t> px(size_t(w * h));
    for (size_t i = 0; i < px.size(); ++i) px[i] = i % 7 ? 0xFFFDFDFDu : uint32_t(0x80000000u | (i * 2654435761u >> 8));
    TBitmap best, quick;
    TMemoryStream bestPng = StreamOf(ownskin::EncodePng(w, h, px)), quickPng = StreamOf(ownskin::EncodePng(w, h, px, true));
    LoadBitmapFromPngStream(&best, bestPng);
    LoadBitmapFromPngStream(&quick, quickPng);
    ASSERT_EQ(quick.Width(), w);
    ASSERT_EQ(quick.Height(), h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(GetPixel32(&quick, x, y), GetPixel32(&best, x, y)) << w << " at " << x << "," << y;
  }
}

TEST_F(AlphaImageListTest, FilesAreTakenByTheirContent) {
  const String dir = IncludeTrailingPathDelimiter(GetTempDir()) + "tarnwick_imglist_" + std::to_string(getpid());
  ForceDirectories(dir);
  auto write = [&](const String& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return dir + "/" + name;
  };
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(4, 4);
  TMemoryStream bmpBytes;
  bmp.SaveToStream(bmpBytes);
  // A 1-entry icon file holding a 2 x 2 32-bit DIB.
  std::vector<uint8_t> ico = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 32, 0, 56, 0, 0, 0, 22, 0, 0, 0};
  const uint8_t dib[40] = {40, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 32, 0};
  ico.insert(ico.end(), dib, dib + 40);
  for (int i = 0; i < 4; ++i) ico.insert(ico.end(), {0x10, 0x20, 0x30, 0xFF});
  const auto png = CellsPng(4, 4, {0xFF});
  struct Case {
    String name;
    std::vector<uint8_t> bytes;
    bool ok;
    TsImageFormat format;
  } cases[] = {
      {"a.png", png, true, ifPNG},
      {"b.png", bmpBytes.Bytes(), true, ifBMP32},  // the content decides, not the name
      {"c.ico", ico, true, ifICO},
      {"d.dat", ico, false, ifPNG},  // icons need their extension
      {"e.png", std::vector<uint8_t>(png.begin(), png.begin() + 8), false, ifPNG},  // the signature alone
  };
  TsAlphaImageList list;
  for (const Case& c : cases) {
    const String path = write(c.name, c.bytes);
    TsImageFormat f = ifPNG;
    EXPECT_EQ(SniffImageFile(path, f), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(f, c.format) << c.name;
    }
    EXPECT_EQ(list.TryLoadFromFile(path), c.ok) << c.name;
  }
  ASSERT_EQ(list.Items()->Count(), 3);
  EXPECT_EQ(list.Items()->Items(2)->FImageName, "c");
  EXPECT_EQ(list.Items()->Items(2)->OrigWidth, 2);
  auto out = NewBitmap32(2, 2);
  ASSERT_TRUE(list.GetBitmap32(2, out.get()));
  EXPECT_EQ(GetPixel32(out.get(), 0, 0) >> 24, 0xFFu);
  for (const Case& c : cases) DeleteFile(dir + "/" + c.name);
  RemoveDir(dir);

  // Add of a 24-bit bitmap with a transparent colour: that colour gets alpha 0.
  TBitmap keyed;
  keyed.SetPixelFormat(pf24bit);
  keyed.SetSize(2, 1);
  EXPECT_TRUE(keyed.Canvas()->SetPixels(0, 0, clFuchsia));
  EXPECT_TRUE(keyed.Canvas()->SetPixels(1, 0, 0x00FF00));
  keyed.SetTransparent(true);
  keyed.SetTransparentColor(clFuchsia);
  TsAlphaImageList added;
  added.SetWidth(2);
  added.SetHeight(1);
  EXPECT_EQ(added.Add(&keyed, nullptr), 0);
  auto back = NewBitmap32(2, 1);
  ASSERT_TRUE(added.GetBitmap32(0, back.get()));
  EXPECT_EQ(GetPixel32(back.get(), 0, 0) >> 24, 0u);
  EXPECT_EQ(GetPixel32(back.get(), 1, 0) >> 24, 0xFFu);
}

TEST_F(AlphaImageListTest, AFormKeepsTheFilesThroughItsWindowDefinition) {
  RegisterAlphaImageListClasses();
  const auto png1 = CellsPng(8, 8, {0x112233});
  const auto png2 = CellsPng(8, 8, {0x445566, 0x778899});
  TComponent root(nullptr);
  root.SetName("Root");
  auto* list = new TsAlphaImageList(&root);
  list->SetName("Images");
  list->SetWidth(8);
  list->SetHeight(8);
  auto s1 = StreamOf(png1), s2 = StreamOf(png2);
  ASSERT_TRUE(list->TryLoadFromPngStream(s1));
  ASSERT_TRUE(list->TryLoadFromPngStream(s2));
  list->Items()->Items(1)->FText = "two";

  const String text = WriteDefinition(DescribeComponent(&root, nullptr));
  EXPECT_NE(text.find("ImgData"), String::npos);

  TComponent again(nullptr);
  LoadDefinition(&again, text, nullptr);
  auto* loaded = dynamic_cast<TsAlphaImageList*>(again.FindComponent("Images"));
  ASSERT_NE(loaded, nullptr);
  loaded->Loaded();
  ASSERT_EQ(loaded->Items()->Count(), 2);
  EXPECT_EQ(loaded->Items()->Items(0)->ImgData->Bytes(), TBytes(png1.begin(), png1.end()));
  EXPECT_EQ(loaded->Items()->Items(1)->ImgData->Bytes(), TBytes(png2.begin(), png2.end()));
  EXPECT_EQ(loaded->Items()->Items(1)->FText, "two");
  EXPECT_EQ(loaded->Count(), 2);
  EXPECT_EQ(loaded->Width(), 8);
  auto img = NewBitmap32(8, 8);
  ASSERT_TRUE(loaded->GetBitmap32(0, img.get()));
  EXPECT_EQ(Rgb(img.get(), 0, 0), 0x112233u);
}

TEST_F(AlphaImageListTest, VirtualListShowsTheSourceAtItsOwnSizeAndFollowsTheScale) {
  TsAlphaImageList source;
  source.SetWidth(32);
  source.SetHeight(32);
  for (uint32_t c : {0x808080u, 0x00FF00u}) {
    auto png = StreamOf(CellsPng(32, 32, {c}));
    ASSERT_TRUE(source.TryLoadFromPngStream(png));
  }
  TsVirtualImageList list;
  list.SetWidth(16);
  list.SetHeight(16);
  int changes = 0;
  list.OnChange = [&changes](TObject*) { ++changes; };
  list.SetAlphaImageList(&source);
  EXPECT_TRUE(list.Generated());
  EXPECT_GE(changes, 1);
  EXPECT_EQ(ImageListCount(&list), 2);
  EXPECT_EQ(list.Count(), 2);  // the layer's list holds the resampled images
  ASSERT_EQ(list.Cache().size(), 2u);
  ASSERT_NE(list.Cache()[1], nullptr);
  EXPECT_EQ(list.Cache()[1]->Width(), 16);
  auto img = NewBitmap32(1, 1);
  ASSERT_TRUE(list.GetBitmap32(1, img.get()));
  EXPECT_EQ(img->Width(), 16);
  EXPECT_TRUE(NearColour(Rgb(img.get(), 2, 8), 0x00FF00));
  EXPECT_EQ(GetPixel32(img.get(), 14, 8) >> 24, 0u);
  EXPECT_FALSE(list.GetBitmap32(2, img.get()));
  // Drawn from the ready image into a 32-bit target.
  auto target = NewBitmap32(20, 20);
  FillRect32(target.get(), TRect(0, 0, 20, 20), 0, 255);
  TSize cell{};
  DrawAlphaListImage(&list, target.get(), 2, 2, cell, false, 1, 0, 0x1FFFFFFF, 0, 1);
  EXPECT_EQ(cell.cx, 16);
  const uint32_t drawn = GetPixel32(target.get(), 4, 8);
  EXPECT_GE((drawn >> 8) & 0xFF, 0xF0u);  // the green half, resampled
  EXPECT_LT(drawn & 0xFF0000, 0x100000u);
  EXPECT_EQ(Rgb(target.get(), 12, 8), 0u);  // the clear half leaves the black target

  // The skin's scale: 100 % -> 150 % makes the images 24 x 24, and back.
  list.ScaleTo(2);
  EXPECT_EQ(list.Width(), 24);
  EXPECT_EQ(list.Cache()[0]->Width(), 24);
  list.ScaleTo(0);
  EXPECT_EQ(list.Width(), 16);
  // Every list alive is known to the library, the virtual one too.
  const auto& known = RegisteredImageLists();
  EXPECT_NE(std::find(known.begin(), known.end(), &list), known.end());
  EXPECT_NE(std::find(known.begin(), known.end(), &source), known.end());
}

TEST_F(AlphaImageListTest, ItemsBeyondTheLayersListMakeItAgain) {
  TsAlphaImageList list;
  list.SetWidth(8);
  list.SetHeight(8);
  for (uint32_t c : {0x808080u, 0x00FF00u}) {
    auto png = StreamOf(CellsPng(8, 8, {c}));
    ASSERT_TRUE(list.TryLoadFromPngStream(png));
  }
  list.GenerateStdList();
  int changes = 0;
  list.OnChange = [&changes](TObject*) { ++changes; };
  ImageList_RemoveAll(list.Handle());
  list.AcEndUpdate(true);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(changes, 1);
  auto out = NewBitmap32(8, 8);
  ASSERT_TRUE(list.GetBitmap32(1, out.get()));
  EXPECT_TRUE(NearColour(Rgb(out.get(), 1, 1), 0x00FF00));
  // While a batch runs nobody hears of it.
  list.AcBeginUpdate();
  list.AcEndUpdate(false);
  EXPECT_EQ(changes, 1);
}

// A list left to be made when asked holds no layer's list and decodes nothing
// until its count, an image or a drawing is asked for; then it answers as a
// list made at once. A plain list assigned from a waiting one gets its images.
TEST_F(AlphaImageListTest, AListMadeWhenAskedWaitsForItsFirstUse) {
  const auto fill = [](TsAlphaImageList& list) {
    list.SetWidth(8);
    list.SetHeight(8);
    for (uint32_t c : {0xFF0000u, 0x0000FFu}) {
      const std::vector<uint8_t> png = CellsPng(8, 8, {c});
      TsImgListItem* item = list.Items()->Add();
      item->ImgData->WriteBuffer(png.data(), int64_t(png.size()));
      item->FImageFormat = ifPNG;
      item->FPixelFormat = pf32bit;
    }
    list.GenerateWhenAsked();
  };
  for (const char* ask : {"count", "image", "drawing"}) {
    SCOPED_TRACE(ask);
    TsAlphaImageList list;
    fill(list);
    EXPECT_FALSE(list.HandleAllocated());
    EXPECT_FALSE(list.StdListIsGenerated);
    auto out = NewBitmap32(8, 8);
    if (ask == std::string("count")) {
      EXPECT_EQ(list.Count(), 2);
    } else if (ask == std::string("image")) {
      ASSERT_TRUE(list.GetBitmap32(1, out.get()));
    } else {
      list.Draw(out->Canvas(), 0, 0, 1);
      EXPECT_TRUE(NearColour(Rgb(out.get(), 1, 4), 0x0000FF));
    }
    EXPECT_TRUE(list.HandleAllocated());
    EXPECT_TRUE(list.StdListIsGenerated);
    EXPECT_EQ(ImageList_GetImageCount(list.Handle()), 2);
    auto second = NewBitmap32(8, 8);
    ASSERT_TRUE(list.GetBitmap32(0, second.get()));
    EXPECT_TRUE(NearColour(Rgb(second.get(), 1, 4), 0xFF0000));
    EXPECT_EQ(GetPixel32(second.get(), 6, 4) >> 24, 0u);  // the clear half stays clear
  }
  TsAlphaImageList waiting;
  fill(waiting);
  TImageList plain(nullptr);
  plain.Assign(&waiting);
  EXPECT_EQ(plain.Count(), 2);
  // Emptied while waiting, it has nothing to make.
  TsAlphaImageList emptied;
  fill(emptied);
  emptied.Clear();
  EXPECT_EQ(emptied.Count(), 0);
}

// A picture of plain colours put straight into the layer's list comes out
// with its key colour clear and the rest opaque once the list hears of it.
TEST_F(AlphaImageListTest, PlainPicturesInTheLayersListAreMadeOpaqueExceptTheirKeyColour) {
  TsAlphaImageList list;
  list.SetWidth(8);
  list.SetHeight(8);
  auto png = StreamOf(CellsPng(8, 8, {0x808080u}));
  ASSERT_TRUE(list.TryLoadFromPngStream(png));
  list.GenerateStdList();
  TBitmap plain;
  plain.SetPixelFormat(pf24bit);
  plain.SetSize(8, 8);
  plain.Canvas()->Brush()->SetColor(clFuchsia);
  EXPECT_TRUE(plain.Canvas()->FillRect(TRect(0, 0, 8, 8)));
  plain.Canvas()->Brush()->SetColor(TColor(0x00FF00));
  EXPECT_TRUE(plain.Canvas()->FillRect(TRect(2, 2, 6, 6)));
  ASSERT_EQ(ImageList_Add(list.Handle(), plain.Handle(), nullptr), 1);
  list.AcEndUpdate(true);
  ASSERT_EQ(list.Count(), 2);
  auto out = NewBitmap32(8, 8);
  ASSERT_TRUE(list.GetBitmap32(1, out.get()));
  EXPECT_EQ(GetPixel32(out.get(), 0, 0) >> 24, 0u);  // the key colour is clear
  EXPECT_EQ(GetPixel32(out.get(), 3, 3) >> 24, 255u);
  EXPECT_TRUE(NearColour(Rgb(out.get(), 3, 3), 0x00FF00));
  // The stored image keeps its own alpha.
  ASSERT_TRUE(list.GetBitmap32(0, out.get()));
  EXPECT_EQ(GetPixel32(out.get(), 6, 3) >> 24, 0u);
}

// A list assigned from another takes its settings and its images, whether
// each of the two keeps the images' files or only the ready images.
TEST_F(AlphaImageListTest, AnAssignedListTakesTheSettingsAndImagesWhateverEitherKeeps) {
  for (const bool sourceKeeps : {true, false})
    for (const bool copyKeeps : {true, false}) {
      SCOPED_TRACE(testing::Message() << "source keeps files " << sourceKeeps << ", copy keeps files " << copyKeeps);
      TsAlphaImageList source;
      source.DoubleData = sourceKeeps;
      source.SetWidth(16);
      source.SetHeight(8);
      source.SetMasked(true);
      source.ImageType = itMask;
      source.DrawingStyle = dsTransparent;
      for (uint32_t c : {0xFF0000u, 0x00FF00u}) {
        auto png = StreamOf(CellsPng(16, 8, {c}));
        ASSERT_TRUE(source.TryLoadFromPngStream(png));
      }
      TsAlphaImageList copy;
      copy.DoubleData = copyKeeps;
      copy.Assign(&source);
      EXPECT_TRUE(copy.Masked());
      EXPECT_EQ(copy.ImageType, itMask);
      EXPECT_EQ(copy.DrawingStyle, dsTransparent);
      EXPECT_EQ(copy.Width(), 16);
      ASSERT_EQ(copy.Count(), 2);
      auto out = NewBitmap32(16, 8);
      ASSERT_TRUE(copy.GetBitmap32(1, out.get()));
      EXPECT_TRUE(NearColour(Rgb(out.get(), 1, 1), 0x00FF00)) << std::hex << Rgb(out.get(), 1, 1);
      EXPECT_EQ(GetPixel32(out.get(), 12, 4) >> 24, 0u);  // the clear half stays clear
      EXPECT_EQ(copy.Items()->Count(), copyKeeps && sourceKeeps ? 2 : 0);
    }
}
