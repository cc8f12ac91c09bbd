// The speed-button handler: a windowless button painted normal, hot and
// pressed from its section, the pressed glyph moved by a pixel, the button's
// own painting back after the skin goes, and a button freed before its handler.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/vcl/Buttons.h"
#include "skin/controls/acSpeedButtonHandler.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sSkinManager.h"
#include "tests/skin_controls/BarSkin.h"

namespace {

class SpeedButtonHandlerTest : public WindowTest {
 protected:
  // A button 60 x 30 at (20, 20) of a shown form, with its record.
  TSpeedButton* Button(TForm*& out) {
    form = std::make_unique<TForm>(nullptr);
    out = form.get();
    auto* b = new TSpeedButton(form.get());
    b->SetParent(form.get());
    b->SetBounds(20, 20, 60, 30);
    b->SetCaption("Go");
    ShowForm(*form);
    data = std::make_unique<TsCommonData>(nullptr, true);
    data->FOwnerControl = b;
    data->FSkinManager = &k.s;
    return b;
  }
  // 0, 1 or 2 for a pixel whose red, green or blue is the strongest.
  static int Strongest(COLORREF c) {
    const int v[3] = {GetRValue(c), GetGValue(c), GetBValue(c)};
    return int(std::max_element(v, v + 3) - v);
  }
  COLORREF Pixel(int x, int y) {
    Repaint(form->Handle());
    return At(form->Handle(), x, y);
  }
  BarSkin k;
  FakeManager m{&k.s};
  std::unique_ptr<TForm> form;  // freed after the record, which points at its button
  std::unique_ptr<TsCommonData> data;
};

}  // namespace

TEST_F(SpeedButtonHandlerTest, PaintsNormalHotAndPressedAndGivesThePaintingBack) {
  TForm* f = nullptr;
  TSpeedButton* b = Button(f);
  auto h = std::make_unique<TacSpeedButtonHandler>(b, data.get(), nullptr, "SPEEDBUTTON", false);
  EXPECT_EQ(data->SkinSection(), "SPEEDBUTTON");
  EXPECT_EQ(h->SkinManager, &k.s);
  EXPECT_EQ(Pixel(22, 22), COLORREF(kSpeed));
  EXPECT_EQ(b->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_ISSKINNED), 0), 1);

  MouseTo(f->Handle(), 40, 35);
  b->Perform(CM_MOUSEENTER, 0, 0);  // what the application tells a graphic control the mouse is over
  EXPECT_TRUE(data->FMouseAbove);
  EXPECT_EQ(Pixel(22, 22), COLORREF(kSpeedHot));
  Press(f->Handle(), 40, 35, true);
  EXPECT_EQ(Pixel(22, 22), COLORREF(kSpeedPressed));
  Press(f->Handle(), 40, 35, false);
  MouseTo(f->Handle(), 200, 200);
  b->Perform(CM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(Pixel(22, 22), COLORREF(kSpeed));

  // The skin goes: the button paints itself again and a later end reaches its own procedure.
  b->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_SKINREMOVED), LPARAM(&k.s));
  EXPECT_TRUE(h->Destroyed);
  EXPECT_NE(Pixel(22, 22), COLORREF(kSpeed));
  EXPECT_EQ(b->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_ISSKINNED), 0), 0);
  h.reset();
}

TEST_F(SpeedButtonHandlerTest, PressedGlyphMovesByOnePixelAndLeftRightLayoutsMirror) {
  TForm* f = nullptr;
  TSpeedButton* b = Button(f);
  TBitmap glyph;
  glyph.SetSize(8, 8);
  glyph.Canvas()->Brush()->SetColor(clRed);
  EXPECT_TRUE(glyph.Canvas()->FillRect(TRect(0, 0, 8, 8)));
  b->SetGlyph(&glyph);
  TacSpeedButtonHandler h(b, data.get(), nullptr, "SPEEDBUTTON", false);
  const TRect left = h.ImgRect(), caption = h.CaptionRect();
  EXPECT_EQ(left.Width(), 8);
  EXPECT_EQ(caption.Left, left.Right + b->Spacing());
  b->SetLayout(blGlyphRight);
  const TRect right = h.ImgRect();
  // The glyph and caption block is centred: right is left mirrored.
  EXPECT_EQ(right.Left, b->Width() - left.Right);
  b->SetLayout(blGlyphLeft);
  Press(f->Handle(), 40, 35, true);
  ASSERT_EQ(h.CurrentState(), 2);
  EXPECT_EQ(h.ImgRect(), OffsetRectCopy(left, 1, 1));
  // With the glyph beside it the caption moves two right and one down.
  EXPECT_EQ(h.CaptionRect(), OffsetRectCopy(caption, 2, 1));
  Press(f->Handle(), 40, 35, false);
}

