// Panels, images, radio groups, splitters, timers and scroll boxes.

#include "platform/vcl/ExtCtrls.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "platform/rtl/FreeWatch.h"
#include "platform/vcl/TypInfo.h"
#include "platform/win/Controls.h"

// ---- Utility windows ----

namespace {

// The class is registered once and shared by the utility windows; AllocateHWnd looks it up under
// this name before registering it.
constexpr const char* kUtilClass = "TPUtilWindow";

struct TUtilWindow {
  WNDPROC Instance = nullptr;
};

// Pairs each utility window with the procedure instance made for it, which DeallocateHWnd needs to
// free it. The list is on the heap and not deleted, so objects destroyed while the program exits
// can still use it.
std::vector<std::pair<HWND, WNDPROC>>& UtilWindows() {
  static auto* list = new std::vector<std::pair<HWND, WNDPROC>>();
  return *list;
}

}  // namespace

// Makes a zero-sized popup that is not shown and routes its messages to Proc. The window starts on
// DefWindowProcW and is switched over afterwards, so Proc does not see the messages sent during
// creation. The caller ends it with DeallocateHWnd.
HWND AllocateHWnd(std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> Proc) {
  WNDCLASSEXW existing;
  if (!GetClassInfoExW(nullptr, kUtilClass, &existing)) {
    WNDCLASSEXW wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = kUtilClass;
    RegisterClassExW(&wc);
  }
  HWND h = CreateWindowExW(WS_EX_TOOLWINDOW, kUtilClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (!h) throw EInvalidOperation("Could not create a utility window");
  // Made only once the window exists, so the throw above leaves no instance behind.
  WNDPROC instance = MakeObjectInstance(std::move(Proc));
  SetWindowLongPtrW(h, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(instance)));
  UtilWindows().push_back({h, instance});
  return h;
}

// A handle that is not in the list (null, foreign or already released) is ignored, so a second
// call does nothing.
void DeallocateHWnd(HWND Wnd) {
  auto& list = UtilWindows();
  auto it = std::find_if(list.begin(), list.end(), [Wnd](const auto& e) { return e.first == Wnd; });
  if (it == list.end()) return;
  WNDPROC instance = it->second;
  // The entry goes before the window does: a nested call for the same handle during DestroyWindow
  // finds nothing and returns.
  list.erase(it);
  if (IsWindow(Wnd)) {
    // The default procedure is put back first, so the messages of the destruction do not reach the
    // callback, whose owner may be in its own destructor, as with TTimer.
    SetWindowLongPtrW(Wnd, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&DefWindowProcW)));
    DestroyWindow(Wnd);
  }
  // Freed even when the window has already gone, and last, since until the switch above the window
  // still calls through it.
  FreeObjectInstance(instance);
}

// ---- Frames ----

bool Frame3D(TCanvas* Canvas, TRect& Rect, TColor TopColor, TColor BottomColor, int Width) {
  // Each pass draws a ring one pixel wide and shrinks Rect in place, so the caller gets the inside
  // back: Width 2 on (0,0,10,10) leaves (2,2,8,8). A false result means a fill reported failure,
  // and the canvas must not be used again.
  for (int i = 0; i < Width; ++i) {
    // A frame wider than the rectangle stops when there is no room left; that counts as success.
    if (Rect.Width() <= 0 || Rect.Height() <= 0) return true;
    Canvas->Brush()->SetColor(TopColor);
    if (!Canvas->FillRect(TRect(Rect.Left, Rect.Top, Rect.Right, Rect.Top + 1)) ||
        !Canvas->FillRect(TRect(Rect.Left, Rect.Top, Rect.Left + 1, Rect.Bottom)))
      return false;
    // Drawn second, so the top right and bottom left corner pixels take BottomColor.
    Canvas->Brush()->SetColor(BottomColor);
    if (!Canvas->FillRect(TRect(Rect.Left, Rect.Bottom - 1, Rect.Right, Rect.Bottom)) ||
        !Canvas->FillRect(TRect(Rect.Right - 1, Rect.Top, Rect.Right, Rect.Bottom)))
      return false;
    Rect = TRect(Rect.Left + 1, Rect.Top + 1, Rect.Right - 1, Rect.Bottom - 1);
  }
  return true;
}

// ---- TCustomPanel ----

TCustomPanel::TCustomPanel(TComponent* AOwner) : TCustomControl(AOwner) {
  ControlStyle = TControlStyle{csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csOpaque,
                               csDoubleClicks, csReplicatable, csParentBackground};
  FWidth = 185;
  FHeight = 41;
}

void TCustomPanel::SetBevelInner(TBevelCut Value) {
  // The bevel counts both in what Paint draws and in the inset of AdjustClientRect, so a change
  // needs a repaint and a new layout of the children.
  FBevelInner = Value;
  Invalidate();
  Realign();  // the children's layout may run the program's code: the last step
}

void TCustomPanel::SetBevelOuter(TBevelCut Value) {
  FBevelOuter = Value;
  Invalidate();
  Realign();  // the children's layout may run the program's code: the last step
}

void TCustomPanel::SetBevelWidth(int Value) {
  // Zero and negative widths become 1; a panel without a bevel is had through bvNone, not through
  // the width.
  FBevelWidth = std::max(1, Value);
  Invalidate();
  Realign();  // the children's layout may run the program's code: the last step
}

