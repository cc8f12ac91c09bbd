// Track bars, progress bars, up-down buttons and scroll bars.

#include "platform/vcl/RangeControls.h"

#include <algorithm>

#include "platform/vcl/TypInfo.h"
#include "platform/win/Controls.h"

// ---- TTrackBar ----

TTrackBar::TTrackBar(TComponent* AOwner) : TWinControl(AOwner) {
  // The size goes straight into the fields, so no layout or program code runs while the object is
  // still being built.
  FWidth = 150;
  FHeight = 45;
  FTabStop = true;
}

void TTrackBar::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  // The base call fills Params first; CreateSubClass then puts the window on the system's track
  // bar class, and the lines below only add or remove style bits. Each property read here takes
  // effect when a window is created, so its setter has to rebuild an existing one.
  CreateSubClass(Params, TRACKBAR_CLASSW);
  // TBS_FIXEDLENGTH lets the TBM_SETTHUMBLENGTH sent by CreateHandleDone and SetThumbLength decide
  // the thumb's size. The selection range bit is assumed here and taken out again at the end when
  // FShowSelRange is off.
  Params.Style |= TBS_FIXEDLENGTH | TBS_ENABLESELRANGE;
  if (FOrientation == trVertical) Params.Style |= TBS_VERT;
  // tsManual sets neither bit: the control then has room for ticks but draws no regular ones, and
  // the inner ticks come from SetTick.
  if (FTickStyle == tsNone) Params.Style |= TBS_NOTICKS;
  else if (FTickStyle == tsAuto) Params.Style |= TBS_AUTOTICKS;
  // tmBottomRight needs no bit because it is the control's default. TBS_TOP has the same value as
  // TBS_LEFT, so the one test also serves a vertical bar.
  if (FTickMarks == tmTopLeft) Params.Style |= TBS_TOP;
  else if (FTickMarks == tmBoth) Params.Style |= TBS_BOTH;
  if (!FSliderVisible) Params.Style |= TBS_NOTHUMB;
  if (!FShowSelRange) Params.Style &= ~DWORD(TBS_ENABLESELRANGE);
}

// Brings a new window up to the state kept in the fields, which may have been set long before the
// window existed. The range goes before the position because the control limits a position to its
// current range: a position of 50 sent while the maximum was still lower would be cut down. The
// range messages pass FALSE to skip redrawing; the position message draws the result.
void TTrackBar::CreateHandleDone() {
  SendMessageW(FHandle, TBM_SETTHUMBLENGTH, WPARAM(FThumbLength), 0);
  SendMessageW(FHandle, TBM_SETLINESIZE, 0, FLineSize);
  SendMessageW(FHandle, TBM_SETPAGESIZE, 0, FPageSize);
  SendMessageW(FHandle, TBM_SETRANGEMIN, FALSE, FMin);
  SendMessageW(FHandle, TBM_SETRANGEMAX, FALSE, FMax);
  UpdateSelection();
  SendMessageW(FHandle, TBM_SETPOS, TRUE, FPosition);
  SendMessageW(FHandle, TBM_SETTICFREQ, WPARAM(FFrequency), 1);
}

void TTrackBar::DestroyWnd() {
  // The thumb may have moved since FPosition was last stored, so the live value is read while the
  // handle still exists. A window created later gets it back through CreateHandleDone.
  if (FHandle) FPosition = int(SendMessageW(FHandle, TBM_GETPOS, 0, 0));
  TWinControl::DestroyWnd();
}

void TTrackBar::SetMin(int Value) {
  if (Value == FMin) return;
  FMin = Value;
  // Keeps FMin <= FMax, which the std::clamp in SetPosition requires. With a range of 0..10,
  // SetMin(20) makes it 20..20, and a position of 5 is then moved to 20.
  if (FMax < FMin) FMax = FMin;
  if (FHandle) SendMessageW(FHandle, TBM_SETRANGEMIN, TRUE, FMin);
  if (FPosition < FMin) SetPosition(FMin);
}

