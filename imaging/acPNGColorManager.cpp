/*
 * Turns rows of picture samples into bitmap pixels and builds the palettes for indexed and grey
 * pictures. The setters record depths and colour schemes and raise a flag when a value differs;
 * the next ConvertRow then has PrepareConversion choose one Row method, held as a member pointer,
 * and runs it. The Row methods share one pattern: a SampleReader or BitReader walks the source
 * while ForMasked picks the target pixels to write. Options, the gamma table and the chroma tables
 * are shared state that the Row methods read. The gamma table is filled by SetGamma alone, so it
 * follows the depths that were set when SetGamma last ran.
 */
#include "imaging/acPNGColorManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

const char* const kIndexedMismatch = "Conversion between indexed and non-indexed pixel formats is not supported.";
const char* const kBadDepth = "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";
const char* const kBadSampleCount = "Sample count per pixel does not correspond to the given color scheme.";
const char* const kNoMethod = "Color conversion failed. Could not find a proper method.";

uint16_t Swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }
// Copying the bytes lets samples sit at odd addresses, where a uint16_t pointer could not be
// dereferenced portably. The value comes back in the machine's own byte order; swapping is left to
// the callers.
uint16_t Read16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void Write16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
uint8_t Clamp8(int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); }
// Rounds halves to even, as the arithmetic these values are defined by does.
int64_t Round(double v) { return std::llrint(v); }

// Walks target pixels under the rotating mask; calls Convert for each selected one.
template <class F>
void ForMasked(uint32_t Count, uint8_t Mask, F&& Convert) {
  // The selecting bit wraps from 0x01 back to 0x80, so the mask repeats every eight pixels: 0x88
  // selects pixels 0, 4, 8, 12 and so on. Convert receives the target index, not a count of the
  // pixels selected so far.
  uint8_t m = 0x80;
  for (uint32_t i = 0; i < Count; ++i) {
    if (Mask & m) Convert(i);
    m = uint8_t((m >> 1) | (m << 7));
  }
}

// Samples of one source pixel: interleaved from one pointer, or one pointer per plane.
class SampleReader {
 public:
  // More than one pointer means planar data. SamplesPerPixel matters only for interleaved data,
  // where it must count samples that are present but not wanted, such as alpha, or the reader
  // drifts off the pixel boundary.
  SampleReader(TConversionSource Source, int BytesPerSample, int SamplesPerPixel)
      : bytes_(BytesPerSample), step_(SamplesPerPixel), planar_(Source.size() > 1) {
    for (size_t i = 0; i < std::min<size_t>(Source.size(), 4); ++i)
      p_[i] = static_cast<const uint8_t*>(Source[i]);
  }
  // Raw sample i of the current pixel (not byte-swapped).
  unsigned Get(int i) const {
    // In planar data the pointer itself already stands at the current pixel, so the sample number
    // picks a plane; in interleaved data it becomes a byte offset within the pixel.
    const uint8_t* at = planar_ ? p_[i] : p_[0] + i * bytes_;
    return bytes_ == 2 ? Read16(at) : *at;
  }
  void Next() {
    if (planar_) {
      // Planes that were not supplied stay null and are skipped, so three-plane and four-plane
      // sources share this loop.
      for (const uint8_t*& q : p_)
        if (q) q += bytes_;
    } else {
      p_[0] += step_ * bytes_;
    }
  }

 private:
  const uint8_t* p_[4] = {nullptr, nullptr, nullptr, nullptr};
  int bytes_;
  int step_;
  bool planar_;
};

// Packed values of 1 to 8 bits, most significant bits first.
class BitReader {
 public:
  // The width has to divide 8, because a value is taken from a single byte and may not straddle
  // two.
  BitReader(const uint8_t* p, int bits) : p_(p), bits_(bits) {}
  unsigned Next() {
    // With 2-bit values the shifts run 6, 4, 2, 0 as bit_ goes 0, 2, 4, 6; bit_ then reaches 8 and
    // the reader moves on to the next byte.
    const int shift = 8 - bits_ - bit_;
    const unsigned v = (*p_ >> shift) & ((1u << bits_) - 1);
    bit_ += bits_;
    if (bit_ >= 8) {
      bit_ = 0;
      ++p_;
    }
    return v;
  }

 private:
  const uint8_t* p_;
  int bits_;
  int bit_ = 0;
};

// Writes at target pixel i, keeping the other bits of its byte.
void PutPacked(uint8_t* target, uint32_t i, int bits, unsigned v) {
  if (bits == 8) {
    target[i] = uint8_t(v);
    return;
  }
  // The product is formed in 64 bits so that long rows cannot overflow it. For pixel 3 at 4 bits
  // it is 12, which gives byte 1 and a shift of 8 - 4 - 4 = 0, the low half of that byte.
  const uint64_t bit = uint64_t(i) * uint64_t(bits);
  uint8_t& b = target[bit / 8];
  const int shift = 8 - bits - int(bit % 8);
  const unsigned mask = ((1u << bits) - 1) << shift;
  // Masking the old byte keeps neighbouring pixels that the row mask left out, which interlaced
  // passes filling one row in several calls depend on.
  b = uint8_t((b & ~mask) | ((v << shift) & mask));
}

