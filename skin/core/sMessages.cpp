/*
 * Carries skin commands and window messages between controls, windows and their skin records, and
 * supplies the backgrounds, colours and regions that painting needs from them. The senders reduce
 * a control or handle to one delivery path, and the broadcasts are built on those senders.
 * Incoming messages enter HandleCommonMessage, which passes WM_SKINCOMMAND on to
 * HandleCommonSkinCommand; a result of true ends the message there, false lets the control's own
 * handling go on. Questions about background, colour or state climb from child to parent through
 * the same commands until an opaque section or an unskinned control answers. Handlers can run
 * program code that frees the control or its record, so calls that may do so report it, and their
 * callers stop touching both.
 */
#include "skin/core/sMessages.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/rtl/FreeWatch.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/PixelRows.h"
#include "skin/core/acGlow.h"
#include "skin/core/acThdTimer.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sGraphUtils.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sSkinPaint.h"

using skin_detail::Ch;
using skin_detail::Pack;

namespace {

// A null component counts as not being destroyed, so callers can pass an owner that may be
// missing.
bool Destroying(const TComponent* C) { return C && (C->ComponentState() & csDestroying); }

template <class F>
void ForEachChildWindow(HWND Wnd, F&& Fn) {
  // The handles are gathered before Fn runs, so whatever Fn sends happens outside the enumeration.
  // EnumChildWindows reports descendants at all depths; a caller that wants direct children has to
  // filter them.
  std::vector<HWND> list;
  EnumChildWindows(
      Wnd,
      [](HWND w, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
        return TRUE;
      },
      LPARAM(&list));
  for (HWND w : list) Fn(w);
}

// Channel by channel S + W * (P - S) >> 8: the colour the painters make when
// W / 255 of the parent shows through.
TColor MixColorToward(TColor S, TColor P, int W) {
  using skin_detail::MixToward;
  // For one channel with S = 100, P = 200 and W = 127 the step is 127 * 100 >> 8 = 49, giving 149.
  const uint32_t s = uint32_t(S), p = uint32_t(P);
  return TColor(Pack(MixToward(Ch(s, 0), Ch(p, 0), W), MixToward(Ch(s, 1), Ch(p, 1), W),
                     MixToward(Ch(s, 2), Ch(p, 2), W), 0));
}

// Skin command 21 of a skinned owner control.
TColor BgColorForChildren(TsCommonData* Data) {
  // The section is indexed without a test, so the record must be skinned and have an owner;
  // SKC_GETBGCOLOR checks both before calling. With a skinned parent ControlBgColor sends that
  // same command upwards, so a chain of transparent sections is resolved level by level.
  TControl* c = Data->FOwnerControl;
  const TsGenState& st = Data->SkinManager()->gd[size_t(Data->SkinIndex)].Props[0];
  if (st.Transparency == 0) return st.Color;
  TColor parent;
  if (TWinControl* p = c->Parent()) {
    parent = p->HandleAllocated() && IsWindowSkinned(p->Handle()) ? ControlBgColor(p) : TColor(ColorToRGB(p->Color()));
  } else {
    // With no parent nothing can show through, so the control's own colour stands in for the mix.
    return TColor(ColorToRGB(c->Color()));
  }
  // Full transparency is answered before the mix because the mix does not quite reach the parent:
  // from 0 to 255 with weight 255 it gives 255 * 255 >> 8 = 254. A transparency of 50 gives weight
  // 127.
  if (st.Transparency == 100) return parent;
  // Weighted as the painters weigh a transparent section (T * 255 div 100), so
  // that children see the colour the parent paints.
  return MixColorToward(st.Color, parent, st.Transparency * 255 / 100);
}

// The count is read again in each round, so a command that removes a child cannot lead the index
// past the end. Children without a window handle are passed over by SendSkinCommandToControl.
void SendToChildren(TWinControl* Control, int Cmd, int Low, LPARAM LParam) {
  for (int i = 0; i < Control->ControlCount(); ++i) {
    TControl* ch = Control->Controls(i);
    if (Destroying(ch)) continue;
    SendSkinCommandToControl(ch, Cmd, LParam, Low);
  }
}

}  // namespace

TMessage MakeMessage(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT Result) {
  TMessage m;
  m.Msg = Msg;
  m.WParam = WParam;
  m.LParam = LParam;
  m.Result = Result;
  return m;
}

// ---- Sending ----

LRESULT SendSkinMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  // A window whose record has a WndProc gets the message by a direct call, other windows through
  // SendMessageW. After the direct call only the local m is read, because the handler may have
  // freed the record.
  if (TsCommonData* d = GetWndSkinData(Wnd); d && d->WndProc) {
    TMessage m = MakeMessage(Msg, WParam, LParam);
    d->WndProc(m);
    return m.Result;
  }
  return SendMessageW(Wnd, Msg, WParam, LParam);
}

LRESULT SendSkinCommand(HWND Wnd, int Cmd, LPARAM LParam) {
  return SendSkinMessage(Wnd, WM_SKINCOMMAND, SkinCommandWParam(Cmd), LParam);
}

LRESULT SendSkinCommandToControl(TControl* Control, int Cmd, LPARAM LParam, int Low) {
  if (!Control) return 0;
  auto* wc = dynamic_cast<TWinControl*>(Control);
  // Graphic controls have no window, so the command goes straight to Perform. For a window control
  // 0 can also mean that it was not asked, because it has no handle yet or is being destroyed.
  if (!wc) return Control->Perform(WM_SKINCOMMAND, SkinCommandWParam(Cmd, Low), LParam);
  if (Destroying(wc) || !wc->HandleAllocated()) return 0;
  return SendSkinMessage(wc->Handle(), WM_SKINCOMMAND, SkinCommandWParam(Cmd, Low), LParam);
}

LRESULT QuerySkinCommand(TControl* Control, int Cmd) { return SendSkinCommandToControl(Control, Cmd, 0); }

// Just the value 1 counts as yes; other non-zero answers, such as the -1 of a state query or a
// pointer, do not.
bool WindowAnswersCommand(HWND Wnd, int Cmd) { return SendSkinCommand(Wnd, Cmd, 0) == 1; }

void SendSetRedraw(HWND Wnd, bool On) { SendSkinMessage(Wnd, WM_SETREDRAW, On ? 1 : 0, 0); }

// ---- Broadcasting and repainting ----

void RefreshChildControls(TWinControl* Control) {
  // While an animation is set up or played the children wait for its end.
  if (!Control || (Control->ComponentState() & csDesigning) || FormAnimating) return;
  // Window children need a handle and must be showing, while graphic children are told in any
  // case. A skinned window child that is still marked as updating calls this function again from
  // its SKC_REFRESH handling, which is how the refresh goes down the tree.
  for (int i = 0; i < Control->ControlCount(); ++i) {
    TControl* ch = Control->Controls(i);
    if (Destroying(ch)) continue;
    if (auto* wc = dynamic_cast<TWinControl*>(ch)) {
      if (wc->HandleAllocated() && wc->Showing()) SendSkinCommand(wc->Handle(), SKC_REFRESH);
    } else {
      ch->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_REFRESH), 0);
    }
  }
}