void TTrackBar::SetMax(int Value) {
  if (Value == FMax) return;
  FMax = Value;
  // The mirror of SetMin: a maximum below the minimum pulls the minimum down with it. With a range
  // of 10..50, SetMax(5) gives 5..5.
  if (FMin > FMax) FMin = FMax;
  if (FHandle) SendMessageW(FHandle, TBM_SETRANGEMAX, TRUE, FMax);
  if (FPosition > FMax) SetPosition(FMax);
}

int TTrackBar::Position() {
  // While a window exists it holds the true position and FPosition is a copy refreshed on each
  // call; without a window the field alone counts.
  if (FHandle) FPosition = int(SendMessageW(FHandle, TBM_GETPOS, 0, 0));
  return FPosition;
}

void TTrackBar::SetPosition(int Value) {
  // Out-of-range values are limited, not refused: with 0..10, a request for 15 sets 10. The
  // comparison that follows uses Position(), so it is made against the live thumb, and a value
  // that is already set causes neither a message nor an OnChange.
  Value = std::clamp(Value, FMin, FMax);
  if (Value == Position()) return;
  FPosition = Value;
  if (FHandle) SendMessageW(FHandle, TBM_SETPOS, TRUE, Value);
  // Comes last, after field and window agree, so that a handler reading Position() gets the new
  // value and nothing of this object is used once the program's code has run.
  Changed();
}

void TTrackBar::SetFrequency(int Value) {
  // Zero and negative values become 1, so the distance between ticks is at least one unit.
  FFrequency = std::max(1, Value);
  if (FHandle) SendMessageW(FHandle, TBM_SETTICFREQ, WPARAM(FFrequency), 1);
}

void TTrackBar::SetPageSize(int Value) {
  FPageSize = Value;
  if (FHandle) SendMessageW(FHandle, TBM_SETPAGESIZE, 0, Value);
}

void TTrackBar::SetLineSize(int Value) {
  FLineSize = Value;
  if (FHandle) SendMessageW(FHandle, TBM_SETLINESIZE, 0, Value);
}

void TTrackBar::UpdateSelection() {
  if (!FHandle) return;
  // Both ends at 0 stand for no selection at all. Otherwise the start is sent without a redraw and
  // the end with one, so the bar is painted once for the pair.
  if (FSelStart == 0 && FSelEnd == 0) {
    SendMessageW(FHandle, TBM_CLEARSEL, TRUE, 0);
  } else {
    SendMessageW(FHandle, TBM_SETSELSTART, FALSE, FSelStart);
    SendMessageW(FHandle, TBM_SETSELEND, TRUE, FSelEnd);
  }
}

void TTrackBar::SetSelStart(int Value) {
  FSelStart = Value;
  UpdateSelection();
}

void TTrackBar::SetSelEnd(int Value) {
  FSelEnd = Value;
  UpdateSelection();
}

void TTrackBar::SetOrientation(TTrackBarOrientation Value) {
  if (Value == FOrientation) return;
  FOrientation = Value;
  // The control turns: width and height swap.
  // The layout runs the program's code (OnResize), which may free this control.
  const TFreeWatch self(this);
  // FHeight is passed as the width and FWidth as the height: the default 150 by 45 bar becomes 45
  // by 150. FOrientation is already changed by now, so the window built afterwards by RecreateWnd
  // gets the matching style.
  SetBounds(FLeft, FTop, FHeight, FWidth);
  if (self.Gone()) return;
  RecreateWnd();
}

void TTrackBar::SetTickMarks(TTickMark Value) {
  if (Value == FTickMarks) return;
  // The new value must be stored before RecreateWnd, since CreateParams reads the field while the
  // replacement window is made. The equality test above spares a needless rebuild, and the other
  // style setters work the same way.
  FTickMarks = Value;
  RecreateWnd();
}

void TTrackBar::SetTickStyle(TTickStyle Value) {
  if (Value == FTickStyle) return;
  FTickStyle = Value;
  RecreateWnd();
}

