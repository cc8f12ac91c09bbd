// Arithmetic, numeric, string, date, system and BLOB functions.
#include <cfenv>
#include <cmath>
#include <limits>

#include "db/sql/VelqorimExprUtil.h"
#include "db/sql/VelqorimSQLProcessor.h"
#include "db/support/DAZDecUtil.h"
#include "db/support/DAZRandom.h"
#include "db/support/DAZUnicode.h"
#include "platform/rtl/DateUtils.h"

// ---------------------------------------------------------------------------
// Rounding

bool IsNotFinite(long double X) { return !std::isfinite(X); }

namespace {

// Nearest integer with halves to even; values beyond 2^63 are integers already.
long double RoundHalfEven(long double v) {
  // nearbyintl follows the thread's rounding mode, so round-to-nearest is set for the call and the
  // former mode put back afterwards. 2.5 gives 2 and 3.5 gives 4.
  const int old = std::fegetround();
  if (old != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  const long double r = std::nearbyintl(v);
  if (old != FE_TONEAREST) std::fesetround(old);
  return r;
}

}  // namespace

// Scales X so that the wanted digit becomes the units digit, rounds to a whole number and scales
// back. The tolerance moves the scaled value slightly to one side before rounding, so that a value
// within it of a tie counts as that tie. Negative Digits round to the left of the decimal point:
// for X = 1250 and Digits = -2, g is 12.5, mode 1 gives 12, and the result is 1200.
long double RoundValueWithTolerance(int Digits, int Mode, long double Tolerance, long double X) {
  if (IsNotFinite(X) || Mode == 0) return X;
  // Beyond the exponent range of a long double: no digit is left to round,
  // or the nearest multiple of the power is 0 (or beyond range, away from 0).
  constexpr int MaxPlaces = 4900;
  // Both limits are tested before abs and the power loop, which keeps s finite and the loop short
  // and spares abs the lowest int, which has no positive counterpart.
  if (Digits > MaxPlaces) return X;
  if (Digits < -MaxPlaces) {
    const long double inf = std::numeric_limits<long double>::infinity();
    if ((Mode == 6 && X < 0) || (Mode == 9 && X < 0)) return -inf;
    if ((Mode == 7 && X > 0) || (Mode == 9 && X > 0)) return inf;
    return 0;
  }
  const int n = std::abs(Digits);
  long double s = 1;
  for (int i = 0; i < n; ++i) s *= 10;
  // The tolerance is relative to X and is scaled along with g, so both stay in the same units.
  long double t = std::fabs(X * Tolerance), g;
  if (Digits < 0) {
    t /= s;
    g = X / s;
  } else {
    t *= s;
    g = X * s;
  }
  long double r;
  switch (Mode) {
    case 1: {
      // Rounds from just below first. An even result stands; an odd one is rounded again from just
      // above, which changes it only near a tie. 2.5 gives 2 and stays; 3.5 gives 3, then 4; 3.0
      // gives 3 both times.
      const long double a = RoundHalfEven(g - t);
      r = std::fmod(a, 2.0L) != 0 ? RoundHalfEven(g + t) : a;
      break;
    }
    case 2: r = RoundHalfEven(g + t); break;
    case 3: r = RoundHalfEven(g - t); break;
    case 4: r = RoundHalfEven(std::fabs(g) - t); break;
    case 5: r = RoundHalfEven(std::fabs(g) + t); break;
    // Modes 6 to 9 get directed rounding by shifting half a unit. The tolerance keeps whole
    // numbers off the tie: in mode 6, 2.7 becomes 2.2 and gives 2, while 3 becomes just over 2.5
    // and gives 3.
    case 6: r = RoundHalfEven(g + t - 0.5L); break;
    case 7: r = RoundHalfEven(g - t + 0.5L); break;
    case 8: r = RoundHalfEven(std::fabs(g) + t - 0.5L); break;
    case 9: r = RoundHalfEven(std::fabs(g) - t + 0.5L); break;
    default: return X;
  }
  long double result = Digits < 0 ? r * s : r / s;
  // These modes rounded the absolute value, so the sign is put back here: in mode 5, -2.5 becomes
  // 3 and then -3.
  if ((Mode == 4 || Mode == 5 || Mode == 8 || Mode == 9) && !(X >= 0)) result = -result;
  return result;
}

// The tolerance is about two and a half times the spacing of doubles near 1, enough to absorb the
// error of a decimal stored as a double. 2.675 is stored slightly low and scales to just under
// 267.5 for two digits; mode 1 gets 267 from below, which is odd, then 268 from above, so the
// result is 2.68.
long double RoundValue(int Digits, int Mode, long double X) {
  // The double with bits 3CC3C0000001E5ED: about 5.48e-16.
  return RoundValueWithTolerance(Digits, Mode, 5.481726184209375e-16L, X);
}

namespace {

// Gives the mode numbers that the switch in RoundValueWithTolerance expects, so the two must
// change together. -1 marks a word that is no rounding mode, and the caller turns it into an
// argument error.
int RoundingModeOfWord(int Word) {
  switch (Word) {
    case rwHALFEVEN: return 1;
    case rwHALFPOS: return 2;
    case rwHALFNEG: return 3;
    case rwHALFDOWN: return 4;
    case rwHALFUP: return 5;
    case rwRNDNEG: return 6;
    case rwRNDPOS: return 7;
    case rwRNDDOWN: return 8;
    case rwRNDUP: return 9;
    default: return -1;
  }
}

int32_t ToInt32Checked(long double v, const char* Name) {
  // Written as a negated range test so that NaN, which fails both comparisons, raises the error
  // too instead of reaching the cast.
  if (!(v >= INT32_MIN && v <= INT32_MAX)) RaiseFunctionOverflow(Name);
  return static_cast<int32_t>(v);
}

double FiniteResult(long double v, const char* Name) {
  // Narrowed before the test, because a long double such as 1e400 is finite where that type has a
  // wider range, but has no finite double.
  const double d = NarrowFloat<double>(v);
  if (!std::isfinite(d)) RaiseFunctionOverflow(Name);
  return d;
}

// The exact value of a whole number (false for NULL and other types).
bool WholeNumber(const TABSVariant& V, __int128& Out) {
  // Unsigned 32-bit values are read through their own accessor so that those above 2147483647 stay
  // positive.
  if (V.IsNull() || !IsIntegerBaseFieldType(V.DataType())) return false;
  Out = V.DataType() == bftUnsignedInt32 ? static_cast<__int128>(V.GetAsCardinal()) : V.GetAsInt64();
  return true;
}

// Value := Value op Operand (op one of + - * /, "-" negating Value alone).
// Whole numbers never give a wrapped result: a result that does not fit the
// type the operation keeps raises the overflow error instead.
void ArithmeticStep(TABSVariant& Value, const TABSVariant* Operand, TABSDataOperator Op) {
  // The operands are saved before the operation overwrites Value. 128 bits hold any sum or product
  // of two 64-bit numbers, so the exact result can be compared with what Value kept:
  // 9223372036854775807 + 1 is exact here, can't match a wrapped 64-bit result and raises the
  // overflow error. Once a NULL or a non-integer is involved, the check is skipped.
  __int128 a = 0, b = 0;
  const bool whole = WholeNumber(Value, a) && (!Operand || WholeNumber(*Operand, b));
  const char* name = Op == doADD ? "+" : Op == doMUL ? "*" : Op == doDIV ? "/" : "-";
  try {
    switch (Op) {
      case doADD: Value.Add(*Operand); break;
      case doMUL: Value.Mul(*Operand); break;
      case doDIV: Value.Division(*Operand); break;
      default: Value.InvertValue(); break;
    }
  } catch (const EABSIntOverflow&) {
    RaiseFunctionOverflow(name);
  }
  if (!whole) return;
  const __int128 exact = Op == doADD ? a + b : Op == doMUL ? a * b : Op == doDIV ? a / b : -a;
  __int128 result;
  if (!WholeNumber(Value, result) || result != exact) RaiseFunctionOverflow(name);
}

}  // namespace

// ---------------------------------------------------------------------------
// Arithmetic

TABSVariant* TVelqorimExprNodeArithmetic::GetDataValue() {
  // Each call evaluates the child again, which matters for children such as ROWNUM that change
  // when evaluated; the branches therefore call it once per operand.
  auto arg = [&](size_t i) { return Children[i]->GetDataValue(); };
  auto real = [&](size_t i) -> long double { return arg(i)->GetAsExtended(); };
  switch (Operator) {
    case doADD: case doMUL:
      Value.Assign(*arg(0), true);
      for (size_t i = 1; i < Children.size(); ++i) ArithmeticStep(Value, arg(i), Operator);
      break;
    // Only the first child is read: this operator negates a single operand, and the null operand
    // tells ArithmeticStep so.
    case doSUB:
      Value.Assign(*arg(0), true);
      ArithmeticStep(Value, nullptr, doSUB);
      break;
    case doDIV:
      Value.Assign(*arg(0), true);
      ArithmeticStep(Value, arg(1), doDIV);
      break;
    case doDAZ:
      Value.Assign(*arg(0), true);
      if (!Value.IsNull() && Value.GetAsExtended() < 0) Value.InvertValue();
      break;
    case doSQR: {
      Value.Assign(*arg(0), true);
      TABSVariant same;
      same.Assign(Value, true);
      Value.Mul(same);
      break;
    }
    case doACOS: case doASIN: {
      const long double x = real(0);
      // The test is negated so that NaN is refused as well; LOG and SQRT do the same.
      if (!(x >= -1 && x <= 1)) RaiseFunctionArgument(Operator, Operator == doACOS ? "ACOS" : "ASIN");
      SetDoubleValue(Value, static_cast<double>(Operator == doACOS ? std::acos(x) : std::asin(x)));
      break;
    }
    case doATAN: SetDoubleValue(Value, static_cast<double>(std::atan(real(0)))); break;
    case doCOS: SetDoubleValue(Value, static_cast<double>(std::cos(real(0)))); break;
    case doSIN: SetDoubleValue(Value, static_cast<double>(std::sin(real(0)))); break;
    // The result is checked because a modest argument is enough to overflow: EXP(1000) is beyond
    // the range of a double.
    case doEXP: SetDoubleValue(Value, FiniteResult(std::exp(real(0)), "EXP")); break;
    case doLOG: {
      const long double x = real(0);
      if (!(x > 0)) RaiseFunctionArgument(Operator, "LOG");
      SetDoubleValue(Value, static_cast<double>(std::log(x)));
      break;
    }
    case doSQRT: {
      const long double x = real(0);
      if (!(x >= 0)) RaiseFunctionArgument(Operator, "SQRT");
      SetDoubleValue(Value, static_cast<double>(std::sqrt(x)));
      break;
    }
    case doPOWER: {
      const long double x = real(0), y = real(1);
      const long double p = std::pow(x, y);
      // A NaN means that the operands have no real result, as with -8 to the power 0.5, and is an
      // argument error. A result that is merely too large goes on to FiniteResult and raises
      // overflow.
      if (std::isnan(p)) RaiseFunctionArgument(Operator, "POWER");
      SetDoubleValue(Value, FiniteResult(p, "POWER"));
      break;
    }
    // Rounded first and range-checked after, since rounding can leave the range: 2147483647.5
    // becomes 2147483648 and raises the error.
    case doCEIL: SetIntegerValue(Value, ToInt32Checked(std::ceil(real(0)), "CEIL")); break;
    case doFLOOR: SetIntegerValue(Value, ToInt32Checked(std::floor(real(0)), "FLOOR")); break;
    case doRAND: {
      const int32_t n = arg(0)->GetAsInteger();
      if (n <= 0) RaiseFunctionArgument(Operator, "RAND");
      SetIntegerValue(Value, ABSRandom(n));  // the engine's one (injectable) random source
      break;
    }
    case doSIGN: {
      const long double x = real(0);
      SetIntegerValue(Value, x < 0 ? -1 : x > 0 ? 1 : 0);
      break;
    }
    case doROUND: {
      const long double x = real(0);
      if (Children.size() == 1) {
        // With one argument ROUND gives a 32-bit integer, with more it gives a double; GetDataType
        // makes the same distinction by the number of children.
        SetIntegerValue(Value, ToInt32Checked(RoundHalfEven(RoundValue(0, 1, x)), "ROUND"));
        break;
      }
      const int digits = arg(1)->GetAsInteger();
      int mode = 1;
      if (Children.size() > 2) {
        mode = RoundingModeOfWord(arg(2)->GetAsInteger());
        if (mode < 0) RaiseFunctionArgument(Operator, "ROUND");
      }
      const long double r = RoundValue(digits, mode, x);
      // An infinite or NaN argument is passed on as it is. The overflow error is kept for finite
      // arguments whose rounded result no longer fits a double.
      SetDoubleValue(Value, IsNotFinite(x) ? static_cast<double>(x) : FiniteResult(r, "ROUND"));
      break;
    }
    default:
      RaiseUnknownOperator(30121, Operator);
  }
  return &Value;
}

// Has to name the type that GetDataValue really stores for each operator, so a change in one needs
// the same change in the other.
TABSAdvancedFieldType TVelqorimExprNodeArithmetic::GetDataType() {
  switch (Operator) {
    case doSUB: case doDAZ: case doSQR: return Children[0]->GetDataType();
    case doCEIL: case doFLOOR: case doRAND: case doSIGN: return aftInteger;
    case doROUND: return Children.size() == 1 ? aftInteger : aftDouble;
    case doACOS: case doASIN: case doATAN: case doCOS: case doEXP: case doLOG: case doSIN: case doSQRT:
    case doPOWER:
      return aftDouble;
    default: return TVelqorimExprNode::GetDataType();
  }
}

// ---------------------------------------------------------------------------
// String functions

namespace {

// Copies the operand as text of its own width: a WIDEMEMO value (and wide
// text) as wide text, anything else as narrow text; NULL stays NULL.
void Prepare(TABSVariant& Value, const TABSVariant& Source) {
  Value.Assign(Source, true);
  if (Value.IsStringDataType()) return;
  Value.Cast(Value.DataType() == bftWideClob ? bftWideVarchar : bftVarchar);  // a NULL only changes type
}

// Control characters such as tab and line feed lie below the space and count as blanks too.
bool IsBlank(char16_t c) { return c <= u' '; }

// Moves a and b inwards past blanks and copies what lies between: two blanks, "ab" and one blank
// give a = 2, b = 4. Text of blanks alone ends with a equal to b, which gives an empty string. The
// unsigned step keeps a narrow byte above 7F from being sign-extended when widened.
template <class S>
S TrimText(const S& t, bool left, bool right) {
  size_t a = 0, b = t.size();
  if (left)
    while (a < b && IsBlank(static_cast<char16_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(t[a]))))
      a++;
  if (right)
    while (b > a &&
           IsBlank(static_cast<char16_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(t[b - 1]))))
      b--;
  return t.substr(a, b - a);
}