unsigned MaxOf(int bits) { return (1u << bits) - 1; }

}  // namespace

// The member defaults of 8 bits on both sides are already in place here, so these gammas take the
// shortcut in SetGamma and copy the ready-made table.
TColorManager::TColorManager() { SetGamma(1.0f, 2.2f); }

void TColorManager::Error(const String& Msg) { throw EColorConversionError(Msg); }

namespace {

// Stores Value and marks the converter for choosing again, only when it differs.
template <class T>
void Change(T& Field, T Value, bool& Changed) {
  // Setting the same value again leaves the flag alone, so repeating the setters for each row does
  // not force a new choice of converter or a rebuild of the chroma tables.
  if (Value != Field) {
    Field = Value;
    Changed = true;
  }
}

}  // namespace

void TColorManager::SetSourceBitsPerSample(uint8_t Value) {
  // Error throws before anything is stored, so a refused value leaves the earlier setting and the
  // chosen converter in force.
  if (Value == 0 || Value > 16) Error(kBadDepth);
  Change(FSourceBPS, Value, FChanged);
}

void TColorManager::SetTargetBitsPerSample(uint8_t Value) {
  if (Value == 0 || Value > 16) Error(kBadDepth);
  Change(FTargetBPS, Value, FChanged);
}

void TColorManager::SetSourceSamplesPerPixel(uint8_t Value) {
  if (Value == 0 || Value > 4) Error(kBadSampleCount);
  Change(FSourceSPP, Value, FChanged);
}

void TColorManager::SetTargetSamplesPerPixel(uint8_t Value) {
  if (Value == 0 || Value > 4) Error(kBadSampleCount);
  Change(FTargetSPP, Value, FChanged);
}

void TColorManager::SetSourceColorScheme(TColorScheme Value) { Change(FSourceScheme, Value, FChanged); }

void TColorManager::SetTargetColorScheme(TColorScheme Value) { Change(FTargetScheme, Value, FChanged); }

// Maps depth and sample count to the nearest bitmap format. Single samples of 2 to 4 bits share
// pf4bit because there is no 2-bit format; combinations without a counterpart yield pfCustom
// instead of an error.
TPixelFormat TColorManager::PixelFormatFor(uint8_t BPS, uint8_t SPP) {
  switch (SPP) {
    case 1:
      if (BPS == 1) return pf1bit;
      if (BPS >= 2 && BPS <= 4) return pf4bit;
      if (BPS >= 8 && BPS <= 16) return pf8bit;
      return pfCustom;
    case 3: return BPS >= 1 && BPS <= 5 ? pf15bit : pf24bit;
    case 4: return BPS >= 8 ? pf32bit : pfCustom;
    default: return pfCustom;
  }
}

namespace {

// Gamma correction of the samples 0..n to 0..top.
void FillGammaTable(uint8_t* Table, double Exponent, unsigned n, unsigned top) {
  // Both ends are included, so n + 1 entries are written and n must be at least 1. With n and top
  // at 255 and an exponent of 1/2.2, entry 128 becomes 0.502 to the power 0.4545 times 255, about
  // 186.
  for (unsigned i = 0; i <= n; ++i)
    Table[i] = uint8_t(std::clamp<int64_t>(Round(std::pow(double(i) / n, Exponent) * top), 0, 255));
}

// The 8-bit table of the default gammas (a gamma of 1 shown on a 2.2 display)
// as FillGammaTable works it out: every manager starts with it.
constexpr uint8_t kDefaultGammaTable[256] = {
    0,   21,  28,  34,  39,  43,  46,  50,  53,  56,  59,  61,  64,  66,  68,  70,  72,  74,  76,  78,  80,  82,
    84,  85,  87,  89,  90,  92,  93,  95,  96,  98,  99,  101, 102, 103, 105, 106, 107, 109, 110, 111, 112, 114,
    115, 116, 117, 118, 119, 120, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137,
    138, 139, 140, 141, 142, 143, 144, 144, 145, 146, 147, 148, 149, 150, 151, 151, 152, 153, 154, 155, 156, 156,
    157, 158, 159, 160, 160, 161, 162, 163, 164, 164, 165, 166, 167, 167, 168, 169, 170, 170, 171, 172, 173, 173,
    174, 175, 175, 176, 177, 178, 178, 179, 180, 180, 181, 182, 182, 183, 184, 184, 185, 186, 186, 187, 188, 188,
    189, 190, 190, 191, 192, 192, 193, 194, 194, 195, 195, 196, 197, 197, 198, 199, 199, 200, 200, 201, 202, 202,
    203, 203, 204, 205, 205, 206, 206, 207, 207, 208, 209, 209, 210, 210, 211, 212, 212, 213, 213, 214, 214, 215,
    215, 216, 217, 217, 218, 218, 219, 219, 220, 220, 221, 221, 222, 223, 223, 224, 224, 225, 225, 226, 226, 227,
    227, 228, 228, 229, 229, 230, 230, 231, 231, 232, 232, 233, 233, 234, 234, 235, 235, 236, 236, 237, 237, 238,
    238, 239, 239, 240, 240, 241, 241, 242, 242, 243, 243, 244, 244, 245, 245, 246, 246, 247, 247, 248, 248, 249,
    249, 249, 250, 250, 251, 251, 252, 252, 253, 253, 254, 254, 255, 255};

}  // namespace