void TTrackBar::SetTick(int Value) {
  // A tick set here lives only in the window: without a handle the call does nothing, and no field
  // records it for CreateHandleDone.
  if (FHandle) SendMessageW(FHandle, TBM_SETTIC, 0, Value);
}

void TTrackBar::SetThumbLength(int Value) {
  FThumbLength = Value;
  if (FHandle) SendMessageW(FHandle, TBM_SETTHUMBLENGTH, WPARAM(Value), 0);
}

void TTrackBar::SetSliderVisible(bool Value) {
  if (Value == FSliderVisible) return;
  FSliderVisible = Value;
  RecreateWnd();
}

void TTrackBar::SetShowSelRange(bool Value) {
  if (Value == FShowSelRange) return;
  FShowSelRange = Value;
  RecreateWnd();
}

void TTrackBar::Changed() {
  if (OnChange) (void)OnChange(this);
}

void TTrackBar::WndProc(TMessage& Message) {
  if (Message.Msg == CN_HSCROLL || Message.Msg == CN_VSCROLL) {
    // The user moved the thumb: one OnChange per new position.
    const int now = int(SendMessageW(FHandle, TBM_GETPOS, 0, 0));
    // Notices that leave the thumb where it was, such as the one that ends a drag, are filtered
    // out here. SetPosition stores FPosition before it messages the control, so its own change is
    // not taken for the user's.
    if (now != FPosition) {
      FPosition = now;
      Changed();
    }
    Message.Result = 0;
    return;
  }
  TWinControl::WndProc(Message);
}

// ---- TProgressBar ----

TProgressBar::TProgressBar(TComponent* AOwner) : TWinControl(AOwner) {
  FWidth = 150;
  FHeight = 17;
}

void TProgressBar::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  CreateSubClass(Params, PROGRESS_CLASSW);
  if (FSmooth) Params.Style |= PBS_SMOOTH;
  if (FOrientation == pbVertical) Params.Style |= PBS_VERTICAL;
}

void TProgressBar::CreateHandleDone() {
  // The range precedes the position because the control limits a position to the range it has.
  // PBM_SETRANGE32 carries full int bounds, where the older PBM_SETRANGE packs two 16-bit values.
  SendMessageW(FHandle, PBM_SETRANGE32, WPARAM(FMin), FMax);
  SendMessageW(FHandle, PBM_SETSTEP, WPARAM(FStep), 0);
  SendMessageW(FHandle, PBM_SETPOS, WPARAM(FPosition), 0);
}

void TProgressBar::SetMin(int Value) {
  FMin = Value;
  // The message takes both bounds together, so changing one resends the other from its field.
  if (FHandle) SendMessageW(FHandle, PBM_SETRANGE32, WPARAM(FMin), FMax);
}

void TProgressBar::SetMax(int Value) {
  FMax = Value;
  if (FHandle) SendMessageW(FHandle, PBM_SETRANGE32, WPARAM(FMin), FMax);
}

int TProgressBar::Position() {
  if (FHandle) FPosition = int(SendMessageW(FHandle, PBM_GETPOS, 0, 0));
  return FPosition;
}

void TProgressBar::SetPosition(int Value) {
  // SetMin and SetMax store their values without comparing them, so the upper bound is raised to
  // FMin when needed to keep std::clamp's bounds in order. With Min 50 and Max 10 the result is 50
  // for every request.
  FPosition = std::clamp(Value, FMin, std::max(FMin, FMax));
  if (FHandle) SendMessageW(FHandle, PBM_SETPOS, WPARAM(FPosition), 0);
}

void TProgressBar::SetStep(int Value) {
  FStep = Value;
  if (FHandle) SendMessageW(FHandle, PBM_SETSTEP, WPARAM(Value), 0);
}

void TProgressBar::StepIt() {
  // Stepping past the end wraps to the start, as the control does.
  int p = Position() + FStep;
  if (p > FMax) p = FMin + (p - FMax);
  // The position is computed here and not by the control's own step message, so stepping also
  // works without a window. With 0..100, a position of 95 and a step of 10, 105 becomes 0 + 5 = 5.
  // A negative step does not wrap: SetPosition stops it at FMin.
  SetPosition(p);
}

