/*
 * Lets code read and write an object's properties by name, using class records that hold getter
 * and setter functions. A request finds the deepest registered class the instance belongs to,
 * climbs the Parent links until a record has the name, and then calls that record's functions; a
 * dotted path first steps through sub-objects. The registry, the list of retired classes and the
 * per-type cache share one mutex. The standard classes are registered once, on the first lookup,
 * with each base before the classes derived from it. Pointers to class and property records are
 * handed out freely, so a record is never destroyed while the registry is in use.
 */
#include "platform/vcl/TypInfo.h"

#include <algorithm>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "platform/vcl/Forms.h"
#include "platform/vcl/ControlClasses.h"
#include "platform/vcl/Menus.h"

namespace {

// Guards all three containers below. It is not recursive, so nothing called while it is held may
// register or look up a class. As a static inside a function it is built on first use, which makes
// registration from another file's static initializer possible.
std::mutex& RegisteredClassesLock() {
  static std::mutex m;
  return m;
}
// Held in registration order. The records sit behind unique_ptr so that their addresses stay put
// when the vector grows; callers and the Parent links keep raw pointers to them.
std::vector<std::unique_ptr<TRegisteredClass>>& RegisteredClasses() {
  static std::vector<std::unique_ptr<TRegisteredClass>> r;
  return r;
}

std::vector<std::unique_ptr<TRegisteredClass>>& Unregistered() {
  static std::vector<std::unique_ptr<TRegisteredClass>> r;
  return r;
}

// The class found for each dynamic type, until the next class is registered:
// a definition sets hundreds of properties, each of which asks.
std::unordered_map<std::type_index, const TRegisteredClass*>& FoundByType() {
  // A null entry is a valid answer too: it records that no registered class fits that type.
  // Unregistering a class empties the map as well, since an entry could name the class just
  // removed.
  static std::unordered_map<std::type_index, const TRegisteredClass*> found;
  return found;
}

void RegisterStandardClasses();

// Searches from the class itself towards its root, so a property that a derived class lists again
// hides its parent's. A null cls, meaning no class was found, gives null.
const TPropInfo* FindOwnProp(const TRegisteredClass* cls, const String& Name) {
  for (; cls; cls = cls->Parent)
    for (const TPropInfo& p : cls->Properties)
      if (SameText(p.Name, Name)) return &p;
  return nullptr;
}

[[noreturn]] void NoProperty(TObject* Instance, const String& Name) {
  throw EPropertyError(Format("Property %s does not exist in %s", {Name, Instance->ClassName()}));
}

// Being noreturn, it can end a function that must return a value, as in IdentToOrd, and code after
// a call to it may rely on the value having been good.
[[noreturn]] void BadValue(const TPropInfo& Info, const String& Value) {
  throw EPropertyError(Format("Invalid value '%s' for property %s", {Value, Info.Name}));
}

}  // namespace

void EnsureStandardClasses() {
  static std::once_flag once;
  // Other threads wait here until the registration is complete, so none sees half a registry. If
  // it throws, the next caller tries again. Nothing that RegisterStandardClasses runs may come
  // back through here, because it would wait for itself.
  std::call_once(once, RegisterStandardClasses);
}

// Takes ownership and returns the address under which the class stays known. The parent must have
// been registered before, because its Depth is read here: with TComponent as a root at 0, TControl
// gets 1, TWinControl 2, TCustomForm 3 and TForm 4.
const TRegisteredClass* RegisterClassInfo(std::unique_ptr<TRegisteredClass> Class) {
  std::lock_guard lock(RegisteredClassesLock());
  Class->Depth = Class->Parent ? Class->Parent->Depth + 1 : 0;
  RegisteredClasses().push_back(std::move(Class));
  // The new class may be a closer match for types already looked up, so every cached answer is
  // dropped.
  FoundByType().clear();
  return RegisteredClasses().back().get();
}

// Ends lookups that lead to this class directly. Classes derived from it keep their Parent link,
// so its properties are still found through them. A pointer that is not in the registry, null
// included, changes nothing.
void UnRegisterClassInfo(const TRegisteredClass* Class) {
  std::lock_guard lock(RegisteredClassesLock());
  auto& registry = RegisteredClasses();
  auto it = std::find_if(registry.begin(), registry.end(), [&](const auto& cls) { return cls.get() == Class; });
  if (it == registry.end()) return;
  // Out of the registry but not freed: a class registered below it points at it.
  Unregistered().push_back(std::move(*it));
  // The slot holds an empty pointer by now. Erasing before the move would destroy the record.
  registry.erase(it);
  FoundByType().clear();
}