void TCustomPanel::SetBorderWidth(int Value) {
  FBorderWidth = std::max(0, Value);
  Invalidate();
  Realign();  // the children's layout may run the program's code: the last step
}

void TCustomPanel::SetBorderStyle(TFormBorderStyle Value) {
  if (Value == FBorderStyle) return;
  FBorderStyle = Value;
  // The border is an extended window style that CreateParams sets, so an existing window has to be
  // made anew to show the change.
  RecreateWnd();
}

void TCustomPanel::SetAlignment(TAlignment Value) {
  FAlignment = Value;
  Invalidate();
}

void TCustomPanel::SetVerticalAlignment(TTextLayout Value) {
  FVerticalAlignment = Value;
  Invalidate();
}

void TCustomPanel::SetParentBackground(bool Value) {
  // The setting has no field of its own here: the control style flag is the value.
  if (Value) ControlStyle.Include(csParentBackground);
  else ControlStyle.Exclude(csParentBackground);
  Invalidate();
}

void TCustomPanel::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  Params.Style |= WS_CLIPCHILDREN;
  if (FBorderStyle == bsSingle) Params.ExStyle |= WS_EX_CLIENTEDGE;
  // Both flags are cleared first, so that FullRepaint alone decides, whatever the base class set.
  // With them a change of size repaints the whole client area. They belong to the window class, so
  // a new FullRepaint value takes effect here when the window is next created.
  Params.WindowClass.style &= ~UINT(CS_HREDRAW | CS_VREDRAW);
  if (FullRepaint) Params.WindowClass.style |= CS_HREDRAW | CS_VREDRAW;
}

// The inset must match the bands Paint draws, or children would cover the bevels. With BorderWidth
// 2, BevelWidth 1 and both bevels on, each side gives up 2 + 1 + 1 = 4 pixels.
void TCustomPanel::AdjustClientRect(TRect& Rect) {
  int inset = FBorderWidth;
  if (FBevelOuter != bvNone) inset += FBevelWidth;
  if (FBevelInner != bvNone) inset += FBevelWidth;
  Rect = TRect(Rect.Left + inset, Rect.Top + inset, Rect.Right - inset, Rect.Bottom - inset);
}

// Works from the outside in: outer bevel, border band, inner bevel, each shrinking r, then the
// fill of what is left and the caption inside it.
void TCustomPanel::Paint() {
  TCanvas* c = Canvas();
  TRect r = ClientRect();
  // Each step's change events may free the canvas with the panel: the paint stops there.
  auto bevel = [&](TBevelCut cut) {
    if (cut == bvNone) return true;
    // With bvNone already handled, the remaining cut (bvSpace) gets the panel's own colour on both
    // edges: it takes up room but looks flat.
    const TColor top = cut == bvLowered ? clBtnShadow : cut == bvRaised ? clBtnHighlight : FColor;
    const TColor bottom = cut == bvLowered ? clBtnHighlight : cut == bvRaised ? clBtnShadow : FColor;
    return Frame3D(c, r, top, bottom, FBevelWidth);
  };
  if (!bevel(FBevelOuter) || !Frame3D(c, r, FColor, FColor, FBorderWidth) || !bevel(FBevelInner)) return;
  c->Brush()->SetColor(FColor);
  if (!c->FillRect(r)) return;
  const String caption = Caption();
  if (caption.empty()) return;
  c->SetFont(&FFont);
  c->Brush()->SetStyle(bsClear);
  RECT tr = r;
  UINT flags = DT_SINGLELINE | DT_EXPANDTABS | AlignmentToDrawText(FAlignment);
  // DT_VCENTER works only together with DT_SINGLELINE, set above. Any layout other than top or
  // bottom is centred.
  flags |= FVerticalAlignment == tlTop ? DT_TOP : FVerticalAlignment == tlBottom ? DT_BOTTOM : DT_VCENTER;
  HDC dc = c->Handle();
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ColorToRGB(FEnabled ? FFont.Color() : clGrayText));
  DrawText(dc, caption.c_str(), -1, &tr, flags);
}

void TCustomPanel::WndProc(TMessage& Message) {
  if (Message.Msg == WM_ERASEBKGND) {
    Message.Result = 1;  // Paint fills everything
    return;
  }
  // The caption is drawn by Paint, so a new text shows only after a repaint.
  if (Message.Msg == CM_TEXTCHANGED) Invalidate();
  TCustomControl::WndProc(Message);
}

// ---- TImage ----

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner) {
  ControlStyle.Include(csReplicatable);
  FWidth = 105;
  FHeight = 105;
  // Changes inside the picture arrive here as well as those made through the setters below, so
  // size, transparency and opacity are brought up to date in one place.
  FPicture.OnChange = [this](TObject*) { PictureChanged(); };
}