void TProgressBar::SetSmooth(bool Value) {
  if (Value == FSmooth) return;
  FSmooth = Value;
  RecreateWnd();
}

void TProgressBar::SetOrientation(TProgressBarOrientation Value) {
  if (Value == FOrientation) return;
  FOrientation = Value;
  RecreateWnd();
}

// ---- TUpDown ----

TUpDown::TUpDown(TComponent* AOwner) : TWinControl(AOwner) {
  FWidth = 17;
  FHeight = 25;
}

void TUpDown::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  CreateSubClass(Params, UPDOWN_CLASSW);
  // The control is placed beside its buddy here (SetAssociate), so the buddy keeps its width.
  Params.Style |= UDS_SETBUDDYINT;
  if (FOrientation == udHorizontal) Params.Style |= UDS_HORZ;
  if (FArrowKeys) Params.Style |= UDS_ARROWKEYS;
  // The property and the style bit have opposite senses: the control groups digits by default and
  // the bit turns that off.
  if (!FThousands) Params.Style |= UDS_NOTHOUSANDS;
  if (FWrap) Params.Style |= UDS_WRAP;
}

void TUpDown::CreateHandleDone() {
  SendMessageW(FHandle, UDM_SETRANGE32, WPARAM(FMin), FMax);
  // Sent after the range, since the control limits the position to the range it holds. The buddy
  // follows last, when the control already has its final number.
  SendMessageW(FHandle, UDM_SETPOS32, 0, FPosition);
  if (FAssociate) SendMessageW(FHandle, UDM_SETBUDDY, WPARAM(FAssociate->Handle()), 0);
}

void TUpDown::SetMin(int Value) {
  FMin = Value;
  if (FHandle) SendMessageW(FHandle, UDM_SETRANGE32, WPARAM(FMin), FMax);
}

void TUpDown::SetMax(int Value) {
  FMax = Value;
  if (FHandle) SendMessageW(FHandle, UDM_SETRANGE32, WPARAM(FMin), FMax);
}

int TUpDown::Position() {
  if (FHandle) FPosition = int(SendMessageW(FHandle, UDM_GETPOS32, 0, 0));
  return FPosition;
}

void TUpDown::SetPosition(int Value) {
  // The bounds are sorted for the clamp because an up-down may run backwards, with Min above Max.
  // With Min 100 and Max 0 a request for 120 gives 100, and one for -5 gives 0.
  FPosition = std::clamp(Value, std::min(FMin, FMax), std::max(FMin, FMax));
  if (FHandle) SendMessageW(FHandle, UDM_SETPOS32, 0, FPosition);
  // The buddy shows the new number (the control writes it on clicks only).
  if (FAssociate) FAssociate->SetTextValue(IntToStr(FPosition));
}

// Zero becomes 1, since WndProc uses this value as the step and a zero step would never move the
// position. A negative value is kept and turns the direction of the buttons round.
void TUpDown::SetIncrement(int Value) { FIncrement = Value == 0 ? 1 : Value; }

void TUpDown::SetAssociate(TWinControl* Value) {
  // The free notification is given up for the old buddy and requested for the new one, so that
  // Notification hears of the one FAssociate points to. Passing nullptr only detaches: the window
  // forgets its buddy and this control stays where it is.
  if (FAssociate) RemoveFreeNotification(FAssociate);
  FAssociate = Value;
  if (!Value) {
    if (FHandle) SendMessageW(FHandle, UDM_SETBUDDY, 0, 0);
    return;
  }
  FreeNotification(Value);
  // Beside the buddy, as tall as it.
  const int x = FAlignButton == udRight ? Value->Left() + Value->Width() : Value->Left() - FWidth;
  // The layout runs the program's code (OnResize), which may free this control or its buddy.
  const TFreeWatch self(this), buddy(Value);
  // For a buddy at Left 40 with Width 100, udRight places this control at 140, and udLeft at 40 -
  // 17 = 23 with the default width.
  SetBounds(x, Value->Top(), FWidth, Value->Height());
  if (self.Gone() || buddy.Gone()) return;
  // The window is tied to its buddy only when both controls have the same parent; the text below
  // is written in either case. Without a handle, CreateHandleDone makes the tie later.
  if (FHandle && Value->Parent() == FParent) SendMessageW(FHandle, UDM_SETBUDDY, WPARAM(Value->Handle()), 0);
  Value->SetTextValue(IntToStr(FPosition));
}

