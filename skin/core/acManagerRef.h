#pragma once
// A skin manager borrowed by an object that is no skin record (a window
// handler, a glow): it reads nullptr once that manager is destroyed, wherever
// the object lies. The manager's destructor lets go of every one naming it.

class TacSkinRecords;

class TacManagerRef {
 public:
  // Implicit both ways: it stands in for the pointer it holds.
  TacManagerRef(const TacSkinRecords* Manager = nullptr);
  TacManagerRef(const TacManagerRef& Other) : TacManagerRef(Other.FManager) {}
  ~TacManagerRef();
  TacManagerRef& operator=(const TacManagerRef& Other) {
    FManager = Other.FManager;
    return *this;
  }
  TacManagerRef& operator=(const TacSkinRecords* Manager) {
    FManager = Manager;
    return *this;
  }
  operator const TacSkinRecords*() const { return FManager; }
  const TacSkinRecords* operator->() const { return FManager; }
  const TacSkinRecords* get() const { return FManager; }

 private:
  friend void ForgetManager(const TacSkinRecords* Manager);
  const TacSkinRecords* FManager;
};

// Every reference still naming Manager reads nullptr from now on.
void ForgetManager(const TacSkinRecords* Manager);
