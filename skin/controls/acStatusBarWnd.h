#pragma once
// The handler of a status bar: the bar's section, each part's frame (or
// dividers between parts), the parts' texts, owner-drawn panels and the size
// grip, built in the record's cache on every erase and copied to the window
// at once. Parts come from the bar's window; texts, alignments, the font and
// owner drawing from the framework's status bar when it is one.

#include "skin/controls/acMainWnd.h"

class TStatusBar;

class TacStatusBarWnd : public TacMainWnd {
 public:
  void acWndProc(TMessage& Message) override;

  bool SimplePanel();
  int PartsCount();
  String PartText(int Index);
  TRect PartRect(int Index);
  // Builds the bar in the record's cache. An owner-drawn panel runs the program's drawing (OnDrawPanel), which
  // may free the bar, its form, the provider or the skin with this handler: this and the steps below answer
  // whether the handler, its record and the bar still live (TCallOutWatch).
  [[nodiscard]] bool PrepareCache();

  TStatusBar* StatusBar = nullptr;  // the owner control when it is a framework status bar

 protected:
  [[nodiscard]] bool AfterCreation() override;
  [[nodiscard]] bool PaintPanels();
  void PaintGrip();
  [[nodiscard]] bool DrawPanel(int Index, TRect Rect);
  [[nodiscard]] bool InternalDrawPanel(int Index, const TRect& Rect);
  void DoDrawText(const String& Text, const TRect& Rect, UINT Flags);
  [[nodiscard]] bool WMPaint(HDC aDC);
  [[nodiscard]] bool WMNCPaint(HDC aDC);
  int BorderWidth();
};
