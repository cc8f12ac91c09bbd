#pragma once
// The engine's text services: the 8-bit code page (fixed to Windows-1252, so
// stored text means the same on every machine), case mapping, comparison by
// a fixed locale-independent collation (index order is stored in files, so
// it must never follow the user's locale), and SQL LIKE matching.

#include <string>
#include <string_view>

#include "db/support/DAZTypes.h"

// 8-bit <-> 16-bit text. Every 8-bit byte maps to one 16-bit character and
// back; characters the code page lacks become "?".
WideString AnsiToWide(std::string_view Text);
AnsiString WideToAnsi(std::u16string_view Text);
// 8-bit text <-> UTF-8 (the platform's String).
AnsiString UTF8ToAnsi(std::string_view Text);
String AnsiToUTF8(std::string_view Text);
// True when every character of Text exists in the 8-bit code page.
bool IsAnsiRepresentable(std::u16string_view Text);

// Simple (length-keeping) Unicode case mapping, character by character.
WideString UnicodeUpperCase(const WideString& Text);
WideString UnicodeLowerCase(const WideString& Text);
AnsiString AnsiUpperCaseText(std::string_view Text);
AnsiString AnsiLowerCaseText(std::string_view Text);

// Collation order of two texts (root collation; case ignored when asked,
// accents never): <0, 0 or >0.
int CompareWideText(std::u16string_view Left, std::u16string_view Right, bool CaseInsensitive);
int CompareAnsiText(std::string_view Left, std::string_view Right, bool CaseInsensitive);

// SQL LIKE: "%" any run (also empty), "_" one character, EscapeChar makes the
// next pattern character literal. Both texts are taken whole, zero bytes or
// units among them. Runs in O(text x pattern) whatever the pattern.
bool AnsiStrLike(std::string_view Text, std::string_view Pattern, bool UseEscape, char EscapeChar,
                 bool CaseInsensitive);
bool WideStrLike(std::u16string_view Text, std::u16string_view Pattern, bool UseEscape, char16_t EscapeChar,
                 bool CaseInsensitive);
// The last two arguments swapped would convert silently; refuse that order.
bool AnsiStrLike(std::string_view, std::string_view, bool, bool, char) = delete;
bool WideStrLike(std::u16string_view, std::u16string_view, bool, bool, char16_t) = delete;

// Counts the steps of the LIKE matches its thread runs while it lives (a
// step: one pattern item tried at one text position); a match that would
// take more than Limit steps in all stops with std::length_error. It bounds
// a match's work by what the match does, not by the clock.
class TLikeStepCount {
 public:
  explicit TLikeStepCount(uint64_t Limit);
  ~TLikeStepCount();
  TLikeStepCount(const TLikeStepCount&) = delete;
  TLikeStepCount& operator=(const TLikeStepCount&) = delete;
  uint64_t Steps() const { return FSteps; }
  void Step();

 private:
  uint64_t FLimit, FSteps = 0;
  TLikeStepCount* FOuter;
};
