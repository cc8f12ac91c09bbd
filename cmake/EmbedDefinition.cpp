// EmbedDefinition <definition> <source.cpp>
// Writes a source that registers the window definition's text when the
// program starts. Binary data written over several lines of hex digits
// ("Picture.Data = {" to "}") is stored as the bytes themselves, "{#<count>:"
// and the bytes, followed by the block's line breaks: the reader takes the
// bytes as they are instead of reading twice as many digits at start-up.
// A block with anything but digits and blanks in it stays as written, for
// the reader to report.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

int HexValue(char c) {
  int value = -1;
  std::from_chars(&c, &c + 1, value, 16);
  return value;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '.'; }

// Where the line from Start opens a block of binary data on its own
// ("  Glyph.Data = {" and nothing after the brace), the brace's position;
// npos otherwise. Strings never span lines, so such a line is never inside one.
size_t BlockOpening(const std::string& Text, size_t Start) {
  size_t i = Start;
  while (i < Text.size() && IsBlank(Text[i])) ++i;
  if (i >= Text.size() || !IsIdentStart(Text[i])) return std::string::npos;
  while (i < Text.size() && IsIdentChar(Text[i])) ++i;
  while (i < Text.size() && IsBlank(Text[i])) ++i;
  if (i >= Text.size() || Text[i] != '=') return std::string::npos;
  ++i;
  while (i < Text.size() && IsBlank(Text[i])) ++i;
  if (i >= Text.size() || Text[i] != '{') return std::string::npos;
  const size_t brace = i++;
  while (i < Text.size() && IsBlank(Text[i])) ++i;
  return i < Text.size() && Text[i] == '\n' ? brace : std::string::npos;
}

// The block's bytes and line breaks, or false when it holds anything else.
bool ReadBlock(const std::string& Text, size_t From, size_t To, std::string& Bytes, size_t& LineBreaks) {
  int high = -1;
  for (size_t i = From; i < To; ++i) {
    const char c = Text[i];
    if (const int d = HexValue(c); d >= 0) {
      if (high < 0) {
        high = d;
      } else {
        Bytes += char(high * 16 + d);
        high = -1;
      }
    } else if (c == '\n') {
      ++LineBreaks;
    } else if (!IsBlank(c)) {
      return false;
    }
  }
  return high < 0;
}

std::string Compact(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  size_t pos = 0;
  while (pos < Text.size()) {
    size_t eol = Text.find('\n', pos);
    eol = eol == std::string::npos ? Text.size() : eol + 1;
    const size_t brace = BlockOpening(Text, pos);
    const size_t close = brace == std::string::npos ? std::string::npos : Text.find('}', brace);
    std::string bytes;
    size_t breaks = 0;
    if (close == std::string::npos || !ReadBlock(Text, brace + 1, close, bytes, breaks)) {
      out.append(Text, pos, eol - pos);
      pos = eol;
      continue;
    }
    out.append(Text, pos, brace + 1 - pos);
    out += '#' + std::to_string(bytes.size()) + ':';
    out += bytes;
    out.append(breaks, '\n');
    pos = close;  // the closing brace and the rest of its line as written
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: EmbedDefinition <definition> <source.cpp>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "EmbedDefinition: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string text = Compact(std::string(std::istreambuf_iterator<char>(in), {}));
  std::string src = std::string("// Generated from ") + argv[1] +
                    "; do not edit.\n#include \"platform/vcl/Definitions.h\"\n\nnamespace {\nconst unsigned char kText[] = {\n";
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    src += "0x";
    src += digits[b >> 4];
    src += digits[b & 15];
    src += i % 16 == 15 ? ",\n" : ",";
  }
  src +=
      "0};\nstruct Registrar {\n"
      "  Registrar() { RegisterWindowDefinition(std::string_view(reinterpret_cast<const char*>(kText), sizeof(kText) - 1)); }\n"
      "} registrar;\n}  // namespace\n";
  std::ofstream out(argv[2], std::ios::binary);
  out << src;
  out.close();
  if (!out) {
    std::fprintf(stderr, "EmbedDefinition: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
