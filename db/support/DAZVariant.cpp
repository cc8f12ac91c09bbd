/*
 * Holds a typed value in one buffer that is either its own memory block, a small inline area or a
 * link to somebody else's data, and converts, compares, computes and streams it. The storage state
 * is the data pointer, size, linked flag and null flag, and changes of buffer end in Clear, Adopt,
 * StoreCopy or the linked branches of AssignOther and SetData. Typed setters funnel into SetTyped
 * and fixed-size getters into GetFixed, which call the external ConvertValue when types differ.
 * GetResultBaseFieldType picks the common type of two operands, which comparison uses to convert
 * copies and Arithmetic uses to cast the left operand in place. Text of a value is taken whole by
 * its size, while text in a stored slot ends at its first zero.
 */
#include "db/support/DAZVariant.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "db/support/DAZExcept.h"
#include "db/support/DAZMemory.h"
#include "db/support/DAZStreams.h"
#include "db/support/DAZUnicode.h"

namespace {

bool IsText4(TABSBaseFieldType t) { return IsStringBaseFieldType(t); }
bool IsInt(TABSBaseFieldType t) { return IsIntegerBaseFieldType(t); }
bool IsFloat(TABSBaseFieldType t) { return IsFloatBaseFieldType(t); }
bool IsDT(TABSBaseFieldType t) { return IsDateTimeBaseFieldType(t); }
bool IsClob(TABSBaseFieldType t) { return t == bftClob || t == bftWideClob; }

// Integer promotion between two integer types (or logical on the right).
TABSBaseFieldType IntegerResult(TABSBaseFieldType l, TABSBaseFieldType r) {
  // A logical on the right adds no range, so the left integer type stays.
  if (r == bftLogical) return l;
  switch (l) {
    case bftSignedInt8:
      // Neither 8-bit type holds the other's range, so the pair needs 16 bits to cover -128 to
      // 255.
      return r == bftUnsignedInt8 ? bftSignedInt16 : r;
    case bftSignedInt16:
      return (r == bftSignedInt8 || r == bftUnsignedInt8) ? bftSignedInt16 : r;
    case bftSignedInt32:
      // Signed and unsigned 32-bit numbers meet only in 64 bits: 4294967295 does not fit the
      // signed type and -1 does not fit the unsigned one.
      return (r == bftSignedInt64 || r == bftUnsignedInt32) ? bftSignedInt64 : bftSignedInt32;
    case bftSignedInt64:
      return bftSignedInt64;
    case bftUnsignedInt8:
      return r == bftSignedInt8 ? bftSignedInt16 : r;
    case bftUnsignedInt16:
      if (r == bftSignedInt8 || r == bftSignedInt16 || r == bftSignedInt32) return bftSignedInt32;
      return r == bftUnsignedInt8 ? bftUnsignedInt16 : r;
    case bftUnsignedInt32:
      // The range test counts on the signed types standing together in the enumeration, from
      // bftSignedInt8 to bftSignedInt64.
      return (r >= bftSignedInt8 && r <= bftSignedInt64) ? bftSignedInt64 : bftUnsignedInt32;
    default:
      return bftUnknown;
  }
}

// Widens a stored integer to 64 bits by its type's signedness: the byte FF gives -1 as
// bftSignedInt8 and 255 as bftUnsignedInt8. A logical becomes 0 or 1 whatever nonzero word is
// stored, and a type that is not listed gives 0, so callers choose the type first.
int64_t LoadInt(const void* p, TABSBaseFieldType t) {
  // The argument only carries the C++ type to read. The copy goes through memcpy because the
  // buffer has no promised alignment.
  auto load = [p](auto v) {
    std::memcpy(&v, p, sizeof v);
    return static_cast<int64_t>(v);
  };
  switch (t) {
    case bftSignedInt8: return load(int8_t{});
    case bftSignedInt16: return load(int16_t{});
    case bftSignedInt32: return load(int32_t{});
    case bftSignedInt64: return load(int64_t{});
    case bftUnsignedInt8: return load(uint8_t{});
    case bftUnsignedInt16: return load(uint16_t{});
    case bftUnsignedInt32: return load(uint32_t{});
    case bftLogical: return load(int16_t{}) != 0 ? 1 : 0;
    default: return 0;
  }
}

// Reads any real type into long double. Currency is stored as a double here, and every type other
// than the three tested is taken as a 10-byte extended, so the caller must pass a real type.
long double LoadReal(const void* p, TABSBaseFieldType t) {
  if (t == bftSingle) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
  }
  if (t == bftDouble || t == bftCurrency) {
    double d;
    std::memcpy(&d, p, 8);
    return d;
  }
  // Only 10 bytes are stored, while long double usually takes more room in memory; starting from
  // zero keeps the rest defined.
  long double e = 0;
  std::memcpy(&e, p, 10);
  return e;
}

// Copies a value out of a buffer of any alignment. The buffer must hold at least sizeof(T) bytes,
// and T must be a type that can be copied byte by byte.
template <class T>
T LoadAs(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Compares instead of subtracting, so extreme values cannot overflow. A NaN is neither less nor
// greater, so it gives 0.
template <class T>
int Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Text of a buffer: at most `limit` characters (-1: up to the terminator),
// never past `size` bytes when the size is known (> 0). A value's own text
// (`exact`, its size known) is every byte before its terminator, zero bytes
// among them, as a MEMO's text may hold them; a field's slot ends at its
// first zero byte, the rest of a fixed width being zeros.
std::string_view AnsiView(const void* p, int limit, int size = -1, bool exact = false) {
  const char* c = static_cast<const char*>(p);
  // With bytes A, 0, B, 0 and size 4 the exact text is the three bytes A, 0, B; the same buffer
  // read as a slot gives just A.
  if (exact && size > 0) {
    // Its terminator, when the buffer holds one, is no byte of the text.
    const int bytes = c[size - 1] == 0 ? size - 1 : size;
    return {c, static_cast<size_t>(limit >= 0 && limit < bytes ? limit : bytes)};
  }
  // Clamping the limit to the size lets strnlen stop inside a slot that is filled to its full
  // width and has no terminator. With neither size nor limit, the text must be terminated.
  if (size > 0 && (limit < 0 || limit > size)) limit = size;
  return {c, limit >= 0 ? strnlen(c, static_cast<size_t>(limit)) : std::strlen(c)};
}

// The same for wide text: a value's own text is every unit before its
// terminator, zero units among them, as a WIDEMEMO's text may hold them.
WideString WideView(const void* p, int limit, int size = -1, bool exact = false) {
  // Whole text can be taken only when the size is known; otherwise the first zero unit ends it.
  exact = exact && size > 0;
  int units = size / 2;
  // Its terminator, when the buffer holds one, is no unit of the text (a buffer cut without it
  // loses nothing).
  if (exact && units > 0 && static_cast<const uint8_t*>(p)[2 * units - 2] == 0 &&
      static_cast<const uint8_t*>(p)[2 * units - 1] == 0)
    --units;
  // Counted in 16-bit units, not bytes. An exact read gets its end from here, because the loop
  // below does not stop at a zero unit for it.
  if (size > 0 && (limit < 0 || limit > units)) limit = units;
  WideString w;
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0;; ++i) {
    if (limit >= 0 && i >= static_cast<size_t>(limit)) break;
    // The buffer may start at an odd address, so each unit is copied out and not read through a
    // char16_t pointer.
    char16_t c;
    std::memcpy(&c, b + 2 * i, 2);
    if (c == 0 && !exact) break;
    w.push_back(c);
  }
  return w;
}