// Gammas of zero or less are replaced by the defaults, which also keeps the division below from
// failing. Set the depths before calling this: the table's size and range come from them, and the
// depth setters do not rebuild it.
void TColorManager::SetGamma(float MainGamma, float DisplayGamma) {
  if (MainGamma <= 0) MainGamma = 1.0f;
  if (DisplayGamma <= 0) DisplayGamma = 2.2f;
  FMainGamma = MainGamma;
  FDisplayGamma = DisplayGamma;
  const double exponent = 1.0 / (double(MainGamma) * double(DisplayGamma));
  // The table is indexed by source values of up to 8 bits, or by values of the target's range when
  // the source is narrower than a byte. With 4 bits on both sides n and top are 15; entries above
  // n keep their earlier contents.
  const unsigned n = FSourceBPS >= 8 ? 255 : MaxOf(std::min<int>(FTargetBPS, 8));
  const unsigned top = FTargetBPS >= 8 ? 255 : MaxOf(FTargetBPS);
  // The constant goes through 2.2f because the gamma arrives as a float; comparing with a plain
  // double 2.2 would miss the exact equality tested next.
  const double defaultExponent = 1.0 / (1.0 * double(2.2f));
  if (exponent == defaultExponent && n == 255 && top == 255) {
    std::copy(std::begin(kDefaultGammaTable), std::end(kDefaultGammaTable), FGammaTable);
    return;
  }
  FillGammaTable(FGammaTable, exponent, n, top);
}

// Precomputes what each chroma value adds to red, green and blue, so that the row loop only adds
// and clamps. With the default coefficients the red factor is 2 - 2 * 0.299 = 1.402 and the green
// factor for Cr about 0.714. At offset 128, Cr 228 therefore adds 140 to red and takes 71 from
// green.
void TColorManager::BuildChromaTables(int CrOffset, int CbOffset) {
  const double kr = FYCbCrCoefficients[0], kg = FYCbCrCoefficients[1], kb = FYCbCrCoefficients[2];
  const double cr = 2 - 2 * kr, cb = 2 - 2 * kb;
  FCrToRedTable.resize(256);
  FCbToBlueTable.resize(256);
  FCrToGreenTable.resize(256);
  FCbToGreenTable.resize(256);
  for (int i = 0; i < 256; ++i) {
    const int dr = i - CrOffset, db = i - CbOffset;
    FCrToRedTable[size_t(i)] = int32_t(Round(cr * dr));
    FCbToBlueTable[size_t(i)] = int32_t(Round(cb * db));
    FCrToGreenTable[size_t(i)] = -int32_t(Round(kr * cr / kg * dr));
    FCbToGreenTable[size_t(i)] = -int32_t(Round(kb * cb / kg * db));
  }
}

