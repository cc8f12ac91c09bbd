// Image lists, the list view and its column header: messages and their
// effects, injected mouse and keys with the notifications they send, custom
// drawing stages, and what a change repaints.

#include <functional>

#include "platform/win/Controls.h"
#include "tests/platform_win/WinTestUtil.h"

namespace {

// The tests' parent window is of this class, so what the controls send it ends up in HostProc. The
// usual path is: a test sends messages or injects input, the control notifies the parent, HostProc
// appends a Note to the fixture's list, and the test reads that list or the pixels.
const char* const kHostClass = "ListViewTestHost";

// One WM_NOTIFY (or context menu request) as the parent saw it.
struct Note {
  // The defaults mark what a notification did not carry: item stays -1 when HostProc does not fill
  // it in, which is also what a click outside the rows reports.
  HWND from = nullptr;
  UINT code = 0;
  int item = -1;
  int subItem = 0;
  UINT newState = 0;
  UINT oldState = 0;
  DWORD stage = 0;  // NM_CUSTOMDRAW
  int width = -1;   // HDN_*: the item's width when given
};

// What HostProc records and how it replies. A test that leaves both functions empty gets the
// controls' default behaviour.
struct Host {
  std::vector<Note> notes;
  // Answers of NM_CUSTOMDRAW by stage; the sub-item stage may also recolour the cell.
  std::function<LRESULT(NMLVCUSTOMDRAW*)> customDraw;
  std::function<LRESULT(const Note&)> answer;  // for other notifications
};
// HostProc is a plain callback without a this pointer, so it reaches the running test's Host
// through here. SetUp points it at the fixture and TearDown clears it; while it is null, messages
// fall through to DefWindowProcW and nothing is recorded.
Host* host = nullptr;

// Records first and answers second, so a change that the parent refuses still shows up in notes.
LRESULT HostProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (host && m == WM_CONTEXTMENU) {
    Note n;
    n.code = WM_CONTEXTMENU;
    // WM_CONTEXTMENU passes the window that was clicked in wParam. Keeping it in the same list as
    // the notifications lets a test check that it came after NM_RCLICK.
    n.from = reinterpret_cast<HWND>(wp);
    host->notes.push_back(n);
    return 0;
  }
  if (host && m == WM_MOUSEHOVER) {
    Note n;
    n.code = WM_MOUSEHOVER;
    n.from = w;
    // There is no item here, so the field holds the client x of the mouse instead; y is not kept.
    n.item = GET_X_LPARAM(lp);
    host->notes.push_back(n);
    return 0;
  }
  if (host && m == WM_NOTIFY) {
    auto* hdr = reinterpret_cast<NMHDR*>(lp);
    Note n;
    n.from = hdr->hwndFrom;
    n.code = hdr->code;
    if (hdr->code == NM_CUSTOMDRAW) {
      auto* cd = reinterpret_cast<NMCUSTOMDRAW*>(lp);
      n.stage = cd->dwDrawStage;
      n.item = int(cd->dwItemSpec);
      // Stored before the sender's class is known, because just the list view sends the larger
      // NMLVCUSTOMDRAW. Reading iSubItem from another control's NMCUSTOMDRAW would run past the
      // end of its structure, so subItem is filled in afterwards.
      host->notes.push_back(n);
      char cls[32] = {};
      GetClassNameW(hdr->hwndFrom, cls, sizeof(cls));
      if (std::string(cls) != WC_LISTVIEWW) return CDRF_DODEFAULT;  // the header's plain record
      auto* lvcd = reinterpret_cast<NMLVCUSTOMDRAW*>(lp);
      host->notes.back().subItem = lvcd->iSubItem;
      // Without a handler the reply is CDRF_DODEFAULT, which asks for no further stages, so the
      // item and sub-item stages are not sent.
      return host->customDraw ? host->customDraw(lvcd) : CDRF_DODEFAULT;
    }
    // These codes arrive with a structure that begins like NMLISTVIEW, so the cast below is valid
    // for them. Other codes, such as the HDN_ ones, carry different data and keep the Note
    // defaults. Add a code here just when its structure shares that layout.
    if (hdr->code == LVN_ITEMCHANGED || hdr->code == LVN_ITEMCHANGING || hdr->code == NM_CLICK ||
        hdr->code == NM_RCLICK || hdr->code == NM_DBLCLK || hdr->code == LVN_COLUMNCLICK ||
        hdr->code == LVN_INSERTITEM || hdr->code == LVN_DELETEITEM || hdr->code == LVN_ITEMACTIVATE) {
      auto* lv = reinterpret_cast<NMLISTVIEW*>(lp);
      n.item = lv->iItem;
      n.subItem = lv->iSubItem;
      n.newState = lv->uNewState;
      n.oldState = lv->uOldState;
    }
    host->notes.push_back(n);
    // The result goes back to the control: nonzero refuses for LVN_ITEMCHANGING and
    // HDN_BEGINTRACKW, and counts as handled for NM_RCLICK.
    return host->answer ? host->answer(n) : 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// Fixture with one visible parent window and helpers that build a report list, drive it and read
// back its state. GoogleTest makes a new fixture for each test, so notes and answers do not leak
// from one test to the next.
class ListViewTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Set before the window exists, so that messages sent during its creation already find the
    // recorder.
    host = &h;
    WNDCLASSEXW wc;
    wc.lpfnWndProc = HostProc;
    wc.lpszClassName = kHostClass;
    // A class background may be a system colour index plus one in place of a brush handle; the
    // offset keeps index 0 apart from a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(uintptr_t(COLOR_BTNFACE + 1));
    RegisterClassExW(&wc);
    // A popup without caption or border has its client area at the window's corner, so client
    // point (50, 50) is screen point (150, 150).
    parent = CreateWindowExW(0, kHostClass, "Host", WS_POPUP | WS_VISIBLE, 100, 100, 420, 320, nullptr, nullptr,
                             nullptr, nullptr);
    Pump();
  }
  void TearDown() override {
    // Cleared before the base class tears down, so whatever messages still come are not recorded.
    host = nullptr;
    WindowTest::TearDown();
  }

