// Labels, buttons, check boxes, radio buttons, group boxes, edits, memos,
// combo boxes and list boxes.

#include "platform/vcl/StdCtrls.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/rtl/FreeWatch.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/LabelSizing.h"
#include "platform/vcl/TypInfo.h"
#include "platform/win/Controls.h"

// The full line height of the font in pixels, ascent plus descent. The metrics start zeroed, so if
// they aren't filled in the result is 0, a case TCustomGroupBox::AdjustClientRect guards against.
int FontPixelHeight(TFont& Font) {
  TEXTMETRIC tm{};
  GetFontTextMetrics(Font.Handle(), &tm);
  return tm.tmHeight;
}

// The results also serve as edit styles in TCustomMemo::CreateParams: DT_LEFT, DT_CENTER and
// DT_RIGHT have the same values (0, 1, 2) as ES_LEFT, ES_CENTER and ES_RIGHT. Left is the default
// case.
UINT AlignmentToDrawText(TAlignment Alignment) {
  switch (Alignment) {
    case taRightJustify: return DT_RIGHT;
    case taCenter: return DT_CENTER;
    default: return DT_LEFT;
  }
}

// ---- TCustomLabel ----

TCustomLabel::TCustomLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
  // Adds to the inherited style instead of replacing it. csOpaque is also where the label keeps
  // its transparency, see SetTransparent.
  ControlStyle = ControlStyle + TControlStyle{csOpaque, csReplicatable};
  FParentColor = true;
  FWidth = 65;
  FHeight = 17;
}

// A repaint is enough, since alignment doesn't change the measured size. The next AdjustBounds
// uses it to decide which edge of the label stays in place.
void TCustomLabel::SetAlignment(TAlignment Value) {
  if (Value == FAlignment) return;
  FAlignment = Value;
  Invalidate();
}

void TCustomLabel::SetAutoSize(bool Value) {
  if (Value == FAutoSize) return;
  FAutoSize = Value;
  // Turning the option off leaves the label at its present size, because AdjustBounds returns at
  // once without FAutoSize.
  AdjustBounds();
}

void TCustomLabel::SetLayout(TTextLayout Value) {
  if (Value == FLayout) return;
  FLayout = Value;
  Invalidate();
}

void TCustomLabel::SetWordWrap(bool Value) {
  if (Value == FWordWrap) return;
  FWordWrap = Value;
  Invalidate();
  AdjustBounds();  // its last step: the new size runs the program's code (a neighbour's OnResize)
}

// No field holds this setting: it is the absence of csOpaque in ControlStyle. Paint fills the
// background only while the label isn't transparent.
void TCustomLabel::SetTransparent(bool Value) {
  if (Value == Transparent()) return;
  if (Value) ControlStyle.Exclude(csOpaque);
  else ControlStyle.Include(csOpaque);
  Invalidate();
}

void TCustomLabel::SetShowAccelChar(bool Value) {
  if (Value == FShowAccelChar) return;
  FShowAccelChar = Value;
  Invalidate();
  AdjustBounds();  // its last step, as above
}

// The free notification is what lets Notification clear the pointer when the target control is
// destroyed. The old target is released first, so passing the same control again ends with one
// registration, and null just drops the old one.
void TCustomLabel::SetFocusControl(TWinControl* Value) {
  if (FFocusControl) RemoveFreeNotification(FFocusControl);
  FFocusControl = Value;
  if (Value) FreeNotification(Value);
}

void TCustomLabel::Notification(TComponent* AComponent, TOperation Operation) {
  TGraphicControl::Notification(AComponent, Operation);
  // Without this, the next CM_DIALOGCHAR in WndProc would call CanFocus on a destroyed control.
  if (Operation == opRemove && AComponent == FFocusControl) FFocusControl = nullptr;
}

void TCustomLabel::WndProc(TMessage& Message) {
  // A label can't take the focus, so its underlined letter sends it to FFocusControl. If one
  // condition fails, the message goes on to the inherited handling.
  if (Message.Msg == CM_DIALOGCHAR && FFocusControl && FShowAccelChar && Enabled() &&
      IsAccelChar(char32_t(Message.WParam), Caption()) && FFocusControl->CanFocus()) {
    // Moving the focus can run the program's code, so afterwards the label's own members are left
    // alone and only Message is written.
    FFocusControl->SetFocus();
    Message.Result = 1;
    return;
  }
  TGraphicControl::WndProc(Message);
}

void TCustomLabel::SetText(const String& Value) {
  // Assigning the same text ends here: no CM_TEXTCHANGED, no repaint and no new size.
  if (Value == FText) return;
  FText = Value;
  // The label's WindowProc, which the program may have replaced, may free the label or its form.
  const TFreeWatch self(this);
  Perform(CM_TEXTCHANGED, 0, 0);
  if (self.Gone()) return;
  Invalidate();
  AdjustBounds();  // its last step, as above
}

// A new font changes both the look and the measured size, so the label is repainted and, with
// AutoSize, measured again.
void TCustomLabel::FontChanged() {
  Invalidate();
  AdjustBounds();  // its last step, as above
}

// Serves both measuring and drawing, so the two can't disagree on font, wrapping or prefix
// handling. With DT_CALCRECT in Flags nothing is painted and Rect comes back as the size the text
// needs.
void TCustomLabel::DoDrawText(TRect& Rect, UINT Flags) {
  String text = FText;
  // An empty text, or a lone "&" that is taken as a prefix, would measure as nothing. The added
  // blank gives an auto-sized label the height of one line.
  if ((Flags & DT_CALCRECT) && (text.empty() || (FShowAccelChar && text == "&"))) text += " ";
  if (!FShowAccelChar) Flags |= DT_NOPREFIX;
  Flags |= AlignmentToDrawText(FAlignment);
  if (FWordWrap) Flags |= DT_WORDBREAK;
  // The label may be measured before its canvas has a device context. A temporary memory context
  // is then enough, and it is deleted at the end.
  HDC dc = Canvas()->HandleAllocated() ? Canvas()->Handle() : nullptr;
  const bool own = dc == nullptr;
  if (own) dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, FFont.Handle());
  // Must follow the SelectObject above, because the ellipsis is measured with the font selected in
  // dc. It may shorten text, which is a local copy, so FText keeps the whole caption.
  Flags = PrepareEllipsis(dc, text, Rect, Flags);
  SetBkMode(dc, TRANSPARENT);
  RECT r = Rect;
  if (!FEnabled && !(Flags & DT_CALCRECT)) {
    // The disabled look: the text embossed in the highlight colour under the shadow colour.
    RECT o = r;
    // The highlight copy lies one pixel right and down and is drawn first, so the shadow-coloured
    // text covers it where they overlap.
    OffsetRect(&o, 1, 1);
    SetTextColor(dc, ColorToRGB(clBtnHighlight));
    DrawText(dc, text.c_str(), -1, &o, Flags);
    SetTextColor(dc, ColorToRGB(clBtnShadow));
  } else {
    SetTextColor(dc, ColorToRGB(FFont.Color()));
  }
  DrawText(dc, text.c_str(), -1, &r, Flags);
  // Puts the previous font back before the context is deleted or returned to other users, so that
  // the label's font isn't left selected in it.
  SelectObject(dc, old);
  if (own) DeleteDC(dc);
  Rect = TRect(r);
}

// No resizing is needed: with AutoSize on, PrepareEllipsis ignores this setting, and with it off
// the size is fixed.
void TCustomLabel::SetEllipsisPosition(TEllipsisPosition Value) {
  if (Value == FEllipsisPosition) return;
  FEllipsisPosition = Value;
  Invalidate();
}

// Returns the flags to draw with and may replace Text by a shortened version. An auto-sized label
// takes its size from the text, so nothing is cut there.
UINT TCustomLabel::PrepareEllipsis(HDC DC, String& Text, const TRect& Rect, UINT Flags) {
  if (FEllipsisPosition == epNone || FAutoSize) return Flags;
  // Indexed by the value of FEllipsisPosition, so the order must follow TEllipsisPosition: none,
  // path, end, word.
  static constexpr UINT kFlags[] = {0, DT_PATH_ELLIPSIS, DT_END_ELLIPSIS, DT_WORD_ELLIPSIS};
  // DT_EXPANDTABS is taken out because DrawText doesn't allow it together with the ellipsis flags.
  Flags = (Flags & ~DT_EXPANDTABS) | kFlags[FEllipsisPosition];
  // DrawText shortens unwrapped text and paths by itself. The rest of the function handles wrapped
  // text that has too many lines for the label.
  if (!FWordWrap || FEllipsisPosition == epPathEllipsis) return Flags;
  RECT dots{0, 0, 0, 0};
  // The width of the three dots in the current font. Each trial below is wrapped this much
  // narrower than the label, which leaves room for the dots on the last line.
  DrawText(DC, "...", 3, &dots, DT_CALCRECT | DT_SINGLELINE);
  TEXTMETRIC tm{};
  GetTextMetrics(DC, &tm);
  const int clientHeight = ClientHeight();
  // Cutting only ever happens at blanks and tabs, so no character is split.
  String kept = Text;
  bool cut = false;
  // Drops one word from the end per pass until the text fits. With "one two three", the trials are
  // the whole text, then "one two...", then "one...". Each cut makes kept shorter, so the loop
  // ends at the latest when no blank is left.
  for (;;) {
    const String candidate = cut ? kept + "..." : kept;
    RECT r{Rect.Left, Rect.Top, Rect.Right - dots.right, Rect.Bottom};
    DrawText(DC, candidate.c_str(), -1, &r, Flags | DT_CALCRECT);
    const int h = r.bottom - r.top;
    const size_t blank = kept.find_last_of(" \t");
    // A single line is accepted even if it is taller than the label, since removing words can't
    // make it lower. Without a blank there is nothing left to cut. Text that fits on the first
    // pass gets no dots.
    if ((h <= clientHeight || h <= tm.tmHeight) || blank == String::npos) {
      Text = candidate;
      return Flags;
    }
    kept.erase(blank);
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.pop_back();
    cut = true;
  }
}

