#pragma once
// The handler of a speed button, a control without a window of its own: it
// takes the button's WindowProc over, so every paint, mouse enter and leave
// and skin command reaches it first, and paints the whole button (section,
// border, caption, glyph, disabled fading) into the skin record's cache,
// copied to the paint DC at once. The record belongs to the handler's maker.
//
// Calling out (docs/architecture.md §3): an adapter's speed-button entry counts as live only while its link
// is in the button's WindowProc chain (InChain, skin/core/acProcChain.h): when a program's write-back drops
// the link, the next walk takes the button again. Forward answers [[nodiscard]] false when the message freed
// the handler.

#include <memory>

#include "platform/rtl/FreeWatch.h"
#include "platform/vcl/Buttons.h"
#include "skin/core/acManagerRef.h"
#include "skin/core/acProcChain.h"
#include "skin/core/sCommonData.h"

class TacSpeedButtonHandler {
 public:
  // Takes Btn over; the record gets SkinSection when it has none. ASkinManager
  // nullptr: the record's manager. Repaint is not used.
  TacSpeedButtonHandler(TControl* Btn, TsCommonData* ASkinData, const TacSkinRecords* ASkinManager,
                        const String& SkinSection, bool Repaint);
  // Takes the handler's link off the button's WindowProc, when the button still exists.
  ~TacSpeedButtonHandler();
  TacSpeedButtonHandler(const TacSpeedButtonHandler&) = delete;
  TacSpeedButtonHandler& operator=(const TacSpeedButtonHandler&) = delete;

  // Runs Message on through the button's procedure (Result set), which runs the program's code: false when
  // that freed this handler (with the adapter, the form's provider or the form), which then touches nothing.
  [[nodiscard]] bool Forward(TMessage& Message);
  void acWndProc(TMessage& Message);

  String Caption() const;
  int GlyphWidth() const;
  int GlyphHeight() const;
  // 2 while down or exclusive, else the record's (1 hot, 0 normal).
  int CurrentState() const;
  TSize TextRectSize();
  TRect ImgRect();
  TRect CaptionRect();
  void PrepareCache();

  TControl* Ctrl = nullptr;
  bool Destroyed = false;  // the handler's link is off the button's WindowProc
  TacProcHook WndHook;     // the handler's link on the button's procedure chain
  TsCommonData* SkinData = nullptr;  // borrowed
  TacManagerRef SkinManager;         // borrowed

 private:
  TSpeedButton* Button() const { return dynamic_cast<TSpeedButton*>(Ctrl); }
  // Content moves by (1, 1) while pressed: always unskinned, by the option when skinned.
  bool Shifted() const;
  void GiveBack();
  void DrawCaption();
  void DrawGlyph();
  void DoDrawText(const TRect& R, UINT Flags);
  void AC_WMPaint(TMessage& Message);
  void Repaint();
  std::unique_ptr<TFreeWatch> FWatch;  // forgets the button when it is freed
};