  // A report list view with the given columns (widths), filled with rows "r<i>" / "r<i>.<sub>".
  HWND MakeReport(std::vector<int> widths, int rows, DWORD style = 0, DWORD ex = 0, int height = 200) {
    // The list has no border style, so its client area is the full 300 pixels wide; the autosize
    // check in ReportViewAnswersItsMessages counts on that width.
    HWND lv = CreateWindowExW(0, WC_LISTVIEWW, "", WS_CHILD | WS_VISIBLE | LVS_REPORT | style, 10, 10, 300, height,
                              parent, reinterpret_cast<HMENU>(uintptr_t(9)), nullptr, nullptr);
    // A zero mask in wParam makes the message replace the whole extended style rather than
    // selected bits.
    SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LPARAM(ex));
    for (size_t c = 0; c < widths.size(); ++c) {
      std::string title = "Col" + std::to_string(c);
      LVCOLUMNW col;
      col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
      col.cx = widths[c];
      col.pszText = title.data();
      // Column 2 is right aligned so that both alignments occur in lists of three columns.
      col.fmt = c == 2 ? LVCFMT_RIGHT : LVCFMT_LEFT;
      SendMessageW(lv, LVM_INSERTCOLUMNW, c, LPARAM(&col));
    }
    // Columns go in before rows, since AddRow sets one text per column.
    for (int i = 0; i < rows; ++i) AddRow(lv, i, int(widths.size()));
    Pump();
    return lv;
  }
  // The row's lParam is 1000 plus its index, so row 4 carries 1004 and can be recognised apart
  // from its position. Insertion sets the text of column 0; the others follow through SetText,
  // giving "r4.1", "r4.2" and so on.
  void AddRow(HWND lv, int i, int columns) {
    std::string t = "r" + std::to_string(i);
    LVITEMW it;
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.iItem = i;
    it.pszText = t.data();
    it.lParam = 1000 + i;
    SendMessageW(lv, LVM_INSERTITEM, 0, LPARAM(&it));
    for (int s = 1; s < columns; ++s) SetText(lv, i, s, t + "." + std::to_string(s));
  }
  // The row travels in wParam, the column in iSubItem. The text is taken by value because pszText
  // needs a writable pointer, and the copy lives until the message has returned.
  static void SetText(HWND lv, int i, int sub, std::string text) {
    LVITEMW it;
    it.iSubItem = sub;
    it.pszText = text.data();
    SendMessageW(lv, LVM_SETITEMTEXTW, WPARAM(i), LPARAM(&it));
  }
  // Reads through a zeroed 64 byte buffer, so a cell that has no text comes back as an empty
  // string.
  static std::string Text(HWND lv, int i, int sub) {
    char buf[64] = {};
    LVITEMW it;
    it.iSubItem = sub;
    it.pszText = buf;
    it.cchTextMax = sizeof(buf);
    SendMessageW(lv, LVM_GETITEMTEXTW, WPARAM(i), LPARAM(&it));
    return buf;
  }
  static RECT ItemRect(HWND lv, int i, int code = LVIR_BOUNDS) {
    // The message takes the wanted part (bounds, icon or label) in the left field and overwrites
    // it with the answer. The result is not checked here, so pass an existing row.
    RECT r{code, 0, 0, 0};
    SendMessageW(lv, LVM_GETITEMRECT, WPARAM(i), LPARAM(&r));
    return r;
  }
  // Takes client coordinates of w, while injected input is in screen coordinates. Pumping after
  // the press lets the control handle it before the release arrives.
  void ClickAt(HWND w, int x, int y, TMouseButton b = TMouseButton::Left) {
    POINT p{x, y};
    ClientToScreen(w, &p);
    InjectMouseButton(b, true, p.x, p.y);
    Pump();
    InjectMouseButton(b, false, p.x, p.y);
    Pump();
  }
  // Pending painting is done first, then the child's pixel is read from the parent's surface. With
  // the list at (10, 10), its point (100, 30) is read at (110, 40).
  COLORREF Pixel(HWND c, int x, int y) {
    UpdateWindow(parent);
    POINT p{x, y};
    MapWindowPoints(c, parent, &p, 1);
    return SurfacePixel(parent, p.x, p.y);
  }
  // Leaves out custom drawing, since a repaint may fall between two notifications and would break
  // exact comparisons. A null sender takes the notes of every window.
  std::vector<UINT> Codes(HWND from = nullptr) const {
    std::vector<UINT> out;
    for (const Note& n : h.notes)
      if (n.code != NM_CUSTOMDRAW && (!from || n.from == from)) out.push_back(n.code);
    return out;
  }
  int ItemPrepaints() const {
    int n = 0;
    // An exact match on the stage leaves out sub-item stages, which have the CDDS_SUBITEM bit
    // added. HostProc answers a header with CDRF_DODEFAULT, so header items do not add to the
    // count.
    for (const Note& x : h.notes) n += x.code == NM_CUSTOMDRAW && x.stage == CDDS_ITEMPREPAINT;
    return n;
  }

  Host h;
  HWND parent = nullptr;
};

// A 16 x 16 picture, one colour, with a different 4 x 4 corner at the top left.
HBITMAP Picture(int cells, COLORREF body, COLORREF corner) {
  HBITMAP b = CreateCompatibleBitmap(nullptr, 16 * cells, 16);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  for (int c = 0; c < cells; ++c) {
    // The body colour applies to cell 0; further cells are blue, so a test can tell which image
    // was drawn.
    HBRUSH fill = CreateSolidBrush(c == 0 ? body : RGB(0, 0, 255));
    HBRUSH mark = CreateSolidBrush(corner);
    // Right and bottom edges are exclusive: cell 1 covers x 16 to 31 and its corner x 16 to 19.
    // The corner is filled last, over the body.
    RECT all{16 * c, 0, 16 * c + 16, 16}, tl{16 * c, 0, 16 * c + 4, 4};
    FillRect(dc, &all, fill);
    FillRect(dc, &tl, mark);
    DeleteObject(fill);
    DeleteObject(mark);
  }
  // The bitmap must leave the DC before the caller can select it elsewhere or delete it. The
  // caller owns it.
  SelectObject(dc, old);
  DeleteDC(dc);
  return b;
}

// ---- Image lists ----