// Fills the background if the label is opaque, works out the vertical start for layouts other than
// tlTop, then draws the text.
void TCustomLabel::Paint() {
  TCanvas* c = Canvas();
  const TRect client = ClientRect();
  if (!Transparent()) {
    c->Brush()->SetColor(FColor);
    if (!c->FillRect(client)) return;  // the canvas's change events freed the label
  }
  TRect r = client;
  if (FLayout != tlTop) {
    TRect calc = client;
    // Measures on a copy, so that client keeps the real height for the sum below.
    DoDrawText(calc, DT_CALCRECT | DT_EXPANDTABS);
    const int h = calc.Height();
    // With a client height of 40 and text 16 high, tlBottom starts at 24 and tlCenter at 12. Text
    // taller than the label gives a negative offset and starts above the client area.
    const int dy = FLayout == tlBottom ? client.Height() - h : (client.Height() - h) / 2;
    r.Top += dy;
  }
  DoDrawText(r, DT_EXPANDTABS);
}

namespace {

// The labels whose definition is being read (a handful at a time at most).
thread_local std::vector<const TCustomLabel*> gReading;

}  // namespace

// A label freed while its definition is read (by a setter's event) leaves the list.
TCustomLabel::~TCustomLabel() { std::erase(gReading, this); }

// Starts a period in which AdjustBounds leaves this label alone, so that properties set one after
// another don't resize it each time. Pair it with EndLabelReading. Components that aren't labels
// are ignored.
void BeginLabelReading(TComponent* Component) {
  if (auto* label = dynamic_cast<TCustomLabel*>(Component)) gReading.push_back(label);
}

// Ends what BeginLabelReading began. Size says whether the label is now measured once with all its
// properties in place; without it the bounds stay as they are. One call removes one entry.
void EndLabelReading(TComponent* Component, bool Size) {
  auto* label = dynamic_cast<TCustomLabel*>(Component);
  if (!label) return;
  const auto it = std::find(gReading.begin(), gReading.end(), label);
  // The label isn't listed, so no reading is open for it and it isn't resized.
  if (it == gReading.end()) return;
  // The entry has to go before the call below, as AdjustBounds returns early for a listed label.
  gReading.erase(it);
  if (Size) label->AdjustBounds();
}

// Fits an auto-sized label to its text. Setters call it last because SetBounds can run the
// program's code.
void TCustomLabel::AdjustBounds() {
  if (!FAutoSize) return;
  if (!gReading.empty() && std::find(gReading.begin(), gReading.end(), this) != gReading.end()) return;
  TRect r = ClientRect();
  // Unwrapped text is measured in a rectangle 16383 pixels wide. DrawText then replaces the right
  // edge by the one the text needs.
  if (!FWordWrap) r.Right = r.Left + 0x3FFF;
  DoDrawText(r, DT_CALCRECT | DT_EXPANDTABS);
  int x = FLeft;
  // Keeps the aligned edge in place. For an unwrapped label at left 10, 60 wide, whose text needs
  // 40, right alignment gives x = 30 (right edge still 70) and centring gives x = 20.
  if (FAlignment == taRightJustify) x = FLeft + FWidth - r.Width();
  else if (FAlignment == taCenter && !FWordWrap) x = FLeft + (FWidth - r.Width()) / 2;
  // A wrapped label keeps its width, which decides where the lines break, and only its height
  // follows the text.
  SetBounds(x, FTop, FWordWrap ? FWidth : r.Width(), r.Height());
}

// ---- TButtonControl ----

TButtonControl::TButtonControl(TComponent* AOwner) : TWinControl(AOwner) {}

// BS_MULTILINE is given in CreateParams, so a change takes effect through a new window.
void TButtonControl::SetWordWrap(bool Value) {
  if (Value == FWordWrap) return;
  FWordWrap = Value;
  RecreateWnd();
}

void TButtonControl::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  CreateSubClass(Params, "BUTTON");
  if (FWordWrap) Params.Style |= BS_MULTILINE;
  // BS_LEFTTEXT puts the caption to the left of the mark of a check box or radio button.
  if (FAlignment == taLeftJustify) Params.Style |= BS_LEFTTEXT;
}

void TButtonControl::SetTextSide(TAlignment Value) {
  if (Value == FAlignment) return;
  FAlignment = Value;
  RecreateWnd();
}

void TButtonControl::WndProc(TMessage& Message) {
  // Buttons paint their own background from the parent's colour.
  if (Message.Msg == WM_ERASEBKGND) {
    // A nonzero result tells the platform that the background needs no more erasing.
    Message.Result = 1;
    return;
  }
  // The caption's underlined letter: the control takes the focus and is clicked through its window's own
  // click, as by the mouse (a push button's OnClick, a check box's toggle, a radio button's check).
  if (Message.Msg == CM_DIALOGCHAR && IsAccelChar(char32_t(Message.WParam), Caption()) && CanFocus()) {
    // Set before the focus moves: the letter counts as used even if the focus ends up elsewhere
    // and no click follows.
    Message.Result = 1;
    // Taking the focus runs OnExit and OnEnter, which may free the control or keep the focus elsewhere.
    const TFreeWatch self(this);
    SetFocus();
    if (self.Gone() || !Focused()) return;
    // BM_CLICK makes the window act as if pressed and released. The resulting BN_CLICKED reaches
    // the derived classes as CN_COMMAND, so keyboard and mouse share one path.
    SendMessageW(Handle(), BM_CLICK, 0, 0);
    return;
  }
  TWinControl::WndProc(Message);
}

// ---- TButton ----

TButton::TButton(TComponent* AOwner) : TButtonControl(AOwner), FImageLink(std::make_unique<TChangeLink>()) {
  ControlStyle = TControlStyle{csSetCaption, csDoubleClicks};
  FWidth = 75;
  FHeight = 25;
  FTabStop = true;
  // A change in the image list and a change of the margins both rebuild the state images. The
  // lambdas capture this, which is sound because the link and the margins are members of the
  // button.
  FImageLink->OnChange = [this](TObject*) { UpdateImages(); };
  FImageMargins.OnChange = [this](TObject*) { UpdateImages(); };
}

TButton::~TButton() {
  // The window still refers to FStateImages, so it is sent another image description before the
  // list is destroyed.
  if (FHandle) {
    BUTTON_IMAGELIST none;
    SendMessageW(FHandle, BCM_SETIMAGELIST, 0, LPARAM(&none));
  }
  if (FStateImages) ImageList_Destroy(FStateImages);
}

// The change link and the free notification move together from the old list to the new one: the
// first reports edits to the pictures, the second the end of the list. Null removes the pictures.
void TButton::SetImages(TCustomImageList* Value) {
  if (FImages) {
    FImages->UnRegisterChanges(FImageLink.get());
    RemoveFreeNotification(FImages);
  }
  FImages = Value;
  if (Value) {
    Value->RegisterChanges(FImageLink.get());
    FreeNotification(Value);
  }
  UpdateImages();
}

// State is used directly as an index into FImageIndex, so it must lie inside that array. Entry 0
// is the picture the other states fall back to.
void TButton::SetStateImage(int State, int Value) {
  if (FImageIndex[State] == Value) return;
  FImageIndex[State] = Value;
  UpdateImages();
}

void TButton::SetImageAlignment(TImageAlignment Value) {
  if (FImageAlignment == Value) return;
  FImageAlignment = Value;
  UpdateImages();
}

void TButton::Notification(TComponent* AComponent, TOperation Operation) {
  TButtonControl::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FImages) {
    FImages = nullptr;  // on its way out: it let its links go already
    UpdateImages();
  }
}

void TButton::CreateHandleDone() {
  TButtonControl::CreateHandleDone();
  // A new window knows no pictures, so they are handed over again each time one is created.
  UpdateImages();
}

// Rebuilds the list of pictures the button window uses, one per state, from FImages and
// FImageIndex. Without a window it does nothing, as CreateHandleDone calls it later.
void TButton::UpdateImages() {
  if (!FHandle) return;
  BUTTON_IMAGELIST info;
  const int count = FImages ? FImages->Count() : 0;
  auto valid = [count](int index) { return index >= 0 && index < count; };
  HIMAGELIST old = FStateImages;
  FStateImages = nullptr;
  // No usable normal picture means no list at all, even if other states have valid indexes. The
  // description is still sent, so pictures shown before are replaced.
  if (valid(FImageIndex[0])) {
    FStateImages = ImageList_Create(FImages->Width(), FImages->Height(), ILC_COLOR32 | ILC_MASK, 5, 0);
    for (int index : FImageIndex) {
      // States without a valid index take the normal picture. With 5 images and indexes 2, -1 and
      // 7 for the first three states, image 2 is used for all three.
      HICON icon = ImageList_GetIcon(FImages->Handle(), valid(index) ? index : FImageIndex[0], ILD_NORMAL);
      ImageList_AddIcon(FStateImages, icon);
      // ImageList_AddIcon copies the picture into the list, so the icon made for this step is
      // released here. Otherwise every rebuild would leak icons.
      if (icon) DestroyIcon(icon);
    }
    info.himl = FStateImages;
    info.margin = RECT{FImageMargins.Left(), FImageMargins.Top(), FImageMargins.Right(), FImageMargins.Bottom()};
    // Indexed by FImageAlignment, in the order left, right, top, bottom, center. The names
    // registered for ImageAlignment follow the same order.
    static constexpr UINT kAlign[] = {BUTTON_IMAGELIST_ALIGN_LEFT, BUTTON_IMAGELIST_ALIGN_RIGHT, BUTTON_IMAGELIST_ALIGN_TOP,
                                      BUTTON_IMAGELIST_ALIGN_BOTTOM, BUTTON_IMAGELIST_ALIGN_CENTER};
    info.uAlign = kAlign[FImageAlignment];
  }
  // The window gets the new list first and only then is the old one destroyed, so it doesn't hold
  // a dead handle in between.
  SendMessageW(FHandle, BCM_SETIMAGELIST, 0, LPARAM(&info));
  if (old) ImageList_Destroy(old);
}

