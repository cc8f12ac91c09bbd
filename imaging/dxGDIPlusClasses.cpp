/*
 * Keeps a picture as encoded bytes or 32-bit pixels and turns it into a GDI+ image the first time
 * one is needed. Loading and assigning mostly just fill FImageData; Handle() then calls
 * CreateHandle(), and measuring, painting, comparing and encoding work on the resulting image.
 * FHandle, FImageFormat and FAlphaUsed are caches over that stored form, so replacing a picture
 * means freeing the old image first and calling Changed() afterwards. Resizing an existing image
 * drops the stored form and leaves the image as the only copy. The clipboard formats for PNG, GIF,
 * TIFF and JPEG are known only once dxGDIPlusClassesInitialize() has filled their table.
 */
#include "imaging/dxGDIPlusClasses.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/picture/Codecs.h"
#include "platform/vcl/Clipbrd.h"

namespace {

// Callbacks of the picture API over a framework stream; exceptions stay on this side.
int64_t StreamRead(void* context, void* buffer, int64_t count) {
  try {
    return static_cast<TStream*>(context)->Read(buffer, count);
  } catch (...) {
    return -1;
  }
}

int64_t StreamWrite(void* context, const void* buffer, int64_t count) {
  try {
    return static_cast<TStream*>(context)->Write(buffer, count);
  } catch (...) {
    return -1;
  }
}

int64_t StreamSeek(void* context, int64_t offset, int origin) {
  try {
    return static_cast<TStream*>(context)->Seek(offset, TSeekOrigin(origin));
  } catch (...) {
    return -1;
  }
}

// The result holds only the address of Stream, so it must not be used after the stream is gone.
GpStreamIO Adapter(TStream& Stream) { return GpStreamIO{&Stream, StreamRead, StreamWrite, StreamSeek}; }

struct ImageDeleter {
  void operator()(GpImage* p) const {
    if (p && dxGp.GdipDisposeImage) dxGp.GdipDisposeImage(p);
  }
};
using ImagePtr = std::unique_ptr<GpImage, ImageDeleter>;

// COLORREF keeps red in the lowest byte while the pixels keep blue there, so the bytes are
// reordered: 0x000000FF (red) becomes 0xFF0000. The alpha byte stays 0, which is why callers mask
// pixels with 0xFFFFFF before comparing.
uint32_t ToPixel(TColor Color) {
  const COLORREF c = ColorToRGB(Color);
  return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

}  // namespace

// Only the first field of the identifier is compared; the remaining fields are ignored.
TdxImageDataFormat dxGetImageDataFormat(const GpGUID& RawFormat) {
  switch (RawFormat.Data1) {
    case ImageFormatBMPId: return dxImageBitmap;
    case ImageFormatMemoryBMPId: return dxImageMemoryBmp;
    case ImageFormatJPEGId: return dxImageJpeg;
    case ImageFormatPNGId: return dxImagePng;
    case ImageFormatTIFFId: return dxImageTiff;
    case ImageFormatGIFId: return dxImageGif;
    case ImageFormatIconId: return dxImageIcon;
    case ImageFormatEMFId: return dxImageEmf;
    case ImageFormatWMFId: return dxImageWmf;
    default: return dxImageUnknown;
  }
}

String dxGetImageDataFormatExtension(TdxImageDataFormat Format) {
  switch (Format) {
    case dxImageBitmap: return ".bmp";
    case dxImageJpeg: return ".jpg";
    case dxImagePng: return ".png";
    case dxImageTiff: return ".tif";
    case dxImageGif: return ".gif";
    case dxImageEmf: return ".emf";
    case dxImageIcon: return ".ico";
    case dxImageWmf: return ".wmf";
    default: return "";
  }
}

GpGUID dxGetImageEncoder(TdxImageDataFormat Format) {
  switch (Format) {
    case dxImageBitmap:
    case dxImageMemoryBmp: return dxGpCodecs.BmpEncoder;
    case dxImageJpeg: return dxGpCodecs.JpegEncoder;
    case dxImagePng: return dxGpCodecs.PngEncoder;
    case dxImageTiff: return dxGpCodecs.TiffEncoder;
    case dxImageGif: return dxGpCodecs.GifEncoder;
    // With no encoder, such a picture can be saved only by copying its original bytes;
    // InternalSaveToStream raises otherwise.
    case dxImageEmf:
    case dxImageIcon:
    case dxImageWmf: return GpGUID{};
    default: throw EdxException("dxGetImageEncoder fails");
  }
}

// Transparency settings and FNewSize survive on purpose: AssignFromBitmap sets the transparency
// before SetPixels clears the data, and CreateHandle clears a BMP's bytes while the requested size
// still has to be applied.
void TdxGPImageData::Clear() {
  FPixels.reset();
  FData.reset();
  FWidth = FHeight = 0;
}

// ---- TdxGPImage ----

TdxGPImage::TdxGPImage() = default;

TdxGPImage::TdxGPImage(int Width, int Height, uint32_t Color) {
  // Negative sizes count as 0 so that the product cannot wrap to a huge number; SetPixels then
  // leaves the picture empty.
  SetPixels(Width, Height, std::make_shared<TRGBColors>(size_t(std::max(0, Width)) * size_t(std::max(0, Height)), Color),
            true);
}

TdxGPImage::TdxGPImage(TBitmap* Bitmap) { AssignFromBitmap(Bitmap); }

TdxGPImage::TdxGPImage(int Width, int Height, const TRGBColors& Pixels, bool AlphaUsed) {
  SetPixels(Width, Height, std::make_shared<TRGBColors>(Pixels), AlphaUsed);
}

TdxGPImage::TdxGPImage(TStream& Stream) { LoadStream(Stream); }

TdxGPImage::~TdxGPImage() { SetHandle(nullptr); }

// Takes ownership of Image and disposes of the previous one. It is const because the image is a
// cache that const getters may fill.
void TdxGPImage::SetHandle(GpImage* Image) const {
  if (FHandle && dxGp.GdipDisposeImage) dxGp.GdipDisposeImage(FHandle);
  FHandle = Image;
}

// Does not notify anyone: callers finish storing the new content and then call Changed().
void TdxGPImage::FreeImage() {
  SetHandle(nullptr);
  FImageFormat = dxImageUnknown;
  FImageData.Clear();
}

void TdxGPImage::Changed() {
  FAlphaUsed.reset();
  TGraphic::Changed();
}

void TdxGPImage::Clear() {
  if (FHandle || !FImageData.Empty()) {
    FreeImage();
    Changed();
  }
}

// Goes back by the number of bytes really read, so the position is unchanged even for a stream
// shorter than the 14-byte BMP file header, which answers false.
bool TdxGPImage::IsBitmapData(TStream& Stream) {
  uint8_t header[14];
  const int64_t n = Stream.Read(header, sizeof header);
  Stream.Seek(-n, soCurrent);
  return n == int64_t(sizeof header) && header[0] == 'B' && header[1] == 'M';
}

// Takes everything from the current position to the end without decoding it, so damaged data shows
// up only when the image is made. With nothing left to read the picture ends up empty.
void TdxGPImage::LoadStream(TStream& Stream) {
  FreeImage();
  const int64_t rest = Stream.Size() - Stream.Position();
  if (rest <= 0) return;
  FImageData.FData = std::make_unique<TMemoryStream>();
  FImageData.FData->CopyFrom(Stream, rest);
}

void TdxGPImage::LoadFromStream(TStream& Stream) {
  LoadStream(Stream);
  Changed();
}

// Builds the image from pixels if there are any, else from the encoded bytes, then applies the
// frame and size that were asked for before it existed.
void TdxGPImage::CreateHandle() const {
  if (FImageData.Empty()) return;
  auto* self = const_cast<TdxGPImage*>(this);
  GpImage* image = nullptr;
  if (FImageData.FData && !FImageData.FPixels) {
    TMemoryStream& data = *FImageData.FData;
    data.SetPosition(0);
    // A BMP file is read by TBitmap and stored again as pixels. The nested call then finds FPixels
    // set and takes the other branch, so it goes only one level deep.
    if (UseFrameworkBitmapReader() && IsBitmapData(data)) {
      TBitmap bitmap;
      bitmap.LoadFromStream(data);
      // This destroys the stream that data refers to; data must not be touched below.
      self->FImageData.Clear();
      self->AssignFromBitmap(&bitmap);
      if (FImageData.FPixels) CreateHandle();  // now from the pixels
      return;
    }
    const GpStreamIO io = Adapter(data);
    GdipCheck(dxGp.GdipLoadImageFromStream(&io, &image));
  } else {
    // Straight alpha, as the pixels hold it: declaring them premultiplied would
    // change the colours of half-transparent pixels on the way to a file.
    GdipCheck(dxGp.GdipCreateBitmapFromScan0(FImageData.FWidth, FImageData.FHeight, FImageData.FWidth * 4,
                                             PixelFormat32bppARGB,
                                             reinterpret_cast<uint8_t*>(FImageData.FPixels->data()), &image));
  }
  // Stored before the calls that can raise, so that the object already owns the image if one of
  // them does.
  SetHandle(image);
  GpGUID raw{};
  GdipCheck(dxGp.GdipGetImageRawFormat(image, &raw));
  FImageFormat = dxGetImageDataFormat(raw);
  // A frame the image does not have falls back to frame 0, while FActiveFrame keeps the number
  // asked for.
  if (FActiveFrame != 0 && dxGp.GdipImageSelectActiveFrame(image, nullptr, uint32_t(FActiveFrame)) != Ok)
    dxGp.GdipImageSelectActiveFrame(image, nullptr, 0);
  // FHandle is set by now, so this call really draws the new size instead of just noting it again.
  if (FImageData.FNewSize.cx > 0 && FImageData.FNewSize.cy > 0)
    self->Resize(FImageData.FNewSize.cx, FImageData.FNewSize.cy);
}

// Gives null without raising when there is no stored data or GDI+ is unavailable; Width, Height
// and FrameCount then answer 0. Data that cannot be decoded raises from CreateHandle.
GpImage* TdxGPImage::Handle() const {
  if (!FHandle && !FImageData.Empty() && CheckGdiPlus(false)) CreateHandle();
  return FHandle;
}

TdxImageDataFormat TdxGPImage::ImageDataFormat() const {
  // The format becomes known only when the image is made, so that has to happen first.
  Handle();
  return FImageFormat;
}

// Without an image only the presence of stored data is tested, so a damaged file that was never
// decoded counts as not empty.
bool TdxGPImage::Empty() const {
  if (FHandle) return Width() <= 0 || Height() <= 0;
  return FImageData.Empty();
}

int TdxGPImage::Width() const {
  uint32_t w = 0;
  if (GpImage* h = Handle()) GdipCheck(dxGp.GdipGetImageWidth(h, &w));
  return int(w);
}

// Answers only while the picture is nothing but encoded bytes with no resize pending, because a
// pending size would make the header's numbers wrong. A false result leaves W and H untouched and
// sends the caller to Width and Height.
bool TdxGPImage::SizeAhead(int& W, int& H) const {
  if (FHandle || !FImageData.FData || FImageData.FPixels || FImageData.FNewSize.cx > 0 ||
      FImageData.FNewSize.cy > 0 || !CheckGdiPlus(false))
    return false;
  TMemoryStream& data = *FImageData.FData;
  const auto* d = static_cast<const uint8_t*>(data.Memory());
  const int64_t n = data.Size();
  int64_t w = 0, h = 0;
  // PNG stores numbers with the high byte first: 00 00 01 2C gives 256 + 44 = 300. The first byte
  // is widened to 64 bits so that a set top bit cannot make the result negative.
  const auto be32 = [&](int at) { return (int64_t(d[at]) << 24) | (d[at + 1] << 16) | (d[at + 2] << 8) | d[at + 3]; };
  switch (picture::Sniff(d, size_t(n))) {
    case picture::Format::Png:
      // 24 bytes cover the 8-byte signature, the chunk's length and its IHDR tag (4 each), then
      // width and height (4 each).
      if (n < 24 || std::memcmp(d + 12, "IHDR", 4) != 0) return false;
      w = be32(16);
      h = be32(20);
      break;
    case picture::Format::Gif:
      // A GIF is its logical screen, whatever its frames cover.
      if (n < 10) return false;
      // GIF stores the low byte first: 40 01 gives 0x0140, that is 320.
      w = d[6] | (d[7] << 8);
      h = d[8] | (d[9] << 8);
      break;
    default: return false;
  }
  // Sizes the decoder refuses are left to it.
  if (!picture::SizeAllowed(w, h)) return false;
  W = int(w);
  H = int(h);
  return true;
}

int TdxGPImage::Height() const {
  uint32_t v = 0;
  if (GpImage* h = Handle()) GdipCheck(dxGp.GdipGetImageHeight(h, &v));
  return int(v);
}

int TdxGPImage::FrameCount() const {
  uint32_t n = 0;
  if (GpImage* h = Handle()) GdipCheck(dxGp.GdipImageGetFrameCount(h, nullptr, &n));
  return int(n);
}

// Before the image exists the number is only noted, and CreateHandle selects the frame later.
void TdxGPImage::SetActiveFrame(int Value) {
  if (Value == FActiveFrame) return;
  FActiveFrame = Value;
  if (FHandle && dxGp.GdipImageSelectActiveFrame(FHandle, nullptr, uint32_t(Value)) != Ok)
    dxGp.GdipImageSelectActiveFrame(FHandle, nullptr, 0);
  Changed();
}

// Keeps the caller's vector instead of copying it, and with AlphaUsed false rewrites its alpha
// bytes in place. Sizes below 1 or too few pixels leave the picture empty. Changed() is left to
// the caller, as SetBitmap and ChangeColor do.
void TdxGPImage::SetPixels(int Width, int Height, std::shared_ptr<TRGBColors> Pixels, bool AlphaUsed) {
  FreeImage();
  if (Width <= 0 || Height <= 0 || !Pixels || Pixels->size() < size_t(Width) * size_t(Height)) return;
  FImageData.FPixels = std::move(Pixels);
  FImageData.FWidth = Width;
  FImageData.FHeight = Height;
  if (!AlphaUsed) {
    TRGBColors& p = *FImageData.FPixels;
    // In automatic mode the bottom-left pixel gives the transparent colour. Rows run top-down, so
    // in a 4 x 3 picture that is index 2 * 4 = 8.
    const uint32_t reference = FImageData.FTransparentMode == tmFixed
                                   ? ToPixel(FImageData.FTransparentColor)
                                   : p[size_t(Height - 1) * size_t(Width)] & 0xFFFFFF;
    // With transparency on and reference 0xFF00FF, 0x12FF00FF becomes 0x00FF00FF and 0x12000010
    // becomes 0xFF000010. With it off every pixel becomes opaque.
    for (uint32_t& v : p) {
      const bool clear = FImageData.FTransparent && (v & 0xFFFFFF) == reference;
      v = (v & 0xFFFFFF) | (clear ? 0 : 0xFF000000u);
    }
  }
}

void TdxGPImage::AssignFromBitmap(TBitmap* Bitmap) {
  FImageData.FTransparent = FImageData.FTransparent || Bitmap->Transparent();
  FImageData.FTransparentColor = Bitmap->TransparentColor();
  FImageData.FTransparentMode = tmAuto;
  auto pixels = std::make_shared<TRGBColors>();
  if (!GetBitmapBits(Bitmap, *pixels, true)) return;
  bool alpha = false;
  // Many 32-bit bitmaps leave the alpha byte at 0 without meaning transparent. If colours are
  // present but all alpha bytes are 0, alpha counts as unused, so 0x00102030 normally becomes
  // 0xFF102030. A bitmap whose pixels are all 0 is kept as fully transparent.
  if (Bitmap->PixelFormat() == pf32bit) {
    bool allZero = true;
    for (uint32_t v : *pixels) {
      alpha = alpha || (v >> 24) != 0;
      allZero = allZero && v == 0;
    }
    alpha = alpha || allZero;
  }
  SetPixels(Bitmap->Width(), Bitmap->Height(), std::move(pixels), alpha);
}

void TdxGPImage::SetBitmap(TBitmap* Bitmap) {
  AssignFromBitmap(Bitmap);
  Changed();
}

void TdxGPImage::AssignFromImage(TdxGPImage* Image) {
  // Copying the stored form avoids decoding: this picture makes its own image later, with the same
  // pending size.
  if (!Image->FImageData.Empty()) {
    FreeImage();
    const TdxGPImageData& s = Image->FImageData;
    FImageData.FPixels = s.FPixels;
    FImageData.FWidth = s.FWidth;
    FImageData.FHeight = s.FHeight;
    FImageData.FNewSize = s.FNewSize;
    FImageData.FTransparent = s.FTransparent;
    FImageData.FTransparentColor = s.FTransparentColor;
    FImageData.FTransparentMode = s.FTransparentMode;
    if (s.FData) {
      // Copying moves the source's position, so it is noted here and put back afterwards.
      const int64_t pos = s.FData->Position();
      FImageData.FData = std::make_unique<TMemoryStream>();
      s.FData->SetPosition(0);
      FImageData.FData->CopyFrom(*s.FData, s.FData->Size());
      s.FData->SetPosition(pos);
    }
    Changed();
  } else if (Image->Empty()) {
    Clear();
  } else if (Image->ImageDataFormat() == dxImageBitmap) {
    std::unique_ptr<TBitmap> b = Image->GetAsBitmap();
    SetBitmap(b.get());
  } else {
    // Only an image is left, as after Resize, so it is encoded in its own format and loaded back
    // as bytes. A JPEG is compressed again on the way.
    TMemoryStream s;
    Image->SaveToStream(s);
    s.SetPosition(0);
    LoadFromStream(s);
  }
}

// Other graphics are drawn onto a 24-bit bitmap, so their alpha is not carried over. If drawing
// fails the picture stays as it was.
void TdxGPImage::AssignFromGraphic(TGraphic* Graphic) {
  if (auto* b = dynamic_cast<TBitmap*>(Graphic)) {
    SetBitmap(b);
    return;
  }
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(Graphic->Width(), Graphic->Height());
  if (b.Canvas()->Draw(0, 0, Graphic)) SetBitmap(&b);
}

namespace {

// Clipboard formats noted for the image formats at registration.
UINT gClipboardFormats[dxImageWmf + 1] = {};

// The order in which pasting looks at the clipboard.
constexpr TdxImageDataFormat kPasteOrder[] = {dxImagePng, dxImageGif, dxImageTiff, dxImageJpeg, dxImageBitmap};

}  // namespace

// The bitmap test comes first because BMP has no entry in the table, and the range test keeps
// larger values from reading past its end. Entries are 0 until registration.
UINT dxGetImageClipboardFormat(TdxImageDataFormat Format) {
  return Format == dxImageBitmap ? CF_BITMAP : Format <= dxImageWmf ? gClipboardFormats[Format] : 0;
}

void TdxGPImage::LoadFromClipboardFormat(UINT Format, HANDLE Data, HANDLE Palette) {
  if (Format == CF_BITMAP) {
    TBitmap b;
    b.LoadFromClipboardFormat(Format, Data, Palette);
    // AssignFromBitmap looks at alpha bytes only in 32-bit bitmaps.
    b.SetPixelFormat(pf32bit);
    SetBitmap(&b);
    return;
  }
  for (TdxImageDataFormat f : kPasteOrder) {
    // Formats that were not registered are 0 in the table, so a Format of 0 would match them
    // without the middle test.
    if (f == dxImageBitmap || !Format || dxGetImageClipboardFormat(f) != Format) continue;
    TMemoryStream stream;
    // The whole block is copied. Windows may round its size up, so a few extra bytes can follow
    // the end of the file.
    if (const size_t size = GlobalSize(Data)) {
      stream.WriteBuffer(GlobalLock(Data), int64_t(size));
      GlobalUnlock(Data);
    }
    stream.SetPosition(0);
    LoadFromStream(stream);
    return;
  }
}

void TdxGPImage::SaveToClipboardFormat(UINT& Format, HANDLE& Data, HANDLE& Palette) {
  TBitmap drawn;
  drawn.SetSize(Width(), Height());
  drawn.Canvas()->Brush()->SetColor(clWhite);
  // On failure Format, Data and Palette keep the values the caller passed in.
  if (!drawn.Canvas()->FillRect(TRect(0, 0, Width(), Height())) || !drawn.Canvas()->Draw(0, 0, this)) return;
  drawn.SaveToClipboardFormat(Format, Data, Palette);
  const TdxImageDataFormat own = ImageDataFormat();
  const UINT clipboardFormat = dxGetImageClipboardFormat(own);
  if (!clipboardFormat || clipboardFormat == CF_BITMAP) return;
  // The clipboard takes over the bitmap here, which frees Data to carry the file block below.
  SetClipboardData(Format, Data);
  TMemoryStream stream;
  SaveToStream(stream);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size_t(stream.Size()));
  if (void* p = GlobalLock(block)) {
    std::memcpy(p, stream.Memory(), size_t(stream.Size()));
    GlobalUnlock(block);
  }
  Format = clipboardFormat;
  Data = block;
}