// Answers null for a null instance or for a type that no registered class covers. An unregistered
// descendant gets its nearest registered ancestor.
const TRegisteredClass* FindClassInfo(TObject* Instance) {
  // Must come before the lock: registering the standard classes takes the same mutex.
  EnsureStandardClasses();
  if (!Instance) return nullptr;
  std::lock_guard lock(RegisteredClassesLock());
  // One operation both looks the type up and reserves its slot. The slot can be filled through the
  // iterator below because the map is not touched again while the lock is held.
  auto [it, added] = FoundByType().try_emplace(std::type_index(typeid(*Instance)), nullptr);
  if (!added) return it->second;
  // The deepest registered class the instance is one of.
  const TRegisteredClass* best = nullptr;
  // Comparing depths first spares the type test for classes that could not win. For a TForm the
  // matches at depths 1, 2, 3 and 4 replace one another until TForm remains; between equal depths
  // the one registered first stays.
  for (const auto& cls : RegisteredClasses())
    if ((!best || cls->Depth > best->Depth) && cls->Is(Instance)) best = cls.get();
  it->second = best;
  return best;
}

// Here the name is compared without regard to case, in registration order, and the first match
// wins. Unlike the lookup by instance it has no cache and no fallback to an ancestor.
const TRegisteredClass* FindClassInfo(const String& ClassName) {
  EnsureStandardClasses();
  std::lock_guard lock(RegisteredClassesLock());
  for (const auto& cls : RegisteredClasses())
    if (SameText(cls->ClassName, ClassName)) return cls.get();
  return nullptr;
}

// Null means either no instance or no such property; turning that into an exception is left to
// ResolvePropPath. The climb through the parents runs after the lock is released, which works
// because unregistered records are kept.
const TPropInfo* GetPropInfo(TObject* Instance, const String& Name) {
  return Instance ? FindOwnProp(FindClassInfo(Instance), Name) : nullptr;
}

// Lists inherited properties first, each name once. If a base lists Name and Tag, and a derived
// class lists Tag again and adds Left, the result is Name, the derived Tag, Left. A null instance
// gives an empty list.
std::vector<const TPropInfo*> GetPropList(TObject* Instance) {
  std::vector<const TRegisteredClass*> chain;
  // Inserting at the front turns the climb from derived to base into an order from base to
  // derived.
  for (const TRegisteredClass* cls = FindClassInfo(Instance); cls; cls = cls->Parent) chain.insert(chain.begin(), cls);
  std::vector<const TPropInfo*> list;
  for (const TRegisteredClass* cls : chain)
    for (const TPropInfo& p : cls->Properties) {
      bool replaced = false;
      for (auto& q : list)
        if (SameText(q->Name, p.Name)) {
          // The derived entry takes over the base entry's place, so redefining a property does not
          // move it in the list.
          q = &p;
          replaced = true;
        }
      if (!replaced) list.push_back(&p);
    }
  return list;
}

// Returns the last property together with the object that holds it, which need not be the object
// passed in. For "Font.Color" on a control, the first pass finds the dot at 4, takes "Font" and
// moves to the control's font with start at 5; the second finds no dot and returns the font with
// its Color record. Callers must therefore use the returned Instance for the accessors.
TPropTarget ResolvePropPath(TObject* Instance, const String& Path) {
  TObject* obj = Instance;
  size_t start = 0;
  for (;;) {
    size_t dot = Path.find('.', start);
    String name = Path.substr(start, dot == String::npos ? String::npos : dot - start);
    const TPropInfo* info = GetPropInfo(obj, name);
    if (!info) NoProperty(obj ? obj : Instance, name);
    if (dot == String::npos) return {obj, info};
    // Only a property with an object getter can stand before a dot. Such a getter may still answer
    // null, which is reported separately below.
    if (!info->GetObject) throw EPropertyError(Format("Property %s has no sub-properties", {name}));
    obj = info->GetObject(obj);
    if (!obj) throw EPropertyError(Format("Property %s is not assigned", {name}));
    start = dot + 1;
  }
}

