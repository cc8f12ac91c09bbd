/*
 * Reads the text form of a component tree into TDefObject records, writes such records back as
 * text, loads them into live components and describes live components as records again. TParser
 * builds the tree with one token of lookahead; TLoader walks it, creating components and running
 * their setters, and holds component references back until the tree has been read. A setter may
 * run program code that frees what is being loaded, so the loader consults TFreeWatch objects
 * after such calls and stops early. Parsing errors are raised as EReadError with a line number.
 * Embedded window texts sit in a mutex-guarded list and are found by the class name in their head.
 */
#include "platform/vcl/Definitions.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/vcl/Forms.h"
#include "platform/vcl/LabelSizing.h"
#include "platform/vcl/TypInfo.h"

// The fields are compared whatever the Kind, so two values of one Kind still differ if a field
// that Kind does not use was left with different contents.
bool TDefValue::operator==(const TDefValue& o) const {
  return Kind == o.Kind && Int == o.Int && Str == o.Str && List == o.List && Items == o.Items && Binary == o.Binary;
}

// ---------------------------------------------------------------------------
// Reading the text

namespace {

// Being noreturn lets value-returning callers such as ParseValue end in Fail without a return
// statement.
[[noreturn]] void Fail(int Line, const String& What) { throw EReadError(Format("Line %d: %s", {Line, What})); }

// Goes through UTF-16 because the conversion helper takes that. Code points from 0x10000 up need a
// surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper bits give 0xD83D and whose low ten
// bits, 0x200, give 0xDE00.
void AppendUtf8(String& s, uint32_t cp) {
  std::u16string units;
  if (cp < 0x10000) {
    units += char16_t(cp);
  } else {
    units += char16_t(0xD800 + ((cp - 0x10000) >> 10));
    units += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
  s += UTF16ToUTF8(units);
}

// Answers -1 for a character that is no hex digit; the binary reader relies on that being
// negative.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// HexDigit for every byte, for the long runs of pictures' data.
struct THexTable {
  // Indexed by unsigned byte value, so a char must be cast to unsigned char first; a negative char
  // would index before the array.
  int8_t Value[256];
  constexpr THexTable() : Value() {
    for (int c = 0; c < 256; ++c) Value[c] = int8_t(HexDigit(char(c)));
  }
};
constexpr THexTable kHex;

struct TToken {
  // tEnd is the default, so a freshly reset token already means the end of the text.
  enum TKind { tEnd, tIdent, tInteger, tString, tSymbol, tBinary } Kind = tEnd;
  String Text;  // identifier, string contents, symbol
  int64_t Int = 0;
  TBytes Binary;
  // The line the token starts on. A binary token may span many lines, and errors about its opening
  // refer back to this one.
  int Line = 1;
};

// Recursive descent over a view of the text, which is not copied and must outlive the parser. FTok
// is the current, not yet consumed token and FPos lies just behind it. Each parsing method starts
// with FTok on its first token and leaves FTok on the token after its last.
class TParser {
 public:
  // Reads the first token at once, so the constructor itself can raise EReadError on bad text.
  explicit TParser(std::string_view Text) : FText(Text) { Next(); }

  // "object Name: ClassName", the first line of an object.
  TDefObject ParseHead() {
    // Just the inline form is remembered in the result; "inherited" is accepted but reads the same
    // as "object".
    if (!IsIdent("object") && !IsIdent("inherited") && !IsIdent("inline")) Fail(FTok.Line, "'object' expected");
    TDefObject obj;
    obj.Line = FTok.Line;
    obj.Inline = IsIdent("inline");
    Next();
    obj.Name = ExpectIdent("component name");
    ExpectSymbol(":");
    obj.ClassName = ExpectIdent("class name");
    return obj;
  }

  // Properties and nested objects may be mixed in the text, but they land in separate lists, so
  // their order relative to each other is not kept. Within each list the order of the text stays.
  TDefObject ParseObject() {
    TDefObject obj = ParseHead();
    for (;;) {
      if (FTok.Kind == TToken::tEnd) Fail(FTok.Line, "'end' expected");
      if (IsIdent("end")) {
        Next();
        return obj;
      }
      if (IsIdent("object") || IsIdent("inherited") || IsIdent("inline")) {
        obj.Children.push_back(ParseObject());
        continue;
      }
      obj.Properties.push_back(ParseProperty());
    }
  }

  // Called after the outermost object, since ParseObject stops at its own "end" and does not look
  // at what follows.
  void ExpectEnd() {
    if (FTok.Kind != TToken::tEnd) Fail(FTok.Line, "Text after the last 'end'");
  }

 private:
  TDefProperty ParseProperty() {
    TDefProperty p;
    p.Line = FTok.Line;
    p.Name = ExpectIdent("property name");
    ExpectSymbol("=");
    p.Value = ParseValue();
    return p;
  }

  // The token's kind decides the value's kind. Brackets choose the compound ones: "[" a set, "(" a
  // list of strings, "<" a collection. Another symbol, or the end of the text, falls out of the
  // switch to the error at the bottom.
  TDefValue ParseValue() {
    TDefValue v;
    switch (FTok.Kind) {
      case TToken::tInteger:
        v.Kind = TDefValue::vInteger;
        v.Int = FTok.Int;
        Next();
        return v;
      case TToken::tString:
        v.Kind = TDefValue::vString;
        v.Str = ParseString();
        return v;
      case TToken::tIdent:
        v.Kind = TDefValue::vIdent;
        v.Str = FTok.Text;
        Next();
        return v;
      case TToken::tBinary:
        v.Kind = TDefValue::vBinary;
        // The bytes are moved, not copied, which is fine because Next replaces the whole token
        // right after.
        v.Binary = std::move(FTok.Binary);
        Next();
        return v;
      case TToken::tSymbol:
        if (FTok.Text == "[") {
          v.Kind = TDefValue::vSet;
          Next();
          while (!IsSymbol("]")) {
            // A comma is demanded before each element but the first, so "[a, b]" passes while "[a
            // b]" and "[a,]" fail. At the end of the text one of the two Expect calls raises, so
            // the loop cannot run on.
            if (!v.List.empty()) ExpectSymbol(",");
            v.List.push_back(ExpectIdent("set element"));
          }
          Next();
          return v;
        }
        if (FTok.Text == "(") {
          v.Kind = TDefValue::vList;
          Next();
          while (!IsSymbol(")")) {
            // List items follow one another without commas. This check also ends the loop with an
            // error when the text stops before ")".
            if (FTok.Kind != TToken::tString) Fail(FTok.Line, "String expected in list");
            v.List.push_back(ParseString());
          }
          Next();
          return v;
        }
        if (FTok.Text == "<") {
          v.Kind = TDefValue::vCollection;
          Next();
          while (!IsSymbol(">")) {
            if (!IsIdent("item")) Fail(FTok.Line, "'item' expected");
            Next();
            TDefItem item;
            // An item has no name or class, just properties up to its own "end". Its values go
            // through ParseValue again, so collections can nest.
            while (!IsIdent("end")) {
              if (FTok.Kind == TToken::tEnd) Fail(FTok.Line, "'end' expected");
              item.Properties.push_back(ParseProperty());
            }
            Next();
            v.Items.push_back(std::move(item));
          }
          Next();
          return v;
        }
        break;
      case TToken::tEnd: break;
    }
    Fail(FTok.Line, "Property value expected");
  }

  // Pieces written together ('a'#13'b') are one token; '+' joins tokens
  // (long strings broken over lines). Tokens apart are list items.
  String ParseString() {
    String s = FTok.Text;
    Next();
    // With 'ab' + 'cd' the result is "abcd" and one list item; without the plus sign ParseString
    // returns "ab" and leaves 'cd' as the next item.
    while (IsSymbol("+")) {
      Next();
      if (FTok.Kind != TToken::tString) Fail(FTok.Line, "String expected after '+'");
      s += FTok.Text;
      Next();
    }
    return s;
  }

  // Keywords are plain identifiers matched without regard to case. A quoted 'end' is a tString
  // token and is therefore not taken for the keyword.
  bool IsIdent(const char* Word) const { return FTok.Kind == TToken::tIdent && SameText(FTok.Text, Word); }
  bool IsSymbol(const char* Sym) const { return FTok.Kind == TToken::tSymbol && FTok.Text == Sym; }
  String ExpectIdent(const char* What) {
    if (FTok.Kind != TToken::tIdent) Fail(FTok.Line, Format("%s expected", {What}));
    String s = FTok.Text;
    Next();
    return s;
  }
  void ExpectSymbol(const char* Sym) {
    if (!IsSymbol(Sym)) Fail(FTok.Line, Format("'%s' expected", {Sym}));
    Next();
  }

  // Reads the token at FPos into FTok. The token is reset before the end test, so at the end of
  // the text FTok becomes tEnd and stays so however often Next is called.
  void Next() {
    SkipBlanks();
    FTok = TToken();
    FTok.Line = FLine;
    if (FPos >= FText.size()) return;
    char c = FText[FPos];
    // The character functions are undefined for negative values, hence the casts for bytes above
    // 127. Dots are part of an identifier, which makes "Font.Color" one token and one property
    // name.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t start = FPos;
      while (FPos < FText.size() && (std::isalnum(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '_' ||
                                     FText[FPos] == '.'))
        ++FPos;
      FTok.Kind = TToken::tIdent;
      FTok.Text = String(FText.substr(start, FPos - start));
      return;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '$' ||
        (c == '-' && FPos + 1 < FText.size() &&
         (std::isdigit(static_cast<unsigned char>(FText[FPos + 1])) || FText[FPos + 1] == '$'))) {
      // Takes the first character unseen, since it may be a sign or "$", then runs on over hex
      // digits even for decimal numbers. "12AB" is thus one token handed to the decimal
      // conversion, not the number 12 followed by a name.
      size_t start = FPos++;
      while (FPos < FText.size() && std::isxdigit(static_cast<unsigned char>(FText[FPos]))) ++FPos;
      String text(FText.substr(start, FPos - start));
      String num = text;
      bool neg = !num.empty() && num[0] == '-';
      if (neg) num.erase(0, 1);
      int64_t v = 0;
      bool ok = !num.empty();
      if (ok && num[0] == '$') {
        // At least one digit and at most sixteen after the "$", as many as 64 bits hold. "$1F"
        // gives 1 * 16 + 15 = 31.
        ok = num.size() > 1 && num.size() <= 17;
        for (size_t i = 1; ok && i < num.size(); ++i) v = v * 16 + HexDigit(num[i]);
      } else {
        ok = ok && TryStrToInt64(num, v);
      }
      if (!ok) Fail(FLine, Format("Invalid number %s", {text}));
      FTok.Kind = TToken::tInteger;
      FTok.Int = neg ? -v : v;
      return;
    }
    if (c == '\'' || c == '#') {
      FTok.Kind = TToken::tString;
      while (FPos < FText.size() && (FText[FPos] == '\'' || FText[FPos] == '#')) {
        if (FText[FPos] == '#') {
          size_t start = ++FPos;
          uint32_t cp = 0;
          // Stopping as soon as cp passes 0x10FFFF keeps the 32-bit sum from wrapping on a long
          // row of digits; the value is then refused below.
          while (FPos < FText.size() && std::isdigit(static_cast<unsigned char>(FText[FPos])) && cp <= 0x10FFFF)
            cp = cp * 10 + uint32_t(FText[FPos++] - '0');
          // FPos still at start means "#" had no digit behind it.
          if (FPos == start || cp > 0x10FFFF) Fail(FLine, "Invalid character code");
          AppendUtf8(FTok.Text, cp);
          continue;
        }
        ++FPos;
        for (;;) {
          // A quoted piece must close on its own line, so a forgotten quote is reported there and
          // does not swallow the lines after it.
          if (FPos >= FText.size() || FText[FPos] == '\n') Fail(FLine, "Unterminated string");
          if (FText[FPos] == '\'') {
            // Two quotes in a row stand for one quote inside the string: 'it''s' reads as it's. A
            // single quote closes the piece, and the outer loop goes on if another piece follows
            // directly.
            if (FPos + 1 < FText.size() && FText[FPos + 1] == '\'') {
              FTok.Text += '\'';
              FPos += 2;
              continue;
            }
            ++FPos;
            break;
          }
          FTok.Text += FText[FPos++];
        }
      }
      return;
    }
    if (c == '{') {
      ++FPos;
      FTok.Kind = TToken::tBinary;
      // "{#<count>:" and that many bytes as they are. The build stores the
      // long runs of the definitions it embeds in the program so; the line
      // breaks of the digits follow the bytes, so that lines count as in the file.
      size_t raw = 0;
      if (FPos < FText.size() && FText[FPos] == '#') {
        size_t digits = ++FPos;
        // At most ten digits are taken; an eleventh is then found where the colon should be and is
        // refused.
        while (FPos < FText.size() && FPos - digits < 10 && std::isdigit(static_cast<unsigned char>(FText[FPos])))
          raw = raw * 10 + size_t(FText[FPos++] - '0');
        if (FPos == digits || FPos >= FText.size() || FText[FPos] != ':') Fail(FLine, "Invalid binary data");
        // The increment steps over the colon first, so the count is compared with the bytes really
        // left. Subtracting here avoids adding an unchecked count to FPos.
        if (raw > FText.size() - ++FPos) Fail(FTok.Line, "Unterminated binary data");
        FPos += raw;
      }
      // Pictures make long runs of digits: read them straight into a buffer
      // of the most bytes they can give.
      const size_t end = FText.find('}', FPos);
      if (end == std::string_view::npos) Fail(FTok.Line, "Unterminated binary data");
      // An upper bound: two characters make at most one byte, and blanks only lower the number.
      // For "{0A 0B}" five characters lie between the braces, giving room for 5 / 2 = 2 bytes.
      // This bound is what lets the loop write through out without checks; the buffer is cut to
      // the real length afterwards.
      FTok.Binary.resize(raw + (end - FPos) / 2);
      if (raw) std::memcpy(FTok.Binary.data(), FText.data() + FPos - raw, raw);
      uint8_t* out = FTok.Binary.data() + raw;
      // The first digit of a byte still waiting for its second, or -1. It outlives blanks and line
      // breaks, so a byte's two digits may be split over lines.
      int high = -1;
      const auto* text = reinterpret_cast<const unsigned char*>(FText.data());
      for (; FPos < end; ++FPos) {
        // Whole bytes in a row, two digits at a time.
        if (high < 0)
          while (FPos + 1 < end) {
            const int h1 = kHex.Value[text[FPos]], h2 = kHex.Value[text[FPos + 1]];
            // A non-digit is -1, and or-ing with it makes the result negative, so one test covers
            // both. The pair is then left to the slower code below, which takes one character at a
            // time.
            if ((h1 | h2) < 0) break;
            *out++ = uint8_t(h1 * 16 + h2);
            FPos += 2;
          }
        if (FPos >= end) break;
        const char h = FText[FPos];
        const int d = kHex.Value[static_cast<unsigned char>(h)];
        if (d >= 0) {
          if (high < 0) {
            high = d;
          } else {
            *out++ = uint8_t(high * 16 + d);
            high = -1;
          }
        } else if (h == '\n') {
          // This loop passes over line breaks itself, without SkipBlanks, so it has to count them
          // or the lines reported later would be too low.
          ++FLine;
        } else if (h != ' ' && h != '\r' && h != '\t' && h != '\v' && h != '\f') {
          Fail(FLine, "Invalid binary data");
        }
      }
      ++FPos;  // the closing brace
      FTok.Binary.resize(size_t(out - FTok.Binary.data()));
      if (high >= 0) Fail(FLine, "Odd number of hex digits");
      return;
    }
    if (std::strchr("=:[](),<>+", c)) {
      FTok.Kind = TToken::tSymbol;
      FTok.Text = String(1, c);
      ++FPos;
      return;
    }
    Fail(FLine, Format("Unexpected character '%s'", {String(1, c)}));
  }

  // Also skips "//" comments. The line break ending a comment is left for the next turn of the
  // loop, which counts it. Quoted strings are read whole by Next, so "//" inside one is not a
  // comment.
  void SkipBlanks() {
    while (FPos < FText.size()) {
      char c = FText[FPos];
      if (c == '\n') {
        ++FLine;
        ++FPos;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++FPos;
      } else if (c == '/' && FPos + 1 < FText.size() && FText[FPos + 1] == '/') {
        while (FPos < FText.size() && FText[FPos] != '\n') ++FPos;
      } else {
        return;
      }
    }
  }

  std::string_view FText;
  size_t FPos = 0;
  int FLine = 1;
  TToken FTok;
};

// ---------------------------------------------------------------------------
// Writing the text

String QuoteString(const String& S) {
  // The loop would yield nothing for an empty string, and the reader needs a token there.
  if (S.empty()) return "''";
  String out;
  bool inQuote = false;
  for (char c : S) {
    auto u = static_cast<unsigned char>(c);
    // Control characters are written as codes outside the quotes, because the reader refuses a
    // line break inside them. An a, a line feed and a b come out as 'a'#10'b', with no blanks
    // between, so they read back as a single token. Bytes above 127 stay as they are, within the
    // quotes.
    if (u < 32 || u == 127) {
      if (inQuote) out += '\'';
      inQuote = false;
      out += '#' + IntToStr(u);
    } else {
      if (!inQuote) out += '\'';
      inQuote = true;
      out += c;
      if (c == '\'') out += '\'';
    }
  }
  if (inQuote) out += '\'';
  return out;
}

// Declared ahead because a collection's items hold properties and these hold values, so the two
// writers call each other.
void WriteValue(String& out, const TDefValue& v, const String& indent);

void WriteProperties(String& out, const std::vector<TDefProperty>& props, const String& indent) {
  for (const TDefProperty& p : props) {
    out += indent + p.Name + " = ";
    WriteValue(out, p.Value, indent);
    out += '\n';
  }
}

void WriteValue(String& out, const TDefValue& v, const String& indent) {
  switch (v.Kind) {
    case TDefValue::vInteger: out += IntToStr(v.Int); break;
    case TDefValue::vString: out += QuoteString(v.Str); break;
    case TDefValue::vIdent: out += v.Str; break;
    case TDefValue::vSet:
      out += '[';
      for (size_t i = 0; i < v.List.size(); ++i) out += (i ? ", " : "") + v.List[i];
      out += ']';
      break;
    case TDefValue::vList:
      out += '(';
      // Each string stands on its own line with no plus sign, which is how the reader tells
      // separate items from parts of one string.
      for (const String& s : v.List) out += '\n' + indent + "  " + QuoteString(s);
      out += ')';
      break;
    case TDefValue::vCollection:
      out += '<';
      for (const TDefItem& item : v.Items) {
        out += '\n' + indent + "  item\n";
        WriteProperties(out, item.Properties, indent + "    ");
        out += indent + "  end";
      }
      out += '>';
      break;
    case TDefValue::vBinary: {
      static const char digits[] = "0123456789ABCDEF";
      out += '{';
      for (size_t i = 0; i < v.Binary.size(); ++i) {
        // Starts a new line before every 32 bytes, the first included, so a full line has 64
        // digits. Empty data gives "{}", which the reader accepts as zero bytes.
        if (i % 32 == 0) out += '\n' + indent + "  ";
        out += digits[v.Binary[i] >> 4];
        out += digits[v.Binary[i] & 15];
      }
      out += '}';
      break;
    }
  }
}

// Writes properties before children, the order in which the loader applies them too. An object
// read as "inherited" is written as "object".
void WriteObject(String& out, const TDefObject& obj, const String& indent) {
  out += indent + (obj.Inline ? "inline " : "object ") + obj.Name + ": " + obj.ClassName + '\n';
  WriteProperties(out, obj.Properties, indent + "  ");
  for (const TDefObject& child : obj.Children) WriteObject(out, child, indent + "  ");
  out += indent + "end\n";
}

}  // namespace

TDefObject ParseDefinition(std::string_view Text) {
  // Parses the whole text before returning, so a syntax error anywhere gives no partial tree.
  TParser parser(Text);
  TDefObject obj = parser.ParseObject();
  parser.ExpectEnd();
  return obj;
}

String WriteDefinition(const TDefObject& Object) {
  String out;
  WriteObject(out, Object, "");
  return out;
}

// ---------------------------------------------------------------------------
// Handlers

const std::any* THandlerRegistry::Find(const String& Name) const {
  // Names are looked up in upper case, which makes them case-insensitive. The result points into
  // the registry's own map, and null means that no handler has the name.
  auto it = FHandlers.find(UpperCase(Name));
  return it == FHandlers.end() ? nullptr : &it->second.second;
}

String THandlerRegistry::BoundName(TObject* Instance, const String& Event) const {
  // The key is the object's address with the event's name, so an event of a sub-object is found
  // under the sub-object and not under its component. An empty result means no name is known.
  auto it = FBound.find({Instance, UpperCase(Event)});
  return it == FBound.end() ? String() : it->second;
}

// ---------------------------------------------------------------------------
// Loading into components

namespace {

// A component reference put aside by ApplyValue. Instance is the object that holds the property,
// which for a dotted name is the sub-object and not the component.
struct TFixup {
  TObject* Instance;
  const TPropInfo* Info;
  String Name;
  int Line;
  // The instance may be freed by a later setter before the references are set.
  std::unique_ptr<TFreeWatch> Watch;
};

// Bytes read as a memory stream where they lie: the stream holds them while
// it lives and then gives them back.
class TLentBytes : public TMemoryStream {
 public:
  // Swapping exchanges the buffers without copying bytes. Bytes must outlive the stream, and its
  // contents are not in place until the destructor swaps them back, which also happens when the
  // reader raises.
  explicit TLentBytes(TBytes& Bytes) : FOwner(Bytes) { FData.swap(Bytes); }
  ~TLentBytes() override { FData.swap(FOwner); }
  // A second stream over the same owner would swap again on its destruction and mix up the
  // buffers.
  TLentBytes(const TLentBytes&) = delete;
  TLentBytes& operator=(const TLentBytes&) = delete;