// The clipboard must be open while its data is read and is closed on both the normal and the
// exception path. If it holds none of these formats the picture is unchanged.
void TdxGPImage::Paste() {
  TClipboard& clipboard = *Clipboard();
  clipboard.Open();
  try {
    for (TdxImageDataFormat f : kPasteOrder) {
      const UINT format = dxGetImageClipboardFormat(f);
      HANDLE data = format ? GetClipboardData(format) : nullptr;
      if (!data) continue;
      LoadFromClipboardFormat(format, data, nullptr);
      break;
    }
  } catch (...) {
    clipboard.Close();
    throw;
  }
  clipboard.Close();
}

// TdxGPImage is tested before TGraphic because it is one too; the general branch would redraw it
// in 24 bits and lose its alpha and encoded bytes.
void TdxGPImage::Assign(TPersistent* Source) {
  if (!Source)
    Clear();
  else if (dynamic_cast<TClipboard*>(Source))
    Paste();
  else if (auto* image = dynamic_cast<TdxGPImage*>(Source))
    AssignFromImage(image);
  else if (auto* graphic = dynamic_cast<TGraphic*>(Source))
    AssignFromGraphic(graphic);
  else
    TGraphic::Assign(Source);
}

void TdxGPImage::AssignTo(TPersistent* Dest) {
  if (auto* image = dynamic_cast<TdxGPImage*>(Dest)) {
    image->Assign(this);
  } else if (auto* bitmap = dynamic_cast<TBitmap*>(Dest)) {
    std::unique_ptr<TBitmap> b = GetAsBitmap();
    bitmap->Assign(b.get());
  } else {
    TGraphic::AssignTo(Dest);
  }
}

