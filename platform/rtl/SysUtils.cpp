/*
 * Converts numbers, text and character encodings for the rest of the program: locale settings,
 * floating point and integer text, printf-like formatting, UTF-8/UTF-16, case, comparison and
 * searching. Float output runs through one path: a double becomes decimal digits with
 * std::to_chars, RoundDigits cuts them, and the style functions place point, separators and
 * exponent. FormatFloat and Format are parsers on top of those same helpers. Overloads without a
 * settings argument read the shared FormatSettings(), which is filled from the environment at its
 * first use. Case and comparison come in two families: plain ones that touch ASCII letters alone,
 * and Ansi ones that go through ICU.
 */
#include "platform/rtl/SysUtils.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/rtl/Icu.h"

void Abort() { throw EAbort("Operation aborted"); }

// ---------------------------------------------------------------------------
// Locale settings

namespace {

// The locale name that governs a category, as the C library would choose it,
// but without touching the process locale.
const char* LocaleNameFor(const char* category) {
  // LC_ALL overrides the category and LANG is the last resort. A variable set to an empty string
  // counts as unset, so LC_ALL="" with LANG=de_DE.UTF-8 gives the LANG value.
  for (const char* var : {"LC_ALL", category, "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return value;
  }
  // Null means that the environment names no locale; the callers then keep the defaults of
  // TFormatSettings.
  return nullptr;
}

// "C", "POSIX" and the C locale with a code set ("C.UTF-8") keep our defaults.
bool IsCLocale(const char* name) {
  // The prefix test includes the dot, so "C.UTF-8" matches while a name that merely starts with
  // the letter C does not.
  return std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 || std::strncmp(name, "C.", 2) == 0;
}

// A locale's thousands separator as one byte: no-break spaces become a plain space.
char ThousandsByte(const char* sep, char decimal) {
  // The settings hold a single char, so a multi-byte separator cannot be kept as it is. An empty
  // one, from a locale that does not group digits, falls through to the last line and gets
  // whichever of '.' and ',' is not the decimal separator.
  size_t len = std::strlen(sep);
  if (len == 1) return sep[0];
  if (len > 1) return ' ';  // U+00A0 / U+202F in UTF-8
  return decimal == ',' ? '.' : ',';
}

// Turns a strftime date or time pattern into our pattern letters; false when
// the pattern uses anything else. The first separator found is stored in *sep.
bool TranslateStrftime(const char* pattern, String& out, char& sep) {
  // Both outputs are reset here, so a caller can pass the same variables for a second pattern.
  // They may hold a partial result when the function returns false.
  sep = 0;
  out.clear();
  for (const char* p = pattern; *p; ++p) {
    if (*p != '%') {
      if (!sep) sep = *p;
      // Repeats of the separator are stored as the marker \x01, which the caller turns into the
      // pattern's own placeholder. "%d.%m.%Y" gives "dd", marker, "mm", marker, "yyyy" with sep
      // '.', and ends as "dd/mm/yyyy" with DateSeparator '.'.
      out += (*p == sep && (sep == '/' || sep == '.' || sep == '-' || sep == ':')) ? '\x01' : *p;
      continue;
    }
    switch (*++p) {
      case 'd': out += "dd"; break;
      case 'e': out += "d"; break;
      case 'm': out += "mm"; break;
      case 'Y': out += "yyyy"; break;
      case 'y': out += "yy"; break;
      case 'H': out += "hh"; break;
      case 'I': out += "hh"; break;
      // Minutes are "nn" because "mm" already stands for the month.
      case 'M': out += "nn"; break;
      case 'S': out += "ss"; break;
      case 'p': out += "ampm"; break;
      // %T and %R are shorthands that contain their separators, so sep has to be set here; no
      // literal character in the pattern would supply it. The ':' written directly is also what
      // the caller puts in place of the marker in a time pattern.
      case 'T':
        if (!sep) sep = ':';
        out += "hh:nn:ss";
        break;
      case 'R':
        if (!sep) sep = ':';
        out += "hh:nn";
        break;
      // A pattern that ends in a lone '%' lands here too, on the terminating zero, so the loop
      // does not step past the end of the string.
      default: return false;
    }
  }
  return !out.empty();
}

// Overwrites the date, time and AM/PM settings independently of each other: a pattern that cannot
// be translated, or has no separator, leaves its own defaults in place and does not stop the
// others.
void LoadDateTimeSettings(TFormatSettings& fs) {
  const char* name = LocaleNameFor("LC_TIME");
  if (!name || IsCLocale(name)) return;
  // A separate locale object is queried through the _l functions, so setlocale is not called and
  // other threads see no change.
  locale_t loc = newlocale(LC_TIME_MASK, name, locale_t(0));
  if (!loc) return;
  String pattern;
  char sep = 0;
  if (TranslateStrftime(nl_langinfo_l(D_FMT, loc), pattern, sep) && sep) {
    std::replace(pattern.begin(), pattern.end(), '\x01', '/');
    fs.ShortDateFormat = pattern;
    fs.DateSeparator = sep;
  }
  if (TranslateStrftime(nl_langinfo_l(T_FMT, loc), pattern, sep) && sep) {
    std::replace(pattern.begin(), pattern.end(), '\x01', ':');
    fs.LongTimeFormat = pattern;
    fs.TimeSeparator = sep;
  }
  const char* am = nl_langinfo_l(AM_STR, loc);
  const char* pm = nl_langinfo_l(PM_STR, loc);
  // Locales with a 24-hour clock often have empty AM/PM strings; the pair is taken over only when
  // both are present.
  if (*am && *pm) {
    fs.TimeAMString = am;
    fs.TimePMString = pm;
  }
  // The strings from nl_langinfo_l belong to the locale object, so they have to be used before it
  // is freed.
  freelocale(loc);
}

}  // namespace

// Starts from the defaults of TFormatSettings and replaces what the environment's locales supply.
// Numbers and dates are looked up separately, since LC_NUMERIC and LC_TIME may name different
// locales.
TFormatSettings LocaleFormatSettings() {
  TFormatSettings fs;
  if (const char* name = LocaleNameFor("LC_NUMERIC"); name && !IsCLocale(name)) {
    if (locale_t loc = newlocale(LC_NUMERIC_MASK, name, locale_t(0))) {
      const char* radix = nl_langinfo_l(RADIXCHAR, loc);
      // The setting is one byte, so a longer radix string leaves the default. This comes before
      // the thousands separator because ThousandsByte picks its fallback by the decimal separator.
      if (std::strlen(radix) == 1) fs.DecimalSeparator = radix[0];
      fs.ThousandSeparator = ThousandsByte(nl_langinfo_l(THOUSEP, loc), fs.DecimalSeparator);
      freelocale(loc);
    }
  }
  LoadDateTimeSettings(fs);
  return fs;
}

// The settings are built once, at the first call; later changes to the environment variables have
// no effect. The reference is to the shared object, so a change made through it alters the result
// of the overloads here that take no settings.
TFormatSettings& FormatSettings() {
  static TFormatSettings settings = LocaleFormatSettings();
  return settings;
}

// ---------------------------------------------------------------------------
// Floating point text

namespace {

// Decimal digits and exponent of a value rounded to `precision` significant
// digits: value = 0.d1d2d3... * 10^(exponent+1), i.e. d1 sits at 10^exponent.
struct Decimal {
  // Nonempty in what ToDecimal returns, so users may read digits[0] without a check.
  String digits;  // without trailing zeros; "0" for zero
  int exponent = 0;
  bool negative = false;
};

// Rounds a digit string to `keep` digits, half away from zero as the run-time
// library documents (binary ties such as 2.5 or 0.125 round up). Returns true when the
// carry added a leading digit ("999" -> "1000").
bool RoundDigits(String& digits, size_t keep) {
  // Nothing to cut: a string that is already short enough is neither changed nor padded.
  if (digits.size() <= keep) return false;
  bool up = digits[keep] >= '5';
  digits.resize(keep);
  if (!up) return false;
  // The carry runs leftwards through the nines. "1996" kept to 3 digits becomes "199", then "190",
  // then "200" and the function returns false, as no digit was added.
  for (size_t i = keep; i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  // Reached when the kept digits were all nines, or when none were kept and the first dropped
  // digit was 5 or more. The string is then one digit longer than keep, and the caller has to move
  // its point or exponent.
  digits.insert(digits.begin(), '1');
  return true;
}

// Enough extra digits past the rounding place that an exact binary tie and a
// value just below it are told apart.
constexpr int kGuardDigits = 40;

// Prints the value in scientific form with guard digits and rounds the text, so that rounding is
// done in decimal. 1234.5 at precision 3 gives digits "123" and exponent 3.
Decimal ToDecimal(double value, int precision) {
  Decimal d;
  d.negative = std::signbit(value) && value != 0;
  value = std::fabs(value);
  if (value == 0) {
    d.digits = "0";
    return d;
  }
  // 17 significant digits are enough to identify a double, and the upper limit also bounds the
  // text: 16 + 40 digits after the point fit well into buf.
  precision = std::clamp(precision, 1, 17);
  char buf[128];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision - 1 + kGuardDigits);
  std::string_view text(buf, res.ptr - buf);
  size_t e = text.find('e');
  for (char c : text.substr(0, e))
    if (c != '.') d.digits += c;
  // std::from_chars does not accept a leading plus sign, so the '+' of "e+03" is skipped; a '-' is
  // left for it to read.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), d.exponent);
  // 99.96 at precision 3 rounds from "999" to "1000". Dropping the last zero restores three
  // digits, the exponent goes from 1 to 2, and stripping trailing zeros leaves "1", which reads as
  // 100.
  if (RoundDigits(d.digits, precision)) {
    d.digits.pop_back();
    ++d.exponent;
  }
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Digits rounded to `decimals` places after the point, as fixed text without sign.
String FixedDigits(double value, int decimals, char decimalSep, char thousandSep) {
  // The limit keeps the text inside buf: the largest double has 309 integer digits, and the point
  // and 18 + 40 decimals bring that to 368 characters.
  decimals = std::clamp(decimals, 0, 18);
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, decimals + kGuardDigits);
  String text(buf, res.ptr - buf);
  size_t point = text.find('.');
  // With the point removed, rounding can carry from the decimals into the integer part. 0.125 at 2
  // decimals is "0125..." cut to "013", which prints 0.13; 2.675 is stored slightly below its
  // written value, so its "2674999..." prints 2.67.
  String digits = text.substr(0, point) + text.substr(point + 1);
  // A carry out of the top digit makes the integer part one longer: 9.999 at 2 decimals becomes
  // "1000" with intLen 2, printed as 10.00.
  size_t intLen = point + (RoundDigits(digits, point + decimals) ? 1 : 0);
  String out;
  for (size_t i = 0; i < intLen; ++i) {
    // A separator goes where the number of integer digits left is a multiple of three: 1234567
    // gets one before the '2' and one before the '5'. A thousandSep of 0 turns grouping off.
    if (thousandSep && i > 0 && (intLen - i) % 3 == 0) out += thousandSep;
    out += digits[i];
  }
  if (decimals > 0) {
    out += decimalSep;
    out += digits.substr(intLen);
  }
  return out;
}

// True when the text has no digit from 1 to 9. Separators, signs and letters are ignored, and an
// empty text counts as zero.
bool IsAllZeroDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c < '1' || c > '9'; });
}