// The ordinal is the name's position in Idents, so that list must follow the enumeration's order
// from 0: "fpFixed" in {fpDefault, fpVariable, fpFixed} is 2. For a set the position is the bit
// number. Digits are not accepted in place of a name.
int64_t IdentToOrd(const TPropInfo& Info, const String& Ident) {
  for (size_t i = 0; i < Info.Idents.size(); ++i)
    if (SameText(Info.Idents[i], Ident)) return static_cast<int64_t>(i);
  BadValue(Info, Ident);
}

// Bit i stands for Idents[i]: for a font's Style, 5 (bits 0 and 2) becomes "[fsBold,
// fsUnderline]", and 0 becomes "[]". Bits that have no name are left out.
String SetToString(const TPropInfo& Info, int64_t Bits) {
  String s = "[";
  for (size_t i = 0; i < Info.Idents.size() && i < 32; ++i)
    if (Bits & (int64_t(1) << i)) {
      // The text starts with the bracket, so a length above 1 means that a name has already been
      // written.
      if (s.size() > 1) s += ", ";
      s += Info.Idents[i];
    }
  return s + "]";
}

// The reverse of SetToString: "[fsBold, fsUnderline]" gives 1 | 4 = 5. Spaces around names are
// ignored and a repeated name sets the same bit again. The brackets are required, even for an
// empty set.
int64_t StringToSet(const TPropInfo& Info, const String& Text) {
  String t = Trim(Text);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') BadValue(Info, Text);
  int64_t bits = 0;
  size_t pos = 1;
  while (pos < t.size() - 1) {
    size_t comma = t.find(',', pos);
    // The last name has no comma after it, so the closing bracket serves as its end; pos then
    // moves past the bracket and the loop stops.
    if (comma == String::npos || comma > t.size() - 1) comma = t.size() - 1;
    String ident = Trim(t.substr(pos, comma - pos));
    // An empty piece is accepted only directly before the closing bracket, so "[ ]" is the empty
    // set while "[,fsBold]" is rejected. An unknown name throws from IdentToOrd, and the message
    // quotes that name rather than the whole text.
    if (!ident.empty()) bits |= int64_t(1) << IdentToOrd(Info, ident);
    else if (comma != t.size() - 1) BadValue(Info, Text);
    pos = comma + 1;
  }
  return bits;
}

// The Kind decides which accessor is called, so a record must carry the accessor that fits its
// Kind. Kinds without a case here, such as pkClass and pkEvent, throw; their sub-properties or
// handlers are reached in other ways.
String GetPropValue(TObject* Instance, const String& Path) {
  TPropTarget t = ResolvePropPath(Instance, Path);
  const TPropInfo& p = *t.Info;
  switch (p.Kind) {
    case pkInteger: return IntToStr(p.GetOrd(t.Instance));
    case pkBoolean: return p.GetOrd(t.Instance) ? "True" : "False";
    case pkEnumeration: {
      int64_t v = p.GetOrd(t.Instance);
      // An ordinal outside the list of names is shown as a number instead of failing.
      return v >= 0 && size_t(v) < p.Idents.size() ? p.Idents[size_t(v)] : IntToStr(v);
    }
    case pkSet: return SetToString(p, p.GetOrd(t.Instance));
    case pkColor: return ColorToString(static_cast<TColor>(p.GetOrd(t.Instance)));
    case pkString: return p.GetStr(t.Instance);
    // The cast is unchecked: a property may be registered as pkStrings only if its getter returns
    // a TStrings.
    case pkStrings: return static_cast<TStrings*>(p.GetObject(t.Instance))->Text();
    case pkComponent: {
      TComponent* c = p.GetComponent(t.Instance);
      return c ? c->GetName() : String();
    }
    default: throw EPropertyError(Format("Property %s has no text form", {p.Name}));
  }
}