void TImage::PictureChanged() {
  // A picture without a size leaves the control's bounds as they are instead of shrinking it to
  // nothing.
  if (FAutoSize && FPicture.Width() > 0 && FPicture.Height() > 0) {
    // The new size runs the program's code (a neighbour's OnResize as the parent lays out), which may free the
    // image or its form.
    const TFreeWatch self(Lifetime());
    SetBounds(FLeft, FTop, FPicture.Width(), FPicture.Height());
    if (self.Gone()) return;
  }
  if (TGraphic* g = FPicture.Graphic()) {
    // Called only on a real difference: this method runs on the picture's own changes, and a
    // setter that reported one each time would bring control back here.
    if (FTransparent != g->Transparent()) g->SetTransparent(FTransparent);
  }
  // A picture that covers the control paints every pixel. A picture file
  // that tells its size in its header is not decoded for this: a window's
  // pictures are decoded when they are first drawn or measured.
  int w = 0, h = 0;
  if (TGraphic* g = FPicture.Graphic(); !g || !g->SizeAhead(w, h)) {
    w = FPicture.Width();
    h = FPicture.Height();
  }
  const TRect d = DestRectOf(w, h);
  // Example: a 200x50 picture centred in a 105x105 control starts at x -47 but at y 27, so the
  // strips above and below stay unpainted and the control must not count as opaque.
  const bool covers = FPicture.Graphic() && !FTransparent && d.Left <= 0 && d.Top <= 0 && d.Right >= FWidth &&
                      d.Bottom >= FHeight;
  if (covers) ControlStyle.Include(csOpaque);
  else ControlStyle.Exclude(csOpaque);
  Invalidate();
}

// Gives a canvas to draw on. An image without a picture first gets a bitmap of the control's size;
// a picture of another kind throws. The result is nullptr when the image was freed on the way, so
// callers have to test it.
TCanvas* TImage::Canvas() {
  if (!FPicture.Graphic()) {
    TBitmap b;
    b.SetSize(FWidth, FHeight);
    // The picture's change resizes an auto-sized image, which runs the program's OnResize.
    const TFreeWatch self(Lifetime());
    FPicture.SetGraphic(&b);
    if (self.Gone()) return nullptr;
  }
  auto* bitmap = dynamic_cast<TBitmap*>(FPicture.Graphic());
  if (!bitmap) throw EInvalidOperation("Can only modify an image if it contains a bitmap");
  return bitmap->Canvas();
}

void TImage::SetStretch(bool Value) {
  FStretch = Value;
  PictureChanged();
}

void TImage::SetProportional(bool Value) {
  FProportional = Value;
  PictureChanged();
}

void TImage::SetCenter(bool Value) {
  FCenter = Value;
  PictureChanged();
}

void TImage::SetTransparent(bool Value) {
  FTransparent = Value;
  PictureChanged();
}

void TImage::SetAutoSize(bool Value) {
  FAutoSize = Value;
  PictureChanged();
}

TRect TImage::DestRect() { return DestRectOf(FPicture.Width(), FPicture.Height()); }

// Places a W by H picture in the control. Keeping proportions, it fits the longer side first and
// falls back to the other when that overflows: 200x150 in 105x50 gives 105x78, too high, and so
// 66x50. Sizes are cut down to whole pixels, not rounded.
TRect TImage::DestRectOf(int W, int H) const {
  int w = W, h = H;
  const int cw = FWidth, ch = FHeight;
  // FProportional without FStretch only shrinks: a picture that fits keeps its own size. With both
  // set, a small picture is enlarged too.
  if (FStretch || (FProportional && (w > cw || h > ch))) {
    // The test for sizes above zero guards the divisions; a stretched picture without a size takes
    // the whole control instead.
    if (FProportional && w > 0 && h > 0) {
      const double aspect = double(w) / double(h);
      if (w > h) {
        w = cw;
        h = int(std::trunc(cw / aspect));
        if (h > ch) {
          h = ch;
          w = int(std::trunc(ch * aspect));
        }
      } else {
        h = ch;
        w = int(std::trunc(ch * aspect));
        if (w > cw) {
          w = cw;
          h = int(std::trunc(cw / aspect));
        }
      }
    } else {
      w = cw;
      h = ch;
    }
  }
  int x = 0, y = 0;
  // For a picture larger than the control the offsets turn negative, so it is cut off on both
  // sides alike.
  if (FCenter) {
    x = (cw - w) / 2;
    y = (ch - h) / 2;
  }
  return Bounds(x, y, w, h);
}

void TImage::Paint() {
  TGraphic* g = FPicture.Graphic();
  if (!g || g->Empty()) return;
  return (void)TGraphicControl::Canvas()->StretchDraw(DestRect(), g);
}

// ---- TCustomRadioGroup ----

TGroupButton::TGroupButton(TCustomRadioGroup* Group, int Index) : TRadioButton(Group), FGroup(Group) {
  (void)Index;
  // The group is both the owner and the parent of its buttons.
  SetParent(Group);
}

bool TGroupButton::Click() {
  // The group's OnClick may change its items, freeing this button (or free the group).
  const TFreeWatch self(this);
  // The group goes first, so its index is already the new one when the button's own click handling
  // runs. False tells the caller that the button no longer exists.
  FGroup->ButtonClick(this);
  if (self.Gone()) return false;
  return TRadioButton::Click();
}

TCustomRadioGroup::TCustomRadioGroup(TComponent* AOwner) : TCustomGroupBox(AOwner) {
  FItems.OnChange = [this](TObject*) { UpdateButtons(); };
}

TCustomRadioGroup::~TCustomRadioGroup() {
  // Unhooked first, so a change of the items during destruction cannot start UpdateButtons on a
  // group that is half gone.
  FItems.OnChange = nullptr;
  // The member is emptied before the first delete, so code run by a dying button finds no list of
  // freed pointers.
  for (TGroupButton* b : std::exchange(FButtons, {})) delete b;
}