String SpecialValue(double value) {
  // NaN is tested first because comparisons with it are false, and it would otherwise be reported
  // as "INF".
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

// minDigits pads with zeros and never cuts: exponent 5 with minDigits 3 and plusSign gives
// "E+005", and exponent 120 with minDigits 2 gives "E120".
String ExponentText(int exponent, int minDigits, bool plusSign) {
  String out = "E";
  if (exponent < 0)
    out += '-';
  else if (plusSign)
    out += '+';
  String digits = std::to_string(std::abs(exponent));
  if (static_cast<int>(digits.size()) < minDigits) out += String(minDigits - digits.size(), '0');
  return out + digits;
}

// Shortest form for reading: plain decimals in the middle range, an exponent outside it, no
// trailing zeros. A precision outside 1 to 15 means 15.
String GeneralText(double value, int precision, int expDigits, char decimalSep) {
  if (!std::isfinite(value)) return SpecialValue(value);
  if (precision <= 0 || precision > 15) precision = 15;
  Decimal d = ToDecimal(value, precision);
  String out = d.negative ? "-" : "";
  // At precision 15, 1E15 has exponent 15 and is written with an exponent, since its integer part
  // would need more digits than the precision vouches for. On the small side 0.00001 (exponent -5)
  // is still written out and 0.000001 is not.
  if (d.exponent >= precision || d.exponent < -5) {
    out += d.digits[0];
    if (d.digits.size() > 1) {
      out += decimalSep;
      out += d.digits.substr(1);
    }
    return out + ExponentText(d.exponent, expDigits, false);
  }
  if (d.exponent < 0) {
    out += '0';
    out += decimalSep;
    // The exponent counts from the first significant digit, so there is one zero fewer after the
    // point than its absolute value: 0.0012 has exponent -3 and gets two.
    out += String(-d.exponent - 1, '0');
    return out + d.digits;
  }
  size_t intLen = d.exponent + 1;
  // ToDecimal stripped the trailing zeros, so an integer may have lost some of its own: 1200
  // arrives as "12" with exponent 3 and needs two back.
  if (d.digits.size() <= intLen) return out + d.digits + String(intLen - d.digits.size(), '0');
  return out + d.digits.substr(0, intLen) + decimalSep + d.digits.substr(intLen);
}

// Unlike GeneralText this keeps the trailing zeros, so the mantissa has exactly the requested
// number of digits. 1234.5 with precision 4 and expDigits 3 gives "1.235E+003".
String ExponentFormText(double value, int precision, int expDigits, char decimalSep) {
  if (!std::isfinite(value)) return SpecialValue(value);
  if (precision <= 0 || precision > 18) precision = 15;
  // Precision 18 is accepted, but ToDecimal works with 17 digits at most; the padding on the next
  // line supplies the missing zero.
  Decimal d = ToDecimal(value, std::min(precision, 17));
  String digits = d.digits + String(std::max(0, precision - static_cast<int>(d.digits.size())), '0');
  String out = d.negative ? "-" : "";
  out += digits[0];
  if (precision > 1) {
    out += decimalSep;
    out += digits.substr(1);
  }
  return out + ExponentText(d.exponent, expDigits, true);
}

// The sign is added after rounding, because FixedDigits works on the absolute value and only its
// finished digits show whether anything but zero is left.
String FixedText(double value, int decimals, char decimalSep, char thousandSep) {
  if (!std::isfinite(value)) return SpecialValue(value);
  String body = FixedDigits(value, decimals, decimalSep, thousandSep);
  // "-0.00" would show a sign for a value that prints as zero.
  bool negative = std::signbit(value) && !IsAllZeroDigits(body);
  return negative ? "-" + body : body;
}

}  // namespace

