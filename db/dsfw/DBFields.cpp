// Fields: typed views of a record's bytes, read and written through the dataset.

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "db/dsfw/DB.h"
#include "db/support/DAZLocalizer.h"
#include "platform/rtl/DateUtils.h"

// ---------------------------------------------------------------------------
// TField

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

// Leaves the dataset's list before the object goes, since TFields holds plain pointers and would
// otherwise keep one to a destroyed field. Unlike SetDataSet, this path does not ask the dataset
// to be inactive.
TField::~TField() {
  Destroying();
  if (FDataSet != nullptr) FDataSet->FFields.Remove(this);
  FDataSet = nullptr;
}

// Moves the field between datasets, and null detaches it. The inactive checks and the duplicate
// name check all come before either list changes, so an error raised there leaves the field
// attached where it was. A field with an empty name skips the duplicate check.
void TField::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  if (FDataSet != nullptr) FDataSet->CheckInactive();
  if (Value != nullptr) {
    Value->CheckInactive();
    if (!FieldName.empty() && Value->FindField(FieldName) != nullptr)
      DatabaseErrorFmt("Duplicate field name '%s'", {FieldName}, Value);
  }
  if (FDataSet != nullptr) FDataSet->FFields.Remove(this);
  FDataSet = Value;
  if (FDataSet != nullptr) FDataSet->FFields.Add(this);
}

// The size shapes the buffers that the getters and setters exchange with the dataset, so an
// attached field has to pass the inactive check before it changes.
void TField::SetSize(int Value) {
  if (FDataSet != nullptr) FDataSet->CheckInactive();
  FSize = Value;
}

int TField::GetDataSize() const { return 0; }

// Gives -1 for a field without a dataset, the same answer IndexOf gives for a field that is not
// listed.
int TField::Index() const { return FDataSet ? FDataSet->FFields.IndexOf(this) : -1; }

// Decided by FDataType rather than by class, so a field whose type is changed after construction
// answers for its new type.
bool TField::IsBlob() const {
  switch (FDataType) {
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftOraBlob: case ftOraClob: case ftWideMemo:
      return true;
    default:
      return false;
  }
}

// Returns false when the value is null. A null Buffer is allowed and only asks whether there is a
// value, which is how IsNull uses it. Otherwise Buffer must have room for what the dataset
// delivers in the requested format.
bool TField::GetData(void* Buffer, bool NativeFormat) {
  if (FDataSet == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {GetDisplayName()});
  if (FValidating) {
    // OnValidate reads the value about to be written.
    if (FValueBuffer == nullptr) return false;
    if (Buffer != nullptr) std::memcpy(Buffer, FValueBuffer, static_cast<size_t>(GetDataSize()));
    return true;
  }
  return FDataSet->GetFieldData(this, Buffer, NativeFormat);
}

// Every typed setter ends here, apart from BLOB writes that go through a stream. A null Buffer
// stores null.
void TField::SetData(const void* Buffer, bool NativeFormat) {
  if (FDataSet == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {GetDisplayName()});
  TDataSetState State = FDataSet->State();
  // ReadOnly stops ordinary edits of data fields only. Key searches, filters, calculated values
  // and new-value access fill buffers through this same call, so those states are let through.
  if (ReadOnly && FieldKind == fkData && State != dsSetKey && State != dsFilter && State != dsCalcFields &&
      State != dsNewValue && State != dsInternalCalc)
    DatabaseErrorFmt("Field '%s' cannot be modified", {GetDisplayName()}, FDataSet);
  FDataSet->SetFieldData(this, Buffer, NativeFormat);
}

bool TField::IsNull() { return !GetData(nullptr); }

bool TField::IsIndexField() { return FDataSet != nullptr && FieldKind == fkData && FDataSet->GetIsIndexField(this); }

// Copies between fields through a variant, so the two types may differ: text "12" from a string
// field is converted by an integer field's own setter. A null pointer and a null field both clear
// this one.
void TField::Assign(TPersistent* Source) {
  if (Source == nullptr) {
    Clear();
  } else if (auto* Field = dynamic_cast<TField*>(Source)) {
    if (Field->IsNull())
      Clear();
    else
      SetAsVariant(Field->GetAsVariant());
  } else {
    TPersistent::Assign(Source);
  }
}