TEST_F(ListViewTest, ImageListsKeepMaskedImagesAndDrawAndHandThemOutAsIcons) {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 4, 4);
  ASSERT_NE(list, nullptr);
  // A strip of two cells adds two images; the key colour (the corner) becomes transparent.
  HBITMAP strip = Picture(2, RGB(255, 0, 0), RGB(0, 255, 0));
  // The result is the index of the first image added. The strip is 32 pixels wide and a cell 16,
  // hence two images.
  EXPECT_EQ(ImageList_AddMasked(list, strip, RGB(0, 255, 0)), 0);
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  int cx = 0, cy = 0;
  EXPECT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
  // Both sizes in one number: 16 * 100 + 16 = 1616.
  EXPECT_EQ(cx * 100 + cy, 1616);

  HBITMAP target = CreateCompatibleBitmap(nullptr, 40, 20);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, target);
  HBRUSH gray = CreateSolidBrush(RGB(128, 128, 128));
  RECT all{0, 0, 40, 20};
  FillRect(dc, &all, gray);
  // One way of drawing an image, with the colours expected in its keyed corner and in its body.
  struct Case {
    int index;
    COLORREF bk;
    UINT style;
    COLORREF corner, body;
  };
  const Case cases[] = {
      {0, CLR_NONE, ILD_NORMAL, RGB(128, 128, 128), RGB(255, 0, 0)},         // transparent corner
      {1, CLR_NONE, ILD_NORMAL, RGB(128, 128, 128), RGB(0, 0, 255)},         // second cell
      {0, RGB(255, 255, 0), ILD_NORMAL, RGB(255, 255, 0), RGB(255, 0, 0)},   // background shows
      {0, RGB(255, 255, 0), ILD_TRANSPARENT, RGB(128, 128, 128), RGB(255, 0, 0)},
      {0, CLR_NONE, ILD_MASK, RGB(255, 255, 255), RGB(0, 0, 0)},
  };
  for (const Case& c : cases) {
    // Gray again for each case, or a transparent corner would show what the case before left
    // there.
    FillRect(dc, &all, gray);
    ImageList_SetBkColor(list, c.bk);
    // Drawn at (2, 2), the image covers 2 to 17. Target pixel (3, 3) is then image pixel (1, 1),
    // in the corner; (10, 10) is image pixel (8, 8), in the body; and x 19 lies outside.
    EXPECT_TRUE(ImageList_Draw(list, c.index, dc, 2, 2, c.style));
    EXPECT_EQ(GetPixel(dc, 3, 3), c.corner) << c.index << " " << c.style;
    EXPECT_EQ(GetPixel(dc, 10, 10), c.body) << c.index << " " << c.style;
    EXPECT_EQ(GetPixel(dc, 19, 10), RGB(128, 128, 128));  // nothing outside the image
  }
  // Setting a background returns the one before, here CLR_NONE from the last case of the table.
  EXPECT_EQ(ImageList_SetBkColor(list, RGB(1, 2, 3)), CLR_NONE);
  EXPECT_EQ(ImageList_GetBkColor(list), RGB(1, 2, 3));
  // Back to no background, so that the draws below leave transparent pixels alone.
  ImageList_SetBkColor(list, CLR_NONE);
  // The two images have the indexes 0 and 1, so 2 is the first one out of range.
  EXPECT_FALSE(ImageList_Draw(list, 2, dc, 0, 0, ILD_NORMAL));

  // Icons out and back in: the icon keeps the transparent corner; a replaced icon is fitted.
  HICON icon = ImageList_GetIcon(list, 0, 0);
  ASSERT_NE(icon, nullptr);
  FillRect(dc, &all, gray);
  // Zero width and height without DI_DEFAULTSIZE draw the icon at its own size.
  DrawIconEx(dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(128, 128, 128));
  EXPECT_EQ(GetPixel(dc, 8, 8), RGB(255, 0, 0));
  // Index -1 appends, which gives 2. An existing index is replaced and returned, and one past the
  // end fails with -1.
  EXPECT_EQ(ImageList_ReplaceIcon(list, -1, icon), 2);
  EXPECT_EQ(ImageList_ReplaceIcon(list, 1, icon), 1);
  EXPECT_EQ(ImageList_ReplaceIcon(list, 7, icon), -1);
  FillRect(dc, &all, gray);
  ImageList_Draw(list, 1, dc, 0, 0, ILD_NORMAL);
  // Image 1 was the blue cell, so red proves that the replacement took effect.
  EXPECT_EQ(GetPixel(dc, 8, 8), RGB(255, 0, 0));
  DestroyIcon(icon);

  // An image of plain colours (no alpha, no mask, no key) draws opaque, and comes
  // out as an icon whose colour bitmap has no alpha and whose mask clears nothing.
  HBITMAP plain = CreateBitmap(16, 16, 1, 24, nullptr);
  {
    HDC pdc = CreateCompatibleDC(nullptr);
    HGDIOBJ was = SelectObject(pdc, plain);
    HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
    RECT r{0, 0, 16, 16};
    FillRect(pdc, &r, magenta);
    DeleteObject(magenta);
    // A bitmap still selected into a DC cannot be handed to the image list.
    SelectObject(pdc, was);
    DeleteDC(pdc);
  }
  const int at = ImageList_Add(list, plain, nullptr);
  ASSERT_EQ(at, 3);
  // The list holds its own copy of the pixels, so the source can go before the image is drawn.
  DeleteObject(plain);
  FillRect(dc, &all, gray);
  ImageList_Draw(list, at, dc, 0, 0, ILD_NORMAL);
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 0, 255));
  HICON plainIcon = ImageList_GetIcon(list, at, 0);
  ICONINFO ii{};
  ASSERT_TRUE(GetIconInfo(plainIcon, &ii));
  // The colour bitmap's first pixel as stored (blue, green, red, alpha), and the mask's.
  DIBSECTION ds{};
  // GetObject fills a whole DIBSECTION for a DIB section alone; for other bitmaps it returns a
  // smaller size. This has to hold before bmBits is read below.
  ASSERT_EQ(GetObject(ii.hbmColor, sizeof(ds), &ds), int(sizeof(ds)));
  // With a positive biHeight the rows are stored bottom up, so the top row is the last one in
  // memory: for 16 rows it starts 15 strides in. Otherwise it starts at offset 0.
  const auto* first = static_cast<const uint8_t*>(ds.dsBm.bmBits) +
                      (ds.dsBmih.biHeight > 0 ? long(ds.dsBm.bmHeight - 1) * ds.dsBm.bmWidthBytes : 0);
  EXPECT_EQ(first[0], 255);
  EXPECT_EQ(first[1], 0);
  EXPECT_EQ(first[2], 255);
  EXPECT_EQ(first[3], 0);  // no alpha
  HDC mdc = CreateCompatibleDC(nullptr);
  HGDIOBJ mold = SelectObject(mdc, ii.hbmMask);
  // In an icon mask black means opaque and white lets the background through.
  EXPECT_EQ(GetPixel(mdc, 1, 1), RGB(0, 0, 0));  // nothing clear
  SelectObject(mdc, mold);
  DeleteDC(mdc);
  FillRect(dc, &all, gray);
  DrawIconEx(dc, 0, 0, plainIcon, 0, 0, 0, nullptr, DI_NORMAL);
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 0, 255));
  // GetIconInfo makes new bitmaps that belong to the caller, so they are deleted here apart from
  // the icon itself.
  DeleteObject(ii.hbmColor);
  DeleteObject(ii.hbmMask);
  DestroyIcon(plainIcon);
  // Returns the list to three images, the count the duplicate is checked against.
  ImageList_Remove(list, at);

  HIMAGELIST copy = ImageList_Duplicate(list);
  EXPECT_EQ(ImageList_GetImageCount(copy), 3);
  // Removing from the original must not reach the duplicate, which stays at three.
  EXPECT_TRUE(ImageList_Remove(list, 0));
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  EXPECT_EQ(ImageList_GetImageCount(copy), 3);
  EXPECT_TRUE(ImageList_SetIconSize(list, 24, 24));  // resizing empties the list
  EXPECT_EQ(ImageList_GetImageCount(list), 0);
  EXPECT_TRUE(ImageList_Destroy(list));
  // A destroyed handle must be recognised: a second destroy fails and the count reads 0.
  EXPECT_FALSE(ImageList_Destroy(list));
  EXPECT_EQ(ImageList_GetImageCount(list), 0);
  ImageList_Destroy(copy);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(target);
  DeleteObject(strip);
  DeleteObject(gray);
}

// ---- Header ----