void TUpDown::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  // Without this, FAssociate would dangle after the buddy is freed, and SetPosition or
  // CreateHandleDone would call into it.
  if (Operation == opRemove && AComponent == FAssociate) FAssociate = nullptr;
}

void TUpDown::SetAlignButton(TUDAlignButton Value) {
  if (Value == FAlignButton) return;
  FAlignButton = Value;
  RecreateWnd();
}

void TUpDown::SetOrientation(TUDOrientation Value) {
  if (Value == FOrientation) return;
  FOrientation = Value;
  RecreateWnd();
}

void TUpDown::SetWrap(bool Value) {
  if (Value == FWrap) return;
  FWrap = Value;
  RecreateWnd();
}

void TUpDown::SetArrowKeys(bool Value) {
  if (Value == FArrowKeys) return;
  FArrowKeys = Value;
  RecreateWnd();
}

void TUpDown::SetThousands(bool Value) {
  if (Value == FThousands) return;
  FThousands = Value;
  RecreateWnd();
}

void TUpDown::WndProc(TMessage& Message) {
  if (Message.Msg == CN_NOTIFY) {
    auto* nm = reinterpret_cast<NMUPDOWN*>(Message.LParam);
    // UDN_DELTAPOS comes before the position changes, which is why the step can still be refused
    // or replaced here: a nonzero result cancels it, and the control applies whatever iDelta holds
    // on return.
    if (nm->hdr.code == UDN_DELTAPOS) {
      bool allow = true;
      // allow starts as true, so a handler has to act only to refuse. When the call itself answers
      // false, the method leaves without touching any member.
      if (OnChanging && !OnChanging(this, allow)) return;
      if (!allow) {
        Message.Result = 1;  // refuses the change
        return;
      }
      // The step is Increment, not the control's one.
      nm->iDelta = nm->iDelta < 0 ? -FIncrement : FIncrement;
      if (OnClick) (void)OnClick(this, nm->iDelta > 0 ? btNext : btPrev);
      Message.Result = 0;
      return;
    }
  }
  if ((Message.Msg == CN_VSCROLL || Message.Msg == CN_HSCROLL) && FHandle) {
    // This notice follows a completed change, so the control's new position is copied into
    // FPosition; no event is fired here.
    FPosition = int(SendMessageW(FHandle, UDM_GETPOS32, 0, 0));
    Message.Result = 0;
    return;
  }
  TWinControl::WndProc(Message);
}

// ---- TScrollBar ----

TScrollBar::TScrollBar(TComponent* AOwner) : TWinControl(AOwner) {
  FWidth = 121;
  // The height is the system's own for horizontal scroll bars, so the default bar matches those of
  // other windows.
  FHeight = GetSystemMetrics(SM_CYHSCROLL);
  FTabStop = true;
}

void TScrollBar::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  CreateSubClass(Params, "SCROLLBAR");
  Params.Style |= FKind == sbVertical ? SBS_VERT : SBS_HORZ;
}

void TScrollBar::CreateHandleDone() { UpdateBar(); }

// The one place that passes range, page and position to the window, all in a single call, so that
// the bar never shows a new range with an old position. Without a window it does nothing, and
// CreateHandleDone calls it once there is one.
void TScrollBar::UpdateBar() {
  if (!FHandle) return;
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  si.nMin = FMin;
  si.nMax = FMax;
  si.nPage = UINT(std::max(0, FPageSize));
  si.nPos = FPosition;
  SetScrollInfo(FHandle, SB_CTL, &si, TRUE);
}