// Binary data orders by its bytes, zero bytes among them, then by its size; case
// means nothing to it. A partial key takes its first `partial` bytes. A buffer
// whose size is not given is read up to its first zero byte.
int CompareBytes(const void* a, const void* b, int sizeA, int sizeB, int partial) {
  // A size of 0 is a known size and gives an empty run; only a negative one falls back to the
  // search for a zero byte.
  auto bytes = [partial](const void* p, int size) {
    const char* c = static_cast<const char*>(p);
    size_t n = size >= 0 ? static_cast<size_t>(size) : std::strlen(c);
    if (partial >= 0) n = std::min(n, static_cast<size_t>(partial));
    return std::string_view(c, n);
  };
  // The bytes 01 00 against 01 agree over the shorter length, so the longer one is greater.
  const int c = bytes(a, sizeA).compare(bytes(b, sizeB));  // as unsigned bytes
  return (c > 0) - (c < 0);
}

// Ordering of two buffers already in type r: -1, 0 or 1. An exact buffer's
// text is all of its bytes or units (AnsiView, WideView).
int CompareSameType(const void* a, const void* b, int sizeA, int sizeB, TABSBaseFieldType r, int partial,
                    bool caseInsensitive, bool exactA, bool exactB) {
  // The partial length limits text and bytes only; numbers, dates and logicals are compared whole.
  // Both buffers must already hold type r.
  switch (r) {
    case bftChar: case bftVarchar:
      return CompareAnsiText(AnsiView(a, partial, sizeA, exactA), AnsiView(b, partial, sizeB, exactB),
                             caseInsensitive);
    case bftBytes:
      return CompareBytes(a, b, sizeA, sizeB, partial);
    case bftWideChar: case bftWideVarchar:
      return CompareWideText(WideView(a, partial, sizeA, exactA), WideView(b, partial, sizeB, exactB),
                             caseInsensitive);
    // Going through 64 bits keeps the unsigned 32-bit values above 2147483647 greater than the
    // small ones.
    case bftUnsignedInt8: case bftUnsignedInt16: case bftUnsignedInt32:
    case bftSignedInt8: case bftSignedInt16: case bftSignedInt32: case bftSignedInt64:
      return Sign(LoadInt(a, r), LoadInt(b, r));
    case bftSingle:
      return Sign(LoadAs<float>(a), LoadAs<float>(b));
    case bftDouble: case bftCurrency:
      return Sign(LoadAs<double>(a), LoadAs<double>(b));
    case bftExtended:
      return Sign(LoadReal(a, r), LoadReal(b, r));
    case bftDate: case bftTime:
      return Sign(LoadAs<int32_t>(a), LoadAs<int32_t>(b));
    // The day decides first, and the time counts only within the same day.
    case bftDateTime: {
      const auto x = LoadAs<TABSDateTime>(a), y = LoadAs<TABSDateTime>(b);
      return x.Date != y.Date ? Sign(x.Date, y.Date) : Sign(x.Time, y.Time);
    }
    // Both sides are reduced to true or false first, so the words -1 and 1 compare as equal.
    case bftLogical:
      return Sign(LoadAs<int16_t>(a) != 0, LoadAs<int16_t>(b) != 0);
    default:
      throw EABSException(30047, "Unknown DataType: '%s'", {BaseFieldTypeToSQLName(r)});
  }
}

// Values' own buffers (`exact`) hold their text whole; stored slots end at
// their first zero. A converted operand is a value of its own.
TABSCompareResult CompareWithSizes(const void* b1, const void* b2, TABSBaseFieldType t1, TABSBaseFieldType t2,
                                   bool null1, bool null2, int size1, int size2, int partial, bool caseInsensitive,
                                   bool exact = false) {
  // NULL is settled before types or buffers are looked at, so a NULL never raises an
  // incompatible-type error and its buffer pointer may be null.
  if (null1 && null2) return cmprBothNull;
  if (null1) return cmprLeftNull;
  if (null2) return cmprRightNull;
  TABSBaseFieldType r = t1;
  TABSMemBlock left, right;  // converted operands, freed on every path
  bool exact1 = exact, exact2 = exact;
  // Memos take this path even when both have the same type, because CompareSameType has no case
  // for them: two CLOBs are compared as bftChar and two wide ones as bftWideChar.
  if (t1 != t2 || IsClob(t1)) {
    r = GetResultBaseFieldType(t1, t2, true);
    if (r == bftUnknown)
      throw EABSException(30044, "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                          {BaseFieldTypeToSQLName(t1), BaseFieldTypeToSQLName(t2)});
    // The size variable goes in as the source size and comes back as the size of the converted
    // block, so the comparison below uses the right length. The source buffer itself is left
    // alone.
    if (t1 != r && b1 != nullptr) {
      left.Reset(ConvertValue(b1, size1, t1, size1, r));
      b1 = left.Get();
      exact1 = true;
    }
    if (t2 != r && b2 != nullptr) {
      right.Reset(ConvertValue(b2, size2, t2, size2, r));
      b2 = right.Get();
      exact2 = true;
    }
  }
  // Tested after the conversions, which skip a null pointer: a value flagged as not NULL must have
  // a buffer.
  if (b1 == nullptr || b2 == nullptr) throw EABSException(30140, "Value is Null");
  const int c = CompareSameType(b1, b2, size1, size2, r, partial, caseInsensitive, exact1, exact2);
  return c < 0 ? cmprLower : (c > 0 ? cmprGreater : cmprEqual);
}

// Fixed-size types hold exactly their size; text, BLOB and byte types any size.
bool FitsType(TABSBaseFieldType t, int64_t size) {
  // Checks a size before a buffer is accepted as a value. Narrow text needs room for one byte and
  // wide text for one 16-bit unit.
  switch (t) {
    case bftUnknown: case bftBFile: case bftBytes: case bftVarBytes: case bftBlob: case bftClob: case bftWideClob:
      return size > 0;
    case bftChar: case bftVarchar:
      return size >= 1;
    case bftWideChar: case bftWideVarchar:
      return size >= 2;
    default:
      return size == GetBaseFieldTypeDataSize(t, 0);
  }
}

[[noreturn]] void RaiseNotNumeric(int code, const char* op) {
  throw EABSException(code, "Not numeric argument in numeric operator '%s'", {op});
}

}  // namespace