void TButton::SetDefault(bool Value) {
  if (Value == FDefault) return;
  FDefault = Value;
  // This style can be changed on a living window, so no rebuild is needed. TRUE asks for a redraw.
  // Without a window, CreateParams picks up FDefault later.
  if (FHandle) SendMessageW(FHandle, BM_SETSTYLE, Value ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void TButton::CreateParams(TCreateParams& Params) {
  TButtonControl::CreateParams(Params);
  Params.Style |= FDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
}

bool TButton::Click() {
  // The form's result is set before the inherited Click, so code run by the click can still change
  // it. Nothing of the button is used after that click, which may free it.
  if (TCustomForm* form = GetParentForm()) form->SetModalResult(FModalResult);
  return TButtonControl::Click();
}

// Tells whether Enter belongs to this button. A focused button comes before the default one: with
// the focus on a second button, that one answers true and the default button false. With no button
// focused, FDefault decides.
bool TButton::IsActiveDefault() {
  TCustomForm* form = GetParentForm();
  TWinControl* focused = form ? form->ActiveControl() : nullptr;
  // The form's active control counts only while its window really has the focus. Otherwise the
  // answer comes from FDefault.
  if (focused && focused->HandleAllocated() && GetFocus() != focused->Handle()) focused = nullptr;
  if (dynamic_cast<TButton*>(focused)) return focused == this;
  return FDefault;
}

void TButton::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CN_COMMAND:
      // After Click the button may be gone, so only Message is touched.
      if (HIWORD(Message.WParam) == BN_CLICKED) (void)Click();
      Message.Result = 0;
      return;
    case CM_DIALOGKEY: {
      const WORD key = WORD(Message.WParam);
      const bool wanted = (key == VK_RETURN && IsActiveDefault()) || (key == VK_ESCAPE && FCancel);
      // With Shift, Ctrl or Alt held, or when the button can't take the focus, the key is left
      // unhandled with a result of 0.
      if (wanted && KeyboardShiftState().Empty() && CanFocus()) {
        (void)Click();
        Message.Result = 1;
      } else {
        Message.Result = 0;
      }
      return;
    }
  }
  TButtonControl::WndProc(Message);
}

// ---- TCustomCheckBox ----

TCustomCheckBox::TCustomCheckBox(TComponent* AOwner) : TButtonControl(AOwner) {
  // Assigned, not added: the inherited style flags are replaced by these.
  ControlStyle = TControlStyle{csSetCaption, csDoubleClicks};
  FWidth = 97;
  FHeight = 17;
  FTabStop = true;
}

void TCustomCheckBox::CreateParams(TCreateParams& Params) {
  TButtonControl::CreateParams(Params);
  // BS_3STATE leaves its own mark alone when clicked. The window reports the click and Toggle
  // chooses the next state, so FState leads and the window follows.
  Params.Style |= BS_3STATE;
}

void TCustomCheckBox::CreateHandleDone() {
  // A new window starts unchecked, so the stored state is sent to it. The cast relies on the enum
  // running unchecked, checked, grayed as 0, 1, 2, the values BM_SETCHECK expects.
  SendMessageW(FHandle, BM_SETCHECK, WPARAM(FState), 0);
}

// Setting the state in code also counts as a click unless ClicksDisabled is set. The field and the
// window are updated before Click, so a handler sees the new state, and Click comes last because
// it may free the control.
void TCustomCheckBox::SetState(TCheckBoxState Value) {
  if (Value == FState) return;
  FState = Value;
  if (FHandle) SendMessageW(FHandle, BM_SETCHECK, WPARAM(Value), 0);
  if (!ClicksDisabled) (void)Click();
}

// With AllowGrayed the cycle is unchecked, grayed, checked, unchecked. Without it a click switches
// between unchecked and checked, and a grayed state set in code goes to checked.
void TCustomCheckBox::Toggle() {
  switch (FState) {
    case cbUnchecked: SetState(FAllowGrayed ? cbGrayed : cbChecked); break;
    case cbChecked: SetState(cbUnchecked); break;
    case cbGrayed: SetState(cbChecked); break;
  }
}

void TCustomCheckBox::WndProc(TMessage& Message) {
  if (Message.Msg == CN_COMMAND) {
    if (HIWORD(Message.WParam) == BN_CLICKED) Toggle();
    Message.Result = 0;
    return;
  }
  TButtonControl::WndProc(Message);
}

// ---- TRadioButton ----

TRadioButton::TRadioButton(TComponent* AOwner) : TButtonControl(AOwner) {
  ControlStyle = TControlStyle{csSetCaption, csDoubleClicks};
  FWidth = 113;
  FHeight = 17;
}

void TRadioButton::CreateParams(TCreateParams& Params) {
  TButtonControl::CreateParams(Params);
  // As with the check box, this is the style that doesn't check itself: SetChecked sets the mark
  // and clears the other buttons.
  Params.Style |= BS_RADIOBUTTON;
}

void TRadioButton::CreateHandleDone() { SendMessageW(FHandle, BM_SETCHECK, FChecked ? 1 : 0, 0); }

void TRadioButton::SetChecked(bool Value) {
  if (Value == FChecked) return;
  FChecked = Value;
  // Only a checked button is a tab stop, so the Tab key enters a group at its current choice.
  FTabStop = Value;
  if (FHandle) SendMessageW(FHandle, BM_SETCHECK, Value ? 1 : 0, 0);
  // Unchecking stops here: it runs no click and leaves the siblings alone. This also keeps the
  // calls made in the loop below from going any deeper.
  if (!Value) return;
  // The group is the set of radio buttons placed directly on the same parent. Two independent
  // groups therefore need two parents.
  if (FParent)
    for (int i = 0; i < FParent->ControlCount(); ++i)
      if (auto* r = dynamic_cast<TRadioButton*>(FParent->Controls(i)); r && r != this) r->SetChecked(false);
  // Comes last, when the whole group is consistent, because the handler may read the other buttons
  // or free this one.
  if (!ClicksDisabled) (void)Click();
}

void TRadioButton::WndProc(TMessage& Message) {
  if (Message.Msg == CN_COMMAND) {
    switch (HIWORD(Message.WParam)) {
      // Clicking a button that is already checked does nothing, as SetChecked returns early.
      // OnClick therefore reports a new choice, not every press.
      case BN_CLICKED: SetChecked(true); break;
      case BN_DOUBLECLICKED:
        if (OnDblClick) (void)OnDblClick(this);
        break;
    }
    Message.Result = 0;
    return;
  }
  // The button takes the focus on its own press, and the click that ends the press checks it. The
  // key state answers for all input queued so far (the press and its release may both be), so the
  // press itself, not the state of the mouse button, tells that focus from the keyboard's.
  if (Message.Msg == WM_LBUTTONDOWN || Message.Msg == WM_LBUTTONDBLCLK) {
    const TFreeWatch self(this);
    // Marks the press while the inherited handling runs, so that a WM_SETFOCUS sent during it
    // isn't taken for the keyboard's. Keeping the old value lets a nested press restore true, not
    // false, for the outer one.
    const bool pressing = std::exchange(FPressing, true);
    TButtonControl::WndProc(Message);
    if (!self.Gone()) FPressing = pressing;
    return;
  }
  // A radio button that gets the focus from the keyboard (arrows) is checked, as the platform's are.
  if (Message.Msg == WM_SETFOCUS && !FChecked && !FPressing && GetKeyState(VK_LBUTTON) >= 0) {
    // The focus runs the program's OnEnter, which may free the button.
    const TFreeWatch self(Lifetime());
    // The inherited handling runs first, so OnEnter comes before the click that SetChecked may
    // fire.
    TButtonControl::WndProc(Message);
    if (!self.Gone()) SetChecked(true);
    return;
  }
  TButtonControl::WndProc(Message);
}

// ---- TCustomGroupBox ----

TCustomGroupBox::TCustomGroupBox(TComponent* AOwner) : TWinControl(AOwner) {
  ControlStyle = TControlStyle{csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks,
                               csReplicatable, csParentBackground};
  FWidth = 185;
  FHeight = 105;
}

void TCustomGroupBox::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  CreateSubClass(Params, "BUTTON");
  // WS_CLIPCHILDREN keeps the box from painting over the controls placed on it.
  Params.Style |= BS_GROUPBOX | WS_CLIPCHILDREN;
}

void TCustomGroupBox::AdjustClientRect(TRect& Rect) {
  // The caption runs along the top edge; the frame takes a pixel or two elsewhere.
  const int h = std::max(1, FontPixelHeight(FFont));
  Rect = TRect(Rect.Left + 2, Rect.Top + h, Rect.Right - 2, Rect.Bottom - 2);
}