TEST_F(SpeedButtonHandlerTest, AButtonFreedBeforeItsHandlerIsNotTouched) {
  TForm* f = nullptr;
  TSpeedButton* b = Button(f);
  auto h = std::make_unique<TacSpeedButtonHandler>(b, data.get(), nullptr, "SPEEDBUTTON", false);
  delete b;
  EXPECT_EQ(h->Ctrl, nullptr);
  data->FOwnerControl = nullptr;  // the record's maker forgets the button too
  h.reset();
}

// A strip of four glyphs shows the cell of the button's state: in the skin's
// order (normal, hot, pressed) or, with the manager's option for the
// framework's order (normal, disabled, pressed, down), the disabled cell for a
// disabled button and the normal one for a hot button. A glyph made in code,
// 32-bit without any alpha, is drawn keyed like a 24-bit one.
TEST_F(SpeedButtonHandlerTest, AStripOfFourGlyphsShowsTheCellOfTheStateInTheManagersOrder) {
  TsSkinManager manager(nullptr);
  manager.CommonSkinData.Active = true;
  AddBarSection(manager, "SPEEDBUTTON", kSpeed, kSpeedHot, kSpeedPressed);
  InitConstantIndexes(manager, false);
  DefaultManager = &manager;
  TForm* f = nullptr;
  TSpeedButton* b = Button(f);
  data->FSkinManager = &manager;
  const TColor cells[4] = {clRed, clLime, clBlue, clYellow};
  for (TPixelFormat format : {pf24bit, pf32bit}) {
    TBitmap strip;
    strip.SetPixelFormat(format);
    strip.SetSize(32, 8);
    for (int c = 0; c < 4; ++c) {
      strip.Canvas()->Brush()->SetColor(cells[c]);
      EXPECT_TRUE(strip.Canvas()->FillRect(TRect(c * 8, 0, c * 8 + 8, 7)));
    }
    strip.Canvas()->Brush()->SetColor(clFuchsia);  // the bottom row is the key colour
    EXPECT_TRUE(strip.Canvas()->FillRect(TRect(0, 7, 32, 8)));
    b->SetGlyph(&strip);
    b->SetNumGlyphs(4);
    TacSpeedButtonHandler h(b, data.get(), nullptr, "SPEEDBUTTON", false);
    const struct {
      bool frameworkOrder, enabled, hot;
      TColor cell;
    } cases[] = {
        {false, true, false, clRed},  {false, true, true, clLime}, {false, false, false, clRed},
        {true, true, false, clRed},   {true, true, true, clRed},   {true, false, false, clLime},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "format " << format << ", framework order " << c.frameworkOrder
                                      << ", enabled " << c.enabled << ", hot " << c.hot);
      manager.Options.SetOption(TacOptions::StdGlyphsOrder, c.frameworkOrder);
      b->SetEnabled(c.enabled);
      if (c.hot) {
        MouseTo(f->Handle(), 40, 35);
        b->Perform(CM_MOUSEENTER, 0, 0);
      }
      ASSERT_EQ(h.CurrentState(), c.hot ? 1 : 0);
      data->BGChanged = true;
      const TRect r = h.ImgRect();
      // A disabled button is shown faded as a whole: the cell is told by its strongest channel.
      const COLORREF shown = Pixel(20 + r.Left + 3, 20 + r.Top + 3), cell = COLORREF(ColorToRGB(c.cell));
      if (c.enabled)
        EXPECT_EQ(shown, cell);
      else
        EXPECT_EQ(Strongest(shown), Strongest(cell)) << std::hex << shown;
      // The key row shows the button's face, as beside the glyph.
      EXPECT_EQ(Pixel(20 + r.Left + 3, 20 + r.Bottom - 1), Pixel(20 + r.Left - 1, 20 + r.Bottom - 1));
      if (c.hot) {
        MouseTo(f->Handle(), 200, 200);
        b->Perform(CM_MOUSELEAVE, 0, 0);
      }
    }
  }
  data->FSkinManager = nullptr;
}