// Works on plain window handles, so it also reaches child windows that belong to no control.
// Unlike RefreshChildControls it tests neither visibility nor a running animation.
void RefreshChildWindows(HWND Wnd) {
  for (HWND w = GetWindow(Wnd, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
    if (GetWindowLongPtrW(w, GWL_STYLE) & WS_CHILD) SendSkinCommand(w, SKC_REFRESH);
}

bool BroadcastToChildren(TWinControl* Control, TMessage& Message) {
  if (!Control) return true;
  // The list is copied before the first message because a handler may add, remove or reorder
  // children during the walk.
  std::vector<TControl*> children(size_t(Control->ControlCount()));
  for (size_t i = 0; i < children.size(); ++i) children[i] = Control->Controls(int(i));
  // A callback result of true ends the walk and false goes on to the next child. The walk itself
  // answers false when Control was freed on the way, and the caller must then leave Control alone.
  return Control->ForEachChildOf(children, [&Message](TControl* ch) {
    // Children after a destroyed one are not reached (kept as the walk always was).
    if (Destroying(ch)) return true;
    auto* wc = dynamic_cast<TWinControl*>(ch);
    // A child without a window handle gets the message through Perform, and its own children are
    // not visited from here.
    if (!wc || !wc->HandleAllocated()) {
      Message.Result = ch->Perform(Message.Msg, Message.WParam, Message.LParam);
      return false;
    }
    const TFreeWatch child(wc);
    // Each receiver overwrites Result, so the caller ends up with the answer of the last one
    // reached.
    Message.Result = SendSkinMessage(wc->Handle(), Message.Msg, Message.WParam, Message.LParam);
    // The watch is asked first because the message may have freed the child. Skinned children are
    // not entered: their own handling passes on commands such as SKC_SETSCALE, and entering them
    // here would deliver those twice. A child picked out by BroadcastSkipFilter still got the
    // message itself, but its children do not.
    if (!child.Gone() && !IsWindowSkinned(wc->Handle()) && !(BroadcastSkipFilter && BroadcastSkipFilter(wc)))
      (void)BroadcastToChildren(wc, Message);  // a child freed is passed over by this walk
    return false;
  });
}

void BroadcastToChildWindows(HWND Wnd, TMessage& Message) {
  ForEachChildWindow(Wnd, [&](HWND w) {
    // The enumeration also yields grandchildren, and this test keeps the direct children. The
    // parent is looked up just before sending, so a window moved elsewhere by an earlier message
    // is left out.
    if (GetParent(w) == Wnd) Message.Result = SendSkinMessage(w, Message.Msg, Message.WParam, Message.LParam);
  });
}

void NotifyParentForm(TControl* Control) {
  if (!Control || (Control->ComponentState() & (csLoading | csDestroying | csDesigning))) return;
  TCustomForm* f = Control->GetParentForm();
  // The control travels as a pointer in LParam, so the form has to use it during the call. A form
  // without a handle is not told.
  if (f && f->HandleAllocated()) SendSkinMessage(f->Handle(), WM_SKINCOMMAND, SkinCommandWParam(SKC_ADAPTCONTROL), LPARAM(Control));
}

void ForEachChildControl(TWinControl* Control, LPARAM Param, const std::function<void(TControl*, LPARAM)>& Proc) {
  if (!Control) return;
  for (int i = 0; i < Control->ControlCount(); ++i) {
    TControl* ch = Control->Controls(i);
    // Proc sees a control before that control's children do. It must not free ch, which is
    // examined again right after the call; children it adds below ch are still visited.
    Proc(ch, Param);
    if (auto* wc = dynamic_cast<TWinControl*>(ch)) ForEachChildControl(wc, Param, Proc);
  }
}

// ---- Colours and state of controls ----

TColor ControlBgColor(TControl* Control) {
  // clFuchsia is the key colour of the masks and serves here as the mark for "no colour".
  // CopyParentBg reads it that way in a fill colour.
  if (!Control) return clFuchsia;
  TColor c = IsControlSkinned(Control) ? TColor(SendSkinCommandToControl(Control, SKC_GETBGCOLOR, clFuchsia))
                                       : Control->Color();
  // System colours are turned into plain RGB so that callers can split the result into channels.
  return TColor(ColorToRGB(c));
}

TColor ControlBgColorOfWnd(HWND Wnd) {
  if (!Wnd) return clFuchsia;
  return TColor(ColorToRGB(TColor(SendSkinCommand(Wnd, SKC_GETBGCOLOR, clFuchsia))));
}

bool ControlIsPaintable(TControl* Control) {
  // A control without a parent, such as an ordinary top-level form, is answered with false even
  // when it is on the screen.
  if (!Control || !Control->Parent()) return false;
  if (auto* wc = dynamic_cast<TWinControl*>(Control); wc && !wc->HandleAllocated()) return false;
  if (Control->ComponentState() & (csLoading | csDestroying)) return false;
  return !Control->ControlState.Contains(csReadingState) && !Control->ControlState.Contains(csCreating);
}

bool IsPaintableGraphic(TControl* Control, HDC DC) {
  auto* g = dynamic_cast<TGraphicControl*>(Control);
  if (!g || !(g->Visible() || (g->ComponentState() & csDesigning)) || g->Width() <= 0 || g->Height() <= 0) return false;
  if (g->ControlStyle.Contains(csNoDesignVisible) || Destroying(g)) return false;
  // The rectangle is in the parent's client coordinates, so the origin of DC must lie at the
  // parent's client corner. A null DC leaves out the clip test, which PaintChildrenToDC uses to
  // collect its children.
  const RECT r{g->Left(), g->Top(), g->Left() + g->Width(), g->Top() + g->Height()};
  return !DC || RectVisible(DC, &r);
}

LRESULT ForwardStateQuery(TControl* Control, TacStateQuery& Query) {
  if (!Control) return 0;
  if (Control->Parent()) {
    Query.R.Left += Control->Left();
    Query.R.Right += Control->Left();
    Query.R.Top += Control->Top();
    Query.R.Bottom += Control->Top();
  }
  return SendSkinCommandToControl(Control, SKC_GETSTATESKIN, LPARAM(&Query));
}

// ---- The common skin command handler ----

bool HandleCommonSkinCommand(TMessage& Message, TsCommonData* Data) {
  // True means there is nothing left to do for the caller, and that includes a missing record or a
  // message that is no skin command. HandleCommonMessage, in contrast, answers false for a missing
  // record.
  if (!Data || Message.Msg != WM_SKINCOMMAND) return true;
  // Skin change broadcasts carry the manager concerned in LParam. Comparing it with the record's
  // own manager keeps a control out of the changes of another manager.
  const LPARAM own = LPARAM(Data->SkinManager());
  TControl* owner = Data->FOwnerControl;
  auto* wc = dynamic_cast<TWinControl*>(owner);
  switch (SkinCommandOf(Message)) {
    case SKC_SKINCHANGED:
      if (Message.LParam == own) {
        // The animation is stopped before the section is resolved again, so no timer step runs
        // between the old skin's indices and the new ones.
        Data->KillAnimation();
        if (!Data->InitSkinSection()) return true;  // the children's handling freed the record or its control
        Data->SelectSection({Data->SkinSection()});
        // The bitmap object stays and just loses its size. CacheUsable then refuses it, so the old
        // skin's picture cannot be copied before a new one is made.
        if (Data->FCacheBmp) Data->FCacheBmp->SetSize(0, 0);
        SkinChangingFlag = false;
      }
      return true;
    case SKC_SKINREMOVED:
      if (Message.LParam != own) return true;
      // A manager on its way out must not stay in the record: the next
      // re-resolution of the section would read it after it is freed.
      if (TsSkinManager* m = SkinManagerOf(Data->FSkinManager); m && (m->ComponentState() & csDestroying))
        Data->FSkinManager = nullptr;
      // A record that has already lost its section skips the whole reset, so a repeated removal
      // does not set the colours again.
      if (Data->SkinIndex >= 0) {
        Data->KillAnimation();
        Data->BorderIndex = -1;
        Data->SkinIndex = -1;
        // The mark holds back painting from the skin until SKC_SKINLOADED clears it.
        Data->FUpdating = true;
        if (Data->FCacheBmp) Data->FCacheBmp->SetSize(0, 0);
        if (auto* edit = dynamic_cast<TCustomEdit*>(owner)) {
          // Colours and fonts the program chose itself are kept; the rest go back to the system's
          // window colours.
          if (!Data->FCustomColor) edit->SetColor(clWindow);
          if (!Data->FCustomFont) edit->Font()->SetColor(clWindowText);
          if (edit->HandleAllocated()) RedrawWindow(edit->Handle(), nullptr, nullptr, RDW_FRAME | RDW_NOERASE | RDW_INVALIDATE);
        } else if (wc) {
          // Just the direct TLabel children are put back here; labels deeper down belong to other
          // parents.
          for (int i = 0; i < wc->ControlCount(); ++i)
            if (auto* l = dynamic_cast<TLabel*>(wc->Controls(i))) l->Font()->SetColor(clWindowText);
        }
        // The background brush belongs to the window class, so this changes it for all windows of
        // that class and not for this control alone.
        if (wc && wc->HandleAllocated())
          SetClassLongPtrW(wc->Handle(), GCLP_HBRBACKGROUND, LONG_PTR(GetSysColorBrush(COLOR_BTNFACE)));
      }
      return true;
    case SKC_SKINLOADED:
      if (Message.LParam == own) {
        Data->KillAnimation();
        // The picture is marked stale and the updating mark is cleared before the colours are set,
        // so repaints that follow from the new colours find the record ready.
        Data->BGChanged = true;
        Data->FUpdating = false;
        Data->UpdateSkinColors(true);
        if (IsFrameOnSkinKind(Data->COC) && wc && wc->HandleAllocated())
          SetWindowPos(wc->Handle(), nullptr, 0, 0, 0, 0, 0x737);  // the frame again; no activation
      }
      return true;
    case SKC_REFRESH:
      // A record that is not marked as updating ignores the refresh, and its children get nothing
      // from here either. The children are refreshed even when CheckUpdating says that this
      // control still has to wait.
      if (Data->FUpdating && wc) {
        if (!Data->CheckUpdating(true) && wc->HandleAllocated()) RedrawWindow(wc->Handle(), nullptr, nullptr, 0x585);
        RefreshChildControls(wc);
      }
      return true;
    case SKC_ISSKINNED:
      Message.Result = 1;
      return true;
    case SKC_SETUPDATING:
      // An argument of 1 sets the mark; any other value clears it.
      Data->FUpdating = SkinCommandArg(Message) == 1;
      return true;
    case SKC_ISUPDATING:
      // An answer of 1 means that the control's picture cannot be used yet. After the record's own
      // mark the cache decides, but not for graphic controls or controls with a custom colour,
      // which have nothing to wait for here.
      if (Data->CheckUpdating(false)) {
        Message.Result = 1;
      } else if (wc && !Data->FCustomColor) {
        auto empty = [Data] { return !Data->FCacheBmp || Data->FCacheBmp->Width() == 0 || Data->FCacheBmp->Height() == 0; };
        // A missing or stale picture is made on the spot, and the answer then depends on whether
        // one exists afterwards. The question can therefore run the control's painting code.
        if (empty() || Data->BGChanged) {
          wc->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_PREPARECACHE), 0);
          Message.Result = empty() ? 1 : 0;
        } else {
          // A cache of another size than the control is not ready: 100 x 20 for a control now 120
          // x 20 answers 1.
          Message.Result = Data->FCacheBmp->Width() != wc->Width() || Data->FCacheBmp->Height() != wc->Height();
        }
      } else {
        Message.Result = 0;
      }
      return true;
    case SKC_ISHALFVISIBLE:
      Message.Result = Data->HalfVisible;
      return true;
    case SKC_UPDATESECTION:
      // Just the record's side is put in upper case, so the sender must pass a section name that
      // is already in upper case. LParam points to the String, which has to live until the call
      // returns.
      if (Message.LParam && AnsiUpperCase(Data->SkinSection()) == *reinterpret_cast<const String*>(Message.LParam)) {
        SkinChangingFlag = false;
        Data->Invalidate(false);
      }
      return true;
    case SKC_SETSECTION:
      // The answer tells whether a name was given, not whether the section exists. It is written
      // before the section is set because the record may be gone afterwards.
      Message.Result = Message.LParam ? 1 : 0;
      // The section's news may free the record: nothing of it follows either way.
      if (Message.LParam && !Data->SetSkinSection(*reinterpret_cast<const String*>(Message.LParam))) return true;
      return true;
    case SKC_STOPANIMATION:
      Data->KillAnimation();
      return true;
    case SKC_BGCHANGED:
      Data->BGChanged = true;
      return true;
    case SKC_INVALIDATE:
      Data->Invalidate(false);
      return true;
    case SKC_COMPLEXBG:
      Message.Result = Data->CommandQueryResult();
      return true;
    case SKC_PARENTMOVED: {
      const bool repaint = Data->RepaintIfMoved();
      // The old mark is kept by the OR: a picture already stale for another reason stays stale
      // when this move needs no repaint.
      Data->BGChanged = Data->BGChanged || repaint;
      // Argument 1 asks for the repaint as well as the mark. Children are told only if this
      // control has to repaint, because otherwise what they show of it has not changed.
      if (wc && SkinCommandArg(Message) == 1 && repaint) {
        if (wc->HandleAllocated())
          RedrawWindow(wc->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_NOINTERNALPAINT | RDW_NOERASE | RDW_ALLCHILDREN);
        SendToChildren(wc, SKC_PARENTMOVED, 1, 0);
      }
      return true;
    }
    case SKC_GETBGCOLOR:
      // A skinned owner answers with its section's colour mixed with what lies behind it. An
      // unskinned owner gives its own Color, and a record without an owner control falls back to
      // the record's colour.
      if (owner && Data->Skinned())
        Message.Result = LRESULT(BgColorForChildren(Data));
      else
        Message.Result = owner ? LRESULT(ColorToRGB(owner->Color())) : LRESULT(Data->GetControlColor(0));
      return true;
    case SKC_SETHALFVISIBLE:
      Data->HalfVisible = true;
      return true;
    case SKC_PREPARECACHE:
      // Here the stale mark is cleared and no image is made; building the picture is left to the
      // control's own handling. Without that the cache stays empty, and SKC_ISUPDATING goes on
      // answering 1.
      Data->BGChanged = false;
      return true;
    case SKC_GETSKININFO:
      // LParam is taken as an array of 32-bit integers whose second element receives the section
      // index, so the sender must provide room for at least two.
      if (Message.LParam) reinterpret_cast<int32_t*>(Message.LParam)[1] = Data->SkinIndex;
      return true;
    case SKC_CLEARCACHE:
      // The command goes down just where a cache object exists. Child windows are cleared first,
      // then this one, which is marked stale so that its picture is made again before the next
      // use.
      if (Data->FCacheBmp) {
        if (wc)
          for (int i = 0; i < wc->ControlCount(); ++i)
            if (auto* cw = dynamic_cast<TWinControl*>(wc->Controls(i)); cw && cw->HandleAllocated())
              SendSkinCommand(cw->Handle(), SKC_CLEARCACHE);
        Data->FCacheBmp->SetSize(0, 0);
        Data->BGChanged = true;
      }
      return true;
    case SKC_GETBGINFO: {
      // With no LParam nothing is filled in. A requester whose BgType is still 0 afterwards takes
      // its own fallback, as QueryParentBgInfo does.
      if (!Message.LParam) return true;
      // Focus gives state 1 for all kinds, hover just for kinds whose background follows the
      // mouse.
      const int state = Data->FFocused || (Data->FMouseAbove && !IsNoHoverBgKind(Data->COC)) ? 1 : 0;
      Data->FillBgInfo(*reinterpret_cast<TacBackgroundInfo*>(Message.LParam), state);
      return true;
    }
    case SKC_GETSKINDATA:
      // The record itself is the answer. CM_MOUSEENTER uses this to look into graphic buttons, and
      // a 0 there means that the button has no record.
      Message.Result = LRESULT(Data);
      return true;
    case SKC_SETPRINTDC:
      Data->PrintDC = HDC(Message.LParam);
      // A null device context ends the printing state, so a sender has to pair each print with a
      // second command carrying 0.
      if (Message.LParam)
        Data->CtrlSkinState |= ACS_PRINTING;
      else
        Data->CtrlSkinState &= ~ACS_PRINTING;
      return true;
    case SKC_PAINTOUTER:
      if (Message.LParam) Data->PaintOuterEffect(*reinterpret_cast<const TacOuterRequest*>(Message.LParam));
      return true;
    case SKC_FRAMECHANGED:
      if (wc && wc->HandleAllocated()) {
        SetWindowPos(wc->Handle(), nullptr, 0, 0, 0, 0, 0x737);  // the frame again; no activation
        (void)BroadcastToChildren(wc, Message);  // its last step
      }
      return true;
    case SKC_GETAPPLICATION:
      Message.Result = LRESULT(Application);
      return true;
    case SKC_GETSTATESKIN: {
      // Result is left as it came, normally 0, which StateSection reads as "nothing skinned
      // answered".
      if (!Message.LParam || !Data->Skinned()) return true;
      auto& q = *reinterpret_cast<TacStateQuery*>(Message.LParam);
      if (Data->IsStateTransparent(q.State)) {
        // A state that shows the parent cannot name the section under the text, so the question
        // climbs. R is moved into the parent's coordinates at each level: (0, 0, 50, 20) in a
        // control at (10, 5) becomes (10, 5, 60, 25). Window-only records climb without moving R.
        if (owner && owner->Parent()) {
          q.R = TRect(q.R.Left + owner->Left(), q.R.Top + owner->Top(), q.R.Right + owner->Left(),
                      q.R.Bottom + owner->Top());
          Message.Result = SendSkinCommandToControl(owner->Parent(), SKC_GETSTATESKIN, LPARAM(&q));
        }
        else if (!owner && Data->FSWHandle && GetParent(Data->FSWHandle))
          Message.Result = SendSkinCommand(GetParent(Data->FSWHandle), SKC_GETSTATESKIN, LPARAM(&q));
      } else if (q.State < Data->SkinManager()->gd[size_t(Data->SkinIndex)].States) {
        // States are counted from 0, so a section with two states answers for 0 and 1.
        q.SkinIndex = Data->SkinIndex;
        Message.Result = 1;
      } else {
        // The answer -1 says that a skinned control was found but its section lacks this state.
        // StateSection then keeps the section it started with instead of giving up.
        q.SkinIndex = -1;
        Message.Result = -1;
      }
      return true;
    }
    case SKC_SETSCALE:
      // The scale is stored before the broadcast, because the children's handling may free this
      // record and nothing can be written to it afterwards.
      Data->ScalePercent = int(Message.LParam);
      if (wc && !BroadcastToChildren(wc, Message)) return true;  // freed: nothing of it goes on
      return false;  // the owner's own code scales too
    case SKC_GETSCALE:
      Message.Result = Data->ScalePercent;
      return true;
    case SKC_GETBOUNDS:
      // The bounds are in the coordinates of the owner's parent; without an owner the rectangle
      // comes back empty.
      if (Message.LParam)
        *reinterpret_cast<TRect*>(Message.LParam) = owner ? owner->BoundsRect() : TRect();
      return true;
    default:
      return false;
  }
}