// Runs OnValidate while GetData answers from Buffer instead of the dataset, so the handler sees
// the pending value by reading the field as usual. Buffer is borrowed for the call only, and null
// stands for a pending null.
void TField::Validate(const void* Buffer) {
  if (!OnValidate) return;
  // The value is native; fields reading through a conversion see it converted.
  FValidating = true;
  FValueBuffer = Buffer;
  try {
    OnValidate(this);
  } catch (...) {
    // The state is reset before the exception goes on. Otherwise later reads would still be served
    // from a buffer that the caller may have released.
    FValidating = false;
    FValueBuffer = nullptr;
    throw;
  }
  FValidating = false;
  FValueBuffer = nullptr;
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

void TField::FocusControl() {
  // The field's own pointer travels as the event's integer argument, so a receiver has to cast it
  // back.
  if (FDataSet != nullptr) FDataSet->DataEvent(deFocusControl, reinterpret_cast<intptr_t>(this));
}

// The base class has no value format of its own, so both variant accessors refuse. The numeric,
// boolean and text readers below all depend on a subclass overriding this one.
Variant TField::GetAsVariant() { TypeError("Variant"); }

void TField::SetAsVariant(const Variant& /*Value*/) { TypeError("Variant"); }

String TField::GetAsString() { return GetAsVariant().AsString(); }

// Null reads as 0 here, as 0 in AsFloat and as false in AsBoolean. Callers that must tell null
// from zero have to ask IsNull.
int64_t TField::AsLargeInt() {
  Variant V = GetAsVariant();
  return V.IsNull() ? 0 : V.AsInt64();
}

double TField::AsFloat() {
  Variant V = GetAsVariant();
  return V.IsNull() ? 0 : V.AsFloat();
}

bool TField::AsBoolean() {
  Variant V = GetAsVariant();
  return V.IsNull() ? false : V.AsBoolean();
}

void TField::TypeError(const char* TypeName) {
  DatabaseErrorFmt("Cannot access field '%s' as type %s", {GetDisplayName(), String(TypeName)}, FDataSet);
}

// Empty text counts as null for every type but strings.
bool TField::IsNullValue(const Variant& V) const { return V.IsNull() || (V.IsString() && V.AsString().empty()); }

namespace {

// A value converted for a field, or the field's refusal naming the value.
template <class Convert>
auto Converted(TField* Field, const Variant& Value, const char* Message, Convert Conv) -> decltype(Conv()) {
  // Only EConvertError is turned into the field's message; anything else passes through unchanged.
  // Message must hold a single %s, which receives the value as text.
  try {
    return Conv();
  } catch (EConvertError&) {
    DatabaseErrorFmt(Message, {Value.AsString()}, Field->DataSet());
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Text

TStringField::TStringField(TComponent* AOwner) : TField(AOwner) {
  FDataType = ftString;
  FSize = 20;
}

Variant TStringField::GetAsVariant() {
  // One byte more than the data size keeps a zero after the value. The text ends at its first zero
  // byte, or at the data size if there is none.
  std::vector<char> Buffer(static_cast<size_t>(GetDataSize()) + 1, '\0');
  if (!GetData(Buffer.data())) return Variant();
  return String(Buffer.data(), strnlen(Buffer.data(), static_cast<size_t>(GetDataSize())));
}

void TStringField::SetAsVariant(const Variant& Value) {
  // Only a real null clears the field. Empty text is stored as an empty string, whereas the
  // number, boolean and date fields treat it as null.
  if (Value.IsNull()) {
    SetData(nullptr);
    return;
  }
  String Text = Value.AsString();
  if (Text.size() > static_cast<size_t>(FSize)) {
    // Cut at a character boundary of the UTF-8 text.
    size_t Len = static_cast<size_t>(FSize);
    while (Len > 0 && (static_cast<unsigned char>(Text[Len]) & 0xC0) == 0x80) --Len;
    // With a size of 20 and a two-byte character in bytes 19 and 20, byte 20 is a continuation
    // byte, so the length drops to 19 and the whole character is left out.
    Text.resize(Len);
  }
  // Starts as zeros so the space behind a short text holds no stray bytes. The copy relies on the
  // cut above to fit.
  std::vector<char> Buffer(static_cast<size_t>(GetDataSize()), '\0');
  std::memcpy(Buffer.data(), Text.data(), Text.size());
  SetData(Buffer.data());
}

TGuidField::TGuidField(TComponent* AOwner) : TStringField(AOwner) {
  FDataType = ftGuid;
  FSize = 38;
}

TWideStringField::TWideStringField(TComponent* AOwner) : TField(AOwner) {
  FDataType = ftWideString;
  FSize = 20;
}

Variant TWideStringField::GetAsVariant() {
  // FSize counts 16-bit units here, not bytes or characters, so a character outside the basic
  // plane uses two of them.
  std::vector<char16_t> Buffer(static_cast<size_t>(FSize) + 2, u'\0');
  if (!GetData(Buffer.data())) return Variant();
  size_t Len = 0;
  while (Len <= static_cast<size_t>(FSize) && Buffer[Len] != u'\0') ++Len;
  // The scan may look one unit past FSize, and the minimum brings it back: with a size of 20 and
  // no zero found, Len reaches 21 and 20 units are converted.
  return UTF16ToUTF8(std::u16string_view(Buffer.data(), std::min(Len, static_cast<size_t>(FSize))));
}

void TWideStringField::SetAsVariant(const Variant& Value) {
  if (Value.IsNull()) {
    SetData(nullptr);
    return;
  }
  WideString Text = UTF8ToUTF16(Value.AsString());
  // Longer text is cut silently. With a size of 20 and a high surrogate as the twentieth unit, the
  // next line lowers the length to 19.
  size_t Len = std::min(Text.size(), static_cast<size_t>(FSize));
  // Never split a surrogate pair.
  if (Len > 0 && Len < Text.size() && Text[Len - 1] >= 0xD800 && Text[Len - 1] <= 0xDBFF) --Len;
  // The extra unit stays zero, so text that fills the field is still terminated.
  std::vector<char16_t> Buffer(static_cast<size_t>(FSize) + 1, u'\0');
  std::copy_n(Text.begin(), Len, Buffer.begin());
  SetData(Buffer.data());
}

// ---------------------------------------------------------------------------
// Numbers

TIntegerField::TIntegerField(TComponent* AOwner) : TNumericField(AOwner) { FDataType = ftInteger; }
TSmallintField::TSmallintField(TComponent* AOwner) : TIntegerField(AOwner) { FDataType = ftSmallint; }
TWordField::TWordField(TComponent* AOwner) : TIntegerField(AOwner) { FDataType = ftWord; }
TAutoIncField::TAutoIncField(TComponent* AOwner) : TIntegerField(AOwner) { FDataType = ftAutoInc; }
TLargeintField::TLargeintField(TComponent* AOwner) : TIntegerField(AOwner) { FDataType = ftLargeint; }

// The width follows FDataType, which each subclass constructor sets, so one class serves all the
// integer types. GetAsVariant and SetAsVariant must keep to the same widths.
int TIntegerField::GetDataSize() const {
  switch (FDataType) {
    case ftSmallint:
    case ftWord: return 2;
    case ftLargeint: return 8;
    default: return 4;
  }
}

Variant TIntegerField::GetAsVariant() {
  uint8_t Buffer[8] = {};
  if (!GetData(Buffer)) return Variant();
  // Each width is read with its own signedness before widening: the bytes FF FF give -1 for a
  // smallint and 65535 for a word.
  switch (FDataType) {
    case ftSmallint: { int16_t V; std::memcpy(&V, Buffer, 2); return int64_t{V}; }
    case ftWord: { uint16_t V; std::memcpy(&V, Buffer, 2); return int64_t{V}; }
    case ftLargeint: { int64_t V; std::memcpy(&V, Buffer, 8); return V; }
    default: { int32_t V; std::memcpy(&V, Buffer, 4); return int64_t{V}; }
  }
}

void TIntegerField::SetAsVariant(const Variant& Value) {
  if (IsNullValue(Value)) {
    SetData(nullptr);
    return;
  }
  // Converted to 64 bits first, so the range check sees the full number. A smallint field refuses
  // 70000 instead of storing it wrapped as 4464.
  int64_t V = Converted(this, Value, "'%s' is not a valid integer value", [&] { return Value.AsInt64(); });
  int64_t Lo, Hi;
  switch (FDataType) {
    case ftSmallint: Lo = INT16_MIN; Hi = INT16_MAX; break;
    case ftWord: Lo = 0; Hi = UINT16_MAX; break;
    case ftLargeint: Lo = INT64_MIN; Hi = INT64_MAX; break;
    default: Lo = INT32_MIN; Hi = INT32_MAX; break;
  }
  // Both limits at zero mean that none are set. Once either is nonzero both apply, and they can
  // only narrow the type's range: 0 to 100000 on a smallint field becomes 0 to 32767.
  if (MinValue != 0 || MaxValue != 0) {
    Lo = std::max(Lo, MinValue);
    Hi = std::min(Hi, MaxValue);
  }
  if (V < Lo || V > Hi)
    DatabaseErrorFmt("%d is not a valid value for field '%s'. The allowed range is %d to %d",
                     {V, GetDisplayName(), Lo, Hi}, FDataSet);
  uint8_t Buffer[8] = {};
  switch (GetDataSize()) {
    // Smallint and word share this case because only the bit pattern matters. A word of 65535
    // becomes -1 here with the same two bytes, and GetAsVariant reads it back as 65535.
    case 2: { int16_t N = static_cast<int16_t>(static_cast<uint16_t>(V)); std::memcpy(Buffer, &N, 2); break; }
    case 8: std::memcpy(Buffer, &V, 8); break;
    default: { int32_t N = static_cast<int32_t>(V); std::memcpy(Buffer, &N, 4); break; }
  }
  SetData(Buffer);
}

TFloatField::TFloatField(TComponent* AOwner) : TNumericField(AOwner) { FDataType = ftFloat; }

TCurrencyField::TCurrencyField(TComponent* AOwner) : TFloatField(AOwner) {
  FDataType = ftCurrency;
  // Values still pass through TFloatField as doubles; only the type and this flag differ.
  Currency = true;
}

Variant TFloatField::GetAsVariant() {
  double V;
  if (!GetData(&V)) return Variant();
  return V;
}

// Null and empty text clear the field. Other text must convert to a number, and no range is
// checked here.
void TFloatField::SetAsVariant(const Variant& Value) {
  if (IsNullValue(Value)) {
    SetData(nullptr);
    return;
  }
  double V = Converted(this, Value, "'%s' is not a valid floating point value", [&] { return Value.AsFloat(); });
  SetData(&V);
}

TBooleanField::TBooleanField(TComponent* AOwner) : TField(AOwner) { FDataType = ftBoolean; }

Variant TBooleanField::GetAsVariant() {
  // Booleans travel as 16-bit values. Any nonzero value reads as true, while SetAsVariant writes
  // just 1 or 0.
  uint16_t V;
  if (!GetData(&V)) return Variant();
  return V != 0;
}

void TBooleanField::SetAsVariant(const Variant& Value) {
  if (IsNullValue(Value)) {
    SetData(nullptr);
    return;
  }
  uint16_t V = Converted(this, Value, "'%s' is not a valid boolean value", [&] { return Value.AsBoolean(); }) ? 1 : 0;
  SetData(&V);
}

// ---------------------------------------------------------------------------
// Dates and times

TDateTimeField::TDateTimeField(TComponent* AOwner) : TField(AOwner) { FDataType = ftDateTime; }
TDateField::TDateField(TComponent* AOwner) : TDateTimeField(AOwner) { FDataType = ftDate; }
TTimeField::TTimeField(TComponent* AOwner) : TDateTimeField(AOwner) { FDataType = ftTime; }

// These are the sizes of the native form. The accessors below pass an 8-byte double for all three
// types, so they must ask for the non-native format: a native date or time fills only 4 bytes.
int TDateTimeField::GetDataSize() const { return FDataType == ftDateTime ? 8 : 4; }

Variant TDateTimeField::GetAsVariant() {
  double V;
  if (!GetData(&V, false)) return Variant();
  return V;
}

// A date, time or date-time value from a variant: numbers as they are, text
// in the SQL forms (2024-02-29, 13:45:07, both together) or as the user's
// settings print dates and times.
static TDateTime DateTimeOfValue(TField* Field, const Variant& Value) {
  // Anything but text is taken as a date-time number, so it skips the parsing and the field's type
  // plays no part.
  if (!Value.IsString())
    return Converted(Field, Value, "'%s' is not a valid date and time", [&] { return Value.AsFloat(); });
  const String Text = Trim(Value.AsString());
  const TFormatSettings& User = FormatSettings();
  TABSFormatSettings Settings;
  // Only the members copied here follow the user's settings; the rest of Settings keeps its
  // defaults.
  Settings.DateSeparator = User.DateSeparator;
  Settings.TimeSeparator = User.TimeSeparator;
  Settings.ShortDateFormat = User.ShortDateFormat;
  Settings.TimeAMString = User.TimeAMString;
  Settings.TimePMString = User.TimePMString;
  TDateTime V = 0;
  bool Ok = false;
  try {
    switch (Field->DataType()) {
      case ftDate:
        // The SQL form is tried first, so 2024-02-29 is read the same way whatever the user's date
        // format is. The user's format is a fallback, here and in the other cases.
        Ok = TryStrToSQLDate(Text, V) || ABSTryStrToDate(Text, V, Settings);
        break;
      case ftTime:
        Ok = TryStrToSQLTime(Text, V) || ABSTryStrToTime(Text, V, Settings);
        break;
      default:
        // A date without a time is accepted for date-time fields. Time stamp fields land here too,
        // as their type is neither ftDate nor ftTime.
        Ok = TryStrToSQLDateTime(Text, V) || TryStrToSQLDate(Text, V) || ABSTryStrToDateTime(Text, V, Settings);
        break;
    }
  } catch (EConvertError&) {
    Ok = false;  // the right shape, but no such day or time
  }
  // Both kinds of failure meet here, a parser returning false and one raising EConvertError, so
  // the user gets the same message for either.
  if (!Ok) DatabaseErrorFmt("'%s' is not a valid date and time", {Text}, Field->DataSet());
  return V;
}

void TDateTimeField::SetAsVariant(const Variant& Value) {
  if (IsNullValue(Value)) {
    SetData(nullptr);
    return;
  }
  double V = DateTimeOfValue(this, Value);
  SetData(&V, false);
}

// The variant holds a plain double that no longer says whether it is a date or a time, so the text
// is formatted here by field type. Null gives empty text.
String TDateTimeField::GetAsString() {
  Variant V = GetAsVariant();
  if (V.IsNull()) return String();
  switch (FDataType) {
    case ftDate: return DateToStr(V.AsFloat());
    case ftTime: return TimeToStr(V.AsFloat());
    default: return DateTimeToStr(V.AsFloat());
  }
}

TSQLTimeStampField::TSQLTimeStampField(TComponent* AOwner) : TField(AOwner) { FDataType = ftTimeStamp; }

Variant TSQLTimeStampField::GetAsVariant() {
  TSQLTimeStamp V;
  // Non-native format again, this time with a TSQLTimeStamp as the exchanged value. Callers still
  // see a date-time number, as with TDateTimeField.
  if (!GetData(&V, false)) return Variant();
  return SQLTimeStampToDateTime(V);
}

void TSQLTimeStampField::SetAsVariant(const Variant& Value) {
  if (IsNullValue(Value)) {
    SetData(nullptr);
    return;
  }
  // Shares the parsing of the date-time fields and converts afterwards, so a value that is refused
  // never reaches the dataset.
  TSQLTimeStamp V = DateTimeToSQLTimeStamp(DateTimeOfValue(this, Value));
  SetData(&V, false);
}

String TSQLTimeStampField::GetAsString() {
  Variant V = GetAsVariant();
  return V.IsNull() ? String() : DateTimeToStr(V.AsFloat());
}

// ---------------------------------------------------------------------------
// Bytes

TBytesField::TBytesField(TComponent* AOwner) : TBinaryField(AOwner) {
  FDataType = ftBytes;
  FSize = 16;
}

TVarBytesField::TVarBytesField(TComponent* AOwner) : TBinaryField(AOwner) {
  FDataType = ftVarBytes;
  FSize = 16;
}

Variant TBinaryField::GetAsVariant() {
  // The two spare bytes leave room for the length prefix that variable-length values carry in
  // front.
  std::vector<uint8_t> Buffer(static_cast<size_t>(GetDataSize()) + 2, 0);
  if (!GetData(Buffer.data())) return Variant();
  if (FDataType == ftVarBytes) {
    uint16_t Len;
    std::memcpy(&Len, Buffer.data(), 2);
    // The stored length is capped at the field size to keep the copy inside the buffer: a prefix
    // of 40 in a field of 16 yields 16 bytes.
    Len = static_cast<uint16_t>(std::min<int>(Len, FSize));
    return Variant::TBytes(Buffer.begin() + 2, Buffer.begin() + 2 + Len);
  }
  // Fixed-length fields have no stored length and return FSize bytes. Three bytes written to a
  // field of 16 read back as those three followed by 13 zeros.
  return Variant::TBytes(Buffer.begin(), Buffer.begin() + FSize);
}

void TBinaryField::SetAsVariant(const Variant& Value) {
  if (Value.IsNull()) {
    SetData(nullptr);
    return;
  }
  Variant::TBytes Bytes = Value.AsBytes();
  // Longer values are cut without an error, which also keeps both copies below within the buffer.
  // Shorter ones are padded with the zeros it starts with.
  if (Bytes.size() > static_cast<size_t>(FSize)) Bytes.resize(static_cast<size_t>(FSize));
  std::vector<uint8_t> Buffer(static_cast<size_t>(GetDataSize()), 0);
  if (FDataType == ftVarBytes) {
    auto Len = static_cast<uint16_t>(Bytes.size());
    // The prefix counts the bytes after the cut and must stay two bytes wide, because GetAsVariant
    // expects the data at offset 2.
    std::memcpy(Buffer.data(), &Len, 2);
    std::copy(Bytes.begin(), Bytes.end(), Buffer.begin() + 2);
  } else {
    std::copy(Bytes.begin(), Bytes.end(), Buffer.begin());
  }
  SetData(Buffer.data());
}

// ---------------------------------------------------------------------------
// BLOBs

TBlobField::TBlobField(TComponent* AOwner) : TField(AOwner) { FDataType = ftBlob; }
TMemoField::TMemoField(TComponent* AOwner) : TBlobField(AOwner) { FDataType = ftMemo; }
TWideMemoField::TWideMemoField(TComponent* AOwner) : TBlobField(AOwner) { FDataType = ftWideMemo; }
TGraphicField::TGraphicField(TComponent* AOwner) : TBlobField(AOwner) { FDataType = ftGraphic; }

namespace {

// The caller owns the returned stream and releases it by letting the pointer go out of scope. A
// missing dataset or a missing stream raises an error, so the result is never null.
std::unique_ptr<TStream> OpenBlob(TField* Field, TBlobStreamMode Mode) {
  if (Field->DataSet() == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {Field->GetDisplayName()});
  std::unique_ptr<TStream> Stream(Field->DataSet()->CreateBlobStream(Field, Mode));
  if (!Stream) DatabaseErrorFmt("Cannot open BLOB field '%s'", {Field->GetDisplayName()}, Field->DataSet());
  return Stream;
}

}  // namespace

Variant TBlobField::GetAsVariant() {
  // Asked before a stream is opened, so a null BLOB gives a null variant while an empty one gives
  // empty text or bytes.
  if (IsNull()) return Variant();
  std::unique_ptr<TStream> Stream = OpenBlob(this, bmRead);
  Variant::TBytes Bytes(static_cast<size_t>(Stream->Size()));
  Stream->Seek(0, soBeginning);
  if (!Bytes.empty()) Stream->ReadBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  if (FDataType == ftWideMemo) {
    // Wide memos hold 16-bit units.
    std::u16string Text(Bytes.size() / 2, u'\0');
    // An odd last byte is dropped: 5 bytes make 2 units, and only 4 bytes are copied.
    if (!Text.empty()) std::memcpy(Text.data(), Bytes.data(), Text.size() * 2);
    return UTF16ToUTF8(Text);
  }
  // Plain and formatted memos return their bytes as text with no conversion. The remaining BLOB
  // types return raw bytes.
  if (FDataType == ftMemo || FDataType == ftFmtMemo) return String(Bytes.begin(), Bytes.end());
  return Bytes;
}

void TBlobField::SetAsVariant(const Variant& Value) {
  if (Value.IsNull()) {
    SetData(nullptr);
    return;
  }
  Variant::TBytes Bytes;
  if (FDataType == ftWideMemo) {
    WideString Text = UTF8ToUTF16(Value.AsString());
    Bytes.resize(Text.size() * 2);
    if (!Bytes.empty()) std::memcpy(Bytes.data(), Text.data(), Bytes.size());
  } else {
    Bytes = Value.AsBytes();
  }
  // Opened only after the value has been converted, so a failed conversion leaves the BLOB alone.
  // An empty value that is not null also opens the stream but writes nothing.
  std::unique_ptr<TStream> Stream = OpenBlob(this, bmWrite);
  if (!Bytes.empty()) Stream->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
}

String TBlobField::GetAsString() {
  Variant V = GetAsVariant();
  return V.AsString();
}

// Rewinds the caller's stream first, so its content is loaded from the start wherever it stood.
// The old position is not restored.
void TBlobField::LoadFromStream(TStream& Stream) {
  std::unique_ptr<TStream> Blob = OpenBlob(this, bmWrite);
  Stream.Seek(0, soBeginning);
  Blob->CopyFrom(Stream, 0);
}

// Writes at the caller's current position without rewinding, so the BLOB can follow data already
// in that stream. An empty BLOB writes nothing.
void TBlobField::SaveToStream(TStream& Stream) {
  std::unique_ptr<TStream> Blob = OpenBlob(this, bmRead);
  Blob->Seek(0, soBeginning);
  if (Blob->Size() > 0) Stream.CopyFrom(*Blob, 0);
}

// Null and empty both give 0, and null does so without opening a stream.
int64_t TBlobField::BlobSize() {
  if (IsNull()) return 0;
  return OpenBlob(this, bmRead)->Size();
}

// ---------------------------------------------------------------------------
// TFields

TField* TFields::operator[](int Index) const {
  // Raises an error for a bad index instead of returning null, so callers can use the result
  // directly.
  if (Index < 0 || Index >= Count()) DatabaseError("Field index out of range", FDataSet);
  return FList[static_cast<size_t>(Index)];
}

// Ignores case and returns null when nothing matches. SetDataSet relies on this for its duplicate
// check, so "ID" and "id" cannot both join one dataset.
TField* TFields::FindField(const String& Name) const {
  for (TField* Field : FList)
    if (AnsiSameText(Field->FieldName, Name)) return Field;
  return nullptr;
}

// For callers that need the field to exist: a missing name raises an error, so the result is never
// null.
TField* TFields::FieldByName(const String& Name) const {
  TField* Field = FindField(Name);
  if (Field == nullptr) DatabaseErrorFmt("Field '%s' not found", {Name}, FDataSet);
  return Field;
}

// Searches by the field's own number, which is separate from its position in the list. Returns
// null when no field has it.
TField* TFields::FieldByNumber(int FieldNo) const {
  for (TField* Field : FList)
    if (Field->FieldNo() == FieldNo) return Field;
  return nullptr;
}

int TFields::IndexOf(const TField* Field) const {
  auto It = std::find(FList.begin(), FList.end(), Field);
  return It == FList.end() ? -1 : static_cast<int>(It - FList.begin());
}

// Stores the pointer without taking ownership or checking for duplicates; SetDataSet does its
// checks before calling this.
void TFields::Add(TField* Field) { FList.push_back(Field); }

// Does nothing if the field is not listed. The others keep their order, but the indexes of those
// behind it drop by one.
void TFields::Remove(TField* Field) { std::erase(FList, Field); }
