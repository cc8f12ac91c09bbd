// Blowfish: 16 rounds, P-array and S-boxes initialised from the hexadecimal
// digits of pi, halves of a block read big-endian.

#include <cstdint>
#include <cstring>

#include "db/support/DAZCiphers.h"

using namespace cipher_detail;

namespace {

constexpr int kPWords = 18;
constexpr int kSWords = 4 * 256;

// The P-array and the S-boxes before a key: the fraction words of pi, which
// the build computes (kInitialP, kInitialS).
#include "DAZBlowfishTables.inc"

static_assert(sizeof kInitialP / sizeof kInitialP[0] == kPWords && sizeof kInitialS / sizeof kInitialS[0] == kSWords);

inline uint32_t Feistel(const uint32_t* S, uint32_t x) {
  return ((S[x >> 24] + S[256 + ((x >> 16) & 0xFF)]) ^ S[512 + ((x >> 8) & 0xFF)]) + S[768 + (x & 0xFF)];
}

// Context layout: the four S-boxes, then the P-array.
inline void Encipher(const uint32_t* ctx, uint32_t& l, uint32_t& r) {
  const uint32_t* P = ctx + kSWords;
  for (int i = 0; i < 16; i += 2) {
    l ^= P[i];
    r ^= Feistel(ctx, l);
    r ^= P[i + 1];
    l ^= Feistel(ctx, r);
  }
  l ^= P[16];
  r ^= P[17];
  std::swap(l, r);
}

inline void Decipher(const uint32_t* ctx, uint32_t& l, uint32_t& r) {
  const uint32_t* P = ctx + kSWords;
  for (int i = 17; i > 1; i -= 2) {
    l ^= P[i];
    r ^= Feistel(ctx, l);
    r ^= P[i - 1];
    l ^= Feistel(ctx, r);
  }
  l ^= P[1];
  r ^= P[0];
  std::swap(l, r);
}

const TCipherClassRec kBlowfish{"TCipher_Blowfish", 8, 56, 4168, &Make<TCipher_Blowfish>};

}  // namespace

TCipher_Blowfish::TCipher_Blowfish(const String& Password, std::shared_ptr<TProtection> AProtection)
    : TCipher(&kBlowfish, std::move(AProtection)) {
  CreateKey(Password);
}

TCipherClass TCipher_Blowfish::Class() { return &kBlowfish; }

void TCipher_Blowfish::TestVector() const { throw Exception("TCipher_Blowfish.TestVector not implemented 21"); }

void TCipher_Blowfish::Init(const void* Key, int Size, const void* IVector) {
  StartInit(Size);
  uint32_t* ctx = UserWords();
  uint32_t* P = ctx + kSWords;
  std::memcpy(ctx, kInitialS, sizeof kInitialS);
  std::memcpy(P, kInitialP, sizeof kInitialP);
  const auto* key = static_cast<const uint8_t*>(Key);
  if (Size > 0) {
    int pos = 0;
    for (int i = 0; i < kPWords; ++i) {
      uint32_t w = 0;
      for (int j = 0; j < 4; ++j) w = w << 8 | key[(pos + j) % Size];
      pos = (pos + 4) % Size;
      P[i] ^= w;
    }
  }
  uint32_t l = 0, r = 0;
  for (int i = 0; i < kPWords; i += 2) {
    Encipher(ctx, l, r);
    P[i] = l;
    P[i + 1] = r;
  }
  for (int i = 0; i < kSWords; i += 2) {
    Encipher(ctx, l, r);
    ctx[i] = l;
    ctx[i + 1] = r;
  }
  FinishInit(IVector);
}

void TCipher_Blowfish::EncryptBlock(void* Block) {
  auto* b = static_cast<uint8_t*>(Block);
  uint32_t l = LoadBE(b), r = LoadBE(b + 4);
  Encipher(UserWords(), l, r);
  StoreBE(b, l);
  StoreBE(b + 4, r);
}

void TCipher_Blowfish::DecryptBlock(void* Block) {
  auto* b = static_cast<uint8_t*>(Block);
  uint32_t l = LoadBE(b), r = LoadBE(b + 4);
  Decipher(UserWords(), l, r);
  StoreBE(b, l);
  StoreBE(b + 4, r);
}
