// A framework form that nobody placed a form skin provider on: the default
// manager's creation hook gives it one made at run time, with the global
// colour and the skinned menu off, and its frame comes out skinned.

#include <gtest/gtest.h>

#include "skin/controls/acHookProvider.h"
#include "skin/core/sMessages.h"
#include "tests/skin_forms/FramedFormSkin.h"

using namespace framedform;

namespace {

class HookedFormTest : public FormSkinTest {};

TsSkinProvider* ProviderOf(TForm& Form) {
  for (int i = 0; i < Form.ComponentCount(); ++i)
    if (auto* sp = dynamic_cast<TsSkinProvider*>(Form.Components(i))) return sp;
  return nullptr;
}

TEST_F(HookedFormTest, ActivatedFormGetsARunTimeProviderAndASkinnedFrame) {
  manager->SetSkinningRules(TacSkinningRules{srStdForms, srStdDialogs, srThirdParty});
  TForm form(nullptr);
  form.SetBorderIcons({biSystemMenu, biMinimize, biMaximize});
  Show(form);
  TsSkinProvider* sp = ProviderOf(form);
  ASSERT_NE(sp, nullptr);
  EXPECT_FALSE(sp->UseGlobalColor());
  EXPECT_FALSE(sp->MakeSkinMenu);
  EXPECT_EQ(reinterpret_cast<TObject*>(SendSkinCommand(form.Handle(), SKC_GETPROVIDER)), static_cast<TObject*>(sp));
  RedrawWindow(form.Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  Application->ProcessMessages();
  EXPECT_TRUE(sp->SkinData()->Skinned());
  // The skin's frame: the title's colour under the caption, no caption buttons of the layer.
  EXPECT_FALSE(GetWindowLongPtrW(form.Handle(), GWL_STYLE) & WS_SYSMENU);
  EXPECT_EQ(At(form, form.Width() / 2, GetSystemMetrics(SM_CYFRAME) + 4), ColorToRGB(kTitleColor));

  // A form with the skip bit in its tag is left alone.
  TForm plain(nullptr);
  plain.Tag = SkipSkinTag;
  Show(plain);
  EXPECT_EQ(ProviderOf(plain), nullptr);
}

}  // namespace
