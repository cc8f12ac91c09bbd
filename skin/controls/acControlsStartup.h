#pragma once
// The start-up of the control-skinning units, run by the program right after
// the engine core's units (InitSkinUnits) and before its first form, in this
// order: the handlers' late-bound scroll-bar services, the hints' default
// template, then the small units (system captions, edit-button glyphs, the
// date format, the calendar's caption, the shell's desktop and pictures, the
// pipette cursor with the custom colours, the message box). Clean-up runs in
// reverse.

#include <memory>
#include <vector>

#include "platform/rtl/Classes.h"

#include "skin/core/acAlphaImageList.h"

// A second call does nothing until the matching DoneControlUnits.
void InitControlUnits();
void DoneControlUnits();
// The units started, in order (empty after clean-up).
const std::vector<String>& ControlUnitsStarted();

// Scroll-bar services bound at start-up; nullptr where the layer lacks one.
struct TacScrollBindings {
  void* GetScrollBarInfo = nullptr;
  void* InitializeFlatSB = nullptr;
  void* UninitializeFlatSB = nullptr;
};
inline TacScrollBindings ScrollBindings;

// The captions unit's two texts of the system library (none here: empty).
inline String SysCaptionA, SysCaptionB;
// The edit buttons' glyphs: "SF", "SR", "SD", "SE", "SC", each 32 x 16 in the list.
inline std::unique_ptr<TsAlphaImageList> EditButtonGlyphs;
// The pipette cursor's place in the screen's cursor table.
inline constexpr int crPipette = -50;
