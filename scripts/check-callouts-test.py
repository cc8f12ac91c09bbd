#!/usr/bin/env python3
"""Cases of scripts/check-callouts.py: which casts of a call-out's answer it refuses and which it lets pass."""

import importlib.util
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no cache folder beside the scripts
HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("check_callouts", os.path.join(HERE, "check-callouts.py"))
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)

# (name, source, the lines refused, counted from the source's first line)
CASES = [
    ("an item's drawing, then its blend", """
bool TPainter::DrawItem(TItem* Item, TBitmap* Bmp) {
  if (Item->OnDrawItem) {
    TDrawData d{Bmp};
    (void)Item->OnDrawItem(Item, d);
  }
  if (!enabled) Blend(Bmp);
  return true;
}""", [4]),
    ("a lambda the caller goes on after", """
void TBar::WndProc(TMessage& Message) {
  if (Message.Msg == CN_DRAWITEM) {
    auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(Message.LParam);
    PaintOn(FCanvas.get(), di->hDC, [&] {
      if (OnDrawPanel) (void)OnDrawPanel(this, panel, r);
    });
    Message.Result = TRUE;
    return;
  }
}""", [5]),
    ("a lambda that returns the cast answer", """
void TBar::Setup() {
  FItem->OnDraw = [this](TItem* Item) {
    return (void)DrawItem(Item);
  };
}""", [3]),
    ("the last step of its function", """
void TControl::Changed() {
  Prepare();
  if (OnChange) (void)OnChange(this);
}""", []),
    ("a check of a watch that returns", """
bool TProvider::Paint() {
  const TFreeWatch self(this);
  (void)Form->OnPaint(Form);
  if (self.Gone()) return false;
  FCanvas->Unlock();
  return true;
}""", []),
    ("then only the message's result", """
void TButton::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CN_COMMAND:
      (void)Click();
      Message.Result = 0;
      return;
    case BN_DOUBLECLICKED:
      if (OnDblClick) (void)OnDblClick(this);
      break;
  }
  Message.Result = 0;
}""", []),
    ("a break out of a switch the function goes on after", """
void TSplitter::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_LBUTTONUP:
      if (OnMoved) (void)OnMoved(this);
      break;
  }
  TGraphicControl::WndProc(Message);
}""", [4]),
    ("a loop goes round again", """
void TList::Notify() {
  for (TItem* item : FItems) (void)item->OnChange(item);
}""", [2]),
    ("a return of a local, a member, a watch", """
LRESULT Forward(TWnd* W, TMessage& M) {
  TMessage m = M;
  (void)W->Forward(m);
  return m.Result;
}
int TGrid::Select() {
  (void)OnSelectCell(this, FCol);
  return FCol;
}
bool TMenu::Close() {
  const TFreeWatch self(this);
  (void)OnClose(this);
  return !self.Gone();
}
void TMenu::Popup() {
  const TFreeWatch self(this);
  (void)OnPopup(this);
  if (!self.Gone()) Track();
  Message.Result = 0;
}""", [7]),
    ("a name kept for nothing", """
void TControl::Paint(TCanvas* Canvas) {
  (void)Canvas;
  (void)(Canvas);
  Draw();
}""", []),
    ("the other spellings of a dropped answer", """
bool TPainter::DrawItem(TItem* Item, TBitmap* Bmp) {
  static_cast<void>(Item->OnDrawItem(Item, Bmp));
  (void)(Item->OnDrawItem(Item, Bmp));
  static_cast<void>((OnPaint(this)));
  std::ignore = Item->OnDrawItem(Item, Bmp);
  Blend(Bmp);
  return true;
}
void TControl::Changed() {
  Prepare();
  static_cast<void>(OnChange(this));
}""", [2, 3, 4, 5]),
]