void TCustomRadioGroup::ButtonClick(TGroupButton* Button) {
  // While the group itself sets the buttons, their clicks are not the user's and must change
  // neither the index nor call OnClick.
  if (FUpdating) return;
  auto it = std::find(FButtons.begin(), FButtons.end(), Button);
  // Stored before Click, so the group's OnClick reads the new index. A button that is not in the
  // list gives -1.
  FItemIndex = it == FButtons.end() ? -1 : int(it - FButtons.begin());
  (void)Click();
}

// Takes -1 (none) up to the last button. Other values are ignored once there are buttons; with
// none yet, the value is stored, and UpdateButtons checks the matching button when the items come.
void TCustomRadioGroup::SetItemIndex(int Value) {
  if (Value < -1 || Value >= int(FButtons.size())) {
    // Kept until the items arrive (a definition may set it first).
    if (FButtons.empty()) FItemIndex = Value;
    return;
  }
  // An equal index is not enough: the button may still be unchecked, for example when its index
  // was stored before it existed.
  if (Value == FItemIndex && (Value < 0 || FButtons[size_t(Value)]->Checked())) return;
  if (Value < 0) {
    FItemIndex = -1;
    // Clearing the buttons must not count as clicks. The flag is put back only when the walk
    // reports that the group still lives, since it is a member of the group.
    const bool updating = std::exchange(FUpdating, true);
    if (FButtonWalks.ForEach(FButtons, [](TGroupButton* b) { b->SetChecked(false); })) FUpdating = updating;
    return;
  }
  // Set before the button is checked: checking clicks the group, and the value its OnClick picks
  // (another item, or none) is the one that stands; the OnClick may also free the group.
  FItemIndex = Value;
  FButtons[size_t(Value)]->SetChecked(true);
}

void TCustomRadioGroup::SetColumns(int Value) {
  // The lower bound also keeps ArrangeButtons from dividing by zero.
  Value = std::clamp(Value, 1, 16);
  if (Value == FColumns) return;
  FColumns = Value;
  ArrangeButtons();
}

// Brings the buttons in line with the items: surplus ones are deleted from the end, missing ones
// added, then captions and checks set for all. Existing buttons are reused by position, so
// inserting an item moves captions along rather than creating a button in the middle.
void TCustomRadioGroup::UpdateButtons() {
  // Setting a button runs the program's code (a button's OnClick, its window procedure), which may
  // change the items again or free the group: the walks pass over buttons freed meanwhile.
  const bool updating = std::exchange(FUpdating, true);
  while (int(FButtons.size()) > FItems.Count()) {
    TGroupButton* b = FButtons.back();
    FButtons.pop_back();
    // Told before the delete, so that a walk already in progress further up the call stack skips
    // this button.
    FButtonWalks.Removed(b);
    delete b;
  }
  while (int(FButtons.size()) < FItems.Count()) {
    auto* b = new TGroupButton(this, int(FButtons.size()));
    b->SetEnabled(FEnabled);
    FButtons.push_back(b);
  }
  const bool stays = FButtonWalks.ForEach(FButtons, [this](TGroupButton* b) {
    // Looked up afresh for each button, since code run by an earlier one may have changed the list
    // and shifted the positions.
    const int i = int(std::find(FButtons.begin(), FButtons.end(), b) - FButtons.begin());
    if (i < FItems.Count()) {
      // The caption's change runs the button's window procedure, which may free the button (with the group).
      const TFreeWatch button(b);
      b->SetCaption(FItems[i]);
      if (button.Gone()) return;
    }
    // FUpdating is set, so this check does not come back through ButtonClick as a new selection.
    b->SetChecked(i == FItemIndex);
  });
  if (!stays) return;
  // The earlier value returns, not plain false: in a nested update the outer one is still at work
  // and needs its clicks held back.
  FUpdating = updating;
  ArrangeButtons();
}

void TCustomRadioGroup::ArrangeButtons() {
  if (FButtons.empty()) return;
  const int n = int(FButtons.size());
  // Rounded up so that no button is left over: 5 buttons in 2 columns give 3 per column.
  const int perCol = (n + FColumns - 1) / FColumns;
  const int buttonWidth = (FWidth - 10) / FColumns;
  const int fontHeight = FontPixelHeight(FFont);
  const int room = FHeight - fontHeight - 5;
  // The caption line and a margin come off first, then the rows share the rest. Height 105 and
  // font height 13 leave 87; 4 rows get 21 each, and half of the 3 spare pixels, cut to 1, moves
  // the top margin from 14 to 15.
  const int buttonHeight = room / perCol;
  const int topMargin = fontHeight + 1 + (room % perCol) / 2;
  int i = 0;
  return (void)FButtonWalks.ForEach(FButtons, [&](TGroupButton* b) {
    // The order runs down each column before the next: with 3 per column, the button with i = 4
    // stands in column 1, row 1, both counted from 0.
    b->SetBounds((i / perCol) * buttonWidth + 8, (i % perCol) * buttonHeight + topMargin, buttonWidth, buttonHeight);
    ++i;
  });
}