// Counts stored units, not characters: bytes for narrow text and 16-bit units for wide text, where
// a surrogate pair counts as two.
int TextLength(const TABSVariant& v) {
  if (v.IsNull()) return 0;
  return v.IsWideStringDataType() ? static_cast<int>(v.GetAsWideString().size())
                                  : static_cast<int>(v.GetAsAnsiString().size());
}

// Follows the casts in Prepare for memo columns: the value becomes ordinary text of the same
// width, so the reported type does as well.
TABSAdvancedFieldType StringResultType(TABSAdvancedFieldType child) {
  switch (AdvancedFieldTypeToBaseFieldType(child)) {
    case bftClob: return aftString;
    case bftWideClob: return aftWideString;
    default: return child;
  }
}

}  // namespace

TABSVariant* TVelqorimExprNodeStringFunction::GetDataValue() {
  switch (Operator) {
    // Only the first operand goes through Prepare. It makes Value text before the loop, so that
    // Add joins strings even when that operand is a number.
    case doCONCAT:
      Prepare(Value, *Children[0]->GetDataValue());
      for (size_t i = 1; i < Children.size(); ++i) Value.Add(*Children[i]->GetDataValue());
      break;
    case doUPPER: case doLOWER:
      Prepare(Value, *Children[0]->GetDataValue());
      if (Value.IsNull()) break;
      if (Value.IsWideStringDataType()) {
        const WideString t = Value.GetAsWideString();
        Value.SetAsWideString(Operator == doUPPER ? UnicodeUpperCase(t) : UnicodeLowerCase(t));
      } else {
        const AnsiString t = Value.GetAsAnsiString();
        Value.SetAsAnsiString(Operator == doUPPER ? AnsiUpperCaseText(t) : AnsiLowerCaseText(t));
      }
      break;
    case doTRIM: case doLTRIM: case doRTRIM: {
      Prepare(Value, *Children[0]->GetDataValue());
      if (Value.IsNull()) break;
      // Each one-sided operator switches off the other side, which leaves both sides on for
      // doTRIM.
      const bool left = Operator != doRTRIM, right = Operator != doLTRIM;
      if (Value.IsWideStringDataType()) Value.SetAsWideString(TrimText(Value.GetAsWideString(), left, right));
      else Value.SetAsAnsiString(TrimText(Value.GetAsAnsiString(), left, right));
      break;
    }
    // The text goes into a local variant, as Value is to hold the number. A NULL text has length 0
    // here, not NULL.
    case doLENGTH: {
      TABSVariant v;
      Prepare(v, *Children[0]->GetDataValue());
      SetIntegerValue(Value, TextLength(v));
      break;
    }
    // Looks for the first operand inside the second and counts from 1, with 0 for not found: 'lo'
    // in 'hello' is at index 3, so the result is 4. If either side is wide, both are compared as
    // wide text.
    case doPOS: {
      TABSVariant a, b;
      Prepare(a, *Children[0]->GetDataValue());
      Prepare(b, *Children[1]->GetDataValue());
      size_t at;
      if (a.IsWideStringDataType() || b.IsWideStringDataType()) {
        const WideString x = a.GetAsWideString(), y = b.GetAsWideString();
        // find would report an empty text at index 0, giving position 1; treating it as not found
        // makes the result 0.
        at = x.empty() ? WideString::npos : y.find(x);
      } else {
        const AnsiString x = a.GetAsAnsiString(), y = b.GetAsAnsiString();
        at = x.empty() ? AnsiString::npos : y.find(x);
      }
      SetIntegerValue(Value, at == String::npos ? 0 : static_cast<int64_t>(at) + 1);
      break;
    }
    case doSUBSTRING: {
      const TABSVariant* const first = Children[1]->GetDataValue();
      const TABSVariant* const count = Children.size() > 2 ? Children[2]->GetDataValue() : nullptr;
      // A NULL start or length is an unknown part of the text: NULL, as a NULL text gives.
      if (first->IsNull() || (count && count->IsNull())) {
        Prepare(Value, *Children[0]->GetDataValue());
        Value.SetNull();
        break;
      }
      const int64_t start = first->GetAsInt64();
      int64_t len;
      if (count) {
        len = count->GetAsInt64();
      } else {
        TABSVariant whole;
        Prepare(whole, *Children[0]->GetDataValue());
        // The full length always reaches the end from any start, because substr stops at the end
        // of the text.
        len = TextLength(whole);
      }
      // Tested before the text is looked at, so a bad start or length raises the error even when
      // the text is NULL.
      if (start < 1 || len < 0) RaiseFunctionArgument(Operator);
      Prepare(Value, *Children[0]->GetDataValue());
      if (Value.IsNull()) break;
      // Positions count from 1: start 2 and length 3 on 'hello' give index 1 and 'ell'.
      const size_t from = static_cast<size_t>(start - 1);
      if (Value.IsWideStringDataType()) {
        const WideString t = Value.GetAsWideString();
        // substr throws when its start lies beyond the end, so such a start is answered with empty
        // text here.
        Value.SetAsWideString(from < t.size() ? t.substr(from, static_cast<size_t>(len)) : WideString());
      } else {
        const AnsiString t = Value.GetAsAnsiString();
        Value.SetAsAnsiString(from < t.size() ? t.substr(from, static_cast<size_t>(len)) : AnsiString());
      }
      break;
    }
    default:
      RaiseUnknownOperator(30131, Operator);
  }
  return &Value;
}

