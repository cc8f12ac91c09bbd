#pragma once
// The Unicode library (ICU), loaded at its first use: case mapping, case
// folding, collation and the code page converter of the run-time library, the
// file masks and the database engine go through this table. Nothing in the
// program's start needs them, and loading the two libraries with the program
// cost its start more than the rest of the text code together.
//
// Only ICU's C interface is used (its C++ classes would tie the program to
// the library at link time); the names are the versioned ones of the headers
// the program was built with.

#ifndef U_SHOW_CPLUSPLUS_API
#define U_SHOW_CPLUSPLUS_API 0
#endif
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <string>
#include <string_view>

struct TIcuApi {
  // libicuuc
  decltype(&u_strFromUTF8WithSub) strFromUTF8WithSub;
  decltype(&u_strToUTF8WithSub) strToUTF8WithSub;
  decltype(&u_strToUpper) strToUpper;
  decltype(&u_strToLower) strToLower;
  decltype(&u_strFoldCase) strFoldCase;
  decltype(&u_strCaseCompare) strCaseCompare;
  decltype(&u_strCompare) strCompare;
  decltype(&u_toupper) charToUpper;
  decltype(&u_tolower) charToLower;
  decltype(&u_isgraph) charIsGraphic;
  decltype(&u_foldCase) charFoldCase;
  decltype(&ucnv_open) cnvOpen;
  decltype(&ucnv_close) cnvClose;
  decltype(&ucnv_reset) cnvReset;
  decltype(&ucnv_toUChars) cnvToUChars;
  // libicui18n
  decltype(&ucol_open) colOpen;
  decltype(&ucol_close) colClose;
  decltype(&ucol_setStrength) colSetStrength;
  decltype(&ucol_strcoll) colStrcoll;
  decltype(&ucol_strcollUTF8) colStrcollUTF8;
};

// The library's file names for the version the program was built with.
extern const char* const kIcuCommonLibrary;  // libicuuc.so.N
extern const char* const kIcuI18nLibrary;    // libicui18n.so.N

// Loads both libraries on the first call (thread-safe) and returns the bound
// table. Throws Exception naming the library when it cannot be loaded or
// lacks an entry point; the next call tries again.
const TIcuApi& Icu();

// The loading itself, with the files to load (tests give missing ones).
TIcuApi LoadIcu(const char* commonLibrary, const char* i18nLibrary);

// UTF-8 <-> UTF-16 as ICU's string classes do it: malformed input becomes U+FFFD.
std::u16string IcuFromUTF8(std::string_view text);
std::string IcuToUTF8(std::u16string_view text);

// Root-locale (language-independent) full case mapping and default case
// folding of UTF-16 text; the result may be longer than the text (sharp s
// upper-cases to "SS").
enum class TIcuCase { Upper, Lower, Fold };
std::u16string IcuMapCase(std::u16string_view text, TIcuCase to);
