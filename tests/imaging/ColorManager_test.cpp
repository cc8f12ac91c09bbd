/*
 * Runs small pixel rows through TColorManager and compares the bytes that come out with values
 * worked out by hand. A test describes source and target through the setters, sets options or
 * gamma where needed, and then calls ConvertRow, which uses whatever is set at that moment. One
 * manager is often configured again within a test, so options and the gamma table from an earlier
 * step matter to later ones. Palettes, refused values and error texts are checked the same way.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/acPNGColorManager.h"

namespace {

// Arguments come in source/target pairs. No option is assigned here, so a test that needs certain
// options sets them after this call.
void Configure(TColorManager& cm, TColorScheme s, TColorScheme t, int sbps, int tbps, int sspp, int tspp) {
  cm.SetSourceColorScheme(s);
  cm.SetTargetColorScheme(t);
  cm.SetSourceBitsPerSample(uint8_t(sbps));
  cm.SetTargetBitsPerSample(uint8_t(tbps));
  cm.SetSourceSamplesPerPixel(uint8_t(sspp));
  cm.SetTargetSamplesPerPixel(uint8_t(tspp));
}

// Converts one zeroed pixel and returns the error's text, or an empty string when the conversion
// went through. Sixteen bytes are ample: four samples of 16 bits take 8.
std::string ErrorOf(TColorManager& cm) {
  uint8_t src[16] = {}, dst[16] = {};
  try {
    cm.ConvertRow(src, dst, 1, 0xFF);
  } catch (const EColorConversionError& e) {
    return e.Message;
  }
  return "";
}

}  // namespace

TEST(ColorManager, PackedGreyScalesAndMasksPixels) {
  TColorManager cm;
  Configure(cm, csG, csG, 2, 4, 1, 1);
  // The leftmost bits are the first pixel. Going from 2 to 4 bits multiplies by 15 / 3 = 5, so 0,
  // 1, 2, 3 become 0, 5, 10, 15, packed as 0x05 and 0xAF.
  const uint8_t src[1] = {0b00011011};  // 0, 1, 2, 3
  uint8_t dst[2] = {};
  cm.ConvertRow(src, dst, 4, 0xFF);
  EXPECT_EQ(dst[0], 0x05);
  EXPECT_EQ(dst[1], 0xAF);

  // Mask 0x22 writes target pixels 2 and 6 only, consuming one source pixel each.
  Configure(cm, csIndexed, csIndexed, 8, 8, 1, 1);
  const uint8_t idx[2] = {7, 9};
  uint8_t row[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  cm.ConvertRow(idx, row, 8, 0x22);
  EXPECT_EQ(std::vector<uint8_t>(row, row + 8), (std::vector<uint8_t>{1, 1, 7, 1, 1, 1, 9, 1}));

  // 4-entry 2-bit palette spread over the 16 entries a 4-bit bitmap indexes.
  Configure(cm, csIndexed, csIndexed, 2, 4, 1, 1);
  // Source entry i lands at index 5 * i, the same factor as for the grey pixels above, so the
  // entries appear at 0, 5, 10 and 15.
  const uint8_t pal[12] = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
  const void* const data[1] = {pal};
  const TPaletteEntries p = cm.CreateColorPalette(data, pfInterlaced8Triple, 4, false);
  ASSERT_EQ(p.size(), 16u);
  EXPECT_EQ(p[0].rgbRed, 10);
  EXPECT_EQ(p[0].rgbBlue, 12);
  EXPECT_EQ(p[5].rgbRed, 20);
  EXPECT_EQ(p[10].rgbRed, 30);
  EXPECT_EQ(p[15].rgbGreen, 41);
}

TEST(ColorManager, GreyAlpha16SwapsScalesAndDropsAlpha) {
  TColorManager cm;
  Configure(cm, csGA, csIndexed, 16, 8, 1, 1);
  cm.SourceOptions = coNeedByteSwap;
  // Each pixel is a big-endian grey followed by a big-endian alpha. The second grey, 0x8000, gives
  // 32768 * 255 / 65535 = 127 after truncation; its alpha 0x1234 leaves no trace.
  const uint8_t src[8] = {0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00, 0x12, 0x34};
  uint8_t dst[2] = {};
  cm.ConvertRow(src, dst, 2, 0xFF);
  EXPECT_EQ(dst[0], 255);
  EXPECT_EQ(dst[1], 0x8000 * 255 / 65535);
}

TEST(ColorManager, RgbaToBgraWithGammaOnColoursOnly) {
  TColorManager cm;
  Configure(cm, csRGBA, csBGRA, 8, 8, 4, 4);
  // The table's exponent is 1 / (first * second argument): here 1, and for 0.5 and 1.0 below it is
  // 2.
  cm.SetGamma(1 / 2.2f, 2.2f);  // identity table
  cm.TargetOptions = coApplyGamma;
  const uint8_t src[8] = {1, 2, 3, 4, 200, 100, 50, 128};
  uint8_t dst[8] = {};
  cm.ConvertRow(src, dst, 2, 0xFF);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 8), (std::vector<uint8_t>{3, 2, 1, 4, 50, 100, 200, 128}));
  cm.SetGamma(0.5f, 1.0f);  // squares
  cm.ConvertRow(src, dst, 2, 0xFF);
  EXPECT_EQ(dst[4], 10);   // round((50/255)^2 * 255)
  EXPECT_EQ(dst[7], 128);  // alpha never takes gamma

  // 16-bit big-endian colour to 24-bit.
  Configure(cm, csRGB, csBGR, 16, 8, 3, 3);
  // Takes coApplyGamma off again; the squaring table is still loaded and would turn 127 into 63.
  cm.TargetOptions = 0;
  cm.SourceOptions = coNeedByteSwap;
  const uint8_t wide[6] = {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x01};
  cm.ConvertRow(wide, dst, 1, 0xFF);
  EXPECT_EQ(dst[2], 255);
  EXPECT_EQ(dst[1], 127);
  EXPECT_EQ(dst[0], 0);
}

TEST(ColorManager, OtherSchemes) {
  TColorManager cm;
  Configure(cm, csCMYK, csBGR, 8, 8, 4, 3);
  const uint8_t cmyk[4] = {255, 0, 100, 50};
  uint8_t dst[4] = {};
  cm.ConvertRow(cmyk, dst, 1, 0xFF);
  EXPECT_EQ(dst[2], 0);                        // red from full cyan
  EXPECT_EQ(dst[1], 205);                      // green: 255 - 0 - 50
  // 255 - 100 - 50 + 19 = 124: the product term gives back what yellow and black both took away.
  EXPECT_EQ(dst[0], 255 - 100 - 50 + 100 * 50 / 255);

  Configure(cm, csYCbCr, csRGB, 8, 8, 3, 3);
  // Chroma of 128 is neutral, so the luma goes to all three channels.
  const uint8_t ycc[3] = {100, 128, 128};
  cm.ConvertRow(ycc, dst, 1, 0xFF);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 3), (std::vector<uint8_t>{100, 100, 100}));

  Configure(cm, csCIELab, csRGB, 8, 8, 3, 3);
  cm.SourceOptions = coLabByteRange | coLabChromaOffset;
  const uint8_t white[3] = {255, 128, 128};
  cm.ConvertRow(white, dst, 1, 0xFF);
  EXPECT_NEAR(dst[0], 255, 2);
  EXPECT_NEAR(dst[1], 255, 2);
}

TEST(ColorManager, ErrorsAndConverterChoice) {
  TColorManager cm;
  EXPECT_THROW(cm.SetSourceBitsPerSample(0), EColorConversionError);
  EXPECT_THROW(cm.SetTargetBitsPerSample(17), EColorConversionError);
  EXPECT_THROW(cm.SetSourceSamplesPerPixel(5), EColorConversionError);
  EXPECT_EQ(cm.SourceBitsPerSample(), 8);  // a refused value leaves the old one
  Configure(cm, csRGB, csIndexed, 8, 8, 3, 1);
  EXPECT_EQ(ErrorOf(cm), "Conversion between indexed and non-indexed pixel formats is not supported.");
  Configure(cm, csCMY, csRGB, 8, 8, 3, 3);
  EXPECT_EQ(ErrorOf(cm), "Color conversion failed. Could not find a proper method.");
  Configure(cm, csG, csG, 16, 4, 1, 1);
  EXPECT_EQ(ErrorOf(cm), "Color conversion failed. Could not find a proper method.");

  // Options set directly do not choose again: alpha stays off until a setter changes something.
  Configure(cm, csRGB, csBGR, 8, 8, 3, 3);
  EXPECT_EQ(ErrorOf(cm), "");
  EXPECT_FALSE(cm.TargetOptions & coAlpha);
  // Only the scheme changes; the target still has 3 samples per pixel, so coAlpha follows from the
  // scheme.
  cm.SetTargetColorScheme(csBGRA);
  EXPECT_EQ(ErrorOf(cm), "");
  EXPECT_TRUE(cm.TargetOptions & coAlpha);

  EXPECT_EQ(cm.TargetPixelFormat(), pf24bit);
  cm.SetTargetSamplesPerPixel(4);
  EXPECT_EQ(cm.TargetPixelFormat(), pf32bit);
  cm.SetTargetSamplesPerPixel(1);
  cm.SetTargetBitsPerSample(2);
  // There is no 2-bit bitmap format, so the next larger one is taken.
  EXPECT_EQ(cm.TargetPixelFormat(), pf4bit);
}

TEST(ColorManager, GammaAndGreyPalettes) {
  TColorManager a, b;
  // A new manager's table (a constant of the program) is that of a gamma of 1 shown on a 2.2 display.
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(a.GammaTable()[i], uint8_t(std::llrint(std::pow(i / 255.0, 1.0 / double(2.2f)) * 255))) << i;
  a.SetGamma(0.5f, 1.0f);
  // Zeros stand for the defaults 1 and 2.2. The call before it moves the table away from them, so
  // that the return is visible.
  a.SetGamma(0, 0);
  b.SetGamma(1, 2.2f);
  EXPECT_EQ(std::vector<uint8_t>(a.GammaTable(), a.GammaTable() + 256),
            std::vector<uint8_t>(b.GammaTable(), b.GammaTable() + 256));
  a.SetTargetSamplesPerPixel(1);
  a.SetTargetBitsPerSample(4);
  TPaletteEntries p = a.CreateGrayscalePalette(false);
  ASSERT_EQ(p.size(), 16u);
  EXPECT_EQ(p[0].rgbRed, 0);
  // Sixteen greys are spaced 255 / 15 = 17 apart; passing true reverses their order.
  EXPECT_EQ(p[1].rgbGreen, 17);
  EXPECT_EQ(p[15].rgbBlue, 255);
  p = a.CreateGrayscalePalette(true);
  EXPECT_EQ(p[0].rgbRed, 255);
}