TABSAdvancedFieldType TVelqorimExprNodeStringFunction::GetDataType() {
  switch (Operator) {
    case doLENGTH: case doPOS: return aftInteger;
    case doCONCAT: return TVelqorimExprNode::GetDataType();
    default: return StringResultType(Children[0]->GetDataType());
  }
}

int TVelqorimExprNodeStringFunction::GetDataSize() {
  switch (Operator) {
    case doLENGTH: case doPOS: return 0;
    // Asking for the size has an effect on the tree: each child is passed by reference to
    // WrapInCast with the common type before the base class works out the size.
    case doCONCAT: {
      const TABSAdvancedFieldType type = GetDataType();
      for (auto& c : Children) WrapInCast(c, type);
      return TVelqorimExprNode::GetDataSize();
    }
    case doSUBSTRING: {
      const int size = Children[0]->GetDataSize();
      // A part can't be longer than its source, so a size known for the source serves as the
      // limit. Size 0 on a text result, as for a source without a fixed size, goes on to the
      // length argument: 50 gives 50.
      if (size != 0 || !IsStringBaseFieldType(AdvancedFieldTypeToBaseFieldType(GetDataType()))) return size;
      // A length not given, NULL or past what a size holds sizes the result as 4096 characters.
      const TABSVariant* const count = Children.size() > 2 ? Children[2]->GetDataValue() : nullptr;
      const int64_t n = count && !count->IsNull() ? count->GetAsInt64() : -1;
      return n >= 0 && n <= INT32_MAX ? static_cast<int>(n) : 4096;
    }
    default: return Children[0]->GetDataSize();
  }
}