// ---- The common standard-message handler ----

namespace {

bool Designing(const TComponent* C) { return C && (C->ComponentState() & csDesigning); }

// The owner window repaints: its client (InvalidateRect) when a colour
// changed, and its frame (WM_NCPAINT through its procedure) always.
void RepaintForState(TWinControl* Wc, bool ColorChanged, bool Full) {
  // Graphic owners arrive here as null and get no repaint from this function. Full chooses
  // RedrawWindow for focus changes, while hover changes make do with invalidating the client area.
  if (!Wc || !Wc->HandleAllocated()) return;
  if (ColorChanged) {
    if (Full)
      RedrawWindow(Wc->Handle(), nullptr, nullptr, 0x585);
    else
      InvalidateRect(Wc->Handle(), nullptr, TRUE);
  }
  SendSkinMessage(Wc->Handle(), WM_NCPAINT, 0, 0);
}

bool ShowsHover(const TsCommonData* Data) {
  return !IsNoHoverBgKind(Data->COC) && !IsNoGlowOnEnterKind(Data->COC);
}

// The kind's colours follow the state, for edit-like kinds only while hot edits are on.
bool StateColorsFollowHover(const TsCommonData* Data) {
  return IsStateColorsKind(Data->COC) && (!IsHoverOptionalKind(Data->COC) || HotEditsAllowed);
}

// A record without a valid section counts 0 states, so the callers' test for more than one also
// covers unskinned controls.
int SectionStates(const TsCommonData* Data) {
  const TacSkinRecords* skin = Data->SkinManager();
  return skin && skin->IsValidSkinIndex(Data->SkinIndex) ? skin->gd[size_t(Data->SkinIndex)].States : 0;
}

}  // namespace

