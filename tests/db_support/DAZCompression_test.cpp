#include "db/support/DAZCompression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "tests/db_support/CompressionTestData.h"

namespace {

using namespace compression_test;

struct TPacked {
  bool ok;
  std::vector<uint8_t> data;
  int32_t size;
};

TPacked Pack(TABSCompressionAlgorithm alg, uint8_t mode, const std::vector<uint8_t>& in) {
  TPacked r;
  r.size = 12345;
  r.ok = CompressBuffer(alg, mode, in.data(), static_cast<int32_t>(in.size()), r.data, r.size);
  return r;
}

TPacked Unpack(TABSCompressionAlgorithm alg, const std::vector<uint8_t>& in, int32_t expected,
               int32_t limit = INT32_MAX) {
  TPacked r;
  r.size = expected;
  r.ok = DecompressBuffer(alg, in.data(), static_cast<int32_t>(in.size()), r.data, r.size, limit);
  return r;
}

TEST(CalcCRC32, KnownValues) {
  const auto crc = [](uint32_t init, const char* s) { return CalcCRC32(init, s, static_cast<uint32_t>(std::strlen(s))); };
  EXPECT_EQ(crc(0, "abc"), 0xCA6598D0u);
  EXPECT_EQ(crc(0, "123456789"), 0x2DFD2D88u);
  EXPECT_EQ(~crc(0xFFFFFFFF, "abc"), 0x352441C2u);  // the common CRC-32
  EXPECT_EQ(crc(0x1234, ""), 0x1234u);
  // Chaining over pieces equals one pass.
  EXPECT_EQ(crc(crc(0, "12345"), "6789"), 0x2DFD2D88u);
}

TEST(StringToCompressionAlgorithm, NamesInAnyCase) {
  const struct {
    const char* name;
    TABSCompressionAlgorithm alg;
  } cases[] = {{"NONE", acaNone}, {"zlib", acaZLIB}, {"bzip", acaBZIP}, {"Ppm", acaPPM},
               {"bzip2", acaNone}, {"", acaNone},    {" ZLIB", acaNone}};
  for (const auto& c : cases) EXPECT_EQ(StringToCompressionAlgorithm(c.name), c.alg) << c.name;
}

TEST(CompressBuffer, RefusesNothingToDoAndModesOutOfRange) {
  const auto text = EnglishText(1000);
  const struct {
    TABSCompressionAlgorithm alg;
    uint8_t mode;
    bool empty;
    bool ok;
  } cases[] = {
      {acaNone, 5, false, false}, {acaZLIB, 5, true, false}, {acaZLIB, 0, false, true},
      {acaZLIB, 10, false, false}, {acaBZIP, 0, false, false}, {acaBZIP, 10, false, false},
      {acaPPM, 0, false, true},    {acaPPM, 12, false, true},  {static_cast<TABSCompressionAlgorithm>(4), 5, false, false},
  };
  for (const auto& c : cases) {
    const auto r = Pack(c.alg, c.mode, c.empty ? std::vector<uint8_t>{} : text);
    EXPECT_EQ(r.ok, c.ok) << int(c.alg) << "/" << int(c.mode);
    EXPECT_EQ(r.size > 0, c.ok);
    if (r.ok) {
      EXPECT_EQ(Unpack(c.alg, r.data, 1000).data, text);
    }
  }
}

// Every mode of one algorithm round-trips each input; one algorithm a test, so that
// ctest runs the three side by side.
class CompressRoundTrip : public ::testing::TestWithParam<TABSCompressionAlgorithm> {};

TEST_P(CompressRoundTrip, EveryModeRoundTrips) {
  const std::vector<std::vector<uint8_t>> inputs = {EnglishText(40000), std::vector<uint8_t>(40000, 0),
                                                    RandomBytes(100000, 6), RandomBytes(1500000, 5)};
  const auto alg = GetParam();
  for (int mode = alg == acaBZIP ? 1 : 0; mode <= 9; ++mode) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      // The big noise input at the ends of bzip2's range and PPM's largest model only
      // (PPM's smallest one meets large varied data in its own tests).
      if (i == 3 && ((alg == acaBZIP && mode != 1 && mode != 9) || (alg == acaPPM && mode != 9))) continue;
      const auto& in = inputs[i];
      const auto packed = Pack(alg, static_cast<uint8_t>(mode), in);
      ASSERT_TRUE(packed.ok) << int(alg) << "/" << mode << "/" << i;
      ASSERT_EQ(packed.size, static_cast<int32_t>(packed.data.size()));
      // The worst-case room the compressor started with is given back.
      EXPECT_LE(packed.data.capacity(), packed.data.size() + packed.data.size() / 8) << int(alg) << "/" << mode;
      const auto back = Unpack(alg, packed.data, static_cast<int32_t>(in.size()), static_cast<int32_t>(in.size()));
      ASSERT_TRUE(back.ok) << int(alg) << "/" << mode << "/" << i;
      EXPECT_EQ(back.size, static_cast<int32_t>(in.size()));
      EXPECT_TRUE(back.data == in) << int(alg) << "/" << mode << "/" << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Algorithms, CompressRoundTrip, ::testing::Values(acaZLIB, acaBZIP, acaPPM));

TEST(DecompressBuffer, SizeEstimatesAndLimits) {
  const auto zeros = std::vector<uint8_t>(3000000, 0);
  for (auto alg : {acaZLIB, acaBZIP}) {
    const auto packed = Pack(alg, 9, zeros);
    ASSERT_TRUE(packed.ok);
    // Unknown or too small estimates grow to the real size.
    for (int32_t estimate : {0, 100, 3000000, 5000000}) {
      const auto r = Unpack(alg, packed.data, estimate);
      EXPECT_TRUE(r.ok && r.size == 3000000 && r.data == zeros) << int(alg) << " estimate " << estimate;
    }
    // A stream that would pass a known size is refused instead of growing.
    const auto capped = Unpack(alg, packed.data, 0, 1000000);
    EXPECT_FALSE(capped.ok) << int(alg);
    EXPECT_EQ(capped.size, 0);
    EXPECT_TRUE(capped.data.empty());
  }
  const auto ppm = Pack(acaPPM, 3, zeros);
  EXPECT_FALSE(Unpack(acaPPM, ppm.data, 0).ok);  // PPM needs the size
  EXPECT_FALSE(Unpack(acaPPM, ppm.data, 3000000, 1000000).ok);
  EXPECT_EQ(Unpack(acaPPM, ppm.data, 3000001).size, 3000000);
  EXPECT_FALSE(Unpack(acaNone, ppm.data, 10).ok);
}

TEST(DecompressBuffer, BrokenStreamsFailWithoutOutput) {
  const auto text = EnglishText(50000);
  ClearLastCompressionError();
  const auto z = Pack(acaZLIB, 6, text);
  auto truncated = z.data;
  truncated.resize(truncated.size() / 2);
  const auto r = Unpack(acaZLIB, truncated, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.size, 0);
  EXPECT_TRUE(r.data.empty());
  EXPECT_FALSE(GetLastCompressionError().empty());

  // A stream that asks for a preset dictionary fails instead of looping.
  z_stream zs{};
  ASSERT_EQ(deflateInit(&zs, 6), Z_OK);
  ASSERT_EQ(deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>("engine"), 6), Z_OK);
  std::vector<uint8_t> dict(1000);
  zs.next_in = const_cast<Bytef*>(text.data());
  zs.avail_in = 500;
  zs.next_out = dict.data();
  zs.avail_out = static_cast<uInt>(dict.size());
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  dict.resize(zs.total_out);
  deflateEnd(&zs);
  EXPECT_FALSE(Unpack(acaZLIB, dict, 0).ok);
  EXPECT_NE(GetLastCompressionError().find("dictionary"), String::npos);