// Without an image the result is a bitmap with no size set, never null.
std::unique_ptr<TBitmap> TdxGPImage::GetAsBitmap() {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf32bit);
  GpImage* h = Handle();
  if (!h) return b;
  const int w = Width(), ht = Height();
  b->SetSize(w, ht);
  b->SetAlphaFormat(afDefined);
  std::vector<uint32_t> pixels(size_t(w) * size_t(ht));
  GdipCheck(dxGp.GdipBitmapGetPixels(h, reinterpret_cast<uint8_t*>(pixels.data()), w * 4));
  for (int y = 0; y < ht; ++y) std::memcpy(b->ScanLine(y), pixels.data() + size_t(y) * size_t(w), size_t(w) * 4);
  return b;
}

// Copies the whole picture to look for a pixel whose alpha is not 255, stopping at the first. The
// answer is kept until Changed() drops it.
bool TdxGPImage::GetTransparent() const {
  if (!FAlphaUsed) {
    bool used = false;
    if (!Empty()) {
      auto* self = const_cast<TdxGPImage*>(this);
      std::unique_ptr<TBitmap> b = self->GetAsBitmap();
      for (int y = 0; y < b->Height() && !used; ++y) {
        const auto* row = static_cast<const uint32_t*>(b->ScanLine(y));
        for (int x = 0; x < b->Width() && !used; ++x) used = (row[x] >> 24) != 255;
      }
    }
    FAlphaUsed = used;
  }
  return *FAlphaUsed;
}