// ---------------------------------------------------------------------------
// Date functions

TVelqorimExprNodeDateFunction::TVelqorimExprNodeDateFunction(TABSDataOperator Op, TVelqorimExprNodePtr Node,
                                                             const String& FormatStr)
    : TVelqorimExprNode(Op), DateFormater(std::make_unique<TDateFormater>(FormatStr)) {
  AddChild(std::move(Node));
}

// Creates no DateFormater, so this constructor suits doEXTRACT, which doesn't use one. doTODATE
// and doTOSTRING dereference it and need the constructor above.
TVelqorimExprNodeDateFunction::TVelqorimExprNodeDateFunction(TABSDataOperator Op,
                                                             TABSDateTimeExtractField ExtractField,
                                                             TVelqorimExprNodePtr ExtractSource)
    : TVelqorimExprNode(Op), ExtractDateTimeField(ExtractField) {
  AddChild(std::move(ExtractSource));
}

// The branches clear Value to their result type before looking at the operand, so a NULL operand
// returns early and leaves a cleared value of the right type.
TABSVariant* TVelqorimExprNodeDateFunction::GetDataValue() {
  switch (Operator) {
    case doSYSDATE:
      Value.Clear(bftDateTime);
      Value.SetAsTDateTime(Now());
      break;
    case doCURRENT_DATE:
      Value.Clear(bftDate);
      Value.SetAsTDate(Date());
      break;
    case doCURRENT_TIME:
      Value.Clear(bftTime);
      Value.SetAsTTime(Time());
      break;
    case doTODATE: {
      Value.Clear(bftDateTime);
      const TABSVariant* v = Children[0]->GetDataValue();
      if (v->IsNull()) break;
      const TDateTime dt = DateFormater->ToDate(v->IsWideStringDataType() ? UTF16ToUTF8(v->GetAsWideString())
                                                                          : AnsiToUTF8(v->GetAsAnsiString()));
      // The whole part of a TDateTime is the day and the fraction is the time of day; fabs keeps
      // the time positive for days before day 0. The parts choose the type: 0.75 becomes the time
      // 18:00, 45000.0 a date, and 45000.5 stays a date with time.
      const double day = std::trunc(dt), time = std::fabs(dt - day);
      if (day == 0) {
        Value.Clear(bftTime);
        Value.SetAsTTime(time);
      } else if (time == 0) {
        Value.Clear(bftDate);
        Value.SetAsTDate(dt);
      } else {
        Value.SetAsTDateTime(dt);
      }
      break;
    }
    case doTOSTRING: {
      Value.Clear(bftVarchar);
      const TABSVariant* v = Children[0]->GetDataValue();
      if (v->IsNull()) break;
      Value.SetAsAnsiString(UTF8ToAnsi(DateFormater->ToString(v->GetAsTDateTime())));
      break;
    }
    case doEXTRACT: {
      Value.Clear(bftUnsignedInt16);
      const TABSVariant* v = Children[0]->GetDataValue();
      if (v->IsNull()) break;
      const TDateTime dt = v->GetAsTDateTime();
      int part[3];
      // Relies on the order of the enumeration: three date fields up to dtefDay, then the time
      // fields, each group in the order the decode call fills part. Field 4 is past dtefDay, so
      // the time is decoded and 4 % 3 picks part[1]. New or reordered fields would break this.
      if (ExtractDateTimeField <= dtefDay) {
        ABSDecodeDate(dt, part[0], part[1], part[2]);
      } else {
        int ms;
        ABSDecodeTime(dt, part[0], part[1], part[2], ms);
      }
      Value.SetAsWord(static_cast<uint16_t>(part[ExtractDateTimeField % 3]));
      break;
    }
    default:
      RaiseUnknownOperator(30130, Operator);
  }
  return &Value;
}