void TCustomGroupBox::WndProc(TMessage& Message) {
  // The class answers HTTRANSPARENT; clicks on the box itself still reach the control.
  if (Message.Msg == WM_NCHITTEST) {
    // HTCLIENT makes the platform send mouse messages to the box instead of to the window beneath
    // it.
    Message.Result = HTCLIENT;
    return;
  }
  if (Message.Msg == WM_ERASEBKGND) {
    Message.Result = 1;
    return;
  }
  TWinControl::WndProc(Message);
}

// ---- TCustomEdit ----

TCustomEdit::TCustomEdit(TComponent* AOwner) : TWinControl(AOwner) {
  ControlStyle = TControlStyle{csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks, csFixedHeight};
  FWidth = 121;
  FHeight = 21;
  FTabStop = true;
  // Following the parent's colour is switched off so that the window colour set below stays in
  // force.
  FParentColor = false;
  FColor = clWindow;
}

// Turns the stored options into window styles. The setters for the case and the border rebuild the
// window to get here, while read-only can also be switched by a message.
void TCustomEdit::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  CreateSubClass(Params, "EDIT");
  Params.Style |= ES_AUTOHSCROLL;
  if (FReadOnly) Params.Style |= ES_READONLY;
  if (FCharCase == ecUpperCase) Params.Style |= ES_UPPERCASE;
  if (FCharCase == ecLowerCase) Params.Style |= ES_LOWERCASE;
  if (FBorderStyle == bsSingle) Params.ExStyle |= WS_EX_CLIENTEDGE;
}

// The text limit and the password character aren't window styles, so every new window has to be
// told them. A limit of 0 stands for the largest one the edit allows.
void TCustomEdit::CreateHandleDone() {
  SendMessageW(FHandle, EM_LIMITTEXT, WPARAM(FMaxLength), 0);
  // The cast through uint8_t stops sign extension where char is signed: a stored -23 is sent as
  // 233 and not as a huge number.
  if (FPasswordChar) SendMessageW(FHandle, EM_SETPASSWORDCHAR, WPARAM(uint8_t(FPasswordChar)), 0);
}

// The field is set as well as the window, because CreateParams reads it the next time a window is
// built.
void TCustomEdit::SetReadOnly(bool Value) {
  FReadOnly = Value;
  if (FHandle) SendMessageW(FHandle, EM_SETREADONLY, Value ? TRUE : FALSE, 0);
}

void TCustomEdit::SetMaxLength(int Value) {
  // Negative lengths become 0, which means no limit of the program's own.
  FMaxLength = std::max(0, Value);
  if (FHandle) SendMessageW(FHandle, EM_LIMITTEXT, WPARAM(FMaxLength), 0);
}

void TCustomEdit::SetPasswordChar(char Value) {
  if (Value == FPasswordChar) return;
  FPasswordChar = Value;
  if (FHandle) {
    SendMessageW(FHandle, EM_SETPASSWORDCHAR, WPARAM(uint8_t(Value)), 0);
    Invalidate();
  }
}

void TCustomEdit::SetCharCase(TEditCharCase Value) {
  if (Value == FCharCase) return;
  FCharCase = Value;
  RecreateWnd();
}

void TCustomEdit::SetBorderStyle(TFormBorderStyle Value) {
  if (Value == FBorderStyle) return;
  FBorderStyle = Value;
  RecreateWnd();
}

// The flag lives in the window and has no field behind it. Without a window the answer is false
// and SetModified has no effect.
bool TCustomEdit::Modified() { return FHandle && SendMessageW(FHandle, EM_GETMODIFY, 0, 0) != 0; }

void TCustomEdit::SetModified(bool Value) {
  if (FHandle) SendMessageW(FHandle, EM_SETMODIFY, Value ? TRUE : FALSE, 0);
}

int TCustomEdit::SelStart() {
  DWORD start = 0, end = 0;
  // The two positions come back through the pointers because the message's packed result has room
  // for just 16 bits each. They count UTF-16 units, not bytes of the String.
  SendMessageW(Handle(), EM_GETSEL, WPARAM(&start), LPARAM(&end));
  return int(start);
}

// Where to open a context menu asked for without the mouse: just below the caret. Without a
// window, or with the caret out of sight, the inherited point is used.
TPoint TCustomEdit::ContextPopupPoint() {
  if (!HandleAllocated()) return TWinControl::ContextPopupPoint();
  // At the caret, the end of the selection it stands at; a caret scrolled out of view: the control's corner.
  const LRESULT caret = SendMessageW(Handle(), EM_GETCARETINDEX, 0, 0);
  // The position is packed as x in the low and y in the high word, with -1 for a position that
  // can't be given. GET_X_LPARAM and GET_Y_LPARAM keep the sign, so a caret scrolled off to the
  // left fails the range test below.
  const LRESULT at = SendMessageW(Handle(), EM_POSFROMCHAR, WPARAM(caret), 0);
  if (at == -1) return TWinControl::ContextPopupPoint();
  const TPoint p(GET_X_LPARAM(at), GET_Y_LPARAM(at));
  RECT client{};
  GetClientRect(Handle(), &client);
  if (p.X < client.left || p.X >= client.right || p.Y < client.top || p.Y >= client.bottom)
    return TWinControl::ContextPopupPoint();
  // Moves down by the font height so the menu doesn't cover the line. Height may be negative,
  // hence abs: a caret at (12, 4) with height -13 gives (12, 17) before the conversion to the
  // screen.
  return ClientToScreen(TPoint(p.X, p.Y + std::abs(Font()->Height())));
}

// Start and end are equal, so any selection collapses to a caret. To select a range, set the start
// first and the length after it.
void TCustomEdit::SetSelStart(int Value) { SendMessageW(Handle(), EM_SETSEL, WPARAM(Value), LPARAM(Value)); }

int TCustomEdit::SelLength() {
  DWORD start = 0, end = 0;
  SendMessageW(Handle(), EM_GETSEL, WPARAM(&start), LPARAM(&end));
  return int(end) - int(start);
}

void TCustomEdit::SetSelLength(int Value) {
  const int start = SelStart();
  SendMessageW(Handle(), EM_SETSEL, WPARAM(start), LPARAM(start + Value));
}

String TCustomEdit::SelText() {
  // The window counts in UTF-16 units while String holds UTF-8, so the text is converted, cut and
  // converted back. In "éa" the letter a is unit 1 but byte 2, and cutting by bytes would split
  // the é.
  const std::u16string all = UTF8ToUTF16(Text());
  // The clamps keep substr within the text even if the positions and the text don't match.
  const int start = std::clamp(SelStart(), 0, int(all.size()));
  const int len = std::clamp(SelLength(), 0, int(all.size()) - start);
  return UTF16ToUTF8(all.substr(size_t(start), size_t(len)));
}

void TCustomEdit::SetSelText(const String& Value) {
  // With nothing selected this inserts at the caret. The 0 means that the replacement can't be
  // undone by the user.
  SendMessageW(Handle(), EM_REPLACESEL, 0, LPARAM(Value.c_str()));
}

void TCustomEdit::SelectAll() {
  // From 0 to -1 is the edit's way of saying everything. Without a window there is no selection to
  // set.
  if (FHandle) SendMessageW(FHandle, EM_SETSEL, 0, -1);
}

void TCustomEdit::Change() {
  if (OnChange) (void)OnChange(this);
}

void TCustomEdit::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CN_COMMAND:
      // The edit reports typing and replaced selections alike as EN_CHANGE, so this is the one
      // source of OnChange while a window exists.
      if (HIWORD(Message.WParam) == EN_CHANGE) Change();
      Message.Result = 0;
      return;
    case CM_TEXTCHANGED:
      // With a window the edit itself reports the change (EN_CHANGE).
      if (!FHandle) Change();
      return;
  }
  TWinControl::WndProc(Message);
}

// ---- TMemoStrings ----

std::vector<String> TMemoStrings::Split() const {
  std::vector<String> lines;
  const String text = FMemo->Text();
  size_t start = 0;
  // Takes CR, LF and CR LF each as one break. "a\r\nb\n" gives "a" and "b": a break at the very
  // end adds no empty line, while two breaks in a row do give one between them.
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == String::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  // Splitting counts the lines anyway, so the number is kept for Count(). A value of -1 means
  // unknown.
  FCount = int(lines.size());
  return lines;
}

void TMemoStrings::Join(const std::vector<String>& Lines) {
  String text;
  // The last line gets a break too. Split drops it again, so joining and splitting keep the same
  // number of lines, even when the last one is empty.
  for (const String& l : Lines) text += l + "\r\n";
  // The new text runs the memo's OnChange, which may free the memo and these lines with it: the count is kept
  // first (a change of the text forgets it again, so the handler's own edits count anew).
  FCount = int(Lines.size());
  FMemo->SetTextValue(text);
}

int TMemoStrings::Count() const {
  if (FCount < 0) Split();
  return FCount;
}

// Splits the whole text on every call, so a loop that reads all lines this way does work that
// grows with the square of the text. Fetch the text once for large memos.
String TMemoStrings::Get(int Index) const {
  std::vector<String> lines = Split();
  CheckIndex(Index, int(lines.size()));
  return lines[size_t(Index)];
}