void TColorManager::PrepareConversion() {
  // Cleared first so that a failed choice cannot leave the converter of earlier settings in use.
  // If the mismatch error below is thrown, FChanged also stays set and the next row tries again.
  FRowConversion = nullptr;
  // Grey counts as indexed because its target pixels are looked up in a palette. csGA is accepted
  // as a source only; its target has to be csG or csIndexed.
  const bool sourceIndexed = FSourceScheme == csIndexed || FSourceScheme == csG || FSourceScheme == csGA;
  const bool targetIndexed = FTargetScheme == csIndexed || FTargetScheme == csG;
  if (sourceIndexed != targetIndexed) Error(kIndexedMismatch);
  auto hasAlpha = [](TColorScheme s) { return s == csGA || s == csRGBA || s == csBGRA; };
  // The alpha bits are derived from the schemes and overwrite what a caller put there, while the
  // other option bits pass through. The Row methods take their pixel strides from these bits.
  SourceOptions = hasAlpha(FSourceScheme) ? (SourceOptions | coAlpha) : (SourceOptions & ~coAlpha);
  TargetOptions = hasAlpha(FTargetScheme) ? (TargetOptions | coAlpha) : (TargetOptions & ~coAlpha);
  const bool targetRGB = FTargetScheme == csRGB || FTargetScheme == csRGBA;
  const bool targetBGR = FTargetScheme == csBGR || FTargetScheme == csBGRA;
  const bool s16 = FSourceBPS == 16, t16 = FTargetBPS == 16;
  switch (FSourceScheme) {
    case csIndexed:
      if (s16 && t16)
        FRowConversion = &TColorManager::RowIndexed16To16;
      else if (s16)
        FRowConversion = &TColorManager::RowIndexed16ToPacked;
      else if (t16)
        FRowConversion = &TColorManager::RowPackedToIndexed16;
      else
        FRowConversion = &TColorManager::RowPacked;
      break;
    case csG:
      // Once either side has 16 bits, the other needs at least 8; a 16-bit to 4-bit grey request
      // finds no converter, and ConvertRow reports it.
      if (s16 || t16) {
        if (FSourceBPS >= 8 && FTargetBPS >= 8) FRowConversion = &TColorManager::RowGrey;
      } else {
        FRowConversion = &TColorManager::RowPacked;
      }
      break;
    case csGA:
      // RowGrey is used even when both depths match, since the alpha samples have to be stepped
      // over and a plain copy would keep them.
      if ((FSourceBPS == 8 || s16) && (FTargetBPS == 8 || t16)) FRowConversion = &TColorManager::RowGrey;
      break;
    case csRGB:
    case csRGBA:
      if (targetRGB || targetBGR) FRowConversion = &TColorManager::RowRGB;
      // The swap depends on whether the two orders differ, not on the target alone: BGR to BGR
      // copies in place, while RGB to BGR exchanges the outer samples.
      FSwapRB = targetBGR;
      break;
    case csBGR:
    case csBGRA:
      if (targetRGB || targetBGR) FRowConversion = &TColorManager::RowRGB;
      FSwapRB = targetRGB;
      break;
    case csCMYK:
    case csCIELab:
    case csYCbCr:
    case csPhotoYCC:
      if (targetRGB || targetBGR) {
        // The two schemes share RowYCbCr and differ here only in the chroma values that stand for
        // no colour. The tables must exist before that method runs, as it indexes them unchecked.
        if (FSourceScheme == csYCbCr) BuildChromaTables(128, 128);
        if (FSourceScheme == csPhotoYCC) BuildChromaTables(137, 156);
        FRowConversion = FSourceScheme == csCMYK    ? &TColorManager::RowCMYK
                         : FSourceScheme == csCIELab ? &TColorManager::RowLab
                                                     : &TColorManager::RowYCbCr;
        // These write red first for RGB targets, blue first for BGR ones.
        FSwapRB = targetBGR;
      }
      break;
    default: break;
  }
  // Reached even when no converter was found. The null pointer then makes ConvertRow fail for each
  // row until a setting changes.
  FChanged = false;
}

void TColorManager::ConvertRow(TConversionSource Source, void* Target, uint32_t Count, uint8_t Mask) {
  if (FChanged) PrepareConversion();
  if (!FRowConversion) Error(kNoMethod);
  (this->*FRowConversion)(Source, Target, Count, Mask);
}

// ---- Sample conversions ----

uint8_t TColorManager::Sample16To8(uint16_t v, bool Gamma) const {
  // The swap has to come before scaling, which needs the true magnitude. Scaling truncates: 32768
  // * 255 / 65535 gives 127.
  if (SourceOptions & coNeedByteSwap) v = Swap16(v);
  const uint8_t r = uint8_t(uint32_t(v) * 255 / 65535);
  return Gamma && (TargetOptions & coApplyGamma) ? FGammaTable[r] : r;
}

uint16_t TColorManager::Sample8To16(uint8_t v, bool Gamma) const {
  if (Gamma && (TargetOptions & coApplyGamma)) v = FGammaTable[v];
  // 65535 / 255 is exactly 257, so 128 becomes 32896 and 255 becomes 65535 with no rounding loss.
  const uint16_t r = uint16_t(uint32_t(v) * 65535 / 255);
  return (SourceOptions & coNeedByteSwap) ? Swap16(r) : r;
}

uint16_t TColorManager::Sample16To16(uint16_t v) const { return (SourceOptions & coNeedByteSwap) ? Swap16(v) : v; }

// ---- Indexed and grey ----

