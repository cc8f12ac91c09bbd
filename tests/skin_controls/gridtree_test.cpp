// The grid and tree handlers: a grid component known only by its published
// colour properties takes the skin's colours and gets its own back, a grid
// without the look object keeps its line and selection colours, and a tree
// view's background follows its section and comes back as it was.

#include <gtest/gtest.h>

#include "platform/vcl/Grids.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/TypInfo.h"
#include "skin/controls/acGridTreeWnd.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "tests/skin_controls/ListSkin.h"

namespace {

// These six colours differ from each other and from the starting colours of the fakes below, so a
// property filled from the wrong palette entry, or left unwritten, shows as a wrong value in the
// checks.
constexpr TColor kMain = 0x335577, kLabel = 0x0A0B0C, kBorderColor = 0x112233, kGridColor = 0x445566,
                 kMainNormal = 0x6070A0, kHighlight = 0xA05010;

// The look object of a grid: its fixed-cell gradient.
class TFakeLook : public TPersistent {
 public:
  // From starts as clNone so that a gradient with no first colour is covered too: it does not come
  // back as clNone after release, while To, a real colour, comes back unchanged.
  TColor From = clNone, To = 0x010101;
};

// A grid known only by what it publishes.
class TFakeGrid : public TWinControl {
 public:
  // Each instance registers the class, so the published names can be looked up before any handler
  // is made for the grid. A derived grid runs this constructor first, which puts TFakeGrid in
  // place before it is named as a parent class.
  explicit TFakeGrid(TComponent* Owner) : TWinControl(Owner) { Register(); }
  TColor Fixed = 0x0F0F0F, Line = 0x202020, Selection = 0x303030, Footer = 0x404040;
  TFont Title;
  static void Register() {
    // The accessors read and write the fields directly, so a test sees in Fixed, Line and the
    // others exactly what the handler wrote by name. TitleFont has a getter only: its colour is
    // changed on the font object itself, and the font stays a member of the grid.
    RegisterPropertyClass<TFakeGrid, TWinControl>(
        "TFakeGrid", {ColorProp<TFakeGrid>("FixedColor", [](TFakeGrid* g) { return g->Fixed; },
                                           [](TFakeGrid* g, TColor c) { g->Fixed = c; }),
                      ColorProp<TFakeGrid>("GridLineColor", [](TFakeGrid* g) { return g->Line; },
                                           [](TFakeGrid* g, TColor c) { g->Line = c; }),
                      ColorProp<TFakeGrid>("SelectionColor", [](TFakeGrid* g) { return g->Selection; },
                                           [](TFakeGrid* g, TColor c) { g->Selection = c; }),
                      ColorProp<TFakeGrid>("FooterColor", [](TFakeGrid* g) { return g->Footer; },
                                           [](TFakeGrid* g, TColor c) { g->Footer = c; }),
                      ObjectProp<TFakeGrid>("TitleFont", pkClass, [](TFakeGrid* g) { return &g->Title; })});
  }
};

// The same grid with a look object: its line and selection colours are the skin's too.
class TFakeLookGrid : public TFakeGrid {
 public:
  explicit TFakeLookGrid(TComponent* Owner) : TFakeGrid(Owner) {
    RegisterPropertyClass<TFakeLook>(
        "TFakeLook", {ColorProp<TFakeLook>("FixedGradientFrom", [](TFakeLook* l) { return l->From; },
                                           [](TFakeLook* l, TColor c) { l->From = c; }),
                      ColorProp<TFakeLook>("FixedGradientTo", [](TFakeLook* l) { return l->To; },
                                           [](TFakeLook* l, TColor c) { l->To = c; })});
    // ControlLook is the one property this class adds to TFakeGrid; its presence is what separates
    // the two cases of the colour test. The parent given here keeps FixedColor, FooterColor and
    // the rest reachable on this class.
    RegisterPropertyClass<TFakeLookGrid, TFakeGrid>(
        "TFakeLookGrid", {ObjectProp<TFakeLookGrid>("ControlLook", pkClass, [](TFakeLookGrid* g) { return &g->Look; })});
  }
  TFakeLook Look;
};

// The indicator and grouping parameters of an extended grid.
class TFakeParams : public TPersistent {
 public:
  TColor Color = 0x0C0C0C;
  int FillStyle = 0;
  bool ParentColor = false;
};

// An extended grid: row colours, indicator parameters and a grouping whose colour follows its parent's only when set.
class TFakeGridEh : public TWinControl {
 public:
  // Indicator and Grouping are two objects of one registered class, so both publish Color,
  // FillStyle and ParentColor. The handler treats them differently: the indicator's colour is
  // written in both cases tested, the grouping's only when its ParentColor is true.
  explicit TFakeGridEh(TComponent* Owner) : TWinControl(Owner) {
    RegisterPropertyClass<TFakeParams>(
        "TFakeParams", {ColorProp<TFakeParams>("Color", [](TFakeParams* p) { return p->Color; },
                                               [](TFakeParams* p, TColor c) { p->Color = c; }),
                        IntProp<TFakeParams>("FillStyle", [](TFakeParams* p) { return p->FillStyle; },
                                             [](TFakeParams* p, int v) { p->FillStyle = v; }),
                        BoolProp<TFakeParams>("ParentColor", [](TFakeParams* p) { return p->ParentColor; },
                                              [](TFakeParams* p, bool v) { p->ParentColor = v; })});
    RegisterPropertyClass<TFakeGridEh, TWinControl>(
        "TFakeGridEh",
        {ColorProp<TFakeGridEh>("EvenRowColor", [](TFakeGridEh* g) { return g->Even; },
                                [](TFakeGridEh* g, TColor c) { g->Even = c; }),
         ColorProp<TFakeGridEh>("OddRowColor", [](TFakeGridEh* g) { return g->Odd; },
                                [](TFakeGridEh* g, TColor c) { g->Odd = c; }),
         ObjectProp<TFakeGridEh>("IndicatorParams", pkClass, [](TFakeGridEh* g) { return &g->Indicator; }),
         ObjectProp<TFakeGridEh>("DataGrouping", pkClass, [](TFakeGridEh* g) { return &g->Grouping; })});
  }
  // Equal on purpose: an untouched grid is the "equal rows" case. A test that wants its rows
  // skinned must first make one of them differ.
  TColor Even = clNone, Odd = clNone;
  TFakeParams Indicator, Grouping;
};

class GridHandlerTest : public SkinnedScrollsTest {
 protected:
  // Call this before a handler is made, since the handler takes its colours from these records.
  // The GLOBALINFO section carries kMainNormal, the colour expected in the grid's footer, and it
  // is added before InitConstantIndexes runs over the records.
  static void SetPalette(ListSkin& k) {
    k.s.Palette[pcMainColor] = kMain;
    k.s.Palette[pcLabelText] = kLabel;
    k.s.Palette[pcBorder] = kBorderColor;
    k.s.Palette[pcGrid] = kGridColor;
    k.s.Palette[pcSelectionBG_Focused] = kHighlight;
    k.s.AddNewSection("GLOBALINFO", -1, 1, 0, kMainNormal, 0);
    InitConstantIndexes(k.s, false);
  }
  // The form owns the grid, so a test never deletes it and must not use it once the form is gone.
  // Grids on one form share the same rectangle and overlap, so tests with two of them check
  // properties and messages, not pixels.
  template <class G>
  G* Grid(TForm& form) {
    auto* g = new G(&form);
    g->SetParent(&form);
    g->SetBounds(10, 10, 200, 150);
    return g;
  }
};

class TreeHandlerTest : public SkinnedScrollsTest {
 protected:
  // A tree on a shown form, skinned with S; Setup runs before the tree's window exists.
  template <class T, class F>
  TacHandlerPtr<TacVirtualTreeViewWnd> SkinTree(TForm& Form, T*& Tree, const TacSkinRecords& S, F Setup) {
    // Tree is set before Setup is called, and Setup before the parent is: the window style is read
    // once, in CreateParams, so a choice such as ClientEdge made after ShowForm would have no
    // effect.
    Tree = new T(&Form);
    Setup(Tree);
    Tree->SetParent(&Form);
    Tree->SetBounds(10, 10, 200, 150);
    ShowForm(Form);
    TacSkinParams p;
    p.Control = Tree;
    // The skin records are passed by address, so S has to outlive the returned handler. The caller
    // releases the handler with ReleaseWndHandler while the form and its tree still exist.
    return CreateWndHandler<TacVirtualTreeViewWnd>(Tree->Handle(), nullptr, &S, p, true);
  }
};

// The list skin with an edit section whose frame keeps a client edge's two pixels.
struct EdgedListSkin : ListSkin {
  // The base part is built first, so the EDIT section is already there when its index is looked
  // up. Only this one value differs from the plain ListSkin.
  EdgedListSkin() { s.gd[size_t(s.GetSkinIndex("EDIT"))].ScrollBorderOffset = 0; }
};

}  // namespace