// Equal sizes are established first, so each row comparison covers the same length in both. Alpha
// and colour bytes both count: two invisible pixels with different colours are a difference.
bool TdxGPImage::Compare(TdxGPImage* Image) {
  if (Width() != Image->Width() || Height() != Image->Height()) return false;
  if (Empty() || Image->Empty()) return true;
  std::unique_ptr<TBitmap> a = GetAsBitmap(), b = Image->GetAsBitmap();
  for (int y = 0; y < a->Height(); ++y)
    if (std::memcmp(a->ScanLine(y), b->ScanLine(y), size_t(a->Width()) * 4) != 0) return false;
  return true;
}

// Creates an object of the same class through the registry, so a PNG picture stays one; a class
// not found there gives a plain TdxGPImage.
std::unique_ptr<TdxGPImage> TdxGPImage::Clone() const {
  const TGraphicClass* cls = FindGraphicClass(ClassName());
  std::unique_ptr<TdxGPImage> copy;
  if (cls) copy.reset(dynamic_cast<TdxGPImage*>(cls->Create().release()));
  if (!copy) copy = std::make_unique<TdxGPImage>();
  copy->Assign(const_cast<TdxGPImage*>(this));
  return copy;
}

void TdxGPImage::ChangeColor(TColor Color) {
  if (Color == clNone || Color == clDefault || Empty()) return;
  std::unique_ptr<TBitmap> b = GetAsBitmap();
  const uint32_t c = ToPixel(Color);
  auto pixels = std::make_shared<TRGBColors>(size_t(b->Width()) * size_t(b->Height()));
  for (int y = 0; y < b->Height(); ++y) {
    const auto* row = static_cast<const uint32_t*>(b->ScanLine(y));
    for (int x = 0; x < b->Width(); ++x) {
      const uint32_t a = row[x] >> 24;
      // Adding 127 before dividing by 255 rounds to the nearest value: component 200 at alpha 128
      // gives (25600 + 127) / 255 = 100.
      auto scale = [&](int shift) { return ((((c >> shift) & 0xFF) * a + 127) / 255) << shift; };
      (*pixels)[size_t(y) * size_t(b->Width()) + size_t(x)] = (a << 24) | scale(16) | scale(8) | scale(0);
    }
  }
  SetPixels(b->Width(), b->Height(), std::move(pixels), true);
  Changed();
}