 private:
  TBytes& FOwner;
};

// Serves one load. The components it creates are owned by FRoot, and the references met at any
// depth gather in FFixups until the tree is done.
class TLoader {
 public:
  // OwnsDefinition: the definition is the loader's caller's own, not const,
  // and its bytes may be lent to the readers of pictures.
  TLoader(TComponent* Root, THandlerRegistry* Handlers, bool OwnsDefinition = false)
      : FRoot(Root), FHandlers(Handlers), FOwnsDefinition(OwnsDefinition) {}

  void Load(const TDefObject& Def) {
    // The root gets no parent control here, so its present parent stays. References are resolved
    // just when the root outlived its reading.
    if (LoadObject(FRoot, Def, nullptr)) ResolveFixups();
  }

  // A property's setter runs the program's code (an event bound a line before, a window made
  // again), which may free the instance: its reading stops there, with no further property, no
  // child and no end of its reading. Answers whether Instance lives.
  [[nodiscard]] bool LoadObject(TComponent* Instance, const TDefObject& Def, TWinControl* ParentControl) {
    const TFreeWatch self(Instance);
    BeginLabelReading(Instance);
    try {
      LoadProperties(Instance, Def, ParentControl, self);
    } catch (...) {
      // The label reading begun above is closed on failure as well, with false, unless the
      // instance no longer exists to be passed on.
      if (!self.Gone()) EndLabelReading(Instance, false);
      throw;
    }
    if (self.Gone()) return false;
    EndLabelReading(Instance, true);
    return true;
  }