// Each grid goes through one full cycle: skinned, checked, given a changed skin, released, checked
// again. Both grids share one set of skin records, so a pass has to leave those records as it
// found them.
TEST_F(GridHandlerTest, PublishedColoursTakeTheSkinAndComeBack) {
  ListSkin k;
  SetPalette(k);
  TForm form(nullptr);
  auto* plain = Grid<TFakeGrid>(form);
  auto* look = Grid<TFakeLookGrid>(form);
  ShowForm(form);
  // A colour set by hand, so that the check after release can tell a restored title font from one
  // merely reset to a default.
  plain->Title.SetColor(0x0000AA);
  look->Title.SetColor(0x0000AA);
  struct Case {
    TFakeGrid* grid;
    bool withLook;
  } cases[] = {{plain, false}, {look, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.withLook ? "with look" : "plain");
    TFakeGrid* g = c.grid;
    TacSkinParams p;
    p.Control = g;
    auto h = CreateWndHandler<TacGridWnd>(g->Handle(), nullptr, &k.s, p, true);
    // RDW_UPDATENOW makes the window paint before the call returns, so the checks below hold for
    // colours written when the handler is made as well as for those written at the first paint.
    RedrawWindow(g->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
    // The handler's own copy of the grid's colour from before the skin; this is the value that
    // release has to put back.
    EXPECT_EQ(h->FixedColor, TColor(0x0F0F0F));
    EXPECT_EQ(g->Fixed, kMain);
    EXPECT_EQ(g->Title.Color(), kLabel);
    EXPECT_EQ(g->Footer, kMainNormal);
    // Line and selection colours are skinned only beside a look object.
    EXPECT_EQ(g->Line, c.withLook ? kGridColor : TColor(0x202020));
    EXPECT_EQ(g->Selection, c.withLook ? kHighlight : TColor(0x303030));
    if (c.withLook) {
      // With a look object the title gradient runs from a blend of the main and the active edit
      // colour to the plain main colour.
      EXPECT_EQ(look->Look.From, MixColors(kMain, k.s.GetActiveEditColor(), 127));
      EXPECT_EQ(look->Look.To, kMain);
    }
    // A skin change writes the new values.
    k.s.Palette[pcMainColor] = 0x123123;
    // The palette is changed in place, so the handler still holds the same records; the command is
    // what makes it read them again and write the grid's properties.
    SendSkinCommand(g->Handle(), SKC_SKINLOADED, LPARAM(&k.s));
    EXPECT_EQ(g->Fixed, TColor(0x123123));
    // Put back for the next pass, which uses the same records and expects kMain in Fixed once its
    // own handler is made.
    k.s.Palette[pcMainColor] = kMain;

    ReleaseWndHandler(g->Handle(), true, true, h);
    // The original has to survive two skin writes. Had the handler saved the grid's colour again
    // on SKC_SKINLOADED, it would have saved 0x335577 and that would come back here instead of
    // 0x0F0F0F.
    EXPECT_EQ(g->Fixed, TColor(0x0F0F0F));
    EXPECT_EQ(g->Title.Color(), TColor(0x0000AA));
    EXPECT_EQ(g->Footer, TColor(0x404040));
    EXPECT_EQ(g->Line, TColor(0x202020));
    EXPECT_EQ(g->Selection, TColor(0x303030));
    if (c.withLook) {
      EXPECT_EQ(look->Look.From, clBtnFace);  // no gradient colour comes back as the button face
      EXPECT_EQ(look->Look.To, TColor(0x010101));
    }
  }
}

TEST_F(GridHandlerTest, ExtendedGridTakesItsRowsIndicatorAndGroupingColoursByRule) {
  ListSkin k;
  SetPalette(k);
  k.s.Palette[pcEditBG_EvenRow] = 0x0E0E0E;
  k.s.Palette[pcEditBG_OddRow] = 0x0D0D0D;
  TForm form(nullptr);
  auto* equal = Grid<TFakeGridEh>(form);
  auto* differ = Grid<TFakeGridEh>(form);
  // Even is still clNone, so this alone makes the two row colours differ and lets the handler
  // write both. The ParentColor set next opens the grouping colour to the skin in the same way.
  differ->Odd = 0x00FF00;
  differ->Grouping.ParentColor = true;
  ShowForm(form);
  for (TFakeGridEh* g : {equal, differ}) {
    SCOPED_TRACE(g == equal ? "equal rows" : "different rows");
    TacSkinParams p;
    p.Control = g;
    auto h = CreateWndHandler<TacGridEhWnd>(g->Handle(), nullptr, &k.s, p, true);
    RedrawWindow(g->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
    EXPECT_EQ(g->Indicator.Color, kMain);
    EXPECT_EQ(g->Indicator.FillStyle, 2);
    // Row colours that were equal stay equal: the grid keeps its own.
    EXPECT_EQ(g->Even, g == equal ? clNone : TColor(0x0E0E0E));
    EXPECT_EQ(g->Odd, g == equal ? clNone : TColor(0x0D0D0D));
    // The grouping colour is written only while it follows its parent.
    EXPECT_EQ(g->Grouping.Color, g == equal ? TColor(0x0C0C0C) : MixColors(0xFFFFFF, kMain, 26));
    ReleaseWndHandler(g->Handle(), true, true, h);
    EXPECT_EQ(g->Indicator.Color, TColor(0x0C0C0C));
    EXPECT_EQ(g->Indicator.FillStyle, 0);
    EXPECT_EQ(g->Grouping.Color, TColor(0x0C0C0C));
    // For the equal grid the odd row was clNone all through the skinned time, yet after release it
    // holds the window colour resolved to a plain RGB value. The other grid gets back the green it
    // was given.
    EXPECT_EQ(g->Odd, g == equal ? TColor(ColorToRGB(clWindow)) : TColor(0x00FF00));
  }
}

// A framework grid's titles take the skin's main colour as a gradient (a
// classic grid keeps its raised titles) and come back as they were.
TEST_F(GridHandlerTest, FrameworkGridTitlesTakeTheSkinsGradientAndComeBack) {
  ListSkin k;
  SetPalette(k);
  const TColor from = MixColors(kMain, k.s.GetActiveEditColor(), 127);
  // The form and grid are made afresh for each style, so nothing restored by one pass can help the
  // next.
  for (TGridDrawingStyle style : {gdsClassic, gdsThemed, gdsGradient}) {
    SCOPED_TRACE(style);
    TForm form(nullptr);
    auto* g = Grid<TStringGrid>(form);
    g->SetDrawingStyle(style);
    g->SetGradientStartColor(0x0000F0);
    g->SetGradientEndColor(0xF00000);
    g->SetFixedColor(0x4080C0);
    ShowForm(form);
    TacSkinParams p;
    p.Control = g;
    auto h = CreateWndHandler<TacGridWnd>(g->Handle(), nullptr, &k.s, p, true);
    RedrawWindow(g->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
    // Themed and gradient grids both end up as gdsGradient, and only a classic one keeps its
    // style. The two gradient colours and the fixed colour are written in all three cases, so the
    // classic grid has to get them back as well.
    EXPECT_EQ(g->DrawingStyle(), style == gdsClassic ? gdsClassic : gdsGradient);
    EXPECT_EQ(g->GradientStartColor(), from);
    EXPECT_EQ(g->GradientEndColor(), kMain);
    EXPECT_EQ(g->FixedColor(), kMain);
    // The window shows it: the first title cell's top row in the gradient's first colour.
    const TPoint top = g->ClientToScreen(TPoint(8, 0));
    if (style != gdsClassic) {
      EXPECT_EQ(SurfacePixel(form.Handle(), top.X, top.Y), COLORREF(ColorToRGB(from)));
    }
    ReleaseWndHandler(g->Handle(), true, true, h);
    EXPECT_EQ(g->DrawingStyle(), style);
    EXPECT_EQ(g->GradientStartColor(), TColor(0x0000F0));
    EXPECT_EQ(g->GradientEndColor(), TColor(0xF00000));
    EXPECT_EQ(g->FixedColor(), TColor(0x4080C0));
  }
}

// When the skin goes, a framework grid makes its window again with its own
// bars: the skinned bars leave nothing behind, and the grid scrolls as before.
TEST_F(GridHandlerTest, RemovingTheSkinRemakesAFrameworkGridWithItsOwnBars) {
  ListSkin k;
  TForm form(nullptr);
  auto* g = Grid<TStringGrid>(form);
  // Forty rows do not fit in a grid 150 pixels high, so the vertical bar has a real range, and the
  // line-down message near the end has somewhere to go.
  g->SetRowCount(40);
  g->SetScrollBars(ssVertical);
  ShowForm(form);
  // Kept apart from g->Handle(), because the grid has a different window after the skin is removed
  // and the old handle is still needed to show that the first window is gone.
  HWND skinned = g->Handle();
  TacSkinParams p;
  p.Control = g;
  auto h = CreateWndHandler<TacGridWnd>(skinned, nullptr, &k.s, p, true);
  RedrawWindow(skinned, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
  // An assertion, not an expectation: the checks on what the skinned bars leave behind mean
  // nothing unless skinned bars were there first.
  ASSERT_NE(GetScrollWnd(skinned), nullptr);
  SendSkinCommand(skinned, SKC_SKINREMOVED, LPARAM(&k.s));
  // The test still holds the handler, so the flag can be read although the window it served no
  // longer exists.
  EXPECT_TRUE(h->Destroyed);
  EXPECT_FALSE(IsWindow(skinned));
  HWND own = g->Handle();
  EXPECT_EQ(g->ScrollBars(), ssVertical);
  // The new window carries the bar asked for with ssVertical and no horizontal one, and the checks
  // after this find no scroll object, no skin property and no answer to SKC_ISSKINNED on it.
  EXPECT_TRUE(GetWindowLongPtrW(own, GWL_STYLE) & WS_VSCROLL);
  EXPECT_FALSE(GetWindowLongPtrW(own, GWL_STYLE) & WS_HSCROLL);
  EXPECT_EQ(GetScrollWnd(own), nullptr);
  EXPECT_EQ(GetPropW(own, kSkinDataProp), nullptr);
  EXPECT_EQ(SendSkinCommand(own, SKC_ISSKINNED), 0);
  SendMessageW(own, WM_VSCROLL, SB_LINEDOWN, 0);
  // One line down moves the top row from 1 to 2 and the bar from 0 to 1: row 0 is the fixed title
  // row, so the bar's position counts from the first row that scrolls.
  EXPECT_EQ(g->TopRow(), 2);
  EXPECT_EQ(GetScrollPos(own, SB_VERT), 1);
  h.reset();
  // Another manager's removal leaves the grid's window alone.
  auto h2 = CreateWndHandler<TacGridWnd>(own, nullptr, &k.s, p, true);
  // The command carries the address of the skin records being removed. The handler was made with
  // k.s, so the address of other.s does not concern it and the window handle stays the same.
  ListSkin other;
  SendSkinCommand(own, SKC_SKINREMOVED, LPARAM(&other.s));
  EXPECT_EQ(g->Handle(), own);
  ReleaseWndHandler(own, true, true, h2);
}

// PropPathOwner walks a dotted path and returns the object that holds the last property, leaving
// that property's name in the third argument. A path without a dot gives the starting object
// itself, and a step that is not published, such as GridStyle here, gives null.
TEST_F(GridHandlerTest, PropertyPathsReachSubObjects) {
  TForm form(nullptr);
  auto* g = Grid<TFakeLookGrid>(form);
  String name;
  EXPECT_EQ(PropPathOwner(g, "ControlLook.FixedGradientTo", name), &g->Look);
  EXPECT_EQ(name, "FixedGradientTo");
  EXPECT_EQ(PropPathOwner(g, "FixedColor", name), g);
  EXPECT_EQ(PropPathOwner(g, "GridStyle.Title.StartColor", name), nullptr);
}

TEST_F(TreeHandlerTest, TreeBackgroundFollowsTheSectionAndComesBack) {
  ListSkin k;
  TForm form(nullptr);
  ShowForm(form);
  // A bare window, not a component: its handler is made without a Control in the parameters, and
  // the test destroys the window itself after the release.
  HWND w = CreateWindowExW(WS_EX_CLIENTEDGE, "SysTreeView32", "", WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS, 10, 10, 200,
                           160, form.Handle(), nullptr, nullptr, nullptr);
  for (const char* t : {"one", "two", "three"}) {
    TVINSERTSTRUCTW ins;
    ins.hParent = TVI_ROOT;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT;
    ins.item.pszText = const_cast<char*>(t);
    SendMessageW(w, TVM_INSERTITEMW, 0, LPARAM(&ins));
  }
  // An explicit background shows that release restores the tree's own colour and not a default.
  // The text colour is only read, to compare it with the value after release.
  SendMessageW(w, TVM_SETBKCOLOR, 0, 0x223344);
  const LRESULT text = SendMessageW(w, TVM_GETTEXTCOLOR, 0, 0);
  // Taken before the handler is made, so the checks at the end can show that neither the window
  // procedure nor the style bits stay changed.
  const LONG_PTR proc = GetWindowLongPtrW(w, GWLP_WNDPROC), style = GetWindowLongPtrW(w, GWL_STYLE);
  auto h = MakeHandlerOf<TacTreeViewWnd>(w, nullptr, &k.s, TacSkinParams(), true);
  EXPECT_EQ(h->SkinData->SkinSection(), "EDIT");
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
  EXPECT_EQ(SendMessageW(w, TVM_GETBKCOLOR, 0, 0), LRESULT(kEdit));
  // Rows and the room below them in the section's colour, the border from the section.
  EXPECT_EQ(At(w, 150, 140), COLORREF(kEdit));
  EXPECT_EQ(At(w, 150, 10), COLORREF(kEdit));
  EXPECT_EQ(At(w, 0, 80), COLORREF(kEdit));
  ReleaseWndHandler(w, true, true, h);
  EXPECT_EQ(SendMessageW(w, TVM_GETBKCOLOR, 0, 0), 0x223344);
  EXPECT_EQ(SendMessageW(w, TVM_GETTEXTCOLOR, 0, 0), text);
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_WNDPROC), proc);
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE), style);
  EXPECT_EQ(GetPropW(w, kSkinDataProp), nullptr);
  DestroyWindow(w);
}

