// DrawText: text prepared (prefixes, line ends), cut into lines that fit
// (words wrapped, lines cut with "..."), measured and drawn line by line.

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/TextOut.h"
#include "platform/rtl/SysUtils.h"

using namespace gdi;

namespace {

struct Line {
  size_t begin = 0, end = 0;  // byte range in the prepared text
  bool ellipsis = false;      // "..." follows the range
  size_t tail = 0, tailEnd = 0;  // a path's last part, kept after the "..."
};

struct Layout {
  std::string_view text;                       // without prefix marks: the caller's, or own
  std::string own;                             // the text prepared, where it differs from the caller's
  size_t underlined = std::string_view::npos;  // byte offset of the underlined letter, if any
};

void Prepare(std::string_view src, UINT format, Layout& out) {
  const bool prefixes = !(format & DT_NOPREFIX);
  const std::string_view changed = prefixes ? "&\r\n" : "\r\n";
  // Text with nothing to take out or change is laid out where the caller has it.
  if (src.find_first_of(changed.substr(0, (format & DT_SINGLELINE) ? changed.size() : changed.size() - 1)) ==
      std::string_view::npos) {
    out.text = src;
    return;
  }
  // The letter a control or menu takes as the caption's (a stray "&" before a space marks nothing).
  const size_t letter = prefixes && !(format & DT_HIDEPREFIX) ? AccelCharAt(src) : std::string_view::npos;
  for (size_t i = 0; i < src.size(); ++i) {
    const char c = src[i];
    if (prefixes && c == '&') {
      if (i + 1 < src.size() && src[i + 1] == '&') {
        out.own += '&';
        ++i;
      }
      continue;
    }
    if (i == letter) out.underlined = out.own.size();
    if ((format & DT_SINGLELINE) && (c == '\r' || c == '\n')) continue;
    // CR LF, LF and a lone CR each end a line.
    if (c == '\r') {
      if (i + 1 < src.size() && src[i + 1] == '\n') continue;
      out.own += '\n';
      continue;
    }
    out.own += c;
  }
  out.text = out.own;
}

// Greedy word wrap of one paragraph into lines of at most maxWidth, measured
// within the paragraph (shaped: the paragraph shaped once); line ranges are
// offset by begin, the paragraph's place in the prepared text. asDrawn(x, y)
// says whether the line [x, y) fits as drawn where that can differ from its
// width within the paragraph (a shaped line cut where its letters change
// form): such a line gives back a word, or a character of a word cut. Each
// line goes to emit as it is found.
template <class AsDrawn, class Emit>
void Wrap(std::string_view s, size_t begin, int maxWidth, bool breakWords, const Measure& m,
          const ShapedParagraph* shaped, AsDrawn&& asDrawn, Emit&& emit) {
  Ruler ruler(m, s, shaped, maxWidth);
  const size_t e = s.size();
  auto trimEnd = [&](size_t x, size_t y) {
    while (y > x && s[y - 1] == ' ') --y;
    return y;
  };
  std::vector<size_t> ends;  // where the line may end, as far as it fits within the paragraph
  // The end of the word last found: a word cut into many lines is looked for once.
  size_t wordFrom = 0, wordTo = 0;
  size_t start = 0;
  while (true) {
    ends.clear();
    size_t i = start;
    while (i < e) {
      size_t wordEnd = i;
      if (i >= wordFrom && i < wordTo && s[i] != ' ') {
        wordEnd = wordTo;
      } else {
        while (wordEnd < e && s[wordEnd] == ' ') ++wordEnd;
        wordFrom = wordEnd;
        while (wordEnd < e && s[wordEnd] != ' ') ++wordEnd;
        wordTo = wordEnd;
      }
      const bool over = ruler.Width(start, trimEnd(start, wordEnd)) > maxWidth;
      if (!ends.empty() && over) break;
      if (ends.empty() && over && breakWords) {
        // A single word wider than the line: cut it at the last character that fits.
        for (size_t k = start; k < wordEnd;) {
          const size_t next = m.NextCut(s, k);
          if (!ends.empty() && ruler.Width(start, next) > maxWidth) break;
          ends.push_back(next);
          k = next;
        }
        break;
      }
      ends.push_back(wordEnd);
      i = wordEnd;
    }
    while (ends.size() > 1 && !asDrawn(begin + start, begin + trimEnd(start, ends.back()))) ends.pop_back();
    const size_t lineEnd = ends.empty() ? e : ends.back();  // empty paragraph
    emit(Line{begin + start, begin + trimEnd(start, lineEnd)});
    start = lineEnd;
    while (start < e && s[start] == ' ') ++start;
    if (start >= e) break;
  }
}

// Cuts a line wider than maxWidth and puts "..." after what is kept: a path
// keeps its last part (from the last separator on) after the "..."; words are
// cut whole; otherwise whole characters go from the end. para: the line's
// paragraph, at paraBegin in the prepared text. Returns the line's width as drawn;
// laid, when given, gets the shaped line laid out for drawing where it is made
// from the paragraph's pieces (else it is left empty).
int CutWithEllipsis(const Layout& l, Line& line, std::string_view para, size_t paraBegin,
                    const std::shared_ptr<const ShapedParagraph>& shaped, const Measure& m, int maxWidth, UINT format,
                    std::optional<ShapedLine>* laid) {
  const std::string_view s = l.text.substr(line.begin, line.end - line.begin);
  std::string_view head = s;
  if (format & DT_PATH_ELLIPSIS) {
    const size_t sep = s.find_last_of("\\/");
    if (sep != std::string_view::npos && sep > 0) {
      line.tail = line.begin + sep;
      line.tailEnd = line.end;
      head = s.substr(0, sep);
    }
  }
  const std::string_view tail = l.text.substr(line.tail, line.tailEnd - line.tail);
  const int dotsWidth = m.Width("..."), tailWidth = m.Width(tail);
  const size_t from = line.begin - paraBegin;
  // Shaped text is measured as drawn, "..." and all: its head's last letter takes another form when cut.
  // Where the line starts a piece between tabs, the pieces before the head's last tab are the
  // paragraph's own, measured and laid out as it was shaped: only the last is shaped again.
  const bool byPieces = shaped && m.tabWidth > 0 && tail.find('\t') == std::string_view::npos &&
                        (from == 0 || para[from - 1] == '\t');
  const auto shapedCut = [&](size_t keep, std::optional<ShapedLine>* out) {
    if (out) out->reset();
    const std::string_view kept = head.substr(0, keep);
    const size_t lastTab = byPieces ? kept.rfind('\t') : std::string_view::npos;
    if (lastTab == std::string_view::npos) return m.Width(std::string(kept) + "..." + std::string(tail));
    const std::shared_ptr<const ShapedText> last =
        ShapedTextOf(m.face, std::string(kept.substr(lastTab + 1)) + "..." + std::string(tail), m.rtl);
    const int before = shaped->TabStop(Ruler(m, para, shaped.get()).Width(from, from + lastTab));
    if (!out) return before + last->width;
    ShapedLine& cut = out->emplace();
    const auto endingAt = [&shaped](size_t at) { return uint32_t(shaped->PieceEndingFrom(at)); };
    cut.rare = std::make_unique<ShapedLine::Rare>();
    cut.rare->pieces = ShapedLine::Pieces{shaped, endingAt(from), endingAt(from + lastTab) + 1, uint32_t(from)};
    cut.width = before;
    PlaceLine(last, 0, last->size, uint32_t(lastTab + 1), cut);
    return cut.width;
  };
  const auto cutWidth = [&](size_t keep, std::optional<ShapedLine>* out = nullptr) {
    if (m.shaped) return shapedCut(keep, out);
    return m.Width(head.substr(0, keep)) + dotsWidth + tailWidth;
  };
  // The longest head that fits, cut after a whole character (or word); widths grow with the head, and
  // are read from the paragraph as measured there: as drawn on the plain path, the head's clusters' advances
  // for shaped text.
  const int room = int(std::clamp(int64_t(maxWidth) - dotsWidth - tailWidth, int64_t{-1}, int64_t{INT_MAX}));
  Ruler ruler(m, para, shaped.get(), room);
  size_t keep = 0;
  for (size_t i = 0; i < head.size();) {
    i = m.NextCut(head, i);
    if ((format & DT_WORD_ELLIPSIS) && !(format & DT_PATH_ELLIPSIS) && i < head.size() && head[i] != ' ' &&
        head[i] != '\t')
      continue;  // inside a word
    if (ruler.Width(from, from + i) > room) break;
    keep = i;
  }
  int w = cutWidth(keep, laid);
  if (m.shaped && w > maxWidth && keep > 0) {
    // The head as drawn is wider than its clusters were in the paragraph when its last letter takes
    // another form: a character given back mends that. Should it not, the longest head that fits as
    // drawn is searched among the shorter ones.
    std::vector<size_t> cuts{0};
    for (size_t i = 0; i < keep;) {
      i = m.NextCut(head, i);
      if (i < keep && (format & DT_WORD_ELLIPSIS) && !(format & DT_PATH_ELLIPSIS) && head[i] != ' ' &&
          head[i] != '\t')
        continue;
      if (i < keep) cuts.push_back(i);
    }
    size_t fits = 0, over = cuts.size() - 1;  // cuts[fits] fits (or is the empty head); cuts[over] and on do not
    if (cutWidth(cuts.back()) <= maxWidth) fits = over++;
    while (over - fits > 1) {
      const size_t mid = (fits + over) / 2;
      if (cutWidth(cuts[mid]) > maxWidth) over = mid;
      else fits = mid;
    }
    keep = cuts[fits];
    w = cutWidth(keep, laid);
  }
  line.end = line.begin + keep;
  line.ellipsis = true;
  return w;
}

}  // namespace

