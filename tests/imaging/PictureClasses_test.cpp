#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/dxGDIPlusClasses.h"
#include "imaging/dxUnits.h"
#include "platform/vcl/Clipbrd.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/win/Backend.h"

namespace {

// A picture with colours, a gradient and some transparency.
std::unique_ptr<TdxGPImage> Sample(int w, int h, bool alpha) {
  TRGBColors px(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Clear, half-transparent and opaque columns: straight alpha must survive a file.
      const uint32_t a = !alpha ? 255 : x < 3 ? 0 : x < 5 ? 128 : 255;
      px[size_t(y * w + x)] = (a << 24) | (uint32_t(x * 12) << 16) | (uint32_t(y * 16) << 8) | 0x33;
    }
  return std::make_unique<TdxGPImage>(w, h, px, true);
}

std::vector<uint32_t> PixelsOf(TdxGPImage& image) {
  std::unique_ptr<TBitmap> b = image.GetAsBitmap();
  std::vector<uint32_t> out;
  for (int y = 0; y < b->Height(); ++y) {
    const auto* row = static_cast<const uint32_t*>(b->ScanLine(y));
    out.insert(out.end(), row, row + b->Width());
  }
  return out;
}

class PictureClasses : public ::testing::Test {
 protected:
  void SetUp() override {
    dxSetGpLibraryName(TARNWICK_PICTURE_LIBRARY);
    ASSERT_TRUE(dxGDIPlusClassesInitialize());
  }
  void TearDown() override { dxGDIPlusClassesFinalize(); }
};

}  // namespace

TEST(PictureRegistration, NothingWithoutThePictureLibraryOrWithPartOfIt) {
  for (const char* name : {"/nonexistent/libtarnwick_picture.so", "libz.so.1"}) {
    dxSetGpLibraryName(name);
    EXPECT_FALSE(CheckGdiPlus(false)) << name;
    EXPECT_FALSE(dxGDIPlusClassesInitialize()) << name;
    EXPECT_EQ(TPicture::FileFormatForExtension("gif"), nullptr);
    EXPECT_EQ(FindGraphicClass("TdxSmartImage"), nullptr);
  }
  // A later check tries again.
  dxSetGpLibraryName(TARNWICK_PICTURE_LIBRARY);
  EXPECT_TRUE(CheckGdiPlus(false));
  dxGpShutdown();
}

// The start maps the library on another thread while it connects to the display:
// the first bind takes that load over, a load nothing bound is given back at
// shut-down, and a failed one leaves the bind's own answer.
TEST(PictureRegistration, ALoadBegunAheadIsTakenOverOrGivenBack) {
  dxSetGpLibraryName(TARNWICK_PICTURE_LIBRARY);
  dxGpLoadAhead();
  EXPECT_TRUE(CheckGdiPlus(false));
  dxGpLoadAhead();  // bound already: nothing to do
  EXPECT_NE(dxGp.GdiplusStartup, nullptr);
  dxGpShutdown();
  dxGpLoadAhead();
  dxGpShutdown();
  EXPECT_FALSE(dxGpIsAvailable());
  dxGpLoadAhead();
  dxSetGpLibraryName(TARNWICK_PICTURE_LIBRARY);  // a new name drops the load begun for the old one
  EXPECT_TRUE(CheckGdiPlus(false));
  dxSetGpLibraryName("/nonexistent/libtarnwick_picture.so");
  dxGpLoadAhead();
  EXPECT_FALSE(CheckGdiPlus(false));
  dxSetGpLibraryName(TARNWICK_PICTURE_LIBRARY);
  EXPECT_TRUE(CheckGdiPlus(false));
  dxGpShutdown();
}

// A process that ends from deep inside (exit, its finalisation never run)
// still unregisters the picture classes from the units loader's static
// clean-up, which runs after that of every registry made later than the
// loader: the registries are all there still.
TEST(PictureRegistration, UnregisteredByTheStaticCleanUpOfAnEndWithoutFinalisation) {
  // A process of its own, in which the loader comes before the registries.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dxSetGpLibraryName(TARNWICK_PICTURE_LIBRARY);
        dxImageLibraryInitialize();
        if (!TPicture::SupportsClipboardFormat(dxGetImageClipboardFormat(dxImagePng))) _exit(2);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PictureRegistration, StatusMessages) {
  EXPECT_EQ(EdxGdipException(7, 5).Message, "Invalid operation in GDI+ (Win32 error code: 5)");
  EXPECT_EQ(EdxGdipException(7, 0).Message, "Invalid operation in GDI+ (Code: 7)");
  EXPECT_EQ(EdxGdipException(2).Status(), 2);
}