void TCustomRadioGroup::WndProc(TMessage& Message) {
  // The base handling runs the program's code (a new size lays out the children, whose OnResize runs),
  // which may free the group or its form.
  const TFreeWatch self(this);
  TCustomGroupBox::WndProc(Message);
  if (self.Gone()) return;
  switch (Message.Msg) {
    case WM_SIZE: ArrangeButtons(); break;
    case CM_ENABLEDCHANGED:
      // The buttons have their own enabled state, so the group's must be handed on to each.
      return (void)FButtonWalks.ForEach(FButtons, [this](TGroupButton* b) { b->SetEnabled(FEnabled); });
  }
}

// ---- TSplitter ----

TSplitter::TSplitter(TComponent* AOwner) : TGraphicControl(AOwner) {
  FWidth = 3;
  FHeight = 100;
  SetAlign(alLeft);
}

void TSplitter::SetBeveled(bool Value) {
  FBeveled = Value;
  Invalidate();
}

// Finds what a drag resizes: a visible control whose edge touches the splitter exactly. A
// left-aligned splitter at 100 matches a left-aligned panel reaching from 0 to 100. A gap of one
// pixel gives nullptr, and then no drag starts.
TControl* TSplitter::FindControl() {
  if (!FParent) return nullptr;
  // The neighbour on the side the splitter is docked to, aligned the same way.
  for (int i = 0; i < FParent->ControlCount(); ++i) {
    TControl* c = FParent->Controls(i);
    if (c == this || !c->Visible() || c->Align() != FAlign) continue;
    switch (FAlign) {
      case alLeft: if (c->Left() + c->Width() == FLeft) return c; break;
      case alRight: if (c->Left() == FLeft + FWidth) return c; break;
      case alTop: if (c->Top() + c->Height() == FTop) return c; break;
      case alBottom: if (c->Top() == FTop + FHeight) return c; break;
      default: break;
    }
  }
  return nullptr;
}

void TSplitter::Paint() {
  TCanvas* c = TGraphicControl::Canvas();
  TRect r = ClientRect();
  c->Brush()->SetColor(FColor);
  if (!c->FillRect(r) || !FBeveled) return;
  return (void)Frame3D(c, r, clBtnHighlight, clBtnShadow, 1);
}

void TSplitter::WndProc(TMessage& Message) {
  // Worked out for each message but used only for the mouse ones, where LParam holds the position.
  // The macros keep the sign, as a position left of or above the control is negative.
  const TPoint p(GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam));
  switch (Message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      FControl = FindControl();
      if (FControl) {
        FDragging = true;
        // Kept in screen coordinates because the splitter moves along with the control it resizes;
        // a client position would shift under the pointer.
        FDownPos = ClientToScreen(p);
        // Each move starts from this size and the whole distance since the press, so limits hit on
        // the way leave no error behind.
        FStartSize = (FAlign == alLeft || FAlign == alRight) ? FControl->Width() : FControl->Height();
      }
      break;
    case WM_MOUSEMOVE:
      if (FDragging && FControl && FParent) {
        const TPoint s = ClientToScreen(p);
        const bool horz = FAlign == alLeft || FAlign == alRight;
        int delta = horz ? s.X - FDownPos.X : s.Y - FDownPos.Y;
        // At the right and bottom the resized control lies beyond the splitter, so it grows as the
        // pointer moves left or up.
        if (FAlign == alRight || FAlign == alBottom) delta = -delta;
        // What the other controls leave: the parent's client size less the
        // controls docked to the edges, splitter and resized control excluded.
        const TRect client = FParent->ClientRect();
        int used = 0;
        for (int i = 0; i < FParent->ControlCount(); ++i) {
          TControl* c = FParent->Controls(i);
          if (c == this || c == FControl || !c->Visible()) continue;
          if (horz && (c->Align() == alLeft || c->Align() == alRight)) used += c->Width();
          if (!horz && (c->Align() == alTop || c->Align() == alBottom)) used += c->Height();
        }
        // Leaves FMinSize for the area in between: a client width of 400 with 100 used by others,
        // a splitter of 3 and a minimum of 30 allows 267.
        const int limit = (horz ? client.Width() : client.Height()) - used - (horz ? FWidth : FHeight) - FMinSize;
        // std::clamp requires its upper bound not to be below the lower one; in a cramped parent
        // limit can be smaller than FMinSize, and the minimum wins.
        int size = std::clamp(FStartSize + delta, FMinSize, std::max(FMinSize, limit));
        // The new size runs the program's code (the control's OnResize, the layout's), which may free the
        // splitter or its form.
        const TFreeWatch self(this);
        if (horz) FControl->SetWidth(size);
        else FControl->SetHeight(size);
        if (self.Gone()) return;
      }
      break;
    case WM_LBUTTONUP:
      if (FDragging) {
        // Cleared before OnMoved, so a mouse move handled while the handler runs no longer
        // resizes. A false result from the handler ends the work here, without the base handling.
        FDragging = false;
        if (OnMoved && !OnMoved(this)) return;
      }
      break;
  }
  TGraphicControl::WndProc(Message);
}

// ---- TTimer ----

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
  // The timer is not a control and has no window of its own, so a utility window receives its
  // WM_TIMER messages.
  FWindowHandle = AllocateHWnd([this](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_TIMER) {
      const TDispatchScope dispatch(this);  // a loop its handler runs leaves a release of its form to its end
      // An exception must not leave through the window procedure into the system's code, so it
      // ends here and goes to the application's handler.
      try {
        Timer();
      } catch (...) {
        Application->HandleException(this);
      }
      return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
  });
  UpdateTimer();
}