bool HandleCommonMessage(TMessage& Message, TsCommonData* Data) {
  // True tells the caller to stop, either because the message is fully handled or because the
  // control or record was freed while handling it. The caller must not touch either of them after
  // true.
  if (!Data) return false;
  TControl* owner = Data->FOwnerControl;
  auto* wc = dynamic_cast<TWinControl*>(owner);
  TsSkinManager* manager = SkinManagerOf(Data->SkinManager());
  switch (Message.Msg) {
    case WM_CREATE:
    case WM_NCCREATE:
      // Windows sends both messages while creating one window, so InitCommonProp has to bear being
      // called twice.
      Data->InitCommonProp();
      return false;
    case WM_MOVE:
      if (Data->Skinned()) {
        if (Data->OuterEffectsAllowed()) Data->RefreshParentCache();
        // A moved control that shows its parent has a new piece of background behind it. It sends
        // itself SKC_PARENTMOVED with argument 1, which invalidates it and passes the news on to
        // its children.
        if (Data->RepaintIfMoved()) {
          Data->BGChanged = true;
          if (owner) owner->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_PARENTMOVED, 1), 0);
        }
        // The glow lies at the control's old place, so it goes at once instead of fading there.
        HideGlow(Data->GlowID, false);
      }
      return false;
    case WM_SIZE:
      if (Data->Skinned()) {
        Data->BGChanged = true;
        if (Data->OuterEffectsAllowed()) Data->RefreshParentCache();
        // The children are told first, then the two size flags noted in WM_WINDOWPOSCHANGING are
        // cleared for the next change.
        if (Data->SizeChangeNeedsRepaint() && wc) {
          SendToChildren(wc, SKC_PARENTMOVED, 1, 0);
          Data->CtrlSkinState &= ~(ACS_CHANGING_WIDTH | ACS_CHANGING_HEIGHT);
        }
        if (!Data->AnimationRunning()) HideGlow(Data->GlowID, false);
      }
      return false;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      if (!Data->Skinned() || !wc) return false;
      const bool setting = Message.Msg == WM_SETFOCUS;
      // Just gaining the focus is filtered. A control that stopped being a tab stop while focused
      // still goes on to have its mark taken away when it loses the focus.
      if (setting && (!wc->CanFocus() || !wc->TabStop())) return false;
      // Nothing of the control shows its state: nothing to repaint.
      if (Data->StatesTransparent()) return false;
      // The mark is set before the colours are applied, because they follow the record's current
      // state.
      Data->FFocused = setting;
      const bool colors = IsStateColorsKind(Data->COC);
      if (setting) {
        Data->BGChanged = true;
        if (colors && SectionStates(Data) > 1) RepaintForState(wc, Data->ApplyStateColors(true), true);
      } else {
        // The normal colours return only if the control has dropped to state 0. The tests run from
        // left to right, so with the mouse still above, ApplyStateColors is not called and the
        // colours stay.
        const bool changed = colors && Data->CurrentState() == 0 && Data->ApplyStateColors(true);
        if (colors && wc->Visible()) {
          Data->BGChanged = true;
          RepaintForState(wc, changed, true);
        }
      }
      return false;
    }
    case WM_SHOWWINDOW:
      Data->KillAnimation();
      return false;
    case WM_FONTCHANGE:
    case CM_ENABLEDCHANGED:
      // Hover and focus marks are dropped here without waiting for a leave or a loss of focus. A
      // control enabled again thus starts from its normal state.
      Data->FMouseAbove = false;
      Data->FFocused = false;
      Data->BGChanged = true;
      if (owner && !owner->Enabled()) HideGlow(Data->GlowID, false);
      return false;
    case WM_WINDOWPOSCHANGING:
      if (auto* wp = reinterpret_cast<WINDOWPOS*>(Message.LParam); wp && wc && wc->HandleAllocated()) {
        RECT r{};
        GetWindowRect(wc->Handle(), &r);
        // Under SWP_NOSIZE Windows ignores cx and cy, so they are not compared. Otherwise they are
        // held against the present window size: going from 100 x 20 to 120 x 20 sets the width
        // flag alone.
        if (!(wp->flags & SWP_NOSIZE)) {
          if (wp->cx != r.right - r.left) Data->CtrlSkinState |= ACS_CHANGING_WIDTH;
          if (wp->cy != r.bottom - r.top) Data->CtrlSkinState |= ACS_CHANGING_HEIGHT;
        }
      }
      return false;
    case WM_CONTEXTMENU:
      // The control's own popup menu is drawn by the skin while it is active.
      if (owner && owner->PopupMenu() && manager && manager->SkinableMenus())
        manager->SkinableMenus()->HookPopupMenu(owner->PopupMenu(), manager->Active() && manager->CommonSkinData.Active);
      return false;
    // Skinned controls end the message here, so the default handling does not draw keyboard cues
    // over the skin's picture.
    case WM_UPDATEUISTATE:
      // (Unskinned windows keep their look: this layer has no visual themes to switch off.)
      return Data->Skinned();
    case WM_PARENTNOTIFY:
      // The low word holds the event. When a child window was created, the form is told about this
      // control, the parent, and not about the new child.
      if (wc && (Message.WParam & 0xFFFF) == WM_CREATE) NotifyParentForm(wc);
      return false;
    case WM_PRINT:
      // Unskinned windows print without their graphic children otherwise.
      if (wc && !Data->Skinned() && Message.WParam && wc->HandleAllocated()) {
        // A client edge takes the outer two pixels of the window, so the graphic children are
        // painted two pixels further in.
        const bool edge = GetWindowLongPtrW(wc->Handle(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE;
        (void)PaintChildrenToDC(HDC(Message.WParam), wc, false, edge ? TPoint(2, 2) : TPoint(0, 0));
        return true;  // handled, whether the control lives or not
      }
      return false;
    case WM_SKINCOMMAND:
      return HandleCommonSkinCommand(Message, Data);
    case CM_VISIBLECHANGED:
      if (Message.WParam == 0) HideGlow(Data->GlowID, false);
      // When memory has priority, a hidden control gives up its picture and is marked stale. On
      // showing, clearing the updating mark lets it paint again.
      if (manager && manager->Options.OptimizingPriority == opMemory && Data->FCacheBmp) {
        if (Message.WParam) {
          Data->FUpdating = false;
        } else {
          // A hidden control keeps no image (nor do its children).
          Data->FCacheBmp->SetSize(0, 0);
          if (wc)
            for (int i = 0; i < wc->ControlCount(); ++i) SendSkinCommandToControl(wc->Controls(i), SKC_CLEARCACHE);
          Data->BGChanged = true;
        }
      }
      return false;
    case CM_MOUSEENTER: {
      // For these kinds the hover mark is left alone both here and in CM_MOUSELEAVE.
      const bool hoverSelf = IsHoverSelfKind(Data->COC);
      // The full hover handling needs a skinned window control that shows its states and is not
      // yet marked. All other cases fall through to the short path below, which informs the
      // manager and sets the mark.
      if (Data->Skinned() && !Data->FMouseAbove && manager && !Designing(manager) && !Data->HoverOff() &&
          !Data->StatesTransparent() && wc && wc->HandleAllocated() && !Designing(wc)) {
        // A graphic button the mouse left for this control shows its hover no longer.
        for (int i = 0; i < wc->ControlCount(); ++i) {
          TControl* ch = wc->Controls(i);
          // LParam names the control the mouse comes to; that button is about to show its hover
          // and must not be sent a leave.
          if (!IsGraphicButton(ch) || ch == reinterpret_cast<TControl*>(Message.LParam)) continue;
          auto* d = reinterpret_cast<TsCommonData*>(ch->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_GETSKINDATA), 0));
          if (d && d->FMouseAbove) ch->Perform(CM_MOUSELEAVE, 0, 0);
        }
        // Set before the manager is called: a second enter arriving during that call finds the
        // mark and takes the short path instead of starting the glow twice.
        if (!hoverSelf) Data->FMouseAbove = true;
        // The control the mouse left fades back, whose picture runs the program's code: it may free this
        // control, its record or its form; the message ends there.
        const TFreeWatch record(Data->Lifetime()), control(wc);
        (void)manager->SetActiveControl(wc->Handle());
        if (record.Gone() || control.Gone()) return true;
        // The glow's fade makes the control's picture again, which may free it: the message ends there.
        if (ShowsHover(Data) && !Data->UpdateGlow(false, wc->Handle(), -1, Data->AnimationAllowed(), 255))
          return true;
        // Colours are applied after the glow and just for sections with more than one state; with
        // a single state there is no other set of colours to change to.
        if (StateColorsFollowHover(Data) && SectionStates(Data) > 1)
          RepaintForState(wc, Data->ApplyStateColors(true), false);
        return false;
      }
      if (wc && wc->HandleAllocated() && manager) {
        const TFreeWatch record(Data->Lifetime()), control(wc);
        (void)manager->SetActiveControl(wc->Handle());  // as above
        if (record.Gone() || control.Gone()) return true;
      }
      if (!hoverSelf) Data->FMouseAbove = true;
      return false;
    }
    case CM_MOUSELEAVE: {
      // A leave between the control and a window of its own is no leave.
      if (Data->MouseInOwner()) return false;
      // The mark is cleared before the tests below, so it does not stay behind when hover is
      // switched off or the skin is gone.
      if (!IsHoverSelfKind(Data->COC)) Data->FMouseAbove = false;
      if (!owner || !Data->Skinned() || Data->HoverOff() || Designing(owner)) return false;
      // On leaving the glow may fade, unlike after a move or a disabling, where it is hidden at
      // once.
      if (ShowsHover(Data)) HideGlow(Data->GlowID, Data->AnimationAllowed());
      if (!IsStateColorsKind(Data->COC)) return false;
      // A focused control is not in state 0 and keeps its state colours although the mouse has
      // left.
      const bool changed = Data->CurrentState() == 0 && !Data->StatesTransparent() && Data->ApplyStateColors(true);
      if (owner->Visible()) {
        Data->BGChanged = true;
        RepaintForState(wc, changed, false);
      }
      return false;
    }
    case CM_SHOWINGCHANGED:
      if (owner && owner->Visible()) Data->Loaded(true);
      return false;
    default:
      return false;
  }
}

