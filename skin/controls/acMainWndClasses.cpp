// The handler class of each kind of control the skin manager lists by class
// name, and the factory of each handler class a dialog's child may get.

#include "skin/controls/acContainerWnd.h"
#include "skin/controls/acEditWnd.h"
#include "skin/controls/acGridTreeWnd.h"
#include "skin/controls/acComboWnd.h"
#include "skin/controls/acListViewWnd.h"
#include "skin/controls/acMDIWnd.h"
#include "skin/controls/acMainWnd.h"
#include "skin/controls/acBtnWnd.h"
#include "skin/controls/acCheckBoxWnd.h"
#include "skin/controls/acSBWnd.h"
#include "skin/controls/acSpinWnd.h"
#include "skin/controls/acStatusBarWnd.h"
#include "skin/controls/acTabControlWnd.h"
#include "skin/controls/acTrackWnd.h"
#include "skin/controls/acToolBarWnd.h"

// The size is fixed by kThirdPartyKinds: an entry too many does not compile, while a missing one
// leaves a value-initialised entry at the end, so entries and that constant change together.
// TacEditWnd stands here twice, so a class name does not lead back to a single position.
const std::array<TacHandlerClass, kThirdPartyKinds> ThirdPartyHandlerClasses{{
    {"TacEditWnd", MakeHandlerOf<TacEditWnd>},
    {"TacButtonWnd", MakeHandlerOf<TacButtonWnd>},
    {"TacBitBtnWnd", MakeHandlerOf<TacBitBtnWnd>},
    {"TacCheckBoxWnd", MakeHandlerOf<TacCheckBoxWnd>},
    {"TacComboBoxWnd", MakeHandlerOf<TacComboBoxWnd>},
    {"TacGridWnd", MakeHandlerOf<TacGridWnd>},
    {"TacGroupBoxWnd", MakeHandlerOf<TacGroupBoxWnd>},
    {"TacListViewWnd", MakeHandlerOf<TacListViewWnd>},
    {"TacPanelWnd", MakeHandlerOf<TacPanelWnd>},
    {"TacTreeViewWnd", MakeHandlerOf<TacTreeViewWnd>},
    {"TacWWComboBoxWnd", MakeHandlerOf<TacWWComboBoxWnd>},
    {"TacGridEhWnd", MakeHandlerOf<TacGridEhWnd>},
    {"TacVirtualTreeViewWnd", MakeHandlerOf<TacVirtualTreeViewWnd>},
    {"TacPageControlWnd", MakeHandlerOf<TacPageControlWnd>},
    {"TacTabControlWnd", MakeHandlerOf<TacTabControlWnd>},
    {"TacToolBarVCLWnd", MakeHandlerOf<TacToolBarVCLWnd>},
    {"TacStatusBarWnd", MakeHandlerOf<TacStatusBarWnd>},
    {"TacEditWnd", MakeHandlerOf<TacEditWnd>},  // a windowed control listed with the speed buttons
    {"TacScrollBoxWnd", MakeHandlerOf<TacScrollBoxWnd>},
    {"TacSpinWnd", MakeHandlerOf<TacSpinWnd>},
    {"TacSBWnd", MakeHandlerOf<TacSBWnd>},
    {"TacStaticTextWnd", MakeHandlerOf<TacStaticTextWnd>},
    {"TacNativePaint", MakeHandlerOf<TacNativePaint>},
}};

// ---- Children of standard dialogs ----

#include <cstring>

#include "platform/win/CommCtrl.h"
#include "platform/win/Controls.h"
#include "skin/controls/acStaticWnd.h"