// The meaning of digits depends on the format: minimum exponent digits for ffGeneral and
// ffExponent, decimals for ffFixed and ffNumber. The last two do not use precision.
String FloatToStrF(double value, TFloatFormat format, int precision, int digits, const TFormatSettings& settings) {
  switch (format) {
    case ffGeneral: return GeneralText(value, precision, digits, settings.DecimalSeparator);
    case ffExponent: return ExponentFormText(value, precision, digits, settings.DecimalSeparator);
    case ffFixed: return FixedText(value, digits, settings.DecimalSeparator, 0);
    case ffNumber: return FixedText(value, digits, settings.DecimalSeparator, settings.ThousandSeparator);
  }
  // Reached only with a value outside the four formats, which gives an empty string.
  return {};
}

String FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
  return FloatToStrF(value, format, precision, digits, FormatSettings());
}

String FloatToStr(double value) { return GeneralText(value, 15, 0, FormatSettings().DecimalSeparator); }

// Always writes a point whatever the locale, so TryStrToFloatPoint can read the text back under
// different settings.
String FloatToStrPoint(double value) { return GeneralText(value, 15, 0, '.'); }

// ---------------------------------------------------------------------------
// FormatFloat

namespace {

// One parsed section of a format picture. ParsePicture fills it and ApplyPicture reads it; neither
// needs the section's text afterwards, as the literals are copied.
struct FloatPicture {
  int minInt = 0;        // '0' before the point
  int minFrac = 0;       // '0' after the point
  int maxFrac = 0;       // '0' or '#' after the point
  bool point = false;
  bool thousands = false;
  bool exponent = false;
  bool expPlus = false;
  // Number of placeholders after the 'E', used as the minimum length of the exponent.
  int expDigits = 0;
  // Literal text, keyed by the digit position it precedes; simple model:
  // text before the first digit placeholder and after the last one.
  String prefix, suffix;
};

// Splits a picture into its ';' sections, honouring quotes.
std::vector<std::string_view> PictureSections(std::string_view format) {
  std::vector<std::string_view> sections;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      sections.push_back(format.substr(start, i - start));
      start = i + 1;
    }
  }
  // The rest is pushed even when it is empty, so the result has at least one section and the
  // caller may take the first without a check. The views point into format.
  sections.push_back(format.substr(start));
  return sections;
}

