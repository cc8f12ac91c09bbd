// The program's code that frees what it runs for: a string list's OnChanging freeing the list as it is
// edited, a list item's sub-items freeing the item, a list view's WindowProc freeing the row or the list
// view as an edit of the sub-items sends a cell, and the new item, the list view or its form as an item's row
// or cell is sent (an item added, the window made), a bitmap canvas's OnChanging or OnChange freeing the
// bitmap as it is drawn on (by the program, by the disabled look of a glyph), a graphic control's paint
// freeing its form, a modal form's close query freeing it, a popup menu's OnPopup freeing the menu and a
// grid's OnClick freeing the grid as a cell is pressed, an image list's change whose first user frees the form
// that owns the list and its other users, a speed button's or label's canvas's OnChange freeing the control
// or its form as it paints, a new size (an auto-sized label's or image's, a splitter's drag, a form's first
// placing) whose layout runs a frame's OnResize or the form's WindowProc that frees the control or its form,
// a memo's OnChange freeing it as its lines are set, a bit button's caption freeing it as its kind is set, an
// item's sub-items' OnChange freeing it as it is assigned, a label's WindowProc freeing it or its form at its
// new text, a double-buffered form's OnPaint freeing it, and a form's WindowProc freeing it at the frame's
// paint or the erase that start its paint, a control's WindowProc freeing it at the colour it takes from its
// parent or at a child that comes or goes, a form's at its new menu bar. Each row must stop at the freeing and touch
// nothing of what it freed. Every row has a process of its own (CMakeLists.txt), so that a use of freed memory
// ends that row alone under the address sanitizer.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Grids.h"
#include "platform/vcl/ListViews.h"
#include "platform/vcl/Menus.h"
#include "tests/platform_win/WinTestUtil.h"
#include "tests/support/NamedEnum.h"

