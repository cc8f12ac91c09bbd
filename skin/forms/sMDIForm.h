#pragma once
// The MDI support of a skinned MDI main form: the skinned handler of the
// form's MDI client window, and the clicks of the maximised child's buttons
// in the form's menu line, which act on the active child.

#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "skin/controls/acMDIWnd.h"

class TsSkinProvider;

class TsMDIForm : public TPersistent {
 public:
  // AOwner is the provider of the MDI form; the form's window is made now.
  explicit TsMDIForm(TsSkinProvider* AOwner);
  ~TsMDIForm() override;
  // Skins the client window once (not at design time).
  void ConnectToClient();
  // The client's handler made afresh while the provider's record is skinned.
  void RefreshMDIScrolls();
  void DestroyScrolls();
  TMenuItem* MakeChildIconItem() { return nullptr; }
  void CloseClick(TObject* Sender);
  void MinClick(TObject* Sender);
  void RestoreClick(TObject* Sender);
  // The provider repaints its menu line: answers whether the provider (with this object) lives.
  [[nodiscard]] bool UpdateMDIIconItem();

  TCustomForm* FForm = nullptr;
  TacHandlerPtr<TacMDIWnd> ListSW;
  TsSkinProvider* SkinProvider = nullptr;

 private:
  void CommandToActiveChild(WPARAM Command);
};

// The provider of a skinned MDI form serves the MDI client handler (installed once).
void InstallMDIProviderServices();