FloatPicture ParsePicture(std::string_view section) {
  FloatPicture pic;
  bool seenDigit = false;
  for (size_t i = 0; i < section.size(); ++i) {
    char c = section[i];
    // Literals go to the prefix until the first placeholder or point is seen and to the suffix
    // from then on. Text between two placeholders therefore also comes out behind the number.
    String& literal = seenDigit ? pic.suffix : pic.prefix;
    if (c == '"' || c == '\'') {
      size_t end = section.find(c, i + 1);
      // An unclosed quote takes everything up to the end of the section as literal text.
      if (end == std::string_view::npos) end = section.size();
      literal += section.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '0' || c == '#') {
      if (pic.exponent) {
        ++pic.expDigits;
      } else if (pic.point) {
        ++pic.maxFrac;
        // The last '0' decides how many decimals are fixed, even with '#' before it: "0.0#" has
        // minFrac 1 and maxFrac 2, "0.#0" has 2 and 2.
        if (c == '0') pic.minFrac = pic.maxFrac;
      } else if (c == '0') {
        ++pic.minInt;
      }
      seenDigit = true;
    } else if (c == '.' && !pic.point && !pic.exponent) {
      pic.point = true;
      seenDigit = true;
    } else if (c == ',' && !pic.exponent) {
      // The position of the comma does not matter; one before the exponent switches on grouping
      // for the whole integer part.
      pic.thousands = true;
    } else if ((c == 'E' || c == 'e') && i + 1 < section.size() && (section[i + 1] == '+' || section[i + 1] == '-') &&
               seenDigit) {
      // An 'E' starts an exponent only after a placeholder or point and with a sign right behind
      // it; otherwise it is literal text.
      pic.exponent = true;
      pic.expPlus = section[i + 1] == '+';
      ++i;
    } else {
      literal += c;
    }
  }
  return pic;
}

String ApplyPicture(const FloatPicture& pic, double value, const TFormatSettings& settings) {
  String body;
  if (pic.exponent) {
    // The mantissa shows as many integer digits as the picture has zeros before the point, and at
    // least one. With "00.0E+0" the value 1234.5 is rounded to "123", and its exponent 3 is
    // lowered by 1, which prints "12.3E+2".
    int intDigits = std::max(1, pic.minInt);
    Decimal d = ToDecimal(value, std::min(17, intDigits + pic.maxFrac));
    int exponent = value == 0 ? 0 : d.exponent - (intDigits - 1);
    // ToDecimal strips trailing zeros, so enough are appended for both substr calls below to find
    // their full length.
    String digits = d.digits + String(intDigits + pic.maxFrac, '0');
    body = digits.substr(0, intDigits);
    String frac = digits.substr(intDigits, pic.maxFrac);
    while (static_cast<int>(frac.size()) > pic.minFrac && frac.back() == '0') frac.pop_back();
    if (!frac.empty()) body += settings.DecimalSeparator + frac;
    String exp = ExponentText(exponent, pic.expDigits, pic.expPlus);
    body += exp;
  } else {
    body = FixedDigits(value, pic.maxFrac, settings.DecimalSeparator, pic.thousands ? settings.ThousandSeparator : 0);
    size_t point = body.find(settings.DecimalSeparator);
    if (pic.maxFrac > 0 && point != String::npos) {
      // Decimals beyond minFrac are dropped while they are zero. With "0.0#", 1.5 is first "1.50"
      // and ends as "1.5"; when nothing is left behind the point, the point goes too.
      size_t keep = point + 1 + pic.minFrac;
      while (body.size() > keep && body.back() == '0') body.pop_back();
      if (body.size() == point + 1) body.pop_back();
    }
    // Integer part: drop a lone "0" when the picture asks for no integer digits.
    size_t intEnd = body.find(settings.DecimalSeparator);
    if (intEnd == String::npos) intEnd = body.size();
    // Digits are counted rather than characters, because the integer part may contain thousands
    // separators.
    size_t intDigits = std::count_if(body.begin(), body.begin() + intEnd, [](char c) { return c >= '0' && c <= '9'; });
    // The picture "#.##" turns 0.5 into ".5", and turns zero into an empty body.
    if (pic.minInt == 0 && intDigits == 1 && body[0] == '0') {
      body.erase(0, 1);
    } else if (static_cast<int>(intDigits) < pic.minInt) {
      body.insert(0, String(pic.minInt - intDigits, '0'));
    }
  }
  return pic.prefix + body + pic.suffix;
}

}  // namespace

// Sections are positive, negative and zero, separated by ';'. An empty or absent one falls back to
// the first. An empty format gives the general form with 15 digits.
String FormatFloat(std::string_view format, double value, const TFormatSettings& settings) {
  if (!std::isfinite(value)) return SpecialValue(value);
  if (format.empty()) return GeneralText(value, 15, 0, settings.DecimalSeparator);
  std::vector<std::string_view> sections = PictureSections(format);
  std::string_view section = sections[0];
  bool explicitNegative = false;
  if (value < 0 && sections.size() > 1 && !sections[1].empty()) {
    section = sections[1];
    // A negative section supplies its own sign or brackets, so no minus is added later: -5 with
    // "0;(0)" gives "(5)".
    explicitNegative = true;
  }
  FloatPicture pic = ParsePicture(section);
  String text = ApplyPicture(pic, std::fabs(value), settings);
  // The zero section is chosen by the printed result and not by the value alone: with
  // "0.00;-0.00;none" the value 0.001 would print 0.00 and gives "none" instead.
  bool printsZero = IsAllZeroDigits(text) || value == 0;
  if (printsZero && sections.size() > 2 && !sections[2].empty())
    return ApplyPicture(ParsePicture(sections[2]), 0, settings);
  // A value that was rounded away gets no minus: -0.001 with "0.00" prints "0.00".
  if (value < 0 && !explicitNegative && !IsAllZeroDigits(text)) text.insert(0, "-");
  return text;
}

String FormatFloat(std::string_view format, double value) { return FormatFloat(format, value, FormatSettings()); }

// ---------------------------------------------------------------------------
// Format