// ---- Backgrounds from parents ----

namespace {

// An unskinned control or window paints itself into the record's DC.
void PaintInto(TacBackgroundInfo& Info, const std::function<void(UINT, WPARAM)>& Send) {
  // The state is saved and restored around both messages, because the origin and clip set here
  // would otherwise stay in the caller's device context.
  const int saved = SaveDC(Info.DC);
  // The origin puts the parent's point Offset at R's corner. With Offset.X = 30, R.Left = 5 and a
  // width of 100 the origin is -25; the clip from 30 to 130 in the parent's coordinates then
  // covers 5 to 105 in the target.
  SetViewportOrgEx(Info.DC, -Info.Offset.X + Info.R.Left, -Info.Offset.Y + Info.R.Top, nullptr);
  IntersectClipRect(Info.DC, Info.Offset.X, Info.Offset.Y, Info.Offset.X + Info.R.Width(), Info.Offset.Y + Info.R.Height());
  Send(WM_ERASEBKGND, WPARAM(Info.DC));
  Send(WM_PAINT, WPARAM(Info.DC));
  RestoreDC(Info.DC, saved);
}

void FillInfoColor(TacBackgroundInfo& Info, TColor Color) {
  Info.BgType = 1;
  Info.Color = Color;
  if (Info.PleaseDraw && Info.DC) PaintSolidRect(Info.DC, Info.R, Color);
}

// BgType 0 stands for "not answered yet", 1 for a plain colour and 2 for a picture. The fields are
// reset first, so that what a reused record held before is not taken for an answer.
void StartBgRequest(TacBackgroundInfo& Info, bool PleaseDraw) {
  Info.Bmp = nullptr;
  Info.BgType = 0;
  Info.PleaseDraw = PleaseDraw;
  Info.FillRect = TRect();
}

}  // namespace

bool QueryParentBgInfo(TacBackgroundInfo& Info, TControl* Parent, bool PleaseDraw) {
  StartBgRequest(Info, PleaseDraw);
  // Without a parent the record stays at BgType 0. The result is true in all cases, so callers
  // have to look at BgType and not at the result.
  if (!Parent) return true;
  SendSkinCommandToControl(Parent, SKC_GETBGINFO, LPARAM(&Info));
  if (Info.BgType != 0) return true;
  if (PleaseDraw && Info.DC) {
    PaintInto(Info, [Parent](UINT m, WPARAM w) { Parent->Perform(m, w, 0); });
    // The background is now in Info.DC and Bmp is still null, so type 2 alone does not promise a
    // bitmap; readers must test Bmp too.
    Info.BgType = 2;
  } else {
    const TColor c = IsControlSkinned(Parent) ? TColor(SendSkinCommandToControl(Parent, SKC_GETBGCOLOR, clFuchsia))
                                              : Parent->Color();
    FillInfoColor(Info, TColor(ColorToRGB(c)));
  }
  return true;
}

// True means that the window answered for itself; false covers a null window and the fallbacks.
// The record can still hold a usable colour after false, which is why GetParentCacheOfWnd ignores
// the result.
bool QueryWndBgInfo(TacBackgroundInfo& Info, HWND Wnd, bool PleaseDraw) {
  StartBgRequest(Info, PleaseDraw);
  if (!Wnd) return false;
  SendSkinCommand(Wnd, SKC_GETBGINFO, LPARAM(&Info));
  if (Info.BgType != 0) return true;
  if (PleaseDraw && Info.DC) {
    PaintInto(Info, [Wnd](UINT m, WPARAM w) { SendMessageW(Wnd, m, w, 0); });
  } else {
    Info.BgType = 1;
    Info.Color = DefaultManager && DefaultManager->CommonSkinData.Active ? DefaultManager->GetGlobalColor()
                                                                          : TColor(ColorToRGB(clBtnFace));
  }
  return false;
}

TCacheInfo GetParentCacheOfWnd(HWND Wnd) {
  HWND parent = Wnd ? GetParent(Wnd) : nullptr;
  // A window without a parent gets the empty cache record. Otherwise the parent is asked without
  // drawing, so nothing is painted by this question.
  if (!parent) return EmptyCI;
  TacBackgroundInfo info;
  QueryWndBgInfo(info, parent, false);
  return CacheInfoFromBgInfo(info);
}

namespace {

bool CacheUsable(TsCommonData* Data) {
  return Data && Data->FCacheBmp && Data->FCacheBmp->Width() > 0 && Data->FCacheBmp->Height() > 0;
}

void BlitCache(TsCommonData* Data, const TPoint& SrcPoint, const TRect& ClipRect, HDC DC) {
  // SrcPoint is the cache pixel that lands on ClipRect's top left corner, not on the origin of DC.
  // With ClipRect at (10, 5) and SrcPoint (0, 0) the cache's first pixel appears at (10, 5), so a
  // partial copy has to move both.
  BitBlt(DC, ClipRect.Left, ClipRect.Top, ClipRect.Width(), ClipRect.Height(), Data->FCacheBmp->Canvas()->Handle(),
         SrcPoint.X, SrcPoint.Y, SRCCOPY);
}

}  // namespace

