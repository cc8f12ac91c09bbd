// Painting a list of 500 file names in right-to-left and joining scripts
// (Hebrew, Arabic, names mixing them with Latin) against the same list of
// Latin names, side by side in one run: a report list view showing every row
// repainted whole, and the rows' text alone drawn as the list draws it
// (DrawText, cut with "..." to the column), once with the same names each
// round and once with names never drawn before. Quiet, then with the other
// cores busy. Prints milliseconds per paint and each script's ratio to Latin.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"
#include "platform/os/Threads.h"
#include "platform/win/Backend.h"
#include "platform/win/ListViews.h"
#include "platform/win/Windows.h"

namespace {

constexpr int kRows = 500;
constexpr int kColumn = 220;  // the name column: the longer names are cut with "..."
constexpr int kRounds = 15;

struct Script {
  const char* name;
  std::vector<const char*> words;
};

const Script kScripts[] = {
    {"latin", {"Holiday", "trip", "concert", "recording", "family", "garden", "interview", "lecture", "final"}},
    {"hebrew",
     {"\u05D7\u05D5\u05E4\u05E9\u05D4", "\u05D8\u05D9\u05D5\u05DC", "\u05D4\u05D5\u05E4\u05E2\u05D4",
      "\u05D4\u05E7\u05DC\u05D8\u05D4", "\u05DE\u05E9\u05E4\u05D7\u05D4", "\u05D2\u05D9\u05E0\u05D4",
      "\u05E8\u05D0\u05D9\u05D5\u05DF", "\u05D4\u05E8\u05E6\u05D0\u05D4", "\u05E1\u05D5\u05E4\u05D9"}},
    {"arabic",
     {"\u0639\u0637\u0644\u0629", "\u0631\u062D\u0644\u0629", "\u062D\u0641\u0644\u0629", "\u062A\u0633\u062C\u064A\u0644",
      "\u0639\u0627\u0626\u0644\u0629", "\u062D\u062F\u064A\u0642\u0629", "\u0645\u0642\u0627\u0628\u0644\u0629",
      "\u0645\u062D\u0627\u0636\u0631\u0629", "\u0646\u0647\u0627\u0626\u064A"}},
    {"mixed",
     {"Holiday", "\u05D8\u05D9\u05D5\u05DC", "concert", "\u062A\u0633\u062C\u064A\u0644", "family",
      "\u05D2\u05D9\u05E0\u05D4", "interview", "\u0645\u062D\u0627\u0636\u0631\u0629", "final"}},
};

// Row i's file name: two to five words, a number and an extension; salt makes a name never drawn before.
std::string Name(const Script& s, int i, int salt) {
  std::string name;
  const int words = 2 + i % 4;
  for (int w = 0; w < words; ++w) {
    if (w) name += ' ';
    name += s.words[size_t(i * 7 + w * 5) % s.words.size()];
  }
  name += ' ' + std::to_string(i + 1);
  if (salt) name += '-' + std::to_string(salt);
  return name + (i % 3 ? ".mkv" : ".mp4");
}

struct List {
  HWND wnd = nullptr;
  explicit List(const Script& s) {
    wnd = CreateWindowExW(0, WC_LISTVIEWW, "", WS_POPUP | WS_VISIBLE | LVS_REPORT, 0, 0, kColumn + 100, 100, nullptr,
                          nullptr, nullptr, nullptr);
    const std::pair<const char*, int> columns[] = {{"Name", kColumn}, {"Size", 80}};
    for (int c = 0; c < 2; ++c) {
      std::string t = columns[c].first;
      LVCOLUMNW col;
      col.mask = LVCF_TEXT | LVCF_WIDTH;
      col.cx = columns[c].second;
      col.pszText = t.data();
      SendMessageW(wnd, LVM_INSERTCOLUMNW, WPARAM(c), LPARAM(&col));
    }
    for (int i = 0; i < kRows; ++i) {
      std::string t = Name(s, i, 0);
      LVITEMW it;
      it.mask = LVIF_TEXT;
      it.iItem = i;
      it.pszText = t.data();
      const int at = int(SendMessageW(wnd, LVM_INSERTITEMW, 0, LPARAM(&it)));
      std::string v = std::to_string(i * 37 % 9000 + 100) + " MB";
      LVITEMW sub;
      sub.iSubItem = 1;
      sub.pszText = v.data();
      SendMessageW(wnd, LVM_SETITEMTEXTW, WPARAM(at), LPARAM(&sub));
    }
    // Tall enough to show every row.
    RECT item{LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(wnd, LVM_GETITEMRECT, 0, LPARAM(&item));
    SetWindowPos(wnd, nullptr, 0, 0, kColumn + 100, item.top + kRows * (item.bottom - item.top) + 8,
                 SWP_NOMOVE | SWP_NOZORDER);
    Repaint();
  }
  ~List() { DestroyWindow(wnd); }
  void Repaint() { RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW); }
};

// The rows' text alone, into a bitmap, as the list view draws it.
struct Rows {
  HDC dc;
  HBITMAP bmp, oldBmp;
  HFONT font;
  HGDIOBJ oldFont;
  Rows() {
    dc = CreateCompatibleDC(nullptr);
    BITMAPINFO256 bi;
    bi.bmiHeader.biWidth = kColumn;
    bi.bmiHeader.biHeight = kRows * 18;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    bmp = CreateDIBSection(nullptr, bi.info(), DIB_RGB_COLORS, &bits, nullptr, 0);
    oldBmp = static_cast<HBITMAP>(SelectObject(dc, bmp));
    LOGFONT lf;
    lf.lfHeight = -11;
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "Tahoma");
    font = CreateFontIndirect(&lf);
    oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
  }
  ~Rows() {
    SelectObject(dc, oldFont);
    DeleteObject(font);
    SelectObject(dc, oldBmp);
    DeleteObject(bmp);
    DeleteDC(dc);
  }
  void Draw(const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
      RECT r{2, int(i) * 18, kColumn - 2, int(i) * 18 + 18};
      DrawText(dc, names[i].c_str(), int(names[i].size()), &r,
               DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
  }
};

struct Figures {
  std::vector<double> list, rows, fresh;  // milliseconds per paint
};

void Measure(const char* phase) {
  bench::PrintLoad(phase);
  std::vector<std::unique_ptr<List>> lists;
  std::vector<std::vector<std::string>> names;
  for (const Script& s : kScripts) {
    lists.push_back(std::make_unique<List>(s));
    names.emplace_back();
    for (int i = 0; i < kRows; ++i) names.back().push_back(Name(s, i, 0));
  }
  Rows rows;
  std::vector<Figures> figures(std::size(kScripts));
  // The same names first (lines shaped once are kept), then names never drawn before.
  for (int round = 0; round < kRounds; ++round)
    for (size_t k = 0; k < std::size(kScripts); ++k) {
      figures[k].list.push_back(1000 * bench::Time([&] { lists[k]->Repaint(); }));
      figures[k].rows.push_back(1000 * bench::Time([&] { rows.Draw(names[k]); }));
    }
  int salt = 1;
  for (int round = 0; round < kRounds; ++round)
    for (size_t k = 0; k < std::size(kScripts); ++k) {
      std::vector<std::string> fresh;
      for (int i = 0; i < kRows; ++i) fresh.push_back(Name(kScripts[k], i, salt));
      ++salt;
      figures[k].fresh.push_back(1000 * bench::Time([&] { rows.Draw(fresh); }));
    }
  std::printf("%s: ms per paint of %d rows (min, median of %d rounds), ratio of medians to latin\n", phase, kRows,
              kRounds);
  const auto line = [&](const char* what, std::vector<double> Figures::*of) {
    const double latin = bench::Spread(figures[0].*of).Median;
    for (size_t k = 0; k < std::size(kScripts); ++k) {
      const bench::TSpread s = bench::Spread(figures[k].*of);
      std::printf("  %-28s %-7s min %8.3f  median %8.3f  x%.2f\n", what, kScripts[k].name, s.Min, s.Median,
                  s.Median / latin);
    }
  };
  line("list view repainted whole", &Figures::list);
  line("rows drawn, same names", &Figures::rows);
  line("rows drawn, new names", &Figures::fresh);
  bench::PrintLoad("after");
}

}  // namespace

int main() {
  InitMainThread();
  SetWindowBackend(std::make_unique<THeadlessBackend>());
  Measure("quiet");
  {
    bench::TBusyMachine busy;
    std::printf("busy: %zu threads streaming memory and allocating\n", busy.Threads());
    Measure("busy");
  }
  return 0;
}