// Gives the type in which two operands meet, or bftUnknown when they do not combine. ForComparison
// matters where text meets a date or time: a comparison converts the text to the date type, while
// arithmetic turns the date into text, so that "+" concatenates. The order of the operands can
// change the answer, so do not swap them.
TABSBaseFieldType GetResultBaseFieldType(TABSBaseFieldType l, TABSBaseFieldType r, bool ForComparison) {
  const bool numeric = IsInt(r) || IsFloat(r);
  switch (l) {
    case bftChar:
      if (r == bftChar || numeric || r == bftClob || r == bftLogical || r == bftCurrency) return bftChar;
      // Wide text wins over narrow, since the code page cannot hold every 16-bit character.
      if (r == bftWideChar || r == bftWideClob) return bftWideChar;
      if (r == bftVarchar || r == bftWideVarchar) return r;
      if (IsDT(r)) return ForComparison ? r : bftChar;
      return bftUnknown;
    case bftWideChar:
      if (r == bftWideVarchar) return bftWideVarchar;
      if (IsText4(r) || numeric || IsClob(r) || r == bftLogical || r == bftCurrency) return bftWideChar;
      if (IsDT(r)) return ForComparison ? r : bftWideChar;
      return bftUnknown;
    case bftVarchar:
      if (r == bftChar || r == bftVarchar || numeric || r == bftClob || r == bftLogical || r == bftCurrency)
        return bftVarchar;
      if (r == bftWideChar) return bftWideChar;
      if (r == bftWideVarchar || r == bftWideClob) return bftWideVarchar;
      if (IsDT(r)) return ForComparison ? r : bftVarchar;
      return bftUnknown;
    case bftWideVarchar:
      if (IsText4(r) || numeric || IsClob(r) || r == bftLogical || r == bftCurrency) return bftWideVarchar;
      if (IsDT(r)) return ForComparison ? r : bftWideVarchar;
      return bftUnknown;
    case bftSignedInt8: case bftSignedInt16: case bftSignedInt32: case bftSignedInt64:
    case bftUnsignedInt8: case bftUnsignedInt16: case bftUnsignedInt32:
      // An integer gives way to text, reals, currency and dates; only another integer or a logical
      // goes through the width rules of IntegerResult.
      if (IsText4(r) || IsFloat(r) || IsDT(r) || r == bftCurrency) return r;
      if (IsInt(r) || r == bftLogical) return IntegerResult(l, r);
      return bftUnknown;
    case bftSingle: case bftDouble: case bftExtended:
      if (IsText4(r) || IsDT(r) || r == bftCurrency) return r;
      if (IsInt(r) || r == bftLogical) return l;
      // Picks the later enumerator, so it depends on the real types being declared from narrow to
      // wide.
      if (IsFloat(r)) return l > r ? l : r;
      return bftUnknown;
    case bftDate: case bftTime: case bftDateTime:
      if (IsText4(r)) return ForComparison ? l : r;
      // A number beside a date is converted to the date type, which is how a date plus 1 becomes
      // day arithmetic in Arithmetic.
      if (IsInt(r) || IsFloat(r) || r == l) return l;
      // Two different date types, such as a date and a time, meet in the one type that has both
      // parts.
      if (IsDT(r)) return bftDateTime;
      return bftUnknown;
    case bftClob:
      // Memos resolve to plain text types and never to a memo, so the result is something that
      // CompareSameType and Arithmetic can handle.
      if (r == bftChar || r == bftClob) return bftChar;
      if (r == bftWideChar || r == bftWideClob) return bftWideChar;
      if (r == bftVarchar || r == bftWideVarchar) return r;
      return bftUnknown;
    case bftWideClob:
      if (r == bftChar || r == bftWideChar || IsClob(r)) return bftWideChar;
      if (r == bftVarchar || r == bftWideVarchar) return bftWideVarchar;
      return bftUnknown;
    case bftLogical:
      if (IsText4(r) || numeric || r == bftLogical) return r;
      return bftUnknown;
    case bftCurrency:
      // Currency and a real take the type of the right operand: currency with double gives double,
      // and double with currency gives currency.
      if (IsText4(r) || IsFloat(r)) return r;
      if (IsInt(r) || r == bftCurrency) return bftCurrency;
      return bftUnknown;
    default:
      return bftUnknown;
  }
}

TABSAdvancedFieldType GetResultAdvancedFieldType(TABSAdvancedFieldType Type1, TABSAdvancedFieldType Type2,
                                                 bool ForComparison) {
  const TABSBaseFieldType b1 = AdvancedFieldTypeToBaseFieldType(Type1);
  const TABSBaseFieldType b2 = AdvancedFieldTypeToBaseFieldType(Type2);
  const TABSBaseFieldType r = GetResultBaseFieldType(b1, b2, ForComparison);
  if (r == bftUnknown) return aftUnknown;
  // An operand whose base type already is the result keeps its own advanced type, the left one
  // first. The general mapping serves only a promoted type that neither has, such as signed and
  // unsigned 8-bit integers meeting in 16 bits.
  if (r == b1) return Type1;
  if (r == b2) return Type2;
  return BaseFieldTypeToAdvancedFieldType(r);
}

// Compares buffers of unknown size: text and bytes are read up to their first zero unless
// PartialLength stops earlier, so they must be terminated. The locale has no effect, which keeps
// the order the same everywhere.
TABSCompareResult CompareValueBuffers(const void* Buffer1, const void* Buffer2, TABSBaseFieldType DataType1,
                                      TABSBaseFieldType DataType2, bool IsNull1, bool IsNull2, int PartialLength,
                                      bool CaseInsensitive, int /*Locale*/) {
  return CompareWithSizes(Buffer1, Buffer2, DataType1, DataType2, IsNull1, IsNull2, -1, -1, PartialLength,
                          CaseInsensitive);
}

namespace {
// Folds the NULL outcomes into an order: NULL comes before every value, and two NULLs are equal.
int AsInteger(TABSCompareResult r) {
  switch (r) {
    case cmprLower: case cmprLeftNull: return -1;
    case cmprGreater: case cmprRightNull: return 1;
    default: return 0;
  }
}
}  // namespace

int CompareValueBuffersAsInteger(const void* Buffer1, const void* Buffer2, TABSBaseFieldType DataType1,
                                 TABSBaseFieldType DataType2, bool IsNull1, bool IsNull2, int PartialLength,
                                 bool CaseInsensitive, int Locale) {
  return AsInteger(CompareValueBuffers(Buffer1, Buffer2, DataType1, DataType2, IsNull1, IsNull2, PartialLength,
                                       CaseInsensitive, Locale));
}

// Compares two slots of the same type and width. Because the text is not read as exact, a 5-byte
// slot with A, B and three zeros equals one whose text is AB, and a slot without a terminator is
// read no further than Size.
int CompareStoredValuesAsInteger(const void* Buffer1, const void* Buffer2, TABSBaseFieldType DataType, bool IsNull1,
                                 bool IsNull2, int Size, int PartialLength, bool CaseInsensitive) {
  return AsInteger(CompareWithSizes(Buffer1, Buffer2, DataType, DataType, IsNull1, IsNull2, Size, Size,
                                    PartialLength, CaseInsensitive));
}

// ---- TABSVariant: state ----

TABSVariant::~TABSVariant() { Clear(bftUnknown); }

