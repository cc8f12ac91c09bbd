#include "platform/rtl/Icu.h"

#include "platform/rtl/LateLibrary.h"
#include "platform/rtl/SysUtils.h"

const char* const kIcuCommonLibrary = "libicuuc.so." U_ICU_VERSION_SHORT;
const char* const kIcuI18nLibrary = "libicui18n.so." U_ICU_VERSION_SHORT;

#define TARNWICK_ICU_BIND(lib, slot, name) lib.Bind(api.slot, TARNWICK_ENTRY_NAME(name))

TIcuApi LoadIcu(const char* commonLibrary, const char* i18nLibrary) {
  TIcuApi api{};
  // The common library first: the other one needs it, and is then bound to
  // the copy already loaded.
  TLateLibrary common(commonLibrary);
  TARNWICK_ICU_BIND(common, strFromUTF8WithSub, u_strFromUTF8WithSub);
  TARNWICK_ICU_BIND(common, strToUTF8WithSub, u_strToUTF8WithSub);
  TARNWICK_ICU_BIND(common, strToUpper, u_strToUpper);
  TARNWICK_ICU_BIND(common, strToLower, u_strToLower);
  TARNWICK_ICU_BIND(common, strFoldCase, u_strFoldCase);
  TARNWICK_ICU_BIND(common, strCaseCompare, u_strCaseCompare);
  TARNWICK_ICU_BIND(common, strCompare, u_strCompare);
  TARNWICK_ICU_BIND(common, charToUpper, u_toupper);
  TARNWICK_ICU_BIND(common, charToLower, u_tolower);
  TARNWICK_ICU_BIND(common, charIsGraphic, u_isgraph);
  TARNWICK_ICU_BIND(common, charFoldCase, u_foldCase);
  TARNWICK_ICU_BIND(common, cnvOpen, ucnv_open);
  TARNWICK_ICU_BIND(common, cnvClose, ucnv_close);
  TARNWICK_ICU_BIND(common, cnvReset, ucnv_reset);
  TARNWICK_ICU_BIND(common, cnvToUChars, ucnv_toUChars);
  if (!common.Loaded()) {
    common.CloseIfFailed();
    throw Exception(common.Error());
  }
  TLateLibrary i18n(i18nLibrary);
  TARNWICK_ICU_BIND(i18n, colOpen, ucol_open);
  TARNWICK_ICU_BIND(i18n, colClose, ucol_close);
  TARNWICK_ICU_BIND(i18n, colSetStrength, ucol_setStrength);
  TARNWICK_ICU_BIND(i18n, colStrcoll, ucol_strcoll);
  TARNWICK_ICU_BIND(i18n, colStrcollUTF8, ucol_strcollUTF8);
  if (!i18n.Loaded()) {
    i18n.CloseIfFailed();
    throw Exception(i18n.Error());
  }
  return api;
}

const TIcuApi& Icu() {
  static const TIcuApi api = LoadIcu(kIcuCommonLibrary, kIcuI18nLibrary);
  return api;
}

namespace {

// Runs an ICU string function that writes into a buffer, growing the buffer
// once when the first guess was too small.
template <class Out, class Call>
Out Preflighted(size_t guess, Call call) {
  Out out(guess, typename Out::value_type{});
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = call(out.data(), static_cast<int32_t>(out.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n), typename Out::value_type{});
    err = U_ZERO_ERROR;
    n = call(out.data(), n, &err);
  }
  if (U_FAILURE(err)) return Out();
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::u16string IcuFromUTF8(std::string_view text) {
  if (text.empty()) return {};
  const TIcuApi& icu = Icu();
  return Preflighted<std::u16string>(text.size(), [&](char16_t* dest, int32_t cap, UErrorCode* err) {
    int32_t n = 0;
    icu.strFromUTF8WithSub(dest, cap, &n, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, err);
    return n;
  });
}

std::string IcuToUTF8(std::u16string_view text) {
  if (text.empty()) return {};
  const TIcuApi& icu = Icu();
  return Preflighted<std::string>(text.size() * 3, [&](char* dest, int32_t cap, UErrorCode* err) {
    int32_t n = 0;
    icu.strToUTF8WithSub(dest, cap, &n, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, err);
    return n;
  });
}

std::u16string IcuMapCase(std::u16string_view text, TIcuCase to) {
  if (text.empty()) return {};
  const TIcuApi& icu = Icu();
  const auto len = static_cast<int32_t>(text.size());
  return Preflighted<std::u16string>(text.size() + 8, [&](char16_t* dest, int32_t cap, UErrorCode* err) {
    switch (to) {
      case TIcuCase::Upper:
        return icu.strToUpper(dest, cap, text.data(), len, "", err);
      case TIcuCase::Lower:
        return icu.strToLower(dest, cap, text.data(), len, "", err);
      case TIcuCase::Fold:
        break;
    }
    return icu.strFoldCase(dest, cap, text.data(), len, U_FOLD_CASE_DEFAULT, err);
  });
}