namespace changefrees {

TW_NAMED_ENUM(Edit,
  // A string list whose OnChanging frees it.
  ListSet, ListAdd, ListInsert, ListDelete, ListClear, ListExchange, ListMove, ListSort, ListSorted,
  // A list item whose sub-items' OnChange frees the item.
  SubItemSet, SubItemAdd, SubItemDelete,
  // A list view whose WindowProc frees the row, or the list view, at the first cell a sub-items' edit sends
  // (the edits of a whole list, Assign and Text, too).
  CellInsertFreesRow, CellDeleteFreesRow, CellClearFreesRow, CellMoveFreesRow, CellExchangeFreesRow,
  CellAssignFreesRow, CellTextFreesRow,
  CellInsertFreesView, CellDeleteFreesView, CellClearFreesView, CellMoveFreesView, CellExchangeFreesView,
  CellAssignFreesView, CellTextFreesView,
  // A list view whose WindowProc frees the new item, the list view or its form at the row an added item sends;
  // or the list view or its form at the row, or at the first sub-item's cell, of the items its window takes as
  // it is made (the list view put on its shown form).
  InsertFreesItem, InsertFreesView, InsertFreesForm, MadeRowFreesView, MadeRowFreesForm, MadeCellFreesView,
  MadeCellFreesForm,
  // A bitmap whose canvas's OnChanging frees it.
  CanvasFill, CanvasText, CanvasLine, CanvasCopy,
  // A bitmap whose canvas's OnChange frees it after the first pixel of a disabled glyph.
  DisabledGlyph,
  // A form freed by a graphic child's paint, by its close query as a modal form; a popup menu freed by its
  // OnPopup; a grid freed by its OnClick as a cell is pressed; a form freed, with its image list and the list
  // view that uses it, by the program's own change link of the list.
  GraphicPaint, ModalCloseQuery, PopupMenu, GridPress, ImageLinkFreesForm,
  // A speed button's or a label's canvas whose OnChange frees the control or its form as the form paints.
  SpeedButtonCanvasFreesButton, SpeedButtonCanvasFreesForm, LabelCanvasFreesLabel, LabelCanvasFreesForm,
  // A control docked above a frame (or a splitter's drag beside it) sized anew: the frame's OnResize, as the
  // form lays out, frees the control or the form. An auto-sized label sized by its text, its word wrap or its
  // font; an auto-sized image by its picture; the control left of a dragged splitter; a centred form placed as
  // it is first shown, whose WindowProc frees it at the move.
  LabelTextFreesLabel, LabelTextFreesForm, LabelWrapFreesLabel, LabelFontFreesForm, ImagePictureFreesImage,
  ImagePictureFreesForm, SplitterDragFreesSplitter, SplitterDragFreesForm, PositionFreesForm,
  // A memo whose OnChange frees it, or its form, as its lines are set, cleared or added to; a bit button whose
  // WindowProc frees it at the caption its kind sets; an item whose sub-items' OnChange frees it as it is
  // assigned another; a panel whose WindowProc frees it, or its form, at the colour the program sets.
  MemoTextFreesMemo, MemoClearFreesMemo, MemoInsertFreesForm, BitBtnKindFreesButton, ItemAssignFreesItem,
  ColorFreesPanel, ColorFreesForm,
  // A label whose WindowProc frees it, or its form, at the news of the text the program sets; a double-buffered
  // form whose OnPaint frees it as it paints into its buffer; a double-buffered form whose WindowProc frees it
  // at the erase or the frame's paint that the start of its paint sends, and a plain form at the erase.
  LabelTextProcFreesLabel, LabelTextProcFreesForm, BufferedPaintFreesForm, BufferedEraseFreesForm,
  BufferedFrameFreesForm, EraseFreesForm,
  // A panel whose WindowProc frees it at the colour it takes from its form, as it is told to follow the form's
  // colour or as it is put on the form; a form whose WindowProc frees it at the news of its new menu bar; a
  // panel whose WindowProc frees it at the news that a child comes or goes.
  SetParentColorFreesChild, SetParentFreesChildAtColor, SetMenuFreesForm, ChildComesFreesParent,
  ChildGoesFreesParent,
);

class ChangeFreesTest : public WindowTest, public testing::WithParamInterface<Edit> {
 public:
  void ListRow(Edit E) {
    auto* list = new TStringList;
    for (const char* s : {"c", "a", "b"}) list->Add(s);
    int runs = 0;
    list->OnChanging = [&](TObject*) {
      ++runs;
      delete list;
    };
    switch (E) {
      case Edit::ListSet: list->SetStrings(1, "z"); break;
      case Edit::ListAdd: list->Add("d"); break;
      case Edit::ListInsert: list->Insert(0, "d"); break;
      case Edit::ListDelete: list->Delete(1); break;
      case Edit::ListClear: list->Clear(); break;
      case Edit::ListExchange: list->Exchange(0, 2); break;
      case Edit::ListMove: list->Move(0, 2); break;
      case Edit::ListSort: list->Sort(); break;
      case Edit::ListSorted: list->SetSorted(true); break;
      default: FAIL() << "not a list row";
    }
    EXPECT_EQ(runs, 1);
  }