  void LoadProperties(TComponent* Instance, const TDefObject& Def, TWinControl* ParentControl, const TFreeWatch& Self) {
    if (auto* control = dynamic_cast<TControl*>(Instance); control && ParentControl && control != ParentControl) {
      // The parent is set before the properties, so their setters already run on a control in its
      // place.
      control->SetParent(ParentControl);
      if (Self.Gone()) return;
    }
    auto* asParent = dynamic_cast<TWinControl*>(Instance);
    // Children are laid out once, at their designed sizes, after everything is read.
    if (asParent) asParent->DisableAlign();
    for (const TDefProperty& p : Def.Properties) {
      Apply(Instance, p);
      if (Self.Gone()) return;
    }
    for (const TDefObject& child : Def.Children) {
      // A component the inline host's own definition made: the block changes it.
      if (Def.Inline && dynamic_cast<TDefinitionHost*>(Instance))
        if (TComponent* own = Instance->FindComponent(child.Name)) {
          // Its reading may free this instance too, whether or not the component itself lives.
          if (!LoadObject(own, child, nullptr) || Self.Gone()) {
            if (Self.Gone()) return;
          }
          continue;
        }
      const TRegisteredClass* cls = FindClassInfo(child.ClassName);
      if (!cls || !cls->Create) Fail(child.Line, Format("Class %s not found", {child.ClassName}));
      // Owned by the root whatever it is nested in, which is what lets ResolveFixups find it with
      // FRoot->FindComponent.
      TComponent* c = cls->Create(FRoot);
      Guard(child.Line, [&] { c->SetName(child.Name); });
      if (!dynamic_cast<TControl*>(c)) Guard(child.Line, [&] { c->SetParentComponent(Instance); });
      if (child.Inline) {
        auto* host = dynamic_cast<TDefinitionHost*>(c);
        if (!host || !host->HasOwnDefinition()) Fail(child.Line, Format("Class %s cannot be inline", {child.ClassName}));
        const TFreeWatch made(c);
        // The host's own components must exist before the block is read, since the block's
        // children are matched against them by name.
        Guard(child.Line, [&] { host->LoadOwnDefinition(); });
        if (Self.Gone()) return;
        if (made.Gone()) continue;
      }
      // A child's reading may free this instance too (its setter's event frees the form), whether or
      // not the child itself lives.
      if (!LoadObject(c, child, asParent ? asParent : ParentControl) || Self.Gone()) {
        if (Self.Gone()) return;
      }
    }
    if (asParent) asParent->EnableAlign();
  }

