// The MDI side of skinned forms: the client area painted from the skin's MDI
// section and scrolled by skinned bars, child activation, a maximised child
// covering its siblings (they neither paint nor print) and lending its menu to
// the form's menu line, the client window following the skin's removal and
// return, a maximised child shown or destroyed, the form's paint and erase, its
// active look following its maximised child, and its title joining that child's.

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "skin/controls/acMDIWnd.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sVclUtils.h"
#include "skin/forms/sMDIForm.h"
#include "tests/skin_forms/MdiFormSkin.h"

namespace {

class MdiBranchesTest : public MdiFormSkinTest {
 protected:
  HWND Client() { return main->ClientHandle(); }
  TacMDIWnd* Handler() {
    auto* mdi = dynamic_cast<TsMDIForm*>(sp->MDIForm);
    return mdi ? mdi->ListSW.get() : nullptr;
  }
  // A pixel of what a window draws into a white bitmap of W x H when sent Msg with the bitmap's DC.
  static COLORREF Drawn(HWND h, UINT Msg, LPARAM LParam, int W, int H, int x, int y) {
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(W, H);
    PaintSolidRect(b.Canvas()->Handle(), TRect(0, 0, W, H), TColor(0xFFFFFF));
    SendMessageW(h, Msg, WPARAM(b.Canvas()->Handle()), LParam);
    const uint32_t p = GetPixel32(&b, x, y);
    return RGB(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF);
  }
  // The form minimised through the minimise animation, run to its end.
  void MinimiseAnimated() {
    manager->AnimEffects.Minimizing.Active = true;
    manager->AnimEffects.Minimizing.Time = 60;
    bool runs = false;
    ASSERT_TRUE(StartMinimizing(sp, runs));
    ASSERT_TRUE(runs);
    ShowWindow(main->Handle(), SW_MINIMIZE);
    Run(10 * kAnimStep);
    ASSERT_TRUE(IsIconic(main->Handle()));
  }
  // A pixel of the client area as the client window erases it into a white bitmap.
  COLORREF Erased(int x, int y) {
    RECT cr;
    GetClientRect(Client(), &cr);
    return Drawn(Client(), WM_ERASEBKGND, 0, cr.right, cr.bottom, x, y);
  }
  // A pixel of what a form prints into a white bitmap of its size.
  static COLORREF Printed(TForm* f, int x, int y) {
    return Drawn(f->Handle(), WM_PRINT, PRF_NONCLIENT | PRF_CLIENT | PRF_CHILDREN, f->Width(), f->Height(), x, y);
  }
  // A skinned MDI child made (its provider before its window), prepared and shown.
  TForm* NewChild(TWindowState State, const std::function<void(TForm*)>& Prepare) {
    auto* f = new TForm(Application);
    f->SetFormStyle(fsMDIChild);
    f->SetBounds(30, 30, 220, 160);
    kidProviders.push_back(new TsSkinProvider(f));
    kids.push_back(f);
    f->SetWindowState(State);
    Prepare(f);
    f->Show();
    Application->ProcessMessages();
    return f;
  }
  int TopInClient(TForm* f) {
    RECT r;
    GetWindowRect(f->Handle(), &r);
    POINT p{r.left, r.top};
    ScreenToClient(Client(), &p);
    return p.y;
  }
};

TEST_F(MdiBranchesTest, ClientAreaShowsTheMdiSectionAndScrollsWithSkinnedBars) {
  ASSERT_TRUE(Handler());
  Repaint();
  RECT cr;
  GetClientRect(Client(), &cr);
  EXPECT_EQ(Erased(3, 3), COLORREF(kMDIArea));
  EXPECT_EQ(Erased(cr.right - 3, cr.bottom - 3), COLORREF(kMDIArea));

  // A child beyond the area's bottom: the skinned vertical bar shows, and a line down moves
  // every child up by one position of eight pixels.
  kids[0]->SetBounds(10, cr.bottom - 40, 220, 160);
  Application->ProcessMessages();
  ASSERT_TRUE(GetWindowLongPtrW(Client(), GWL_STYLE) & WS_VSCROLL);
  EXPECT_TRUE(Handler()->sBarVert->fScrollVisible);
  const int before = TopInClient(kids[0]), otherBefore = TopInClient(kids[1]);
  SendMessageW(Client(), WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(TopInClient(kids[0]), before - kMDIScrollUnit);
  EXPECT_EQ(TopInClient(kids[1]), otherBefore - kMDIScrollUnit);
}

TEST_F(MdiBranchesTest, ActivatingAChildMakesItsProviderTheChildProviderAndRecountsTheMenuLine) {
  for (size_t i : {0u, 2u, 1u}) {
    SCOPED_TRACE(i);
    sp->FLinesCount = 3;
    SendMessageW(Client(), WM_MDIACTIVATE, WPARAM(kids[i]->Handle()), 0);
    EXPECT_EQ(main->ActiveMDIChild(), kids[i]);
    EXPECT_EQ(ChildProvider, kidProviders[i]);
    EXPECT_NE(sp->FLinesCount, 3);  // counted again (or still to be counted)
  }
}

TEST_F(MdiBranchesTest, MaximisedChildCoversItsSiblingsAndLendsItsMenuToTheMenuLine) {
  // The form's own items hidden: only the child's menu can fill the menu line.
  main->Menu()->Items()->Items(0)->SetVisible(false);
  auto* childMenu = new TMainMenu(kids[1]);
  auto* edit = new TMenuItem(childMenu);
  edit->SetCaption("&Edit");
  childMenu->Items()->Add(edit);
  kids[1]->SetMenu(childMenu);

  struct Case {
    const char* how;
    int maximised;  // index of the child maximised by its system command, -1: restored
  };
  for (const Case& c : {Case{"kid 1 maximised", 1}, Case{"kid 2 maximised", 2}, Case{"restored", -1}}) {
    SCOPED_TRACE(c.how);
    if (c.maximised >= 0) {
      SendMessageW(kids[size_t(c.maximised)]->Handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    } else {
      SendMessageW(main->ActiveMDIChild()->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
    }
    Application->ProcessMessages();
    for (size_t i = 0; i < kids.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(IsZoomed(kids[i]->Handle()) != 0, int(i) == c.maximised);
      const bool covered = c.maximised >= 0 && int(i) != c.maximised;
      EXPECT_EQ(MDIChildCovered(kidProviders[i]), covered);
      // A covered child prints nothing.
      EXPECT_EQ(Printed(kids[i], 20, 20) == COLORREF(0xFFFFFF), covered);
    }
    if (c.maximised >= 0) {
      EXPECT_EQ(ChildProvider, kidProviders[size_t(c.maximised)]);
      EXPECT_TRUE(MDIChildMaximizedWithMenu(sp));
    } else {
      EXPECT_FALSE(MDIChildMaximizedWithMenu(sp));
    }
    // The menu line shows while the active child (the last maximised, kid 2, has no menu) has one.
    EXPECT_EQ(sp->MenuPresent(), main->ActiveMDIChild() == kids[1]);
  }
  // The form's image is painted again after the restore: the area shows the MDI section.
  Repaint();
  EXPECT_EQ(Erased(3, 3), COLORREF(kMDIArea));
}

TEST_F(MdiBranchesTest, SkinRemovalGivesTheClientWindowBackAndTheSkinsReturnTakesItAgain) {
  ASSERT_TRUE(IsWindowSkinned(Client()));
  const LONG_PTR skinnedProc = GetWindowLongPtrW(Client(), GWLP_WNDPROC);
  manager->SetActive(false);
  Application->ProcessMessages();
  EXPECT_EQ(sp->MDIForm, nullptr);
  EXPECT_FALSE(IsWindowSkinned(Client()));
  EXPECT_NE(GetWindowLongPtrW(Client(), GWLP_WNDPROC), skinnedProc);
  manager->SetActive(true);
  Application->ProcessMessages();
  ASSERT_TRUE(sp->MDIForm);
  EXPECT_TRUE(IsWindowSkinned(Client()));
  ASSERT_TRUE(Handler());
  EXPECT_EQ(Handler()->MDISkinData, sp->SkinData());
}

TEST_F(MdiBranchesTest, SkinsReturnLeavesTheFormAndItsActiveChildLookingActive) {
  ASSERT_EQ(main->ActiveMDIChild(), kids[2]);
  manager->SetActive(false);
  Application->ProcessMessages();
  sp->FormActive = false;
  for (TsSkinProvider* p : kidProviders) p->FormActive = true;
  manager->SetActive(true);
  Application->ProcessMessages();
  EXPECT_TRUE(sp->FormActive);
  for (size_t i = 0; i < kids.size(); ++i) EXPECT_EQ(kidProviders[i]->FormActive, i == 2) << i;
}

TEST_F(MdiBranchesTest, ChildShownMaximisedOverAMaximisedSiblingLetsTheFormPaintOnceItShows) {
  kids[1]->SetWindowState(wsMaximized);
  Repaint();
  // Activated as it appears, the new child has the form's menu line rebuilt. While it is being shown
  // (active and maximized by then) with the menu line still to be rebuilt, the form's image
  // waits; out of the show the same request paints at once.
  int shows = 0, activations = 0, staleAfterActivation = 0, asked = 0, paintedMeanwhile = 0;
  bool creatingAtShow = false;
  TWndMethod saved;
  TForm* f = NewChild(wsMaximized, [&](TForm* self) {
    self->OnShow = [&](TObject*) {
      ++shows;
      creatingAtShow = MDICreating;
    };
    saved = self->WindowProc;
    self->WindowProc = [&, self](TMessage& m) {
      const bool activation = m.Msg == WM_NCACTIVATE && self->FormState().Contains(fsShowing);
      if (activation) sp->MenuChanged = false;
      saved(m);
      if (activation) {
        ++activations;
        if (sp->MenuChanged) ++staleAfterActivation;
      }
      if (m.Msg != WM_MDIACTIVATE || ActiveMaximizedMDIChild(main) != self) return;
      ++asked;
      sp->MenuChanged = true;
      sp->SetBGChanged(true);
      EXPECT_TRUE(sp->PaintAll());
      if (!sp->BGChanged()) ++paintedMeanwhile;
    };
  });
  f->WindowProc = saved;
  EXPECT_EQ(shows, 1);
  EXPECT_TRUE(creatingAtShow);  // made under a maximized sibling
  EXPECT_GT(activations, 0);
  EXPECT_EQ(staleAfterActivation, activations);
  EXPECT_GT(asked, 0);
  EXPECT_EQ(paintedMeanwhile, 0);
  // Shown: the creation is over (the next paint ended it), and the form's frame was painted
  // again with the new child's buttons in its menu line.
  EXPECT_FALSE(MDICreating);
  EXPECT_EQ(main->ActiveMDIChild(), f);
  EXPECT_TRUE(MDIChildMaximizedWithMenu(sp));
  EXPECT_FALSE(sp->BGChanged());
  EXPECT_FALSE(sp->MenuChanged);
  sp->MenuChanged = true;
  sp->SetBGChanged(true);
  EXPECT_TRUE(sp->PaintAll());
  EXPECT_FALSE(sp->BGChanged());
}

TEST_F(MdiBranchesTest, FormPaintsItsGraphicControlsAndErasesFromItsImageUnlessAChildIsMaximised) {
  struct Box : TGraphicControl {
    using TGraphicControl::TGraphicControl;
    void Paint() override {
      Canvas()->Brush()->SetColor(0x00FF00);
      EXPECT_TRUE(Canvas()->FillRect(TRect(0, 0, Width(), Height())));
    }
  };
  auto* box = new Box(main);
  box->SetParent(main);
  box->SetBounds(40, 30, 10, 10);
  Repaint();
  const int w = main->ClientWidth(), h = main->ClientHeight();
  // The client paint brings the form's graphic controls into the message's DC.
  EXPECT_EQ(Drawn(main->Handle(), WM_PAINT, 0, w, h, 45, 35), COLORREF(0x00FF00));

  struct Case {
    const char* how;
    bool maximised;
    COLORREF erased;  // at (5, 5) of the client, over white
  };
  for (const Case& c : {Case{"children normal", false, COLORREF(kMDIArea)}, Case{"child maximized", true, 0xFFFFFF}}) {
    SCOPED_TRACE(c.how);
    if (c.maximised) kids[2]->SetWindowState(wsMaximized);
    Repaint();
    MDICreating = true;
    sp->SetBGChanged(c.maximised);
    // Normal children: the client part of the image. A maximized one fills the client: nothing
    // is drawn, but the image is brought up to date and a child's creation under it is over.
    EXPECT_EQ(Drawn(main->Handle(), WM_ERASEBKGND, 0, w, h, 5, 5), c.erased);
    EXPECT_FALSE(sp->BGChanged());
    EXPECT_EQ(MDICreating, !c.maximised);
    MDICreating = false;
  }
}

TEST_F(MdiBranchesTest, FormLooksActiveWhileItsMaximisedChildInTheMenuLineDoes) {
  kids[1]->SetWindowState(wsMaximized);
  Repaint();
  ASSERT_TRUE(MDIChildMaximizedWithMenu(sp));
  struct Case {
    const char* how;
    bool activate;
    bool childKeepsItsLook;  // the child drops the message (its restore animation plays)
    bool formActive;
  };
  for (const Case& c : {Case{"activated", true, false, true}, Case{"deactivated", false, false, false},
                        Case{"activated again", true, false, true},
                        Case{"deactivated, child still active", false, true, true}}) {
    SCOPED_TRACE(c.how);
    const unsigned state = kidProviders[1]->FormState();
    if (c.childKeepsItsLook) {
      ASSERT_TRUE(kidProviders[1]->SetFormState(state | FS_ANIMRESTORING));
    }
    sp->FLinesCount = 3;
    SendMessageW(main->Handle(), WM_NCACTIVATE, c.activate, 0);
    ASSERT_TRUE(kidProviders[1]->SetFormState(state));
    EXPECT_EQ(sp->FormActive, c.formActive);
    EXPECT_EQ(kidProviders[1]->FormActive, c.activate || c.childKeepsItsLook);
    EXPECT_NE(sp->FLinesCount, 3);  // counted again (or still to be counted)
  }
}

TEST_F(MdiBranchesTest, MaximisedChildsNewCaptionShowsInTheFormsSkinnedTitle) {
  kids[1]->SetWindowState(wsMaximized);
  Repaint();
  // The title's rows of the form's surface, as bytes.
  auto title = [&] {
    TBitmap b;
    GetWindowSurfaceBitmap(main->Handle(), b);
    const POINT o = GetWindowSurfaceOffset(main->Handle());
    std::vector<uint8_t> strip;
    for (int y = 0; y < sp->CaptionHeight(true); ++y) {
      const auto* row = static_cast<const uint8_t*>(b.ScanLine(o.y + y)) + o.x * 4;
      strip.insert(strip.end(), row, row + main->Width() * 4);
    }
    return strip;
  };
  const std::vector<uint8_t> before = title();
  kids[1]->SetCaption("Child one with a much longer caption");
  EXPECT_EQ(WindowText(main->Handle()), "Skinned - [Child one with a much longer caption]");
  EXPECT_FALSE(sp->BGChanged());  // painted from a fresh image
  const std::vector<uint8_t> after = title();
  EXPECT_TRUE(after != before);
  // Nothing else (the layer's own caption) is left on the title: a full repaint changes nothing.
  Repaint();
  EXPECT_TRUE(title() == after);
}

TEST_F(MdiBranchesTest, DestroyingTheLastMaximisedChildTakesItsButtonsOutOfTheMenuLine) {
  kids[2]->SetWindowState(wsMaximized);
  for (size_t i : {0u, 1u}) delete std::exchange(kids[i], nullptr);
  Repaint();
  ASSERT_TRUE(MDIChildMaximizedWithMenu(sp));
  const TPoint close = Centre(sp->MDIClose.cpRect);
  const COLORREF button = At(*main, close.X, close.Y);
  delete std::exchange(kids[2], nullptr);
  Application->ProcessMessages();
  EXPECT_EQ(main->ActiveMDIChild(), nullptr);
  EXPECT_EQ(ChildProvider, nullptr);
  EXPECT_FALSE(MDIChildMaximizedWithMenu(sp));
  // The menu line was painted again without the buttons.
  EXPECT_FALSE(sp->BGChanged());
  EXPECT_NE(At(*main, close.X, close.Y), button);
}

}  // namespace

// An MDI child's caption cover is as high as its header and shows only what the MDI client lets be seen of
// the child; none goes up while the MDI form's provider holds the painting, or when nothing can be seen.
TEST_F(MdiBranchesTest, ChildsCaptionCoverKeepsToWhatTheClientShows) {
  TsSkinProvider* child = kidProviders[2];
  TForm* kid = kids[2];
  ASSERT_EQ(MDISkinProvider, sp);
  RECT cr;
  GetClientRect(main->ClientHandle(), &cr);
  struct Case {
    const char* what;
    int left, lock;
    bool cover, farEndSeen;
  } cases[] = {
      {"inside", 10, 0, true, true},
      {"half out", cr.right - 100, 0, true, false},
      {"out of sight", cr.right + 300, 0, false, false},
      {"the form holds the painting", 10, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kid->SetBounds(c.left, 10, 220, 160);
    Application->ProcessMessages();
    sp->LockCount = c.lock;
    child->ShowCaptionCover();
    sp->LockCount = 0;
    EXPECT_EQ(child->CaptForm != nullptr, c.cover);
    if (child->CaptForm) {
      RECT r, k;
      GetWindowRect(child->CaptForm->Handle(), &r);
      GetWindowRect(kid->Handle(), &k);
      EXPECT_EQ(TRect(r), TRect(k.left, k.top, k.right, k.top + child->HeaderHeight()));
      HRGN rgn = CreateRectRgn(0, 0, 0, 0);
      ASSERT_NE(GetWindowRgn(child->CaptForm->Handle(), rgn), ERROR);
      EXPECT_TRUE(PtInRegion(rgn, 60, 8));
      EXPECT_EQ(bool(PtInRegion(rgn, 180, 8)), c.farEndSeen);
      DeleteObject(rgn);
    }
    child->HideCaptionCover();
  }
}

TEST_F(MdiBranchesTest, RestoredMdiFormShowsItsActiveChildActiveAgain) {
  TCustomForm* active = main->ActiveMDIChild();
  ASSERT_NE(active, nullptr);
  TsSkinProvider* cp = ProviderOfComponent(active);
  ASSERT_NE(cp, nullptr);
  HWND fw = main->Handle();
  MinimiseAnimated();
  cp->FormActive = false;
  ASSERT_TRUE(StartRestoring(sp));
  ShowWindow(fw, SW_RESTORE);
  Run(10 * kAnimStep);
  ASSERT_FALSE(sp->FormState() & FS_ANIMRESTORING);
  EXPECT_TRUE(IsWindowVisible(fw));
  EXPECT_TRUE(cp->FormActive);
}

// The application left while the restore's picture flies back: the form's frame keeps its look until the
// animation ends (the change is not shown meanwhile), then shows the form inactive, and so does its active
// child.
TEST_F(MdiBranchesTest, AnActivationChangeDuringTheRestoreIsShownWhenItEnds) {
  TsSkinProvider* cp = ProviderOfComponent(main->ActiveMDIChild());
  ASSERT_NE(cp, nullptr);
  HWND fw = main->Handle();
  MinimiseAnimated();
  SendMessageW(fw, WM_SYSCOMMAND, SC_RESTORE, 0);
  Run(kAnimStep);
  ASSERT_TRUE(sp->FormState() & FS_ANIMRESTORING);
  ASSERT_TRUE(sp->FormActive);
  InjectApplicationDeactivate();
  Application->ProcessMessages();
  EXPECT_TRUE(sp->FormActive);  // the animation owns the frame meanwhile
  Run(10 * kAnimStep);
  ASSERT_FALSE(sp->FormState() & FS_ANIMRESTORING);
  EXPECT_EQ(GetActiveWindow(), nullptr);
  EXPECT_FALSE(sp->FormActive);
  EXPECT_FALSE(cp->FormActive);
  Repaint();
  EXPECT_EQ(At(*main, 0, main->Height() / 2), ColorToRGB(kBorderInactiveEdge));
}

// The picture an animation shows of an MDI form holds its children where they stand.
TEST_F(MdiBranchesTest, PictureOfTheFormShowsItsChildrenWhereTheyStand) {
  Repaint();
  TBitmap* cache = sp->SkinData()->FCacheBmp.get();
  ASSERT_TRUE(cache && !cache->Empty());
  auto picture = NewBitmap32(cache->Width(), cache->Height());
  EXPECT_TRUE(PaintControlToBitmap(picture.get(), main, 0, 0, sp, false));
  // The last child's title, at its place on the screen within the form.
  RECT wr{}, kw{};
  GetWindowRect(main->Handle(), &wr);
  GetWindowRect(kids.back()->Handle(), &kw);
  const int kx = kw.left - wr.left + 100, ky = kw.top - wr.top + 8;
  const uint32_t title = uint32_t(GetRValue(kTitleColor)) << 16 | uint32_t(GetGValue(kTitleColor)) << 8 | GetBValue(kTitleColor);
  EXPECT_EQ(GetPixel32(picture.get(), kx, ky) & 0xFFFFFF, title);
}

// A skinned form placed in another form, activated as a child window, takes its style from the MDI form's
// active child as MDI children do: the system's caption buttons stay off it.
TEST_F(MdiBranchesTest, FormPlacedInAnotherActivatedAsAChildKeepsTheSystemsCaptionButtonsOff) {
  ASSERT_NE(main->ActiveMDIChild(), nullptr);
  TForm host(nullptr);
  host.SetBounds(700, 100, 400, 300);
  host.Show();
  TForm inner(nullptr);
  inner.SetBorderIcons({biSystemMenu, biMinimize, biMaximize});
  inner.SetParent(&host);
  inner.SetBounds(10, 10, 240, 160);
  inner.Show();
  new TsSkinProvider(&inner);
  Application->ProcessMessages();
  HWND h = inner.Handle();
  SetWindowLongPtrW(h, GWL_STYLE, GetWindowLongPtrW(h, GWL_STYLE) | WS_SYSMENU);
  SendMessageW(h, WM_CHILDACTIVATE, 0, 0);
  EXPECT_FALSE(GetWindowLongPtrW(h, GWL_STYLE) & WS_SYSMENU);
}
