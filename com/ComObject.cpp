#include "ComObject.h"
#include "ExceptionBarrier.h"

HRESULT QiSearch(void* object, const QiEntry* table, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (const QiEntry* e = table; e->piid; ++e) {
    if (IsEqualIID(riid, *e->piid) || (e == table && IsEqualIID(riid, IID_IUnknown))) {
      auto* p = reinterpret_cast<IUnknown*>(static_cast<char*>(object) + e->offset);
      p->AddRef();
      *ppv = p;
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}

const QiEntry* CComClassFactory::InterfaceTable() {
  static const QiEntry table[] = {
      QI_ENTRY(CComClassFactory, IClassFactory),
      {nullptr, 0},
  };
  return table;
}

STDMETHODIMP CComClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // The class's constructor runs under here.
  return qvcom::ComBarrier([&] { return m_pfnCreateInstance(nullptr, riid, ppv); });
}

// No floor at zero: an unpaired unlock leaves the count negative, and the DLL
// then stays loaded until a later lock brings it back.
STDMETHODIMP CComClassFactory::LockServer(BOOL lock) {
  if (lock) {
    _Module.Lock();
  } else {
    _Module.Unlock();
  }
  return S_OK;
}