void TScrollBar::SetKind(TScrollBarKind Value) {
  if (Value == FKind) return;
  FKind = Value;
  // The layout runs the program's code (OnResize), which may free this control.
  const TFreeWatch self(this);
  // Width and height trade places so that the bar keeps its length and thickness in the new
  // direction. FKind is set beforehand because CreateParams picks the style from it.
  SetBounds(FLeft, FTop, FHeight, FWidth);
  if (self.Gone()) return;
  RecreateWnd();
}

void TScrollBar::SetPageSize(int Value) {
  FPageSize = std::max(0, Value);
  UpdateBar();
}

void TScrollBar::SetParams(int APosition, int AMin, int AMax) {
  // Bounds are put in order before the clamp, which needs them so: (5, 10, 3) becomes a range of
  // 10..10 with position 10, while (15, 0, 10) gives position 10.
  if (AMax < AMin) AMax = AMin;
  APosition = std::clamp(APosition, AMin, AMax);
  const bool changed = APosition != FPosition;
  FMin = AMin;
  FMax = AMax;
  FPosition = APosition;
  UpdateBar();
  // Fires only when the position changed, not for a new range alone. It comes after the fields and
  // the window are updated, so a handler sees the new state, and nothing of the object is used
  // afterwards.
  if (changed && OnChange) (void)OnChange(this);
}

void TScrollBar::WndProc(TMessage& Message) {
  if (Message.Msg == CN_HSCROLL || Message.Msg == CN_VSCROLL) {
    const WORD code = LOWORD(Message.WParam);
    // A scroll bar control reports what the user did but does not move its own thumb, so the new
    // position is worked out here from the last one and set further down.
    int pos = FPosition;
    switch (code) {
      case SB_LINEUP: pos -= SmallChange; break;
      case SB_LINEDOWN: pos += SmallChange; break;
      case SB_PAGEUP: pos -= LargeChange; break;
      case SB_PAGEDOWN: pos += LargeChange; break;
      case SB_THUMBPOSITION: case SB_THUMBTRACK: {
        SCROLLINFO si;
        // The position is asked for instead of taken from the message, whose high word has only 16
        // bits and would cut off larger values during a drag.
        si.fMask = SIF_TRACKPOS;
        GetScrollInfo(FHandle, SB_CTL, &si);
        pos = si.nTrackPos;
        break;
      }
      case SB_TOP: pos = FMin; break;
      case SB_BOTTOM: pos = FMax; break;
      default: break;
    }
    // Limited before OnScroll, so the handler is given a position within the range: at 95 with a
    // LargeChange of 10 and a Max of 100, a page down yields 100 and not 105.
    pos = std::clamp(pos, FMin, FMax);
    // The scroll code is cast by number, so TScrollCode has to keep the order of the SB_
    // constants; codes beyond SB_ENDSCROLL are reported as scEndScroll. A false answer from the
    // call ends the method before the control is used again.
    if (OnScroll && !OnScroll(this, code <= SB_ENDSCROLL ? TScrollCode(code) : scEndScroll, pos)) return;
    SetPosition(pos);
    Message.Result = 0;
    return;
  }
  TWinControl::WndProc(Message);
}

// ---- Published properties ----