// libtiff, with the libraries it brings, is loaded at the first TIFF picture
// (RoundTripPerFormat goes through it), not with the picture library.
TEST(PictureRegistration, TheLibraryNeedsNoTiffLibraryToLoad) {
  void* lib = dlopen(TARNWICK_PICTURE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  link_map* map = nullptr;
  ASSERT_EQ(dlinfo(lib, RTLD_DI_LINKMAP, &map), 0);
  const char* strings = nullptr;
  std::vector<ElfW(Xword)> needed;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(d->d_un.d_ptr);
    if (d->d_tag == DT_NEEDED) needed.push_back(d->d_un.d_val);
  }
  ASSERT_NE(strings, nullptr);
  std::vector<std::string> names;
  for (ElfW(Xword) at : needed) names.emplace_back(strings + at);
  EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind("libpng", 0) == 0; }))
      << "the list is not read right";
  for (const std::string& name : names) EXPECT_NE(name.rfind("libtiff", 0), 0u) << name;
  dlclose(lib);
}

TEST_F(PictureClasses, RegisteredByExtensionAndClassName) {
  for (const char* ext : {"tiff", "tif", "gif", "jpeg", "jpg"})
    EXPECT_EQ(TPicture::FileFormatForExtension(ext), GraphicClassOf<TdxSmartImage>()) << ext;
  EXPECT_EQ(TPicture::FileFormatForExtension("png"), GraphicClassOf<TdxPNGImage>());
  EXPECT_NE(FindGraphicClass("TdxPNGImage"), nullptr);
  EXPECT_FALSE(dxGpIsCodecSet(dxGpCodecs.IconDecoder));
  EXPECT_NE(GraphicFilter().find("GIF graphics from Tesserine"), String::npos);
}

// Every format through the classes: encode, load the bytes, compare the pixels.
TEST_F(PictureClasses, RoundTripPerFormat) {
  struct Case {
    TdxImageDataFormat format;
    bool lossless;
    bool keepsAlpha;
  };
  for (const Case c : {Case{dxImagePng, true, true}, Case{dxImageBitmap, true, false}, Case{dxImageTiff, true, true},
                       Case{dxImageGif, true, false}, Case{dxImageJpeg, false, false}}) {
    std::unique_ptr<TdxGPImage> source = Sample(16, 12, c.keepsAlpha);
    TMemoryStream bytes;
    source->SaveToStreamByCodec(bytes, c.format);
    ASSERT_GT(bytes.Size(), 0) << int(c.format);
    bytes.SetPosition(0);
    TdxSmartImage loaded;
    loaded.LoadFromStream(bytes);
    EXPECT_EQ(loaded.Width(), 16);
    EXPECT_EQ(loaded.Height(), 12);
    EXPECT_EQ(loaded.ImageDataFormat(), c.format == dxImageBitmap ? dxImageMemoryBmp : c.format);
    const auto a = PixelsOf(*source), b = PixelsOf(loaded);
    for (size_t i = 0; i < a.size(); ++i) {
      if ((a[i] >> 24) == 0) {
        ASSERT_EQ(b[i] >> 24, 0u) << "format " << int(c.format) << " pixel " << i;  // colour of nothing is free
      } else if (c.lossless && ((a[i] >> 24) == 255 || c.format == dxImagePng)) {
        ASSERT_EQ(a[i], b[i]) << "format " << int(c.format) << " pixel " << i;
      } else {
        // JPEG loses detail; TIFF readers hand back premultiplied colours, off by rounding.
        const int tolerance = c.lossless ? 2 : 24;
        for (int shift = 0; shift < 32; shift += 8)
          ASSERT_NEAR(int((a[i] >> shift) & 0xFF), int((b[i] >> shift) & 0xFF), tolerance) << i;
      }
    }
    EXPECT_EQ(loaded.GetTransparent(), c.keepsAlpha);
  }
}