// Answers without evaluating anything; for doTODATE the type therefore comes from the format, as
// no text has been parsed yet.
TABSAdvancedFieldType TVelqorimExprNodeDateFunction::GetDataType() {
  switch (Operator) {
    case doSYSDATE: return aftDateTime;
    case doCURRENT_DATE: return aftDate;
    case doCURRENT_TIME: return aftTime;
    case doTODATE: return DateFormater->GetDataType();
    case doTOSTRING: return aftString;
    case doEXTRACT: return aftWord;
    default: RaiseUnknownOperator(30287, Operator);
  }
}

// Only formatted text needs a size, and the formatter gives the longest its format can produce.
int TVelqorimExprNodeDateFunction::GetDataSize() {
  return Operator == doTOSTRING ? DateFormater->GetStringMaxSize() : 0;
}

// ---------------------------------------------------------------------------
// System functions

TVelqorimExprNodeSystem::TVelqorimExprNodeSystem(TABSDataOperator Op, const String& SessionName,
                                                 const String& DatabaseName, const String& TableName,
                                                 const String& ColumnName, bool InMemory)
    : TVelqorimExprNode(Op), FTableName(TableName), FColumnName(ColumnName), FInMemory(InMemory) {
  // Only doLASTAUTOINC needs a table; other operators leave here with FTable unset and must not
  // use it.
  if (Op != doLASTAUTOINC) return;
  if (!VelqorimAutoincSourceFactory)
    throw EABSException(ErrNoAutoinc, "Tables cannot be opened for LASTAUTOINC here");
  FTable = VelqorimAutoincSourceFactory(SessionName, DatabaseName, TableName, ColumnName, InMemory);
  // The column type is read once and kept, so GetDataType and GetDataValue needn't ask the table
  // for it.
  FFieldType = FTable->ColumnType();
}