// Drops the data and leaves a NULL of the given type. Only a block of the value's own goes back to
// the memory manager: linked data belongs to someone else and inline data is part of the object.
// Pointers taken from an owned value are dead after this call.
void TABSVariant::Clear(TABSBaseFieldType DataType) {
  if (!FIsDataLinked && FPData != nullptr && !IsInline()) {
    try {
      MemoryManager().FreeAndNillMem(FPData);
    } catch (...) {
      // An overrun is reported by the memory manager; the value is cleared regardless.
    }
  }
  FPData = nullptr;
  FDataType = DataType;
  FDataSize = 0;
  FIsDataLinked = false;
  FIsNull = 255;
}

// Only the flag changes; the type argument is ignored. Type and buffer stay, so SetTyped or
// SetData can later write a value of the same size into the same memory.
void TABSVariant::SetNull(TABSBaseFieldType) { FIsNull = 255; }

namespace {

// Size bytes (at most 16) copied without a call to the library: a value is
// copied this way for every row a statement keeps. Two pieces of the
// largest power of two that fits, which overlap when Size is not one.
inline void CopySmall(void* To, const void* From, size_t Size) {
  auto* t = static_cast<uint8_t*>(To);
  const auto* f = static_cast<const uint8_t*>(From);
  // Both pieces are read before either is written. For 13 bytes the pieces are 8 bytes at offsets
  // 0 and 5, with bytes 5 to 7 written twice to the same content; for 3 bytes they are 2 bytes at
  // offsets 0 and 1.
  auto pieces = [&](auto Piece) {
    constexpr size_t n = sizeof Piece;
    decltype(Piece) a, b;
    std::memcpy(&a, f, n);
    std::memcpy(&b, f + Size - n, n);
    std::memcpy(t, &a, n);
    std::memcpy(t + Size - n, &b, n);
  };
  if (Size >= 8) pieces(uint64_t{});
  else if (Size >= 4) pieces(uint32_t{});
  else if (Size >= 2) pieces(uint16_t{});
  else if (Size == 1) *t = *f;
}

}  // namespace

// Makes the value own a copy of Buffer. InlineSize must stay within the 16 bytes that CopySmall
// can handle, since a longer inline value would lose its middle.
void TABSVariant::StoreCopy(const void* Buffer, int Size, TABSBaseFieldType DataType) {
  if (Size < 0 || Size > InlineSize) {
    // The new block is filled before Adopt lets go of the old one, so Buffer may point into this
    // value, and a failed allocation leaves the value as it was.
    void* block = MemoryManager().GetMem(Size);  // refuses negative sizes
    std::memcpy(block, Buffer, static_cast<size_t>(Size));
    Adopt(block, Size, DataType);
    return;
  }
  uint8_t bytes[InlineSize];
  CopySmall(bytes, Buffer, static_cast<size_t>(Size));  // Buffer may be this value's own data
  Clear(DataType);
  CopySmall(FInline, bytes, static_cast<size_t>(Size));
  // A size of 0 also ends here and gives a value that is not NULL but has no bytes, as for an
  // empty text cast to a memo.
  FPData = FInline;
  FDataSize = Size;
  FIsNull = 0;
}

// Takes ownership of a block without copying it. The block must come from the memory manager,
// because Clear returns it there, and it must not be the current buffer, which is released first.
void TABSVariant::Adopt(void* OwnBlock, int Size, TABSBaseFieldType DataType) {
  Clear(DataType);
  FPData = static_cast<uint8_t*>(OwnBlock);
  FDataSize = Size;
  FIsNull = 0;
}

// Never lets a failed conversion out: a value that cannot be cast becomes a NULL of the new type.
// Call Cast directly where the error matters.
void TABSVariant::SetDataType(TABSBaseFieldType Value) {
  if (GetIsNull()) {
    // A buffer kept by SetNull was sized for the old type, so it goes together with that type.
    if (FPData != nullptr) Clear(Value);
    else FDataType = Value;
    return;
  }
  try {
    Cast(Value);
  } catch (...) {
    Clear(Value);
  }
}

void TABSVariant::AssignOther(const TABSVariant& Source, bool CopyDataFlag) {
  // Clearing this value would destroy the source when both are the same object.
  if (&Source == this) return;
  if (Source.GetIsNull()) {
    Clear(Source.FDataType);
    return;
  }
  if (CopyDataFlag) {
    StoreCopy(Source.FPData, Source.FDataSize, Source.FDataType);
  } else {
    Clear(Source.FDataType);
    // The link shares the source's buffer, which may even lie inside the source object, so the
    // source must outlive this value and keep its data in place.
    FPData = Source.FPData;
    FDataSize = Source.FDataSize;
    FIsDataLinked = true;
    FIsNull = 0;
  }
}

void TABSVariant::SetData(const void* Buffer, int Size, TABSBaseFieldType DataType, bool CopyDataFlag) {
  // No bytes means NULL of the given type, not an error.
  if (Size == 0 || Buffer == nullptr) {
    Clear(DataType);
    return;
  }
  // Every reader trusts a fixed-size value to have its size.
  if (!FitsType(DataType, Size))
    throw EABSException(30054, "Invalid data size %d for type '%s'", {Size, BaseFieldTypeToSQLName(DataType)});
  if (!CopyDataFlag) {
    Clear(DataType);
    // The cast drops const only to store the pointer. The in-place writes in SetData and SetTyped
    // skip linked data, so the caller's buffer is not written through them, but it must live as
    // long as the link.
    FPData = static_cast<uint8_t*>(const_cast<void*>(Buffer));
    FDataSize = Size;
    FIsDataLinked = true;
    FIsNull = 0;
    return;
  }
  // A buffer of the same size is reused even if the type differs or the value is NULL at the
  // moment, which saves an allocation for each assignment. The same pointer is excluded because
  // memcpy must not copy a buffer onto itself.
  if (FPData != nullptr && !FIsDataLinked && FDataSize == Size && Buffer != FPData) {
    std::memcpy(FPData, Buffer, static_cast<size_t>(Size));
    FDataType = DataType;
    FIsNull = 0;
    return;
  }
  StoreCopy(Buffer, Size, DataType);
}

// Returns false and writes nothing for NULL and for a text of a single byte, which can be no more
// than a terminator. MaxSize of -1 turns the size check off, and then Buffer must have room for
// the whole value.
bool TABSVariant::CopyDataToAddress(void* Buffer, int MaxSize) const {
  if (GetIsNull()) return false;
  if (MaxSize != -1 && MaxSize < FDataSize) throw EABSException(20056, "Buffer size exceeded");
  if (IsStringBaseFieldType(FDataType) && FDataSize <= 1) return false;
  std::memcpy(Buffer, FPData, static_cast<size_t>(FDataSize));
  return true;
}

// Counts characters without the terminator: abc takes 4 bytes as narrow text and 8 as wide, and
// both give 3. The -1 for NULL and for other types reads as "no limit" when Compare passes it on
// as a partial length.
int TABSVariant::StrLen() const {
  if (!IsStringBaseFieldType(FDataType) || GetIsNull()) return -1;
  return IsWideStringBaseFieldType(FDataType) ? FDataSize / 2 - 1 : FDataSize - 1;
}