// Before the image exists this only notes the size, and CreateHandle calls back with it.
void TdxGPImage::Resize(int NewWidth, int NewHeight) {
  FImageData.FNewSize = TSize{NewWidth, NewHeight};
  if (!FHandle || NewWidth <= 0 || NewHeight <= 0) return;
  ImagePtr target(dxGpCreateBitmap(NewWidth, NewHeight));
  GpGraphics* g = nullptr;
  GdipCheck(dxGp.GdipGetImageGraphicsContext(target.get(), &g));
  const GpStatus s = dxGp.GdipDrawImageRectI(g, FHandle, 0, 0, NewWidth, NewHeight);
  // The graphics object is released before the status is checked, because GdipCheck may raise;
  // target frees itself.
  dxGp.GdipDeleteGraphics(g);
  GdipCheck(s);
  // The drawn image stands on its own: the stored form no longer describes it.
  FImageData.FPixels.reset();
  FImageData.FData.reset();
  SetHandle(target.release());
}

uint32_t TdxGPImage::GetHashCode() {
  if (Empty()) return 0;
  std::unique_ptr<TBitmap> b = GetAsBitmap();
  // The running value is passed from row to row, which equals one CRC over all rows laid end to
  // end. The size is not part of it, so a 2 x 8 and a 4 x 4 picture of one colour hash alike.
  uLong crc = crc32(0, nullptr, 0);
  for (int y = 0; y < b->Height(); ++y)
    crc = crc32(crc, static_cast<const Bytef*>(b->ScanLine(y)), uInt(b->Width()) * 4);
  return uint32_t(crc);
}