TEST_F(ListViewTest, HeaderKeepsItemsOrderAndAnswersHitTests) {
  HWND hd = CreateWindowExW(0, WC_HEADERW, "", WS_CHILD | WS_VISIBLE | HDS_BUTTONS | HDS_FULLDRAG, 0, 0, 300, 20,
                            parent, nullptr, nullptr, nullptr);
  // The zero width makes item 1 a hidden column, needed for the HHT_ONDIVOPEN hit below.
  const int widths[] = {50, 0, 70};
  for (int i = 0; i < 3; ++i) {
    std::string t = "H" + std::to_string(i);
    HDITEMW hi;
    hi.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
    hi.pszText = t.data();
    hi.cxy = widths[i];
    hi.fmt = i == 2 ? HDF_RIGHT | HDF_SORTUP : HDF_LEFT;
    EXPECT_EQ(SendMessageW(hd, HDM_INSERTITEMW, i, LPARAM(&hi)), i);
  }
  EXPECT_EQ(SendMessageW(hd, HDM_GETITEMCOUNT, 0, 0), 3);
  char buf[8] = {};
  HDITEMW get;
  // HDI_ORDER asks for the position on screen, which equals the index until the order is changed
  // below.
  get.mask = HDI_TEXT | HDI_FORMAT | HDI_WIDTH | HDI_ORDER;
  get.pszText = buf;
  get.cchTextMax = 8;
  EXPECT_TRUE(SendMessageW(hd, HDM_GETITEMW, 2, LPARAM(&get)));
  EXPECT_STREQ(buf, "H2");
  EXPECT_EQ(get.fmt, HDF_RIGHT | HDF_SORTUP);
  EXPECT_EQ(get.cxy, 70);
  EXPECT_EQ(get.iOrder, 2);
  EXPECT_FALSE(SendMessageW(hd, HDM_GETITEMW, 3, LPARAM(&get)));

  // Hit tests: inside, on a divider, right of a hidden column's divider, beyond the items.
  struct Hit {
    int x;
    int item;
    UINT flags;
  };
  // The right edges lie at 50, 50 and 120. Just left of 50 the divider belongs to item 0, while
  // just right of it the same spot opens hidden item 1. The divider at 120 can still be caught at
  // 121, beyond the last item.
  const Hit hits[] = {{20, 0, HHT_ONHEADER}, {48, 0, HHT_ONDIVIDER},  {52, 1, HHT_ONDIVOPEN},
                      {90, 2, HHT_ONHEADER}, {121, 2, HHT_ONDIVIDER}, {200, -1, HHT_NOWHERE}};
  for (const Hit& t : hits) {
    HDHITTESTINFO info;
    info.pt = POINT{t.x, 5};
    EXPECT_EQ(SendMessageW(hd, HDM_HITTEST, 0, LPARAM(&info)), t.item) << t.x;
    EXPECT_EQ(info.flags, t.flags) << t.x;
  }

  // The array lists item indexes from left to right. Item 2 (70 wide) comes first, so item 0 moves
  // to 70 through 120.
  int order[3] = {2, 0, 1};
  EXPECT_TRUE(SendMessageW(hd, HDM_SETORDERARRAY, 3, LPARAM(order)));
  int back[3] = {};
  EXPECT_TRUE(SendMessageW(hd, HDM_GETORDERARRAY, 3, LPARAM(back)));
  EXPECT_EQ(std::vector<int>(back, back + 3), std::vector<int>({2, 0, 1}));
  EXPECT_EQ(SendMessageW(hd, HDM_ORDERTOINDEX, 0, 0), 2);
  RECT r{};
  EXPECT_TRUE(SendMessageW(hd, HDM_GETITEMRECT, 0, LPARAM(&r)));
  EXPECT_EQ(r.left, 70);
  EXPECT_EQ(r.right, 120);
  // Index 0 appears twice and 2 is absent, so this is no valid order and must be refused.
  int bad[3] = {0, 0, 1};
  EXPECT_FALSE(SendMessageW(hd, HDM_SETORDERARRAY, 3, LPARAM(bad)));

  // HDM_LAYOUT takes the free area, answers in pos where the header should go, and cuts the
  // header's height off the top of the area.
  RECT area{0, 0, 300, 200};
  WINDOWPOS pos;
  HDLAYOUT layout;
  layout.prc = &area;
  layout.pwpos = &pos;
  EXPECT_TRUE(SendMessageW(hd, HDM_LAYOUT, 0, LPARAM(&layout)));
  EXPECT_GT(pos.cy, 10);
  EXPECT_EQ(area.top, pos.cy);

  // A press on an item clicks it; a drag of a divider tracks and sizes the item.
  ClickAt(hd, 20, 5);
  // The notes were not cleared before the click, so this also shows that inserting and reordering
  // the items sent the parent nothing but custom drawing.
  EXPECT_EQ(Codes(hd), std::vector<UINT>({HDN_ITEMCLICKW}));
  h.notes.clear();
  POINT p{118, 5};  // the divider right of item 0 (shown after item 2)
  ClientToScreen(hd, &p);
  InjectMouseButton(TMouseButton::Left, true, p.x, p.y);
  // The width follows the distance moved, not the pointer's position: the press is 2 pixels left
  // of the edge, yet 15 pixels of movement turn 50 into exactly 65.
  InjectMouseMove(p.x + 15, p.y);
  Pump();
  InjectMouseButton(TMouseButton::Left, false, p.x + 15, p.y);
  Pump();
  // The size change comes between tracking and its end, because with HDS_FULLDRAG the item is
  // resized during the drag.
  EXPECT_EQ(Codes(hd), std::vector<UINT>({HDN_BEGINTRACKW, HDN_TRACKW, HDN_ITEMCHANGINGW, HDN_ITEMCHANGEDW,
                                          HDN_ENDTRACKW}));
  get.mask = HDI_WIDTH;
  SendMessageW(hd, HDM_GETITEMW, 0, LPARAM(&get));
  EXPECT_EQ(get.cxy, 65);
  // A parent refusing the track keeps the width.
  h.answer = [](const Note& n) { return n.code == HDN_BEGINTRACKW ? 1 : 0; };
  // The divider now stands at 70 + 65 = 135, and this press at client x 133 is still within reach
  // of it.
  InjectMouseButton(TMouseButton::Left, true, p.x + 15, p.y);
  InjectMouseMove(p.x + 40, p.y);
  InjectMouseButton(TMouseButton::Left, false, p.x + 40, p.y);
  Pump();
  SendMessageW(hd, HDM_GETITEMW, 0, LPARAM(&get));
  EXPECT_EQ(get.cxy, 65);
}

// ---- List view: messages ----