void TABSVariant::TryToReduceWideStringToAnsiString() {
  if (!IsWideStringBaseFieldType(FDataType) || GetIsNull()) return;
  const WideString text = GetAsWideString();
  // One character outside the code page leaves the whole value wide, so nothing turns into a
  // question mark.
  if (!IsAnsiRepresentable(text)) return;
  // Without this the value would keep its wide type, and SetTyped would convert the narrow text
  // straight back to it.
  Clear(bftUnknown);
  SetAsAnsiString(WideToAnsi(text));
}

// Converts the value in place. The new block is complete before the old data is released, so a
// conversion that throws leaves the value unchanged. A NULL only changes its type.
void TABSVariant::Cast(TABSBaseFieldType NewDataType) {
  if (NewDataType == FDataType) return;
  if (GetIsNull()) {
    Clear(NewDataType);
    return;
  }
  if (FDataType == bftClob && NewDataType == bftVarchar) {
    // The CLOB's bytes plus a terminator, in a block of the value's own.
    void* block = MemoryManager().GetMem(int64_t{FDataSize} + 1);
    // A CLOB has no terminator, but narrow text counts one in its size: 5 bytes become a block of
    // 6.
    std::memcpy(block, FPData, static_cast<size_t>(FDataSize));
    static_cast<uint8_t*>(block)[FDataSize] = 0;
    Adopt(block, FDataSize + 1, bftVarchar);
    return;
  }
  if (FDataType == bftBlob && (NewDataType == bftBytes || NewDataType == bftClob || NewDataType == bftWideClob)) {
    // Binary data (MimeToBin in a script) keeps its bytes as they are.
    StoreCopy(FPData, FDataSize, NewDataType);
    return;
  }
  if (FDataType == bftBlob && NewDataType == bftVarBytes) {
    // Counted bytes are their bytes and one spare byte (see the record slot's layout).
    void* block = MemoryManager().AllocMem(int64_t{FDataSize} + 1);
    std::memcpy(block, FPData, static_cast<size_t>(FDataSize));
    Adopt(block, FDataSize + 1, bftVarBytes);
    return;
  }
  if ((IsStringBaseFieldType(FDataType) || IsClob(FDataType)) && IsClob(NewDataType)) {
    // Text, or a memo of the other width, into a memo: its units without a terminator.
    if (NewDataType == bftClob) {
      // A wide source is read as wide text first and then narrowed here, where characters missing
      // from the code page become question marks.
      const bool wide = IsWideStringBaseFieldType(FDataType) || FDataType == bftWideClob;
      const AnsiString Text = wide ? WideToAnsi(GetAsWideString()) : GetAsAnsiString();
      StoreCopy(Text.data(), static_cast<int>(Text.size()), bftClob);
    } else {
      const WideString Text = GetAsWideString();
      StoreCopy(Text.data(), static_cast<int>(Text.size() * 2), bftWideClob);
    }
    return;
  }
  if (FDataType == bftBlob && IsStringBaseFieldType(NewDataType)) {
    // The bytes are the text's units (16-bit ones for wide text); a terminator follows.
    const int terminator = IsWideStringBaseFieldType(NewDataType) ? 2 : 1;
    // The terminator is not written below, so this relies on AllocMem returning zeroed memory. A
    // BLOB of 6 bytes cast to wide text takes 8: three units and a zero unit.
    void* block = MemoryManager().AllocMem(int64_t{FDataSize} + terminator);
    std::memcpy(block, FPData, static_cast<size_t>(FDataSize));
    Adopt(block, FDataSize + terminator, NewDataType);
    return;
  }
  int size = 0;
  void* block = ConvertValue(FPData, FDataSize, FDataType, size, NewDataType);
  Adopt(block, size, NewDataType);
}

// ---- typed properties ----

void TABSVariant::SetTyped(TABSBaseFieldType T, const void* Value, size_t ValueSize, bool IsEmptyText) {
  // The quick path overwrites a fixed-size value in its own buffer, NULL or not. Linked data is
  // excluded because the buffer belongs to someone else.
  if (FDataType == T && FPData != nullptr && !IsStringBaseFieldType(T) && !FIsDataLinked &&
      static_cast<size_t>(FDataSize) == ValueSize) {
    std::memcpy(FPData, Value, ValueSize);
    FIsNull = 0;
    return;
  }
  // A value that has a type keeps it and the input is converted: an integer assigned to a
  // bftVarchar value is stored as bftVarchar. Only a value of unknown type takes the type of the
  // setter.
  const TABSBaseFieldType own = FDataType == bftUnknown ? T : FDataType;
  // Setting an empty text makes the value NULL, whatever its type.
  if (IsEmptyText) {
    Clear(own);
    return;
  }
  // Convert first and replace after: a failing conversion leaves the old value.
  // Text keeps all of its bytes or units, zero ones among them (AnsiView, WideView).
  if (own == T && !IsBlobBaseFieldType(T)) {
    StoreCopy(Value, static_cast<int>(ValueSize), T);
    return;
  }
  int size = 0;
  void* block;
  if (own == T) {
    block = CopyValueToNewBuffer(T, Value, size);
    if (block == nullptr)
      throw EABSException(30052, "Cannot cast from '%s' to '%s'",
                          {BaseFieldTypeToSQLName(T), BaseFieldTypeToSQLName(own)});
  } else {
    block = ConvertValue(Value, static_cast<int>(ValueSize), T, size, own);
  }
  Adopt(block, size, own);
}

// Returns a new block that the caller must free, usually by holding it in a TABSMemBlock. The
// value must not be NULL; callers test that first.
void* TABSVariant::ReadAs(TABSBaseFieldType T, int& Size) const {
  return ConvertValue(FPData, FDataSize, FDataType, Size, T);
}

// Common body of the fixed-size getters. Unlike the text getters, which give an empty string, it
// throws on NULL.
template <class V>
V TABSVariant::GetFixed(TABSBaseFieldType T) const {
  if (GetIsNull()) throw EABSException(30016, "Value is Null");
  V v{};
  const size_t n = static_cast<size_t>(GetBaseFieldTypeDataSize(T, 0));
  if (FDataType == T) {
    // Copies no more than the stored bytes. What the type does not fill stays zero, such as the
    // tail of a long double.
    std::memcpy(&v, FPData, std::min(n, static_cast<size_t>(FDataSize)));
    return v;
  }
  // Any whole number widens to 64 bits exactly: no conversion block needed.
  if (T == bftSignedInt64 && IsIntegerBaseFieldType(FDataType)) {
    int64_t w = 0;
    switch (FDataType) {
      case bftSignedInt8: w = *reinterpret_cast<const int8_t*>(FPData); break;
      case bftSignedInt16: w = LoadAs<int16_t>(FPData); break;
      case bftSignedInt32: w = LoadAs<int32_t>(FPData); break;
      case bftUnsignedInt8: w = *FPData; break;
      case bftUnsignedInt16: w = LoadAs<uint16_t>(FPData); break;
      case bftUnsignedInt32: w = LoadAs<uint32_t>(FPData); break;
      default: w = LoadAs<int64_t>(FPData); break;
    }
    // This branch is compiled for every V, TABSDateTime among them, so a plain assignment would
    // not compile; it runs only when T is bftSignedInt64.
    std::memcpy(&v, &w, std::min(n, sizeof w));
    return v;
  }
  int size = 0;
  TABSMemBlock block(ReadAs(T, size));
  std::memcpy(&v, block.Get(), std::min(n, static_cast<size_t>(size)));
  return v;
}