// A smart image keeps its file's bytes; the PNG class always writes PNG.
TEST_F(PictureClasses, SmartImageKeepsBytesAndPngImageWritesPng) {
  TMemoryStream gif;
  Sample(8, 8, false)->SaveToStreamByCodec(gif, dxImageGif);
  gif.SetPosition(0);
  TdxSmartImage smart;
  smart.LoadFromStream(gif);
  EXPECT_FALSE(smart.HandleAllocated());  // loading does not decode
  EXPECT_EQ(smart.Width(), 8);
  EXPECT_TRUE(smart.HandleAllocated());
  TMemoryStream saved;
  smart.SaveToStream(saved);
  EXPECT_EQ(saved.Bytes(), gif.Bytes());

  gif.SetPosition(0);
  TdxPNGImage png;
  png.LoadFromStream(gif);
  TMemoryStream pngBytes;
  png.SaveToStream(pngBytes);
  ASSERT_GT(pngBytes.Size(), 8);
  EXPECT_EQ(std::memcmp(pngBytes.Memory(), "\x89PNG", 4), 0);

  // Window definitions: class name, then the file's bytes.
  TPicture pic;
  pic.SetGraphic(&smart);
  TMemoryStream def;
  pic.WriteData(def);
  def.SetPosition(0);
  TPicture back;
  back.ReadData(def);
  auto* again = dynamic_cast<TdxSmartImage*>(back.Graphic());
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->Compare(&smart));

  // A damaged file loads, and raises when first measured.
  TMemoryStream junk;
  junk.WriteString("GIF89a not really");
  junk.SetPosition(0);
  TdxSmartImage broken;
  broken.LoadFromStream(junk);
  EXPECT_THROW(broken.Width(), EdxGdipException);
}

TEST_F(PictureClasses, BitmapsColoursComparisonAndDrawing) {
  // A 32-bit bitmap with all alpha bytes 0 but colours is opaque.
  TBitmap b;
  b.SetPixelFormat(pf32bit);
  b.SetSize(4, 4);
  b.Canvas()->Brush()->SetColor(clRed);
  EXPECT_TRUE(b.Canvas()->FillRect(TRect(0, 0, 4, 4)));
  TdxGPImage fromBitmap(&b);
  EXPECT_FALSE(fromBitmap.GetTransparent());
  EXPECT_EQ(PixelsOf(fromBitmap)[0], 0xFFFF0000u);

  TdxGPImage copy;
  copy.Assign(&fromBitmap);
  EXPECT_TRUE(copy.Compare(&fromBitmap));
  EXPECT_NE(copy.GetHashCode(), 0u);
  EXPECT_EQ(TdxGPImage().GetHashCode(), 0u);
  copy.ChangeColor(clNone);
  EXPECT_TRUE(copy.Compare(&fromBitmap));
  copy.ChangeColor(clBlue);
  EXPECT_EQ(PixelsOf(copy)[0], 0xFF0000FFu);
  EXPECT_FALSE(copy.Compare(Sample(5, 4, false).get()));
  TdxGPImage e1, e2;
  EXPECT_TRUE(e1.Compare(&e2));

  // Half-transparent blue drawn at twice its size over white.
  TdxGPImage half(2, 2, 0x800000FFu);
  TBitmap canvas;
  canvas.SetSize(6, 6);
  canvas.Canvas()->Brush()->SetColor(clWhite);
  EXPECT_TRUE(canvas.Canvas()->FillRect(TRect(0, 0, 6, 6)));
  EXPECT_TRUE(canvas.Canvas()->StretchDraw(TRect(1, 1, 5, 5), &half));
  const TColor inside = canvas.Canvas()->Pixels(2, 2), outside = canvas.Canvas()->Pixels(0, 0);
  EXPECT_EQ(outside & 0xFFFFFF, 0xFFFFFF);
  EXPECT_NEAR(GetRValue(ColorToRGB(inside)), 127, 2);
  EXPECT_EQ(GetBValue(ColorToRGB(inside)), 255);
  EXPECT_EQ(canvas.Canvas()->Pixels(5, 5) & 0xFFFFFF, 0xFFFFFF);

  std::unique_ptr<TdxGPImage> clone = Sample(3, 3, true)->Clone();
  EXPECT_EQ(clone->Width(), 3);
  TBitmap target;
  target.Assign(clone.get());
  EXPECT_EQ(target.Width(), 3);
}