TTimer::~TTimer() {
  // With the flag off, UpdateTimer only kills the running timer, which must happen while its
  // window still exists.
  FEnabled = false;
  UpdateTimer();
  DeallocateHWnd(FWindowHandle);
}

void TTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  UpdateTimer();
}

void TTimer::SetInterval(unsigned Value) {
  if (Value == FInterval) return;
  FInterval = Value;
  UpdateTimer();
}

// Stops the timer and starts it again when it is enabled with an interval above 0. A new interval
// therefore begins a full period from now, and an interval of 0 means no ticks even while Enabled
// is true.
void TTimer::UpdateTimer() {
  if (!IsWindow(FWindowHandle)) return;
  KillTimer(FWindowHandle, 1);
  if (FEnabled && FInterval > 0) SetTimer(FWindowHandle, 1, FInterval, nullptr);
}

void TTimer::Timer() {
  if (OnTimer) (void)OnTimer(this);
}

// ---- TScrollBox ----

TScrollBox::TScrollBox(TComponent* AOwner) : TCustomControl(AOwner) {
  ControlStyle = TControlStyle{csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
  FWidth = 185;
  FHeight = 41;
}

void TScrollBox::SetBorderStyle(TFormBorderStyle Value) {
  if (Value == FBorderStyle) return;
  FBorderStyle = Value;
  RecreateWnd();
}

void TScrollBox::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  Params.Style |= WS_CLIPCHILDREN;
  if (FBorderStyle == bsSingle) Params.ExStyle |= WS_EX_CLIENTEDGE;
}

bool TScrollBox::AlignControls(TRect Rect) {
  // The bars depend on where the children ended up, so they follow the layout. False from either
  // step means the scroll box may be gone.
  return TCustomControl::AlignControls(Rect) && UpdateBars();
}

bool TScrollBox::UpdateBars() {
  if (!FHandle || !AutoScroll) return true;
  // The children's extent, measured at the unscrolled origin.
  int right = 0, bottom = 0;
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    // Aligned children follow the client area and so add nothing to the scrolled extent.
    if (!c->Visible() || c->Align() != alNone) continue;
    // Children sit at their scrolled places, so the position is added back: Left -20, width 100
    // and position 50 give a right edge of 130.
    right = std::max(right, c->Left() + c->Width() + FPos[0]);
    bottom = std::max(bottom, c->Top() + c->Height() + FPos[1]);
  }
  FRange[0] = right;
  FRange[1] = bottom;
  RECT cr;
  GetClientRect(FHandle, &cr);
  // Showing or hiding a bar sizes the window (a frame's OnResize runs), and scrolling moves the children
  // (their OnResize runs): either may free the scroll box.
  const TFreeWatch self(this);
  for (int bar = 0; bar < 2; ++bar) {
    SCROLLINFO si;
    si.fMask = SIF_ALL;
    si.nMin = 0;
    // nMax is the last position included, hence one less than the extent. With nPage set, the
    // system hides a bar whose page covers the whole range.
    si.nMax = std::max(0, FRange[bar] - 1);
    si.nPage = UINT(bar == 0 ? cr.right : cr.bottom);
    si.nPos = FPos[bar];
    SetScrollInfo(FHandle, bar == 0 ? SB_HORZ : SB_VERT, &si, TRUE);
    if (self.Gone()) return false;
    const int page = bar == 0 ? int(cr.right) : int(cr.bottom);
    const int maxPos = std::max(0, FRange[bar] - page);
    // When the children shrink or the window grows, the old position may lie past the end: extent
    // 130 and page 110 allow 20, so a position of 30 is pulled back.
    if (FPos[bar] > maxPos && !ScrollTo(bar, maxPos)) return false;
  }
  return true;
}

// Scrolls by moving the children that are not aligned: from 0 to 30 delta is -30, and they go 30
// pixels left or up. Bar is 0 for horizontal and 1 for vertical. False means the scroll box was
// freed, and callers must stop.
bool TScrollBox::ScrollTo(int Bar, int Pos) {
  Pos = std::max(0, Pos);
  const int delta = FPos[Bar] - Pos;
  if (!delta) return true;
  // Stored before the children move, so a nested ScrollTo or UpdateBars reached from their code
  // works with the new position.
  FPos[Bar] = Pos;
  // Moving a child runs its code (a child frame's OnResize), which may free children or the scroll box.
  std::vector<TControl*> moved;
  for (int i = 0; i < ControlCount(); ++i)
    if (Controls(i)->Align() == alNone) moved.push_back(Controls(i));
  const bool lives = ForEachChildOf(moved, [Bar, delta](TControl* c) {
    if (Bar == 0) c->SetLeft(c->Left() + delta);
    else c->SetTop(c->Top() + delta);
  });
  if (!lives) return false;
  if (FHandle) SetScrollPos(FHandle, Bar == 0 ? SB_HORZ : SB_VERT, Pos, TRUE);
  Invalidate();
  return true;
}

