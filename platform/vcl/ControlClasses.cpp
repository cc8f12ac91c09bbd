/*
 * Puts the control units' separate registration functions behind one call, so callers need none of
 * those units' headers.
 */
#include "platform/vcl/ControlClasses.h"

#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Grids.h"
#include "platform/vcl/ListViews.h"
#include "platform/vcl/RangeControls.h"
#include "platform/vcl/StdCtrls.h"

void RegisterControlClasses() {
  // Nothing is caught here: an exception from one registration skips those after it.
  RegisterStdCtrlsClasses();
  RegisterExtCtrlsClasses();
  RegisterRangeControlsClasses();
  RegisterButtonsClasses();
  RegisterComCtrlsClasses();
  RegisterListViewClasses();
  RegisterGridsClasses();
}
