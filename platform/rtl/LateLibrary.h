#pragma once
// A library loaded at its first use instead of with the program: opened by
// the name the loader knows it by, its entry points bound one by one into a
// table of pointers. Loading a library the start-up does not need costs the
// start its mapping, relocation and symbol binding; a table behind a function
// with a static inside (initialised once, under the compiler's guard) loads
// it at the first call, from whichever thread comes first.

#include <dlfcn.h>

#include <string>
#include <type_traits>

// Stringises an entry point's name after macro expansion, so names that the
// library's headers rename (versioned entry points) come out as exported.
#define TARNWICK_ENTRY_NAME_(name) #name
#define TARNWICK_ENTRY_NAME(name) TARNWICK_ENTRY_NAME_(name)

class TLateLibrary {
 public:
  // Opens the library (RTLD_NOW | RTLD_LOCAL); Loaded() tells whether it was found.
  explicit TLateLibrary(const char* name) : name_(name) {
    dlerror();
    handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) Fail(dlerror());
  }
  TLateLibrary(const TLateLibrary&) = delete;
  TLateLibrary& operator=(const TLateLibrary&) = delete;

  // Binds one entry point; a missing one marks the whole library as failed.
  template <class Fn>
  void Bind(Fn& slot, const char* symbol) {
    static_assert(std::is_pointer_v<Fn>);
    slot = nullptr;
    if (!handle_) return;
    slot = reinterpret_cast<Fn>(dlsym(handle_, symbol));
    if (!slot) Fail(("no entry point " + std::string(symbol)).c_str());
  }

  // The library is open and every entry point asked for so far was bound.
  bool Loaded() const { return handle_ && error_.empty(); }
  // Why it is not, naming the library ("" when it is).
  const std::string& Error() const { return error_; }

  // A library that failed is closed again; one that loaded stays for the
  // rest of the process (the tables point into it).
  void CloseIfFailed() {
    if (handle_ && !error_.empty()) {
      dlclose(handle_);
      handle_ = nullptr;
    }
  }

 private:
  void Fail(const char* why) {
    if (error_.empty()) error_ = "cannot load " + std::string(name_) + ": " + (why ? why : "unknown error");
  }

  const char* name_;
  void* handle_ = nullptr;
  std::string error_;
};