namespace {

// A virtual tree known only by what it publishes: selection and hot colours,
// a header with options and a font, a paint-info column and the two
// header-drawing events.
class TFakeTreeColors : public TPersistent {
 public:
  // The two system colours here are replaced by the skin's, while Unfocused stands for a selection
  // colour chosen by the application and stays. Hot is no system colour either, but it is replaced
  // all the same and restored on release.
  TColor Focused = clHighlight, Unfocused = 0x00ABCDEF, SelectionText = clHighlightText, Hot = 0x010203;
};
// The values stand in the same order as the names given to SetProp in TFakeVirtualTree; keep the
// two lists in step.
enum TFakeHeaderOption { hoVisible, hoOwnerDraw };
class TFakeHeader : public TPersistent {
 public:
  TSet<TFakeHeaderOption> Options{hoVisible};
  TFont Font;
  int Height = 20;
};
class TFakeColumn : public TCollectionItem {
 public:
  // The column belongs to no collection; a test makes it on the stack and hands its address to the
  // header event.
  TFakeColumn() : TCollectionItem(nullptr) {
    RegisterPropertyClass<TFakeColumn>(
        "TFakeColumn", {StrProp<TFakeColumn>("Text", [](TFakeColumn* c) { return c->Text; },
                                             [](TFakeColumn* c, const String& v) { c->Text = v; })});
  }
  String Text = "Name";
};
class TFakeVirtualTree : public TWinControl {
 public:
  explicit TFakeVirtualTree(TComponent* Owner) : TWinControl(Owner) {
    using C = TFakeTreeColors;
    RegisterPropertyClass<C>(
        "TFakeTreeColors",
        {ColorProp<C>("FocusedSelectionColor", [](C* c) { return c->Focused; }, [](C* c, TColor v) { c->Focused = v; }),
         ColorProp<C>("UnfocusedSelectionColor", [](C* c) { return c->Unfocused; },
                      [](C* c, TColor v) { c->Unfocused = v; }),
         ColorProp<C>("SelectionTextColor", [](C* c) { return c->SelectionText; },
                      [](C* c, TColor v) { c->SelectionText = v; }),
         ColorProp<C>("HotColor", [](C* c) { return c->Hot; }, [](C* c, TColor v) { c->Hot = v; })});
    RegisterPropertyClass<TFakeHeader>(
        "TFakeHeader", {SetProp<TFakeHeader, TFakeHeaderOption>(
                            "Options", {"hoVisible", "hoOwnerDraw"}, [](TFakeHeader* h) { return h->Options; },
                            [](TFakeHeader* h, TSet<TFakeHeaderOption> v) { h->Options = v; }),
                        ObjectProp<TFakeHeader>("Font", pkClass, [](TFakeHeader* h) { return &h->Font; }),
                        IntProp<TFakeHeader>("Height", [](TFakeHeader* h) { return h->Height; },
                                             [](TFakeHeader* h, int v) { h->Height = v; })});
    using T = TFakeVirtualTree;
    // EventProp is given the event members themselves, so the handler can see whether the
    // application already has a painter and can put in or take out its own.
    RegisterPropertyClass<T, TWinControl>(
        "TFakeVirtualTree", {ObjectProp<T>("Colors", pkClass, [](T* t) { return &t->Colors; }),
                             ObjectProp<T>("Header", pkClass, [](T* t) { return &t->Header; }),
                             EventProp<T>("OnAdvancedHeaderDraw", &T::OnAdvancedHeaderDraw),
                             EventProp<T>("OnHeaderDrawQueryElements", &T::OnHeaderDrawQueryElements)});
  }
  TFakeTreeColors Colors;
  TFakeHeader Header;
  TVTAdvancedHeaderPaintEvent OnAdvancedHeaderDraw;
  TVTHeaderPaintQueryElementsEvent OnHeaderDrawQueryElements;
  bool ClientEdge = true;  // else a plain border
  // The mark by which the printing test recognises rows painted by the tree among black, frame and
  // header pixels.
  static constexpr TColor kRows = 0x3366CC;