void CopyCacheToDC(TWinControl* Control, TsCommonData* Data, const TPoint& SrcPoint, const TRect& ClipRect, HDC DC,
                   bool RefreshCorners, int DX, int DY) {
  if (!CacheUsable(Data)) return;
  // The corners are taken from the parent before the copy because its picture may have changed
  // since the cache was made; 15 stands for all four corners.
  if (RefreshCorners) RefreshBgFromParent(Data, 0, 15);
  const int saved = SaveDC(DC);
  IntersectClipRect(DC, ClipRect.Left, ClipRect.Top, ClipRect.Right, ClipRect.Bottom);
  const TsSkinManager* manager = SkinManagerOf(Data->SkinManager());
  const bool stdTransparency = manager && manager->Options.GetOption(TacOptions::StdImgTransparency);
  if (Control)
    for (int i = 0; i < Control->ControlCount(); ++i) {
      TControl* ch = Control->Controls(i);
      if (!ch->Visible()) continue;
      const TRect b = ch->BoundsRect();
      // DX and DY carry the child's bounds from the control's coordinates into those of DC, where
      // ClipRect lies.
      const TRect moved(b.Left + DX, b.Top + DY, b.Right + DX, b.Bottom + DY);
      if (!RectOverlaps(ClipRect, moved)) continue;
      // Graphic children paint over the copy, unless the skin shows glyphs
      // through their transparency; graphic buttons always do.
      const bool graphic = dynamic_cast<TGraphicControl*>(ch) != nullptr;
      if (IsGraphicButton(ch) || (graphic && stdTransparency)) continue;
      // Excluded areas keep what the child painted there, which avoids flicker. Window children
      // that are not opaque stay in the copy, since they may need this background behind them.
      if (graphic || ch->ControlStyle.Contains(csOpaque)) ExcludeClipRect(DC, moved.Left, moved.Top, moved.Right, moved.Bottom);
    }
  BlitCache(Data, SrcPoint, ClipRect, DC);
  RestoreDC(DC, saved);
}

void CopyCacheToWndDC(HWND Wnd, TsCommonData* Data, const TPoint& SrcPoint, const TRect& ClipRect, HDC DC,
                      bool RefreshCorners, int DX, int DY) {
  if (!CacheUsable(Data)) return;
  if (RefreshCorners) RefreshBgFromParent(Data, 0, 15);
  const int saved = SaveDC(DC);
  IntersectClipRect(DC, ClipRect.Left, ClipRect.Top, ClipRect.Right, ClipRect.Bottom);
  // Window rectangles come in screen coordinates; taking off the client origin turns them into
  // client coordinates before DX and DY are added.
  POINT origin{0, 0};
  ClientToScreen(Wnd, &origin);
  // A group box shows the cache inside its frame: only the frame is left out,
  // its strips as wide as the borders of the skin's group-box section.
  const TacSkinRecords* skin = Data->SkinManager();
  // Without a skin, a group-box section or a border image, frame stays null and the side and
  // bottom strips get width 0, which excludes nothing.
  const int gb = skin ? skin->ConstData.Sections[ssGroupBox] : -1;
  const TsMaskData* frame = skin && skin->IsValidSkinIndex(gb) && skin->IsValidImgIndex(skin->gd[size_t(gb)].BorderIndex)
                                ? &skin->ma[size_t(skin->gd[size_t(gb)].BorderIndex)]
                                : nullptr;
  for (HWND w = GetWindow(Wnd, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
    if (!IsWindowVisible(w)) continue;
    RECT r{};
    GetWindowRect(w, &r);
    const TRect b(r.left - origin.x + DX, r.top - origin.y + DY, r.right - origin.x + DX, r.bottom - origin.y + DY);
    const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE), ex = GetWindowLongPtrW(w, GWL_EXSTYLE);
    if ((style & 7) == 7 && !(ex & WS_EX_CLIENTEDGE)) {
      const int wl = frame ? frame->WL : 0, wr = frame ? frame->WR : 0, wb = frame ? frame->WB : 0;
      // The number answered is used as the height of the top strip. For a box from 10 to 110 with
      // WL = 2 the left strip covers 10 to 12, and the inside stays open to the copy.
      const int caption = int(SendSkinCommand(w, SKC_GETSKINMANAGER));
      ExcludeClipRect(DC, b.Left, b.Top, b.Right, b.Top + caption);
      ExcludeClipRect(DC, b.Left, b.Top, b.Left + wl, b.Bottom);
      ExcludeClipRect(DC, b.Right - wr, b.Top, b.Right, b.Bottom);
      ExcludeClipRect(DC, b.Left, b.Bottom - wb, b.Right, b.Bottom);
    } else {
      ExcludeClipRect(DC, b.Left, b.Top, b.Right, b.Bottom);
    }
  }
  BlitCache(Data, SrcPoint, ClipRect, DC);
  RestoreDC(DC, saved);
}

void RefreshBgFromParent(TsCommonData* Data, int State, int Corners) {
  // Without an owner control nothing is refreshed, so records that stand for a plain window keep
  // the corners they have.
  if (!Data || !Data->FCacheBmp || !Data->FOwnerControl) return;
  const TacSkinRecords* skin = Data->SkinManager();
  if (!skin || !skin->IsValidImgIndex(Data->BorderIndex)) return;
  const TsMaskData& m = skin->ma[size_t(Data->BorderIndex)];
  TBitmap* cache = Data->FCacheBmp.get();
  std::vector<TRect> top, bottom;
  // The runs are found anew from the mask for the cache's present width. The bottom rows start at
  // the cache height less m.WB, so the cache must already have its final size.
  GetMaskTransparentRects(top, cache->Width(), m, false, 0);
  GetMaskTransparentRects(bottom, cache->Width(), m, true, cache->Height() - m.WB);
  if (top.empty() && bottom.empty()) return;
  (void)State;
  // The parent is asked after the test for empty runs, so borders without transparent corners cost
  // no question up the tree.
  const TCacheInfo ci = Data->GetParentCache();
  const int half = cache->Width() / 2;
  auto copy = [&](const std::vector<TRect>& rects, int leftBit, int rightBit) {
    for (const TRect& r : rects) {
      // A run belongs to the side of the middle on which it starts. Bits 1 and 2 are the left
      // corners at top and bottom, 4 and 8 the right ones, so 5 would refresh the top row's two
      // corners.
      if (!(Corners & (r.Left < half ? leftBit : rightBit))) continue;
      if (ci.Ready && ci.Bmp)
        BitBlt(cache->Canvas()->Handle(), r.Left, r.Top, r.Width(), r.Height(), ci.Bmp->Canvas()->Handle(), ci.X + r.Left,
               ci.Y + r.Top, SRCCOPY);
      else
        FillRect32(cache, r, ci.FillColor, 0xFF);
    }
  };
  copy(top, 1, 4);
  copy(bottom, 2, 8);
}

void CopyParentBg(TBitmap* Bmp, int Kind, TControl* Parent, const TCacheInfo& CI, const TPoint& Pos) {
  if (!Bmp || Bmp->Empty()) return;
  // The colours are greyed before the parent is mixed in; the other way round the parent's
  // background would lose its colour too.
  if (Kind & 2) ApplyPixelFilter(Bmp, SaturationProc, DisabledSaturation * 255 / 100, clFuchsia);
  if (!(Kind & 1)) return;
  if (CI.Bmp) {
    // The source starts at Pos plus the offset of the parent's image: Pos (10, 4) with CI at (2,
    // 2) reads from (12, 6), in the size of Bmp.
    CopyBitmapKeyed(Bmp, 0, 0, clFuchsia, DisabledBlendValue, TRect(Pos.X + CI.X, Pos.Y + CI.Y, Pos.X + CI.X + Bmp->Width(),
                                                                     Pos.Y + CI.Y + Bmp->Height()), CI.Bmp);
  } else {
    // clFuchsia in the record means that no fill colour was given, and the parent is then asked
    // for its colour.
    const TColor c = CI.FillColor == clFuchsia ? ControlBgColor(Parent) : CI.FillColor;
    MixBitmapWithColor(Bmp, DisabledBlendValue, c);
  }
}

// ---- Window and mouse utilities ----

TPoint SafeGetCursorPos() {
  POINT p{0, 0};
  // GetCursorPos can fail, for instance while another desktop has the input; the point is then (0,
  // 0).
  if (!GetCursorPos(&p)) p = POINT{0, 0};
  return TPoint(p.x, p.y);
}

// GetParent also returns the owner of a popup or dialog. The WS_CHILD test stops the climb there,
// so a dialog is its own top window.
HWND TopParentWindow(HWND Wnd) {
  while (Wnd && GetParent(Wnd) && (GetWindowLongPtrW(Wnd, GWL_STYLE) & WS_CHILD)) Wnd = GetParent(Wnd);
  return Wnd;
}

// The window itself counts as inside Parent, and IsChild covers descendants at all depths.
bool HasParentWindow(HWND Wnd, HWND Parent) { return Wnd && Parent && (Wnd == Parent || IsChild(Parent, Wnd)); }

