#pragma once
// The frame adapter: a component dropped on a frame that skins the frame's
// background from its skin section (the skin's "TRANSPARENT" unless
// SkinSection names another) and gives the frame's children the background
// they ask for, wherever the frame is placed.
//
// Calling out (docs/architecture.md §3): CallOld and Resized answer [[nodiscard]] whether the adapter still lives.

#include <memory>

#include "platform/vcl/ExtCtrls.h"
#include "skin/controls/acMainWnd.h"
#include "skin/core/acProcChain.h"
#include "skin/core/sCommonData.h"

class TacScrollWnd;

class TsFrameAdapter : public TComponent {
 public:
  // Only on a frame: any other owner raises "TsFrameAdapter adapter must be placed on the handled frame".
  explicit TsFrameAdapter(TComponent* AOwner);
  ~TsFrameAdapter() override;
  void Loaded();

  TsScrollWndData* SkinData() const { return FCommonData.get(); }
  void NewWndProc(TMessage& Message);
  // The frame's section painted over its parent's background into the cache; false when that is not ready.
  bool PrepareCache();
  // The children's paints may free the frame, and this adapter with it: a caller that goes on watches.
  void PaintFrame(HDC DC);

  TCustomFrame* Frame = nullptr;
  TacProcHook FrameHook;  // the adapter's link on the frame's procedure chain, unless a record answered for it
  // The frame's skinned scroll bars while it is skinned.
  TacHandlerPtr<TacScrollWnd> ListSW;

 private:
  // False when the adapter was freed meanwhile (platform/rtl/FreeWatch.h).
  [[nodiscard]] bool CallOld(TMessage& Message) { return FrameHook.CallNext(Message); }
  bool SkinCommand(TMessage& Message);
  // The frame's popup menus drawn skinned while the manager skins popups.
  void HookPopupMenus();
  // At design time the frame's parent takes Color (not inside "TWinControlForm").
  void SetDesignParentColor(TColor Color);
  TColor BgColor();
  // The manager's rules let the form's adapter take the frame's windowed children.
  bool ThirdPartyRule() const;
  // The frame's OnResize, after its background was rebuilt or printed; false when it freed the frame (and
  // with it this adapter).
  [[nodiscard]] bool Resized();
  std::unique_ptr<TsScrollWndData> FCommonData;
  bool FReplaced = false;
};
