// A skinned form of 100 standard controls under the program's own skin: 34
// buttons, 33 edits and 33 check boxes, each taken over by its handler through
// the form's adapter. One step invalidates the form with all its children and
// paints everything at once, as a skin change, a restore or an uncovering does.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/StdCtrls.h"
#include "platform/win/Backend.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/forms/sSkinProvider.h"
#include "bench/skin/SkinBench.h"

namespace {

struct SkinnedControls {
  TsSkinManager manager{nullptr};
  TForm form{Application};
  std::vector<TWinControl*> controls;

  bool Start() {
    manager.SetSkinDirectory(TARNWICK_OWN_SKIN_DIR);
    manager.SetSkinName("Tarnwick");
    if (!manager.CommonSkinData.Active) return false;
    manager.ThirdLists[0].SetText("TEdit");
    manager.ThirdLists[1].SetText("TButton");
    manager.ThirdLists[3].SetText("TCheckBox");
    form.SetBorderStyle(bsSizeable);
    form.SetBounds(20, 20, 1000, 700);
    form.SetCaption("Options");
    for (int i = 0; i < 100; ++i) {
      const int x = 10 + (i % 5) * 195, y = 10 + (i / 5) * 32;
      TWinControl* c = nullptr;
      const std::string caption = "Control " + std::to_string(i);
      switch (i % 3) {
        case 0: {
          auto* b = new TButton(&form);
          b->SetCaption(caption);
          c = b;
          break;
        }
        case 1: {
          auto* e = new TEdit(&form);
          e->SetTextValue(caption);
          c = e;
          break;
        }
        default: {
          auto* k = new TCheckBox(&form);
          k->SetCaption(caption);
          k->SetChecked(i % 2 == 0);
          c = k;
        }
      }
      c->SetParent(&form);
      c->SetBounds(x, y, 180, 24);
      controls.push_back(c);
    }
    (new TsSkinProvider(&form))->Loaded();
    form.Show();
    SetActiveWindow(form.Handle());
    Application->ProcessMessages();
    for (TWinControl* c : controls)
      if (SendSkinCommand(c->Handle(), SKC_ISSKINNED) != 1) return false;
    return true;
  }
};

void RepaintFormOf100SkinnedControls(benchmark::State& state) {
  StartWindowLayer();
  SkinnedControls f;
  if (!f.Start()) {
    state.SkipWithError("the form's controls are not all skinned");
    return;
  }
  for (auto _ : state) {
    RedrawWindow(f.form.Handle(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
}
BENCHMARK(RepaintFormOf100SkinnedControls)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
