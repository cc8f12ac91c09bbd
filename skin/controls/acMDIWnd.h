#pragma once
// The MDI client window of a skinned MDI form: its area shows the part of the
// form's skinned image that lies behind it, its client edge comes from the
// same image, its scroll bars are the skinned ones, and arranging the
// children keeps the form's menu line and system menu up to date.
//
// The form's provider lives in the forms library, which fills in
// MDIProviderServices when an MDI form is skinned; without it the handler
// paints from its record alone and leaves the form alone.
//
// Calling out (docs/architecture.md §3): PaintMDIArea answers [[nodiscard]] whether its handler lives: a
// provider that lives may have let the handler go meanwhile (the skin switched off, the manager freed, while
// the provider paints its picture).

#include <functional>

#include "platform/vcl/Forms.h"
#include "skin/controls/acEditWnd.h"

// What the handler asks of the MDI form's provider (a TsSkinProvider, as TObject).
struct TacMDIProviderServices {
  // The provider of the application's MDI form, or nullptr.
  std::function<TObject*()> Active;
  // The provider renders the form's image when it has none or it is stale.
  // False when the form's OnPaint freed the provider.
  std::function<bool(TObject* Provider)> PaintAll;
  // A form animation runs: the client neither paints nor erases.
  std::function<bool(TObject* Provider)> Animating;
  // Where the form's window corner lies in the provider's image (an extended-border window shifts it),
  // and whether such a window exists.
  std::function<TPoint(TObject* Provider)> ImageOffset;
  std::function<bool(TObject* Provider)> HasBorderForm;
  // The children were tiled or cascaded: the menu line, icon item and system menu follow.
  std::function<void(TObject* Provider)> Arranged;
  // The frame's menu was replaced.
  std::function<void(TObject* Provider)> MenuSet;
  // The frame's non-client area is painted again; false when the form's OnPaint freed the provider.
  std::function<bool(TObject* Provider)> UpdateNonClient;
  // The background of the form's record is stale.
  std::function<void(TObject* Provider)> BackgroundChanged;
};
extern TacMDIProviderServices MDIProviderServices;

// Pixels the client scrolls per position of its bars.
constexpr int kMDIScrollUnit = 8;

class TacMDIWnd : public TacBaseWnd {
 public:
  void acWndProc(TMessage& Message) override;
  // With a maximised active child, the form paints its background under its graphic controls.
  void UpdateGraphControls();
  // The form answers for its client: the MDI client's own client lies further in.
  TPoint BarBackgroundOffset() const override;

  TForm* FForm = nullptr;
  TObject* SkinProvider = nullptr;
  TsCommonData* MDISkinData = nullptr;

 protected:
  void BeforeDestruction() override;

 private:
  // The client's place in the provider's image (window rectangle relative to the form's).
  TRect ImageRect() const;
  bool ChildMaximized() const;
  bool Animating() const;
  // The form's picture of the MDI area into DC, made first when it is due. Making it runs the form's paint
  // code, which may let this handler go: false then, and the caller returns at once.
  [[nodiscard]] bool PaintMDIArea(HDC DC, bool NoEdge);
  void PaintClientEdge(HDC DC);
  void ScrollByThumb(TMessage& Message);
};