// Scrolls just far enough, first sideways, then up or down. At position 0 in a client 200 wide, a
// control at 180 with width 50 ends at 230, so the box scrolls to 30. A control that starts before
// the visible area is brought in by its left or top edge.
void TScrollBox::ScrollInView(TControl* AControl) {
  if (!AControl || !FHandle) return;
  RECT cr;
  GetClientRect(FHandle, &cr);
  // The first scroll runs the children's code, which may free the control or the scroll box.
  const TFreeWatch shown(AControl);
  bool lives = true;
  if (AControl->Left() < 0) lives = ScrollTo(0, FPos[0] + AControl->Left());
  else if (AControl->Left() + AControl->Width() > cr.right)
    lives = ScrollTo(0, FPos[0] + AControl->Left() + AControl->Width() - int(cr.right));
  if (!lives || shown.Gone()) return;
  if (AControl->Top() < 0) (void)ScrollTo(1, FPos[1] + AControl->Top());
  else if (AControl->Top() + AControl->Height() > cr.bottom)
    (void)ScrollTo(1, FPos[1] + AControl->Top() + AControl->Height() - int(cr.bottom));
}

void TScrollBox::WndProc(TMessage& Message) {
  // LParam is 0 for the window's own bars; messages from a scroll bar control carry its handle and
  // go to the base class.
  if ((Message.Msg == WM_HSCROLL || Message.Msg == WM_VSCROLL) && Message.LParam == 0) {
    const int bar = Message.Msg == WM_HSCROLL ? 0 : 1;
    RECT cr;
    GetClientRect(FHandle, &cr);
    const int page = bar == 0 ? int(cr.right) : int(cr.bottom);
    const int maxPos = std::max(0, FRange[bar] - page);
    int pos = FPos[bar];
    switch (LOWORD(Message.WParam)) {
      case SB_LINEUP: pos -= 8; break;
      case SB_LINEDOWN: pos += 8; break;
      case SB_PAGEUP: pos -= page; break;
      case SB_PAGEDOWN: pos += page; break;
      case SB_THUMBTRACK: case SB_THUMBPOSITION: pos = HIWORD(Message.WParam); break;
      case SB_TOP: pos = 0; break;
      case SB_BOTTOM: pos = maxPos; break;
      default: break;
    }
    Message.Result = 0;
    // The switch may overshoot in either direction, and the clamp brings it back into range. Codes
    // not listed keep the position, and ScrollTo then returns without moving anything.
    return (void)ScrollTo(bar, std::clamp(pos, 0, maxPos));
  }
  TCustomControl::WndProc(Message);
}

// ---- TCustomFrame ----

TCustomFrame::TCustomFrame(TComponent* AOwner) : TScrollBox(AOwner) {
  // Set directly, not through SetBorderStyle, as no window exists yet that would have to be made
  // anew.
  FBorderStyle = bsNone;
  FWidth = 320;
  FHeight = 240;
}

TCustomFrame::TCustomFrame(TComponent* AOwner, const String& DefinitionClass) : TCustomFrame(AOwner) {
  // Only remembered here; LoadDefinition does the loading later, when it is called.
  FDefinitionClass = DefinitionClass;
}

void TCustomFrame::LoadDefinition() {
  if (FDefinitionLoaded || FDefinitionClass.empty()) return;
  const std::string_view text = RegisteredWindowDefinition(FDefinitionClass);
  // Set before the loading, so a call that comes back in while the children are created does not
  // load them twice.
  FDefinitionLoaded = true;
  ::LoadDefinition(this, text, &FHandlers);
}

void TCustomFrame::WndProc(TMessage& Message) {
  // Laying out the children for a new size runs their code (a child frame's OnResize), which may free the frame.
  const TFreeWatch self(this);
  TScrollBox::WndProc(Message);
  if (self.Gone()) return;
  // Comes after the base handling, so the handler sees the children already laid out for the new
  // size.
  if (Message.Msg == WM_SIZE && OnResize) (void)OnResize(this);
}

// ---- Published properties ----