  void SubItemRow(Edit E) {
    TForm form(nullptr);
    auto* lv = new TListView(&form);
    lv->SetParent(&form);
    lv->SetViewStyle(vsReport);
    for (int i = 0; i < 3; ++i) lv->Columns()->Add();
    TListItem* item = lv->Items()->Add();
    auto* sub = static_cast<TStringList*>(item->SubItems());
    sub->Add("one");
    sub->Add("two");
    int runs = 0;
    sub->OnChange = [&](TObject*) {
      ++runs;
      item->Delete();
    };
    if (E == Edit::SubItemSet) sub->SetStrings(0, "uno");
    else if (E == Edit::SubItemAdd) sub->Add("three");
    else sub->Delete(0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(lv->Items()->Count(), 0);
  }

  void CellRow(Edit E) {
    TForm form(nullptr);
    form.SetBounds(10, 10, 300, 200);
    form.Show();
    auto* lv = new TListView(&form);
    lv->SetParent(&form);
    lv->SetBounds(0, 0, 280, 180);
    lv->SetViewStyle(vsReport);
    for (int i = 0; i < 4; ++i) lv->Columns()->Add();
    TListItem* item = lv->Items()->Add();
    TStrings* sub = item->SubItems();
    for (const char* s : {"a", "b", "c"}) sub->Add(s);
    bool view = true;
    switch (E) {
      case Edit::CellInsertFreesRow: case Edit::CellDeleteFreesRow: case Edit::CellClearFreesRow:
      case Edit::CellMoveFreesRow: case Edit::CellExchangeFreesRow: case Edit::CellAssignFreesRow:
      case Edit::CellTextFreesRow: view = false; break;
      default: break;
    }
    int runs = 0;
    auto old = lv->WindowProc;
    lv->WindowProc = [&, old](TMessage& M) {
      if (M.Msg == LVM_SETITEMTEXTW && runs++ == 0) {
        if (view) delete lv;
        else item->Delete();
        return;
      }
      old(M);
    };
    TStringList other;
    other.Add("y");
    switch (E) {
      case Edit::CellInsertFreesRow: case Edit::CellInsertFreesView: sub->Insert(0, "x"); break;
      case Edit::CellDeleteFreesRow: case Edit::CellDeleteFreesView: sub->Delete(0); break;
      case Edit::CellClearFreesRow: case Edit::CellClearFreesView: sub->Clear(); break;
      case Edit::CellMoveFreesRow: case Edit::CellMoveFreesView: sub->Move(0, 2); break;
      case Edit::CellAssignFreesRow: case Edit::CellAssignFreesView: sub->Assign(other); break;
      case Edit::CellTextFreesRow: case Edit::CellTextFreesView: sub->SetText("x\ny"); break;
      case Edit::CellExchangeFreesRow: case Edit::CellExchangeFreesView: sub->Exchange(0, 2); break;
      default: FAIL() << "not a cell row";
    }
    EXPECT_EQ(runs, 1);
    if (!view) {
      EXPECT_EQ(lv->Items()->Count(), 0);
    }
  }

  void InsertRow(Edit E) {
    auto* form = new TForm(nullptr);
    form->SetBounds(10, 10, 300, 200);
    form->Show();
    auto* lv = new TListView(form);
    lv->SetBounds(0, 0, 280, 180);
    lv->SetViewStyle(vsReport);
    for (int i = 0; i < 3; ++i) lv->Columns()->Add();
    const bool made = E == Edit::MadeRowFreesView || E == Edit::MadeRowFreesForm || E == Edit::MadeCellFreesView ||
                      E == Edit::MadeCellFreesForm;
    if (made) {
      // Items kept while the list view has no window: its window, made on the form, takes them.
      for (const char* caption : {"one", "two"}) {
        TListItem* item = lv->Items()->Add();
        item->SetCaption(caption);
        item->SubItems()->Add("a");
        item->SubItems()->Add("b");
      }
    } else {
      lv->SetParent(form);
      ASSERT_TRUE(lv->HandleAllocated());
    }
    const UINT at = E == Edit::MadeCellFreesView || E == Edit::MadeCellFreesForm ? LVM_SETITEMTEXTW : LVM_INSERTITEM;
    int runs = 0;
    auto old = lv->WindowProc;
    lv->WindowProc = [&, old](TMessage& M) {
      if (M.Msg == at && runs++ == 0) {
        switch (E) {
          case Edit::InsertFreesItem: lv->Items()->Item(0)->Delete(); break;
          case Edit::InsertFreesView:
          case Edit::MadeRowFreesView:
          case Edit::MadeCellFreesView: delete lv; break;
          default: delete std::exchange(form, nullptr); break;
        }
        return;
      }
      old(M);
    };
    if (made) {
      lv->SetParent(form);
    } else {
      EXPECT_EQ(lv->Items()->Add(), nullptr);  // the new item went with its row
      if (E == Edit::InsertFreesItem) {
        EXPECT_EQ(lv->Items()->Count(), 0);
      }
    }
    EXPECT_EQ(runs, 1);
    delete form;
  }

  void CanvasRow(Edit E) {
    auto* bitmap = new TBitmap(16, 16);
    TBitmap other(4, 4);
    int runs = 0;
    auto free = [&](TObject*) {
      if (runs++ == 0) delete bitmap;
    };
    TCanvas* canvas = bitmap->Canvas();
    if (E == Edit::DisabledGlyph) {
      TBitmap glyph(4, 4);
      glyph.Canvas()->Brush()->SetColor(clBlack);
      EXPECT_TRUE(glyph.Canvas()->FillRect(TRect(0, 0, 4, 4)));
      glyph.SetTransparentColor(clWhite);
      canvas->OnChange = free;
      EXPECT_FALSE(DrawDisabledGlyph(canvas, 0, 0, &glyph, TRect(0, 0, 4, 4)));  // its answer: the bitmap went
    } else {
      canvas->OnChanging = free;
      // Each step answers that the canvas went with its bitmap.
      if (E == Edit::CanvasFill) EXPECT_FALSE(canvas->FillRect(TRect(0, 0, 8, 8)));
      else if (E == Edit::CanvasText) EXPECT_FALSE(canvas->TextOut(1, 1, "text"));
      else if (E == Edit::CanvasLine) EXPECT_FALSE(canvas->LineTo(8, 8));
      else EXPECT_FALSE(canvas->CopyRect(TRect(0, 0, 4, 4), other.Canvas(), TRect(0, 0, 4, 4)));
    }
    EXPECT_EQ(runs, 1);
  }

  // A graphic control whose painting is the program's, which frees the form.
  struct FreeingGraphic : TGraphicControl {
    using TGraphicControl::TGraphicControl;
    std::function<void()> OnPainted;
    void Paint() override {
      if (OnPainted) OnPainted();
    }
  };

  void FormRow(Edit E) {
    auto* form = new TForm(nullptr);
    form->SetBounds(10, 10, 200, 150);
    int runs = 0;
    auto free = [&] {
      if (runs++ == 0) delete form;
    };
    if (E == Edit::GraphicPaint) {
      auto* g = new FreeingGraphic(form);
      g->SetParent(form);
      g->SetBounds(5, 5, 40, 20);
      g->OnPainted = free;
      form->Show();
      form->Perform(WM_PAINT, 0, 0);
    } else if (E == Edit::ModalCloseQuery) {
      form->OnShow = [&](TObject*) {
        form->SetModalResult(mrOk);
        PostMessageW(form->Handle(), WM_NULL, 0, 0);
      };
      form->OnCloseQuery = [&](TObject*, bool&) { free(); };
      EXPECT_EQ(form->ShowModal(), mrCancel);
    } else if (E == Edit::PopupMenu) {
      auto* menu = new TPopupMenu(form);
      menu->OnPopup = [&](TObject*) { free(); };
      EXPECT_FALSE(menu->Popup(0, 0));  // the menu went with its OnPopup
    } else if (E == Edit::ImageLinkFreesForm) {
      auto* images = new TImageList(form);
      TChangeLink link;  // the program's, heard first
      images->RegisterChanges(&link);
      link.OnChange = [&](TObject*) { free(); };
      auto* lv = new TListView(form);
      lv->SetSmallImages(images);
      images->SetBkColor(clRed);
    } else {
      auto* grid = new TDrawGrid(form);
      grid->SetParent(form);
      grid->SetBounds(0, 0, 180, 120);
      grid->SetColCount(4);
      grid->SetRowCount(4);
      form->Show();
      grid->OnClick = [&](TObject*) { free(); };
      const int x = grid->DefaultColWidth() * 2 + 3, y = grid->DefaultRowHeight() * 2 + 3;
      grid->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    }
    EXPECT_EQ(runs, 1);
  }

  // The control's canvas's OnChange runs after the paint's first drawing step on it.
  void ControlCanvasRow(Edit E) {
    auto* form = new TForm(nullptr);
    form->SetBounds(10, 10, 200, 150);
    const bool button = E == Edit::SpeedButtonCanvasFreesButton || E == Edit::SpeedButtonCanvasFreesForm;
    TGraphicControl* control = nullptr;
    if (button) {
      auto* b = new TSpeedButton(form);
      b->SetCaption("Go");
      control = b;
    } else {
      auto* l = new TLabel(form);
      l->SetTransparent(false);  // the label fills its background first
      l->SetCaption("Label");
      control = l;
    }
    control->SetParent(form);
    control->SetBounds(5, 5, 80, 24);
    form->Show();
    Application->ProcessMessages();
    int runs = 0;
    control->Canvas()->OnChange = [&](TObject*) {
      if (runs++ > 0) return;
      if (E == Edit::SpeedButtonCanvasFreesButton || E == Edit::LabelCanvasFreesLabel) delete control;
      else delete std::exchange(form, nullptr);
    };
    RedrawWindow(form->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    Application->ProcessMessages();
    EXPECT_EQ(runs, 1);
    if (form) {
      // The form goes on without the control: it paints again.
      RedrawWindow(form->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
      Application->ProcessMessages();
    }
    delete form;
  }

  // The rows whose new size lays the form out: a frame fills what the control docked above it (or the
  // splitter's neighbour on the left) leaves, and its OnResize frees the control or the form.
  void SizeRow(Edit E) {
    auto* form = new TForm(nullptr);
    form->SetBounds(10, 10, 300, 200);
    const bool freesForm = E == Edit::LabelTextFreesForm || E == Edit::LabelFontFreesForm ||
                           E == Edit::ImagePictureFreesForm || E == Edit::SplitterDragFreesForm ||
                           E == Edit::PositionFreesForm;
    TControl* victim = nullptr;
    int runs = 0;
    auto free = [&] {
      if (runs++ > 0) return;
      if (freesForm) delete std::exchange(form, nullptr);
      else delete victim;
    };
    if (E == Edit::PositionFreesForm) {
      form->SetPosition(poScreenCenter);
      auto old = form->WindowProc;
      form->WindowProc = [&, old](TMessage& M) {
        // The window's making moves it too: the row frees the form at the move of its placing as it shows.
        if (M.Msg == WM_MOVE && runs == 0 && form->FormState().Contains(fsShowing)) return free();
        old(M);
      };
      form->Show();
      EXPECT_EQ(runs, 1);
      delete form;
      return;
    }
    TFrame* left = nullptr;
    TSplitter* splitter = nullptr;
    if (E == Edit::SplitterDragFreesSplitter || E == Edit::SplitterDragFreesForm) {
      left = new TFrame(form);
      left->SetParent(form);
      left->SetBounds(0, 0, 100, 200);
      left->SetAlign(alLeft);
      splitter = new TSplitter(form);
      splitter->SetParent(form);
      splitter->SetBounds(100, 0, 3, 200);
      splitter->SetAlign(alLeft);
      victim = splitter;
    }
    auto* frame = new TFrame(form);
    frame->SetParent(form);
    frame->SetAlign(alClient);
    TLabel* label = nullptr;
    TImage* image = nullptr;
    if (E == Edit::LabelTextFreesLabel || E == Edit::LabelTextFreesForm || E == Edit::LabelWrapFreesLabel ||
        E == Edit::LabelFontFreesForm) {
      label = new TLabel(form);
      label->SetParent(form);
      label->SetAlign(alTop);
      label->SetCaption(E == Edit::LabelWrapFreesLabel ? "a caption long enough to take three lines or more once "
                                                         "it wraps within the form's width"
                                                       : "one");
      victim = label;
    } else if (E == Edit::ImagePictureFreesImage || E == Edit::ImagePictureFreesForm) {
      image = new TImage(form);
      image->SetParent(form);
      image->SetAlign(alTop);
      image->SetAutoSize(true);
      victim = image;
    }
    form->Show();
    Application->ProcessMessages();
    frame->OnResize = [&](TObject*) { free(); };
    switch (E) {
      case Edit::LabelTextFreesLabel:
      case Edit::LabelTextFreesForm: label->SetCaption("one\ntwo\nthree"); break;
      case Edit::LabelWrapFreesLabel: label->SetWordWrap(true); break;
      case Edit::LabelFontFreesForm: label->Font()->SetSize(30); break;
      case Edit::ImagePictureFreesImage:
      case Edit::ImagePictureFreesForm: {
        TBitmap picture(40, 30);
        image->Picture()->SetGraphic(&picture);
        break;
      }
      default:
        splitter->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 10));
        splitter->Perform(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(21, 10));
        break;
    }
    EXPECT_EQ(runs, 1);
    if (form) {
      // The form goes on without the control: it lays out and paints again.
      form->SetBounds(10, 10, 320, 220);
      Application->ProcessMessages();
    }
    delete form;
  }

  void OtherRow(Edit E) {
    TForm* form = new TForm(nullptr);
    int runs = 0;
    if (E == Edit::BitBtnKindFreesButton) {
      auto* button = new TBitBtn(form);
      auto old = button->WindowProc;
      button->WindowProc = [&, old](TMessage& M) {
        if (M.Msg == CM_TEXTCHANGED && runs++ == 0) {
          delete button;
          return;
        }
        old(M);
      };
      button->SetKind(bkOK);
    } else if (E == Edit::ItemAssignFreesItem) {
      auto* lv = new TListView(form);
      lv->SetViewStyle(vsReport);
      for (int i = 0; i < 3; ++i) lv->Columns()->Add();
      TListItem* item = lv->Items()->Add();
      TListItem* other = lv->Items()->Add();
      other->SetCaption("other");
      other->SubItems()->Add("a");
      other->SetImageIndex(2);
      static_cast<TStringList*>(item->SubItems())->OnChange = [&](TObject*) {
        if (runs++ == 0) item->Delete();
      };
      item->Assign(other);
      EXPECT_EQ(lv->Items()->Count(), 1);
    } else if (E == Edit::ColorFreesPanel || E == Edit::ColorFreesForm) {
      auto* panel = new TPanel(form);
      panel->SetParent(form);
      auto old = panel->WindowProc;
      panel->WindowProc = [&, old](TMessage& M) {
        if (M.Msg == CM_COLORCHANGED && runs++ == 0) {
          if (E == Edit::ColorFreesForm) delete std::exchange(form, nullptr);
          else delete panel;
          return;
        }
        old(M);
      };
      panel->SetColor(clRed);
    } else if (E == Edit::LabelTextProcFreesLabel || E == Edit::LabelTextProcFreesForm) {
      auto* label = new TLabel(form);
      label->SetParent(form);
      auto old = label->WindowProc;
      label->WindowProc = [&, old](TMessage& M) {
        if (M.Msg == CM_TEXTCHANGED && runs++ == 0) {
          if (E == Edit::LabelTextProcFreesForm) delete std::exchange(form, nullptr);
          else delete label;
          return;
        }
        old(M);
      };
      label->SetCaption("changed");
    } else if (E == Edit::BufferedPaintFreesForm) {
      form->SetBounds(10, 10, 200, 150);
      form->SetDoubleBuffered(true);
      form->Show();
      Application->ProcessMessages();
      form->OnPaint = [&](TObject*) {
        if (runs++ == 0) delete std::exchange(form, nullptr);
      };
      RedrawWindow(form->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
      Application->ProcessMessages();
    } else if (E == Edit::BufferedEraseFreesForm || E == Edit::BufferedFrameFreesForm ||
               E == Edit::EraseFreesForm) {
      form->SetBounds(10, 10, 200, 150);
      form->SetDoubleBuffered(E != Edit::EraseFreesForm);
      form->Show();
      Application->ProcessMessages();
      const UINT at = E == Edit::BufferedFrameFreesForm ? WM_NCPAINT : WM_ERASEBKGND;
      auto old = form->WindowProc;
      form->WindowProc = [&, old](TMessage& M) {
        if (M.Msg == at && runs++ == 0) {
          delete std::exchange(form, nullptr);
          return;
        }
        old(M);
      };
      RedrawWindow(form->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
      Application->ProcessMessages();
    } else if (E == Edit::SetParentColorFreesChild || E == Edit::SetParentFreesChildAtColor) {
      form->SetColor(clBlue);
      auto* panel = new TPanel(form);
      panel->SetColor(clRed);
      if (E == Edit::SetParentColorFreesChild) panel->SetParent(form);
      else panel->SetParentColor(true);  // taken up once it has a parent
      auto old = panel->WindowProc;
      panel->WindowProc = [&, old](TMessage& M) {
        if (M.Msg == CM_COLORCHANGED && runs++ == 0) {
          delete panel;
          return;
        }
        old(M);
      };
      if (E == Edit::SetParentColorFreesChild) panel->SetParentColor(true);
      else panel->SetParent(form);
      EXPECT_EQ(form->ControlCount(), 0);
    } else if (E == Edit::SetMenuFreesForm) {
      form->Show();
      auto* menu = new TMainMenu(form);
      auto old = form->WindowProc;
      form->WindowProc = [&, old](TMessage& M) {
        if (M.Msg == CM_MENUCHANGED && runs++ == 0) {
          delete std::exchange(form, nullptr);
          return;
        }
        old(M);
      };
      form->SetMenu(menu);
    } else if (E == Edit::ChildComesFreesParent || E == Edit::ChildGoesFreesParent) {
      auto* panel = new TPanel(form);
      panel->SetParent(form);
      auto* label = new TLabel(form);
      if (E == Edit::ChildGoesFreesParent) label->SetParent(panel);
      auto old = panel->WindowProc;
      panel->WindowProc = [&, old](TMessage& M) {
        if (M.Msg == CM_CONTROLLISTCHANGING && runs++ == 0) {
          delete panel;
          return;
        }
        old(M);
      };
      if (E == Edit::ChildGoesFreesParent) label->SetParent(form);
      else label->SetParent(panel);
    } else if (E == Edit::MemoTextFreesMemo || E == Edit::MemoClearFreesMemo || E == Edit::MemoInsertFreesForm) {
      auto* memo = new TMemo(form);
      memo->Lines()->SetText("a\nb");
      memo->OnChange = [&](TObject*) {
        if (runs++ > 0) return;
        if (E == Edit::MemoInsertFreesForm) delete std::exchange(form, nullptr);
        else delete memo;
      };
      if (E == Edit::MemoTextFreesMemo) memo->Lines()->SetText("c\nd\ne");
      else if (E == Edit::MemoClearFreesMemo) memo->Lines()->Clear();
      else memo->Lines()->Insert(1, "x");
    } else {
      FAIL() << "not a row of this case";
    }
    EXPECT_EQ(runs, 1);
    delete form;
  }
};

// The case that runs each row, one entry per row in the enumeration's order.
struct RowCase {
  Edit edit;
  void (ChangeFreesTest::*run)(Edit);
};
using T = ChangeFreesTest;
constexpr RowCase kCases[] = {
    {Edit::ListSet, &T::ListRow}, {Edit::ListAdd, &T::ListRow}, {Edit::ListInsert, &T::ListRow},
    {Edit::ListDelete, &T::ListRow}, {Edit::ListClear, &T::ListRow}, {Edit::ListExchange, &T::ListRow},
    {Edit::ListMove, &T::ListRow}, {Edit::ListSort, &T::ListRow}, {Edit::ListSorted, &T::ListRow},
    {Edit::SubItemSet, &T::SubItemRow}, {Edit::SubItemAdd, &T::SubItemRow}, {Edit::SubItemDelete, &T::SubItemRow},
    {Edit::CellInsertFreesRow, &T::CellRow}, {Edit::CellDeleteFreesRow, &T::CellRow},
    {Edit::CellClearFreesRow, &T::CellRow}, {Edit::CellMoveFreesRow, &T::CellRow},
    {Edit::CellExchangeFreesRow, &T::CellRow}, {Edit::CellAssignFreesRow, &T::CellRow},
    {Edit::CellTextFreesRow, &T::CellRow}, {Edit::CellInsertFreesView, &T::CellRow},
    {Edit::CellDeleteFreesView, &T::CellRow}, {Edit::CellClearFreesView, &T::CellRow},
    {Edit::CellMoveFreesView, &T::CellRow}, {Edit::CellExchangeFreesView, &T::CellRow},
    {Edit::CellAssignFreesView, &T::CellRow}, {Edit::CellTextFreesView, &T::CellRow},
    {Edit::InsertFreesItem, &T::InsertRow}, {Edit::InsertFreesView, &T::InsertRow},
    {Edit::InsertFreesForm, &T::InsertRow}, {Edit::MadeRowFreesView, &T::InsertRow},
    {Edit::MadeRowFreesForm, &T::InsertRow}, {Edit::MadeCellFreesView, &T::InsertRow},
    {Edit::MadeCellFreesForm, &T::InsertRow},
    {Edit::CanvasFill, &T::CanvasRow}, {Edit::CanvasText, &T::CanvasRow}, {Edit::CanvasLine, &T::CanvasRow},
    {Edit::CanvasCopy, &T::CanvasRow}, {Edit::DisabledGlyph, &T::CanvasRow},
    {Edit::GraphicPaint, &T::FormRow}, {Edit::ModalCloseQuery, &T::FormRow}, {Edit::PopupMenu, &T::FormRow},
    {Edit::GridPress, &T::FormRow}, {Edit::ImageLinkFreesForm, &T::FormRow},
    {Edit::SpeedButtonCanvasFreesButton, &T::ControlCanvasRow},
    {Edit::SpeedButtonCanvasFreesForm, &T::ControlCanvasRow},
    {Edit::LabelCanvasFreesLabel, &T::ControlCanvasRow}, {Edit::LabelCanvasFreesForm, &T::ControlCanvasRow},
    {Edit::LabelTextFreesLabel, &T::SizeRow}, {Edit::LabelTextFreesForm, &T::SizeRow},
    {Edit::LabelWrapFreesLabel, &T::SizeRow}, {Edit::LabelFontFreesForm, &T::SizeRow},
    {Edit::ImagePictureFreesImage, &T::SizeRow}, {Edit::ImagePictureFreesForm, &T::SizeRow},
    {Edit::SplitterDragFreesSplitter, &T::SizeRow}, {Edit::SplitterDragFreesForm, &T::SizeRow},
    {Edit::PositionFreesForm, &T::SizeRow},
    {Edit::MemoTextFreesMemo, &T::OtherRow}, {Edit::MemoClearFreesMemo, &T::OtherRow},
    {Edit::MemoInsertFreesForm, &T::OtherRow}, {Edit::BitBtnKindFreesButton, &T::OtherRow},
    {Edit::ItemAssignFreesItem, &T::OtherRow}, {Edit::ColorFreesPanel, &T::OtherRow},
    {Edit::ColorFreesForm, &T::OtherRow}, {Edit::LabelTextProcFreesLabel, &T::OtherRow},
    {Edit::LabelTextProcFreesForm, &T::OtherRow}, {Edit::BufferedPaintFreesForm, &T::OtherRow},
    {Edit::BufferedEraseFreesForm, &T::OtherRow}, {Edit::BufferedFrameFreesForm, &T::OtherRow},
    {Edit::EraseFreesForm, &T::OtherRow}, {Edit::SetParentColorFreesChild, &T::OtherRow},
    {Edit::SetParentFreesChildAtColor, &T::OtherRow}, {Edit::SetMenuFreesForm, &T::OtherRow},
    {Edit::ChildComesFreesParent, &T::OtherRow}, {Edit::ChildGoesFreesParent, &T::OtherRow},
};

constexpr bool EveryRowHasItsCase() {
  if (std::size(kCases) != kAllEdit.size()) return false;
  for (size_t i = 0; i < std::size(kCases); ++i)
    if (kCases[i].edit != kAllEdit[i]) return false;
  return true;
}
static_assert(EveryRowHasItsCase(), "kCases must list every row once, in the enumeration's order");

TEST_P(ChangeFreesTest, StopsAtTheFreeing) { (this->*kCases[size_t(GetParam())].run)(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rows, ChangeFreesTest, testing::ValuesIn(kAllEdit),
                         [](const testing::TestParamInfo<Edit>& I) { return Name(I.param); });

}  // namespace changefrees