String GetWndClassName(HWND Wnd) {
  char buf[129] = {};
  const int n = GetClassNameW(Wnd, buf, 129);
  return String(buf, size_t(std::max(n, 0)));
}

TRect ClientRectInWindow(HWND Wnd) {
  RECT wr{}, cr{};
  GetWindowRect(Wnd, &wr);
  GetClientRect(Wnd, &cr);
  POINT o{0, 0};
  ClientToScreen(Wnd, &o);
  // The offset is the width of the frame: a window at (100, 100) whose client area starts at (108,
  // 131) on the screen gives dx = 8 and dy = 31. A client area of 200 x 100 then becomes (8, 31,
  // 208, 131).
  const int dx = o.x - wr.left, dy = o.y - wr.top;
  return TRect(cr.left + dx, cr.top + dy, cr.right + dx, cr.bottom + dy);
}

TCustomForm* OwnerFormOf(TComponent* Component) {
  // The climb follows Owner and not Parent, so it also works for components that are not controls.
  // A form passed in is its own answer, and null gives null.
  for (TComponent* c = Component; c; c = c->Owner())
    if (auto* f = dynamic_cast<TCustomForm*>(c)) return f;
  return nullptr;
}

// (Controls of this layer are always left to right: no reading order changes the flags.)
UINT AlignToDrawTextFlags(TAlignment Alignment) {
  // The table is indexed by the enumeration's value and must keep its order. DT_VCENTER takes
  // effect just together with DT_SINGLELINE, which the caller has to add for text on one line.
  static constexpr UINT kAlign[3] = {DT_LEFT, DT_RIGHT, DT_CENTER};
  return kAlign[Alignment] | DT_VCENTER | DT_EXPANDTABS;
}

bool MouseInWindow(HWND Wnd) {
  HDC dc = GetWindowDC(Wnd);
  RECT clip{};
  const int kind = GetClipBox(dc, &clip);
  ReleaseDC(Wnd, dc);
  // Just a visible area that is one plain rectangle counts. A window that is fully hidden or cut
  // into a complex shape answers false, wherever the mouse is.
  if (kind != SIMPLEREGION) return false;
  RECT wr{};
  GetWindowRect(Wnd, &wr);
  const TPoint p = SafeGetCursorPos();
  // The clip box of a window device context is measured from the window's corner, so the window's
  // screen position is added before comparing.
  return p.X >= wr.left + clip.left && p.X < wr.left + clip.right && p.Y >= wr.top + clip.top && p.Y < wr.top + clip.bottom;
}

bool IsMouseOverControl(TControl* Control) {
  if (!Control) return false;
  const TPoint p = Control->ScreenToClient(SafeGetCursorPos());
  const TRect r = Control->ClientRect();
  // The right and bottom edges are outside: in a control 100 wide the last column that counts is
  // 99.
  if (p.X < r.Left || p.Y < r.Top || p.X >= r.Right || p.Y >= r.Bottom) return false;
  const TPoint s = SafeGetCursorPos();
  if (auto* wc = dynamic_cast<TWinControl*>(Control)) {
    // Lying inside the rectangle is not enough, as another window may cover the control there. A
    // child window under the cursor still counts as this control; without a handle the rectangle
    // alone decides.
    return !wc->HandleAllocated() || HasParentWindow(WindowFromPoint(POINT{s.X, s.Y}), wc->Handle());
  }
  // A graphic control shows only where its parent's window can draw: not on a part cut off above or left of it.
  TWinControl* parent = Control->Parent();
  if (!parent || !parent->HandleAllocated()) return true;
  HDC dc = GetDC(parent->Handle());
  RECT clip{};
  GetClipBox(dc, &clip);
  ReleaseDC(parent->Handle(), dc);
  const TPoint q = parent->ScreenToClient(s);
  return q.X >= clip.left && q.Y >= clip.top;
}

// ---- Regions, corners and colours from a section ----

namespace {

// The transparent runs of a section's border in the top and bottom rows of a Width x Height image.
bool BorderRuns(int SkinIndex, int Width, int Height, const TacSkinRecords* Manager, std::vector<TRect>& Runs) {
  // False means that there is no border image to read. True with an empty list means a border
  // without transparent corners, and CreateMaskRegion keeps the two apart.
  if (!Manager || !Manager->IsValidSkinIndex(SkinIndex)) return false;
  const int border = Manager->gd[size_t(SkinIndex)].BorderIndex;
  if (!Manager->IsValidImgIndex(border)) return false;
  const TsMaskData& m = Manager->ma[size_t(border)];
  GetMaskTransparentRects(Runs, Width, m, false, 0);
  GetMaskTransparentRects(Runs, Width, m, true, Height - m.WB);
  return true;
}

}  // namespace

HRGN CreateMaskRegion(int SkinIndex, const TSize& Size, const TacSkinRecords* Manager) {
  std::vector<TRect> runs;
  // Null tells the caller that there is no shape to set, while a border without key pixels gives
  // the full rectangle. The caller owns the region returned.
  if (!BorderRuns(SkinIndex, Size.cx, Size.cy, Manager, runs)) return nullptr;
  HRGN rgn = CreateRectRgn(0, 0, Size.cx, Size.cy);
  for (const TRect& r : runs) {
    // Each run is one row high: (0, 0, 3, 1) takes the first three pixels out of the top row. The
    // hole is deleted in the same round so that GDI handles do not pile up.
    HRGN hole = CreateRectRgn(r.Left, r.Top, r.Right, r.Bottom);
    CombineRgn(rgn, rgn, hole, RGN_DIFF);
    DeleteObject(hole);
  }
  return rgn;
}

void FillTransparentCorners(int SkinIndex, TBitmap* Bmp, const TacSkinRecords* Manager) {
  std::vector<TRect> runs;
  if (!Bmp || !BorderRuns(SkinIndex, Bmp->Width(), Bmp->Height(), Manager, runs)) return;
  // Colour and alpha are both 0, which is what a fully transparent pixel has to be when the bitmap
  // holds premultiplied colours.
  for (const TRect& r : runs) FillRect32(Bmp, r, 0, 0);
}

void ApplyColorTransforms(TBitmap* Bmp, TsCommonData* Data, int State) {
  if (!Bmp || !Data) return;
  // The order counts, since each filter works on the result of the one before: tone, hue,
  // saturation. A saturation of 50 percent becomes 127, and 150 percent gives 382, which is held
  // at 255.
  if (Data->FColorTone != kNoColorTone) ApplyPixelFilter(Bmp, ToneProc, int(Data->FColorTone), clFuchsia);
  if (Data->FHUEOffset != 0) ApplyPixelFilter(Bmp, HueProc, Data->FHUEOffset, clFuchsia);
  if (Data->FSaturation != 0)
    ApplyPixelFilter(Bmp, SaturationProc, std::clamp(Data->FSaturation * 255 / 100, -255, 255), clFuchsia);
  // Comes last because the filters may also have changed the parent's background in the corners.
  // It writes to the record's cache and not to Bmp, so it mends Bmp just when the two are the same
  // bitmap.
  RefreshBgFromParent(Data, State, 15);
}

namespace {

// The section whose state State paints the text here: the state's own when
// it is readable (transparency below 40), else the answer of skin command 66
// from Ask; nullopt when nothing skinned answers.
std::optional<int> StateSection(int SkinIndex, const TacSkinRecords* Manager, int State,
                                const std::function<LRESULT(TacStateQuery&)>& Ask) {
  // State 0 goes straight to the question, and so does a section without the state. Props holds
  // three entries, so state 3 is read as 2; with States = 2 that is not below the count, and the
  // control is asked.
  if (State != 0 && Manager->IsValidSkinIndex(SkinIndex)) {
    const TsGeneralData& g = Manager->gd[size_t(SkinIndex)];
    const int s = std::min(State, 2);
    if (s < g.States && g.Props[size_t(s)].Transparency < 40) return SkinIndex;
  }
  TacStateQuery q;
  q.State = State;
  q.SkinIndex = SkinIndex;
  const LRESULT answer = Ask(q);
  // An answer of 0 gives no section, -1 keeps the one passed in, and otherwise the section left in
  // the query by whoever answered is taken.
  if (answer == 0) return std::nullopt;
  if (answer != -1 && q.SkinIndex >= 0) SkinIndex = q.SkinIndex;
  return SkinIndex;
}

}  // namespace

int GetControlStateSection(TControl* Control, int SkinIndex, const TacSkinRecords* Manager, int State) {
  // The result -1 stands for no active skin as well as for no answer, so it has to be tested
  // before it is used as an index.
  if (!Manager || !Manager->CommonSkinData.Active) return -1;
  auto section = StateSection(SkinIndex, Manager, State, [Control](TacStateQuery& q) {
    if (!Control) return LRESULT(0);
    // The query starts with the control's own area, which each transparent level then moves into
    // its parent's coordinates.
    q.R = TRect(0, 0, Control->Width(), Control->Height());
    return SendSkinCommandToControl(Control, SKC_GETSTATESKIN, LPARAM(&q));
  });
  return section ? *section : -1;
}

