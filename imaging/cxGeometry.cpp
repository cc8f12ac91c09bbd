/*
 * Keeps a rectangle that reports its changes and publishes its sides as named integer properties.
 * Side setters, assignment and stream reading all end in SetRect, which validates, compares,
 * stores and then notifies, so a listener finds the new value in place.
 */
#include "imaging/cxGeometry.h"

#include <cstring>

#include "imaging/dxCore.h"
#include "platform/vcl/TypInfo.h"

void TcxGeometryObject::DoChange() { (void)dxCallNotify(OnChange, this); }

void TcxRect::SetRect(const TRect& Value) {
  // Validation works on a copy and precedes the comparison, so a value corrected back to the
  // current one fires nothing.
  TRect r = Value;
  ValidateRect(r);
  if (r == FRect) return;
  FRect = r;
  // Stays last: a handler may free this object, so no member may be touched afterwards.
  DoChange();
}

int TcxRect::GetValue(int Index) const {
  switch (Index) {
    case 0: return FRect.Left;
    case 1: return FRect.Top;
    case 2: return FRect.Right;
    default: return FRect.Bottom;
  }
}

void TcxRect::SetValue(int Index, int Value) {
  TRect r = FRect;
  switch (Index) {
    case 0: r.Left = Value; break;
    case 1: r.Top = Value; break;
    case 2: r.Right = Value; break;
    default: r.Bottom = Value; break;
  }
  SetRect(r);
}

void TcxRect::DoAssign(TcxOwnedPersistent* Source) {
  if (auto* r = dynamic_cast<TcxRect*>(Source)) SetRect(r->Rect());
}

void TcxRect::ReadData(TStream& Stream) {
  int32_t v[4];
  Stream.ReadBuffer(v, sizeof v);
  SetRect(TRect(v[0], v[1], v[2], v[3]));
}

void TcxRect::WriteData(TStream& Stream) {
  const int32_t v[4] = {FRect.Left, FRect.Top, FRect.Right, FRect.Bottom};
  Stream.WriteBuffer(v, sizeof v);
}

void cxGeometryInitialize() {
  std::vector<TPropInfo> sides;
  const char* const names[] = {"Left", "Top", "Right", "Bottom"};
  for (int i = 0; i < 4; ++i)
    sides.push_back(IntProp<TcxRect>(
        names[i], [i](TcxRect* r) { return r->GetValue(i); }, [i](TcxRect* r, int v) { r->SetValue(i, v); }));
  RegisterPropertyClass<TcxRect>("TcxRect", std::move(sides));
}

void cxGeometryFinalize() { UnRegisterPropertyClass<TcxRect>(); }
