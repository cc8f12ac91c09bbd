// The menu line of a skinned MDI form while its active child is maximised:
// the child's icon first, the form's own items after it, each in its own
// room, and the child's buttons at the line's right end.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/win/Mdi.h"
#include "platform/win/Menu.h"
#include "skin/forms/sMDIForm.h"
#include "tests/skin_forms/MdiFormSkin.h"

namespace {

class MdiMenuLineTest : public MdiFormSkinTest {
 protected:
  void SetUp() override {
    MdiFormSkinTest::SetUp();
    auto* window = new TMenuItem(main->Menu());
    window->SetCaption("&Window");
    main->Menu()->Items()->Add(window);
    Application->ProcessMessages();
  }
  void Maximise(size_t i) {
    SendMessageW(kids[i]->Handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    Application->ProcessMessages();
    Repaint();
  }
  HMENU Bar() { return GetMenu(main->Handle()); }
  // A bar position's rectangle in the painted image.
  TRect BarRect(int Pos) { return sp->MenuItemImageRect(Pos); }
  // The rectangles the menu line gives each of the form's items in one paint.
  std::map<TMenuItem*, std::vector<TRect>> DrawnRects() {
    std::map<TMenuItem*, std::vector<TRect>> drawn;
    std::vector<TAdvancedMenuDrawItemEvent> saved;
    TMenuItem* items = main->Menu()->Items();
    for (int i = 0; i < items->Count(); ++i) {
      TMenuItem* item = items->Items(i);
      saved.push_back(item->OnAdvancedDrawItem);
      item->OnAdvancedDrawItem = [&drawn, item, draw = item->OnAdvancedDrawItem](TObject* Sender, TCanvas* C, TRect R,
                                                                                  TOwnerDrawState S) {
        drawn[item].push_back(R);
        if (draw) draw(Sender, C, R, S);
      };
    }
    sp->SetBGChanged(true);
    sp->PaintAll();
    for (int i = 0; i < items->Count(); ++i) items->Items(i)->OnAdvancedDrawItem = saved[size_t(i)];
    return drawn;
  }
  // The width of an item's caption as the skinned menu line measures it.
  static int CaptionWidth(TMenuItem* Item) {
    TBitmap b;
    b.SetSize(4, 4);
    int w = 0, h = 0;
    if (Item->OnMeasureItem) Item->OnMeasureItem(Item, b.Canvas(), w, h);
    return w;
  }
};

}  // namespace

TEST_F(MdiMenuLineTest, ItemsOfTheMergedLineKeepApartAndFitTheirCaptions) {
  Maximise(1);
  ASSERT_TRUE(MDIChildMaximizedWithMenu(sp));
  // The bar: the child's icon, File, Window, and the child's three buttons.
  ASSERT_EQ(GetMenuItemCount(Bar()), 6);
  std::vector<TRect> bar;
  for (int pos = 0; pos < 6; ++pos) bar.push_back(BarRect(pos));
  for (int pos = 1; pos < 6; ++pos) {
    SCOPED_TRACE(pos);
    EXPECT_EQ(bar[size_t(pos)].Top, bar[0].Top);
    EXPECT_GE(bar[size_t(pos)].Left, bar[size_t(pos) - 1].Right);
  }

  // Each item drawn once, in the bar room of its own position, wide enough for its caption.
  const auto drawn = DrawnRects();
  TMenuItem* items = main->Menu()->Items();
  for (int i = 0; i < items->Count(); ++i) {
    TMenuItem* item = items->Items(i);
    SCOPED_TRACE(item->Caption());
    auto it = drawn.find(item);
    ASSERT_NE(it, drawn.end());
    ASSERT_EQ(it->second.size(), 1u);
    const TRect r = it->second[0];
    EXPECT_EQ(r, bar[size_t(i) + 1]);
    EXPECT_GE(r.Width(), CaptionWidth(item) + 2);
    EXPECT_GE(r.Left, bar[0].Right);  // right of the child's icon
  }
  const TRect file = drawn.at(items->Items(0))[0], window = drawn.at(items->Items(1))[0];
  EXPECT_LE(file.Right, window.Left);
  // The child's buttons lie right of the last item and do not cover it.
  EXPECT_GE(sp->MDIMin.cpRect.Left, window.Right);
}