// Text that does not parse throws before the setter is called, so the property keeps its old
// value. Surrounding blanks are ignored, except for pkString and pkStrings, where they belong to
// the value.
void SetPropValue(TObject* Instance, const String& Path, const String& Value) {
  TPropTarget t = ResolvePropPath(Instance, Path);
  const TPropInfo& p = *t.Info;
  switch (p.Kind) {
    case pkInteger: {
      int64_t v = 0;
      if (!TryStrToInt64(Trim(Value), v)) BadValue(p, Value);
      p.SetOrd(t.Instance, v);
      return;
    }
    case pkBoolean:
      // Only these two words count, in either case; "1" and "0" are refused.
      if (SameText(Trim(Value), "True")) p.SetOrd(t.Instance, 1);
      else if (SameText(Trim(Value), "False")) p.SetOrd(t.Instance, 0);
      else BadValue(p, Value);
      return;
    case pkEnumeration: p.SetOrd(t.Instance, IdentToOrd(p, Trim(Value))); return;
    case pkSet: p.SetOrd(t.Instance, StringToSet(p, Value)); return;
    case pkColor: {
      TColor c = 0;
      // Turns the conversion error into the EPropertyError that the other kinds throw, so callers
      // have one type to catch for bad text. Other exceptions pass through.
      try {
        c = StringToColor(Trim(Value));
      } catch (const EConvertError&) {
        BadValue(p, Value);
      }
      p.SetOrd(t.Instance, c);
      return;
    }
    case pkString: p.SetStr(t.Instance, Value); return;
    case pkStrings: static_cast<TStrings*>(p.GetObject(t.Instance))->SetText(Value); return;
    case pkComponent: {
      // Blank text clears the reference, matching the empty text that GetPropValue gives for an
      // unassigned one.
      if (Trim(Value).empty()) {
        p.SetComponent(t.Instance, nullptr);
        return;
      }
      // Names are looked up among the components of the instance's owner, then its own.
      auto* self = dynamic_cast<TComponent*>(t.Instance);
      // A control on a form finds its neighbours through the owner, while a form finds its own
      // controls in the second search; if both hold the name, the owner's component wins. When the
      // property belongs to an object that is not a component, self is null and any name is
      // refused.
      TComponent* found = nullptr;
      if (self && self->Owner()) found = self->Owner()->FindComponent(Trim(Value));
      if (!found && self) found = self->FindComponent(Trim(Value));
      if (!found) BadValue(p, Value);
      p.SetComponent(t.Instance, found);
      return;
    }
    default: throw EPropertyError(Format("Property %s has no text form", {p.Name}));
  }
}

// Tests for the accessor rather than the Kind, so integers, booleans, enumerations, sets and
// colours can all be read as numbers.
int64_t GetOrdProp(TObject* Instance, const String& Path) {
  TPropTarget t = ResolvePropPath(Instance, Path);
  if (!t.Info->GetOrd) throw EPropertyError(Format("Property %s is not ordinal", {t.Info->Name}));
  return t.Info->GetOrd(t.Instance);
}

// Passes the number on as it is. The check against the list of names happens only in SetPropValue,
// so the caller must keep an enumeration or set within its range.
void SetOrdProp(TObject* Instance, const String& Path, int64_t Value) {
  TPropTarget t = ResolvePropPath(Instance, Path);
  if (!t.Info->SetOrd) throw EPropertyError(Format("Property %s is not ordinal", {t.Info->Name}));
  t.Info->SetOrd(t.Instance, Value);
}

// Serves properties that have a string getter; numbers, enumerations and component names need
// GetPropValue to become text.
String GetStrProp(TObject* Instance, const String& Path) {
  TPropTarget t = ResolvePropPath(Instance, Path);
  if (!t.Info->GetStr) throw EPropertyError(Format("Property %s is not a string", {t.Info->Name}));
  return t.Info->GetStr(t.Instance);
}

void SetStrProp(TObject* Instance, const String& Path, const String& Value) {
  TPropTarget t = ResolvePropPath(Instance, Path);
  if (!t.Info->SetStr) throw EPropertyError(Format("Property %s is not a string", {t.Info->Name}));
  t.Info->SetStr(t.Instance, Value);
}

// A null object at the end of the path is returned to the caller, whereas a null in the middle of
// the path throws in ResolvePropPath.
TPersistent* GetObjectProp(TObject* Instance, const String& Path) {
  TPropTarget t = ResolvePropPath(Instance, Path);
  if (!t.Info->GetObject) throw EPropertyError(Format("Property %s is not an object", {t.Info->Name}));
  return t.Info->GetObject(t.Instance);
}

namespace {

TPropTarget EventTarget(TObject* Instance, const String& Path) {
  TPropTarget t = ResolvePropPath(Instance, Path);
  // The callers use EventAssigned, SetEvent and ClearEvent without testing them, so a record of
  // kind pkEvent must have all of those as well as GetEvent.
  if (t.Info->Kind != pkEvent || !t.Info->GetEvent)
    throw EPropertyError(Format("Property %s is not an event", {t.Info->Name}));
  return t;
}

}  // namespace