int TMemoStrings::Add(const String& S) {
  const int index = Count();
  // Without a parent the text isn't edited through a window. The line goes in by rewriting the
  // stored text.
  if (!FMemo->Parent()) {
    Insert(index, S);
    return index;
  }
  // The end of the window's text: append there, with a line break first when the last line is open.
  HWND h = FMemo->Handle();
  const LRESULT lines = SendMessageW(h, EM_GETLINECOUNT, 0, 0);
  // EM_LINELENGTH takes the index of a character in the line, not a line number, hence this extra
  // step.
  const LRESULT lastStart = SendMessageW(h, EM_LINEINDEX, WPARAM(lines - 1), 0);
  const bool open = SendMessageW(h, EM_LINELENGTH, WPARAM(lastStart), 0) > 0;
  // After "a" the piece for "b" is "\r\nb\r\n", after "a\r\n" it is just "b\r\n". Both end as
  // "a\r\nb\r\n".
  const String piece = (open ? "\r\n" : "") + S + "\r\n";
  // While set, TCustomMemo::Change doesn't reset the line count. Adding many lines then avoids
  // splitting the growing text for each one.
  FMemo->FAppending = true;
  try {
    // A position far past the end is brought back to the end, so the caret lands behind the last
    // character and the replacement appends.
    SendMessageW(h, EM_SETSEL, WPARAM(0x7FFFFFFF), LPARAM(0x7FFFFFFF));
    SendMessageW(h, EM_REPLACESEL, FALSE, LPARAM(piece.c_str()));
  } catch (...) {
    // An event handler may throw out of the message. The flag has to be cleared, or later edits
    // would no longer reset the count, and the count is set to unknown because the text may
    // already have changed.
    FMemo->FAppending = false;
    FCount = -1;
    throw;
  }
  FMemo->FAppending = false;
  FCount = index + 1;
  return index;
}

void TMemoStrings::Insert(int Index, const String& S) {
  std::vector<String> lines = Split();
  // The extra 1 allows an index equal to the number of lines, which appends.
  CheckIndex(Index, int(lines.size()) + 1);
  lines.insert(lines.begin() + Index, S);
  Join(lines);
}

void TMemoStrings::Put(int Index, const String& S) {
  std::vector<String> lines = Split();
  CheckIndex(Index, int(lines.size()));
  lines[size_t(Index)] = S;
  Join(lines);
}

void TMemoStrings::Delete(int Index) {
  std::vector<String> lines = Split();
  CheckIndex(Index, int(lines.size()));
  lines.erase(lines.begin() + Index);
  Join(lines);
}

void TMemoStrings::Clear() {
  FCount = 0;  // first, as in Join
  FMemo->SetTextValue(String());
}

void TMemoStrings::SetText(std::string_view Value) {
  // How many lines the new text has isn't known here, so the next Count() splits it.
  FCount = -1;  // first, as in Join
  FMemo->SetTextValue(String(Value));
}

// ---- TCustomMemo ----

TCustomMemo::TCustomMemo(TComponent* AOwner) : TCustomEdit(AOwner) {
  // The edit's constructor has set csFixedHeight, which suits one line of text but not a memo.
  ControlStyle.Exclude(csFixedHeight);
  FWidth = 185;
  FHeight = 89;
}

void TCustomMemo::CreateParams(TCreateParams& Params) {
  TCustomEdit::CreateParams(Params);
  // In a multi-line edit, horizontal scrolling is what turns word wrap off. The style inherited
  // from the single-line edit is therefore removed and given back below only where it is wanted.
  Params.Style &= ~DWORD(ES_AUTOHSCROLL);
  Params.Style |= ES_MULTILINE | ES_AUTOVSCROLL | AlignmentToDrawText(FAlignment);
  if (FWantReturns) Params.Style |= ES_WANTRETURN;
  // A horizontal bar needs lines that run past the edge, so it switches wrapping off even when
  // FWordWrap is true.
  if (!FWordWrap || HasHorizontalBar(FScrollBars)) Params.Style |= ES_AUTOHSCROLL;
  if (HasVerticalBar(FScrollBars)) Params.Style |= WS_VSCROLL;
  if (HasHorizontalBar(FScrollBars)) Params.Style |= WS_HSCROLL;
}

void TCustomMemo::SetScrollBars(TScrollStyle Value) {
  if (Value == FScrollBars) return;
  FScrollBars = Value;
  RecreateWnd();
}

void TCustomMemo::SetWordWrap(bool Value) {
  if (Value == FWordWrap) return;
  FWordWrap = Value;
  RecreateWnd();
}

void TCustomMemo::SetAlignment(TAlignment Value) {
  if (Value == FAlignment) return;
  FAlignment = Value;
  RecreateWnd();
}

void TCustomMemo::Change() {
  // The text has changed, so the cached line count no longer holds. It is reset before the
  // inherited Change, so that OnChange reads a fresh one.
  if (!FAppending) FLines.FCount = -1;
  TCustomEdit::Change();
}

void TCustomMemo::WndProc(TMessage& Message) {
  if (Message.Msg == WM_GETDLGCODE) {
    // The default handling runs the window class's procedure, which a descendant may give (its own code):
    // it may free the memo or its form.
    const TFreeWatch self(this);
    TCustomEdit::WndProc(Message);
    if (self.Gone()) return;
    // Enter and Tab go to the form unless the memo wants them.
    if (!FWantReturns) Message.Result &= ~DLGC_WANTALLKEYS;
    // This runs after the inherited answer, which would otherwise overwrite the choice made here.
    if (FWantTabs) Message.Result |= DLGC_WANTTAB;
    else Message.Result &= ~DLGC_WANTTAB;
    return;
  }
  // Even when the form has dealt with the key, its character can still arrive. It is dropped here,
  // or the edit would insert a line break or a tab.
  if (Message.Msg == WM_CHAR && ((Message.WParam == '\r' && !FWantReturns) || (Message.WParam == '\t' && !FWantTabs)))
    return;
  TCustomEdit::WndProc(Message);
}

// ---- TItemStrings ----

int TItemStrings::InsertAt(int Index, const String& S) {
  // The items live in FItems and the window holds a copy at the same indexes, so each change is
  // made in both. The index isn't checked here: the callers do that or compute it.
  FItems.insert(FItems.begin() + Index, Item{S, nullptr});
  if (FControl->HandleAllocated()) SendMessageW(FControl->Handle(), FMsgs.Insert, WPARAM(Index), LPARAM(S.c_str()));
  return Index;
}

int TItemStrings::Add(const String& S) {
  int at = int(FItems.size());
  // A sorted list takes the new text after all entries that compare less or equal, so equal texts
  // stay in the order they were added. Adding "b" to "a", "c" returns 1. The scan relies on the
  // list already being in order.
  if (FSorted) {
    at = 0;
    while (at < int(FItems.size()) && CompareStrings(FItems[size_t(at)].Str, S) <= 0) ++at;
  }
  return InsertAt(at, S);
}

void TItemStrings::Insert(int Index, const String& S) {
  // Allows the index one past the end. The text goes exactly where asked, whether or not the list
  // is sorted.
  CheckIndex(Index, int(FItems.size()) + 1);
  InsertAt(Index, S);
}

void TItemStrings::Delete(int Index) {
  CheckIndex(Index, int(FItems.size()));
  FItems.erase(FItems.begin() + Index);
  if (FControl->HandleAllocated()) SendMessageW(FControl->Handle(), FMsgs.Delete, WPARAM(Index), 0);
}

void TItemStrings::Clear() {
  FItems.clear();
  if (FControl->HandleAllocated()) SendMessageW(FControl->Handle(), FMsgs.Reset, 0, 0);
}

String TItemStrings::Get(int Index) const {
  CheckIndex(Index, int(FItems.size()));
  return FItems[size_t(Index)].Str;
}

void TItemStrings::Put(int Index, const String& S) {
  CheckIndex(Index, int(FItems.size()));
  // InsertAt creates an item with a null object, so the old object is saved and put back
  // afterwards.
  TObject* obj = FItems[size_t(Index)].Obj;
  // The text in the window is replaced by deleting the item and inserting it again at the same
  // index.
  Delete(Index);
  InsertAt(Index, S);
  FItems[size_t(Index)].Obj = obj;
}

TObject* TItemStrings::GetObject(int Index) const {
  CheckIndex(Index, int(FItems.size()));
  return FItems[size_t(Index)].Obj;
}

void TItemStrings::PutObject(int Index, TObject* AObject) {
  CheckIndex(Index, int(FItems.size()));
  // Objects are kept on this side only and aren't sent to the window, so they survive when it is
  // rebuilt.
  FItems[size_t(Index)].Obj = AObject;
}

void TItemStrings::SetSorted(bool Value) {
  if (Value == FSorted) return;
  FSorted = Value;
  // Switching sorting off keeps the present order, as the order of insertion isn't recorded.
  if (!Value) return;
  // The items are moved aside, the list and the window are emptied, and each item is added again
  // at its sorted place. Add returns that place, which is where the object is put back.
  std::vector<Item> all = std::move(FItems);
  Clear();
  for (const Item& item : all) PutObject(Add(item.Str), item.Obj);
}

// Copies the items into a new window. They go in by index, so the window's order is that of
// FItems.
void TItemStrings::Fill(HWND Handle) {
  SendMessageW(Handle, FMsgs.Reset, 0, 0);
  for (size_t i = 0; i < FItems.size(); ++i) SendMessageW(Handle, FMsgs.Insert, WPARAM(i), LPARAM(FItems[i].Str.c_str()));
}

// ---- TCustomComboBox ----

TCustomComboBox::TCustomComboBox(TComponent* AOwner)
    : TWinControl(AOwner),
      FItems(this, TItemStrings::Messages{CB_ADDSTRING, CB_INSERTSTRING, CB_DELETESTRING, CB_RESETCONTENT,
                                           CB_SETITEMDATA, UINT(CB_ERR)}),
      FCanvas(std::make_unique<TControlCanvas>(this)) {
  ControlStyle = TControlStyle{csCaptureMouse, csSetCaption, csDoubleClicks, csFixedHeight};
  FWidth = 145;
  FHeight = 21;
  FTabStop = true;
  FParentColor = false;
  FColor = clWindow;
}