 protected:
  void CreateParams(TCreateParams& Params) override {
    TWinControl::CreateParams(Params);
    if (ClientEdge)
      Params.ExStyle |= WS_EX_CLIENTEDGE;
    else
      Params.Style |= WS_BORDER;
  }
  // Like the real tree, the header lies outside the client area; the rows
  // paint a stripe along the client's top.
  void WndProc(TMessage& M) override {
    // Handles client printing, and painting only when a device context comes in WParam; an
    // ordinary WM_PAINT has zero there and goes on to the base class. The stripe is four pixels
    // high, which lets a test find its exact first and last row.
    if (M.Msg == WM_PRINTCLIENT || (M.Msg == WM_PAINT && M.WParam)) {
      RECT c{};
      GetClientRect(Handle(), &c);
      PaintSolidRect(reinterpret_cast<HDC>(M.WParam), TRect(0, 0, c.right, 4), kRows);
      M.Result = 0;
      return;
    }
    // The base class runs first because it works out the client rectangle from the border; the
    // header is then cut from the top of that result. With a client edge of 2 and a header of 20
    // the rows start at 22.
    TWinControl::WndProc(M);
    if (M.Msg == WM_NCCALCSIZE && Header.Options.Contains(hoVisible)) {
      // WM_NCCALCSIZE brings two layouts: with a nonzero WParam the new rectangle is the first in
      // NCCALCSIZE_PARAMS, otherwise LParam points at a single RECT.
      RECT* r = M.WParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(M.LParam)->rgrc[0] : reinterpret_cast<RECT*>(M.LParam);
      r->top += Header.Height;
    }
  }
};

// A pixel of a window's surface, in the window's own coordinates.
COLORREF WindowPixel(HWND W, int X, int Y) {
  const POINT o = GetWindowSurfaceOffset(W);
  return SurfacePixel(W, o.x + X, o.y + Y);
}

}  // namespace