// Callers must have called Handle() first, since both FImageFormat and FHandle come from it.
// Saving in the original format copies the stored bytes without encoding again; anything else
// needs an encoder.
void TdxGPImage::InternalSaveToStream(TStream& Stream, TdxImageDataFormat Format) {
  if (Format == FImageFormat && FImageData.FData && !FImageData.FPixels) {
    Stream.WriteBuffer(FImageData.FData->Memory(), FImageData.FData->Size());
    return;
  }
  const GpGUID encoder = dxGetImageEncoder(Format);
  if (!dxGpIsCodecSet(encoder)) throw EdxException("InternalSaveToStream fails");
  const GpStreamIO io = Adapter(Stream);
  GdipCheck(dxGp.GdipSaveImageToStream(FHandle, &io, &encoder, nullptr));
}

void TdxGPImage::SaveToStreamByCodec(TStream& Stream, TdxImageDataFormat Format) {
  if (!Handle()) return;
  InternalSaveToStream(Stream, Format);
}

void TdxGPImage::SaveToStream(TStream& Stream) {
  if (!Handle()) return;
  InternalSaveToStream(Stream, FImageFormat == dxImageMemoryBmp ? dxImageBitmap : FImageFormat);
}

void TdxGPImage::PaintTo(HDC DC, const TRect& Rect, uint8_t Alpha, const TRect* Source) {
  GpImage* h = Handle();
  if (!h) return;
  TRect src = Source ? *Source : TRect(0, 0, Width(), Height());
  const int w = Rect.Width(), ht = Rect.Height();
  if (w < 1 || ht < 1 || src.Width() < 1 || src.Height() < 1) return;
  // Stretching up from a source one pixel short keeps the last row and column
  // from smearing half a pixel into the edge.
  if (src.Width() > 1 && src.Width() < w) src.Right -= 1;
  // 16 rows stretched to 32 are read as 15. A single row is left alone, since shrinking it would
  // leave nothing to draw.
  if (src.Height() > 1 && src.Height() < ht) src.Bottom -= 1;
  // Drawn into a premultiplied buffer, then blended onto the device context,
  // which keeps its own origin and clipping.
  BITMAPINFO256 bi;
  bi.bmiHeader.biWidth = w;
  // A negative height makes the rows run top-down, matching the positive stride of w * 4 given to
  // GDI+ below.
  bi.bmiHeader.biHeight = -ht;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP buffer = CreateDIBSection(nullptr, bi.info(), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!buffer) return;
  GpGraphics* g = nullptr;
  GpImageAttributes* attributes = nullptr;
  GpStatus s = dxGp.GdipCreateFromScan0(w, ht, w * 4, static_cast<uint8_t*>(bits), &g);
  if (s == Ok && Alpha < 255) {
    s = dxGp.GdipCreateImageAttributes(&attributes);
    ColorMatrix m{};
    // The identity matrix keeps colours as they are; only the alpha factor is replaced, so an
    // Alpha of 128 multiplies by about 0.502.
    for (int i = 0; i < 5; ++i) m.m[i][i] = 1.0f;
    m.m[3][3] = float(Alpha) / 255.0f;
    if (s == Ok) s = dxGp.GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeBitmap, 1, &m, nullptr,
                                                            ColorMatrixFlagsDefault);
  }
  if (s == Ok)
    s = dxGp.GdipDrawImageRectRectI(g, h, 0, 0, w, ht, src.Left, src.Top, src.Width(), src.Height(), UnitPixel,
                                    attributes, nullptr, nullptr);
  // Everything is released before the status is checked at the end, so a failed draw leaves
  // nothing behind.
  if (attributes) dxGp.GdipDisposeImageAttributes(attributes);
  if (g) dxGp.GdipDeleteGraphics(g);
  if (s == Ok) {
    HDC mem = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mem, buffer);
    // The constant opacity is 255 because the matrix has already applied Alpha; a second factor
    // would fade the picture twice.
    AlphaBlend(DC, Rect.Left, Rect.Top, w, ht, mem, 0, 0, w, ht, BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(mem, old);
    DeleteDC(mem);
  }
  DeleteObject(buffer);
  GdipCheck(s);
}