// Defines a getter and setter pair. The setter passes the stored size of the type and not
// sizeof(CType), which may differ for long double. Types that share a C++ type, such as dates and
// 32-bit integers, are told apart by T alone.
#define ABS_FIXED_PROPERTY(Name, CType, T)                                                 \
  CType TABSVariant::GetAs##Name() const { return GetFixed<CType>(T); }                   \
  void TABSVariant::SetAs##Name(CType Value) { SetTyped(T, &Value, static_cast<size_t>( \
      GetBaseFieldTypeDataSize(T, 0)), false); }

ABS_FIXED_PROPERTY(Shortint, int8_t, bftSignedInt8)
ABS_FIXED_PROPERTY(Smallint, int16_t, bftSignedInt16)
ABS_FIXED_PROPERTY(Integer, int32_t, bftSignedInt32)
ABS_FIXED_PROPERTY(Int64, int64_t, bftSignedInt64)
ABS_FIXED_PROPERTY(Byte, uint8_t, bftUnsignedInt8)
ABS_FIXED_PROPERTY(Word, uint16_t, bftUnsignedInt16)
ABS_FIXED_PROPERTY(Cardinal, uint32_t, bftUnsignedInt32)
ABS_FIXED_PROPERTY(Single, float, bftSingle)
ABS_FIXED_PROPERTY(Double, double, bftDouble)
ABS_FIXED_PROPERTY(Extended, long double, bftExtended)
ABS_FIXED_PROPERTY(DAZDate, int32_t, bftDate)
ABS_FIXED_PROPERTY(DAZTime, int32_t, bftTime)
ABS_FIXED_PROPERTY(DAZDateTime, TABSDateTime, bftDateTime)
ABS_FIXED_PROPERTY(Currency, double, bftCurrency)
#undef ABS_FIXED_PROPERTY

bool TABSVariant::GetAsBoolean() const { return GetFixed<int16_t>(bftLogical) != 0; }

void TABSVariant::SetAsBoolean(bool Value) {
  // True is stored as a word with all bits set; readers must test for nonzero and not for 1.
  const int16_t word = Value ? -1 : 0;
  SetTyped(bftLogical, &word, sizeof word, false);
}

AnsiString TABSVariant::GetAsAnsiString() const {
  if (GetIsNull()) return AnsiString();
  if (FDataType == bftVarchar) return AnsiString(AnsiView(FPData, -1, FDataSize, true));
  int size = 0;
  TABSMemBlock block(ReadAs(bftVarchar, size));
  // The converted block ends with a terminator, which its size includes and the string must not.
  return AnsiString(block.Bytes() ? reinterpret_cast<const char*>(block.Bytes()) : "",
                    static_cast<size_t>(size > 0 ? size - 1 : 0));
}

void TABSVariant::SetAsAnsiString(const AnsiString& Value) {
  // The size takes in the terminator that c_str supplies, since stored text counts it.
  SetTyped(bftVarchar, Value.c_str(), Value.size() + 1, Value.empty());
}

WideString TABSVariant::GetAsWideString() const {
  if (GetIsNull()) return WideString();
  if (FDataType == bftWideVarchar) return WideView(FPData, -1, FDataSize, true);
  int size = 0;
  TABSMemBlock block(ReadAs(bftWideVarchar, size));
  return WideView(block.Get(), -1, size, true);
}

void TABSVariant::SetAsWideString(const WideString& Value) {
  SetTyped(bftWideVarchar, Value.c_str(), (Value.size() + 1) * 2, Value.empty());
}

TDateTime TABSVariant::GetAsTDate() const { return DAZDateToTDate(GetAsDAZDate()); }
void TABSVariant::SetAsTDate(TDateTime Value) { SetAsDAZDate(TDateToDAZDate(Value)); }
TDateTime TABSVariant::GetAsTTime() const { return DAZTimeToTTime(GetAsDAZTime()); }
void TABSVariant::SetAsTTime(TDateTime Value) { SetAsDAZTime(TTimeToDAZTime(Value)); }
TDateTime TABSVariant::GetAsTDateTime() const { return DAZDateTimeToTDateTime(GetAsDAZDateTime()); }
void TABSVariant::SetAsTDateTime(TDateTime Value) { SetAsDAZDateTime(TDateTimeToDAZDateTime(Value)); }

// Hands the value out with a type code and the one field that goes with it. Date and time types
// travel as a double under varDate, and extended is narrowed to double. Memo and byte types have
// no counterpart here and raise 30114.
TABSVarData TABSVariant::GetAsVariant() const {
  TABSVarData v;
  if (GetIsNull()) {
    v.VType = varNull;
    return v;
  }
  auto integer = [&v](uint16_t code, int64_t value) {
    v.VType = code;
    v.VInteger = value;
  };
  auto real = [&v](uint16_t code, double value) {
    v.VType = code;
    v.VDouble = value;
  };
  switch (FDataType) {
    case bftChar: case bftVarchar: case bftBlob:  // a BLOB does not convert: 30052
      v.VString = GetAsAnsiString();
      v.VType = varString;
      break;
    case bftWideChar: case bftWideVarchar:
      v.VOleStr = GetAsWideString();
      v.VType = varOleStr;
      break;
    case bftSignedInt8: integer(varShortInt, GetAsShortint()); break;
    case bftSignedInt16: integer(varSmallint, GetAsSmallint()); break;
    case bftSignedInt32: integer(varInteger, GetAsInteger()); break;
    case bftSignedInt64: integer(varInt64, GetAsInt64()); break;
    case bftUnsignedInt8: integer(varByte, GetAsByte()); break;
    case bftUnsignedInt16: integer(varWord, GetAsWord()); break;
    case bftUnsignedInt32: integer(varLongWord, GetAsCardinal()); break;
    case bftSingle: case bftDouble: case bftExtended: case bftCurrency: real(varDouble, GetAsDouble()); break;
    case bftDate: real(varDate, GetAsTDate()); break;
    case bftTime: real(varDate, GetAsTTime()); break;
    case bftDateTime: real(varDate, GetAsTDateTime()); break;
    case bftLogical:
      v.VType = varBoolean;
      v.VBoolean = GetAsBoolean();
      break;
    default:
      throw EABSException(30114, "Unsupported Variant Type %s", {BaseFieldTypeToSQLName(FDataType)});
  }
  return v;
}