  // Damaged streams of every algorithm: no crash, no read or write out of bounds.
  for (auto alg : {acaZLIB, acaBZIP, acaPPM}) {
    const auto packed = Pack(alg, 5, text);
    uint32_t x = 7;
    for (int round = 0; round < 60; ++round) {
      auto broken = packed.data;
      x = x * 1103515245 + 12345;
      if (round % 2 == 0)
        broken.resize((x >> 8) % broken.size());
      else
        broken[(x >> 8) % broken.size()] ^= static_cast<uint8_t>(1 + (x >> 24) % 255);
      const auto out = Unpack(alg, broken, 50000, 50000);
      EXPECT_LE(out.size, 50000);
      EXPECT_EQ(out.size, static_cast<int32_t>(out.data.size()));
    }
  }
}

TEST(TABSCompressedStreamBlockHeader, StoredForm) {
  TABSCompressedStreamBlockHeader h;
  h.CompressedSize = 0x01020304;
  h.UncompressedSize = 402848;
  h.Crc32 = 0xCA6598D0;
  h.OffsetToNextHeader = 0x01020304 + 20;
  uint8_t bytes[20];
  h.EncodeTo(bytes);
  const uint8_t expected[20] = {0x04, 0x03, 0x02, 0x01, 0xA0, 0x25, 0x06, 0x00, 0xD0, 0x98,
                                0x65, 0xCA, 0x18, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(bytes, expected, 20), 0);
  const auto back = TABSCompressedStreamBlockHeader::DecodeFrom(bytes);
  EXPECT_EQ(back.CompressedSize, h.CompressedSize);
  EXPECT_EQ(back.UncompressedSize, h.UncompressedSize);
  EXPECT_EQ(back.Crc32, h.Crc32);
  EXPECT_EQ(back.OffsetToNextHeader, h.OffsetToNextHeader);
}

}  // namespace
