// Object wrappers and the class object: what makes a class creatable through
// COM, with the DLL's lock count kept exactly:
//  - a live CComObject<T> holds one count of its own (T's constructor may take
//    more);
//  - the class object's table reference holds nothing, all outside references
//    together hold one;
//  - every LockServer(TRUE) holds one, every LockServer(FALSE) gives one back.
#pragma once
#include <windows.h>
#include <unknwn.h>
#include <new>
#include "Module.h"

// One row of an interface table: the interface and where its pointer lies in
// the object. The first row also answers IID_IUnknown; a row with a null IID
// ends the table.
struct QiEntry {
  const IID* piid;
  ptrdiff_t offset;
};

// Offset of interface I inside class C (the pointer adjustment of the cast).
#define QI_ENTRY(C, I) \
  { &IID_##I, reinterpret_cast<char*>(static_cast<I*>(reinterpret_cast<C*>(0x1000))) - reinterpret_cast<char*>(0x1000) }

// Looks riid up in the table of the object at `object`; on a match adds a
// reference through the found interface.
HRESULT QiSearch(void* object, const QiEntry* table, REFIID riid, void** ppv);

// The reference count of a single-threaded object; T derives from it and lists
// its interfaces in `static const QiEntry* InterfaceTable()`.
class CComObjectRoot {
protected:
  LONG m_dwRef = 0;
};

// Makes T creatable: implements IUnknown over T's interface table. The
// wrapper's lock count is taken after T is constructed and given back before
// T's own teardown runs.
template <class T>
class CComObject final : public T {
public:
  CComObject() { _Module.Lock(); }
  ~CComObject() { _Module.Unlock(); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return QiSearch(this, T::InterfaceTable(), riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++this->m_dwRef; }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = --this->m_dwRef;
    if (n == 0) delete this;
    return n;
  }

  // Instance creator of the class table: refuses aggregation; on a refused
  // interface the object is destroyed with its full teardown and nothing of it
  // (no object, no count) is left.
  static HRESULT WINAPI CreateInstance(void* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* p = new (std::nothrow) CComObject<T>();
    if (!p) return E_OUTOFMEMORY;
    const HRESULT hr = p->QueryInterface(riid, ppv);
    if (FAILED(hr)) delete p;
    return hr;
  }
};

// The class factory: creates objects through the instance creator of its
// class-table row. Its reference count lives in CComObjectCached.
class CComClassFactory : public IClassFactory {
public:
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  STDMETHODIMP LockServer(BOOL lock) override;

  static const QiEntry* InterfaceTable();

protected:
  PFNCREATORFUNC m_pfnCreateInstance = nullptr;
};

// The cached class object: kept by the class table for the life of the
// module. Its count is changed inside its own critical section; reaching 2
// (the first outside reference) takes a lock, falling back to 1 gives it back.
template <class T>
class CComObjectCached final : public T {
public:
  CComObjectCached() { InitializeCriticalSection(&m_cs); }
  ~CComObjectCached() { DeleteCriticalSection(&m_cs); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return QiSearch(this, T::InterfaceTable(), riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    EnterCriticalSection(&m_cs);
    const LONG n = InterlockedIncrement(&m_ref);
    if (n == 2) _Module.Lock();
    LeaveCriticalSection(&m_cs);
    return n;
  }
  STDMETHODIMP_(ULONG) Release() override {
    EnterCriticalSection(&m_cs);
    const LONG n = InterlockedDecrement(&m_ref);
    LeaveCriticalSection(&m_cs);
    if (n == 0) {
      delete this;
    } else if (n == 1) {
      _Module.Unlock();
    }
    return n;
  }

  // Class-object creator of the class table; pv is the row's instance creator.
  static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto* p = new (std::nothrow) CComObjectCached<T>();
    if (!p) return E_OUTOFMEMORY;
    p->m_pfnCreateInstance = reinterpret_cast<PFNCREATORFUNC>(pv);
    const HRESULT hr = p->QueryInterface(riid, ppv);
    if (FAILED(hr)) delete p;
    return hr;
  }

private:
  volatile LONG m_ref = 0;
  CRITICAL_SECTION m_cs;
};