TEST_F(ListViewTest, ReportViewAnswersItsMessages) {
  HWND lv = MakeReport({80, 60, 70}, 5, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  HWND hd = HWND(SendMessageW(lv, LVM_GETHEADER, 0, 0));
  ASSERT_NE(hd, nullptr);
  char cls[32] = {};
  GetClassNameW(hd, cls, sizeof(cls));
  EXPECT_STREQ(cls, "SysHeader32");
  EXPECT_EQ(GetParent(hd), lv);
  EXPECT_EQ(SendMessageW(hd, HDM_GETITEMCOUNT, 0, 0), 3);

  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0), 5);
  EXPECT_EQ(Text(lv, 3, 0), "r3");
  EXPECT_EQ(Text(lv, 3, 2), "r3.2");
  // The list has three columns, so sub-item 5 does not exist and reads as empty.
  EXPECT_EQ(Text(lv, 3, 5), "");
  LVITEMW it;
  it.mask = LVIF_PARAM | LVIF_IMAGE;
  it.iItem = 4;
  EXPECT_TRUE(SendMessageW(lv, LVM_GETITEMW, 0, LPARAM(&it)));
  EXPECT_EQ(it.lParam, 1004);
  EXPECT_EQ(SendMessageW(lv, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), LRESULT(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES));

  // Geometry: rows follow the header, one row height apart; sub-item cells follow the columns.
  RECT hr;
  GetWindowRect(hd, &hr);
  const RECT r0 = ItemRect(lv, 0), r1 = ItemRect(lv, 1);
  // The header sits at the top of the list's client area, so its height is where row 0 begins.
  EXPECT_EQ(r0.top, hr.bottom - hr.top);
  EXPECT_EQ(r1.top, r0.bottom);
  EXPECT_EQ(r0.left, 0);
  // The row ends with its columns, 80 + 60 + 70 = 210, and not at the 300 pixels of the list.
  EXPECT_EQ(r0.right, 210);
  // On input left is the wanted part and top the sub-item; the answer overwrites both. Column 2
  // starts at 80 + 60 = 140.
  RECT sub{LVIR_BOUNDS, 2, 0, 0};
  EXPECT_TRUE(SendMessageW(lv, LVM_GETSUBITEMRECT, 1, LPARAM(&sub)));
  EXPECT_EQ(sub.left, 140);
  EXPECT_EQ(sub.right, 210);
  EXPECT_EQ(sub.top, r1.top);
  EXPECT_FALSE(SendMessageW(lv, LVM_GETITEMRECT, 9, LPARAM(&sub)));
  LVHITTESTINFO hit;
  hit.pt = POINT{150, (r1.top + r1.bottom) / 2};
  EXPECT_EQ(SendMessageW(lv, LVM_SUBITEMHITTEST, 0, LPARAM(&hit)), 1);
  EXPECT_EQ(hit.iSubItem, 2);
  // x 250 is inside the list but right of the columns, so it hits no row.
  hit.pt = POINT{250, (r1.top + r1.bottom) / 2};
  EXPECT_EQ(SendMessageW(lv, LVM_HITTEST, 0, LPARAM(&hit)), -1);

  // Colours are stored and answered; view numbers map the styles.
  struct Colour {
    UINT set, get;
  };
  for (const Colour c : {Colour{LVM_SETBKCOLOR, LVM_GETBKCOLOR}, Colour{LVM_SETTEXTCOLOR, LVM_GETTEXTCOLOR},
                         Colour{LVM_SETTEXTBKCOLOR, LVM_GETTEXTBKCOLOR}}) {
    EXPECT_TRUE(SendMessageW(lv, c.set, 0, LPARAM(RGB(1, 2, 3))));
    EXPECT_EQ(SendMessageW(lv, c.get, 0, 0), LRESULT(RGB(1, 2, 3)));
  }
  struct View {
    DWORD style;
    LRESULT view;
  };
  for (const View v : {View{LVS_ICON, LV_VIEW_ICON}, View{LVS_SMALLICON, LV_VIEW_SMALLICON},
                       View{LVS_LIST, LV_VIEW_LIST}, View{LVS_REPORT, LV_VIEW_DETAILS}}) {
    // Replaces just the view bits and keeps the other styles. LVS_REPORT comes last in the table
    // because the checks after the loop need report view again.
    SetWindowLongPtrW(lv, GWL_STYLE, (GetWindowLongPtrW(lv, GWL_STYLE) & ~LONG_PTR(LVS_TYPEMASK)) | LONG_PTR(v.style));
    EXPECT_EQ(SendMessageW(lv, LVM_GETVIEW, 0, 0), v.view);
  }
  EXPECT_EQ(SendMessageW(lv, LVM_ISGROUPVIEWENABLED, 0, 0), 0);
  EXPECT_FALSE(SendMessageW(lv, LVM_ARRANGE, LVA_DEFAULT, 0));  // nothing to arrange in report view

  // Columns: widths, autosize, order.
  EXPECT_EQ(SendMessageW(lv, LVM_GETCOLUMNWIDTH, 1, 0), 60);
  EXPECT_TRUE(SendMessageW(lv, LVM_SETCOLUMNWIDTH, 2, MAKELPARAM(LVSCW_AUTOSIZE_USEHEADER, 0)));
  EXPECT_EQ(SendMessageW(lv, LVM_GETCOLUMNWIDTH, 2, 0), 300 - 140);  // the last column fills the rest
  HDITEMW hi;
  hi.mask = HDI_WIDTH;
  SendMessageW(hd, HDM_GETITEMW, 2, LPARAM(&hi));
  EXPECT_EQ(hi.cxy, 160);
  // Column 1 is shown first, so its cell moves to the left edge.
  int order[3] = {1, 0, 2};
  EXPECT_TRUE(SendMessageW(lv, LVM_SETCOLUMNORDERARRAY, 3, LPARAM(order)));
  sub = RECT{LVIR_BOUNDS, 1, 0, 0};
  SendMessageW(lv, LVM_GETSUBITEMRECT, 0, LPARAM(&sub));
  EXPECT_EQ(sub.left, 0);

  // Selection and focus through state messages.
  it.mask = LVIF_STATE;
  it.state = LVIS_SELECTED | LVIS_FOCUSED;
  it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(lv, LVM_SETITEMSTATE, 2, LPARAM(&it));
  // stateMask names the bits to change. Without LVIS_FOCUSED in it, row 4 becomes selected while
  // the focus stays on row 2.
  it.state = LVIS_SELECTED;
  it.stateMask = LVIS_SELECTED;
  SendMessageW(lv, LVM_SETITEMSTATE, 4, LPARAM(&it));
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 2);
  // The search starts after the given index, so -1 covers row 0 too, and starting from 2 finds 4
  // rather than 2 again.
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 2);
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, 2, LVNI_SELECTED), 4);
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED), 2);
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMSTATE, 2, LVIS_FOCUSED | LVIS_SELECTED), LRESULT(LVIS_FOCUSED | LVIS_SELECTED));

  // Deleting shifts the rows and keeps their state.
  EXPECT_TRUE(SendMessageW(lv, LVM_DELETEITEM, 0, 0));
  EXPECT_EQ(Text(lv, 0, 0), "r1");
  // The focused row was 2 and has moved up by one with its text.
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED), 1);
  EXPECT_FALSE(SendMessageW(lv, LVM_DELETEITEM, 7, 0));
  SendMessageW(lv, LVM_DELETEALLITEMS, 0, 0);
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0), 0);
}