# The shapes of a dropped answer other than a cast: a name kept and never read, an if that does nothing, a
# comma, a macro that casts, and a void function that drops one as its last step (a call-out with no answer).
DECLS = """struct TPainter { TNotifyEvent OnPaint; [[nodiscard]] bool Refresh(); };
"""
SHAPES = [
    ("an answer kept in a name nobody reads", DECLS + """
bool TPainter::DrawItem(TItem* Item, TBitmap* Bmp) {
  bool alive = Item->OnDrawItem(Item, Bmp);
  Blend(Bmp);
  auto ok = OnPaint(this);
  (void)ok;
  Blend(Bmp);
  [[maybe_unused]] const bool fresh{Refresh()};
  Blend(Bmp);
  return true;
}
void TPainter::Paint() {
  const bool alive = OnPaint(this);
  if (!alive) return;
  const bool idle = Refresh();
  if (idle) {}
  if (!(idle)) ;
  auto later = Refresh();
  Blend(Bmp);
  if (later) Blend(Bmp);
  int count = Items.size();
  Blend(Bmp);
  [[maybe_unused]] bool last = Refresh();
}""", [4, 6, 9, 16, 19]),
    ("an answer kept in a name declared before", """struct TPainter { TNotifyEvent OnPaint; [[nodiscard]] bool Refresh(); bool FShown = false, FFresh = false; int FCount = 0; };
void TPainter::Paint(TBitmap* Bmp) {
  FShown = OnPaint(this);
  Blend(Bmp);
  this->FFresh = !Refresh();
  Blend(Bmp);
  FCount += Refresh();
  Blend(Bmp);
  bool alive;
  alive = Refresh();
  Blend(Bmp);
  if (!alive) return;
  alive = Refresh();
  Blend(Bmp);
  FFresh = Refresh();
}
bool TPainter::Visible() const { return FShown; }""", [3, 5, 7, 10, 13, 15]),
    ("an if that does nothing with the answer", DECLS + """
void TPainter::Paint() {
  if (OnPaint(this)) {}
  if (!Refresh()) ;
  if (!Refresh()) {} else return;
  if (Refresh()) Blend(Bmp);
  Blend(Bmp);
  if (OnPaint(this)) {}
}""", [4, 5, 6, 7]),
    ("a comma", DECLS + """
int TPainter::Paint() {
  Refresh(), Blend(Bmp);
  (void)OnPaint(this), Blend(Bmp);
  Draw(Refresh(), FCount);
  int a = Count(), b = Size();
  std::pair<int, int> p = Pair();
  Size(), Blend(Bmp);
  if (FCount > 0) return Refresh(), true;
  return (Refresh(), FCount);
}""", [4, 5, 11]),
    ("a macro that casts the answer away", """
#define FIRE(Event, Sender) (void)(Event)(Sender)
#define NOTHING(X) (void)X
void TBar::Click() {
  FIRE(OnClick, this);
  Invalidate();
  NOTHING(Param);
  FIRE(OnClicked, this);
}
#define SEND(Event, Sender) void(Event(Sender))
void TBar::Press() {
  SEND(OnPress, this);
  Invalidate();
}""", [4, 11]),
    ("a cast to void written as a call", DECLS + """
void TPainter::Paint() {
  void(this->Refresh());
  void ( OnPaint(this) );
  void(Refresh()), Blend(Bmp);
  void (*draw)(TBitmap*) = nullptr;
  std::function<void(int)> done;
  std::function<bool(void)> ask;
  void(Param);
  Blend(Bmp);
  void(Refresh());
}""", [4, 5, 6]),
    ("a value made of the answer and thrown away", DECLS + """
void TPainter::Paint(TBitmap* Bmp) {
  OnPaint(this) || true;
  Refresh() && Blend(Bmp);
  FVisible ? Refresh() : false;
  Refresh() ? void() : void();
  (bool)Refresh();
  static_cast<bool>(OnPaint(this));
  !(FVisible || bool(Refresh()));
  FVisible && Blend(Bmp);
  Count() || Blend(Bmp);
  FOk = Refresh() && FVisible;
  bool shown = FVisible || Refresh();
  if (Refresh() || FVisible) Blend(Bmp);
  while (!Refresh() && FVisible) Blend(Bmp);
  Blend(Bmp);
  Refresh() || FVisible;
}""", [4, 5, 6, 7, 8, 9, 10, 15, 16]),
    ("a lambda called at once that returns the answer", DECLS + """
void TPainter::Paint(TBitmap* Bmp) {
  [&] { return Refresh(); }();
  [this]() -> bool { if (FVisible) return !OnPaint(this); return false; }();
  [&] { Post([&] { return Refresh(); }); return Count(); }();
  auto later = [&] { return Refresh(); };
  [&] { Blend(Bmp); }();
  Blend(Bmp);
  [&] { return Refresh(); }();
}""", [4, 5]),
    ("a void function whose last step drops an answer", """
void TForm::Repaint() {
  Prepare();
  if (OnPaint) (void)OnPaint(this);
}
void TForm::Toggle() {
  if (FVisible) Repaint();
}
void TForm::Show() {
  Repaint();
  SetFocus();
  this->Toggle();
  SetFocus();
  TGrid::Repaint();
  SetFocus();
  Post([this] { Repaint(); });
}
void Flip(TForm* Form) {
  Form->Toggle();
  Form->Blend();
  Form->Repaint();
}
void TGrid::Repaint() {
  Invalidate();
}
void TGrid::Clear() {
  Repaint();
  FCount = 0;
}
void TGrid::Refresh() {
  Invalidate();
}
void TGrid::Edit(TGrid* Other) {
  Other->Refresh();
  Other->Edit();
}""", [9, 11, 15, 18]),
    ("then only a return of the message's answer", """struct MdiClient { [[nodiscard]] bool UpdateScrolls(); };
LRESULT MdiClient::Handle(UINT Msg, WPARAM wp) {
  switch (Msg) {
    case WM_MDITILE: Tile(wp); return TRUE;
    case WM_MDICASCADE: Cascade(wp); return Arranged();
  }
  return 0;
}
void MdiClient::Tile(WPARAM How) { (void)UpdateScrolls(); }
void MdiClient::Cascade(WPARAM How) { (void)UpdateScrolls(); }
void MdiClient::Forget(HWND Child) { (void)UpdateScrolls(); }
bool Browser::Run() {
  struct Forget {
    ~Forget() { Live().clear(); }
  } forget;
  return Create();
}""", [5]),
    ("then only steps while a watch says the object lives, or its check that returns", """
void TToolBar::DropDown(TToolButton* b) {
  const TFreeWatch self(this);
  b->Menu()->Popup(X, Y);
  if (!self.Gone() && HandleAllocated()) PostMessageW(Handle(), CN_DROPDOWNCLOSED, 0, 0);
  Message.Result = 0;
}
void TToolBar::DropDownShown(TToolButton* b) {
  const TFreeWatch self(this);
  b->Menu()->Popup(X, Y);
  if (!self.Gone() && Shown() || Forced()) Invalidate();
}
void TPopupMenu::Popup(int X, int Y) {
  (void)OnPopup(this);
}""", [9]),
    ("a call whose answer is read is of another function of the wrapper's name", """struct TListWalks { [[nodiscard]] bool ForEach(); };
class TCouples {
  void ForEach(F Fn) { (void)FWalks.ForEach(FList, Fn); }
};
bool TPages::Change() {
  if (!FWalks.ForEach(FPages, Hide)) return false;
  const bool stays = Walks().ForEach(FPages, Show) && FPages[0]->ForEach(Show);
  Couples.ForEach(Move);
  Realign();
  return stays;
}""", [8]),
]
CASES += SHAPES