void TColorManager::RowPacked(TConversionSource Source, void* Target, uint32_t Count, uint8_t Mask) {
  const auto* src = static_cast<const uint8_t*>(Source[0]);
  auto* dst = static_cast<uint8_t*>(Target);
  const int sb = FSourceBPS, tb = FTargetBPS;
  // Equal depths need no scaling, so whole bytes are copied. The size is rounded up: 10 pixels of
  // 1 bit copy 2 bytes, and the 6 spare bits of the second byte are overwritten too.
  if (sb == tb && Mask == 0xFF) {
    std::memcpy(dst, src, (size_t(Count) * size_t(sb) + 7) / 8);
    return;
  }
  BitReader in(src, sb);
  const unsigned smax = MaxOf(sb), tmax = MaxOf(tb);
  // Values are stretched to the target's full range: from 2 to 4 bits, 0, 1, 2, 3 become 0, 5, 10,
  // 15. CreateColorPalette spreads its colours by the inverse rule, so the two formulas must
  // change together.
  ForMasked(Count, Mask, [&](uint32_t i) { PutPacked(dst, i, tb, in.Next() * tmax / smax); });
}

void TColorManager::RowIndexed16To16(TConversionSource Source, void* Target, uint32_t Count, uint8_t Mask) {
  const auto* src = static_cast<const uint8_t*>(Source[0]);
  auto* dst = static_cast<uint8_t*>(Target);
  // A straight copy is possible only if the stored byte order is kept; otherwise each value passes
  // through Sample16To16.
  if (Mask == 0xFF && !(SourceOptions & coNeedByteSwap)) {
    std::memcpy(dst, src, size_t(Count) * 2);
    return;
  }
  ForMasked(Count, Mask, [&](uint32_t i) {
    Write16(dst + size_t(i) * 2, Sample16To16(Read16(src)));
    src += 2;
  });
}

void TColorManager::RowIndexed16ToPacked(TConversionSource Source, void* Target, uint32_t Count, uint8_t Mask) {
  const auto* src = static_cast<const uint8_t*>(Source[0]);
  auto* dst = static_cast<uint8_t*>(Target);
  const unsigned tmax = MaxOf(std::min<int>(FTargetBPS, 8));
  ForMasked(Count, Mask, [&](uint32_t i) {
    const unsigned v = Sample16To16(Read16(src));
    src += 2;
    // Scaling maps the full 16-bit range onto the target's, so 65535 lands on the highest index.
    // The product stays below 2^24 and cannot overflow.
    PutPacked(dst, i, std::min<int>(FTargetBPS, 8), v * tmax / 65535);
  });
}

void TColorManager::RowPackedToIndexed16(TConversionSource Source, void* Target, uint32_t Count, uint8_t Mask) {
  const int sb = std::min<int>(FSourceBPS, 8);
  BitReader in(static_cast<const uint8_t*>(Source[0]), sb);
  auto* dst = static_cast<uint8_t*>(Target);
  const unsigned smax = MaxOf(sb);
  ForMasked(Count, Mask, [&](uint32_t i) {
    // The largest source value maps to 65535 at each width: a set 1-bit pixel gives 65535 and a
    // 4-bit 1 gives 4369.
    uint16_t v = uint16_t(in.Next() * 65535 / smax);
    if (SourceOptions & coNeedByteSwap) v = Swap16(v);
    Write16(dst + size_t(i) * 2, v);
  });
}

void TColorManager::RowGrey(TConversionSource Source, void* Target, uint32_t Count, uint8_t Mask) {
  const int sbytes = FSourceBPS == 16 ? 2 : 1;
  // The alpha sample is counted in the step but not read, so it drops out of the result.
  SampleReader in(Source, sbytes, (SourceOptions & coAlpha) ? 2 : 1);
  auto* dst = static_cast<uint8_t*>(Target);
  const bool t16 = FTargetBPS == 16;
  // Grey pictures get their gamma through the palette, never here.
  ForMasked(Count, Mask, [&](uint32_t i) {
    const unsigned v = in.Get(0);
    in.Next();
    if (sbytes == 1 && !t16)
      dst[i] = uint8_t(v);
    else if (sbytes == 1)
      Write16(dst + size_t(i) * 2, uint16_t(v * 65535 / 255));
    else if (!t16)
      dst[i] = Sample16To8(uint16_t(v), false);
    else
      Write16(dst + size_t(i) * 2, Sample16To16(uint16_t(v)));
  });
}

// ---- Colour ----

