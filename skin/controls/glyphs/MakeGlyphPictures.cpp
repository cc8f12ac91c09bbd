// Draws the edit buttons' glyphs and the shell's item pictures at build time
// and writes them as PNG files embedded in a generated source:
//   MakeGlyphPictures <generated source>
// The program takes the files as they are: nothing to draw or encode at start.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "skin/core/ownskin/PngWrite.h"
#include "skin/core/ownskin/SourceArray.h"

namespace {

// Pixels 0xAARRGGBB, rows top first.
struct TGlyphSheet {
  int W, H;
  std::vector<uint32_t> Px;
  TGlyphSheet(int AW, int AH) : W(AW), H(AH), Px(size_t(AW) * size_t(AH), 0) {}
  void Fill(int X0, int Y0, int X1, int Y1, uint32_t C) {
    for (int y = std::max(0, Y0); y < std::min(H, Y1); ++y)
      for (int x = std::max(0, X0); x < std::min(W, X1); ++x) Px[size_t(y) * size_t(W) + size_t(x)] = C;
  }
  void Frame(int X0, int Y0, int X1, int Y1, uint32_t C) {
    Fill(X0, Y0, X1, Y0 + 1, C);
    Fill(X0, Y1 - 1, X1, Y1, C);
    Fill(X0, Y0, X0 + 1, Y1, C);
    Fill(X1 - 1, Y0, X1, Y1, C);
  }
};

constexpr uint32_t kInk[2] = {0xFF4E5964, 0xFF2A6FC4};  // normal, hot
constexpr uint32_t kPaper = 0xFFFDFDFD, kFolderBody = 0xFFE8C25A, kFolderTab = 0xFFD4A73C;

// One 24 x 24 state at X of the picture.
void DrawEditGlyph(TGlyphSheet& P, const std::string& Kind, int X, uint32_t Ink) {
  if (Kind == "SF") {  // a page with a folded corner and an arrow out of it
    P.Fill(X + 6, 4, X + 16, 20, kPaper);
    P.Frame(X + 6, 4, X + 16, 20, Ink);
    P.Fill(X + 13, 4, X + 16, 7, Ink);
    P.Fill(X + 12, 13, X + 21, 15, Ink);
    P.Fill(X + 18, 11, X + 20, 17, Ink);
  } else if (Kind == "SR") {  // a folder
    P.Fill(X + 3, 6, X + 10, 9, kFolderTab);
    P.Fill(X + 3, 8, X + 21, 19, kFolderBody);
    P.Frame(X + 3, 8, X + 21, 19, Ink);
  } else if (Kind == "SD") {  // a calendar leaf: a band and a grid of days
    P.Fill(X + 4, 5, X + 20, 20, kPaper);
    P.Frame(X + 4, 5, X + 20, 20, Ink);
    P.Fill(X + 4, 5, X + 20, 9, Ink);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) P.Fill(X + 6 + 4 * c, 11 + 3 * r, X + 8 + 4 * c, 13 + 3 * r, Ink);
  } else if (Kind == "SE") {  // three dots
    for (int i = 0; i < 3; ++i) P.Fill(X + 6 + 5 * i, 14, X + 9 + 5 * i, 17, Ink);
  } else if (Kind == "SC") {  // a calculator: a display and keys
    P.Fill(X + 6, 3, X + 18, 21, kPaper);
    P.Frame(X + 6, 3, X + 18, 21, Ink);
    P.Fill(X + 8, 5, X + 16, 9, Ink);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) P.Fill(X + 8 + 3 * c, 11 + 3 * r, X + 10 + 3 * c, 13 + 3 * r, Ink);
  }
}

// The two states (normal, hot) of an edit button's glyph side by side.
TGlyphSheet EditButtonSheet(const std::string& Kind) {
  TGlyphSheet p(48, 24);
  for (int state = 0; state < 2; ++state) DrawEditGlyph(p, Kind, 24 * state, kInk[state]);
  return p;
}

TGlyphSheet ShellItemSheet(bool Folder) {
  TGlyphSheet p(16, 16);
  if (Folder) {
    p.Fill(1, 2, 7, 5, kFolderTab);
    p.Fill(1, 4, 15, 14, kFolderBody);
    p.Frame(1, 4, 15, 14, kInk[0]);
  } else {
    p.Fill(3, 1, 13, 15, kPaper);
    p.Frame(3, 1, 13, 15, kInk[0]);
    p.Fill(10, 1, 13, 4, kInk[0]);
    for (int y = 6; y < 13; y += 2) p.Fill(5, y, 11, y + 1, 0xFF9AA4AE);
  }
  return p;
}

void WritePicture(std::ofstream& out, const std::string& name, const TGlyphSheet& p) {
  ownskin::WriteArray(out, "k" + name, ownskin::EncodePng(p.W, p.H, p.Px));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: MakeGlyphPictures <generated source>\n");
    return 2;
  }
  std::ofstream out(argv[1]);
  out << "// Made by MakeGlyphPictures at build time.\n#include \"skin/controls/glyphs/GlyphPictures.h\"\n\nnamespace {\n";
  // Every kind an edit button knows, then the empty picture of any other.
  const std::vector<std::string> kinds = {"SF", "SR", "SD", "SE", "SC", ""};
  for (const std::string& kind : kinds) WritePicture(out, "Edit" + kind, EditButtonSheet(kind));
  WritePicture(out, "File", ShellItemSheet(false));
  WritePicture(out, "Folder", ShellItemSheet(true));
  out << "}  // namespace\n\nconst TGlyphPicture kEditButtonPictures[" << kinds.size() << "] = {\n";
  for (const std::string& kind : kinds) out << "    {\"" << kind << "\", kEdit" << kind << ", kEdit" << kind << "Size},\n";
  out << "};\nconst TGlyphPicture kShellItemPictures[2] = {{\"file\", kFile, kFileSize}, {\"folder\", kFolder, "
         "kFolderSize}};\n";
  if (!out) {
    std::fprintf(stderr, "MakeGlyphPictures: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
