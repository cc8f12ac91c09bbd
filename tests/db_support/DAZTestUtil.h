#pragma once
// Shared by the engine support tests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/support/DAZExcept.h"

// The NativeError of the EABSException that action raises; 0 when it raises none.
inline int CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EABSException& e) {
    return e.NativeError;
  }
  return 0;
}

// The bytes that hexadecimal text spells, two digits each (an odd last digit is left out).
inline std::vector<uint8_t> FromHex(const char* hex) {
  std::vector<uint8_t> out;
  for (; hex[0] && hex[1]; hex += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex, 2), nullptr, 16)));
  return out;
}

// The bytes in lower-case hexadecimal, two digits each.
inline String Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  String s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