void TCustomComboBox::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  CreateSubClass(Params, "COMBOBOX");
  // Indexed by FStyle, in the order in which the Style names are registered below: drop-down,
  // simple, list, fixed and variable owner-draw.
  static const DWORD styles[] = {CBS_DROPDOWN, CBS_SIMPLE, CBS_DROPDOWNLIST, CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED,
                                 CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE};
  // CBS_HASSTRINGS makes the window keep the texts for the owner-drawn styles too, which it
  // wouldn't do by itself.
  Params.Style |= styles[FStyle] | CBS_AUTOHSCROLL | WS_VSCROLL | CBS_HASSTRINGS;
}

// The items must go in before the selection, since an index can't be selected in an empty list.
// Without a selection, text typed by the user is put back for the two styles that have an edit
// field.
void TCustomComboBox::CreateHandleDone() {
  FItems.Fill(FHandle);
  SendMessageW(FHandle, CB_SETMINVISIBLE, WPARAM(FDropDownCount), 0);
  if (FMaxLength) SendMessageW(FHandle, CB_LIMITTEXT, WPARAM(FMaxLength), 0);
  if (FItemIndex >= 0) SendMessageW(FHandle, CB_SETCURSEL, WPARAM(FItemIndex), 0);
  else if (FStyle == csDropDown || FStyle == csSimple) SetWindowTextW(FHandle, FText.c_str());
}

void TCustomComboBox::DestroyWnd() {
  if (FHandle) {
    // Read while the window can still answer. CreateHandleDone uses both values, so selection and
    // text survive a rebuild such as the one in SetStyle.
    FItemIndex = int(SendMessageW(FHandle, CB_GETCURSEL, 0, 0));
    FText = GetText();
  }
  TWinControl::DestroyWnd();
}

int TCustomComboBox::ItemIndex() {
  if (FHandle) return int(SendMessageW(FHandle, CB_GETCURSEL, 0, 0));
  return FItemIndex;
}

void TCustomComboBox::SetItemIndex(int Value) {
  // Any index without an item means no selection. Setting the selection by message sends no
  // CBN_SELCHANGE, so OnChange doesn't fire for a change made in code.
  if (Value < -1 || Value >= FItems.Count()) Value = -1;
  FItemIndex = Value;
  if (FHandle) SendMessageW(FHandle, CB_SETCURSEL, WPARAM(Value), 0);
  else if (Value >= 0) FText = FItems[Value];
}

void TCustomComboBox::SetStyle(TComboBoxStyle Value) {
  if (Value == FStyle) return;
  FStyle = Value;
  RecreateWnd();
}

bool TCustomComboBox::DroppedDown() { return FHandle && SendMessageW(FHandle, CB_GETDROPPEDSTATE, 0, 0) != 0; }

void TCustomComboBox::SetDroppedDown(bool Value) { SendMessageW(Handle(), CB_SHOWDROPDOWN, Value ? TRUE : FALSE, 0); }

void TCustomComboBox::SetDropDownCount(int Value) {
  // At least one item must show in the dropped list, so 0 and negative values become 1.
  FDropDownCount = std::max(1, Value);
  if (FHandle) SendMessageW(FHandle, CB_SETMINVISIBLE, WPARAM(FDropDownCount), 0);
}

void TCustomComboBox::SetMaxLength(int Value) {
  FMaxLength = std::max(0, Value);
  if (FHandle) SendMessageW(FHandle, CB_LIMITTEXT, WPARAM(FMaxLength), 0);
}

void TCustomComboBox::Clear() {
  FItems.Clear();
  FItemIndex = -1;
  SetText(String());
}

String TCustomComboBox::GetText() {
  if (!FHandle) {
    // The list styles have no text of their own: without a window it is that of the selected item,
    // or empty when nothing is selected.
    if (FStyle != csDropDown && FStyle != csSimple) return FItemIndex >= 0 ? FItems[FItemIndex] : String();
    return FText;
  }
  return TWinControl::GetText();
}

void TCustomComboBox::SetText(const String& Value) {
  if (FStyle != csDropDown && FStyle != csSimple) {
    // A drop-down list shows only its items: the text selects one.
    SetItemIndex(FItems.IndexOf(Value));
    return;
  }
  TWinControl::SetText(Value);
}

// Returns false when the handler has freed the combo box, in which case the caller must not touch
// it again. No handler counts as true.
bool TCustomComboBox::Change() {
  return !OnChange || OnChange(this);
}

void TCustomComboBox::DrawItem(const DRAWITEMSTRUCT& Item) {
  TOwnerDrawState state;
  if (Item.itemState & ODS_SELECTED) state.Include(odSelected);
  if (Item.itemState & ODS_FOCUS) state.Include(odFocused);
  if (Item.itemState & ODS_DISABLED) state.Include(odDisabled);
  if (Item.itemState & ODS_COMBOBOXEDIT) state.Include(odComboBoxEdit);
  const TRect r(Item.rcItem.left, Item.rcItem.top, Item.rcItem.right, Item.rcItem.bottom);
  // The platform passes an item number of -1 for the field of a combo box with nothing to show.
  // The cast makes that a negative index, which the tests below rely on.
  const int index = int(Item.itemID);
  // The canvas borrows the context for this one item and lets go of it at the end, because it
  // belongs to the sender of the message.
  FCanvas->SetPaintHandle(Item.hDC);
  FCanvas->SetFont(Font());
  const bool selected = state.Contains(odSelected) && index >= 0;
  FCanvas->Brush()->SetColor(selected ? clHighlight : Color());
  if (selected) FCanvas->Font()->SetColor(clHighlightText);
  if (OnDrawItem) {
    // The handler may free the combo box, and its canvas with it.
    if (!OnDrawItem(this, index, r, state)) return;
  } else if (!FCanvas->FillRect(r) ||
             (index >= 0 && index < FItems.Count() && !FCanvas->TextOut(r.Left + 2, r.Top, FItems.Strings(index)))) {
    return;  // the canvas's change events freed the combo box, and its canvas with it
  }
  FCanvas->SetPaintHandle(nullptr);
}

void TCustomComboBox::WndProc(TMessage& Message) {
  // Other styles are drawn by the window itself, so the message passes on to the inherited
  // handling.
  if (Message.Msg == CN_DRAWITEM && (FStyle == csOwnerDrawFixed || FStyle == csOwnerDrawVariable)) {
    if (const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(Message.LParam)) DrawItem(*item);
    Message.Result = TRUE;
    return;
  }
  if (Message.Msg == CN_COMMAND) {
    switch (HIWORD(Message.WParam)) {
      case CBN_SELCHANGE:
        // Stored before the events, so the field is up to date even if a handler frees or rebuilds
        // the window. OnChange runs before OnSelect, and OnSelect is skipped if the combo box is
        // gone.
        FItemIndex = int(SendMessageW(FHandle, CB_GETCURSEL, 0, 0));
        if (!Change()) return;
        if (OnSelect) (void)OnSelect(this);
        break;
      case CBN_EDITCHANGE: (void)Change(); break;
      case CBN_DROPDOWN:
        if (OnDropDown) (void)OnDropDown(this);
        break;
      case CBN_CLOSEUP:
        if (OnCloseUp) (void)OnCloseUp(this);
        break;
    }
    Message.Result = 0;
    return;
  }
  TWinControl::WndProc(Message);
}

// ---- TCustomListBox ----

TCustomListBox::TCustomListBox(TComponent* AOwner)
    : TWinControl(AOwner),
      FItems(this, TItemStrings::Messages{LB_ADDSTRING, LB_INSERTSTRING, LB_DELETESTRING, LB_RESETCONTENT,
                                           LB_SETITEMDATA, UINT(LB_ERR)}) {
  ControlStyle = TControlStyle{csSetCaption, csDoubleClicks};
  FWidth = 121;
  FHeight = 97;
  FTabStop = true;
  FParentColor = false;
  FColor = clWindow;
}

void TCustomListBox::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  CreateSubClass(Params, "LISTBOX");
  // LBS_NOTIFY is needed for the selection and double-click messages that WndProc answers.
  // LBS_NOINTEGRALHEIGHT keeps the window at the height it is given instead of rounding to whole
  // items.
  Params.Style |= LBS_NOTIFY | LBS_HASSTRINGS | WS_VSCROLL | LBS_NOINTEGRALHEIGHT;
  if (FMultiSelect) Params.Style |= LBS_EXTENDEDSEL;
  Params.ExStyle |= WS_EX_CLIENTEDGE;
}

// Items come first, because selections refer to them by index. In a multi-select list the focus
// item is set last, after the selected items.
void TCustomListBox::CreateHandleDone() {
  FItems.Fill(FHandle);
  SendMessageW(FHandle, LB_SETITEMHEIGHT, 0, FItemHeight);
  if (FMultiSelect) {
    // Items may have been added or removed while there was no window, so the loop stops at the
    // shorter of the two lists.
    for (size_t i = 0; i < FSelected.size() && int(i) < FItems.Count(); ++i)
      if (FSelected[i]) SendMessageW(FHandle, LB_SETSEL, TRUE, LPARAM(i));
  }
  if (FItemIndex >= 0) SetItemIndex(FItemIndex);
}

// Saves the current item and the selection of a multi-select list for the next window. This must
// happen before the inherited call, while Selected() can still ask the window.
void TCustomListBox::DestroyWnd() {
  if (FHandle) {
    FItemIndex = ItemIndex();
    FSelected.assign(size_t(FItems.Count()), false);
    if (FMultiSelect)
      for (int i = 0; i < FItems.Count(); ++i) FSelected[size_t(i)] = Selected(i);
  }
  TWinControl::DestroyWnd();
}