// Goes through the typed setters, so a value that already has a type converts the input to it and
// does not take over the variant's type. An empty or null variant keeps the type as well.
void TABSVariant::SetAsVariant(const TABSVarData& Value) {
  switch (Value.VType) {
    case varEmpty: case varNull: SetNull(FDataType); break;
    case varSmallint: SetAsSmallint(static_cast<int16_t>(Value.VInteger)); break;
    case varInteger: SetAsInteger(static_cast<int32_t>(Value.VInteger)); break;
    case varSingle: SetAsSingle(NarrowFloat<float>(Value.VDouble)); break;
    case varDouble: SetAsDouble(Value.VDouble); break;
    case varCurrency: SetAsCurrency(Value.VDouble); break;
    case varDate: SetAsTDateTime(Value.VDouble); break;
    case varOleStr: case varUString: SetAsWideString(Value.VOleStr); break;
    case varBoolean: SetAsBoolean(Value.VBoolean); break;
    case varShortInt: SetAsShortint(static_cast<int8_t>(Value.VInteger)); break;
    case varByte: SetAsByte(static_cast<uint8_t>(Value.VInteger)); break;
    case varWord: SetAsWord(static_cast<uint16_t>(Value.VInteger)); break;
    case varLongWord: SetAsCardinal(static_cast<uint32_t>(Value.VInteger)); break;
    case varInt64: SetAsInt64(Value.VInteger); break;
    default:
      if (Value.VType >= 256 && Value.VType <= 287) {
        SetAsAnsiString(Value.VString);
        break;
      }
      throw EABSException(30113, "Unsupported Variant Type %s", {std::to_string(Value.VType)});
  }
}

// ---- arithmetic ----

void TABSVariant::InvertValue() {
  if (GetIsNull()) return;
  switch (FDataType) {
    // The 8 and 16-bit types are negated as int and cut back, so -128 stays -128; the 32 and
    // 64-bit types below throw for their smallest number, whose negation would overflow.
    case bftSignedInt8: SetAsShortint(static_cast<int8_t>(-static_cast<int>(GetAsShortint()))); break;
    case bftSignedInt16: SetAsSmallint(static_cast<int16_t>(-static_cast<int>(GetAsSmallint()))); break;
    case bftSignedInt32: {
      const int32_t v = GetAsInteger();
      if (v == INT32_MIN) throw EABSIntOverflow();
      SetAsInteger(-v);
      break;
    }
    case bftSignedInt64: {
      const int64_t v = GetAsInt64();
      if (v == INT64_MIN) throw EABSIntOverflow();
      SetAsInt64(-v);
      break;
    }
    // Unsigned types wrap around: 1 becomes 255 in a byte.
    case bftUnsignedInt8: SetAsByte(static_cast<uint8_t>(0u - GetAsByte())); break;
    case bftUnsignedInt16: SetAsWord(static_cast<uint16_t>(0u - GetAsWord())); break;
    case bftUnsignedInt32: SetAsCardinal(0u - GetAsCardinal()); break;
    case bftSingle: SetAsSingle(-GetAsSingle()); break;
    case bftDouble: SetAsDouble(-GetAsDouble()); break;
    case bftExtended: SetAsExtended(-GetAsExtended()); break;
    case bftCurrency: SetAsCurrency(-GetAsCurrency()); break;
    case bftDate: {
      const int32_t d = GetAsDAZDate();
      // The marker for a missing date is not a day number, so it is refused and not negated.
      if (d == ABSMissingDate) throw EABSIntOverflow();
      SetAsDAZDate(-d);
      break;
    }
    case bftLogical: SetAsBoolean(!GetAsBoolean()); break;
    default:
      throw EABSException(30123, "Cannot invert value with not numeric type '%s'",
                          {BaseFieldTypeToSQLName(FDataType)});
  }
}

void TABSVariant::Add(const TABSVariant& Value) { Arithmetic(Value, Op::Add); }
void TABSVariant::Sub(const TABSVariant& Value) { Arithmetic(Value, Op::Sub); }
void TABSVariant::Mul(const TABSVariant& Value) { Arithmetic(Value, Op::Mul); }

void TABSVariant::Division(const TABSVariant& Value) {
  try {
    Arithmetic(Value, Op::Div);
  } catch (const EABSException&) {
    // The engine's own errors, such as a failed cast, keep their codes; other standard exceptions,
    // division by zero among them, become 30128.
    throw;
  } catch (const std::exception& e) {
    throw EABSException(30128, "Division error: %s", {String(e.what())});
  }
}

namespace {

// Kept apart from EABSException so that Division passes it to its second handler and reports it
// under the division code.
class DivisionByZero : public Exception {
 public:
  DivisionByZero() : Exception("Division by zero") {}
};

// Integer arithmetic wraps in 64 bits; the result is cut to the type's width on store.
int64_t IntegerOp(int64_t a, int64_t b, int op) {
  // Unsigned arithmetic wraps by definition, while signed overflow would be undefined. The numbers
  // of op follow the order of Op: add, subtract, multiply, divide.
  const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
  switch (op) {
    case 0: return static_cast<int64_t>(ua + ub);
    case 1: return static_cast<int64_t>(ua - ub);
    case 2: return static_cast<int64_t>(ua * ub);
    default:
      if (b == 0) throw DivisionByZero();
      // The true quotient does not fit in 64 bits and the division itself would be undefined, so
      // the wrapped result is given directly.
      if (a == INT64_MIN && b == -1) return INT64_MIN;
      return a / b;
  }
}

// The 64-bit detour lets the smallest number divided by -1 come out as 2147483648, which is then
// cut to 32 bits.
int32_t Int32Op(int32_t a, int32_t b, int op) { return static_cast<int32_t>(IntegerOp(a, b, op)); }

// The engine's day numbers of 0001-01-01 and 9999-12-31: the dates a date's text can give.
constexpr int32_t FirstDate = 1;
// With 0001-01-01 as day 1, 9999 years give 9999 x 365 = 3649635 days plus 2499 - 99 + 24 = 2424
// leap days, together 3652059.
constexpr int32_t LastDate = 3652059;

long double RealOp(long double a, long double b, int op) {
  switch (op) {
    case 0: return a + b;
    case 1: return a - b;
    case 2: return a * b;
    default:
      // Refuses a zero divisor, negative zero included, where the hardware would give an infinity
      // or a NaN.
      if (b == 0) throw DivisionByZero();
      return a / b;
  }
}

}  // namespace