# A function that calls out is a call-out whatever it does with the answer; a call goes by its object's class; an
# answer read must be obeyed; an event of the old shape (a plain std::function) calls out with no answer.
WIDER = [
    ("a void function that looks at an answer and returns early", """struct TForm { [[nodiscard]] bool PaintAll(); };
void TForm::Repaint() {
  if (!PaintAll()) return;
  Blend();
}
void TForm::Show() {
  Repaint();
  SetFocus();
}
void TForm::Toggle() {
  if (FVisible) Repaint();
}""", [7]),
    ("a call goes by the class of its object, not by a function of the same name", """struct TCanvas {
  [[nodiscard]] bool Changing();
  void FillRect(const TRect& R);
};
void FillRect(HDC DC, const TRect& R) { Fill(DC, R); }
void TCanvas::FillRect(const TRect& R) {
  if (!Changing()) return;
  Fill(FHandle, R);
}
class TButton {
  std::unique_ptr<TCanvas> FCanvas;
  TCanvas* Canvas() { return FCanvas.get(); }
  void Paint(TCanvas* Other, HDC DC);
};
void TButton::Paint(TCanvas* Other, HDC DC) {
  FCanvas->FillRect(R);
  Frame();
  Other->FillRect(R);
  Frame();
  Canvas()->FillRect(R);
  Frame();
  FillRect(DC, R);
  Frame();
  auto* c = static_cast<TCanvas*>(Other);
  c->FillRect(R);
}""", [16, 18, 20]),
    ("an answer read and not obeyed", """struct TEdit { TNotifyEvent OnChange; [[nodiscard]] bool Refresh(); bool FAlive; int FValue; };
void TEdit::SetA() {
  if (OnChange(this)) Invalidate();
  FValue = 1;
}
bool TEdit::SetB() {
  const bool ok = OnChange(this);
  FValue = 6;
  return ok;
}
void TEdit::SetC() {
  bool ok = OnChange(this);
  ok = Refresh();
  if (!ok) return;
  FValue = 2;
}
void TEdit::SetD() {
  FAlive = OnChange(this) ? true : false;
}
void TEdit::SetE() {
  if (OnChange && !OnChange(this) && FValue) return;
  FValue = 3;
}
bool TEdit::Sound(TMessage& M) {
  if (OnChange && !OnChange(this)) return false;
  if (OnChange(this)) FValue = 1;
  else return false;
  const bool ok = OnChange(this);
  M.Result = 0;
  if (!ok) return false;
  const TFreeWatch self(this);
  if (!Refresh() && self.Gone()) return false;
  FValue = 4;
  return Refresh();
}""", [3, 7, 12, 18, 21]),
    ("an answer that says the caller must stop", """struct TControl { TNotifyEvent OnKeyDown; [[nodiscard]] bool DoKeyDown(TMessage& M); };
bool TControl::DoKeyDown(TMessage& M) {
  const TFreeWatch self(this);
  if (!OnKeyDown(this)) return true;
  return M.WParam == 0;
}
void TControl::WndProc(TMessage& M) {
  if (DoKeyDown(M)) return;
  Invalidate();
  if (!DoKeyDown(M)) return;
  Invalidate();
}""", [10]),
    ("an event of the old shape: a plain std::function", """using TacNCHitTest = std::function<void(TMessage& Msg)>;
struct TProvider { TacNCHitTest OnExtHitTest; std::function<void(int)> OnStep; };
void TProvider::HitTest(TMessage& M) {
  OnExtHitTest(M);
  Paint();
  if (OnStep) OnStep(1);
  Paint();
  const TFreeWatch self(this);
  OnExtHitTest(M);
  if (self.Gone()) return;
  Paint();
  OnExtHitTest(M);
}""", [4, 6]),
    ("a property table's setter is a last step; a file's own function goes by its file", """struct TPanel { TNotifyEvent OnResize; void SetWidth(int V); };
void TPanel::SetWidth(int V) {
  if (!OnResize(this)) return;
  FWidth = V;
}
namespace {
void Prepare(TPanel* P) { P->SetWidth(1); }
}
void Register() {
  RegisterPropertyClass<TPanel>("TPanel", {IntProp<TPanel>("Width", [](TPanel* c) { return c->Width(); },
                                                          [](TPanel* c, int v) { c->SetWidth(v); })});
  Post([](TPanel* c) { c->SetWidth(2); });
}
void Show(TPanel* P) {
  Prepare(P);
  P->Show();
}""", [12, 15]),
    ("a walk's step; a function of no class called by its global name", """struct TWinControl {
  void SetBounds(int L, int T, int W, int H);
  void SetParent(TWinControl* P);
  [[nodiscard]] bool ForEachChild(F Fn);
  [[nodiscard]] bool AlignControls(TRect R);
};
void TWinControl::SetBounds(int L, int T, int W, int H) {
  if (!AlignControls(ClientRect())) return;
  Invalidate();
}
void TWinControl::SetParent(TWinControl* P) {
  SetBounds(0, 0, 1, 1);
  FParent = P;
}
bool TWinControl::AlignControls(TRect R) {
  if (!ForEachChild([&](TWinControl* c) { c->SetBounds(R.Left, R.Top, 1, 1); })) return false;
  if (!ForEachChild([&](TWinControl* c) {
        c->SetBounds(R.Left, R.Top, 1, 1);
        FTop += 1;
      }))
    return false;
  Post([&] { SetBounds(0, 0, 2, 2); });
  ::SetParent(FHandle, nullptr);
  Invalidate();
  return true;
}""", [12, 18, 22]),
]
CASES += WIDER