void TColorManager::RowRGB(TConversionSource Source, void* Target, uint32_t Count, uint8_t Mask) {
  const bool s16 = FSourceBPS == 16, t16 = FTargetBPS == 16;
  // For depths other than 8 and 16 the row is left untouched and no error is raised. The other
  // colour converters begin with the same test.
  if ((FSourceBPS != 8 && !s16) || (FTargetBPS != 8 && !t16)) return;
  const bool srcAlpha = SourceOptions & coAlpha, dstAlpha = TargetOptions & coAlpha;
  const int sbytes = s16 ? 2 : 1, tbytes = t16 ? 2 : 1;
  // The stride follows the target alone. If the target has alpha and the source has none, the
  // fourth slot is skipped and keeps what the caller put there.
  const int tstep = (dstAlpha ? 4 : 3) * tbytes;
  const bool gamma = TargetOptions & coApplyGamma;
  auto* dst = static_cast<uint8_t*>(Target);
  // These are the target slots of the first and third source samples; green stays in slot 1 either
  // way.
  const int first = FSwapRB ? 2 : 0, last = FSwapRB ? 0 : 2;
  if (!s16 && !t16 && Source.size() == 1 && Mask == 0xFF) {
    // The common case of every picture row: 8-bit interleaved samples, all pixels.
    const auto* s = static_cast<const uint8_t*>(Source[0]);
    const int sstep = srcAlpha ? 4 : 3;
    const uint8_t* g = FGammaTable;
    for (uint32_t i = 0; i < Count; ++i, s += sstep, dst += tstep) {
      dst[first] = gamma ? g[s[0]] : s[0];
      dst[1] = gamma ? g[s[1]] : s[1];
      dst[last] = gamma ? g[s[2]] : s[2];
      if (srcAlpha && dstAlpha) dst[3] = s[3];
    }
    return;
  }
  SampleReader in(Source, sbytes, srcAlpha ? 4 : 3);
  ForMasked(Count, Mask, [&](uint32_t i) {
    uint8_t* d = dst + size_t(i) * size_t(tstep);
    // Picks the conversion by the two depths and writes one sample. Slots are sample numbers, so
    // they are doubled for 16-bit targets. Gamma does not apply from 16 to 16 bits, because the
    // table has only 256 entries.
    auto put = [&](int slot, unsigned v, bool withGamma) {
      if (!s16 && !t16)
        d[slot] = withGamma && gamma ? FGammaTable[v] : uint8_t(v);
      else if (s16 && !t16)
        d[slot] = Sample16To8(uint16_t(v), withGamma);
      else if (!s16)
        Write16(d + slot * 2, Sample8To16(uint8_t(v), withGamma));
      else
        Write16(d + slot * 2, Sample16To16(uint16_t(v)));
    };
    put(first, in.Get(0), true);
    put(1, in.Get(1), true);
    put(last, in.Get(2), true);
    // Alpha is coverage, not light, so it is passed without gamma.
    if (srcAlpha && dstAlpha) put(3, in.Get(3), false);
    in.Next();
  });
}

void TColorManager::RowCMYK(TConversionSource Source, void* Target, uint32_t Count, uint8_t Mask) {
  const bool s16 = FSourceBPS == 16, t16 = FTargetBPS == 16;
  if ((FSourceBPS != 8 && !s16) || (FTargetBPS != 8 && !t16)) return;
  const int tbytes = t16 ? 2 : 1;
  const int tstep = ((TargetOptions & coAlpha) ? 4 : 3) * tbytes;
  auto* dst = static_cast<uint8_t*>(Target);
  const int first = FSwapRB ? 2 : 0, last = FSwapRB ? 0 : 2;
  SampleReader in(Source, s16 ? 2 : 1, 4);
  ForMasked(Count, Mask, [&](uint32_t i) {
    uint8_t* d = dst + size_t(i) * size_t(tstep);
    // Samples are put into machine order first, because the ink arithmetic needs true magnitudes.
    auto sample = [&](int n) {
      const unsigned v = in.Get(n);
      return s16 ? unsigned(Sample16To16(uint16_t(v))) : v;
    };
    const unsigned k = sample(3);
    const int slots[3] = {first, 1, last};
    for (int c = 0; c < 3; ++c) {
      const unsigned v = sample(c);
      if (!s16) {
        // This is (255 - v) * (255 - k) / 255 multiplied out: ink 100 with black 50 gives 255 -
        // 100 - 50 + 19 = 124. The signed 64-bit start keeps the partial sums from wrapping.
        const uint8_t r = Clamp8(int64_t(255) - v - k + v * k / 255);
        if (t16)
          Write16(d + slots[c] * 2, uint16_t(r * 65535u / 255));
        else
          d[slots[c]] = r;
      } else if (t16) {
        // The unsigned difference may wrap below zero when both inks are heavy, but adding the
        // product brings it back into 0..65535. The product needs 64 bits before the division.
        Write16(d + slots[c] * 2, uint16_t(65535u - v - k + uint32_t(uint64_t(v) * k / 65535)));
      } else {
        // Ink and black are combined at full 16-bit precision and reduced to 8 bits last, so
        // rounding down happens on the final sum and not on each ink.
        d[slots[c]] = Clamp8(255 - (int64_t(v) + k - int64_t(uint64_t(v) * k / 65535)) * 255 / 65535);
      }
    }
    in.Next();
  });
}

