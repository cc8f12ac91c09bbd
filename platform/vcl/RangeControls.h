/*
 * Declares four windowed controls that each hold an integer range with a position in it, plus the
 * function that registers them. Plain getters return private fields, while most setters are
 * defined elsewhere, so a change can reach both the field and an existing window. Every control
 * overrides CreateParams and CreateHandleDone, the hooks through which a new window gets its style
 * and its stored settings. The field initialisers are therefore the state a control starts with
 * before it has a window.
 */
#pragma once
// Controls over a range of integers: track bars, progress bars, up-down
// buttons and scroll bars, over the layer's "msctls_trackbar32",
// "msctls_progress32", "msctls_updown32" and "SCROLLBAR" classes.

#include "platform/vcl/StdCtrls.h"

// These are unscoped enums, so their members share one namespace. The prefixes tr, pb, ud and sb
// keep the four horizontal and vertical pairs apart.
enum TTrackBarOrientation { trHorizontal, trVertical };
enum TTickMark { tmBottomRight, tmTopLeft, tmBoth };
enum TTickStyle { tsNone, tsAuto, tsManual };

class TTrackBar : public TWinControl {
 public:
  explicit TTrackBar(TComponent* AOwner);
  int Min() const { return FMin; }
  void SetMin(int Value);
  int Max() const { return FMax; }
  void SetMax(int Value);
  // Setting Position in code fires OnChange too, once per change.
  int Position();
  void SetPosition(int Value);
  int Frequency() const { return FFrequency; }
  void SetFrequency(int Value);
  int PageSize() const { return FPageSize; }
  void SetPageSize(int Value);
  int LineSize() const { return FLineSize; }
  void SetLineSize(int Value);
  // The selected range shown in the channel; both 0 hide it.
  int SelStart() const { return FSelStart; }
  void SetSelStart(int Value);
  int SelEnd() const { return FSelEnd; }
  void SetSelEnd(int Value);
  TTrackBarOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TTrackBarOrientation Value);
  TTickMark TickMarks() const { return FTickMarks; }
  void SetTickMarks(TTickMark Value);
  TTickStyle TickStyle() const { return FTickStyle; }
  void SetTickStyle(TTickStyle Value);
  // A tick at Value (manual ticks).
  void SetTick(int Value);
  int ThumbLength() const { return FThumbLength; }
  void SetThumbLength(int Value);
  bool SliderVisible() const { return FSliderVisible; }
  void SetSliderVisible(bool Value);
  bool ShowSelRange() const { return FShowSelRange; }
  void SetShowSelRange(bool Value);

  TNotifyEvent OnChange;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateHandleDone() override;
  // The combo box and list box in StdCtrls.cpp use this hook to save what the window knows before
  // it goes. The track bar is the only one of these four controls to override it.
  void DestroyWnd() override;
  void WndProc(TMessage& Message) override;
  virtual void Changed();

 private:
  void UpdateSelection();
  int FMin = 0;
  int FMax = 10;
  int FPosition = 0;
  int FFrequency = 1;
  int FPageSize = 2;
  int FLineSize = 1;
  // Both ends start at 0, so by the rule stated at SelStart() a new track bar shows no range
  // although FShowSelRange starts true.
  int FSelStart = 0;
  int FSelEnd = 0;
  int FThumbLength = 20;
  TTrackBarOrientation FOrientation = trHorizontal;
  TTickMark FTickMarks = tmBottomRight;
  TTickStyle FTickStyle = tsAuto;
  bool FSliderVisible = true;
  bool FShowSelRange = true;
};

enum TProgressBarOrientation { pbHorizontal, pbVertical };

class TProgressBar : public TWinControl {
 public:
  explicit TProgressBar(TComponent* AOwner);
  int Min() const { return FMin; }
  void SetMin(int Value);
  int Max() const { return FMax; }
  void SetMax(int Value);
  int Position();
  void SetPosition(int Value);
  int Step() const { return FStep; }
  void SetStep(int Value);
  void StepIt();
  // Goes through SetPosition, so a step has the same effects as an assignment. A negative Delta
  // moves back: at position 30, StepBy(-10) calls SetPosition(20).
  void StepBy(int Delta) { SetPosition(Position() + Delta); }
  bool Smooth() const { return FSmooth; }
  void SetSmooth(bool Value);
  TProgressBarOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TProgressBarOrientation Value);

 protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateHandleDone() override;

 private:
  int FMin = 0;
  int FMax = 100;
  int FPosition = 0;
  int FStep = 10;
  bool FSmooth = false;
  TProgressBarOrientation FOrientation = pbHorizontal;
};

