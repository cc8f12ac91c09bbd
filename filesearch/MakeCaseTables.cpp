// Asks the UTF-8 C locale at build time how every UTF-16 unit folds and
// whether it is a word character, and writes the content search's tables as
// constants of the program:  MakeCaseTables <generated source>
// The program reads them where they lie: nothing to ask or fill at start.

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: MakeCaseTables <generated source>\n");
    return 2;
  }
  locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!loc) {
    std::fprintf(stderr, "MakeCaseTables: no C.UTF-8 locale to read the tables from\n");
    return 1;
  }
  std::string lower, delimiters;
  for (int c = 0; c < 65536; ++c) {
    // Surrogates are no word characters and keep their case; a unit whose
    // lower case lies outside the plane or is a surrogate keeps its own.
    uint16_t l = static_cast<uint16_t>(c);
    bool alnum = false;
    if (c < 0xD800 || c > 0xDFFF) {
      const wint_t w = towlower_l(static_cast<wint_t>(c), loc);
      if (w < 0x10000 && !(w >= 0xD800 && w <= 0xDFFF)) l = static_cast<uint16_t>(w);
      alnum = iswalnum_l(static_cast<wint_t>(c), loc) != 0;
    }
    const char* sep = c % 32 ? "," : ",\n ";
    lower += (c ? sep : "\n ") + std::to_string(l);
    delimiters += (c ? sep : "\n ") + std::string(alnum ? "0" : "1");
  }
  freelocale(loc);
  std::ofstream out(argv[1]);
  out << "// Made by MakeCaseTables at build time from the UTF-8 C locale.\n"
         "#include \"filesearch/FindFileTables.h\"\n\n"
         "constexpr std::array<uint16_t, 65536> kWideLower = {{"
      << lower << "}};\n\nconstexpr std::array<uint8_t, 65536> kWideDelimiters = {{" << delimiters << "}};\n";
  if (!out) {
    std::fprintf(stderr, "MakeCaseTables: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
