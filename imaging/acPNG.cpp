/*
 * Decodes PNG streams into a bitmap and turns the result into 32-bit pixels with alpha.
 * LoadFromStream first lets ReadImageProperties check the header and scan ahead, then rewinds and
 * walks the chunks, handing the first IDAT to LoadIDAT. From there each row passes through ReadRow
 * (inflate), ApplyFilter (undo the row filter) and the colour manager's ConvertRow. FHeader holds
 * the current chunk and the stream stands just behind that header, so a chunk must be read or
 * skipped before the next header is fetched. ReadRow keeps FHeader one chunk ahead of the data in
 * FRawBuffer. Draw and CopyPNGToBitmap32 work on the finished bitmap.
 */
#include "imaging/acPNG.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sGraphUtils.h"
#include "skin/core/sMaskData.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// A chunk longer than this is damaged: PNG limits lengths to 2^31 - 1.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
// The largest picture a bitmap can hold here.
constexpr uint32_t kMaxSide = 32767;
// A second limit beside the side length: 16384 x 16384 is exactly 2^28 pixels and passes, while
// 20000 x 20000 is refused although both sides are below 32767.
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

const char* const kInvalidFormat = "Cannot load image. Invalid or unexpected %s image format.";
const char* const kCrcError = "Cannot load image. CRC error found in %s file.";
const char* const kBadPalette = "Cannot load image. Palette in %s file is invalid.";
const char* const kBadColorFormat = "Invalid color format in %s file.";
const char* const kExtraData = "Cannot load image. Extra compressed data found in %s file.";
const char* const kCompressionError = "Cannot load image. Compression error found in %s file.";
const char* const kCriticalChunk = "Cannot load PNG image. Unexpected but critical chunk detected.";

// The CRC-32 tables for eight bytes per step, made by the compiler, so no
// thread ever builds them while another reads.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrcTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  // Each exponent e of the CRC polynomial sets bit 31 - e, because the register runs with its
  // lowest bit first. The list gives 0xEDB88320; the x^32 term is implied by the shift.
  uint32_t poly = 0;
  for (int e : {0, 1, 2, 4, 5, 7, 8, 10, 11, 12, 16, 22, 23, 26}) poly |= 1u << (31 - e);
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? poly ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  // t[k][n] is the effect of byte n followed by k zero bytes, got by pushing t[k - 1][n] through
  // one more zero byte. That lets acPNGCrc32 look up eight bytes independently and XOR the
  // results.
  for (uint32_t n = 0; n < 256; ++n)
    for (int k = 1; k < 8; ++k) t[size_t(k)][n] = (t[size_t(k - 1)][n] >> 8) ^ t[0][t[size_t(k - 1)][n] & 0xFF];
  return t;
}
constexpr auto kCrcTables = MakeCrcTables();

// Built byte by byte, so p needs no alignment. The bytes 00 00 00 0D first form 0x0D000000 and
// become 13 after the swap.
uint32_t BigEndian32(const uint8_t* p) { return SwapBytes32(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24); }
uint16_t BigEndian16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Grey and colour values of bKGD and tRNS, at depth 2 and 16 scaled to 8 bits.
unsigned ScaleValue(unsigned v, uint8_t BitDepth) {
  // Depth 2 is stored in 4-bit pixels (see SetupColorDepth), so 0..3 spreads over 0..15 in steps
  // of 5: 2 becomes 10.
  if (BitDepth == 2) return v * 15 / 3;
  // The product is at most 65535 * 255, which fits 32 bits. The division rounds down: 0x8000
  // becomes 127.
  if (BitDepth == 16) return unsigned(uint32_t(uint16_t(v)) * 255 / 65535);
  return v & 0xFF;
}

// Packed pixel value at column X of a row of Bits-bit pixels.
unsigned PackedValue(const uint8_t* Row, int X, int Bits) {
  // For pixels wider than a byte this is the first byte of the pixel.
  if (Bits >= 8) return Row[X * (Bits / 8)];
  const int bit = X * Bits;
  // The leftmost pixel sits in the highest bits. With 4-bit pixels, X = 3 gives bit 12: byte 1,
  // shift 8 - 4 - 4 = 0, so the low half of the second byte.
  return (Row[bit / 8] >> (8 - Bits - bit % 8)) & ((1u << Bits) - 1);
}

}  // namespace

