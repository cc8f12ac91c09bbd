// A message on its way through stacked hooks of the library and a program's own procedures
// allocates nothing. The program counts every allocation made on its thread, which is why it is
// a program of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "platform/vcl/ExtCtrls.h"
#include "skin/controls/acMainWnd.h"
#include "skin/forms/sPopupController.h"
#include "skin/forms/sSkinProvider.h"
#include "tests/skin_forms/FramedFormSkin.h"

namespace {
thread_local long tAllocations = 0;
}  // namespace

void* operator new(std::size_t Size) {
  ++tAllocations;
  if (void* p = std::malloc(Size ? Size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept {
  ++tAllocations;
  return std::malloc(Size ? Size : 1);
}
void operator delete(void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }
void operator delete(void* P, const std::nothrow_t&) noexcept { std::free(P); }

namespace {

constexpr UINT kProbe = WM_APP + 17;  // a message none of the hooks answers

// A program's own procedure over a control's, taken off by writing back what it found.
struct ProgramProc {
  TControl* Target = nullptr;
  TWndMethod Saved;
  int Calls = 0;
  void Wrap(TControl* C) {
    Target = C;
    Saved = C->WindowProc;
    C->WindowProc = [this](TMessage& M) {
      Calls += M.Msg == kProbe;
      Saved(M);
    };
  }
  void Unwrap() { Target->WindowProc = std::move(Saved); }
};

// The allocations one probe makes on its way, and the probes that reached the bottom.
struct Sent {
  long Allocations;
  int Reached;
};

class MessageAllocationsTest : public FormSkinTest {};

TEST_F(MessageAllocationsTest, AMessageThroughStackedHooksAllocatesNothing) {
  TForm form(nullptr);
  Show(form);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(10, 10, 80, 24);
  TForm popup(nullptr);
  popup.SetBorderStyle(bsNone);
  Application->ProcessMessages();

  // What is under every hook: counts the probes that reach the bottom of each chain.
  int reachedPanel = 0, reachedForm = 0;
  panel->WindowProc = [&reachedPanel, own = panel->WindowProc](TMessage& M) {
    reachedPanel += M.Msg == kProbe;
    own(M);
  };
  form.WindowProc = [&reachedForm, own = form.WindowProc](TMessage& M) {
    reachedForm += M.Msg == kProbe;
    own(M);
  };
  const auto send = [](TControl* C, const int& Reached) {
    const int before = Reached;
    const long start = tAllocations;
    C->Perform(kProbe, 0, 0);
    return Sent{tAllocations - start, Reached - before};
  };
  ASSERT_EQ(send(panel, reachedPanel).Allocations, 0) << "the bare controls allocate on their own";

  // The panel: a window handler, a program's procedure, a popup's hold on the control (which takes a
  // handle on its chain for each message), another program's procedure; then the window handler
  // lets go under the program's procedures and its link stays in the chain, passing on.
  TacSkinParams p;
  p.Control = panel;
  p.SkinSection = "FORM";
  auto handler = CreateWndHandler<TacMainWnd>(panel->Handle(), nullptr, manager.get(), p, false);
  ProgramProc inner, outer;
  inner.Wrap(panel);
  TsPopupController ctl(nullptr);
  ctl.RegisterForm(&popup, panel);
  outer.Wrap(panel);
  // The form: a skin provider and a program's procedure over it.
  auto provider = std::make_unique<TsSkinProvider>(&form);
  ProgramProc formProc;
  formProc.Wrap(&form);
  Application->ProcessMessages();

  struct Case {
    const char* what;
    TControl* target;
    const int* reached;
  };
  const auto check = [&](const char* Stage) {
    for (const Case& c : {Case{"panel", panel, &reachedPanel}, Case{"form", &form, &reachedForm}}) {
      SCOPED_TRACE(testing::Message() << Stage << ", " << c.what);
      const Sent s = send(c.target, *c.reached);
      EXPECT_EQ(s.Reached, 1);
      EXPECT_EQ(s.Allocations, 0);
    }
  };
  check("every hook on");
  handler.reset();
  check("the window handler let go under the program's procedures");
  EXPECT_EQ(inner.Calls, 2);
  EXPECT_EQ(outer.Calls, 2);

  outer.Unwrap();
  formProc.Unwrap();
  ctl.KillAllForms();
  provider.reset();
  inner.Unwrap();
  Application->ProcessMessages();
}

}  // namespace