  void ResolveFixups() {
    // Setting a reference runs its setter, which may free the root or an instance still to be set.
    const TFreeWatch root(FRoot);
    for (const TFixup& f : FFixups) {
      if (root.Gone()) return;
      if (f.Watch->Gone()) continue;
      // The root is compared first because FindComponent searches the components the root owns,
      // and the root is not one of them.
      TComponent* c = SameText(FRoot->GetName(), f.Name) ? FRoot : FRoot->FindComponent(f.Name);
      if (!c) Fail(f.Line, Format("Component %s not found for property %s", {f.Name, f.Info->Name}));
      Guard(f.Line, [&] { f.Info->SetComponent(f.Instance, c); });
    }
  }

 private:
  template <class F>
  static void Guard(int Line, F&& Action) {
    try {
      // An EReadError passes through unchanged, so the innermost line wins: a bad property inside
      // a collection item is reported at its own line, not at that of the collection. Other
      // Exceptions become an EReadError with the line given here. The catch order matters for
      // this.
      Action();
    } catch (const EReadError&) {
      throw;
    } catch (const Exception& e) {
      Fail(Line, e.Message);
    }
  }

  void Apply(TObject* Instance, const TDefProperty& p) {
    Guard(p.Line, [&] { ApplyValue(Instance, p); });
  }