// The handler comes back wrapped in std::any, which gives it up only to a cast that names the
// exact type stored.
std::any GetMethodProp(TObject* Instance, const String& Path) {
  const TPropTarget t = EventTarget(Instance, Path);
  return t.Info->GetEvent(t.Instance);
}

bool IsMethodPropAssigned(TObject* Instance, const String& Path) {
  const TPropTarget t = EventTarget(Instance, Path);
  return t.Info->EventAssigned(t.Instance);
}

// An empty std::any clears the event. One that wraps a handler object goes to SetEvent even if
// that handler is itself empty.
void SetMethodProp(TObject* Instance, const String& Path, const std::any& Handler) {
  const TPropTarget t = EventTarget(Instance, Path);
  if (Handler.has_value())
    t.Info->SetEvent(t.Instance, Handler);
  else
    t.Info->ClearEvent(t.Instance);
}

namespace {

// Order matters: a base class goes in before its descendants, because RegisterClassInfo reads the
// parent's Depth. Each list of names must match its C++ enumeration in order, since positions
// become ordinals or bit numbers. A name added in the middle of a list alone would shift the
// meaning of those after it.
void RegisterStandardClasses() {
  RegisterPropertyClass<TFont>(
      "TFont", {StrProp<TFont>("Name", [](TFont* f) { return f->Name(); }, [](TFont* f, const String& v) { f->SetName(v); }),
                IntProp<TFont>("Height", [](TFont* f) { return f->Height(); }, [](TFont* f, int v) { f->SetHeight(v); }),
                NotStored(IntProp<TFont>("Size", [](TFont* f) { return f->Size(); }, [](TFont* f, int v) { f->SetSize(v); })),
                ColorProp<TFont>("Color", [](TFont* f) { return f->Color(); }, [](TFont* f, TColor v) { f->SetColor(v); }),
                SetProp<TFont, TFontStyle>(
                    "Style", {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"}, [](TFont* f) { return f->Style(); },
                    [](TFont* f, TFontStyles v) { f->SetStyle(v); }),
                IntProp<TFont>("Charset", [](TFont* f) { return f->Charset(); },
                               [](TFont* f, int v) { f->SetCharset(static_cast<TFontCharset>(v)); }),
                EnumProp<TFont, TFontPitch>("Pitch", {"fpDefault", "fpVariable", "fpFixed"},
                                            [](TFont* f) { return f->Pitch(); }, [](TFont* f, TFontPitch v) { f->SetPitch(v); })});
  // Descendants reach Name and Tag through their Parent link and do not repeat them.
  RegisterPropertyClass<TComponent>(
      "TComponent",
      {StrProp<TComponent>("Name", [](TComponent* c) { return c->GetName(); },
                           [](TComponent* c, const String& v) { c->SetName(v); }),
       IntProp<TComponent>("Tag", [](TComponent* c) { return static_cast<int>(c->Tag); },
                           [](TComponent* c, int v) { c->Tag = v; })});
  // Font and Constraints have only a getter: they are changed through paths such as "Font.Size",
  // which works because TFont and TSizeConstraints have records of their own. In Anchors,
  // "[akLeft, akTop]" is bits 0 and 1, that is 3. A popup menu found by name may be any component,
  // so the setter passes it through CheckedPopupMenu first.
  RegisterPropertyClass<TControl, TComponent>(
      "TControl",
      {IntProp<TControl>("Left", [](TControl* c) { return c->Left(); }, [](TControl* c, int v) { c->SetLeft(v); }),
       IntProp<TControl>("Top", [](TControl* c) { return c->Top(); }, [](TControl* c, int v) { c->SetTop(v); }),
       IntProp<TControl>("Width", [](TControl* c) { return c->Width(); }, [](TControl* c, int v) { c->SetWidth(v); }),
       IntProp<TControl>("Height", [](TControl* c) { return c->Height(); }, [](TControl* c, int v) { c->SetHeight(v); }),
       NotStored(IntProp<TControl>("ClientWidth", [](TControl* c) { return c->ClientWidth(); },
                         [](TControl* c, int v) { c->SetClientWidth(v); })),
       NotStored(IntProp<TControl>("ClientHeight", [](TControl* c) { return c->ClientHeight(); },
                         [](TControl* c, int v) { c->SetClientHeight(v); })),
       StrProp<TControl>("Caption", [](TControl* c) { return c->Caption(); },
                         [](TControl* c, const String& v) { c->SetCaption(v); }),
       NotStored(StrProp<TControl>("Text", [](TControl* c) { return c->Text(); },
                         [](TControl* c, const String& v) { c->SetTextValue(v); })),
       BoolProp<TControl>("Visible", [](TControl* c) { return c->Visible(); }, [](TControl* c, bool v) { c->SetVisible(v); }),
       BoolProp<TControl>("Enabled", [](TControl* c) { return c->Enabled(); }, [](TControl* c, bool v) { c->SetEnabled(v); }),
       ColorProp<TControl>("Color", [](TControl* c) { return c->Color(); }, [](TControl* c, TColor v) { c->SetColor(v); }),
       ObjectProp<TControl>("Font", pkClass, [](TControl* c) { return c->Font(); }),
       ComponentProp<TControl>("PopupMenu", [](TControl* c) { return c->PopupMenu(); },
                               [](TControl* c, TComponent* v) { c->SetPopupMenu(CheckedPopupMenu(v)); }),
       EventProp<TControl>("OnClick", &TControl::OnClick), EventProp<TControl>("OnMouseDown", &TControl::OnMouseDown),
       EventProp<TControl>("OnMouseUp", &TControl::OnMouseUp), EventProp<TControl>("OnMouseMove", &TControl::OnMouseMove),
       // Layout, hints and the parent's font and colour.
       EnumProp<TControl, TAlign>("Align", {"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient", "alCustom"},
                                  [](TControl* c) { return c->Align(); }, [](TControl* c, TAlign v) { c->SetAlign(v); }),
       SetProp<TControl, TAnchorKind>("Anchors", {"akLeft", "akTop", "akRight", "akBottom"},
                                      [](TControl* c) { return c->Anchors(); }, [](TControl* c, TAnchors v) { c->SetAnchors(v); }),
       ObjectProp<TControl>("Constraints", pkClass, [](TControl* c) { return c->Constraints(); }),
       StrProp<TControl>("Hint", [](TControl* c) { return c->Hint; }, [](TControl* c, const String& v) { c->Hint = v; }),
       BoolProp<TControl>("ShowHint", [](TControl* c) { return c->ShowHint(); }, [](TControl* c, bool v) { c->SetShowHint(v); }),
       BoolProp<TControl>("ParentShowHint", [](TControl* c) { return c->ParentShowHint(); },
                          [](TControl* c, bool v) { c->SetParentShowHint(v); }),
       BoolProp<TControl>("ParentFont", [](TControl* c) { return c->ParentFont(); },
                          [](TControl* c, bool v) { c->SetParentFont(v); }),
       BoolProp<TControl>("ParentColor", [](TControl* c) { return c->ParentColor(); },
                          [](TControl* c, bool v) { c->SetParentColor(v); }),
       EventProp<TControl>("OnDblClick", &TControl::OnDblClick),
       EventProp<TControl>("OnMouseEnter", &TControl::OnMouseEnter),
       EventProp<TControl>("OnMouseLeave", &TControl::OnMouseLeave)});
  RegisterPropertyClass<TSizeConstraints>(
      "TSizeConstraints",
      {IntProp<TSizeConstraints>("MaxHeight", [](TSizeConstraints* c) { return c->MaxHeight(); },
                                 [](TSizeConstraints* c, int v) { c->SetMaxHeight(v); }),
       IntProp<TSizeConstraints>("MaxWidth", [](TSizeConstraints* c) { return c->MaxWidth(); },
                                 [](TSizeConstraints* c, int v) { c->SetMaxWidth(v); }),
       IntProp<TSizeConstraints>("MinHeight", [](TSizeConstraints* c) { return c->MinHeight(); },
                                 [](TSizeConstraints* c, int v) { c->SetMinHeight(v); }),
       IntProp<TSizeConstraints>("MinWidth", [](TSizeConstraints* c) { return c->MinWidth(); },
                                 [](TSizeConstraints* c, int v) { c->SetMinWidth(v); })});
  // Focus and keyboard properties start at this level, so TGraphicControl, registered directly
  // under TControl, does not inherit them.
  RegisterPropertyClass<TWinControl, TControl>(
      "TWinControl",
      {IntProp<TWinControl>("TabOrder", [](TWinControl* c) { return c->TabOrder(); },
                            [](TWinControl* c, int v) { c->SetTabOrder(v); }),
       BoolProp<TWinControl>("TabStop", [](TWinControl* c) { return c->TabStop(); },
                             [](TWinControl* c, bool v) { c->SetTabStop(v); }),
       EventProp<TWinControl>("OnKeyDown", &TWinControl::OnKeyDown), EventProp<TWinControl>("OnKeyUp", &TWinControl::OnKeyUp),
       EventProp<TWinControl>("OnKeyPress", &TWinControl::OnKeyPress), EventProp<TWinControl>("OnEnter", &TWinControl::OnEnter),
       EventProp<TWinControl>("OnExit", &TWinControl::OnExit)});
  // Even with no properties of its own a class needs a record, so that it can be found by name and
  // serve as the Parent of others.
  RegisterPropertyClass<TGraphicControl, TControl>("TGraphicControl", {});
  RegisterPropertyClass<TCustomControl, TWinControl>("TCustomControl", {});
  // ActiveControl takes any component from the name lookup; one that is not a TWinControl becomes
  // null in the cast, which is then what SetActiveControl receives. In Position the names run from
  // 0 to 7, so "poScreenCenter" is 4.
  RegisterPropertyClass<TCustomForm, TWinControl>(
      "TCustomForm",
      {ComponentProp<TCustomForm>("Menu", [](TCustomForm* f) { return f->Menu(); },
                                  [](TCustomForm* f, TComponent* v) { f->SetMenu(CheckedMainMenu(v)); }),
       EnumProp<TCustomForm, TFormBorderStyle>(
           "BorderStyle", {"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"},
           [](TCustomForm* f) { return f->BorderStyle(); }, [](TCustomForm* f, TFormBorderStyle v) { f->SetBorderStyle(v); }),
       SetProp<TCustomForm, TBorderIcon>(
           "BorderIcons", {"biSystemMenu", "biMinimize", "biMaximize", "biHelp"},
           [](TCustomForm* f) { return f->BorderIcons(); }, [](TCustomForm* f, TBorderIcons v) { f->SetBorderIcons(v); }),
       EnumProp<TCustomForm, TFormStyle>("FormStyle", {"fsNormal", "fsMDIChild", "fsMDIForm", "fsStayOnTop"},
                                        [](TCustomForm* f) { return f->FormStyle(); },
                                        [](TCustomForm* f, TFormStyle v) { f->SetFormStyle(v); }),
       EnumProp<TCustomForm, TPosition>(
           "Position",
           {"poDesigned", "poDefault", "poDefaultPosOnly", "poDefaultSizeOnly", "poScreenCenter", "poDesktopCenter",
            "poMainFormCenter", "poOwnerFormCenter"},
           [](TCustomForm* f) { return f->Position(); }, [](TCustomForm* f, TPosition v) { f->SetPosition(v); }),
       EventProp<TCustomForm>("OnCreate", &TCustomForm::OnCreate), EventProp<TCustomForm>("OnShow", &TCustomForm::OnShow),
       EventProp<TCustomForm>("OnHide", &TCustomForm::OnHide), EventProp<TCustomForm>("OnActivate", &TCustomForm::OnActivate),
       EventProp<TCustomForm>("OnDeactivate", &TCustomForm::OnDeactivate),
       EventProp<TCustomForm>("OnPaint", &TCustomForm::OnPaint), EventProp<TCustomForm>("OnResize", &TCustomForm::OnResize),
       EventProp<TCustomForm>("OnCloseQuery", &TCustomForm::OnCloseQuery),
       EventProp<TCustomForm>("OnClose", &TCustomForm::OnClose), EventProp<TCustomForm>("OnDestroy", &TCustomForm::OnDestroy),
       BoolProp<TCustomForm>("KeyPreview", [](TCustomForm* f) { return f->KeyPreview; },
                             [](TCustomForm* f, bool v) { f->KeyPreview = v; }),
       ComponentProp<TCustomForm>("ActiveControl", [](TCustomForm* f) { return f->ActiveControl(); },
                                  [](TCustomForm* f, TComponent* v) { f->SetActiveControl(dynamic_cast<TWinControl*>(v)); })});
  RegisterPropertyClass<TForm, TCustomForm>("TForm", {});
  // These two come last so that the base classes above are already in the registry when they run.
  RegisterControlClasses();
  RegisterMenuClasses();
}

}  // namespace