void RegisterExtCtrlsClasses() {
  const std::vector<String> bevels{"bvNone", "bvLowered", "bvRaised", "bvSpace"};
  RegisterPropertyClass<TCustomPanel, TCustomControl>(
      "TCustomPanel",
      {EnumProp<TCustomPanel, TBevelCut>("BevelInner", bevels, [](TCustomPanel* c) { return c->BevelInner(); },
                                         [](TCustomPanel* c, TBevelCut v) { c->SetBevelInner(v); }),
       EnumProp<TCustomPanel, TBevelCut>("BevelOuter", bevels, [](TCustomPanel* c) { return c->BevelOuter(); },
                                         [](TCustomPanel* c, TBevelCut v) { c->SetBevelOuter(v); }),
       IntProp<TCustomPanel>("BevelWidth", [](TCustomPanel* c) { return c->BevelWidth(); },
                             [](TCustomPanel* c, int v) { c->SetBevelWidth(v); }),
       IntProp<TCustomPanel>("BorderWidth", [](TCustomPanel* c) { return c->BorderWidth(); },
                             [](TCustomPanel* c, int v) { c->SetBorderWidth(v); }),
       EnumProp<TCustomPanel, TFormBorderStyle>("BorderStyle", {"bsNone", "bsSingle"},
                                                [](TCustomPanel* c) { return c->BorderStyle(); },
                                                [](TCustomPanel* c, TFormBorderStyle v) { c->SetBorderStyle(v); }),
       EnumProp<TCustomPanel, TAlignment>("Alignment", {"taLeftJustify", "taRightJustify", "taCenter"},
                                          [](TCustomPanel* c) { return c->Alignment(); },
                                          [](TCustomPanel* c, TAlignment v) { c->SetAlignment(v); }),
       EnumProp<TCustomPanel, TTextLayout>("VerticalAlignment", {"taAlignTop", "taAlignBottom", "taVerticalCenter"},
                                           [](TCustomPanel* c) {
                                             // The names run top, bottom, centre. Getter and
                                             // setter translate between that position and
                                             // TTextLayout by hand, so the list does not depend on
                                             // the order of the enum; a change to the names must
                                             // be made in both.
                                             const TTextLayout l = c->VerticalAlignment();
                                             return l == tlTop ? 0 : l == tlBottom ? 1 : 2;
                                           },
                                           [](TCustomPanel* c, int v) {
                                             c->SetVerticalAlignment(v == 0 ? tlTop : v == 1 ? tlBottom : tlCenter);
                                           }),
       BoolProp<TCustomPanel>("FullRepaint", [](TCustomPanel* c) { return c->FullRepaint; },
                              [](TCustomPanel* c, bool v) { c->FullRepaint = v; }),
       BoolProp<TCustomPanel>("ParentBackground", [](TCustomPanel* c) { return c->ParentBackground(); },
                              [](TCustomPanel* c, bool v) { c->SetParentBackground(v); })});
  RegisterPropertyClass<TPanel, TCustomPanel>("TPanel", {});
  RegisterPropertyClass<TImage, TGraphicControl>(
      "TImage",
      {ObjectProp<TImage>("Picture", pkPicture, [](TImage* c) { return c->Picture(); }),
       BoolProp<TImage>("Stretch", [](TImage* c) { return c->Stretch(); }, [](TImage* c, bool v) { c->SetStretch(v); }),
       BoolProp<TImage>("Proportional", [](TImage* c) { return c->Proportional(); },
                        [](TImage* c, bool v) { c->SetProportional(v); }),
       BoolProp<TImage>("Center", [](TImage* c) { return c->Center(); }, [](TImage* c, bool v) { c->SetCenter(v); }),
       BoolProp<TImage>("Transparent", [](TImage* c) { return c->Transparent(); },
                        [](TImage* c, bool v) { c->SetTransparent(v); }),
       BoolProp<TImage>("AutoSize", [](TImage* c) { return c->AutoSize(); }, [](TImage* c, bool v) { c->SetAutoSize(v); })});
  // ItemIndex is listed before Items; a value set while there are no buttons is kept by
  // SetItemIndex until they arrive.
  RegisterPropertyClass<TCustomRadioGroup, TCustomGroupBox>(
      "TCustomRadioGroup",
      {IntProp<TCustomRadioGroup>("Columns", [](TCustomRadioGroup* c) { return c->Columns(); },
                                  [](TCustomRadioGroup* c, int v) { c->SetColumns(v); }),
       IntProp<TCustomRadioGroup>("ItemIndex", [](TCustomRadioGroup* c) { return c->ItemIndex(); },
                                  [](TCustomRadioGroup* c, int v) { c->SetItemIndex(v); }),
       ObjectProp<TCustomRadioGroup>("Items", pkStrings, [](TCustomRadioGroup* c) { return c->Items(); })});
  RegisterPropertyClass<TRadioGroup, TCustomRadioGroup>("TRadioGroup", {});
  RegisterPropertyClass<TSplitter, TGraphicControl>(
      "TSplitter", {IntProp<TSplitter>("MinSize", [](TSplitter* c) { return c->MinSize(); },
                                       [](TSplitter* c, int v) { c->SetMinSize(v); }),
                    BoolProp<TSplitter>("Beveled", [](TSplitter* c) { return c->Beveled(); },
                                        [](TSplitter* c, bool v) { c->SetBeveled(v); }),
                    EventProp<TSplitter>("OnMoved", &TSplitter::OnMoved)});
  // A negative Interval becomes 0, which stops the ticks; cast to unsigned as it stands, -1 would
  // turn into an enormous interval.
  RegisterPropertyClass<TTimer, TComponent>(
      "TTimer", {BoolProp<TTimer>("Enabled", [](TTimer* c) { return c->Enabled(); }, [](TTimer* c, bool v) { c->SetEnabled(v); }),
                 IntProp<TTimer>("Interval", [](TTimer* c) { return int(c->Interval()); },
                                 [](TTimer* c, int v) { c->SetInterval(unsigned(std::max(0, v))); }),
                 EventProp<TTimer>("OnTimer", &TTimer::OnTimer)});
  RegisterPropertyClass<TScrollBox, TCustomControl>(
      "TScrollBox", {EnumProp<TScrollBox, TFormBorderStyle>("BorderStyle", {"bsNone", "bsSingle"},
                                                            [](TScrollBox* c) { return c->BorderStyle(); },
                                                            [](TScrollBox* c, TFormBorderStyle v) { c->SetBorderStyle(v); }),
                     BoolProp<TScrollBox>("AutoScroll", [](TScrollBox* c) { return c->AutoScroll; },
                                          [](TScrollBox* c, bool v) { c->AutoScroll = v; })});
  RegisterPropertyClass<TCustomFrame, TScrollBox>("TCustomFrame",
                                                 {EventProp<TCustomFrame>("OnResize", &TCustomFrame::OnResize)});
  RegisterPropertyClass<TFrame, TCustomFrame>("TFrame", {});
}
