#pragma once
// A 64-bit FNV-1a hash of a text: the same value on every run and machine, for
// names made from a text and for checksums of files the program writes itself.
// The start value is the one this program has always used (names of two-pass
// logs and kept font-match files were made with it), so it stays as it is.

#include <cstdint>
#include <string_view>

constexpr uint64_t Fnv1a64(std::string_view Text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : Text) h = (h ^ c) * 1099511628211ull;
  return h;
}