// Computes this value and Value into this value, whose type becomes the common type. Value may be
// this same object: its buffer is looked up after the cast, and each branch works out its result
// before storing it.
void TABSVariant::Arithmetic(const TABSVariant& Value, Op Operation) {
  static const char* const kOps[] = {"+", "-", "*", "/"};
  // The number serves three uses: it selects the operation, the sign in kOps and the error code,
  // so "-" is 1 and raises 30125.
  const int op = static_cast<int>(Operation);
  // Adding treats NULL as nothing where this value is text: a text plus NULL stays, and a NULL
  // text takes over the other operand. Otherwise a NULL on either side gives NULL.
  if (Operation == Op::Add) {
    if (Value.GetIsNull()) {
      if (!IsStringBaseFieldType(FDataType)) SetNull(FDataType);
      return;
    }
    if (GetIsNull()) {
      if (IsStringBaseFieldType(FDataType)) Assign(Value, true);
      return;
    }
  } else if (Value.GetIsNull() || GetIsNull()) {
    SetNull(FDataType);
    return;
  }

  const TABSBaseFieldType r = GetResultBaseFieldType(FDataType, Value.FDataType, false);
  Cast(r);  // 30052 naming "Unknown" when the two do not combine
  // The right operand in the common type: its own bytes or a converted copy.
  TABSMemBlock converted;
  const void* right = Value.FPData;
  int rightSize = Value.FDataSize;
  if (Value.FDataType != r) {
    // The call replaces rightSize with the size of the converted block, which the text branch
    // needs to find the end of the text.
    converted.Reset(Value.ReadAs(r, rightSize));
    right = converted.Get();
  }

  if (IsStringBaseFieldType(r)) {
    if (Operation != Op::Add) RaiseNotNumeric(30124 + op, kOps[op]);
    if (IsWideStringBaseFieldType(r)) SetAsWideString(GetAsWideString() + WideView(right, -1, rightSize, true));
    else SetAsAnsiString(GetAsAnsiString() + AnsiString(AnsiView(right, -1, rightSize, true)));
    return;
  }
  if (IsInt(r)) {
    // For bftSignedInt8, 100 + 100 is 200 here; its low byte C8 is stored and reads back as -56.
    // Taking the first bytes as the low ones needs a little-endian machine.
    const int64_t v = IntegerOp(LoadInt(FPData, r), LoadInt(right, r), op);
    SetData(&v, GetBaseFieldTypeDataSize(r, 0), r);  // the low bytes: the result cut to width
    return;
  }
  if (IsFloat(r) || r == bftCurrency) {
    // The work is done in long double and rounded once, on the way into the result type.
    const long double v = RealOp(LoadReal(FPData, r), LoadReal(right, r), op);
    switch (r) {
      case bftSingle: SetAsSingle(NarrowFloat<float>(v)); break;
      case bftExtended: SetAsExtended(v); break;
      case bftCurrency: SetAsCurrency(NarrowFloat<double>(v)); break;
      default: SetAsDouble(NarrowFloat<double>(v)); break;
    }
    return;
  }
  // A day outside the years 1 to 9999 is refused as its text would be, with
  // the conversion's error: no date of the engine is one its text cannot give.
  auto checkDay = [&](int32_t Day) {
    if (Day < FirstDate || Day > LastDate)
      throw EABSException(30051, "Cannot cast from '%s' to '%s'",
                          {BaseFieldTypeToSQLName(Value.FDataType), BaseFieldTypeToSQLName(r)});
  };
  if (r == bftDate || r == bftTime) {
    const int32_t a = LoadAs<int32_t>(FPData), b = LoadAs<int32_t>(right);
    // A missing date has no day to compute with: the result is NULL, not a wrapped day.
    if (r == bftDate && (a == ABSMissingDate || b == ABSMissingDate)) {
      SetNull(r);
      return;
    }
    const int32_t v = Int32Op(a, b, op);
    // Only dates have a range to keep; a bare time is stored as computed.
    if (r == bftDate) checkDay(v);
    SetData(&v, 4, r);
    return;
  }
  if (r == bftDateTime) {
    const TABSDateTime a = LoadAs<TABSDateTime>(FPData), b = LoadAs<TABSDateTime>(right);
    if (a.Date == ABSMissingDate || b.Date == ABSMissingDate) {
      SetNull(r);
      return;
    }
    // Days and times are computed separately, then a time of a full day or more is carried over:
    // two times of three quarters of a day add one day and leave half a day.
    TABSDateTime v{Int32Op(a.Date, b.Date, op), Int32Op(a.Time, b.Time, op)};
    if (v.Time > ABSMSecsPerDay - 1) {
      v.Date = static_cast<int32_t>(static_cast<uint32_t>(v.Date) + static_cast<uint32_t>(v.Time / ABSMSecsPerDay));
      v.Time %= ABSMSecsPerDay;
    }
    // This must follow the carry, which can itself push the last valid day, 3652059, one past the
    // end.
    checkDay(v.Date);
    SetAsDAZDateTime(v);
    return;
  }
  if (r == bftLogical) {
    SetAsBoolean(LoadAs<int16_t>(FPData) != 0 || LoadAs<int16_t>(right) != 0);
    return;
  }
  RaiseNotNumeric(30124 + op, kOps[op]);
}

TABSCompareResult TABSVariant::Compare(const TABSVariant& Value, bool TrueFalseNullLogic, bool CaseInsensitive,
                                       bool PartialKey) const {
  // A partial key cuts both sides to the length of Value's text, so Smith matches the key Smi on
  // its first three characters. Value must therefore be the key and this value the full text.
  const TABSCompareResult r =
      CompareWithSizes(FPData, Value.FPData, FDataType, Value.FDataType, GetIsNull(), Value.GetIsNull(), FDataSize,
                       Value.FDataSize, PartialKey ? Value.StrLen() : -1, CaseInsensitive, true);
  // Callers with three-valued logic need to see which side was NULL; for the others NULL sorts
  // below every value and equals another NULL.
  if (TrueFalseNullLogic) return r;
  switch (r) {
    case cmprLeftNull: return cmprLower;
    case cmprRightNull: return cmprGreater;
    case cmprBothNull: return cmprEqual;
    default: return r;
  }
}

// ---- stream form ----

void TABSVariant::SaveToStream(TStream& Stream) const {
  // The layout is a type byte, a null byte, a 4-byte size and then the data; a NULL ends after the
  // second byte. LoadFromStream reads the same order, so both must change together.
  const uint8_t type = FDataType;
  const uint8_t flag = GetIsNull() ? 255 : 0;
  WriteToStreamChecked(&type, 1, Stream, 10179);
  WriteToStreamChecked(&flag, 1, Stream, 10180);
  if (flag != 0) return;
  const int32_t size = FDataSize;  // little-endian on this platform
  WriteToStreamChecked(&size, 4, Stream, 10181);
  WriteToStreamChecked(FPData, FDataSize, Stream, 10182);
}

void TABSVariant::LoadFromStream(TStream& Stream) {
  // The old value goes first, so a failed load leaves a NULL of unknown type and not a half-read
  // one.
  Clear(bftUnknown);
  uint8_t type = 0, flag = 0;
  ReadFromStreamChecked(&type, 1, Stream, 10183);
  // Checked before the byte is cast to the enumeration, since later code takes the type as valid.
  if (type >= ABSBaseFieldTypeCount) throw EABSException(10183, "Invalid data type %d", {int{type}});
  ReadFromStreamChecked(&flag, 1, Stream, 10184);
  if (flag != 0) {
    Clear(static_cast<TABSBaseFieldType>(type));
    return;
  }
  int32_t size = 0;
  ReadFromStreamChecked(&size, 4, Stream, 10185);
  // The size is held against what the stream has left before memory is requested, so a damaged
  // size cannot cause a huge allocation. It must also suit the type: a bftSignedInt32 with 8 bytes
  // is refused.
  const int64_t rest = Stream.Size() - Stream.Position();
  if (size <= 0 || size > rest || !FitsType(static_cast<TABSBaseFieldType>(type), size))
    throw EABSException(10185, "Invalid value size %d", {size});
  // The holder frees the block if the read fails; Release hands it to Adopt only once the data is
  // complete.
  TABSMemBlock block(MemoryManager().GetMem(size));
  ReadFromStreamChecked(block.Get(), size, Stream, 10186);
  Adopt(block.Release(), size, static_cast<TABSBaseFieldType>(type));
}