  [[noreturn]] static void BadValue(const TDefProperty& p) {
    Fail(p.Line, Format("Invalid value for property %s", {p.Name}));
  }

  void ApplyValue(TObject* Instance, const TDefProperty& p) {
    const TDefValue& v = p.Value;
    TPropTarget t{nullptr, nullptr};
    // Pictures are stored under "<Picture>.Data" and string lists under "<Lines>.Strings".
    String path = p.Name;
    auto strip = [&path](std::string_view suffix) {
      // The size must exceed the suffix, so a property called just ".Data" is not cut down to
      // nothing. "Picture.Data" becomes "Picture". The value's kind is tested first, so a string
      // property that really ends in ".Strings" keeps its full name.
      if (path.size() > suffix.size() && SameText(std::string_view(path).substr(path.size() - suffix.size()), suffix))
        path.resize(path.size() - suffix.size());
    };
    if (v.Kind == TDefValue::vBinary) strip(".Data");
    if (v.Kind == TDefValue::vList) strip(".Strings");
    t = ResolvePropPath(Instance, path);
    const TPropInfo& info = *t.Info;
    // The property's kind decides which value kinds are acceptable; a mismatch ends in BadValue
    // before a setter runs.
    switch (info.Kind) {
      case pkInteger:
        if (v.Kind != TDefValue::vInteger) BadValue(p);
        info.SetOrd(t.Instance, v.Int);
        return;
      case pkBoolean:
        if (v.Kind != TDefValue::vIdent || (!SameText(v.Str, "True") && !SameText(v.Str, "False"))) BadValue(p);
        info.SetOrd(t.Instance, SameText(v.Str, "True") ? 1 : 0);
        return;
      case pkEnumeration:
        if (v.Kind != TDefValue::vIdent) BadValue(p);
        info.SetOrd(t.Instance, IdentToOrd(info, v.Str));
        return;
      case pkSet: {
        if (v.Kind != TDefValue::vSet) BadValue(p);
        int64_t bits = 0;
        // Each identifier's ordinal is its bit number: elements with ordinals 0 and 2 give 1 | 4 =
        // 5.
        for (const String& ident : v.List) bits |= int64_t(1) << IdentToOrd(info, ident);
        info.SetOrd(t.Instance, bits);
        return;
      }
      case pkColor: {
        int32_t c = 0;
        // Narrowed to 32 bits, so the unsigned and the signed spelling of a colour agree:
        // $FF000008 and -16777208 both give -16777208.
        if (v.Kind == TDefValue::vInteger) c = static_cast<int32_t>(v.Int);
        else if (v.Kind != TDefValue::vIdent || !IdentToColor(v.Str, c)) BadValue(p);
        info.SetOrd(t.Instance, c);
        return;
      }
      case pkString:
        if (v.Kind != TDefValue::vString) BadValue(p);
        info.SetStr(t.Instance, v.Str);
        return;
      case pkStrings: {
        if (v.Kind != TDefValue::vList) BadValue(p);
        // The cast is unchecked, so a property declared as pkStrings must hand out a TStrings;
        // collections and pictures below depend on their kinds in the same way. Clearing first
        // makes the definition replace the lines already there.
        auto* strings = static_cast<TStrings*>(info.GetObject(t.Instance));
        strings->Clear();
        for (const String& s : v.List) strings->Add(s);
        return;
      }
      case pkCollection: {
        if (v.Kind != TDefValue::vCollection) BadValue(p);
        auto* collection = static_cast<TCollection*>(info.GetObject(t.Instance));
        collection->Clear();
        // An item's setter may free the item or the whole collection with its owner.
        const TFreeWatch list(collection->Lifetime());
        for (const TDefItem& item : v.Items) {
          TCollectionItem* added = collection->Add();
          const TFreeWatch kept(added->Lifetime());
          for (const TDefProperty& ip : item.Properties) {
            Apply(added, ip);
            if (list.Gone()) return;
            if (kept.Gone()) break;
          }
        }
        return;
      }
      case pkPicture: {
        if (v.Kind != TDefValue::vBinary) BadValue(p);
        // A definition the loader read itself lends its bytes to the stream
        // rather than have them copied (pictures are the bulk of a definition).
        std::optional<TLentBytes> lent;
        std::optional<TMemoryStream> copy;
        TMemoryStream* stream = nullptr;
        if (FOwnsDefinition) {
          // Casting const away is allowed because FOwnsDefinition promises that the definition was
          // not created const. Passing true for a caller's const object would break that.
          stream = &lent.emplace(const_cast<TBytes&>(v.Binary));
        } else {
          stream = &copy.emplace();
          if (!v.Binary.empty()) stream->WriteBuffer(v.Binary.data(), static_cast<int64_t>(v.Binary.size()));
          // Writing leaves the position at the end, and the picture has to read from the start.
          stream->SetPosition(0);
        }
        // A picture names its graphic's class; a bitmap property (a glyph) holds the bitmap alone.
        TPersistent* target = info.GetObject(t.Instance);
        if (auto* graphic = dynamic_cast<TGraphic*>(target)) graphic->ReadData(*stream);
        else static_cast<TPicture*>(target)->ReadData(*stream);
        return;
      }
      case pkComponent:
        if (v.Kind != TDefValue::vIdent) BadValue(p);
        // Resolved once every component exists: references may point forward.
        FFixups.push_back({t.Instance, &info, v.Str, p.Line, std::make_unique<TFreeWatch>(t.Instance->Lifetime())});
        return;
      case pkEvent: {
        if (v.Kind != TDefValue::vIdent) BadValue(p);
        // Without a registry no name can be found, so a definition that binds an event then fails
        // to load.
        const std::any* handler = FHandlers ? FHandlers->Find(v.Str) : nullptr;
        if (!handler) Fail(p.Line, Format("Handler %s not found", {v.Str}));
        try {
          info.SetEvent(t.Instance, *handler);
        } catch (const std::bad_any_cast&) {
          Fail(p.Line, Format("Handler %s does not fit event %s", {v.Str, info.Name}));
        }
        // Reported after the event was set, so a handler that did not fit is not recorded as
        // bound.
        FHandlers->Bound(t.Instance, info.Name, v.Str);
        return;
      }
      case pkDefined:
        info.ReadDefined(t.Instance, v);
        return;
      // A sub-object cannot be given a value as a whole; its properties are set one by one through
      // dotted names such as "Font.Color".
      case pkClass: BadValue(p);
    }
  }