int DrawText(HDC h, const char* text, int length, RECT* r, UINT format) {
  HDC__* dc = As<HDC__>(h, OBJ_DC);
  if (!dc || !r || (!text && length != 0)) return 0;
  const bool calc = (format & DT_CALCRECT) != 0;
  if (!calc && !dc->st.bitmap) return 0;
  const std::string_view src(text ? text : "", length < 0 ? std::strlen(text) : size_t(length));
  std::lock_guard lock(TextLock());
  FontFace* f = DcFace(dc);
  if (!f) return 0;
  Layout l;
  Prepare(src, format, l);
  const Measure m =
      Measure::For(f, l.text, (format & DT_EXPANDTABS) ? 8 * int(f->tm.tmAveCharWidth) : 0,
                   (format & DT_RTLREADING) != 0);
  const int maxWidth = r->right - r->left;
  const bool wrap = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE);
  const bool ellipsis = (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) != 0;
  const int lineHeight = f->tm.tmHeight + ((format & DT_EXTERNALLEADING) ? f->tm.tmExternalLeading : 0);
  int y = r->top;
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) y = r->top + (r->bottom - r->top - lineHeight) / 2;
    else if (format & DT_BOTTOM) y = r->bottom - lineHeight;
  }
  // The DC's clip, given back once drawn.
  const bool clip = !calc && !(format & DT_NOCLIP), hadClip = dc->st.hasClip;
  RegionData savedClip;
  if (clip) {
    const POINT a = dc->ToDevice(r->left, r->top), b = dc->ToDevice(r->right, r->bottom);
    RegionData rect = RegionData::FromRect(a.x, a.y, b.x, b.y);
    savedClip = std::move(dc->st.clip);
    dc->st.clip = hadClip ? Combine(savedClip, rect, RGN_AND) : std::move(rect);
    dc->st.hasClip = true;
    dc->UpdateVisible();
  }
  // Lines are measured (and drawn) as they are cut: no line is kept past its drawing.
  int lines = 0, maxLine = 0;
  std::string run;
  std::vector<size_t> marks;
  // The line of the paragraph para, at p in the prepared text (shaped: the paragraph shaped).
  const auto place = [&](Line line, std::string_view para, size_t p,
                         const std::shared_ptr<const ShapedParagraph>& shaped) {
    std::optional<ShapedLine> laid;
    int w = 0;
    const size_t a = line.begin - p, b = line.end - p;
    if (!shaped) {
      w = m.Width(l.text.substr(line.begin, line.end - line.begin));
    } else if (!ellipsis && !calc) {
      laid = LayOut(f, para, shaped, a, b, m.rtl);  // as drawn, and as wide as its glyphs
      w = laid->width;
    } else if (shaped->CutsCleanly(a) && shaped->CutsCleanly(b)) {
      // The width of its glyphs, laid out only to be drawn; a line cut with "..." is measured only as far as it fits.
      w = Ruler(m, para, shaped.get(), ellipsis ? maxWidth : INT_MAX).Width(a, b);
    } else {
      laid = LayOut(f, para, shaped, a, b, m.rtl);
      w = laid->width;
    }
    if (ellipsis && w > maxWidth) {
      // Drawn as cut, "..." and all.
      w = CutWithEllipsis(l, line, para, p, shaped, m, maxWidth, format, calc ? nullptr : &laid);
    } else if (shaped && !laid && !calc) {
      laid = LayOut(f, para, shaped, a, b, m.rtl);
    }
    const int top = y + lines * lineHeight;
    ++lines;
    maxLine = std::max(maxLine, w);
    if (calc) return;
    int x = r->left;
    if (format & DT_CENTER) x = r->left + (maxWidth - w) / 2;
    else if (format & DT_RIGHT) x = r->right - w;
    run.assign(l.text, line.begin, line.end - line.begin);
    if (line.ellipsis) run.append("...").append(l.text, line.tail, line.tailEnd - line.tail);
    marks.clear();
    if (l.underlined >= line.begin && l.underlined < line.end) marks.push_back(l.underlined - line.begin);
    const POINT d = dc->ToSurface(x, top);
    DrawRun(dc, f, d.x, d.y, run, m, &marks, nullptr, laid ? &*laid : nullptr);
  };
  // Each paragraph is measured once (shaped text: shaped once), and its lines are cut from it.
  size_t p = 0;
  while (p <= l.text.size() && !l.text.empty()) {
    size_t e = l.text.find('\n', p);
    if (e == std::string_view::npos) e = l.text.size();
    const std::string_view para = l.text.substr(p, e - p);
    std::shared_ptr<const ShapedParagraph> shaped;
    if (m.shaped) shaped = std::make_shared<const ShapedParagraph>(f, para, m.rtl, m.tabWidth);
    if (wrap) {
      const auto asDrawn = [&](size_t x, size_t y) {
        if (!shaped || (shaped->CutsCleanly(x - p) && shaped->CutsCleanly(y - p))) return true;
        return LayOut(f, para, shaped, x - p, y - p, m.rtl).width <= maxWidth;
      };
      Wrap(para, p, maxWidth, (format & DT_EDITCONTROL) != 0, m, shaped.get(), asDrawn,
           [&](const Line& line) { place(line, para, p, shaped); });
    } else {
      place(Line{p, e}, para, p, shaped);
    }
    p = e + 1;
  }
  const int total = lineHeight * lines;
  if (calc) {
    r->right = r->left + maxLine;
    r->bottom = r->top + total;
    return total;
  }
  if (clip) {
    dc->st.clip = std::move(savedClip);
    dc->st.hasClip = hadClip;
    dc->UpdateVisible();
  }
  return (format & DT_SINGLELINE) ? (y - r->top) + total : total;
}
