#pragma once
// The fraction of pi as 32-bit words, computed with Machin's series
// pi = 16 atan(1/5) - 4 atan(1/239) in fixed point. The build computes the
// Blowfish cipher's initial tables this way once (generate/MakeBlowfishTables.cpp);
// the tests compute a part of them again.

#include <cstdint>
#include <vector>

namespace pi_words {

// Fixed-point numbers: word 0 is the integer part, then 32-bit fraction words.
using Fixed = std::vector<uint32_t>;

inline void DivSmall(Fixed& x, uint32_t d) {
  uint64_t rem = 0;
  for (auto& w : x) {
    const uint64_t cur = rem << 32 | w;
    w = static_cast<uint32_t>(cur / d);
    rem = cur % d;
  }
}

inline void AddTo(Fixed& sum, const Fixed& x, bool subtract) {
  uint64_t carry = 0;
  for (size_t i = x.size(); i-- > 0;) {
    if (!subtract) {
      const uint64_t v = uint64_t{sum[i]} + x[i] + carry;
      sum[i] = static_cast<uint32_t>(v);
      carry = v >> 32;
    } else {
      const uint64_t v = uint64_t{sum[i]} - x[i] - carry;
      sum[i] = static_cast<uint32_t>(v);
      carry = (v >> 32) ? 1 : 0;
    }
  }
}

inline bool IsZero(const Fixed& x) {
  for (uint32_t w : x)
    if (w) return false;
  return true;
}

// factor * atan(1/x) added to sum.
inline void AddArcTan(Fixed& sum, uint32_t factor, uint32_t x) {
  Fixed power(sum.size(), 0);
  power[0] = factor;
  DivSmall(power, x);
  const uint32_t x2 = x * x;
  for (uint32_t k = 0; !IsZero(power); ++k) {
    Fixed term = power;
    DivSmall(term, 2 * k + 1);
    AddTo(sum, term, k & 1);
    DivSmall(power, x2);
  }
}

// The first Count fraction words of pi (four guard words keep the last exact).
inline std::vector<uint32_t> FractionWords(size_t Count) {
  Fixed pi(1 + Count + 4, 0);
  AddArcTan(pi, 16, 5);
  Fixed negative(pi.size(), 0);
  AddArcTan(negative, 4, 239);
  AddTo(pi, negative, true);
  return std::vector<uint32_t>(pi.begin() + 1, pi.begin() + 1 + static_cast<std::ptrdiff_t>(Count));
}

}  // namespace pi_words
