#pragma once
// The image library's cryptography unit: its table of the algorithms it
// knows by name, provider type, algorithm identifier and key length. Nothing
// in this program reads it; the unit's start-up makes it and seeds the
// run-time's random numbers, its shut-down releases it.

#include <vector>

#include "platform/rtl/SysUtils.h"

struct TdxCryptoAlgorithm {
  String Name;
  int ProviderType;
  unsigned AlgorithmId;
  int KeyLength;  // bits
};

void dxCryptoInitialize();
void dxCryptoFinalize();
// The table while the unit is started; empty before and after.
const std::vector<TdxCryptoAlgorithm>& dxCryptoAlgorithms();
