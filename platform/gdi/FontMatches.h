#pragma once
// Fontconfig's answers to "which font file for this family, weight and
// slant", kept across runs in the user's cache folder
// ($XDG_CACHE_HOME/tarnwick/font-matches, else ~/.cache/tarnwick/...).
//
// Setting fontconfig up (reading its configuration and its caches) is the
// dearest part of making the first font, and a program asks for the same few
// fonts on every start. A start whose fonts are all in the file does not set
// fontconfig up at all.
//
// The file holds, besides the answers and the faces' measures and glyph
// advances at the sizes used, what they depend on: the state (time of change,
// size, identity, or absence) of every configuration file and folder
// fontconfig read, of the user's configuration places, of every font folder
// and of fontconfig's own cache folders, and the environment variables that
// choose the configuration and the languages, the program's name (a
// configuration may match on it), and the version of the font engine that
// measured the faces. Installing or removing a font changes its folder, as
// fontconfig's own caches rely on too. When any of them differs, the file
// cannot be read, or its checksum does not match, the answers are thrown away
// and fontconfig answers again. Answers are not kept from a run in which any
// of those paths changed while (or just before) fontconfig read them, since
// they may or may not reflect the change.
//
// The file is read at the first font a run makes, and written (whole, under
// another name and then renamed into place) once, when the process ends, if
// the run learnt anything. Only a regular file of a bounded size is read.
// Design: docs/text-layout.md.

#include <string>
#include <utility>
#include <vector>

namespace gdi {

struct FontMatch {
  std::string file;
  int index = 0;
  std::string family;  // the family of the face found, which may differ from the one asked for
  int weight = 80;     // fontconfig's scale (FC_WEIGHT_REGULAR)
  int slant = 0;       // FC_SLANT_ROMAN
};

// The face fontconfig matches for a scalable family at a weight (1..1000,
// the LOGFONT scale) and slant; false when fontconfig finds none. A face
// whose file is not there (fontconfig's caches may still name it) or was
// given up is not given: the one fontconfig ranks next is. A kept answer
// naming a file that is gone is asked again. Not thread-safe: the caller
// serialises (the text lock).
bool MatchFont(const std::string& Family, int Weight, bool Italic, FontMatch& Out);

// The face that draws a character the font's own face (as MatchFont gave it)
// lacks: the first of the faces fontconfig ranks for the font whose
// characters include it; false when no installed face has it. Kept as
// answers are.
bool MatchFallback(const std::string& Family, int Weight, bool Italic, char32_t Char, FontMatch& Out);

// The file does not open as a font: answers naming it, and what was measured
// from it, are dropped, and it is not given again until it changes.
void RejectFontFile(const std::string& File);

// A face's measures at one size, kept beside the answers so that a font can
// be measured before (or without) its file being opened.
struct FaceMetrics {
  int ascent = 0, descent = 0;  // whole pixels
  int maxWidth = 0, aveWidth = 0;
  int underlinePos = 0, underlineThickness = 0, strikePos = 0;
  bool operator==(const FaceMetrics&) const = default;
};

// The measures kept for a face file's face at Em pixels, with synthetic bold
// and slant as given; false when none are kept. KeepMetrics keeps them with
// the answers of a run in which fontconfig answered (as answers are kept).
bool KeptMetrics(const std::string& File, int Index, int Em, bool Bold, bool Oblique, FaceMetrics& Out);
void KeepMetrics(const std::string& File, int Index, int Em, bool Bold, bool Oblique, const FaceMetrics& Metrics);

// The advances of a face's glyphs at one size (as measured there, synthetic
// bold included), kept beside its measures so that text can be measured
// without its file. KeptAdvances gives those of the file (ascending by
// character), nullptr when none are kept; KeepAdvance keeps one more in memory
// (up to a bound per size), and WriteKeptAdvances writes those kept since the
// last write to the file (at its first call, then at most every few seconds).
// Advances are kept and dropped with the answers; unlike measures they are
// also kept from a run that found all its answers in the file.
using Advances = std::vector<std::pair<char32_t, int>>;
const Advances* KeptAdvances(const std::string& File, int Index, int Em, bool Bold, bool Oblique);
void KeepAdvance(const std::string& File, int Index, int Em, bool Bold, bool Oblique, char32_t Char,
                 int Advance);

// The version of the font engine that measures faces and glyphs (Fonts.cpp).
std::string FontEngineVersion();

// Writes what this run learnt to the file; called when the process ends.
void WriteFontMatches();

// For tests: end the run as the process's end does (WriteFontMatches), then
// forget everything this process knows and shut fontconfig down, so that the
// next match behaves as in a new process (reads the file again).
void ForgetFontMatches();
// Whether fontconfig was set up since the start or the last ForgetFontMatches.
bool FontconfigStarted();
// The file the answers are kept in ("" when the user has no cache folder).
std::string FontMatchFile();

}  // namespace gdi