enum TUDBtnType { btNext, btPrev };
enum TUDAlignButton { udLeft, udRight };
enum TUDOrientation { udHorizontal, udVertical };

class TUpDown : public TWinControl {
 public:
  explicit TUpDown(TComponent* AOwner);
  int Min() const { return FMin; }
  void SetMin(int Value);
  int Max() const { return FMax; }
  void SetMax(int Value);
  // Setting Position in code fires no event; clicks fire OnChanging and OnClick.
  int Position();
  void SetPosition(int Value);
  int Increment() const { return FIncrement; }
  void SetIncrement(int Value);
  // The edit (or other control) that shows the position; the up-down sits beside it.
  TWinControl* Associate() const { return FAssociate; }
  void SetAssociate(TWinControl* Value);
  TUDAlignButton AlignButton() const { return FAlignButton; }
  void SetAlignButton(TUDAlignButton Value);
  TUDOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TUDOrientation Value);
  bool Wrap() const { return FWrap; }
  void SetWrap(bool Value);
  bool ArrowKeys() const { return FArrowKeys; }
  void SetArrowKeys(bool Value);
  bool Thousands() const { return FThousands; }
  void SetThousands(bool Value);

  TEventOf<TUDBtnType /*Button*/> OnClick;
  // AllowChange is a reference, so what the handler writes to it is seen by the code that fired
  // the event.
  TEventOf<bool& /*AllowChange*/> OnChanging;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateHandleDone() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void WndProc(TMessage& Message) override;

 private:
  int FMin = 0;
  int FMax = 100;
  int FPosition = 0;
  int FIncrement = 1;
  // A plain pointer that is null until a control is associated, so test it before use.
  // Notification is the hook that tells of a component being removed, as TCustomLabel uses it for
  // its FFocusControl.
  TWinControl* FAssociate = nullptr;
  TUDAlignButton FAlignButton = udRight;
  TUDOrientation FOrientation = udVertical;
  bool FWrap = false;
  bool FArrowKeys = true;
  bool FThousands = true;
};

enum TScrollBarKind { sbHorizontal, sbVertical };
enum TScrollCode { scLineUp, scLineDown, scPageUp, scPageDown, scPosition, scTrack, scTop, scBottom, scEndScroll };

// A stand-alone scroll bar over the layer's "SCROLLBAR" class.
class TScrollBar : public TWinControl {
 public:
  explicit TScrollBar(TComponent* AOwner);
  TScrollBarKind Kind() const { return FKind; }
  void SetKind(TScrollBarKind Value);
  int Min() const { return FMin; }
  // The range and position setters all pass through SetParams, which sees the three values
  // together. On a new bar SetMax(50) becomes SetParams(0, 0, 50).
  void SetMin(int Value) { SetParams(FPosition, Value, FMax); }
  int Max() const { return FMax; }
  void SetMax(int Value) { SetParams(FPosition, FMin, Value); }
  // Setting Position in code fires OnChange too.
  int Position() const { return FPosition; }
  void SetPosition(int Value) { SetParams(Value, FMin, FMax); }
  int PageSize() const { return FPageSize; }
  void SetPageSize(int Value);
  // The two step sizes are public fields without setters, so assigning them runs no code and
  // reaches no window by itself.
  int SmallChange = 1;
  int LargeChange = 1;
  // Mind the argument order: the position comes first, then the minimum and the maximum. All three
  // are ints, so the compiler can't catch a swap.
  void SetParams(int APosition, int AMin, int AMax);

  TNotifyEvent OnChange;
  // Before a user's scroll takes effect; the handler may change ScrollPos.
  TEventOf<TScrollCode /*ScrollCode*/, int& /*ScrollPos*/> OnScroll;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateHandleDone() override;
  void WndProc(TMessage& Message) override;

 private:
  void UpdateBar();
  TScrollBarKind FKind = sbHorizontal;
  int FMin = 0;
  int FMax = 100;
  int FPosition = 0;
  int FPageSize = 0;
};

void RegisterRangeControlsClasses();