int TCustomListBox::ItemIndex() {
  if (!FHandle) return FItemIndex;
  // In a multi-select list this is the item with the focus rectangle, which need not be selected.
  return int(SendMessageW(FHandle, FMultiSelect ? LB_GETCARETINDEX : LB_GETCURSEL, 0, 0));
}

void TCustomListBox::SetItemIndex(int Value) {
  if (Value < -1 || Value >= FItems.Count()) Value = -1;
  FItemIndex = Value;
  if (!FHandle) return;
  // For multi-select this moves the focus rectangle and leaves the selection as it is. SetSelected
  // changes the selection.
  if (FMultiSelect) SendMessageW(FHandle, LB_SETCARETINDEX, WPARAM(Value), FALSE);
  else SendMessageW(FHandle, LB_SETCURSEL, WPARAM(Value), 0);
}

void TCustomListBox::SetMultiSelect(bool Value) {
  if (Value == FMultiSelect) return;
  FMultiSelect = Value;
  RecreateWnd();
}

bool TCustomListBox::Selected(int Index) {
  if (Index < 0 || Index >= FItems.Count()) throw EListError(Format("List index out of bounds (%d)", {Index}));
  // FSelected can be shorter than the item list when items were added without a window. Such items
  // count as not selected.
  if (!FHandle) return FMultiSelect ? (size_t(Index) < FSelected.size() && FSelected[size_t(Index)]) : Index == FItemIndex;
  // The window answers with a positive number for a selected item, 0 for others and -1 on failure,
  // hence the test for greater than 0.
  return SendMessageW(FHandle, LB_GETSEL, WPARAM(Index), 0) > 0;
}

void TCustomListBox::SetSelected(int Index, bool Value) {
  if (Index < 0 || Index >= FItems.Count()) throw EListError(Format("List index out of bounds (%d)", {Index}));
  // With single selection, choosing an item replaces the old one. Deselecting has an effect only
  // on the current item, so clearing item 3 while item 5 is selected changes nothing.
  if (!FMultiSelect) {
    if (Value) SetItemIndex(Index);
    else if (ItemIndex() == Index) SetItemIndex(-1);
    return;
  }
  if (FHandle) {
    SendMessageW(FHandle, LB_SETSEL, Value ? TRUE : FALSE, LPARAM(Index));
  } else {
    // Brings the stored flags up to the number of items, so the index checked above is within
    // range.
    FSelected.resize(size_t(FItems.Count()), false);
    FSelected[size_t(Index)] = Value;
  }
}

int TCustomListBox::SelCount() {
  // The same -1 that LB_GETSELCOUNT gives for a list with single selection.
  if (!FMultiSelect) return -1;
  if (FHandle) return int(SendMessageW(FHandle, LB_GETSELCOUNT, 0, 0));
  return int(std::count(FSelected.begin(), FSelected.end(), true));
}

void TCustomListBox::SetItemHeight(int Value) {
  FItemHeight = std::max(1, Value);
  if (FHandle) SendMessageW(FHandle, LB_SETITEMHEIGHT, 0, FItemHeight);
}

// The scroll position isn't kept in a field: without a window it reads as 0 and setting it does
// nothing.
int TCustomListBox::TopIndex() { return FHandle ? int(SendMessageW(FHandle, LB_GETTOPINDEX, 0, 0)) : 0; }

void TCustomListBox::SetTopIndex(int Value) {
  if (FHandle) SendMessageW(FHandle, LB_SETTOPINDEX, WPARAM(Value), 0);
}

// The saved index and flags are cleared with the items, or a later window could apply them to new
// items.
void TCustomListBox::Clear() {
  FItems.Clear();
  FItemIndex = -1;
  FSelected.clear();
}

void TCustomListBox::WndProc(TMessage& Message) {
  if (Message.Msg == CN_COMMAND) {
    switch (HIWORD(Message.WParam)) {
      case LBN_SELCHANGE:
        // Stored before Click, whose handler may free the list box. Nothing of the list is used
        // after it.
        FItemIndex = ItemIndex();
        (void)Click();
        break;
      case LBN_DBLCLK:
        if (OnDblClick) (void)OnDblClick(this);
        break;
    }
    Message.Result = 0;
    return;
  }
  TWinControl::WndProc(Message);
}

// ---- Published properties ----

namespace {
// One list of names shared by the label, check box, radio button and memo entries.
const std::vector<String> kAlignments{"taLeftJustify", "taRightJustify", "taCenter"};
}  // namespace