TEST_F(TreeHandlerTest, VirtualTreeTakesSkinColoursAndPaintsItsHeaderFromTheSkin) {
  ListSkin k;
  TForm form(nullptr);
  TFakeVirtualTree* tree = nullptr;
  auto h = SkinTree(form, tree, k.s, [](TFakeVirtualTree*) {});
  RedrawWindow(tree->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
  // System selection colours become the skin's; a colour the application chose stays.
  EXPECT_EQ(tree->Colors.Focused, k.s.GetHighLightColor(true));
  EXPECT_EQ(tree->Colors.Unfocused, TColor(0x00ABCDEF));
  EXPECT_EQ(tree->Colors.SelectionText, k.s.GetHighLightFontColor(true));
  EXPECT_EQ(tree->Colors.Hot, k.s.GetActiveEditFontColor());
  // The header draws itself through the handler's events.
  ASSERT_TRUE(tree->OnAdvancedHeaderDraw);
  ASSERT_TRUE(tree->OnHeaderDrawQueryElements);
  EXPECT_TRUE(tree->Header.Options.Contains(hoOwnerDraw));
  THeaderPaintInfo info;
  THeaderPaintElements asked;
  tree->OnHeaderDrawQueryElements(tree, info, asked);
  // 27 is 16 + 8 + 2 + 1: the handler asks to draw the elements with bits 0, 1, 3 and 4 and leaves
  // bit 2 to the tree.
  EXPECT_EQ(asked.Bits(), 27u);
  TBitmap target;
  target.SetPixelFormat(pf32bit);
  target.SetSize(120, 20);
  TFakeColumn column;
  info.TargetCanvas = target.Canvas();
  info.Column = &column;
  // The bitmap is split in two halves of 60 pixels, the first drawn in the normal state, the
  // second hovered. Only the rectangles and the hover flag change between them; canvas and column
  // stay in the structure.
  info.PaintRectangle = TRect(0, 0, 60, 20);
  info.TextRectangle = TRect(4, 2, 56, 18);
  tree->OnAdvancedHeaderDraw(tree, info, THeaderPaintElements{hpeBackground});
  EXPECT_EQ(target.Canvas()->Pixels(30, 10), kColNormal);
  info.PaintRectangle = TRect(60, 0, 120, 20);
  info.TextRectangle = TRect(64, 2, 116, 18);
  info.IsHoverIndex = true;
  tree->OnAdvancedHeaderDraw(tree, info, THeaderPaintElements{hpeBackground});
  tree->OnAdvancedHeaderDraw(tree, info, THeaderPaintElements{hpeText});
  // This point lies inside the hovered half but outside the text rectangle, which starts at 64, 2,
  // so the caption drawn just before cannot cover it.
  EXPECT_EQ(target.Canvas()->Pixels(61, 1), kColHot);
  // Counts the pixels in the 52 by 16 text rectangle that are no longer the plain hot colour.
  // Asking for more than 10 of 832 proves that text was drawn without tying the test to a font.
  int text = 0;
  for (int y = 2; y < 18; ++y)
    for (int x = 64; x < 116; ++x) text += target.Canvas()->Pixels(x, y) != kColHot;
  EXPECT_GT(text, 10);  // the column's caption over the hot face

  ReleaseWndHandler(tree->Handle(), true, true, h);
  EXPECT_EQ(tree->Colors.Focused, clHighlight);
  EXPECT_EQ(tree->Colors.SelectionText, clHighlightText);
  EXPECT_EQ(tree->Colors.Hot, TColor(0x010203));
  EXPECT_FALSE(tree->OnAdvancedHeaderDraw);
  EXPECT_FALSE(tree->OnHeaderDrawQueryElements);
  EXPECT_FALSE(tree->Header.Options.Contains(hoOwnerDraw));
}

TEST_F(TreeHandlerTest, VirtualTreeKeepsTheApplicationsOwnHeaderPainting) {
  ListSkin k;
  TForm form(nullptr);
  int own = 0;
  TFakeVirtualTree* tree = nullptr;
  auto h = SkinTree(form, tree, k.s, [&](TFakeVirtualTree* t) {
    // Set before the window and the handler exist, so the handler finds the event taken. It then
    // adds neither the query event nor hoOwnerDraw, since either would change how the
    // application's painter is used.
    t->OnAdvancedHeaderDraw = [&](TPersistent*, THeaderPaintInfo&, const THeaderPaintElements&) { ++own; };
  });
  RedrawWindow(tree->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
  EXPECT_FALSE(tree->OnHeaderDrawQueryElements);
  EXPECT_FALSE(tree->Header.Options.Contains(hoOwnerDraw));
  ReleaseWndHandler(tree->Handle(), true, true, h);
  // Still the application's, after the skin has gone too.
  ASSERT_TRUE(tree->OnAdvancedHeaderDraw);
  THeaderPaintInfo info;
  // Calling the event shows that it is still this very function. A count of exactly 1 also shows
  // that it was not called while the tree was being skinned, redrawn or released.
  tree->OnAdvancedHeaderDraw(tree, info, THeaderPaintElements{});
  EXPECT_EQ(own, 1);
}

// The six points lie on the outer two pixels at the left and top and on the last column and row of
// the 200 by 150 window. Each must show the section's colour with a client edge and must not show
// it with a plain border.
TEST_F(TreeHandlerTest, VirtualTreeFrameIsPaintedFromTheCacheOnlyForAClientEdge) {
  for (const bool edge : {true, false}) {
    SCOPED_TRACE(edge ? "client edge" : "plain border");
    EdgedListSkin k;
    TForm form(nullptr);
    TFakeVirtualTree* tree = nullptr;
    auto h = SkinTree(form, tree, k.s, [&](TFakeVirtualTree* t) { t->ClientEdge = edge; });
    HWND w = tree->Handle();
    // A WParam of 1 asks for the whole frame to be painted, not just a region of it.
    SendMessageW(w, WM_NCPAINT, 1, 0);
    // The edge strips show the section from the cache; a plain border stays the window's own.
    for (const POINT pt : {POINT{0, 75}, POINT{1, 75}, POINT{100, 0}, POINT{100, 1}, POINT{199, 75}, POINT{100, 149}})
      EXPECT_EQ(WindowPixel(w, pt.x, pt.y) == COLORREF(kEdit), edge) << pt.x << "," << pt.y;
    ReleaseWndHandler(w, true, true, h);
  }
}

TEST_F(TreeHandlerTest, VirtualTreePrintsItsRowsBelowAVisibleHeader) {
  for (const bool visible : {true, false}) {
    SCOPED_TRACE(visible ? "header shown" : "header hidden");
    EdgedListSkin k;
    TForm form(nullptr);
    TFakeVirtualTree* tree = nullptr;
    auto h = SkinTree(form, tree, k.s, [&](TFakeVirtualTree* t) {
      if (!visible) t->Header.Options = {};
    });
    TBitmap image;
    image.SetPixelFormat(pf32bit);
    image.SetSize(200, 150);
    // Black is neither the row nor the section colour, so a pixel that nothing painted cannot pass
    // for either in the checks below.
    PaintSolidRect(image.Canvas()->Handle(), TRect(0, 0, 200, 150), clBlack);
    // Frame only: the rows must come from the handler, not from the window's own client printing.
    SendMessageW(tree->Handle(), WM_PRINT, WPARAM(image.Canvas()->Handle()), PRF_NONCLIENT);
    // Two pixels of client edge, plus 20 of header when it is shown: the stripe covers rows 22 to
    // 25, or 2 to 5 without a header. The checks take its first and last row and the neighbours
    // just outside, so a shift of one pixel fails.
    const int rowsTop = 2 + (visible ? tree->Header.Height : 0);
    EXPECT_EQ(image.Canvas()->Pixels(100, rowsTop), TFakeVirtualTree::kRows);
    EXPECT_EQ(image.Canvas()->Pixels(100, rowsTop + 3), TFakeVirtualTree::kRows);
    EXPECT_NE(image.Canvas()->Pixels(100, rowsTop - 1), TFakeVirtualTree::kRows);
    EXPECT_NE(image.Canvas()->Pixels(100, rowsTop + 4), TFakeVirtualTree::kRows);
    // The frame comes from the cache.
    EXPECT_EQ(image.Canvas()->Pixels(0, 75), kEdit);
    EXPECT_EQ(image.Canvas()->Pixels(199, 75), kEdit);
    ReleaseWndHandler(tree->Handle(), true, true, h);
  }
}

namespace {

enum TFakeOptionEh { dghFixed3D, dghHighlightFocus };

// An extended grid with its options set.
class TFakeOptionsGridEh : public TWinControl {
 public:
  explicit TFakeOptionsGridEh(TComponent* Owner) : TWinControl(Owner) {
    using G = TFakeOptionsGridEh;
    RegisterPropertyClass<G, TWinControl>(
        "TFakeOptionsGridEh",
        {SetProp<G, TFakeOptionEh>("OptionsEh", {"dghFixed3D", "dghHighlightFocus"}, [](G* g) { return g->Options; },
                                   [](G* g, TSet<TFakeOptionEh> v) { g->Options = v; })});
  }
  TSet<TFakeOptionEh> Options{dghFixed3D, dghHighlightFocus};
};

// A data grid with a vertical bar; it logs the vertical scroll codes and positions it receives.
class TFakeDataGrid : public TWinControl {
 public:
  // The getter returns null, so a handler can learn from DataSource only that the property is
  // published, not reach any data through it.
  explicit TFakeDataGrid(TComponent* Owner) : TWinControl(Owner) {
    RegisterPropertyClass<TFakeDataGrid, TWinControl>(
        "TFakeDataGrid", {ObjectProp<TFakeDataGrid>("DataSource", pkClass, [](TFakeDataGrid*) -> TPersistent* {
                            return nullptr;
                          })});
  }
  std::vector<std::pair<int, int>> Scrolls;  // code, position

 protected:
  void CreateParams(TCreateParams& Params) override {
    TWinControl::CreateParams(Params);
    Params.Style |= WS_VSCROLL;
  }
  void WndProc(TMessage& M) override {
    // The code and position are logged before the base class handles the message. The high word is
    // read as a signed 16-bit number, so a negative position would be logged as negative.
    if (M.Msg == WM_VSCROLL) Scrolls.emplace_back(LOWORD(M.WParam), int(int16_t(HIWORD(M.WParam))));
    TWinControl::WndProc(M);
  }
};
// The grid of the one library that moves its data on a thumb position only.
class TwwDBGrid : public TFakeDataGrid {
 public:
  using TFakeDataGrid::TFakeDataGrid;
};

// Counts the adapt-control commands that reach a form.
struct AdaptCount {
  TForm& form;
  TWndMethod old;
  int n = 0;
  // Takes over the form's WindowProc and passes each message on to the old one, so the form
  // behaves as before. The lambda holds this object's address: it must not be copied or moved, and
  // it must go before the form does.
  explicit AdaptCount(TForm& f) : form(f), old(f.WindowProc) {
    f.WindowProc = [this](TMessage& m) {
      n += m.Msg == WM_SKINCOMMAND && SkinCommandOf(m) == SKC_ADAPTCONTROL;
      old(m);
    };
  }
  ~AdaptCount() { form.WindowProc = old; }
};

}  // namespace

TEST_F(GridHandlerTest, ExtendedGridShowsFlatFixedCellsWhileSkinnedAndGetsItsOptionsBack) {
  ListSkin k;
  SetPalette(k);
  TForm form(nullptr);
  auto* raised = Grid<TFakeOptionsGridEh>(form);
  auto* flat = Grid<TFakeOptionsGridEh>(form);
  flat->Options = TSet<TFakeOptionEh>{dghHighlightFocus};
  ShowForm(form);
  for (TFakeOptionsGridEh* g : {raised, flat}) {
    SCOPED_TRACE(g == raised ? "raised fixed cells" : "flat fixed cells");
    TacSkinParams p;
    p.Control = g;
    auto h = CreateWndHandler<TacGridEhWnd>(g->Handle(), nullptr, &k.s, p, true);
    RedrawWindow(g->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
    // The handler remembers whether the option was set before it cleared it. That is why release
    // gives dghFixed3D back to the raised grid and does not add it to the flat one.
    EXPECT_EQ(h->Fixed3D, g == raised);
    EXPECT_EQ(g->Options, TSet<TFakeOptionEh>{dghHighlightFocus}) << "the other options stay";
    ReleaseWndHandler(g->Handle(), true, true, h);
    EXPECT_EQ(g->Options.Contains(dghFixed3D), g == raised);
    EXPECT_TRUE(g->Options.Contains(dghHighlightFocus));
  }
}

TEST_F(GridHandlerTest, AWindowMadeInsideAGridOrEditIsAdaptedOnlyWhileOtherLibrariesAreSkinned) {
  ListSkin k;
  SetPalette(k);
  TForm form(nullptr);
  auto* grid = Grid<TFakeGridEh>(form);
  auto* memo = new TMemo(&form);
  memo->SetParent(&form);
  memo->SetBounds(220, 10, 150, 150);
  ShowForm(form);
  for (bool thirdParty : {true, false}) {
    SCOPED_TRACE(thirdParty ? "third-party rule on" : "third-party rule off");
    // The rule is set before both handlers are made, so each pass tests handlers that lived under
    // one setting only.
    manager->SetSkinningRules(thirdParty ? TacSkinningRules{srStdForms, srThirdParty} : TacSkinningRules{srStdForms});
    TacSkinParams p;
    p.Control = grid;
    auto hg = CreateWndHandler<TacGridEhWnd>(grid->Handle(), nullptr, &k.s, p, true);
    p.Control = memo;
    auto he = CreateWndHandler<TacEditWnd>(memo->Handle(), nullptr, &k.s, p, true);
    // Made after both handlers, so commands sent while they were being set up are not counted.
    AdaptCount adapted(form);
    // An in-place editor made inside the grid: the form is told at once.
    HWND editor = CreateWindowExW(0, "EDIT", "", WS_CHILD | WS_VISIBLE, 2, 2, 40, 16, grid->Handle(), nullptr, nullptr,
                                  nullptr);
    EXPECT_EQ(adapted.n, thirdParty ? 1 : 0);
    // A window made inside the edit: the form is told when the edit's drawing comes back on.
    HWND inner = CreateWindowExW(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 2, 2, 40, 16, memo->Handle(), nullptr, nullptr,
                                 nullptr);
    // A window made inside the edit only sets this flag at first; the count stays as it was until
    // WM_SETREDRAW with 1 arrives. With the rule off the flag is never set, and the same message
    // sends nothing.
    EXPECT_EQ(he->CtrlListChanged, thirdParty);
    SendMessageW(memo->Handle(), WM_SETREDRAW, 1, 0);
    // The count runs on from the editor: one for the window in the grid and one for the window in
    // the edit make 2.
    EXPECT_EQ(adapted.n, thirdParty ? 2 : 0);
    EXPECT_FALSE(he->CtrlListChanged);
    DestroyWindow(inner);
    DestroyWindow(editor);
    ReleaseWndHandler(memo->Handle(), true, true, he);
    ReleaseWndHandler(grid->Handle(), true, true, hg);
  }
}

TEST_F(GridHandlerTest, EndOfAScrollBringsAThumbPositionToTheGridThatMovesOnlyOnOne) {
  ListSkin k;
  TForm form(nullptr);
  auto* ww = Grid<TwwDBGrid>(form);
  auto* other = Grid<TFakeDataGrid>(form);
  ShowForm(form);
  for (TFakeDataGrid* g : {static_cast<TFakeDataGrid*>(ww), other}) {
    SCOPED_TRACE(g->ClassName());
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    // With a range of 0 to 100 and a page of 10 the bar can go up to 91, so position 37 is kept as
    // given.
    si.nMax = 100;
    si.nPage = 10;
    si.nPos = 37;
    SetScrollInfo(g->Handle(), SB_VERT, &si, FALSE);
    TacSkinParams p;
    p.Control = g;
    auto h = CreateWndHandler<TacGridWnd>(g->Handle(), nullptr, &k.s, p, true);
    // Drops what arrived while the handler was being set up, so the log holds only the answer to
    // the message sent next.
    g->Scrolls.clear();
    SendMessageW(g->Handle(), WM_VSCROLL, SB_ENDSCROLL, 0);
    using Log = std::vector<std::pair<int, int>>;
    // The message sent has no position in it, so the 37 must have been read from the bar. The
    // thumb position comes before the end of the scroll, and only for TwwDBGrid, which adds
    // nothing to its base but its class name.
    const Log expected = g == ww ? Log{{SB_THUMBPOSITION, 37}, {SB_ENDSCROLL, 0}} : Log{{SB_ENDSCROLL, 0}};
    EXPECT_EQ(g->Scrolls, expected);
    ReleaseWndHandler(g->Handle(), true, true, h);
  }
}