void TdxGPImage::Draw(TCanvas* ACanvas, const TRect& Rect) { PaintTo(ACanvas->Handle(), Rect); }

// ---- Registration ----

namespace {

struct FormatRow {
  const char* extension;
  bool png;
  const char* description;
  // A pointer to the member, not its value: the table is built before dxGpInitializeCodecs() fills
  // in the decoders.
  GpGUID TdxGpCodecs::*decoder;
  const char* clipboardName;
  TdxImageDataFormat format;
};

const FormatRow kFormats[] = {
    {"TIFF", false, "TIFF graphics from Tesserine", &TdxGpCodecs::TiffDecoder, "TIFF", dxImageTiff},
    {"TIF", false, "TIFF graphics from Tesserine", &TdxGpCodecs::TiffDecoder, "TIFF", dxImageTiff},
    {"GIF", false, "GIF graphics from Tesserine", &TdxGpCodecs::GifDecoder, "GIF", dxImageGif},
    {"JPEG", false, "JPEG graphics from Tesserine", &TdxGpCodecs::JpegDecoder, "JPEG", dxImageJpeg},
    {"JPG", false, "JPEG graphics from Tesserine", &TdxGpCodecs::JpegDecoder, "JPEG", dxImageJpeg},
    {"PNG", true, "PNG graphics from Tesserine", &TdxGpCodecs::PngDecoder, "PNG", dxImagePng},
};

bool gRegistered = false;

}  // namespace

