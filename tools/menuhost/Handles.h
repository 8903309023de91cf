// Owners for the handles the host holds, so every exit path releases them.
#pragma once
#include <windows.h>
#include <shlobj.h>
#include <utility>
#include "RegKey.h"

// A COM interface pointer that releases itself.
template <class T>
class ComRef {
public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComRef& operator=(ComRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~ComRef() { reset(); }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: releases what was held first.
  void** put() {
    reset();
    return reinterpret_cast<void**>(&p_);
  }

private:
  T* p_ = nullptr;
};

// An item identifier list allocated by the shell.
class Pidl {
public:
  Pidl() = default;
  explicit Pidl(PIDLIST_ABSOLUTE p) : p_(p) {}
  Pidl(const Pidl&) = delete;
  Pidl& operator=(const Pidl&) = delete;
  Pidl(Pidl&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~Pidl() { CoTaskMemFree(p_); }
  PIDLIST_ABSOLUTE get() const { return p_; }
  PIDLIST_ABSOLUTE* put() {
    CoTaskMemFree(std::exchange(p_, nullptr));
    return &p_;
  }

private:
  PIDLIST_ABSOLUTE p_ = nullptr;
};

class PopupMenu {
public:
  PopupMenu() : h_(CreatePopupMenu()) {}
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;
  ~PopupMenu() {
    if (h_ && IsMenu(h_)) DestroyMenu(h_);
  }
  HMENU get() const { return h_; }

private:
  HMENU h_;
};