void RegisterRangeControlsClasses() {
  // Values are written through the setters, so a published property goes through the same limits,
  // window messages and rebuilds as one set from code.
  RegisterPropertyClass<TTrackBar, TWinControl>(
      "TTrackBar",
      {IntProp<TTrackBar>("Min", [](TTrackBar* c) { return c->Min(); }, [](TTrackBar* c, int v) { c->SetMin(v); }),
       IntProp<TTrackBar>("Max", [](TTrackBar* c) { return c->Max(); }, [](TTrackBar* c, int v) { c->SetMax(v); }),
       IntProp<TTrackBar>("Position", [](TTrackBar* c) { return c->Position(); },
                          [](TTrackBar* c, int v) { c->SetPosition(v); }),
       IntProp<TTrackBar>("Frequency", [](TTrackBar* c) { return c->Frequency(); },
                          [](TTrackBar* c, int v) { c->SetFrequency(v); }),
       IntProp<TTrackBar>("PageSize", [](TTrackBar* c) { return c->PageSize(); },
                          [](TTrackBar* c, int v) { c->SetPageSize(v); }),
       IntProp<TTrackBar>("LineSize", [](TTrackBar* c) { return c->LineSize(); },
                          [](TTrackBar* c, int v) { c->SetLineSize(v); }),
       IntProp<TTrackBar>("SelStart", [](TTrackBar* c) { return c->SelStart(); },
                          [](TTrackBar* c, int v) { c->SetSelStart(v); }),
       IntProp<TTrackBar>("SelEnd", [](TTrackBar* c) { return c->SelEnd(); }, [](TTrackBar* c, int v) { c->SetSelEnd(v); }),
       IntProp<TTrackBar>("ThumbLength", [](TTrackBar* c) { return c->ThumbLength(); },
                          [](TTrackBar* c, int v) { c->SetThumbLength(v); }),
       EnumProp<TTrackBar, TTrackBarOrientation>("Orientation", {"trHorizontal", "trVertical"},
                                                 [](TTrackBar* c) { return c->Orientation(); },
                                                 [](TTrackBar* c, TTrackBarOrientation v) { c->SetOrientation(v); }),
       EnumProp<TTrackBar, TTickMark>("TickMarks", {"tmBottomRight", "tmTopLeft", "tmBoth"},
                                      [](TTrackBar* c) { return c->TickMarks(); },
                                      [](TTrackBar* c, TTickMark v) { c->SetTickMarks(v); }),
       EnumProp<TTrackBar, TTickStyle>("TickStyle", {"tsNone", "tsAuto", "tsManual"},
                                       [](TTrackBar* c) { return c->TickStyle(); },
                                       [](TTrackBar* c, TTickStyle v) { c->SetTickStyle(v); }),
       BoolProp<TTrackBar>("SliderVisible", [](TTrackBar* c) { return c->SliderVisible(); },
                           [](TTrackBar* c, bool v) { c->SetSliderVisible(v); }),
       BoolProp<TTrackBar>("ShowSelRange", [](TTrackBar* c) { return c->ShowSelRange(); },
                           [](TTrackBar* c, bool v) { c->SetShowSelRange(v); }),
       EventProp<TTrackBar>("OnChange", &TTrackBar::OnChange)});
  RegisterPropertyClass<TProgressBar, TWinControl>(
      "TProgressBar",
      {IntProp<TProgressBar>("Min", [](TProgressBar* c) { return c->Min(); }, [](TProgressBar* c, int v) { c->SetMin(v); }),
       IntProp<TProgressBar>("Max", [](TProgressBar* c) { return c->Max(); }, [](TProgressBar* c, int v) { c->SetMax(v); }),
       IntProp<TProgressBar>("Position", [](TProgressBar* c) { return c->Position(); },
                             [](TProgressBar* c, int v) { c->SetPosition(v); }),
       IntProp<TProgressBar>("Step", [](TProgressBar* c) { return c->Step(); }, [](TProgressBar* c, int v) { c->SetStep(v); }),
       BoolProp<TProgressBar>("Smooth", [](TProgressBar* c) { return c->Smooth(); },
                              [](TProgressBar* c, bool v) { c->SetSmooth(v); }),
       EnumProp<TProgressBar, TProgressBarOrientation>(
           "Orientation", {"pbHorizontal", "pbVertical"}, [](TProgressBar* c) { return c->Orientation(); },
           [](TProgressBar* c, TProgressBarOrientation v) { c->SetOrientation(v); })});
  // Associate is published as a plain component: one that is not a TWinControl turns into nullptr
  // in the cast, and SetAssociate then detaches the current buddy.
  RegisterPropertyClass<TUpDown, TWinControl>(
      "TUpDown",
      {IntProp<TUpDown>("Min", [](TUpDown* c) { return c->Min(); }, [](TUpDown* c, int v) { c->SetMin(v); }),
       IntProp<TUpDown>("Max", [](TUpDown* c) { return c->Max(); }, [](TUpDown* c, int v) { c->SetMax(v); }),
       IntProp<TUpDown>("Position", [](TUpDown* c) { return c->Position(); }, [](TUpDown* c, int v) { c->SetPosition(v); }),
       IntProp<TUpDown>("Increment", [](TUpDown* c) { return c->Increment(); },
                        [](TUpDown* c, int v) { c->SetIncrement(v); }),
       ComponentProp<TUpDown>("Associate", [](TUpDown* c) { return c->Associate(); },
                              [](TUpDown* c, TComponent* v) { c->SetAssociate(dynamic_cast<TWinControl*>(v)); }),
       EnumProp<TUpDown, TUDAlignButton>("AlignButton", {"udLeft", "udRight"}, [](TUpDown* c) { return c->AlignButton(); },
                                         [](TUpDown* c, TUDAlignButton v) { c->SetAlignButton(v); }),
       EnumProp<TUpDown, TUDOrientation>("Orientation", {"udHorizontal", "udVertical"},
                                         [](TUpDown* c) { return c->Orientation(); },
                                         [](TUpDown* c, TUDOrientation v) { c->SetOrientation(v); }),
       BoolProp<TUpDown>("Wrap", [](TUpDown* c) { return c->Wrap(); }, [](TUpDown* c, bool v) { c->SetWrap(v); }),
       BoolProp<TUpDown>("ArrowKeys", [](TUpDown* c) { return c->ArrowKeys(); },
                         [](TUpDown* c, bool v) { c->SetArrowKeys(v); }),
       BoolProp<TUpDown>("Thousands", [](TUpDown* c) { return c->Thousands(); },
                         [](TUpDown* c, bool v) { c->SetThousands(v); }),
       EventProp<TUpDown>("OnClick", &TUpDown::OnClick), EventProp<TUpDown>("OnChanging", &TUpDown::OnChanging)});
  // SmallChange and LargeChange are written directly as fields, since WndProc reads them at each
  // scroll and the window holds no copy to update.
  RegisterPropertyClass<TScrollBar, TWinControl>(
      "TScrollBar",
      {EnumProp<TScrollBar, TScrollBarKind>("Kind", {"sbHorizontal", "sbVertical"}, [](TScrollBar* c) { return c->Kind(); },
                                            [](TScrollBar* c, TScrollBarKind v) { c->SetKind(v); }),
       IntProp<TScrollBar>("Min", [](TScrollBar* c) { return c->Min(); }, [](TScrollBar* c, int v) { c->SetMin(v); }),
       IntProp<TScrollBar>("Max", [](TScrollBar* c) { return c->Max(); }, [](TScrollBar* c, int v) { c->SetMax(v); }),
       IntProp<TScrollBar>("Position", [](TScrollBar* c) { return c->Position(); },
                           [](TScrollBar* c, int v) { c->SetPosition(v); }),
       IntProp<TScrollBar>("PageSize", [](TScrollBar* c) { return c->PageSize(); },
                           [](TScrollBar* c, int v) { c->SetPageSize(v); }),
       IntProp<TScrollBar>("SmallChange", [](TScrollBar* c) { return c->SmallChange; },
                           [](TScrollBar* c, int v) { c->SmallChange = v; }),
       IntProp<TScrollBar>("LargeChange", [](TScrollBar* c) { return c->LargeChange; },
                           [](TScrollBar* c, int v) { c->LargeChange = v; }),
       EventProp<TScrollBar>("OnChange", &TScrollBar::OnChange), EventProp<TScrollBar>("OnScroll", &TScrollBar::OnScroll)});
}