  TComponent* FRoot;
  THandlerRegistry* FHandlers;
  bool FOwnsDefinition;
  std::vector<TFixup> FFixups;
};

// Properties of Instance as definition entries; Prefix names a sub-object.
void DescribeProperties(TObject* Instance, const String& Prefix, const THandlerRegistry* Handlers,
                        std::vector<TDefProperty>& Out) {
  for (const TPropInfo* info : GetPropList(Instance)) {
    // In this loop "continue" leaves the property out and "break" goes on to store the entry.
    // Empty lists, collections and pictures and null references are left out, so loading the
    // result leaves such properties as they were.
    if (!info->Stored) continue;
    TDefProperty p;
    p.Name = Prefix + info->Name;
    TDefValue& v = p.Value;
    switch (info->Kind) {
      // Sets no Kind and so depends on the one a new TDefValue starts with; the numeric form of a
      // colour below does the same.
      case pkInteger: v.Int = info->GetOrd(Instance); break;
      case pkBoolean:
        v.Kind = TDefValue::vIdent;
        v.Str = info->GetOrd(Instance) ? "True" : "False";
        break;
      case pkEnumeration: {
        int64_t ord = info->GetOrd(Instance);
        // An ordinal without an identifier has no spelling in the text, so the property is
        // skipped.
        if (ord < 0 || size_t(ord) >= info->Idents.size()) continue;
        v.Kind = TDefValue::vIdent;
        v.Str = info->Idents[size_t(ord)];
        break;
      }
      case pkSet: {
        v.Kind = TDefValue::vSet;
        int64_t bits = info->GetOrd(Instance);
        for (size_t i = 0; i < info->Idents.size() && i < 32; ++i)
          if (bits & (int64_t(1) << i)) v.List.push_back(info->Idents[i]);
        break;
      }
      case pkColor: {
        auto c = static_cast<int32_t>(info->GetOrd(Instance));
        if (ColorToIdent(c, v.Str)) v.Kind = TDefValue::vIdent;
        else v.Int = c;
        break;
      }
      case pkString:
        v.Kind = TDefValue::vString;
        v.Str = info->GetStr(Instance);
        break;
      case pkClass:
        // The sub-object's properties go straight into Out under a longer prefix, "Font." for
        // example, and the sub-object gets no entry of its own.
        if (TPersistent* sub = info->GetObject(Instance)) DescribeProperties(sub, p.Name + ".", Handlers, Out);
        continue;
      case pkStrings: {
        auto* strings = static_cast<TStrings*>(info->GetObject(Instance));
        if (strings->Count() == 0) continue;
        v.Kind = TDefValue::vList;
        for (int i = 0; i < strings->Count(); ++i) v.List.push_back(strings->Strings(i));
        // Adds the suffix that ApplyValue strips again; pictures get ".Data" likewise.
        p.Name += ".Strings";
        break;
      }
      case pkCollection: {
        auto* collection = static_cast<TCollection*>(info->GetObject(Instance));
        if (collection->Count() == 0) continue;
        v.Kind = TDefValue::vCollection;
        for (int i = 0; i < collection->Count(); ++i) {
          TDefItem item;
          // The prefix starts empty again because an item's properties are named relative to the
          // item.
          DescribeProperties(collection->Items(i), "", Handlers, item.Properties);
          v.Items.push_back(std::move(item));
        }
        break;
      }
      case pkPicture: {
        TPersistent* target = info->GetObject(Instance);
        TMemoryStream stream;
        if (auto* graphic = dynamic_cast<TGraphic*>(target)) {
          if (graphic->Empty()) continue;
          graphic->WriteData(stream);
        } else {
          auto* picture = static_cast<TPicture*>(target);
          if (!picture->Graphic() || picture->Graphic()->Empty()) continue;
          picture->WriteData(stream);
        }
        v.Kind = TDefValue::vBinary;
        v.Binary = stream.Bytes();
        p.Name += ".Data";
        break;
      }
      case pkComponent: {
        TComponent* c = info->GetComponent(Instance);
        if (!c) continue;
        v.Kind = TDefValue::vIdent;
        v.Str = c->GetName();
        break;
      }
      case pkEvent:
        if (!Handlers) continue;
        v.Str = Handlers->BoundName(Instance, info->Name);
        if (v.Str.empty()) continue;
        v.Kind = TDefValue::vIdent;
        break;
      case pkDefined:
        if (!info->WriteDefined(Instance, v)) continue;
        break;
    }
    Out.push_back(std::move(p));
  }
}

String BareClassName(TObject* Instance) {
  String name = Instance->ClassName();
  // The last "::" counts, so "Main::TForm1" gives "TForm1", and a name without one is returned
  // whole.
  size_t colon = name.rfind("::");
  return colon == String::npos ? name : name.substr(colon + 2);
}

TDefObject DescribeOne(TComponent* Root, TComponent* C, const THandlerRegistry* Handlers) {
  TDefObject obj;
  obj.Name = C->GetName();
  const TRegisteredClass* cls = FindClassInfo(C);
  // The root goes by its bare run-time class name. Other components go by the registered name,
  // which is the one the loader looks up to create them.
  obj.ClassName = C == Root || !cls ? BareClassName(C) : cls->ClassName;
  if (auto* host = dynamic_cast<TDefinitionHost*>(C); host && C != Root) obj.Inline = host->HasOwnDefinition();
  std::vector<TDefProperty> props;
  DescribeProperties(C, "", Handlers, props);
  for (TDefProperty& p : props)
    if (!SameText(p.Name, "Name")) obj.Properties.push_back(std::move(p));  // the header carries it
  // Owned components nest under the control they sit on; others under the root.
  for (int i = 0; i < Root->ComponentCount(); ++i) {
    TComponent* owned = Root->Components(i);
    auto* control = dynamic_cast<TControl*>(owned);
    TComponent* container = control && control->Parent() ? control->Parent() : Root;
    if (!control && owned->GetParentComponent()) container = owned->GetParentComponent();
    // A container the root does not own, such as a control inside an inline host, would not be
    // described itself, so its components go under the root. The root passes this test unchanged.
    if (container->Owner() != Root) container = Root;
    if (container == C) obj.Children.push_back(DescribeOne(Root, owned, Handlers));
  }
  return obj;
}

std::mutex& EmbeddedLock() {
  // Statics inside functions are made on first use, so a registration that runs during another
  // file's static initialisation finds the lock and the list ready.
  static std::mutex m;
  return m;
}
std::vector<std::string_view>& Embedded() {
  static std::vector<std::string_view> list;
  return list;
}

}  // namespace

void LoadDefinition(TComponent* Root, const TDefObject& Object, THandlerRegistry* Handlers) {
  // The caller's definition is const, so the loader copies picture bytes and the same object can
  // be loaded again.
  TLoader(Root, Handlers).Load(Object);
}

void LoadDefinition(TComponent* Root, std::string_view Text, THandlerRegistry* Handlers) {
  // A syntax error is raised here, before Root has been touched. An error while loading can leave
  // Root partly filled.
  TDefObject object = ParseDefinition(Text);  // not const: its pictures' bytes are lent
  TLoader(Root, Handlers, true).Load(object);
}

TDefObject DescribeComponent(TComponent* Root, const THandlerRegistry* Handlers) {
  return DescribeOne(Root, Root, Handlers);
}

void RegisterWindowDefinition(std::string_view Text) {
  std::lock_guard lock(EmbeddedLock());
  // Stores the view and not the characters, so the text must stay in memory for as long as
  // definitions are looked up.
  Embedded().push_back(Text);
}

std::string_view FindWindowDefinition(const String& ClassName) {
  std::lock_guard lock(EmbeddedLock());
  // Only each text's first line is read: the whole text is read once, by whoever loads it.
  for (std::string_view text : Embedded())
    if (SameText(TParser(text).ParseHead().ClassName, ClassName)) return text;
  return {};
}

std::string_view RegisteredWindowDefinition(const String& ClassName) {
  const std::string_view text = FindWindowDefinition(ClassName);
  // An empty view is how FindWindowDefinition reports that it found nothing; here that becomes an
  // error for callers that need the definition.
  if (text.empty()) throw EReadError(Format("No window definition for class %s", {ClassName}));
  return text;
}
