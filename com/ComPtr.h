// Owns one reference to a COM interface and releases it on every path.
#pragma once

template <class T>
class ComPtr {
public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { Reset(); }

  // For out parameters; whatever was held is released first.
  T** operator&() {
    Reset();
    return &m_p;
  }
  void** OutVoid() { return reinterpret_cast<void**>(&*this); }

  T* operator->() const { return m_p; }
  T* get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  T* release() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  void Reset() {
    if (m_p) m_p->Release();
    m_p = nullptr;
  }

private:
  T* m_p = nullptr;
};