void TColorManager::RowLab(TConversionSource Source, void* Target, uint32_t Count, uint8_t Mask) {
  const bool s16 = FSourceBPS == 16, t16 = FTargetBPS == 16;
  if ((FSourceBPS != 8 && !s16) || (FTargetBPS != 8 && !t16)) return;
  const int tstep = ((TargetOptions & coAlpha) ? 4 : 3) * (t16 ? 2 : 1);
  auto* dst = static_cast<uint8_t*>(Target);
  const int first = FSwapRB ? 2 : 0, last = FSwapRB ? 0 : 2;
  SampleReader in(Source, s16 ? 2 : 1, 3);
  const bool byteRange = SourceOptions & coLabByteRange, offset = SourceOptions & coLabChromaOffset;
  ForMasked(Count, Mask, [&](uint32_t i) {
    double L = in.Get(0);
    const unsigned ra = in.Get(1), rb = in.Get(2);
    in.Next();
    // Brings L from 0..255 to the 0..100 scale that the formulas below expect; 255 becomes 100.
    if (byteRange) L /= 2.55;
    double a, b;
    if (offset) {
      a = double(ra) - 128;
      b = double(rb) - 128;
    } else {
      // Without the offset the low byte is read as two's complement: 0xF6 means -10.
      a = int8_t(uint8_t(ra));
      b = int8_t(uint8_t(rb));
    }
    double X, Y, Z;
    // The standard L*a*b* inverse has a straight segment near black and a cube elsewhere, meeting
    // at about L = 8. The test uses L alone, so X and Z follow the branch chosen for Y.
    if (L < 7.9996) {
      Y = L / 903.3;
      X = Y + a / 3893.5;
      Z = Y - b / 1557.4;
    } else {
      Y = (L + 16) / 116;
      X = Y + a / 500;
      Z = Y - b / 200;
      X = X * X * X;
      Y = Y * Y * Y;
      Z = Z * Z * Z;
    }
    // X, Y and Z are relative to white, so each row of factors sums to about 1. L = 100 with a = b
    // = 0 gives 1, 1, 1 and ends as 255 in all three channels.
    const double rgb[3] = {2.998 * X - 1.458 * Y - 0.541 * Z, -0.952 * X + 1.893 * Y + 0.059 * Z,
                           0.099 * X - 0.198 * Y + 1.099 * Z};
    uint8_t* d = dst + size_t(i) * size_t(tstep);
    const int slots[3] = {first, 1, last};
    for (int c = 0; c < 3; ++c) {
      // Strong Lab colours can fall outside the RGB range and yield negative values or values
      // above 1, so the clamp is needed before narrowing.
      const uint8_t v = Clamp8(Round(rgb[c] * 255));
      if (!t16)
        d[slots[c]] = v;
      else
        Write16(d + slots[c] * 2, s16 ? uint16_t(v) : uint16_t(v * 65535u / 255));
    }
  });
}

void TColorManager::RowYCbCr(TConversionSource Source, void* Target, uint32_t Count, uint8_t Mask) {
  const bool s16 = FSourceBPS == 16, t16 = FTargetBPS == 16;
  if ((FSourceBPS != 8 && !s16) || (FTargetBPS != 8 && !t16)) return;
  const int tstep = ((TargetOptions & coAlpha) ? 4 : 3) * (t16 ? 2 : 1);
  auto* dst = static_cast<uint8_t*>(Target);
  const int first = FSwapRB ? 2 : 0, last = FSwapRB ? 0 : 2;
  SampleReader in(Source, s16 ? 2 : 1, 3);
  ForMasked(Count, Mask, [&](uint32_t i) {
    unsigned Y = in.Get(0), Cb = in.Get(1), Cr = in.Get(2);
    in.Next();
    uint8_t* d = dst + size_t(i) * size_t(tstep);
    const int slots[3] = {first, 1, last};  // red, green, blue
    // This branch works at full precision and bypasses the 256-entry chroma tables. Its offsets
    // 35209 and 40092 are 137 and 156 times 257, the csPhotoYCC offsets widened to 16 bits.
    if (s16 && t16) {
      Y = Sample16To16(uint16_t(Y));
      Cb = Sample16To16(uint16_t(Cb));
      Cr = Sample16To16(uint16_t(Cr));
      const double l = 1.3584 * Y;
      const double rgb[3] = {l + 1.8215 * (double(Cr) - 35209),
                             l - 0.9271435 * (double(Cr) - 35209) - 0.4302726 * (double(Cb) - 40092),
                             l + 2.2179 * (double(Cb) - 40092)};
      for (int c = 0; c < 3; ++c) Write16(d + slots[c] * 2, uint16_t(Round(rgb[c])));
      return;
    }
    // Samples are reduced to bytes because they index the chroma tables, which have 256 entries.
    // Gamma is off here, since luminance and chroma are not yet colours.
    if (s16) {
      Y = Sample16To8(uint16_t(Y), false);
      Cb = Sample16To8(uint16_t(Cb), false);
      Cr = Sample16To8(uint16_t(Cr), false);
    }
    // With offsets of 128, Y 100, Cb 128 and Cr 228 give red 100 + 140 = 240, green 100 - 71 = 29
    // and blue 100. The clamp catches sums that leave the byte range.
    const uint8_t rgb[3] = {Clamp8(int64_t(Y) + FCrToRedTable[Cr]),
                            Clamp8(int64_t(Y) + FCbToGreenTable[Cb] + FCrToGreenTable[Cr]),
                            Clamp8(int64_t(Y) + FCbToBlueTable[Cb])};
    for (int c = 0; c < 3; ++c) {
      if (t16)
        Write16(d + slots[c] * 2, uint16_t(rgb[c] * 65535u / 255));
      else
        d[slots[c]] = rgb[c];
    }
  });
}