TEST_F(ListViewTest, ScrollingMovesWholeRowsAndKeepsTheFocusedItemInView) {
  // Forty rows in a list 120 pixels high, so that scrolling is needed.
  HWND lv = MakeReport({100, 100}, 40, 0, 0, 120);
  const int rowH = ItemRect(lv, 1).top - ItemRect(lv, 0).top;
  const int page = int(SendMessageW(lv, LVM_GETCOUNTPERPAGE, 0, 0));
  EXPECT_GT(page, 2);
  EXPECT_NE(GetWindowLongPtrW(lv, GWL_STYLE) & WS_VSCROLL, 0);
  // LVM_SCROLL counts in pixels here, the scroll bar in rows: three row heights give position 3.
  EXPECT_TRUE(SendMessageW(lv, LVM_SCROLL, 0, 3 * rowH));
  EXPECT_EQ(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0), 3);
  EXPECT_EQ(GetScrollPos(lv, SB_VERT), 3);
  // Item rectangles move with the view, so row 0 now lies three rows above the first visible one.
  EXPECT_EQ(ItemRect(lv, 3).top, ItemRect(lv, 0).top + 3 * rowH);
  // Scrolling too far stops at the ends. At the bottom the last page stays full: with 5 rows per
  // page, the top row would be 35 of 40.
  SendMessageW(lv, LVM_SCROLL, 0, -100 * rowH);
  EXPECT_EQ(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0), 0);
  SendMessageW(lv, LVM_SCROLL, 0, 1000 * rowH);
  EXPECT_EQ(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0), 40 - page);
  SendMessageW(lv, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0), 0);
  SendMessageW(lv, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0), 1);
  EXPECT_TRUE(SendMessageW(lv, LVM_ENSUREVISIBLE, 30, FALSE));
  // The list scrolls no further than needed, so row 30 becomes the last full row. With 5 rows per
  // page that is rows 26 to 30.
  EXPECT_EQ(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0), 30 - page + 1);
  // Keys move the focus and selection, scrolling along.
  SetFocus(lv);
  InjectKey(VK_END, true);
  InjectKey(VK_END, false);
  Pump();
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 39);
  EXPECT_EQ(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0), 40 - page);
  InjectKey(VK_HOME, true);
  InjectKey(VK_HOME, false);
  InjectKey(VK_DOWN, true);
  InjectKey(VK_DOWN, false);
  Pump();
  // Both flags must match, so this finds a row that is selected and focused at once: Home went to
  // row 0 and Down to row 1.
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED | LVNI_FOCUSED), 1);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 1);
  EXPECT_EQ(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0), 0);
}

// ---- List view: input and notifications ----

TEST_F(ListViewTest, ClicksSelectAndTellTheParent) {
  HWND lv = MakeReport({80, 60, 70}, 5, 0, LVS_EX_FULLROWSELECT);
  // Drops what filling the list has sent.
  h.notes.clear();
  const RECT r1 = ItemRect(lv, 1), r3 = ItemRect(lv, 3);
  ClickAt(lv, 150, r1.top + 2);  // on a sub-item: row select takes the row
  // Taking the row is two changes, first the selection and then the focus, each with its own
  // changing and changed pair. They come with the press, and NM_CLICK follows on release.
  EXPECT_EQ(Codes(lv), std::vector<UINT>({NM_SETFOCUS, LVN_ITEMCHANGING, LVN_ITEMCHANGED, LVN_ITEMCHANGING,
                                          LVN_ITEMCHANGED, NM_CLICK}));
  // These indexes count the unfiltered notes: 2 is the first LVN_ITEMCHANGED and 4 the second,
  // whose new state holds both bits.
  EXPECT_EQ(h.notes[2].item, 1);
  EXPECT_EQ(h.notes[2].newState, LVIS_SELECTED);
  EXPECT_EQ(h.notes[4].newState, LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(h.notes.back().item, 1);
  EXPECT_EQ(h.notes.back().subItem, 2);
  EXPECT_EQ(GetFocus(), lv);

  // Control adds to the selection, Shift takes the range from the mark.
  h.notes.clear();
  InjectKey(VK_CONTROL, true);
  ClickAt(lv, 10, r3.top + 2);
  InjectKey(VK_CONTROL, false);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 2);
  InjectKey(VK_SHIFT, true);
  // The Control click on row 3 also moved the mark there, so the range runs from 3 up to 0.
  ClickAt(lv, 10, ItemRect(lv, 0).top + 2);
  InjectKey(VK_SHIFT, false);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 4);  // 0..3
  // A parent refusing a change keeps the old state.
  h.answer = [](const Note& n) { return n.code == LVN_ITEMCHANGING ? 1 : 0; };
  ClickAt(lv, 10, ItemRect(lv, 4).top + 2);
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMSTATE, 4, LVIS_SELECTED), 0);
  // Must be reset before the next click, or deselecting the rows would be refused too.
  h.answer = nullptr;

  // Below the rows a click clears the selection and still reports the click (item -1).
  h.notes.clear();
  ClickAt(lv, 10, 190);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 0);
  EXPECT_EQ(Codes(lv).back(), NM_CLICK);
  EXPECT_EQ(h.notes.back().item, -1);

  // Right click selects the row, tells NM_RCLICK and, unanswered, asks for a context menu.
  h.notes.clear();
  ClickAt(lv, 20, r3.top + 2, TMouseButton::Right);
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 3);
  // Taken from every sender, since the context menu request is a message to the parent and not a
  // notification.
  std::vector<UINT> codes = Codes();
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes[codes.size() - 2], NM_RCLICK);
  EXPECT_EQ(codes.back(), WM_CONTEXTMENU);
  EXPECT_EQ(h.notes.back().from, lv);
  h.notes.clear();
  Headless().AdvanceClock(1000);  // not a double click
  // Answering NM_RCLICK with nonzero says that it is handled, so no WM_CONTEXTMENU may follow.
  h.answer = [](const Note& n) { return n.code == NM_RCLICK ? 1 : 0; };
  ClickAt(lv, 20, r3.top + 2, TMouseButton::Right);
  EXPECT_EQ(Codes().back(), NM_RCLICK);
  h.answer = nullptr;

  // Double click, then a click on a column caption.
  h.notes.clear();
  POINT p{20, r1.top + 2};
  ClientToScreen(lv, &p);
  // The clock does not advance between the presses, so the second counts as a double click.
  for (int k = 0; k < 2; ++k) {
    InjectMouseButton(TMouseButton::Left, true, p.x, p.y);
    InjectMouseButton(TMouseButton::Left, false, p.x, p.y);
  }
  Pump();
  codes = Codes(lv);
  EXPECT_NE(std::find(codes.begin(), codes.end(), NM_DBLCLK), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), LVN_ITEMACTIVATE), codes.end());
  h.notes.clear();
  // Header x 100 lies in column 1 (80 to 140). The list turns the header's click into its own
  // LVN_COLUMNCLICK, with the column in iSubItem.
  ClickAt(HWND(SendMessageW(lv, LVM_GETHEADER, 0, 0)), 100, 5);
  EXPECT_EQ(Codes(lv), std::vector<UINT>({LVN_COLUMNCLICK}));
  EXPECT_EQ(h.notes.back().subItem, 1);
}

TEST_F(ListViewTest, DraggingAHeaderDividerResizesTheListColumn) {
  HWND lv = MakeReport({80, 60}, 3);
  HWND hd = HWND(SendMessageW(lv, LVM_GETHEADER, 0, 0));
  POINT p{80, 5};
  ClientToScreen(hd, &p);
  // The press is on the right edge of column 0, so moving by 30 gives 80 + 30 = 110, and the next
  // column starts there.
  InjectMouseButton(TMouseButton::Left, true, p.x, p.y);
  InjectMouseMove(p.x + 30, p.y);
  InjectMouseButton(TMouseButton::Left, false, p.x + 30, p.y);
  Pump();
  EXPECT_EQ(SendMessageW(lv, LVM_GETCOLUMNWIDTH, 0, 0), 110);
  RECT sub{LVIR_BOUNDS, 1, 0, 0};
  SendMessageW(lv, LVM_GETSUBITEMRECT, 0, LPARAM(&sub));
  EXPECT_EQ(sub.left, 110);
}