namespace {

[[noreturn]] void InvalidFormat(std::string_view fmt) {
  throw EConvertError("Format '" + String(fmt) + "' invalid or incompatible with argument");
}

[[noreturn]] void ArgumentMissing(std::string_view fmt) {
  throw EConvertError("No argument for format '" + String(fmt) + "'");
}

// Counts code points by skipping continuation bytes, whose top two bits are 10. It does not
// validate the text and does not measure display width.
size_t Utf8Length(std::string_view text) {
  return std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// Byte length of the first `chars` code points.
size_t Utf8Prefix(std::string_view text, size_t chars) {
  size_t i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The loop stops at the start of the first character too many, not right after the last one
      // counted, so that character's continuation bytes are included and no sequence is cut.
      if (chars == 0) break;
      --chars;
    }
  }
  return i;
}

String HexDigits(uint64_t value) {
  // 64 bits need at most 16 hex digits, and std::to_chars writes no terminating zero.
  char buf[17];
  auto res = std::to_chars(buf, buf + sizeof buf, value, 16);
  String out(buf, res.ptr);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Negative integers shown unsigned take the width of the type they came from:
// 32 bits when they fit, else 64.
uint64_t AsUnsigned(int64_t v) {
  // -1 becomes FFFFFFFF in hex, while -2147483649 no longer fits 32 bits and takes all 64. The
  // original type is not known here, so an int64_t holding -1 also shows as 32 bits.
  if (v < 0 && v >= std::numeric_limits<int32_t>::min()) return static_cast<uint32_t>(v);
  return static_cast<uint64_t>(v);
}

String PadDigits(String digits, int precision) {
  // Pads with leading zeros and never shortens. The sign has to be added afterwards, or the zeros
  // would land in front of it.
  if (precision > 0 && static_cast<int>(digits.size()) < precision) digits.insert(0, precision - digits.size(), '0');
  return digits;
}

}  // namespace

// Handles specs of the form %[index:][-][width][.precision]type. One spec consumes arguments in
// the order written: a '*' width, a '*' precision, then the value. A wrong type or a lack of
// arguments throws EConvertError, while surplus arguments are ignored.
String Format(std::string_view fmt, std::initializer_list<TVarRec> args, const TFormatSettings& settings) {
  String out;
  out.reserve(fmt.size() + 16 * args.size());
  const TVarRec* argv = args.begin();
  size_t argc = args.size();
  size_t next = 0;

  // The one place where arguments are consumed; the bound check here covers the values as well as
  // the '*' widths and precisions.
  auto takeArg = [&](std::string_view spec) -> const TVarRec::Value& {
    if (next >= argc) ArgumentMissing(spec);
    return argv[next++].value();
  };
  auto takeInt = [&](std::string_view spec) -> int64_t {
    const auto& v = takeArg(spec);
    if (auto* i = std::get_if<int64_t>(&v)) return *i;
    if (auto* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
    InvalidFormat(spec);
  };

  size_t i = 0;
  while (i < fmt.size()) {
    size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    i = pct + 1;
    if (i < fmt.size() && fmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t specStart = pct;
    // Text of the spec read so far, for error messages. It captures i by reference, so it grows as
    // parsing advances; the min covers a format that ends within the spec.
    auto spec = [&]() { return fmt.substr(specStart, std::min(i + 1, fmt.size()) - specStart); };

    // A number or '*', used as index (when ':' follows) or width.
    auto readNumber = [&](int& value) -> bool {
      if (i < fmt.size() && fmt[i] == '*') {
        ++i;
        // Clamped like written numbers: a stray huge width must not exhaust memory.
        value = static_cast<int>(std::clamp<int64_t>(takeInt(spec()), -(1 << 20), 1 << 20));
        return true;
      }
      size_t start = i;
      value = 0;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        // Capping at each step keeps value * 10 inside an int however many digits are written.
        value = std::min(value * 10 + (fmt[i] - '0'), 1 << 20);
        ++i;
      }
      return i > start;
    };

    int width = -1, precision = -1;
    bool leftAlign = false;
    int number = 0;
    // The first number may be an index or a width, and only a following ':' tells which.
    bool haveNumber = readNumber(number);
    if (haveNumber && i < fmt.size() && fmt[i] == ':') {
      if (number < 0 || static_cast<size_t>(number) >= argc) ArgumentMissing(spec());
      // An index also moves the position for the specs after it: "%0:s %s" prints argument 0 and
      // then argument 1.
      next = static_cast<size_t>(number);
      ++i;
      haveNumber = false;
    }
    if (!haveNumber) {
      if (i < fmt.size() && fmt[i] == '-') {
        leftAlign = true;
        ++i;
      }
      haveNumber = readNumber(number);
    }
    if (haveNumber) width = number;
    if (width < 0) {  // "*" with a negative value means left alignment
      if (haveNumber) leftAlign = true;
      // -1 stands for no width. A '*' argument of -8 becomes width 8 with left alignment, the same
      // as "%-8d".
      width = haveNumber ? -width : -1;
    }
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      // A point without a number means precision 0, so "%.f" prints no decimals. A negative '*'
      // precision stays negative and acts as if none was given.
      if (!readNumber(precision)) precision = 0;
    }
    if (i >= fmt.size()) InvalidFormat(fmt.substr(specStart));
    char type = static_cast<char>(std::tolower(static_cast<unsigned char>(fmt[i])));
    // The view is taken while i is still on the type letter, so an error message shows the whole
    // spec.
    std::string_view thisSpec = spec();
    ++i;

    String text;
    size_t textChars = 0;  // set for %s, which may hold multi-byte characters
    const TVarRec::Value& v = takeArg(thisSpec);
    const int64_t* si = std::get_if<int64_t>(&v);
    const uint64_t* ui = std::get_if<uint64_t>(&v);
    const double* dv = std::get_if<double>(&v);
    switch (type) {
      case 'd':
        if (si) {
          // The magnitude is computed in unsigned arithmetic because the lowest int64_t has no
          // positive counterpart. The minus goes in after padding: -5 with "%.3d" gives "-005".
          text = PadDigits(std::to_string(*si < 0 ? 0 - static_cast<uint64_t>(*si) : static_cast<uint64_t>(*si)), precision);
          if (*si < 0) text.insert(0, "-");
        } else if (ui) {
          text = PadDigits(std::to_string(*ui), precision);
        } else {
          InvalidFormat(thisSpec);
        }
        break;
      case 'u':
        if (!si && !ui) InvalidFormat(thisSpec);
        text = PadDigits(std::to_string(si ? AsUnsigned(*si) : *ui), precision);
        break;
      case 'x':
        if (!si && !ui) InvalidFormat(thisSpec);
        text = PadDigits(HexDigits(si ? AsUnsigned(*si) : *ui), precision);
        break;
      case 'p': {
        const void* const* p = std::get_if<const void*>(&v);
        if (!p) InvalidFormat(thisSpec);
        // Pointers are padded to the full width of the platform's address, two hex digits for each
        // byte.
        text = PadDigits(HexDigits(reinterpret_cast<uintptr_t>(*p)), sizeof(void*) * 2);
        break;
      }
      case 's': {
        const std::string_view* s = std::get_if<std::string_view>(&v);
        if (!s) InvalidFormat(thisSpec);
        std::string_view sv = *s;
        // Precision counts characters here, not bytes, so a multi-byte character is kept or
        // dropped whole.
        if (precision >= 0) sv = sv.substr(0, Utf8Prefix(sv, precision));
        text = sv;
        textChars = Utf8Length(sv);
        break;
      }
      case 'f':
      case 'n':
      case 'e':
      case 'g':
      case 'm': {
        if (!dv) InvalidFormat(thisSpec);
        if (type == 'f')
          text = FixedText(*dv, precision < 0 ? 2 : precision, settings.DecimalSeparator, 0);
        else if (type == 'n' || type == 'm')
          text = FixedText(*dv, precision < 0 ? 2 : precision, settings.DecimalSeparator, settings.ThousandSeparator);
        else if (type == 'e')
          text = ExponentFormText(*dv, precision < 0 ? 15 : precision, 3, settings.DecimalSeparator);
        else
          text = GeneralText(*dv, precision < 0 ? 15 : precision, 0, settings.DecimalSeparator);
        break;
      }
      default:
        InvalidFormat(thisSpec);
    }
    // The width is compared with characters for %s, since counting bytes would give accented text
    // too little padding. A text that is longer than the width is not cut.
    if (type != 's') textChars = text.size();
    if (width > 0 && textChars < static_cast<size_t>(width)) {
      String pad(width - textChars, ' ');
      text = leftAlign ? text + pad : pad + text;
    }
    out += text;
  }
  return out;
}

