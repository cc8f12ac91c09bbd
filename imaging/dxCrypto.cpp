/*
 * Fills and empties one static table of algorithm records, which callers get by reference, so a
 * held reference sees both changes.
 */
#include "imaging/dxCrypto.h"

#include <cstdlib>
#include <ctime>

namespace {

std::vector<TdxCryptoAlgorithm>& Table() {
  static std::vector<TdxCryptoAlgorithm> table;
  return table;
}

}  // namespace

void dxCryptoInitialize() {
  std::srand(unsigned(std::time(nullptr)));
  Table() = {
      {"RC4", 1, 0x6801, 64},      {"AES", 24, 0x660E, 128},    {"AES", 24, 0x660F, 192},
      {"AES", 24, 0x6610, 256},    {"SHA1", 24, 0x8004, 160},   {"SHA256", 24, 0x800C, 256},
      {"SHA384", 24, 0x800D, 384}, {"SHA512", 24, 0x800E, 512},
  };
}

// Swapping with an empty temporary releases the storage too, which clear would keep.
void dxCryptoFinalize() { std::vector<TdxCryptoAlgorithm>().swap(Table()); }

const std::vector<TdxCryptoAlgorithm>& dxCryptoAlgorithms() { return Table(); }