bool dxGDIPlusClassesInitialize() {
  if (gRegistered) return true;
  if (!CheckGdiPlus(false)) return false;
  // Has to come before the loop, which skips each format whose decoder is not set.
  dxGpInitializeCodecs();
  RegisterGraphicClass(GraphicClassOf<TdxPNGImage>());
  RegisterGraphicClass(GraphicClassOf<TdxSmartImage>());
  for (const FormatRow& row : kFormats) {
    if (!dxGpIsCodecSet(dxGpCodecs.*row.decoder)) continue;
    const TGraphicClass* cls = row.png ? GraphicClassOf<TdxPNGImage>() : GraphicClassOf<TdxSmartImage>();
    TPicture::RegisterFileFormat(row.extension, row.description, cls);
    // Windows gives the same number for the same name, so rows sharing a name, such as TIFF and
    // TIF, store the same value twice.
    const UINT format = RegisterClipboardFormatW(row.clipboardName);
    TPicture::RegisterClipboardFormat(format, cls);
    gClipboardFormats[row.format] = format;
  }
  gRegistered = true;
  return true;
}

// Registrations and clipboard numbers go before the API is unloaded, and the unloading runs even
// if nothing was registered.
void dxGDIPlusClassesFinalize() {
  if (gRegistered) {
    TPicture::UnregisterGraphicClass(GraphicClassOf<TdxGPImage>());
    TPicture::UnregisterGraphicClass(GraphicClassOf<TdxSmartImage>());
    TPicture::UnregisterGraphicClass(GraphicClassOf<TdxPNGImage>());
    std::fill(std::begin(gClipboardFormats), std::end(gClipboardFormats), 0u);
    gRegistered = false;
  }
  dxGpShutdown();
}