// Maps a child window's class name, style bits, visibility and height to a handler class name, a
// skin section and dc flags. Names are compared exactly with lower-case text, so C must already be
// in lower case. The tests run from top to bottom and the first one that returns decides; a window
// that no rule covers gets C_{}. HandlerFactoryOf turns the chosen class name into a factory.
TacDlgCtrlChoice ChooseDialogControlHandler(const String& C, DWORD S, DWORD ExStyle, bool Visible, int Height) {
  using C_ = TacDlgCtrlChoice;
  if (C == "static") {
    // These are bit tests, not comparisons of the whole type: types 3, 7, 0x0B and 0x0F, for
    // example, all give 3 under the mask 3, and 0x0E passes the second test. They come first, so
    // 0x0F is settled here although it would also match the 0x0D mask of the next test.
    if ((S & 3) == 3 || (S & 0x0E) == 0x0E)
      return (ExStyle & WS_EX_STATICEDGE) ? C_{"TacEdgeWnd", "EDIT", 0} : C_{"TacIconWnd", "", 0};
    if ((S & 0x0D) == 0x0D || (S & 0x1F) == 5 || (S & 0x1F) == 6) return C_{};
    return C_{"TacStaticWnd", "", 0};
  }
  if (C == "#32770" || C == "shbrowseforfolder") return C_{"TacTransPanelWnd", "", 0};
  if (C == "tpanel") return C_{"TacPanelWnd", "TRANSPARENT", 0};
  if (C == "tsilentpaintpanel") return C_{"TacPanelWnd", "GROUPBOX", 0};
  if (C == "edit")
    return Visible ? C_{"TacEditWnd", "EDIT", dcRepaintFromCache | dcDlgMode | dcAllowPaint} : C_{nullptr, "", dcAllowPaint};
  // A plain button whose bits hold all of 0x0B, as BS_OWNERDRAW does, skips this block, matches no
  // later name and ends with C_{}. A tbutton gets in whatever its style is.
  if ((C == "button" && (S & 0x0B) != 0x0B) || C == "tbutton") {
    switch (S & 0x0F) {
      case BS_CHECKBOX: case BS_AUTOCHECKBOX: case BS_RADIOBUTTON: case BS_3STATE: case BS_AUTO3STATE:
      case BS_AUTORADIOBUTTON:
        return C_{"TacCheckBoxWnd", "", 0};
      case BS_GROUPBOX: return C_{"TacGroupBoxWnd", "GROUPBOX", 0};
      // The value 15 arrives here from a tbutton only: 15 & 0x0B is 0x0B, which keeps a plain
      // button out above.
      case 12: case 13: case 14: case 15: return C_{"TacSplitBtnWnd", "", 0};
      default: return C_{"TacBtnWnd", "", 0};
    }
  }
  if (C == "combobox") return C_{"TacComboBoxWnd", "COMBOBOX", dcRepaintFromCache | dcDlgMode | dcAllowPaint};
  if (C == "combolbox") return C_{"TacEditWnd", "COMBOBOX", dcAllowPaint};
  if (C == "comboboxex32") return C_{"TacComboBoxWnd", "COMBOBOX", dcAllowPaint};
  // A size grip is the one scroll bar control that gets a handler; the others get the empty
  // choice.
  if (C == "scrollbar") return (S & SBS_SIZEGRIP) ? C_{"TacSizerWnd", "", 0} : C_{};
  if (C == "systabcontrol32") return (S & TCS_OWNERDRAWFIXED) ? C_{} : C_{"TacTabControlWnd", "PAGECONTROL", 0};
  if (C == "syslistview32") return C_{"TacListViewWnd", "EDIT", dcDlgMode};
  if (C == "msctls_updown32") return C_{"TacSpinWnd", "SPEEDBUTTON_SMALL", dcSpinOffset};
  if (C == "msctls_trackbar32") return C_{"TacTrackWnd", "TRACKBAR", 0};
  if (C == "listbox") return C_{"TacEditWnd", "EDIT", dcDlgMode | dcAllowPaint};
  if (C == "link window" || C == "syslink") return C_{"TacLinkWnd", "", 0};
  if (C == "toolbarwindow32") return C_{"TacToolBarWnd", (S & 0x200) ? "BAR" : "TRANSPARENT", 0};
  // A hidden window of these classes gets the empty choice, so the answer depends on when the
  // child is looked at.
  for (const char* box : {"rebarwindow32", "msctls_progress32", "universalsearchband", "address band root", "workerw",
                          "search box", "travelband", "breadcrumb parent"})
    if (C == box) return Visible ? C_{"TacContainerWnd", "", 0} : C_{};
  if (C == "directuihwnd" && Height == 24) return C_{"TacSearchWnd", "", 0};
  return C_{};
}

// Finds a factory by the text of its class name. Each name that ChooseDialogControlHandler answers
// with needs an entry here, because an absent one gives nullptr at run time and no error while
// compiling.
TacHandlerFactory HandlerFactoryOf(const char* Name) {
  static const std::pair<const char*, TacHandlerFactory> kFactories[] = {
      {"TacMDIWnd", MakeHandlerOf<TacMDIWnd>},
      {"TacEdgeWnd", MakeHandlerOf<TacEdgeWnd>},         {"TacIconWnd", MakeHandlerOf<TacIconWnd>},
      {"TacStaticWnd", MakeHandlerOf<TacStaticWnd>},     {"TacEditWnd", MakeHandlerOf<TacEditWnd>},
      {"TacCheckBoxWnd", MakeHandlerOf<TacCheckBoxWnd>}, {"TacGroupBoxWnd", MakeHandlerOf<TacGroupBoxWnd>},
      {"TacSplitBtnWnd", MakeHandlerOf<TacSplitBtnWnd>}, {"TacBtnWnd", MakeHandlerOf<TacBtnWnd>},
      {"TacSpinWnd", MakeHandlerOf<TacSpinWnd>},         {"TacLinkWnd", MakeHandlerOf<TacLinkWnd>},
      {"TacContainerWnd", MakeHandlerOf<TacContainerWnd>}, {"TacSearchWnd", MakeHandlerOf<TacSearchWnd>},
      {"TacComboBoxWnd", MakeHandlerOf<TacComboBoxWnd>},   {"TacListViewWnd", MakeHandlerOf<TacListViewWnd>},
      {"TacTabControlWnd", MakeHandlerOf<TacTabControlWnd>}, {"TacTrackWnd", MakeHandlerOf<TacTrackWnd>},
      {"TacPanelWnd", MakeHandlerOf<TacPanelWnd>},         {"TacTransPanelWnd", MakeHandlerOf<TacTransPanelWnd>},
      {"TacSizerWnd", MakeHandlerOf<TacSizerWnd>},         {"TacToolBarWnd", MakeHandlerOf<TacToolBarWnd>},
  };
  // The choice for a hidden edit carries a null name, and strcmp must not be given one.
  if (!Name) return nullptr;
  // The text is compared, not the pointers, since equal literals in different places need not
  // share an address.
  for (const auto& [n, f] : kFactories)
    if (std::strcmp(n, Name) == 0) return f;
  return nullptr;
}