class CheckCalloutsTest(unittest.TestCase):
    def refused(self, source, allow=()):
        with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as f:
            f.write(source.lstrip("\n"))
        try:
            entries = [dict(a, used=False) for a in allow]
            lines = [int(r.split(":")[1]) for r in check.check_file(f.name, "x.cpp", entries)]
            return lines, entries
        finally:
            os.unlink(f.name)

    def in_files(self, named, allow):
        """The refusals over the sources named, each written as a file of a folder of its own."""
        with tempfile.TemporaryDirectory() as folder:
            files = []
            for name, text in named:
                with open(os.path.join(folder, name), "w") as f:
                    f.write(text)
                files.append((os.path.join(folder, name), name))
            return check.check_files(files, allow)

    def test_cases(self):
        for name, source, want in CASES:
            with self.subTest(name):
                got, _ = self.refused(source)
                self.assertEqual(got, want)

    def test_an_allowed_cast_passes_and_its_entry_is_used(self):
        source = CASES[0][1]
        got, entries = self.refused(source, [{"file": "x.cpp", "function": "TPainter::DrawItem", "call": "OnDrawItem"}])
        self.assertEqual(got, [])
        self.assertTrue(entries[0]["used"])
        got, entries = self.refused(source, [{"file": "x.cpp", "function": "TPainter::DrawItem", "call": "OnPaint"}])
        self.assertEqual(len(got), 1)
        self.assertFalse(entries[0]["used"])

    def test_an_entry_names_the_function_a_lambda_is_written_in(self):
        source = """void TBar::Setup() {
  Post([this] { if (OnDraw) (void)OnDraw(this); Blend(); });
}"""
        got, entries = self.refused(source, [{"file": "x.cpp", "function": "lambda", "call": "OnDraw"}])
        self.assertEqual(got, [2])
        self.assertFalse(entries[0]["used"])
        got, entries = self.refused(source, [{"file": "x.cpp", "function": "TBar::Setup", "call": "OnDraw"}])
        self.assertEqual(got, [])
        self.assertTrue(entries[0]["used"])

    def test_a_function_of_no_class_in_two_files_is_each_files_own(self):
        first = """struct TForm { TNotifyEvent OnPaint; };
namespace {
void Prepare(TForm* F) { Blend(); if (!F->OnPaint(F)) return; Blend(); }
}
void Show(TForm* F) {
  Prepare(F);
  F->Blend();
}"""
        second = """namespace {
void Prepare(TForm* F) { Blend(); }
}
void Draw(TForm* F) {
  Prepare(F);
  F->Blend();
}"""
        refused = self.in_files([("a.cpp", first), ("b.cpp", second)], [])
        self.assertEqual([r.split(": ")[0] for r in refused], ["a.cpp:6"])

    def test_a_wrapper_or_a_macro_is_followed_into_other_files(self):
        header = """#define FIRE(Event, Sender) static_cast<void>(Event(Sender))
class TForm {
  void Repaint() { Prepare(); FIRE(OnPaint, this); }
};"""
        user = """void TPanel::Show(TForm* Form) {
  Form->Repaint();
  FIRE(OnShow, this);
  Form->Repaint();
}"""
        files = [("a.h", header), ("b.cpp", user)]
        self.assertEqual(self.in_files(files, []), [
            "b.cpp:2: (Repaint) in TPanel::Show: calls out with no answer and the caller goes on",
            "b.cpp:3: (FIRE) in TPanel::Show: the macro casts a call's answer away and the caller goes on"])
        # A last step that drops an answer for a listed reason makes no call-out of its function.
        allow = [{"file": "a.h", "function": "Repaint", "call": "FIRE", "used": False}]
        self.assertEqual(len(self.in_files(files, allow)), 1)
        self.assertTrue(allow[0]["used"])


if __name__ == "__main__":
    unittest.main()