TABSVariant* TVelqorimExprNodeSystem::GetDataValue() {
  switch (Operator) {
    case doLASTAUTOINC: {
      const TABSBaseFieldType t = AdvancedFieldTypeToBaseFieldType(FFieldType);
      Value.Clear(t);
      // Asked for at each evaluation, so the result follows the source rather than the moment this
      // node was built.
      Value.SetAsInt64(FTable->LastAutoincValue());
      break;
    }
    case doROWNUM:
      // Numbers evaluations, not rows: reading the value twice for one row uses up two numbers, so
      // callers must evaluate it once per row.
      SetIntegerValue(Value, ++FRowNumValue);
      break;
    default:
      RaiseUnknownOperator(30338, Operator);
  }
  return &Value;
}

TABSAdvancedFieldType TVelqorimExprNodeSystem::GetDataType() {
  switch (Operator) {
    case doLASTAUTOINC: return FFieldType;
    case doROWNUM: return aftInteger;
    default: RaiseUnknownOperator(30338, Operator);
  }
}

// ---------------------------------------------------------------------------
// BLOB

TABSVariant* TVelqorimExprNodeBlob::GetDataValue() {
  // The operand is taken as MIME64 text and converted to raw bytes. The String serves only as a
  // byte container, and its size is passed along explicitly, so zero bytes inside the data are
  // kept.
  const AnsiString text = Children[0]->GetDataValue()->GetAsAnsiString();
  const String bytes = StringFormat_MIME64.ToStr(text.data(), static_cast<int>(text.size()));
  Value.Clear(bftBlob);
  // When the conversion gives no bytes, SetData is not called and Value stays as Clear left it.
  if (!bytes.empty()) Value.SetData(bytes.data(), static_cast<int>(bytes.size()), bftBlob);
  return &Value;
}