// Copying puts the picture's file under its format and the picture drawn over
// white as a bitmap; pasting takes the picture formats before the bitmap.
TEST_F(PictureClasses, ClipboardCopiesTheFileAndTheBitmapAndPastesTheFileFirst) {
  struct Case {
    TdxImageDataFormat format;
    const char* type;
  };
  for (const Case c : {Case{dxImagePng, "image/png"}, Case{dxImageGif, "image/gif"}}) {
    SCOPED_TRACE(c.type);
    TMemoryStream file;
    Sample(10, 6, c.format == dxImagePng)->SaveToStreamByCodec(file, c.format);
    file.SetPosition(0);
    TdxSmartImage picture;
    picture.LoadFromStream(file);
    Clipboard()->Assign(&picture);
    const std::string fileBytes(reinterpret_cast<const char*>(file.Memory()), size_t(file.Size()));
    EXPECT_EQ(WindowBackend().ClipboardData(c.type), fileBytes);
    const std::optional<std::string> bmp = WindowBackend().ClipboardData("image/bmp");
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->substr(0, 2), "BM");
    EXPECT_FALSE(WindowBackend().ClipboardData(kClipboardTextType));

    // The pasted picture is the file (its see-through pixels too), not the bitmap.
    TdxPNGImage pasted;
    pasted.Assign(Clipboard());
    EXPECT_EQ(pasted.ImageDataFormat(), c.format);
    EXPECT_EQ(PixelsOf(pasted), PixelsOf(picture));
    // The framework's picture takes it through the class registered for the format.
    TPicture framework;
    framework.Assign(Clipboard());
    EXPECT_NE(dynamic_cast<TdxGPImage*>(framework.Graphic()), nullptr);
    EXPECT_EQ(framework.Width(), 10);
  }

  // A picture of pixels has no file format: a bitmap alone, pasted as such.
  std::unique_ptr<TdxGPImage> pixels = Sample(5, 4, false);
  Clipboard()->Assign(pixels.get());
  EXPECT_FALSE(WindowBackend().ClipboardData("image/png"));
  TdxSmartImage fromBitmap;
  fromBitmap.Assign(Clipboard());
  ASSERT_EQ(fromBitmap.Width(), 5);
  EXPECT_FALSE(fromBitmap.GetTransparent());
  std::vector<uint32_t> want = PixelsOf(*pixels), got = PixelsOf(fromBitmap);
  for (uint32_t* v : {want.data(), got.data()})
    for (size_t i = 0; i < want.size(); ++i) v[i] &= 0xFFFFFF;
  EXPECT_EQ(got, want);

  // Text on the clipboard: pasting leaves the picture as it was.
  Clipboard()->SetAsText("no picture");
  fromBitmap.Assign(Clipboard());
  EXPECT_EQ(fromBitmap.Width(), 5);
  EXPECT_EQ(Clipboard()->AsText(), "no picture");
}

// An image control lays a PNG or GIF out by the size its file's header gives,
// so a window's pictures are not decoded while it is built; that size is the
// one decoding gives, and a damaged file still raises when it is measured.
TEST_F(PictureClasses, AnImageLaysItsPictureOutFromTheFilesHeader) {
  struct Case {
    TdxImageDataFormat format;
    int width, height;
    bool ahead;   // the header tells the size
    bool covers;  // the picture fills the 8 x 8 control
  };
  // An 8 x 8 image control showing a file.
  const auto show = [](TMemoryStream& bytes) {
    bytes.SetPosition(0);
    TdxSmartImage smart;
    smart.LoadFromStream(bytes);
    auto image = std::make_unique<TImage>(nullptr);
    image->SetBounds(0, 0, 8, 8);
    image->Picture()->SetGraphic(&smart);
    return image;
  };
  for (const Case c : {Case{dxImagePng, 8, 8, true, true}, Case{dxImageGif, 8, 8, true, true},
                       Case{dxImagePng, 6, 8, true, false}, Case{dxImageGif, 8, 5, true, false},
                       Case{dxImageBitmap, 8, 8, false, true}}) {
    SCOPED_TRACE(int(c.format));
    TMemoryStream bytes;
    Sample(c.width, c.height, false)->SaveToStreamByCodec(bytes, c.format);
    const auto image = show(bytes);
    auto* held = dynamic_cast<TdxGPImage*>(image->Picture()->Graphic());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->HandleAllocated(), !c.ahead);
    EXPECT_EQ(image->ControlStyle.Contains(csOpaque), c.covers);
    int w = 0, h = 0;
    EXPECT_EQ(held->SizeAhead(w, h), c.ahead);
    EXPECT_EQ(held->Width(), c.width);
    EXPECT_EQ(held->Height(), c.height);
    if (c.ahead) {
      EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.width, c.height));
    }
    EXPECT_FALSE(held->SizeAhead(w, h));  // once decoded, the picture itself answers
  }

  TMemoryStream junk;
  junk.WriteString(std::string("GIF89a\x08\x00\x08\x00", 10) + "not really");
  EXPECT_THROW(show(junk)->Picture()->Width(), EdxGdipException);
}