String Format(std::string_view fmt, std::initializer_list<TVarRec> args) {
  return Format(fmt, args, FormatSettings());
}

// ---------------------------------------------------------------------------
// Integers

String IntToStr(int64_t value) { return std::to_string(value); }

// Takes the value as unsigned 64 bits, so a negative argument converts to all 16 digits; the
// 32-bit shortening of "%x" does not apply.
String IntToHex(uint64_t value, int digits) { return PadDigits(HexDigits(value), digits); }

namespace {

// Strips control characters along with spaces. The cast to unsigned matters where char is signed:
// bytes of multi-byte characters would otherwise compare as negative and be cut off.
std::string_view TrimView(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

}  // namespace

// Reads an optional sign, then decimal digits or hex after "$" or "0x", with surrounding blanks
// allowed. On failure it returns false and leaves value unchanged.
bool TryStrToInt64(std::string_view text, int64_t& value) {
  std::string_view t = TrimView(text);
  bool negative = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (!t.empty() && t[0] == '$') {
    base = 16;
    t.remove_prefix(1);
  } else if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  // Nothing is left after a bare sign or prefix, such as "-" or "$".
  if (t.empty()) return false;
  uint64_t magnitude = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
  // The whole text has to be consumed, so "12a" is refused, as is a number too large for 64 bits.
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return false;
  if (base == 16 && !negative) {
    // Hex text names a bit pattern: "$FFFFFFFFFFFFFFFF" is -1.
    value = static_cast<int64_t>(magnitude);
    return true;
  }
  // The negative range reaches one further than the positive, so -9223372036854775808 is accepted
  // and the same digits without the sign are not.
  uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return false;
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool TryStrToInt(std::string_view text, int& value) {
  int64_t v = 0;
  if (!TryStrToInt64(text, v)) return false;
  std::string_view t = TrimView(text);
  bool hex = t.find_first_of("$xX") != std::string_view::npos;
  // Hex names a bit pattern in 32 bits as well: "$FFFFFFFF" parses as 4294967295 and becomes -1
  // here, while the same number in decimal is refused by the range check.
  if (hex && v >= 0 && v <= 0xFFFFFFFFll) v = static_cast<int32_t>(static_cast<uint32_t>(v));
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
  value = static_cast<int>(v);
  return true;
}

int64_t StrToInt64(std::string_view text) {
  int64_t v = 0;
  if (!TryStrToInt64(text, v)) throw EConvertError("'" + String(text) + "' is not a valid integer value");
  return v;
}

int StrToInt(std::string_view text) {
  int v = 0;
  if (!TryStrToInt(text, v)) throw EConvertError("'" + String(text) + "' is not a valid integer value");
  return v;
}

int StrToIntDef(std::string_view text, int fallback) {
  int v = 0;
  return TryStrToInt(text, v) ? v : fallback;
}

// ---------------------------------------------------------------------------
// Floats from text

namespace {

// Reads the number with std::from_chars, which does not depend on the process locale and expects a
// point. Another separator is therefore replaced in a copy first. On failure value is left
// unchanged.
bool ParseFloat(std::string_view text, char decimalSep, double& value) {
  std::string_view t = TrimView(text);
  if (t.empty()) return false;
  String buf(t);
  if (decimalSep != '.') {
    // Accept either separator, but not both kinds at once.
    bool hasPoint = buf.find('.') != String::npos;
    size_t sep = buf.find(decimalSep);
    if (sep != String::npos) {
      if (hasPoint) return false;
      // Only the first separator is replaced. In "1,2,3" the second comma stays, parsing stops
      // there and the text is refused.
      buf[sep] = '.';
    }
  }
  const char* first = buf.data();
  // std::from_chars takes a minus sign but not a plus.
  if (*first == '+') ++first;
  // from_chars would take "inf"/"nan"; a number here is digits only.
  if (std::isalpha(static_cast<unsigned char>(first[first[0] == '-'])) || buf.find_first_of("xX") != String::npos)
    return false;
  double v = 0;
  auto res = std::from_chars(first, buf.data() + buf.size(), v);
  // Trailing characters are refused, and so is a number outside the range of double.
  if (res.ec != std::errc() || res.ptr != buf.data() + buf.size()) return false;
  value = v;
  return true;
}

}  // namespace

bool TryStrToFloat(std::string_view text, double& value) {
  return ParseFloat(text, FormatSettings().DecimalSeparator, value);
}

bool TryStrToFloatPoint(std::string_view text, double& value) { return ParseFloat(text, '.', value); }

double StrToFloat(std::string_view text) {
  double v = 0;
  if (!TryStrToFloat(text, v)) throw EConvertError("'" + String(text) + "' is not a valid floating point value");
  return v;
}

double StrToFloatDef(std::string_view text, double fallback) {
  double v = 0;
  return TryStrToFloat(text, v) ? v : fallback;
}

// ---------------------------------------------------------------------------
// UTF-8 / UTF-16

WideString UTF8ToUTF16(std::string_view text) {
  WideString out;
  // One byte yields at most one UTF-16 unit, so this is enough and the string does not grow again.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    uint32_t cp;
    size_t len;
    // The smallest code point that needs this length; a lower result is an overlong encoding and
    // is refused below.
    uint32_t min;
    if (c < 0x80) {
      out += static_cast<char16_t>(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, len = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, len = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, len = 4, min = 0x10000;
    } else {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    size_t j = 1;
    // Stops at the first byte that is not a continuation, so that byte is read afresh. E2 82
    // followed by 'a' gives one U+FFFD and then the 'a'.
    for (; j < len && i + j < n && (s[i + j] & 0xC0) == 0x80; ++j) cp = (cp << 6) | (s[i + j] & 0x3F);
    if (j < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // A malformed sequence is replaced by one U+FFFD covering its valid prefix.
      out += u'\uFFFD';
      i += j;
      continue;
    }
    i += len;
    if (cp >= 0x10000) {
      // A surrogate pair carries 20 bits: U+1F600 leaves F600, which splits into D83D and DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

String UTF16ToUTF8(std::u16string_view text) {
  String out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair into one code point, and the extra increment passes over its second
      // half. A surrogate without its partner becomes U+FFFD below, as UTF-8 has no encoding for
      // it.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Case

namespace {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// One collator per thread and strength: collators are cheap to use but not
// to build, and one instance must not be shared between threads.
struct ThreadCollators {
  // Index 0 ignores case, index 1 respects it. An entry stays null until its thread first needs
  // it.
  UCollator* collators[2] = {nullptr, nullptr};
  ~ThreadCollators() {
    for (UCollator* c : collators)
      if (c) Icu().colClose(c);
  }
};

// Returns a collator that belongs to the calling thread; the caller must neither close it nor hand
// it to another thread. Null means that ICU could not make one, and the next call tries again
// because the slot is still empty.
UCollator* ThreadCollator(bool caseSensitive) {
  thread_local ThreadCollators perThread;
  UCollator*& slot = perThread.collators[caseSensitive ? 1 : 0];
  if (!slot) {
    const TIcuApi& icu = Icu();
    // ICU builds its shared collation data on first use; building one
    // collator at a time keeps that first use ordered between threads.
    static std::mutex creating;
    std::lock_guard<std::mutex> lock(creating);
    UErrorCode status = U_ZERO_ERROR;
    UCollator* made = icu.colOpen("", &status);  // the root locale
    if (U_FAILURE(status) || !made) {
      if (made) icu.colClose(made);
      return nullptr;
    }
    // Secondary strength still tells accents apart but not case; tertiary adds case.
    icu.colSetStrength(made, caseSensitive ? UCOL_TERTIARY : UCOL_SECONDARY);
    slot = made;
  }
  return slot;
}

// Equality and order of the case-folded texts (code unit order).
int FoldedCompare(std::string_view a, std::string_view b) {
  // ICU's folding comparison works on UTF-16, so both texts are converted on each call.
  const std::u16string wa = IcuFromUTF8(a), wb = IcuFromUTF8(b);
  UErrorCode status = U_ZERO_ERROR;
  return Icu().strCaseCompare(wa.data(), static_cast<int32_t>(wa.size()), wb.data(), static_cast<int32_t>(wb.size()),
                              U_FOLD_CASE_DEFAULT, &status);
}

int Sign(int v) { return (v > 0) - (v < 0); }

// Orders by collation first and breaks ties afterwards. Without a collator, or when the comparison
// fails, the result is 0 and the tie-break alone decides, so there is still an order.
int CollatedCompare(std::string_view a, std::string_view b, bool caseSensitive) {
  UCollator* coll = ThreadCollator(caseSensitive);
  int result = 0;
  if (coll) {
    UErrorCode status = U_ZERO_ERROR;
    result = Icu().colStrcollUTF8(coll, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                  static_cast<int32_t>(b.size()), &status);
    if (U_FAILURE(status)) result = 0;
  }
  if (result != 0) return Sign(result);
  // Equal under collation: case-sensitive order must still tell distinct
  // strings apart, case-insensitive order falls back to folded code points.
  if (caseSensitive) return Sign(a.compare(b));
  return Sign(FoldedCompare(a, b));
}

}  // namespace

// Changes single ASCII bytes and leaves the others alone, so the length and byte offsets stay the
// same; StringReplace relies on that.
String UpperCase(std::string_view text) {
  String out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

String LowerCase(std::string_view text) {
  String out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// Compares bytes as unsigned after lowering ASCII letters. A difference gives the distance of the
// two bytes, not just -1 or 1, so test the sign. If one text is the beginning of the other, the
// shorter comes first.
int CompareText(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int ca = static_cast<unsigned char>(AsciiLower(a[i]));
    int cb = static_cast<unsigned char>(AsciiLower(b[i]));
    if (ca != cb) return ca - cb;
  }
  return Sign(static_cast<int>(a.size() > b.size()) - static_cast<int>(a.size() < b.size()));
}

// Lowering ASCII keeps the length, so texts of different size cannot match and the comparison is
// skipped.
bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }

// Goes through UTF-16 and ICU, so letters outside ASCII change too and the byte length may differ
// from the input's.
String AnsiUpperCase(std::string_view text) { return IcuToUTF8(IcuMapCase(IcuFromUTF8(text), TIcuCase::Upper)); }

String AnsiLowerCase(std::string_view text) { return IcuToUTF8(IcuMapCase(IcuFromUTF8(text), TIcuCase::Lower)); }

int AnsiCompareText(std::string_view a, std::string_view b) { return CollatedCompare(a, b, false); }

int AnsiCompareStr(std::string_view a, std::string_view b) { return CollatedCompare(a, b, true); }

bool AnsiSameText(std::string_view a, std::string_view b) {
  auto ascii = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  // For pure ASCII the simple comparison is enough and saves two conversions. Otherwise the folded
  // texts are compared without collation, since only equality is asked for.
  if (ascii(a) && ascii(b)) return SameText(a, b);
  return FoldedCompare(a, b) == 0;
}

// ---------------------------------------------------------------------------
// Trimming, replacing, searching

namespace {

// A character that shows as itself when typed: no space of any kind, no control or format character.
bool Typable(char32_t c) {
  if (c < 0x80) return c > 0x20 && c != 0x7F;
  return c <= 0x10FFFF && Icu().charIsGraphic(UChar32(c));
}

// The character under simple case folding, in any script.
char32_t Folded(char32_t c) {
  if (c < 0x80) return char32_t(AsciiLower(char(c)));
  return char32_t(Icu().charFoldCase(UChar32(c), U_FOLD_CASE_DEFAULT));
}

// Whether two characters are one letter whatever their case. Simple folding leaves the dotted
// capital I and the dotless small i apart from i and I, which their lower and upper case reach.
bool SameLetter(char32_t a, char32_t b) {
  if (Folded(a) == Folded(b)) return true;
  // For two ASCII characters folding has already settled the matter; the mappings below could add
  // nothing.
  if (a < 0x80 && b < 0x80) return false;
  const TIcuApi& icu = Icu();
  return icu.charToLower(UChar32(a)) == icu.charToLower(UChar32(b)) ||
         icu.charToUpper(UChar32(a)) == icu.charToUpper(UChar32(b));
}

// The character that starts at byte i, read whole (a sequence is at most four bytes).
char32_t CharAt(std::string_view text, size_t i) {
  // Needs i to be inside text, at the start of a character. The four bytes may also take in
  // following characters, or part of one, but only the first is used.
  const WideString u = UTF8ToUTF16(text.substr(i, 4));
  return U16_IS_LEAD(u[0]) && u.size() > 1 && U16_IS_TRAIL(u[1]) ? char32_t(U16_GET_SUPPLEMENTARY(u[0], u[1]))
                                                                 : char32_t(u[0]);
}

}  // namespace

// Returns the byte index of the marked character, not of its ampersand, or npos. In "R&&D &Run"
// the pair at 1 and 2 is passed over and the result is 6.
size_t AccelCharAt(std::string_view Caption) {
  for (size_t i = 0; i + 1 < Caption.size(); ++i) {
    if (Caption[i] != '&') continue;
    // The increment moves to the character after the ampersand, and the loop's own increment then
    // passes it, so the second half of "&&" cannot start a new mark.
    if (Caption[++i] == '&') continue;           // "&&" shows one ampersand
    if (!Typable(CharAt(Caption, i))) continue;  // a stray "&": a later one may mark the letter
    return i;
  }
  return std::string_view::npos;
}

// A key that is not typable is refused before the caption is searched.
bool IsAccelChar(char32_t Key, std::string_view Caption) {
  if (!Typable(Key)) return false;
  const size_t at = AccelCharAt(Caption);
  return at != std::string_view::npos && SameLetter(Key, CharAt(Caption, at));
}

String Trim(std::string_view text) { return String(TrimView(text)); }

String TrimLeft(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  return String(text.substr(b));
}

String TrimRight(std::string_view text) {
  size_t e = text.size();
  while (e > 0 && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return String(text.substr(0, e));
}

// Matches are taken from left to right without overlap, and inserted text is not searched again:
// replacing "aa" by "b" in "aaa" gives "ba". With ignoreCase only ASCII letters match in either
// case.
String StringReplace(std::string_view text, std::string_view from, std::string_view to, bool all, bool ignoreCase) {
  if (from.empty()) return String(text);
  // The search runs on an upper-cased copy while the output is cut from text, which works because
  // UpperCase keeps the byte positions.
  String haystack = ignoreCase ? UpperCase(text) : String(text);
  String needle = ignoreCase ? UpperCase(from) : String(from);
  String out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t hit = haystack.find(needle, pos);
    if (hit == String::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
    if (!all) break;
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

// Positions count from 1 and in bytes; 0 means not found, and an empty sub is reported the same
// way.
int Pos(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  size_t hit = text.find(sub);
  return hit == std::string_view::npos ? 0 : static_cast<int>(hit) + 1;
}

String QuotedStr(std::string_view text) {
  String out = "'";
  for (char c : text) {
    out += c;
    // A quote inside the text is doubled, so "it's" becomes 'it''s'.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}
