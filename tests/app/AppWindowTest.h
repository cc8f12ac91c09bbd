#pragma once
// What the application's window tests share: a headless window layer with
// the English texts and the picture classes registered, every form freed
// after each test, and the controls of a definition by name.

#include "app/Locale.h"
#include "app/mo_en.h"
#include "imaging/acPNG.h"
#include "imaging/dxGDIPlusAPI.h"
#include "imaging/dxGDIPlusClasses.h"
#include "tests/platform_win/WinTestUtil.h"

template <class T>
T& Named(TComponent* Root, const char* Name) {
  auto* c = dynamic_cast<T*>(Root->FindComponent(Name));
  if (!c) throw Exception(String("no control ") + Name);
  return *c;
}

class AppWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ClearLocales();
    RegisterEnglishLocale();
    // The windows' pictures: the PNG reader's class and the picture library's.
    acPNGInitialize();
#ifdef TARNWICK_PICTURE_LIBRARY
    dxSetGpLibraryName(TARNWICK_PICTURE_LIBRARY);
#endif
    dxGDIPlusClassesInitialize();
  }
  void TearDown() override {
    Application->DestroyComponents();
    dxGDIPlusClassesFinalize();
    acPNGFinalize();
    ClearLocales();
    WindowTest::TearDown();
  }
};