// ---- Palettes ----

TPaletteEntries TColorManager::CreateColorPalette(TConversionSource Data, TRawPaletteFormat DataFormat,
                                                  uint32_t ColorCount, bool RGB) {
  // An index has at most 8 bits here, so colours past the 256th are ignored and their data is not
  // read.
  const uint32_t entries = std::min<uint32_t>(ColorCount, 256);
  // Relies on the order of TRawPaletteFormat, where the 16-bit formats follow the 8-bit ones; a
  // new format must respect it.
  const bool wide = DataFormat >= pfInterlaced16Triple;
  const bool planar = DataFormat == pfPlane8Triple || DataFormat == pfPlane8Quad || DataFormat == pfPlane16Triple ||
                      DataFormat == pfPlane16Quad;
  const bool quad = DataFormat == pfInterlaced8Quad || DataFormat == pfInterlaced16Quad;
  const int bytes = wide ? 2 : 1;
  // Reduces one palette sample to 8 bits with gamma. Byte order comes from SourceOptions, so the
  // options must be set before a palette is built.
  auto sample = [&](const uint8_t* p) -> uint8_t {
    if (wide) return Sample16To8(Read16(p), true);
    return (TargetOptions & coApplyGamma) ? FGammaTable[*p] : *p;
  };
  TPaletteEntries palette(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    RGBQUAD& q = palette[i];
    if (planar) {
      q.rgbRed = sample(static_cast<const uint8_t*>(Data[0]) + i * bytes);
      q.rgbGreen = sample(static_cast<const uint8_t*>(Data[1]) + i * bytes);
      q.rgbBlue = sample(static_cast<const uint8_t*>(Data[2]) + i * bytes);
    } else {
      // The fourth sample of quad formats only widens the step; its value is not used.
      const uint8_t* p = static_cast<const uint8_t*>(Data[0]) + size_t(i) * (quad ? 4 : 3) * bytes;
      const uint8_t s0 = sample(p), s1 = sample(p + bytes), s2 = sample(p + 2 * bytes);
      // Without RGB the samples run red, green, blue (8-bit) or blue, green, red (16-bit).
      const bool redFirst = wide ? RGB : !RGB;
      q.rgbRed = redFirst ? s0 : s2;
      q.rgbGreen = s1;
      q.rgbBlue = redFirst ? s2 : s0;
    }
  }
  // The packed converter scales indexes to the target size; spread the colours to match.
  if (FTargetBPS <= 8 && FSourceBPS != FTargetBPS) {
    const unsigned smax = MaxOf(std::min<int>(FSourceBPS, 8)), tmax = MaxOf(FTargetBPS);
    TPaletteEntries spread(size_t(tmax) + 1);
    for (unsigned j = 0; j <= tmax; ++j) {
      // Inverse of the scaling in RowPacked. From 2 to 4 bits, pixel value 1 is stored as 5, and
      // entry 5 here takes colour 5 * 3 / 15 = 1.
      const unsigned from = j * smax / tmax;
      // Entries whose source colour was not supplied stay zero, which is black.
      if (from < palette.size()) spread[j] = palette[from];
    }
    palette = std::move(spread);
  }
  return palette;
}

TPaletteEntries TColorManager::CreateGrayscalePalette(bool MinimumIsWhite) {
  const int bits = std::min(int(FTargetBPS) * int(FTargetSPP), 8);
  const unsigned n = 1u << bits;
  // Spaces the greys evenly from 0 to 255: 16 entries give a step of 17, 4 entries a step of 85.
  // At 1, 2, 4 and 8 bits the division is exact, so the last entry reaches full white.
  const unsigned step = 255 / (n - 1);
  TPaletteEntries palette(n);
  for (unsigned i = 0; i < n; ++i) {
    uint8_t v = uint8_t(i * step);
    if (TargetOptions & coApplyGamma) v = FGammaTable[v];
    // Mirrors the position and not the grey value, so gamma still acts on the true brightness;
    // with MinimumIsWhite, entry 0 receives the brightest grey.
    RGBQUAD& q = palette[MinimumIsWhite ? n - 1 - i : i];
    q.rgbRed = q.rgbGreen = q.rgbBlue = v;
  }
  return palette;
}
