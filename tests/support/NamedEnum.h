#pragma once
// An enumeration whose names come from the very list that declares it, so that a row table's case names, its
// size and the list of its values cannot fall out of step with the enumeration when a row is added:
//
//   TW_NAMED_ENUM(Frees, Provider, Manager, Form)
//
// declares `enum class Frees { Provider, Manager, Form }`, `std::string Name(Frees)` ("Provider" ...) and
// `constexpr std::array<Frees, 3> kAllFrees` in declaration order. Comments may stand between the enumerators;
// no enumerator is given a value.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace namedenum {

constexpr bool Blank(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }

constexpr std::string_view Trim(std::string_view S) {
  while (!S.empty() && Blank(S.front())) S.remove_prefix(1);
  while (!S.empty() && Blank(S.back())) S.remove_suffix(1);
  return S;
}

// The names of a comma-separated list, a trailing comma's empty last one left out.
template <std::size_t N>
constexpr std::array<std::string_view, N> Split(std::string_view List) {
  std::array<std::string_view, N> names{};
  std::size_t n = 0;
  while (n < N) {
    const std::size_t comma = List.find(',');
    const std::string_view name = Trim(List.substr(0, comma));
    if (!name.empty()) names[n++] = name;
    if (comma == std::string_view::npos) break;
    List.remove_prefix(comma + 1);
  }
  return names;
}

constexpr std::size_t Count(std::string_view List) {
  std::size_t n = 0;
  while (true) {
    const std::size_t comma = List.find(',');
    if (!Trim(List.substr(0, comma)).empty()) ++n;
    if (comma == std::string_view::npos) return n;
    List.remove_prefix(comma + 1);
  }
}

template <typename E, std::size_t N>
constexpr std::array<E, N> Values() {
  std::array<E, N> all{};
  for (std::size_t i = 0; i < N; ++i) all[i] = E(i);
  return all;
}

}  // namespace namedenum

#define TW_NAMED_ENUM(Type, ...)                                                                    \
  enum class Type { __VA_ARGS__ };                                                                  \
  inline constexpr std::array<Type, ::namedenum::Count(#__VA_ARGS__)> kAll##Type =                  \
      ::namedenum::Values<Type, ::namedenum::Count(#__VA_ARGS__)>();                                \
  inline std::string Name(Type V) {                                                                 \
    static constexpr auto names = ::namedenum::Split<::namedenum::Count(#__VA_ARGS__)>(#__VA_ARGS__); \
    return std::string(names[std::size_t(V)]);                                                      \
  }
