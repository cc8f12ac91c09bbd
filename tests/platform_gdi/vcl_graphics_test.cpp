/*
 * Exercises colour conversion, bitmaps, canvas drawing and pictures by putting known pixels in and
 * reading them back. Pixels go in through a bitmap's canvas or straight into its scan lines and
 * are often read by the other route, so both must reach the same memory. The stream tests also
 * look at what is left after a load, because a reader has to stop exactly where its own data ends.
 * The picture test adds a small graphic class to the shared format registry and takes it out
 * again, so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/vcl/Graphics.h"

namespace {

TEST(Colors, SystemColoursAndIdentifiers) {
  EXPECT_EQ(ColorToRGB(clBtnFace), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(ColorToRGB(clRed), RGB(255, 0, 0));
  EXPECT_EQ(StringToColor("clBtnFace"), clBtnFace);
  // A colour keeps red in its lowest byte, then green, then blue. $0000FF00 therefore has only
  // green set, and decimal 255 on the next lines is pure red.
  EXPECT_EQ(StringToColor("$0000FF00"), clLime);
  EXPECT_EQ(StringToColor("255"), clRed);
  EXPECT_EQ(ColorToString(clWindowText), "clWindowText");
  // A value without a named constant is written as $ and eight hex digits, padded with zeros.
  EXPECT_EQ(ColorToString(0x123456), "$00123456");
  EXPECT_THROW(StringToColor("clNoSuch"), EConvertError);
}

TEST(TBitmap, ScanLineIsBottomUpAndChecksRows) {
  TBitmap bmp(3, 4);
  bmp.SetPixelFormat(pf24bit);
  auto* top = static_cast<uint8_t*>(bmp.ScanLine(0));
  auto* next = static_cast<uint8_t*>(bmp.ScanLine(1));
  EXPECT_EQ(top - next, 12);  // 9 bytes padded to 12, rows stored bottom-up
  top[0] = 0x30;  // blue of the top-left pixel
  top[2] = 0x10;  // red
  // Byte 1, the green one, was not written, so the expected 0 also relies on a new bitmap starting
  // out black.
  EXPECT_EQ(bmp.Canvas()->Pixels(0, 0), TColor(RGB(0x10, 0, 0x30)));
  EXPECT_TRUE(bmp.Canvas()->SetPixels(2, 3, clLime));
  // Pixel 2 starts at byte 2 * 3 = 6 in blue, green, red order, so byte 7 is its green.
  EXPECT_EQ(static_cast<uint8_t*>(bmp.ScanLine(3))[7], 0xFF);
  EXPECT_THROW(bmp.ScanLine(4), EInvalidGraphicOperation);
  EXPECT_THROW(bmp.ScanLine(-1), EInvalidGraphicOperation);
  // A bitmap without a size has no rows, so even row 0 is out of range.
  TBitmap empty;
  EXPECT_THROW(empty.ScanLine(0), EInvalidGraphicOperation);
}

TEST(TBitmap, SizeAndFormatChangesKeepPixels) {
  TBitmap bmp(4, 4);
  EXPECT_EQ(bmp.PixelFormat(), pf32bit);
  EXPECT_TRUE(bmp.Canvas()->SetPixels(1, 1, TColor(RGB(200, 100, 50))));
  // Pixel (1,1) lies inside both the old 4x4 and the new 2x3 area, so resizing has to carry it
  // over.
  bmp.SetSize(2, 3);
  EXPECT_EQ(bmp.Width(), 2);
  EXPECT_EQ(bmp.Canvas()->Pixels(1, 1), TColor(RGB(200, 100, 50)));
  struct Case {
    TPixelFormat format;
    COLORREF expected;
  };
  // Narrow formats lose low bits, and reading back widens what is left. In 16 bits, red 200
  // becomes 200 >> 3 = 25 and returns as 25 * 8 + (25 >> 2) = 206; green has six bits there and
  // gives 101, but five in 15 bits and gives 99. The 8-bit result is the nearest palette colour,
  // here with steps of 51.
  for (const Case& c : {Case{pf24bit, RGB(200, 100, 50)}, Case{pf16bit, RGB(206, 101, 49)},
                        Case{pf15bit, RGB(206, 99, 49)}, Case{pf8bit, RGB(204, 102, 51)}, Case{pf32bit, RGB(200, 100, 50)}}) {
    SCOPED_TRACE(c.format);
    TBitmap copy;
    // Every format starts from a fresh copy of the 32-bit original, so one conversion's loss does
    // not reach the next.
    copy.Assign(&bmp);
    copy.SetPixelFormat(c.format);
    EXPECT_EQ(copy.PixelFormat(), c.format);
    EXPECT_EQ(copy.Canvas()->Pixels(1, 1), TColor(c.expected));
  }
  EXPECT_THROW(bmp.SetPixelFormat(pfCustom), EInvalidGraphic);
}

TEST(TBitmap, StreamRoundTripEveryFormatAndDamage) {
  // White and black survive in all of these formats, down to one bit a pixel. A width of 5 makes
  // the 1-bit and 4-bit rows end in the middle of a byte, and the 24-bit rows need 15 bytes plus
  // one of padding.
  for (TPixelFormat f : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
    SCOPED_TRACE(f);
    TBitmap bmp(5, 3);
    bmp.SetPixelFormat(f);
    EXPECT_TRUE(bmp.Canvas()->SetPixels(0, 0, clWhite));
    EXPECT_TRUE(bmp.Canvas()->SetPixels(4, 2, clWhite));
    TMemoryStream stream;
    bmp.SaveToStream(stream);
    stream.WriteString("trailing data");  // the file header's size marks the end
    stream.SetPosition(0);
    TBitmap back;
    back.LoadFromStream(stream);
    EXPECT_EQ(back.PixelFormat(), f);
    EXPECT_EQ(back.Width(), 5);
    EXPECT_EQ(back.Height(), 3);
    EXPECT_EQ(back.Canvas()->Pixels(0, 0), clWhite);
    EXPECT_EQ(back.Canvas()->Pixels(4, 2), clWhite);
    EXPECT_EQ(back.Canvas()->Pixels(1, 1), clBlack);
    const TBytes rest = stream.ReadBytes(13);
    EXPECT_EQ(String(rest.begin(), rest.end()), "trailing data");

    TMemoryStream cut;
    // The trailing text is 13 bytes, so leaving out 14 also takes the last byte of the bitmap
    // itself.
    cut.WriteBuffer(stream.Memory(), stream.Size() - 14);
    cut.SetPosition(0);
    EXPECT_THROW(back.LoadFromStream(cut), EInvalidGraphic);
  }
}

// The stored form (length, then the BMP file) read from memory, where it is
// decoded in place, and from a file: the same picture, the stream left just
// past it, empty data an empty bitmap, damage refused either way.
TEST(TBitmap, StoredFormFromMemoryAndFromAFile) {
  TBitmap bmp(5, 3);
  bmp.SetPixelFormat(pf8bit);
  EXPECT_TRUE(bmp.Canvas()->SetPixels(4, 2, clWhite));
  TMemoryStream stored;
  bmp.WriteData(stored);
  const TBytes whole = stored.Bytes();
  TBytes damaged = whole;
  // Four length bytes come first, so index 4 is the first letter of the BMP file's "BM".
  damaged[4] = 'X';  // the file's signature
  const uint32_t none = 0;
  // Empty data is a length of zero with nothing behind it.
  TBytes empty(sizeof none);
  std::memcpy(empty.data(), &none, sizeof none);
  // The process id keeps test programs running at the same time from sharing the file.
  const auto file = std::filesystem::temp_directory_path() / ("tarnwick_stored_" + std::to_string(::getpid()));
  // Puts "end" behind the data, loads the bitmap from the chosen kind of stream and expects those
  // three bytes to come next. With damaged data ReadData throws, the lambda is left at once and
  // the check on the rest is not reached.
  const auto read = [&](const TBytes& data, bool fromFile, TBitmap& into) {
    const TBytes bytes = [&] {
      TBytes b = data;
      b.insert(b.end(), {'e', 'n', 'd'});
      return b;
    }();
    std::unique_ptr<TStream> stream;
    if (fromFile) {
      {
        // The inner block ends the writing stream's life before the same file is opened for
        // reading.
        TFileStream out(file.string(), fmCreate);
        out.WriteBuffer(bytes.data(), int64_t(bytes.size()));
      }
      stream = std::make_unique<TFileStream>(file.string(), fmOpenRead);
    } else {
      auto memory = std::make_unique<TMemoryStream>();
      memory->WriteBuffer(bytes.data(), int64_t(bytes.size()));
      memory->SetPosition(0);
      stream = std::move(memory);
    }
    into.ReadData(*stream);
    const TBytes rest = stream->ReadBytes(3);
    EXPECT_EQ(String(rest.begin(), rest.end()), "end");
  };
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    TBitmap back;
    read(whole, fromFile, back);
    EXPECT_EQ(back.PixelFormat(), pf8bit);
    EXPECT_EQ(back.Width(), 5);
    EXPECT_EQ(back.Canvas()->Pixels(4, 2), clWhite);
    EXPECT_EQ(back.Canvas()->Pixels(0, 0), clBlack);
    // The bitmap still holds the 5x3 picture here, so empty data must clear it and not merely
    // leave it alone.
    read(empty, fromFile, back);
    EXPECT_TRUE(back.Empty());
    EXPECT_THROW(read(damaged, fromFile, back), EInvalidGraphic);
  }
  std::filesystem::remove(file);
}

TEST(TCanvas, DrawingThroughTheCanvas) {
  TBitmap a(10, 10), b(4, 4);
  TCanvas* c = a.Canvas();
  c->Brush()->SetColor(clBlue);
  EXPECT_TRUE(c->FillRect(Rect(0, 0, 10, 10)));
  b.Canvas()->Brush()->SetColor(clRed);
  EXPECT_TRUE(b.Canvas()->FillRect(Rect(0, 0, 4, 4)));
  EXPECT_TRUE(c->Draw(2, 2, &b));
  EXPECT_EQ(c->Pixels(2, 2), clRed);
  // The 4x4 bitmap drawn at (2,2) covers 2 to 5 both ways, so (6,6) is the first diagonal pixel
  // that must stay blue.
  EXPECT_EQ(c->Pixels(6, 6), clBlue);
  EXPECT_TRUE(c->StretchDraw(Rect(0, 0, 2, 2), &b));
  // Draw started at (2,2), so this pixel was still blue until the stretched copy reached it.
  EXPECT_EQ(c->Pixels(1, 1), clRed);
  EXPECT_TRUE(c->CopyRect(Rect(8, 8, 10, 10), b.Canvas(), Rect(0, 0, 2, 2)));
  EXPECT_EQ(c->Pixels(9, 9), clRed);

  // Changing the font, pen and brush while selected rebuilds their handles.
  for (int size : {8, 12, 20}) {
    c->Font()->SetSize(size);
    c->Pen()->SetColor(TColor(size));
    c->Brush()->SetColor(TColor(size));
    EXPECT_GT(c->TextHeight("Ag"), size);
  }
  // A negative height asks for the character height in pixels, without the internal leading a
  // positive one would include.
  c->Font()->SetHeight(-12);
  const int width = c->TextWidth("Hello");
  SIZE sz;
  GetTextExtentPoint32(c->Handle(), "Hello", 5, &sz);  // the canvas's font is selected now
  EXPECT_EQ(width, sz.cx);
  c->Pen()->SetColor(clYellow);
  c->MoveTo(0, 0);
  EXPECT_TRUE(c->LineTo(5, 0));
  // A GDI line leaves out its end point, so (4,0) is the last pixel drawn although the pen moves
  // on to (5,0).
  EXPECT_EQ(c->Pixels(4, 0), clYellow);
  EXPECT_EQ(c->PenPos(), Point(5, 0));

  c->Lock();
  EXPECT_EQ(c->LockCount(), 1);
  c->Unlock();
  EXPECT_EQ(c->LockCount(), 0);
}

TEST(TBitmap, AlphaFormatBlendsWhenDrawn) {
  TBitmap dst(1, 1), src(1, 1);
  EXPECT_TRUE(dst.Canvas()->SetPixels(0, 0, clWhite));
  *static_cast<uint32_t*>(src.ScanLine(0)) = 0x80000080;  // premultiplied half-transparent blue
  src.SetAlphaFormat(afPremultiplied);
  EXPECT_TRUE(dst.Canvas()->Draw(0, 0, &src));
  // The source has alpha 128 and blue 128, already multiplied. White keeps 255 - 128 = 127 of each
  // channel, so red and green are 127 and blue is 128 + 127 = 255.
  EXPECT_EQ(dst.Canvas()->Pixels(0, 0), TColor(RGB(127, 127, 255)));
}

// A graphic whose whole content is one string, so that loading, saving and assigning can be
// checked by comparing text. Its size is fixed and drawing does nothing.
class TTestGraphic : public TGraphic {
 public:
  bool Empty() const override { return data.empty(); }
  int Width() const override { return 1; }
  int Height() const override { return 1; }
  void SetWidth(int) override {}
  void SetHeight(int) override {}
  void LoadFromStream(TStream& Stream) override {
    // Takes everything from the current position to the end, so nothing else can follow this
    // graphic in a stream.
    const TBytes b = Stream.ReadBytes(Stream.Size() - Stream.Position());
    data.assign(b.begin(), b.end());
  }
  void SaveToStream(TStream& Stream) override { Stream.WriteString(data); }
  void Assign(TPersistent* Source) override {
    // Only the same class can be copied directly; any other source, null included, fails the cast
    // and goes to the base class.
    if (auto* t = dynamic_cast<TTestGraphic*>(Source)) {
      data = t->data;
      return;
    }
    TGraphic::Assign(Source);
  }
  String data;

 protected:
  void Draw(TCanvas*, const TRect&) override {}
};

TEST(TPicture, FormatsByExtensionAndClassesByName) {
  const TGraphicClass* cls = GraphicClassOf<TTestGraphic>();
  EXPECT_EQ(cls->ClassName, "TTestGraphic");
  // Asking for the class record does not register it, so a lookup by name finds nothing until
  // RegisterFileFormat has run.
  EXPECT_EQ(FindGraphicClass("TTestGraphic"), nullptr);
  TPicture::RegisterFileFormat("TGX", "Test pictures", cls);
  // Class names and extensions are matched without regard to case, and an extension may come with
  // its dot.
  EXPECT_EQ(FindGraphicClass("ttestgraphic"), cls);
  EXPECT_EQ(TPicture::FileFormatForExtension(".tgx"), cls);
  EXPECT_EQ(FindGraphicClass("TBitmap"), GraphicClassOf<TBitmap>());
  EXPECT_EQ(GraphicExtension(GraphicClassOf<TBitmap>()), "bmp");
  EXPECT_EQ(GraphicFilter(cls), "Test pictures (*.tgx)|*.tgx");
  // This exact text holds only while the bitmap and test classes are the sole registered formats.
  EXPECT_EQ(GraphicFilter(), "All (*.bmp;*.tgx)|*.bmp;*.tgx|Bitmaps (*.bmp)|*.bmp|Test pictures (*.tgx)|*.tgx");

  const auto dir = std::filesystem::temp_directory_path() / ("tarnwick_picture_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    TFileStream f((dir / "a.TGX").string(), fmCreate);
    f.WriteString("payload");
  }
  TPicture pic;
  int changes = 0;
  pic.OnChange = [&](TObject*) { ++changes; };
  pic.LoadFromFile((dir / "a.TGX").string());
  ASSERT_NE(dynamic_cast<TTestGraphic*>(pic.Graphic()), nullptr);
  EXPECT_EQ(static_cast<TTestGraphic*>(pic.Graphic())->data, "payload");
  EXPECT_EQ(changes, 1);
  try {
    // No a.xyz was created, so the extension must be refused before the missing file matters.
    pic.LoadFromFile((dir / "a.xyz").string());
    FAIL() << "no exception";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message, "Unknown picture file extension (.xyz)");
  }

  // Window-definition form: class name, then the graphic's data.
  pic.Bitmap()->SetSize(2, 2);
  // The picture held a TTestGraphic until Bitmap() was asked for; reading a TBitmap back below
  // shows that it was replaced.
  EXPECT_TRUE(pic.Bitmap()->Canvas()->SetPixels(1, 0, clAqua));
  TMemoryStream stream;
  pic.WriteData(stream);
  stream.SetPosition(0);
  TPicture back;
  back.ReadData(stream);
  ASSERT_NE(dynamic_cast<TBitmap*>(back.Graphic()), nullptr);
  EXPECT_EQ(back.Bitmap()->Canvas()->Pixels(1, 0), clAqua);
  EXPECT_EQ(stream.Position(), stream.Size());

  TPicture copy;
  copy.Assign(&back);
  EXPECT_EQ(copy.Width(), 2);
  // Assign makes a graphic of its own for the copy; the two pictures do not share one object.
  EXPECT_NE(copy.Graphic(), back.Graphic());

  // The registry outlives this test, so the class has to be taken out before other tests look at
  // the formats.
  TPicture::UnregisterGraphicClass(cls);
  EXPECT_EQ(TPicture::FileFormatForExtension("tgx"), nullptr);
  EXPECT_EQ(FindGraphicClass("TTestGraphic"), nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
