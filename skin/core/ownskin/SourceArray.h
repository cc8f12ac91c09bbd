#pragma once
// Bytes written into a generated source, for the build-time makers of
// pictures the library embeds (MakeOwnSkin, MakeGlyphPictures).

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ownskin {

// "const unsigned char <Name>[] = {...};" and "const unsigned long <Name>Size = <count>;".
inline void WriteArray(std::ostream& Out, const std::string& Name, const std::vector<uint8_t>& Data) {
  Out << "const unsigned char " << Name << "[] = {";
  for (size_t i = 0; i < Data.size(); ++i) Out << (i % 24 ? "" : "\n  ") << unsigned(Data[i]) << ",";
  Out << "\n};\nconst unsigned long " << Name << "Size = " << Data.size() << ";\n";
}

}  // namespace ownskin