// ---- List view: painting ----

TEST_F(ListViewTest, CustomDrawGoesThroughItemAndSubItemStages) {
  HWND lv = MakeReport({80, 60, 70}, 3, LVS_SHOWSELALWAYS, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  // Each answer decides which stages follow. PREPAINT asks for rows and a closing POSTPAINT, rows
  // 0 and 1 ask for their cells, and row 2 is skipped, so its cells must not be announced.
  h.customDraw = [](NMLVCUSTOMDRAW* cd) -> LRESULT {
    if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
    if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) return cd->nmcd.dwItemSpec == 2 ? CDRF_SKIPDEFAULT : CDRF_NOTIFYSUBITEMDRAW;
    if (cd->nmcd.dwDrawStage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM) && cd->iSubItem == 1)
      cd->clrTextBk = RGB(0, 200, 0);
    return CDRF_DODEFAULT;
  };
  InvalidateRect(lv, nullptr, TRUE);
  // Cleared after invalidating and before painting, so the list holds the stages of this one
  // paint.
  h.notes.clear();
  UpdateWindow(parent);
  std::vector<std::pair<DWORD, int>> stages;
  // Cells are folded into one number, row * 10 + column, so cell 2 of row 1 is 12; other stages
  // keep the plain item.
  for (const Note& n : h.notes)
    if (n.code == NM_CUSTOMDRAW && n.from == lv)
      stages.emplace_back(n.stage, (n.stage & CDDS_SUBITEM) ? n.item * 10 + n.subItem : n.item);
  const DWORD sub = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
  const std::vector<std::pair<DWORD, int>> want{
      {CDDS_PREPAINT, 0},  {CDDS_ITEMPREPAINT, 0}, {sub, 0}, {sub, 1}, {sub, 2}, {CDDS_ITEMPREPAINT, 1},
      {sub, 10},           {sub, 11},              {sub, 12}, {CDDS_ITEMPREPAINT, 2}, {CDDS_POSTPAINT, 0}};
  EXPECT_EQ(stages, want);

  // The recoloured cell, the plain ones, the skipped row and a grid line.
  const RECT r0 = ItemRect(lv, 0), r2 = ItemRect(lv, 2);
  // x 100 falls in column 1 and x 200 in column 2. The points keep close to the top of the row,
  // away from the text.
  EXPECT_EQ(Pixel(lv, 100, r0.top + 1), RGB(0, 200, 0));
  EXPECT_EQ(Pixel(lv, 200, r0.top + 1), GetSysColor(COLOR_WINDOW));
  // Column 0 is 80 wide, so its last pixel, 79, carries the grid line.
  EXPECT_EQ(Pixel(lv, 79, r0.top + 3), GetSysColor(COLOR_BTNFACE));   // column line
  EXPECT_EQ(Pixel(lv, 100, r0.bottom - 1), GetSysColor(COLOR_BTNFACE));  // row line
  EXPECT_EQ(Pixel(lv, 200, r2.top + 3), GetSysColor(COLOR_WINDOW));  // skipped: only the erase

  // Selected rows show the highlight when focused, the face colour when not.
  h.customDraw = nullptr;
  LVITEMW it;
  it.state = it.stateMask = LVIS_SELECTED;
  SendMessageW(lv, LVM_SETITEMSTATE, 1, LPARAM(&it));
  const RECT r1 = ItemRect(lv, 1);
  SetFocus(lv);
  EXPECT_EQ(Pixel(lv, 200, r1.top + 2), GetSysColor(COLOR_HIGHLIGHT));
  // Moving the focus to the parent leaves the row selected. LVS_SHOWSELALWAYS keeps the selection
  // visible, in the face colour.
  SetFocus(parent);
  EXPECT_EQ(Pixel(lv, 200, r1.top + 2), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(Pixel(lv, 250, r1.top + 2), GetSysColor(COLOR_WINDOW));  // right of the columns
}

TEST_F(ListViewTest, AThousandChangingRowsRepaintOnlyWhatChanged) {
  HWND lv = MakeReport({80, 60, 70}, 1000, 0, LVS_EX_FULLROWSELECT);
  h.customDraw = [](NMLVCUSTOMDRAW* cd) -> LRESULT {
    return cd->nmcd.dwDrawStage == CDDS_PREPAINT ? CDRF_NOTIFYITEMDRAW : CDRF_DODEFAULT;
  };
  InvalidateRect(lv, nullptr, TRUE);
  h.notes.clear();
  UpdateWindow(parent);
  const int page = int(SendMessageW(lv, LVM_GETCOUNTPERPAGE, 0, 0));
  // The extra row allowed for is the one cut off at the bottom, which is drawn but not counted in
  // a page.
  EXPECT_GE(ItemPrepaints(), page);
  EXPECT_LE(ItemPrepaints(), page + 1);

  // Each tick sets the progress text of a few rows: only their cells become invalid.
  for (int tick = 0; tick < 3; ++tick) {
    h.notes.clear();
    SetText(lv, 2, 1, "p" + std::to_string(tick));
    SetText(lv, 5, 2, "q" + std::to_string(tick));
    SetText(lv, 900, 1, "far" + std::to_string(tick));  // not on screen: nothing to paint
    SetText(lv, 5, 1, "r5.1");                          // unchanged text: nothing either
    // A null item must be ignored, without adding to the update area.
    SendMessageW(lv, LVM_SETITEMTEXTW, 5, 0);
    RECT u{};
    ASSERT_TRUE(GetUpdateRect(lv, &u, FALSE));
    const RECT r2 = ItemRect(lv, 2), r5 = ItemRect(lv, 5);
    // The update rectangle encloses both cells: row 2 column 1 (x 80 to 140) and row 5 column 2 (x
    // 140 to 210).
    EXPECT_EQ(u.top, r2.top);
    EXPECT_EQ(u.bottom, r5.bottom);
    EXPECT_EQ(u.left, 80);
    EXPECT_EQ(u.right, 210);
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    GetUpdateRgn(lv, rgn, FALSE);
    // Row 3 lies within that rectangle but must not be in the region itself, which shows that the
    // two cells were invalidated separately.
    EXPECT_FALSE(PtInRegion(rgn, 100, (ItemRect(lv, 3).top + ItemRect(lv, 3).bottom) / 2));
    DeleteObject(rgn);
    // Painting also empties the update region, so the next tick starts from nothing.
    UpdateWindow(parent);
    std::vector<int> painted;
    for (const Note& n : h.notes)
      if (n.code == NM_CUSTOMDRAW && n.stage == CDDS_ITEMPREPAINT) painted.push_back(n.item);
    EXPECT_EQ(painted, std::vector<int>({2, 5})) << tick;
  }
  // Row 900 was never painted here, yet its text is stored and holds the last tick's value.
  EXPECT_EQ(Text(lv, 900, 1), "far2");
  // A selection change repaints the two rows involved.
  LVITEMW it;
  it.state = it.stateMask = LVIS_SELECTED;
  SendMessageW(lv, LVM_SETITEMSTATE, 7, LPARAM(&it));
  h.notes.clear();
  UpdateWindow(parent);
  // Nothing was selected before, so row 7 is the single row to repaint.
  EXPECT_EQ(ItemPrepaints(), 1);
}