TColor GetSectionFontColor(HWND Wnd, int SkinIndex, const TacSkinRecords* Manager, int State) {
  if (!Manager || !Manager->CommonSkinData.Active) return clBtnText;
  auto section = StateSection(SkinIndex, Manager, State, [Wnd](TacStateQuery& q) {
    return Wnd ? SendSkinCommand(Wnd, SKC_GETSTATESKIN, LPARAM(&q)) : LRESULT(0);
  });
  if (!section) return clBtnText;
  SkinIndex = *section;
  // The question may end without a valid section; the skin's label colour then fits better than
  // the system colour used when nothing skinned answered.
  if (!Manager->IsValidSkinIndex(SkinIndex)) return Manager->Palette[pcLabelText];
  const TsGeneralData& g = Manager->gd[size_t(SkinIndex)];
  // A state the section lacks falls back to its last one: state 2 with States = 2 gives min(2, 1)
  // = 1. With States = 0 the -1 is raised to 0.
  return g.Props[size_t(std::clamp(std::min(State, g.States - 1), 0, 2))].FontColor.Color;
}

void FinishTimerAnimation(TacThreadedTimer* Timer) {
  if (!Timer || Timer->Destroyed) return;
  // The animation jumps to its end values: Glow is 0 when fading out or at rest and 255 when
  // fading in.
  Timer->Iteration = Timer->Iterations;
  Timer->Glow = Timer->State <= 0 ? 0 : 255;
  // The timer is stopped before the last step so that no regular step follows it. The output
  // bitmap is released after that step, which may still draw with it.
  Timer->SetEnabled(false);
  if (Timer->AnimProc) Timer->AnimProc(Timer->AnimData, Timer->Iteration);
  Timer->BmpOut.reset();
}

namespace {
// Set while graphic children are being painted. A child's paint can lead back into
// PaintChildrenToDC, and the nested call then returns at once instead of painting everything
// again.
bool gPaintingChildren = false;
}

bool PaintChildrenToDC(HDC DC, TWinControl* Control, bool CheckPrint, const TPoint& Offset) {
  // True means that the control still lives, even when nothing was painted; false is returned just
  // when it was freed during the call.
  if (gPaintingChildren || !Control || !DC || Control->ControlCount() == 0) return true;
  if (CheckPrint && !Control->Visible() && !(Control->ComponentState() & csDesigning)) return true;
  RECT clip{};
  // With nothing visible in DC the children are not painted. The control is marked as half visible
  // instead, and as that command may free it, the watch gives the result.
  if (GetClipBox(DC, &clip) == NULLREGION || clip.right <= clip.left || clip.bottom <= clip.top) {
    if (!Control->HandleAllocated()) return true;
    const TFreeWatch self(Control);
    SendSkinCommand(Control->Handle(), SKC_SETHALFVISIBLE);
    return !self.Gone();
  }
  struct Guard {
    Guard() { gPaintingChildren = true; }
    // The destructor clears the flag also when a child's paint throws; otherwise no graphic
    // children would be painted any more.
    ~Guard() { gPaintingChildren = false; }
  } guard;
  std::vector<TControl*> children;
  auto* form = dynamic_cast<TCustomForm*>(Control);
  for (int i = 0; i < Control->ControlCount(); ++i) {
    TControl* ch = Control->Controls(i);
    // The null device context leaves the clip out of the choice, so children outside it are
    // collected too; the paint step below marks them as half visible.
    if (!IsPaintableGraphic(ch, nullptr)) continue;
    // On an MDI frame form an aligned graphic child is told to repaint itself first.
    if (form && form->FormStyle() == fsMDIForm && ch->Align() != alNone) SendSkinCommandToControl(ch, SKC_INVALIDATE);
    children.push_back(ch);
  }
  if (children.empty()) return true;
  TacBackgroundInfo bg;
  QueryParentBgInfo(bg, Control, false);
  const TColor bgColor = ControlBgColor(Control);
  // The bitmap has the control's size and uses its coordinates. Children are composed here and
  // copied when finished, so half-painted states do not reach DC.
  auto mem = NewBitmap32(Control->Width(), Control->Height());
  // Every child's background first, so that a child drawn over another shows it where it leaves its pixels.
  for (TControl* ch : children) {
    const TRect b = ch->BoundsRect();
    if (ch->ControlStyle.Contains(csOpaque)) {
      FillRect32(mem.get(), b, bgColor, 0xFF);
    } else if (bg.BgType == 2 && bg.Bmp) {
      BitBlt(mem->Canvas()->Handle(), b.Left, b.Top, b.Width(), b.Height(), bg.Bmp->Canvas()->Handle(),
             bg.Offset.X + b.Left, bg.Offset.Y + b.Top, SRCCOPY);
    } else if (bg.Bmp && (bg.FillRect.Left | bg.FillRect.Top | bg.FillRect.Right | bg.FillRect.Bottom)) {
      // A plain section with a border: the border strips from the image, the rest the colour.
      ParentBorderStrips(mem.get(), b, CacheInfoFromBgInfo(bg), TPoint(b.Left, b.Top));
    } else {
      FillRect32(mem.get(), b, TColor(bg.Color), 0xFF);
    }
  }
  HDC mdc = mem->Canvas()->Handle();
  // A child's paint runs the program's paint events, which may free or move other children, or the
  // control: the walk passes over children taken out, in the paints and in the copies after them.
  // (No control of this layer is marked as printing a copy, so children get no csPaintCopy here;
  // and nothing runs at design time, so no designer's speed button paints through its canvas.)
  const auto paint = [&](TControl* ch) {
    // The bounds are read at this point, and again in the copy, because an earlier child's paint
    // event may have moved this one.
    const TRect b = ch->BoundsRect();
    const RECT target{b.Left + Offset.X, b.Top + Offset.Y, b.Right + Offset.X, b.Bottom + Offset.Y};
    if (!RectVisible(DC, &target)) {
      const TFreeWatch child(ch);  // one the command moves away still paints here, and is not copied
      SendSkinCommandToControl(ch, SKC_SETHALFVISIBLE);
      if (child.Gone()) return;
    }
    const int saved = SaveDC(mdc);
    // The child paints as if it lay at (0, 0), and the clip keeps it within its own size, so it
    // cannot draw over its neighbours in the shared bitmap.
    SetViewportOrgEx(mdc, b.Left, b.Top, nullptr);
    IntersectClipRect(mdc, 0, 0, b.Width(), b.Height());
    try {
      ch->Perform(WM_PAINT, WPARAM(mdc), 0);
    } catch (...) {
      RestoreDC(mdc, saved);
      // The error goes on to the caller after the bitmap's state is restored; the guard clears the
      // painting flag on the way.
      throw;
    }
    RestoreDC(mdc, saved);
  };
  const auto copy = [&](TControl* ch) {
    const TRect b = ch->BoundsRect();
    // A clFuchsia pixel in the child's top left corner marks it as not to be copied. The mask
    // drops the alpha byte, and the maximum keeps the probe inside the bitmap for a child that
    // starts left of or above the control.
    if ((GetPixel32(mem.get(), std::max(b.Left, 0), std::max(b.Top, 0)) & 0xFFFFFF) == 0xFF00FF) return;
    BitBlt(DC, b.Left + Offset.X, b.Top + Offset.Y, b.Width(), b.Height(), mdc, b.Left, b.Top, SRCCOPY);
  };
  // The paints come before the copies, so where children overlap, each copy already shows the
  // finished picture of both.
  return Control->ForEachChildOf(children, paint, copy);
}

TControl* ControlAtCursor() {
  // A graphic control the manager holds as hot tracks the cursor itself.
  if (TsSkinManager* m = DefaultSkinManager(); m && m->ActiveGraphControl()) return m->ActiveGraphControl();
  const TPoint p = SafeGetCursorPos();
  HWND w = WindowFromPoint(POINT{p.X, p.Y});
  // Windows that belong to no control of this program give null, and so does a point without a
  // window.
  TWinControl* wc = w ? TWinControl::FindControl(w) : nullptr;
  if (!wc) return nullptr;
  const TPoint c = wc->ScreenToClient(p);
  // Walks from the last child to the first because later children lie on top, so where two overlap
  // the upper one is found. If the point hits no child, the window control itself is the answer.
  for (int i = wc->ControlCount() - 1; i >= 0; --i) {
    const TRect b = wc->Controls(i)->BoundsRect();
    if (c.X >= b.Left && c.X < b.Right && c.Y >= b.Top && c.Y < b.Bottom) return wc->Controls(i);
  }
  return wc;
}
