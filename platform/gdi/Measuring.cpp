// Measuring text: widths of lines and the measures of fonts (Measuring.h),
// and the text calls that ask for them.

#include "platform/gdi/Measuring.h"

using namespace gdi;

// Turns text and a font or DC handle into sizes. The public calls settle on a font, take TextLock
// and pass it to FontMetricsOf or FaceExtent, which find its face; FaceExtent then lets Measure
// choose between shaped and glyph-by-glyph widths. Width takes no lock itself, so its caller must
// hold TextLock.
int Measure::Width(std::string_view s) const {
  if (shaped) {
    if (tabWidth <= 0 || s.find('\t') == std::string_view::npos) return ShapedTextOf(face, s, rtl)->width;
    const ShapedParagraph p(face, s, rtl, tabWidth);
    int x = 0;
    for (size_t i = 0; i < p.pieces.size(); ++i) {
      x += p.Text(i)->width;
      // Tabs part the pieces, so the width moves on to a stop after each piece but the last.
      if (i + 1 < p.pieces.size()) x = p.TabStop(x);
    }
    return x;
  }
  int x = 0;
  // The running x goes in because a tab's advance depends on it: with tabWidth 40, a tab at x 50
  // adds 30.
  for (size_t i = 0; i < s.size();) x += Advance(NextCodePoint(s, i), x);
  return x;
}

namespace {

// Caller holds TextLock.
BOOL FontMetricsOf(HFONT font, TEXTMETRIC* metrics) {
  FontFace* f = FaceOf(font);
  if (!f) return FALSE;
  *metrics = f->tm;
  // Underline and strike-out come from the font object's own request and overwrite what the face's
  // metrics hold.
  const HFONT__* hf = As<HFONT__>(font, OBJ_FONT);
  metrics->tmUnderlined = hf && hf->log.lfUnderline;
  metrics->tmStruckOut = hf && hf->log.lfStrikeOut;
  return TRUE;
}

// Caller holds TextLock.
BOOL FaceExtent(HFONT font, const char* text, int length, SIZE* size) {
  if (!size || length < 0 || (!text && length > 0)) return FALSE;
  FontFace* f = FaceOf(font);
  if (!f) return FALSE;
  const std::string_view s(text ? text : "", size_t(length));
  size->cx = Measure::For(f, s).Width(s);
  size->cy = f->tm.tmHeight;
  return TRUE;
}

// The font a new DC measures with once the handle is selected into it.
HFONT SelectedFont(HFONT font) {
  // A handle that is no live font measures as the system font.
  return Lookup(font, OBJ_FONT) ? font : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}


}  // namespace

BOOL GetTextMetrics(HDC h, TEXTMETRIC* metrics) {
  HDC__* dc = As<HDC__>(h, OBJ_DC);
  if (!dc || !metrics) return FALSE;
  std::lock_guard lock(TextLock());
  return FontMetricsOf(dc->st.font, metrics);
}

BOOL GetTextExtentPoint32(HDC h, const char* text, int length, SIZE* size) {
  HDC__* dc = As<HDC__>(h, OBJ_DC);
  if (!dc) return FALSE;
  std::lock_guard lock(TextLock());
  return FaceExtent(dc->st.font, text, length, size);
}

BOOL GetFontTextMetrics(HFONT font, TEXTMETRIC* metrics) {
  if (!metrics) return FALSE;
  font = SelectedFont(font);
  std::lock_guard lock(TextLock());
  return FontMetricsOf(font, metrics);
}

BOOL GetFontTextExtent(HFONT font, const char* text, int length, SIZE* size) {
  font = SelectedFont(font);
  std::lock_guard lock(TextLock());
  return FaceExtent(font, text, length, size);
}
