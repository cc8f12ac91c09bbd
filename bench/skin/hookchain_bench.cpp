// Messages per second through a panel of a skinned form (the program's own skin) whose window
// procedure carries the library's hooks (a window handler and a popup's hold on the control) under
// eight more links, each of which passes the message on. Side by side in one run:
//   bare       the panel with nothing on its procedure;
//   hooks      the library's hooks alone;
//   copying    the eight links made as the chain made them before: a link object shared through a
//              reference-counted pointer and the wrapped procedure copied for each message, which
//              allocates wherever the wrapped procedure stands for another link;
//   chain      the eight links put on by TacProcHook, as every hook of the library is.
// Quiet, then with the other cores busy. Prints messages per second, the medians' ratio of chain
// to copying, and the load averages.

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "bench/BenchUtil.h"
#include "bench/skin/SkinBench.h"
#include "platform/vcl/ExtCtrls.h"
#include "skin/controls/acMainWnd.h"
#include "skin/core/acProcChain.h"
#include "skin/core/sSkinManager.h"
#include "skin/forms/sPopupController.h"
#include "skin/forms/sSkinProvider.h"

namespace {

constexpr int kLinks = 8;
constexpr int kMessages = 200000;  // per round
constexpr int kRounds = 9;
constexpr UINT kProbe = WM_APP + 21;

// A link as the chain made it before: every copy of its procedure shares the link, and a message
// runs through copies of the procedures it calls.
struct CopyingLink {
  TWndMethod Proc, Next;
};
struct CopyingProc {
  std::shared_ptr<CopyingLink> L;
  void operator()(TMessage& M) const {
    const std::shared_ptr<CopyingLink> link = L;
    const TWndMethod proc = link->Proc;
    proc(M);
  }
};
struct CopyingHook {
  std::shared_ptr<CopyingLink> L;
  void Hook(TWndMethod& Slot) {
    L = std::make_shared<CopyingLink>();
    L->Next = Slot;
    L->Proc = [l = L.get()](TMessage& M) {
      const TWndMethod next = l->Next;
      next(M);
    };
    Slot = CopyingProc{L};
  }
};

// The library's chain: each link's procedure passes the message on.
struct ChainHook {
  TacProcHook Hook;
  void On(TWndMethod& Slot) {
    Hook.Hook(Slot, [this](TMessage& M) { Hook.CallNext(M); });
  }
};

struct SkinnedPanel {
  TsSkinManager manager{nullptr};
  TForm form{Application};
  TForm popup{Application};
  TPanel* panel = nullptr;
  std::unique_ptr<TsSkinProvider> provider;
  TacHandlerPtr<> handler;
  std::unique_ptr<TsPopupController> popups;

  bool Start() {
    HeadlessBackend()->SetMonitors({TMonitorDesc{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}, true}});
    manager.SetSkinDirectory(TARNWICK_OWN_SKIN_DIR);
    manager.SetSkinName("Tarnwick");
    if (!manager.CommonSkinData.Active) return false;
    form.SetBounds(40, 40, 640, 480);
    panel = new TPanel(&form);
    panel->SetParent(&form);
    panel->SetBounds(10, 10, 200, 100);
    popup.SetBorderStyle(bsNone);
    form.Show();
    provider = std::make_unique<TsSkinProvider>(&form);
    Application->ProcessMessages();
    return provider->SkinData()->Skinned();
  }
  void HookLibrary() {
    TacSkinParams p;
    p.Control = panel;
    p.SkinSection = "PANEL";
    handler = CreateWndHandler<TacMainWnd>(panel->Handle(), nullptr, &manager, p, false);
    popups = std::make_unique<TsPopupController>(nullptr);
    popups->RegisterForm(&popup, panel);
  }
  ~SkinnedPanel() {
    popups.reset();
    handler.reset();
    provider.reset();
  }
};

double MessagesPerSecond(TControl* C) {
  const double s = bench::Time([C] {
    for (int i = 0; i < kMessages; ++i) C->Perform(kProbe, 0, 0);
  });
  return kMessages / s;
}

enum Layout { Bare, Hooks, Copying, Chain, kLayouts };
const char* const kNames[kLayouts] = {"bare", "hooks", "copying", "chain"};

void Measure(const char* phase) {
  bench::PrintLoad(phase);
  std::vector<double> figures[kLayouts];
  for (int round = 0; round < kRounds; ++round)
    for (int layout = 0; layout < kLayouts; ++layout) {
      SkinnedPanel f;
      if (!f.Start()) bench::Die("the skinned form is not as measured (the program's own skin missing)");
      std::vector<std::unique_ptr<CopyingHook>> copying;
      std::vector<std::unique_ptr<ChainHook>> chain;
      if (layout != Bare) f.HookLibrary();
      const TWndMethod below = f.panel->WindowProc;
      for (int i = 0; i < kLinks && layout == Copying; ++i) {
        copying.push_back(std::make_unique<CopyingHook>());
        copying.back()->Hook(f.panel->WindowProc);
      }
      for (int i = 0; i < kLinks && layout == Chain; ++i) {
        chain.push_back(std::make_unique<ChainHook>());
        chain.back()->On(f.panel->WindowProc);
      }
      figures[layout].push_back(MessagesPerSecond(f.panel));
      // Links go top first, so that each lets go of a chain that still stands.
      while (!chain.empty()) {
        chain.back()->Hook.Unhook(&f.panel->WindowProc);
        chain.pop_back();
      }
      if (!copying.empty()) f.panel->WindowProc = below;  // as a program takes its procedure off
      copying.clear();
    }
  for (int layout = 0; layout < kLayouts; ++layout) {
    const bench::TSpread s = bench::Spread(figures[layout]);
    std::printf("  %-8s messages/s: min %.0f median %.0f\n", kNames[layout], s.Min, s.Median);
  }
  std::printf("  chain/copying (medians): %.2f\n",
              bench::Spread(figures[Chain]).Median / bench::Spread(figures[Copying]).Median);
}

}  // namespace

int main() {
  StartWindowLayer();
  std::printf("%d links over the library's hooks, %d messages a round, %d rounds\n", kLinks, kMessages, kRounds);
  Measure("quiet");
  {
    const bench::TBusyMachine busy;
    std::printf("%zu other cores busy\n", busy.Threads());
    Measure("busy");
  }
  bench::PrintLoad("after");
}