TEST_F(ListViewTest, SmallImagesDrawInTheFirstColumn) {
  HWND lv = MakeReport({80, 60}, 2);
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
  HBITMAP pic = Picture(1, RGB(255, 0, 0), RGB(0, 255, 0));
  ImageList_AddMasked(list, pic, RGB(0, 255, 0));
  // The result is the image list set before, none in this case.
  EXPECT_EQ(SendMessageW(lv, LVM_SETIMAGELIST, LVSIL_SMALL, LPARAM(list)), 0);
  EXPECT_EQ(SendMessageW(lv, LVM_GETIMAGELIST, LVSIL_SMALL, 0), LRESULT(list));
  const RECT icon = ItemRect(lv, 0, LVIR_ICON);
  EXPECT_EQ(icon.right - icon.left, 16);
  // The rows already existed when the list was set, so they must grow to hold a 16 pixel image and
  // at least one pixel more.
  EXPECT_GE(ItemRect(lv, 0).bottom - ItemRect(lv, 0).top, 17);
  EXPECT_EQ(Pixel(lv, icon.left + 8, icon.top + 8), RGB(255, 0, 0));
  EXPECT_EQ(Pixel(lv, icon.left + 1, icon.top + 1), GetSysColor(COLOR_WINDOW));  // the masked corner
  const RECT label = ItemRect(lv, 0, LVIR_LABEL);
  EXPECT_EQ(label.left, icon.right);
  DestroyWindow(lv);  // not shared: the list goes with the control
  // Fails because destroying the control has already destroyed the list; a test that needs the
  // images longer would have to use LVS_SHAREIMAGELISTS.
  EXPECT_FALSE(ImageList_Destroy(list));
  DeleteObject(pic);
}

// ---- Hover tracking and tooltips ----

TEST_F(ListViewTest, HoverComesOnceTheMouseRestsAndStartsOverWhenItMoves) {
  POINT p{50, 50};
  ClientToScreen(parent, &p);
  // The mouse has to be over the window before hovering is requested for it.
  InjectMouseMove(p.x, p.y);
  Pump();
  TRACKMOUSEEVENT tme;
  tme.dwFlags = TME_HOVER;
  tme.hwndTrack = parent;
  tme.dwHoverTime = HOVER_DEFAULT;
  ASSERT_TRUE(TrackMouseEvent(&tme));
  auto hovers = [&] {
    int n = 0;
    for (const Note& x : h.notes) n += x.code == WM_MOUSEHOVER;
    return n;
  };
  // The default hover time is 400 ms. After 300 nothing may come; the small move below does not
  // restart the wait, so 150 more make 450 and the message arrives.
  Headless().AdvanceClock(300);
  Pump();
  EXPECT_EQ(hovers(), 0);
  InjectMouseMove(p.x + 1, p.y + 1);  // within the resting square: the wait goes on
  Headless().AdvanceClock(150);
  Pump();
  EXPECT_EQ(hovers(), 1);
  // The message gives where the mouse is when the time runs out, 50 + 1, and not where the wait
  // began.
  EXPECT_EQ(h.notes.back().item, 51);  // the client point in the message
  Headless().AdvanceClock(1000);
  Pump();
  EXPECT_EQ(hovers(), 1);  // once per request

  tme.dwHoverTime = 100;
  TrackMouseEvent(&tme);
  Headless().AdvanceClock(60);
  InjectMouseMove(p.x + 20, p.y);  // moved away: the wait starts again there
  // 120 ms have passed since the request but 60 since the move, so nothing is due yet. The next 50
  // make 110, past the requested 100.
  Headless().AdvanceClock(60);
  Pump();
  EXPECT_EQ(hovers(), 1);
  Headless().AdvanceClock(50);
  Pump();
  EXPECT_EQ(hovers(), 2);
  // Cancelled, or left, nothing comes.
  TrackMouseEvent(&tme);
  tme.dwFlags = TME_HOVER | TME_CANCEL;
  TrackMouseEvent(&tme);
  Headless().AdvanceClock(500);
  Pump();
  EXPECT_EQ(hovers(), 2);
}

TEST_F(ListViewTest, ToolTipShowsTheToolUnderTheRestingMouseAndPops) {
  // Created with no size, as the tip fits itself to its text when it is shown.
  HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, "", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, parent, nullptr,
                             nullptr, nullptr);
  ASSERT_NE(tip, nullptr);
  std::string text = "Start the queue";
  TTTOOLINFOW ti;
  // The window and uId together identify a tool, which is why adding the same pair again is
  // refused. The rectangle is in the parent's client coordinates.
  ti.hwnd = parent;
  ti.uId = 5;
  ti.rect = RECT{10, 10, 110, 40};
  ti.lpszText = text.data();
  EXPECT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, LPARAM(&ti)));
  EXPECT_FALSE(SendMessageW(tip, TTM_ADDTOOLW, 0, LPARAM(&ti)));
  EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  SendMessageW(tip, TTM_SETDELAYTIME, TTDT_INITIAL, MAKELPARAM(200, 0));
  EXPECT_EQ(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0), 200);

  // The tool does not ask the tip to subclass its window, so mouse messages have to be handed over
  // with TTM_RELAYEVENT. The point is in client coordinates of the parent.
  auto relay = [&](UINT msg, int x, int y) {
    MSG m{};
    m.hwnd = parent;
    m.message = msg;
    m.lParam = MAKELPARAM(x, y);
    SendMessageW(tip, TTM_RELAYEVENT, 0, LPARAM(&m));
  };
  relay(WM_MOUSEMOVE, 200, 200);  // outside every tool
  Headless().AdvanceClock(300);
  Pump();
  EXPECT_FALSE(IsWindowVisible(tip));
  relay(WM_MOUSEMOVE, 20, 20);
  // 150 ms is short of the 200 set above; the next 60 make 210 and the tip appears.
  Headless().AdvanceClock(150);
  Pump();
  EXPECT_FALSE(IsWindowVisible(tip));
  Headless().AdvanceClock(60);
  Pump();
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(Codes(tip), std::vector<UINT>({TTN_SHOW}));
  RECT r;
  GetWindowRect(tip, &r);
  EXPECT_GT(r.right - r.left, 40);
  // The tip is a window of its own outside the parent, so its own surface is read.
  EXPECT_EQ(SurfacePixel(tip, 1, 1), GetSysColor(COLOR_INFOBK));

  char buf[80] = {};
  // The same structure now asks for the text: the tool is found by window and uId, and the answer
  // is written to the buffer, whose size goes in wParam.
  ti.lpszText = buf;
  EXPECT_TRUE(SendMessageW(tip, TTM_GETTEXTW, sizeof(buf), LPARAM(&ti)));
  EXPECT_STREQ(buf, "Start the queue");
  relay(WM_LBUTTONDOWN, 20, 20);  // a click pops the tip
  // Checked without pumping or advancing the clock, since the tip must hide before the relayed
  // message returns.
  EXPECT_FALSE(IsWindowVisible(tip));
  EXPECT_EQ(Codes(tip), std::vector<UINT>({TTN_SHOW, TTN_POP}));
  SendMessageW(tip, TTM_DELTOOLW, 0, LPARAM(&ti));
  EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 0);
}

}  // namespace