// Ties each property name to a getter and a setter. Values go through the ordinary setters, so the
// same range checks, window rebuilds and events apply as for calls in code. Each base class is
// registered before its descendants.
void RegisterStdCtrlsClasses() {
  RegisterPropertyClass<TCustomLabel, TGraphicControl>(
      "TCustomLabel",
      {EnumProp<TCustomLabel, TAlignment>("Alignment", kAlignments, [](TCustomLabel* c) { return c->Alignment(); },
                                          [](TCustomLabel* c, TAlignment v) { c->SetAlignment(v); }),
       BoolProp<TCustomLabel>("AutoSize", [](TCustomLabel* c) { return c->AutoSize(); },
                              [](TCustomLabel* c, bool v) { c->SetAutoSize(v); }),
       EnumProp<TCustomLabel, TTextLayout>("Layout", {"tlTop", "tlCenter", "tlBottom"},
                                           [](TCustomLabel* c) { return c->Layout(); },
                                           [](TCustomLabel* c, TTextLayout v) { c->SetLayout(v); }),
       BoolProp<TCustomLabel>("WordWrap", [](TCustomLabel* c) { return c->WordWrap(); },
                              [](TCustomLabel* c, bool v) { c->SetWordWrap(v); }),
       BoolProp<TCustomLabel>("Transparent", [](TCustomLabel* c) { return c->Transparent(); },
                              [](TCustomLabel* c, bool v) { c->SetTransparent(v); }),
       BoolProp<TCustomLabel>("ShowAccelChar", [](TCustomLabel* c) { return c->ShowAccelChar(); },
                              [](TCustomLabel* c, bool v) { c->SetShowAccelChar(v); }),
       ComponentProp<TCustomLabel>("FocusControl", [](TCustomLabel* c) { return c->FocusControl(); },
                                   [](TCustomLabel* c, TComponent* v) { c->SetFocusControl(dynamic_cast<TWinControl*>(v)); })});
  RegisterPropertyClass<TLabel, TCustomLabel>("TLabel", {});
  RegisterPropertyClass<TButtonControl, TWinControl>(
      "TButtonControl", {BoolProp<TButtonControl>("WordWrap", [](TButtonControl* c) { return c->WordWrap(); },
                                                  [](TButtonControl* c, bool v) { c->SetWordWrap(v); })});
  // The Images setter casts with dynamic_cast, so a component of another type arrives as null and
  // leaves the button without pictures.
  RegisterPropertyClass<TButton, TButtonControl>(
      "TButton", {BoolProp<TButton>("Default", [](TButton* c) { return c->Default(); }, [](TButton* c, bool v) { c->SetDefault(v); }),
                  BoolProp<TButton>("Cancel", [](TButton* c) { return c->Cancel(); }, [](TButton* c, bool v) { c->SetCancel(v); }),
                  IntProp<TButton>("ModalResult", [](TButton* c) { return c->ModalResult(); },
                                   [](TButton* c, int v) { c->SetModalResult(v); }),
                  ComponentProp<TButton>("Images", [](TButton* c) { return c->Images(); },
                                         [](TButton* c, TComponent* v) { c->SetImages(dynamic_cast<TCustomImageList*>(v)); }),
                  IntProp<TButton>("ImageIndex", [](TButton* c) { return c->ImageIndex(); },
                                   [](TButton* c, int v) { c->SetImageIndex(v); }),
                  IntProp<TButton>("HotImageIndex", [](TButton* c) { return c->HotImageIndex(); },
                                   [](TButton* c, int v) { c->SetHotImageIndex(v); }),
                  IntProp<TButton>("PressedImageIndex", [](TButton* c) { return c->PressedImageIndex(); },
                                   [](TButton* c, int v) { c->SetPressedImageIndex(v); }),
                  IntProp<TButton>("DisabledImageIndex", [](TButton* c) { return c->DisabledImageIndex(); },
                                   [](TButton* c, int v) { c->SetDisabledImageIndex(v); }),
                  IntProp<TButton>("SelectedImageIndex", [](TButton* c) { return c->SelectedImageIndex(); },
                                   [](TButton* c, int v) { c->SetSelectedImageIndex(v); }),
                  EnumProp<TButton, TImageAlignment>("ImageAlignment", {"iaLeft", "iaRight", "iaTop", "iaBottom", "iaCenter"},
                                                     [](TButton* c) { return c->ImageAlignment(); },
                                                     [](TButton* c, TImageAlignment v) { c->SetImageAlignment(v); }),
                  ObjectProp<TButton>("ImageMargins", pkClass, [](TButton* c) { return c->ImageMargins(); })});
  // The margins are an object of their own, reached through the button's ImageMargins entry, so
  // their four values are registered separately.
  RegisterPropertyClass<TImageMargins>(
      "TImageMargins",
      {IntProp<TImageMargins>("Left", [](TImageMargins* m) { return m->Left(); }, [](TImageMargins* m, int v) { m->SetLeft(v); }),
       IntProp<TImageMargins>("Top", [](TImageMargins* m) { return m->Top(); }, [](TImageMargins* m, int v) { m->SetTop(v); }),
       IntProp<TImageMargins>("Right", [](TImageMargins* m) { return m->Right(); },
                              [](TImageMargins* m, int v) { m->SetRight(v); }),
       IntProp<TImageMargins>("Bottom", [](TImageMargins* m) { return m->Bottom(); },
                              [](TImageMargins* m, int v) { m->SetBottom(v); })});
  // Checked is marked as not stored because State covers it, including the grayed state that a
  // bool can't express.
  RegisterPropertyClass<TCustomCheckBox, TButtonControl>(
      "TCustomCheckBox",
      {BoolProp<TCustomCheckBox>("AllowGrayed", [](TCustomCheckBox* c) { return c->AllowGrayed(); },
                                 [](TCustomCheckBox* c, bool v) { c->SetAllowGrayed(v); }),
       EnumProp<TCustomCheckBox, TCheckBoxState>("State", {"cbUnchecked", "cbChecked", "cbGrayed"},
                                                 [](TCustomCheckBox* c) { return c->State(); },
                                                 [](TCustomCheckBox* c, TCheckBoxState v) { c->SetState(v); }),
       NotStored(BoolProp<TCustomCheckBox>("Checked", [](TCustomCheckBox* c) { return c->Checked(); },
                                           [](TCustomCheckBox* c, bool v) { c->SetChecked(v); })),
       EnumProp<TCustomCheckBox, TAlignment>("Alignment", kAlignments, [](TCustomCheckBox* c) { return c->Alignment(); },
                                             [](TCustomCheckBox* c, TAlignment v) { c->SetAlignment(v); })});
  RegisterPropertyClass<TCheckBox, TCustomCheckBox>("TCheckBox", {});
  RegisterPropertyClass<TRadioButton, TButtonControl>(
      "TRadioButton",
      {BoolProp<TRadioButton>("Checked", [](TRadioButton* c) { return c->Checked(); },
                              [](TRadioButton* c, bool v) { c->SetChecked(v); }),
       EnumProp<TRadioButton, TAlignment>("Alignment", kAlignments, [](TRadioButton* c) { return c->Alignment(); },
                                          [](TRadioButton* c, TAlignment v) { c->SetAlignment(v); })});
  RegisterPropertyClass<TCustomGroupBox, TWinControl>("TCustomGroupBox", {});
  RegisterPropertyClass<TGroupBox, TCustomGroupBox>("TGroupBox", {});
  // PasswordChar is shown as a number from 0 to 255: the cast through uint8_t keeps characters
  // above 127 from reading as negative.
  RegisterPropertyClass<TCustomEdit, TWinControl>(
      "TCustomEdit",
      {BoolProp<TCustomEdit>("ReadOnly", [](TCustomEdit* c) { return c->ReadOnly(); },
                             [](TCustomEdit* c, bool v) { c->SetReadOnly(v); }),
       IntProp<TCustomEdit>("MaxLength", [](TCustomEdit* c) { return c->MaxLength(); },
                            [](TCustomEdit* c, int v) { c->SetMaxLength(v); }),
       IntProp<TCustomEdit>("PasswordChar", [](TCustomEdit* c) { return int(uint8_t(c->PasswordChar())); },
                            [](TCustomEdit* c, int v) { c->SetPasswordChar(char(v)); }),
       EnumProp<TCustomEdit, TEditCharCase>("CharCase", {"ecNormal", "ecUpperCase", "ecLowerCase"},
                                            [](TCustomEdit* c) { return c->CharCase(); },
                                            [](TCustomEdit* c, TEditCharCase v) { c->SetCharCase(v); }),
       EnumProp<TCustomEdit, TFormBorderStyle>("BorderStyle", {"bsNone", "bsSingle"},
                                               [](TCustomEdit* c) { return c->BorderStyle(); },
                                               [](TCustomEdit* c, TFormBorderStyle v) { c->SetBorderStyle(v); }),
       StrProp<TCustomEdit>("TextHint", [](TCustomEdit* c) { return c->TextHint(); },
                            [](TCustomEdit* c, const String& v) { c->SetTextHint(v); }),
       StrProp<TCustomEdit>("Text", [](TCustomEdit* c) { return c->Text(); },
                            [](TCustomEdit* c, const String& v) { c->SetTextValue(v); }),
       EventProp<TCustomEdit>("OnChange", &TCustomEdit::OnChange)});
  RegisterPropertyClass<TEdit, TCustomEdit>("TEdit", {});
  // Text is registered anew as not stored, because Lines already holds the same content and it
  // would otherwise be written twice.
  RegisterPropertyClass<TCustomMemo, TCustomEdit>(
      "TCustomMemo",
      {ObjectProp<TCustomMemo>("Lines", pkStrings, [](TCustomMemo* c) { return c->Lines(); }),
       NotStored(StrProp<TCustomMemo>("Text", [](TCustomMemo* c) { return c->Text(); },
                                      [](TCustomMemo* c, const String& v) { c->SetTextValue(v); })),
       EnumProp<TCustomMemo, TScrollStyle>("ScrollBars", {"ssNone", "ssHorizontal", "ssVertical", "ssBoth"},
                                           [](TCustomMemo* c) { return c->ScrollBars(); },
                                           [](TCustomMemo* c, TScrollStyle v) { c->SetScrollBars(v); }),
       BoolProp<TCustomMemo>("WordWrap", [](TCustomMemo* c) { return c->WordWrap(); },
                             [](TCustomMemo* c, bool v) { c->SetWordWrap(v); }),
       BoolProp<TCustomMemo>("WantReturns", [](TCustomMemo* c) { return c->WantReturns(); },
                             [](TCustomMemo* c, bool v) { c->SetWantReturns(v); }),
       BoolProp<TCustomMemo>("WantTabs", [](TCustomMemo* c) { return c->WantTabs(); },
                             [](TCustomMemo* c, bool v) { c->SetWantTabs(v); }),
       EnumProp<TCustomMemo, TAlignment>("Alignment", kAlignments, [](TCustomMemo* c) { return c->Alignment(); },
                                         [](TCustomMemo* c, TAlignment v) { c->SetAlignment(v); })});
  RegisterPropertyClass<TMemo, TCustomMemo>("TMemo", {});
  // Items stands before ItemIndex for a reason: SetItemIndex turns an index without an item into
  // -1, so the items have to be there first.
  RegisterPropertyClass<TCustomComboBox, TWinControl>(
      "TCustomComboBox",
      {EnumProp<TCustomComboBox, TComboBoxStyle>(
           "Style", {"csDropDown", "csSimple", "csDropDownList", "csOwnerDrawFixed", "csOwnerDrawVariable"},
           [](TCustomComboBox* c) { return c->Style(); }, [](TCustomComboBox* c, TComboBoxStyle v) { c->SetStyle(v); }),
       BoolProp<TCustomComboBox>("Sorted", [](TCustomComboBox* c) { return c->Sorted(); },
                                 [](TCustomComboBox* c, bool v) { c->SetSorted(v); }),
       ObjectProp<TCustomComboBox>("Items", pkStrings, [](TCustomComboBox* c) { return c->Items(); }),
       IntProp<TCustomComboBox>("ItemIndex", [](TCustomComboBox* c) { return c->ItemIndex(); },
                                [](TCustomComboBox* c, int v) { c->SetItemIndex(v); }),
       IntProp<TCustomComboBox>("DropDownCount", [](TCustomComboBox* c) { return c->DropDownCount(); },
                                [](TCustomComboBox* c, int v) { c->SetDropDownCount(v); }),
       IntProp<TCustomComboBox>("MaxLength", [](TCustomComboBox* c) { return c->MaxLength(); },
                                [](TCustomComboBox* c, int v) { c->SetMaxLength(v); }),
       IntProp<TCustomComboBox>("ItemHeight", [](TCustomComboBox* c) { return c->ItemHeight(); },
                                [](TCustomComboBox* c, int v) { c->SetItemHeight(v); }),
       StrProp<TCustomComboBox>("Text", [](TCustomComboBox* c) { return c->Text(); },
                                [](TCustomComboBox* c, const String& v) { c->SetTextValue(v); }),
       EventProp<TCustomComboBox>("OnChange", &TCustomComboBox::OnChange),
       EventProp<TCustomComboBox>("OnSelect", &TCustomComboBox::OnSelect),
       EventProp<TCustomComboBox>("OnDropDown", &TCustomComboBox::OnDropDown),
       EventProp<TCustomComboBox>("OnCloseUp", &TCustomComboBox::OnCloseUp)});
  RegisterPropertyClass<TComboBox, TCustomComboBox>("TComboBox", {});
  // Here too Items precedes ItemIndex, which SetItemIndex checks against the number of items.
  RegisterPropertyClass<TCustomListBox, TWinControl>(
      "TCustomListBox",
      {ObjectProp<TCustomListBox>("Items", pkStrings, [](TCustomListBox* c) { return c->Items(); }),
       IntProp<TCustomListBox>("ItemIndex", [](TCustomListBox* c) { return c->ItemIndex(); },
                               [](TCustomListBox* c, int v) { c->SetItemIndex(v); }),
       BoolProp<TCustomListBox>("MultiSelect", [](TCustomListBox* c) { return c->MultiSelect(); },
                                [](TCustomListBox* c, bool v) { c->SetMultiSelect(v); }),
       BoolProp<TCustomListBox>("Sorted", [](TCustomListBox* c) { return c->Sorted(); },
                                [](TCustomListBox* c, bool v) { c->SetSorted(v); }),
       IntProp<TCustomListBox>("ItemHeight", [](TCustomListBox* c) { return c->ItemHeight(); },
                               [](TCustomListBox* c, int v) { c->SetItemHeight(v); })});
  RegisterPropertyClass<TListBox, TCustomListBox>("TListBox", {});
}