// The value passed in and out is the complement of the running register. Undoing the complement on
// entry is what lets a caller continue from an earlier result, as ReadChunkData does after
// ReadChunkHeader.
uint32_t acPNGCrc32(uint32_t Crc, const void* Data, size_t Size) {
  const auto* p = static_cast<const uint8_t*>(Data);
  uint32_t c = ~Crc;
  while (Size >= 8) {
    // The register is mixed into the first four bytes only. The first byte has seven bytes after
    // it in this step and so uses table 7, the last one table 0.
    const uint32_t lo = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    c = kCrcTables[7][lo & 0xFF] ^ kCrcTables[6][(lo >> 8) & 0xFF] ^ kCrcTables[5][(lo >> 16) & 0xFF] ^
        kCrcTables[4][lo >> 24] ^ kCrcTables[3][p[4]] ^ kCrcTables[2][p[5]] ^ kCrcTables[1][p[6]] ^
        kCrcTables[0][p[7]];
    p += 8;
    Size -= 8;
  }
  while (Size--) c = kCrcTables[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

// ---- TLZ77Decoder ----

TLZ77Decoder::TLZ77Decoder(int FlushMode, bool AutoReset) : FFlushMode(FlushMode), FAutoReset(AutoReset) {}

// Covers a decoder destroyed without DecodeEnd; the flag keeps inflateEnd from running twice on
// the same stream.
TLZ77Decoder::~TLZ77Decoder() {
  if (FInitialized) inflateEnd(&FStream);
}

void TLZ77Decoder::DecodeInit() {
  // FStream was zeroed at construction, which makes zlib use its default allocator and start
  // without input.
  if (inflateInit(&FStream) < 0) throw EGraphicCompression("LZ77 decompression error.");
  FInitialized = true;
}

void TLZ77Decoder::Decode(const uint8_t*& Source, uint8_t*& Dest, uint32_t PackedSize, uint32_t UnpackedSize) {
  FStream.next_in = const_cast<Bytef*>(Source);
  FStream.avail_in = PackedSize;
  // Without FAutoReset the last result stays, so the check below turns calls after the end of the
  // stream or an error into no-ops that leave both pointers alone.
  if (FAutoReset) FZLibResult = inflateReset(&FStream);
  if (FZLibResult != Z_OK) return;
  FStream.next_out = Dest;
  FStream.avail_out = UnpackedSize;
  FZLibResult = inflate(&FStream, FFlushMode);
  Source = FStream.next_in;
  Dest = FStream.next_out;
}

void TLZ77Decoder::DecodeEnd() {
  if (!FInitialized) return;
  // Cleared before inflateEnd, so that a throw here does not make the destructor end the stream
  // again.
  FInitialized = false;
  if (inflateEnd(&FStream) < 0) throw EGraphicCompression("LZ77 decompression error.");
}

// ---- TPNGGraphic ----

TPNGGraphic::TPNGGraphic() : FColorManager(std::make_unique<TColorManager>()) {}

TPNGGraphic::~TPNGGraphic() = default;

// A source of another class, or null, leaves the image properties as they are; the bitmap part is
// left to the base class.
void TPNGGraphic::Assign(TPersistent* Source) {
  if (auto* png = dynamic_cast<TPNGGraphic*>(Source)) FImageProperties = png->FImageProperties;
  TBitmap::Assign(Source);
}

void TPNGGraphic::Fail(const String& Message) { throw EInvalidGraphic(Format(Message, {"PNG"})); }

void TPNGGraphic::Progress(TProgressStage Stage, const String& Msg) {
  if (OnProgress) OnProgress(this, Stage, 0, false, FProgressRect, Msg);
}

bool TPNGGraphic::CanLoad(TStream& Stream) {
  if (!acPNGReaderEnabled) return false;
  const int64_t pos = Stream.Position();
  bool ok = false;
  if (Stream.Size() - pos > 8) {
    uint8_t sig[8];
    ok = Stream.Read(sig, 8) == 8 && std::memcmp(sig, kSignature, 8) == 0;
  }
  // Restored whether the signature matched or not, so the caller can go on to load from the same
  // place.
  Stream.SetPosition(pos);
  return ok;
}

bool TPNGGraphic::CanLoad(const String& FileName) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  return CanLoad(file);
}

void TPNGGraphic::ReadChunkHeader() {
  uint8_t raw[8];
  FStream->ReadBuffer(raw, 8);
  std::memcpy(FHeader.ChunkType, raw + 4, 4);
  // The CRC covers the type but not the length, so it starts here with the four letters;
  // ReadChunkData continues it over the data.
  FCurrentCRC = acPNGCrc32(0, FHeader.ChunkType, 4);
  FHeader.Length = BigEndian32(raw);
}

void TPNGGraphic::ReadChunkData() {
  // A length past the end of the data cannot be right; refusing it before
  // allocating keeps a damaged file from asking for gigabytes.
  if (FHeader.Length > kMaxChunkLength || int64_t(FHeader.Length) + 4 > FStream->Size() - FStream->Position())
    Fail(kInvalidFormat);
  FRawBuffer.resize(FHeader.Length);
  if (FHeader.Length) FStream->ReadBuffer(FRawBuffer.data(), FHeader.Length);
  uint8_t crc[4];
  FStream->ReadBuffer(crc, 4);
  FCurrentCRC = acPNGCrc32(FCurrentCRC, FRawBuffer.data(), FRawBuffer.size());
  if (FCurrentCRC != BigEndian32(crc)) Fail(kCrcError);
}

// Steps over the data and the four CRC bytes without checking them. Right only while the stream
// stands directly behind the chunk's header.
void TPNGGraphic::SkipChunk() { FStream->Seek(int64_t(FHeader.Length) + 4, soCurrent); }

// Compares the letters without their case bit (0x20), so a name matches in either case. Code that
// cares about that bit must look at FHeader itself, as LoadFromStream does for critical chunks.
bool TPNGGraphic::IsChunk(const char* Name) const {
  for (int i = 0; i < 4; ++i)
    if ((FHeader.ChunkType[i] & ~0x20) != (Name[i] & ~0x20)) return false;
  return true;
}

// Leaves the stream behind the chunk it stopped at, not at the image; LoadFromStream sets the
// position back itself. False means a header that cannot be used, while a bad CRC or a stream that
// ends early is reported by an exception.
bool TPNGGraphic::ReadImageProperties(TStream& Stream, unsigned) {
  FImageProperties = TImageProperties();
  FStream = &Stream;
  uint8_t sig[8];
  if (Stream.Read(sig, 8) != 8 || std::memcmp(sig, kSignature, 8) != 0) return false;
  ReadChunkHeader();
  if (!IsChunk("IHDR")) return false;
  FImageProperties.Options |= ioBigEndian;
  ReadChunkData();
  if (FRawBuffer.size() < 13) return false;
  const uint8_t* h = FRawBuffer.data();
  const uint32_t width = BigEndian32(h), height = BigEndian32(h + 4);
  if (width == 0 || height == 0) return false;
  // Sizes no bitmap can hold are refused here, before any row is allocated.
  if (width > kMaxSide || height > kMaxSide || uint64_t(width) * height > kMaxPixels) return false;
  FImageProperties.Width = width;
  FImageProperties.Compression = h[10] == 0 ? ctLZ77 : ctUnknown;
  FImageProperties.BitsPerSample = h[8];
  FImageProperties.ColorType = h[9];
  FImageProperties.Interlace = h[12];
  switch (h[9]) {
    case 0: FImageProperties.ColorScheme = csG, FImageProperties.SamplesPerPixel = 1; break;
    case 2: FImageProperties.ColorScheme = csRGB, FImageProperties.SamplesPerPixel = 3; break;
    case 3: FImageProperties.ColorScheme = csIndexed, FImageProperties.SamplesPerPixel = 1; break;
    case 4: FImageProperties.ColorScheme = csGA, FImageProperties.SamplesPerPixel = 2; break;
    case 6: FImageProperties.ColorScheme = csRGBA, FImageProperties.SamplesPerPixel = 4; break;
    // An unknown colour type is not refused yet; SetupColorDepth fails on it when the image data
    // is reached.
    default: FImageProperties.ColorScheme = csUnknown, FImageProperties.SamplesPerPixel = 1; break;
  }
  // Walks the chunks up to the first gAMA or the end chunk. The ones passed over are not checked
  // here, and a stream with neither chunk runs into a read error.
  for (;;) {
    ReadChunkHeader();
    if (IsChunk("gAMA")) {
      ReadChunkData();
      break;
    }
    if (IsChunk("IEND")) break;
    SkipChunk();
  }
  return true;
}

// Configures the colour manager and the bitmap's pixel format for one of the allowed pairs of
// colour type and depth. Returns the bytes from one pixel to the next, at least 1, which the row
// filters use as their distance to the left neighbour.
uint8_t TPNGGraphic::SetupColorDepth(uint8_t ColorType, uint8_t BitDepth) {
  TColorManager& cm = *FColorManager;
  auto configure = [&](TColorScheme s, TColorScheme t, uint8_t spp, uint8_t targetBits) {
    cm.SetSourceColorScheme(s);
    cm.SetTargetColorScheme(t);
    cm.SetSourceSamplesPerPixel(spp);
    cm.SetTargetSamplesPerPixel(spp);
    cm.SetSourceBitsPerSample(BitDepth);
    cm.SetTargetBitsPerSample(targetBits);
  };
  const bool b124816 = BitDepth == 1 || BitDepth == 2 || BitDepth == 4 || BitDepth == 8 || BitDepth == 16;
  const bool b816 = BitDepth == 8 || BitDepth == 16;
  uint8_t bpp = 0;
  if (ColorType == 0 && b124816) {
    // Depth 2 widens to 4-bit pixels and depth 16 narrows to 8, the others keep their depth.
    configure(csG, csG, 1, BitDepth == 2 ? 4 : BitDepth == 16 ? 8 : BitDepth);
    SetPixelFormat(cm.TargetPixelFormat());
    FPalette = cm.CreateGrayscalePalette(false);
    bpp = uint8_t((BitDepth + 7) / 8);
  } else if (ColorType == 2 && b816) {
    configure(csRGB, csBGR, 3, 8);
    SetPixelFormat(pf24bit);
    // Three samples per pixel: 3 bytes at depth 8, 6 at depth 16.
    bpp = uint8_t(BitDepth * 3 / 8);
  } else if (ColorType == 3 && (b124816 && BitDepth != 16)) {
    // The palette is not set here: LoadFromStream builds it from the PLTE data right after this
    // call.
    configure(csIndexed, csIndexed, 1, BitDepth == 2 ? 4 : BitDepth);
    SetPixelFormat(cm.TargetPixelFormat());
    bpp = 1;
  } else if (ColorType == 4 && b816) {
    configure(csGA, csIndexed, 1, 8);
    SetPixelFormat(pf8bit);
    FPalette = cm.CreateGrayscalePalette(false);
    // Counts both source samples, 2 bytes at depth 8 and 4 at 16, although the bitmap has one byte
    // per pixel.
    bpp = uint8_t(BitDepth * 2 / 8);
  } else if (ColorType == 6 && b816) {
    configure(csRGBA, csBGRA, 4, 8);
    SetPixelFormat(pf32bit);
    bpp = uint8_t(BitDepth * 4 / 8);
  } else {
    Fail(kBadColorFormat);
  }
  // Tells LoadIDAT that the setup is done. For indexed pictures only a PLTE chunk gets here first,
  // so the flag also stands for a palette having been seen.
  FDepthSetUp = true;
  return bpp;
}

void TPNGGraphic::ReadBackground(uint8_t ColorType, uint8_t BitDepth) {
  ReadChunkData();
  const uint8_t* d = FRawBuffer.data();
  const size_t n = FRawBuffer.size();
  // Short chunks are ignored rather than read past their end.
  if ((ColorType == 0 || ColorType == 4) && n >= 2) {
    FBackgroundColor = TColor(ScaleValue(BigEndian16(d), BitDepth));
  } else if ((ColorType == 2 || ColorType == 6) && n >= 6) {
    const unsigned r = ScaleValue(BigEndian16(d), BitDepth == 16 ? 16 : 8),
                   g = ScaleValue(BigEndian16(d + 2), BitDepth == 16 ? 16 : 8),
                   b = ScaleValue(BigEndian16(d + 4), BitDepth == 16 ? 16 : 8);
    // Red is the lowest byte of a TColor: r = 255, g = 128, b = 0 gives 0x0080FF.
    FBackgroundColor = TColor(r + g * 256 + b * 65536);
  } else if (ColorType == 3 && n >= 1) {
    FBackgroundColor = TColor(d[0]);
  }
}

void TPNGGraphic::ReadTransparency(uint8_t ColorType, uint8_t BitDepth) {
  ReadChunkData();
  const uint8_t* d = FRawBuffer.data();
  const size_t n = FRawBuffer.size();
  if (ColorType == 0 && n >= 2) {
    const unsigned v = ScaleValue(BigEndian16(d), BitDepth) & 0xFF;
    // The grey value is repeated in all three colour bytes, so 0x40 becomes 0x404040.
    FTransparentColor = TColor(v | v << 8 | v << 16);
  } else if (ColorType == 2 && n >= 6) {
    const unsigned r = ScaleValue(BigEndian16(d), BitDepth == 16 ? 16 : 8),
                   g = ScaleValue(BigEndian16(d + 2), BitDepth == 16 ? 16 : 8),
                   b = ScaleValue(BigEndian16(d + 4), BitDepth == 16 ? 16 : 8);
    FTransparentColor = TColor(r + g * 256 + b * 65536);
  } else if (ColorType == 3) {
    // Entries the chunk does not name stay opaque, and more than 256 are cut off. The table thus
    // has 256 entries for any 8-bit index, and an empty one means that no such chunk was read.
    FTransparency.assign(256, 255);
    std::copy_n(d, std::min<size_t>(256, n), FTransparency.begin());
  }
}

void TPNGGraphic::LoadFromStream(TStream& Stream) {
  Assign(nullptr);
  FBasePosition = Stream.Position();
  FDecoder.reset();
  FStream = &Stream;
  try {
    if (!ReadImageProperties(Stream, 0)) Fail(kInvalidFormat);
    // The properties scan ran ahead, so go back to just behind the signature and read the header
    // chunk again as the first of the walk.
    Stream.SetPosition(FBasePosition + 8);
    FProgressRect = TRect(0, 0, int(FImageProperties.Width), 1);
    Progress(psStarting, "Preparing...");
    FPalette.clear();
    FTransparency.clear();
    FBackgroundColor = clWhite;
    FTransparentColor = clNone;
    FDepthSetUp = false;
    ReadChunkHeader();
    FRawBuffer.clear();
    FColorManager->SourceOptions = coNeedByteSwap;
    // Runs on success and on any exception before the handler below sees it, so the decoder and
    // the raw buffer are released and the progress handler gets its end event either way.
    struct Cleanup {
      TPNGGraphic* self;
      ~Cleanup() {
        if (self->FDecoder) {
          try {
            self->FDecoder->DecodeEnd();
          } catch (...) {
            // The load's own error, if any, is the one to report.
          }
          self->FDecoder.reset();
        }
        self->FRawBuffer.clear();
        self->FRawBuffer.shrink_to_fit();
        try {
          self->Progress(psEnding, "");
        } catch (...) {
          // A handler's error must not end the process while another unwinds.
        }
      }
    } cleanup{this};

    ReadChunkData();
    uint8_t header[13];
    // ReadImageProperties has already refused a header chunk shorter than 13 bytes. The copy is
    // needed because FRawBuffer is reused by the next chunk that is read.
    std::memcpy(header, FRawBuffer.data(), 13);
    const uint8_t colorType = header[9], bitDepth = header[8];
    if (FImageProperties.Compression != ctLZ77)
      throw EInvalidGraphic(Format("Cannot load image. %s not supported for %s files.",
                                   {"The compression scheme is", "PNG"}));
    FDecoder = std::make_unique<TLZ77Decoder>(Z_PARTIAL_FLUSH, false);
    FDecoder->DecodeInit();
    bool imageRead = false;
    for (;;) {
      ReadChunkHeader();
      if (IsChunk("IDAT") && !imageRead) {
        Progress(psEnding, "");
        LoadIDAT(header);
        imageRead = true;
      } else if (IsChunk("PLTE")) {
        // A palette is made of three-byte entries. Other colour types still have the chunk
        // checked, but its colours are not used.
        if (FHeader.Length % 3 != 0) Fail(kBadPalette);
        ReadChunkData();
        if (colorType == 3) {
          FSourceBPP = SetupColorDepth(colorType, bitDepth);
          const void* const data[1] = {FRawBuffer.data()};
          FPalette = FColorManager->CreateColorPalette(data, pfInterlaced8Triple, FHeader.Length / 3, false);
        }
        continue;
      } else if (IsChunk("gAMA")) {
        ReadChunkData();
        if (FRawBuffer.size() >= 4) {
          // The chunk stores gamma times 100000: 45455 means 0.45455.
          const float gamma = float(BigEndian32(FRawBuffer.data())) / 100000.0f;
          FColorManager->SetGamma(gamma, 2.2f);
          FColorManager->TargetOptions |= coApplyGamma;
          FImageProperties.Options |= ioUseGamma;
        }
        continue;
      } else if (IsChunk("bKGD")) {
        ReadBackground(colorType, bitDepth);
        continue;
      } else if (IsChunk("tRNS")) {
        ReadTransparency(colorType, bitDepth);
        continue;
      }
      // The chunk the image data left current, or any other.
      SkipChunk();
      // Tested before the critical check, since the end chunk's own first letter is a capital.
      if (IsChunk("IEND")) break;
      // A capital first letter marks a chunk a reader must understand. This also rejects a second
      // run of IDAT chunks after other chunks came between.
      if (!(FHeader.ChunkType[0] & 0x20)) throw EInvalidGraphic(kCriticalChunk);
    }
    // A file without image data is not a picture, whatever its header says.
    if (!imageRead) Fail(kInvalidFormat);
  } catch (const EReadError&) {
    // The file ended early: a damaged picture like any other.
    Fail(kInvalidFormat);
  }
}

// Expects FHeader to be the first IDAT with its data still unread. After the rows it leaves
// FHeader at the first chunk that is not IDAT, which LoadFromStream then skips or ends on.
void TPNGGraphic::LoadIDAT(const uint8_t* Header) {
  Progress(psStarting, "Transfering...");
  const uint8_t colorType = Header[9], bitDepth = Header[8], interlace = Header[12];
  if (!FDepthSetUp) {
    // An indexed picture needs its palette before its image data.
    if (colorType == 3) Fail(kBadPalette);
    FSourceBPP = SetupColorDepth(colorType, bitDepth);
  }
  // FSourceBPP counts bytes, so at depth 16 it is twice the number of samples. RGB gives 6 / 2 = 3
  // there and 3 at depth 8; packed depths have one sample.
  const uint64_t samples = bitDepth == 16 ? FSourceBPP / 2 : FSourceBPP;
  const uint32_t width = FImageProperties.Width, height = BigEndian32(Header + 4);
  SetSize(int(width), int(height));
  if (!FPalette.empty()) {
    HDC dc = Canvas()->Handle();
    SetDIBColorTable(dc, 0, UINT(std::min<size_t>(FPalette.size(), 256)), FPalette.data());
  }
  Canvas()->Lock();
  Canvas()->Brush()->SetColor(FBackgroundColor);
  if (!Canvas()->FillRect(TRect(0, 0, int(width), int(height)))) return;  // its canvas's change events freed it
  Canvas()->Unlock();
  if (FTransparentColor != clNone) {
    SetTransparentColor(FTransparentColor);
    SetTransparent(true);
  }
  // Row sizes in 64 bits: width x depth x samples overflows 32 bits for wide 16-bit pictures.
  const uint64_t rowBytes = (uint64_t(width) * bitDepth + 7) / 8 * samples;
  // One byte more than the pixels, for the filter type in front of each row. Both buffers start at
  // zero because the first row is filtered against a row of zeros.
  std::vector<uint8_t> lineA(rowBytes + 1, 0), lineB(rowBytes + 1, 0);
  uint8_t* line = lineA.data();
  uint8_t* prev = lineB.data();
  void* row0 = nullptr;
  int step = 0;
  if (GetBitmapRowInfo(this, row0, step)) {
    auto* first = static_cast<uint8_t*>(row0);
    // The swap comes last: the unfiltered row becomes prev, which the next row's filter needs in
    // its source form, not as converted. The signed 64-bit offset keeps a negative step from
    // wrapping against the unsigned y.
    auto decodeRow = [&](uint32_t y, uint64_t bytes, uint8_t mask) {
      ReadRow(line, size_t(bytes));
      ApplyFilter(line[0], line + 1, prev + 1, size_t(bytes - 1));
      FColorManager->ConvertRow(line + 1, first + int64_t(y) * step, width, mask);
      std::swap(line, prev);
    };
    if (interlace == 1) {
      static constexpr uint32_t kStartRow[7] = {0, 0, 4, 0, 2, 0, 1};
      static constexpr uint32_t kRowStep[7] = {8, 8, 8, 4, 4, 2, 2};
      static constexpr uint32_t kStartCol[7] = {0, 4, 0, 2, 0, 1, 0};
      static constexpr uint32_t kColStep[7] = {8, 8, 4, 4, 2, 2, 1};
      // Bit 7 stands for column 0 of each group of eight: 0x80 is column 0, 0x08 column 4, 0x22
      // columns 2 and 6. The masks must agree with kStartCol and kColStep.
      static constexpr uint8_t kMask[7] = {0x80, 0x08, 0x88, 0x22, 0xAA, 0x55, 0xFF};
      for (int pass = 0; pass < 7; ++pass) {
        // A pass without columns has no bytes in the stream, not even filter types, so reading
        // rows for it would shift all that follows. At width 4 this skips the second pass.
        if (kStartCol[pass] >= width) continue;
        // Pixels of the pass, rounded up, then whole bytes, plus the filter byte. Width 10 in
        // 8-bit RGB has (10 + 8 - 0 - 1) / 8 = 2 pixels in the first pass, so 2 * 3 + 1 = 7 bytes.
        const uint64_t passBytes =
            ((uint64_t(width) + kColStep[pass] - kStartCol[pass] - 1) / kColStep[pass] * bitDepth + 7) / 8 *
                samples + 1;
        // Each pass is filtered as a picture of its own, so its first row must not see the last
        // row of the pass before.
        std::fill_n(prev, passBytes, 0);
        for (uint32_t y = kStartRow[pass]; y < height; y += kRowStep[pass]) {
          decodeRow(y, passBytes, kMask[pass]);
          if (pass == 6) FProgressRect = TRect(0, int(y), int(width), int(y) + 1);
        }
      }
    } else {
      for (uint32_t y = 0; y < height; ++y) {
        decodeRow(y, rowBytes + 1, 0xFF);
        FProgressRect = TRect(0, int(y), int(width), int(y) + 1);
      }
    }
  }
  // Image data left after the last row is read (and checked) but not used.
  while (IsChunk("IDAT")) {
    ReadChunkData();
    ReadChunkHeader();
  }
}

// Fills Row with Bytes inflated bytes, fetching further IDAT chunks as the input runs out. Row and
// chunk borders are unrelated: one chunk may feed many rows, and one row may span several chunks.
void TPNGGraphic::ReadRow(uint8_t* Row, size_t Bytes) {
  uint8_t* dest = Row;
  size_t left = Bytes;
  while (left > 0) {
    if (FDecoder->AvailableInput() == 0) {
      FIDATSize = 0;
      // Loops because an IDAT chunk may be empty.
      while (FIDATSize == 0) {
        // Image data that ends early leaves the rest of the row as it was.
        if (!IsChunk("IDAT")) return;
        ReadChunkData();
        FCurrentSource = FRawBuffer.data();
        // Taken before ReadChunkHeader puts the next chunk's length into FHeader. FRawBuffer keeps
        // this chunk's data until the next ReadChunkData.
        FIDATSize = FHeader.Length;
        ReadChunkHeader();
      }
    }
    // What earlier calls already took from this chunk: with 3000 of 8192 bytes used, 5192 are
    // offered to the decoder.
    const uint32_t consumed = uint32_t(FCurrentSource - FRawBuffer.data());
    const uint8_t* before = FCurrentSource;
    uint8_t* const start = dest;
    FDecoder->Decode(FCurrentSource, dest, FIDATSize - consumed, uint32_t(left));
    left -= size_t(dest - start);
    const int result = FDecoder->ZLibResult();
    if (result == Z_STREAM_END) {
      // The stream may end only when the row is full and no input is left over.
      if (left > 0 || FDecoder->AvailableInput() > 0) Fail(kExtraData);
      return;
    }
    if (result != Z_OK) Fail(kCompressionError);
    // Neither side moved although input is waiting; going round again would never finish.
    if (dest == start && FCurrentSource == before && FDecoder->AvailableInput() > 0) Fail(kCompressionError);
  }
}

// Undoes the filter in place, from left to right, so the left neighbour bpp bytes back is already
// restored. Sums wrap at 256, as the format requires.
void TPNGGraphic::ApplyFilter(uint8_t Filter, uint8_t* Line, const uint8_t* PrevLine, size_t Bytes) {
  const size_t bpp = FSourceBPP;
  switch (Filter) {
    case 1:
      for (size_t i = bpp; i < Bytes; ++i) Line[i] = uint8_t(Line[i] + Line[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < Bytes; ++i) Line[i] = uint8_t(Line[i] + PrevLine[i]);
      break;
    case 3:
      for (size_t i = 0; i < Bytes; ++i) {
        // Bytes of the first pixel have no left neighbour and count it as 0. The sum is taken in
        // unsigned, so 200 and 100 average to 150 without losing a carry.
        const unsigned a = i >= bpp ? Line[i - bpp] : 0;
        Line[i] = uint8_t(Line[i] + (a + PrevLine[i]) / 2);
      }
      break;
    case 4:
      for (size_t i = 0; i < Bytes; ++i) {
        const int a = i >= bpp ? Line[i - bpp] : 0, b = PrevLine[i], c = i >= bpp ? PrevLine[i - bpp] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        // Takes whichever of left, above and upper left is nearest to a + b - c, with ties going
        // in that order. For a = 10, b = 20, c = 15 the estimate is 15, so c is used.
        Line[i] = uint8_t(Line[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
      }
      break;
    default: break;  // 0, and unknown types, leave the row as read
  }
}

void TPNGGraphic::Draw(TCanvas* ACanvas, const TRect& Rect) {
  if (PixelFormat() != pf32bit) {
    TBitmap::Draw(ACanvas, Rect);
    return;
  }
  const int w = Rect.Width(), h = Rect.Height();
  if (w <= 0 || h <= 0 || Empty()) return;
  // Reflection needs half the height again below the picture: 150 rows for a height of 100.
  std::unique_ptr<TBitmap> work = NewBitmap32(w, Reflected ? h + h / 2 : h);
  // The blend needs the target's present pixels underneath, so they are fetched first and the
  // finished mix is copied back at the end.
  BitBlt(work->Canvas()->Handle(), 0, 0, work->Width(), work->Height(), ACanvas->Handle(), Rect.Left, Rect.Top,
         SRCCOPY);
  if (w == Width() && h == Height()) {
    BlendBitmapOverEx(TRect(0, 0, w, h), TRect(0, 0, w, h), work.get(), Reflected, 0, clNone, false, EmptyCI, this);
  } else {
    // Colours and alpha are stretched apart, the alpha as a grey picture.
    std::unique_ptr<TBitmap> scaled = NewBitmap32(w, h);
    SetStretchBltMode(scaled->Canvas()->Handle(), HALFTONE);
    StretchBlt(scaled->Canvas()->Handle(), 0, 0, w, h, Canvas()->Handle(), 0, 0, Width(), Height(), SRCCOPY);
    std::unique_ptr<TBitmap> alpha = NewBitmap32(Width(), Height()), alphaScaled = NewBitmap32(w, h);
    for (int y = 0; y < Height(); ++y) {
      const auto* src = static_cast<const uint32_t*>(ScanLine(y));
      auto* dst = static_cast<uint32_t*>(alpha->ScanLine(y));
      for (int x = 0; x < Width(); ++x) {
        const uint32_t a = src[x] >> 24;
        // Alpha goes into all three colour channels, so the stretch scales it like any colour:
        // 0x80 becomes 0x808080. Any one channel can be read back afterwards.
        dst[x] = a | a << 8 | a << 16;
      }
    }
    SetStretchBltMode(alphaScaled->Canvas()->Handle(), HALFTONE);
    StretchBlt(alphaScaled->Canvas()->Handle(), 0, 0, w, h, alpha->Canvas()->Handle(), 0, 0, Width(), Height(),
               SRCCOPY);
    for (int y = 0; y < h; ++y) {
      auto* dst = static_cast<uint32_t*>(scaled->ScanLine(y));
      const auto* a = static_cast<const uint32_t*>(alphaScaled->ScanLine(y));
      for (int x = 0; x < w; ++x) dst[x] = (dst[x] & 0xFFFFFF) | (a[x] & 0xFF) << 24;
    }
    BlendBitmapOverEx(TRect(0, 0, w, h), TRect(0, 0, w, h), work.get(), false, 0, clNone, false, EmptyCI,
                      scaled.get());
  }
  BitBlt(ACanvas->Handle(), Rect.Left, Rect.Top, work->Width(), work->Height(), work->Canvas()->Handle(), 0, 0,
         SRCCOPY);
}

void CopyPNGToBitmap32(TBitmap* Bitmap, TPNGGraphic* PNG) {
  // Read before Assign replaces what Bitmap held.
  const bool wasTransparent = Bitmap->Transparent();
  const int w = PNG->Width(), h = PNG->Height();
  const TImageProperties& props = PNG->ImageProperties();
  // The picture's own per-pixel values (index or grey), read from their packed positions.
  const int bits = props.ColorScheme == csIndexed || props.ColorScheme == csG
                       ? std::min<int>(PNG->ColorManager()->TargetBitsPerSample(), 8)
                       : 8;
  auto forEach = [&](auto&& F) {
    for (int y = 0; y < h; ++y) {
      const auto* own = static_cast<const uint8_t*>(PNG->ScanLine(y));
      auto* row = static_cast<uint32_t*>(Bitmap->ScanLine(y));
      for (int x = 0; x < w; ++x) F(row[x], own, x);
    }
  };
  if (props.ColorScheme == csIndexed && !PNG->Transparency().empty()) {
    Bitmap->Assign(PNG);
    Bitmap->SetPixelFormat(pf32bit);
    const auto& t = PNG->Transparency();
    forEach([&](uint32_t& p, const uint8_t* own, int x) {
      // Alpha comes from the picture's own index, because after the conversion to 32 bits the
      // pixel in Bitmap holds only the colour.
      p = (p & 0xFFFFFF) | uint32_t(t[PackedValue(own, x, bits)]) << 24;
    });
    return;
  }
  Bitmap->Assign(PNG);
  // These pixels already carry the alpha from the file.
  if (PNG->PixelFormat() == pf32bit) return;
  Bitmap->SetPixelFormat(pf32bit);
  TColorManager* cm = PNG->ColorManager();
  if (props.Options & ioUseGamma) {
    if (!(cm->TargetOptions & coApplyGamma)) {
      // The colour is dropped and darkness becomes opacity: 0xC0C0C0 gives alpha 255 - 192 = 63 on
      // black.
      forEach([&](uint32_t& p, const uint8_t*, int) { p = uint32_t(255 - ((p >> 16) & 0xFF)) << 24; });
    } else if (cm->SourcePixelFormat() == pf24bit) {
      forEach([&](uint32_t& p, const uint8_t*, int) { p |= 0xFF000000u; });
    } else {
      // Grey pictures with a gamma chunk become black shadows of their inverted grey.
      const uint8_t* g = cm->GammaTable();
      forEach([&](uint32_t& p, const uint8_t* own, int x) {
        p = uint32_t(255 - g[PackedValue(own, x, bits) & 0xFF]) << 24;
      });
    }
  } else if (wasTransparent) {
    // The first pixel of the bottom row supplies the transparent colour. It is masked to 24 bits
    // since the top byte is not yet a meaningful alpha.
    const uint32_t key = static_cast<const uint32_t*>(Bitmap->ScanLine(h - 1))[0] & 0xFFFFFF;
    forEach([&](uint32_t& p, const uint8_t*, int) {
      p = (p & 0xFFFFFF) | ((p & 0xFFFFFF) != key ? 0xFF000000u : 0);
    });
  } else {
    forEach([&](uint32_t& p, const uint8_t*, int) { p |= 0xFF000000u; });
  }
}

// ---- Registration ----

void acPNGInitialize(bool OwnClassFirst, const TGraphicClass* FrameworkPngClass) {
  // The framework's class is taken off and registered again after this one, so the two end up in
  // the list in that order.
  if (!OwnClassFirst && FrameworkPngClass) TPicture::UnregisterGraphicClass(FrameworkPngClass);
  TPicture::RegisterFileFormat("png", "Portable network graphics (Glazory)", GraphicClassOf<TPNGGraphic>());
  if (!OwnClassFirst && FrameworkPngClass)
    TPicture::RegisterFileFormat("PNG", "Portable Network Graphics", FrameworkPngClass);
}

void acPNGFinalize() { TPicture::UnregisterGraphicClass(GraphicClassOf<TPNGGraphic>()); }
