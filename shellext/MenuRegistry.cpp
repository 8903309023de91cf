/*
 * Maps submenu handles to the CtxMenu objects that own them, on top of the generic pointer map, so
 * a bare HMENU leads back to its object or to null.
 */
#include "MenuRegistry.h"

namespace {
// The identity hash: a submenu's handle value is already well spread.
uint32_t IdentityHash(const CMenuMap::Key* key) { return static_cast<uint32_t>(*key); }
}  // namespace

CMenuRegistry::CMenuRegistry()
    : CMenuMap(17, IdentityHash), m_mutex(CreateMutexW(nullptr, FALSE, nullptr)) {}

CMenuRegistry::~CMenuRegistry() { CloseHandle(m_mutex); }

void CMenuRegistry::Register(HMENU submenu, CtxMenu* owner) {
  Insert(reinterpret_cast<Key>(submenu), owner);
}

void CMenuRegistry::Unregister(HMENU submenu, CtxMenu* owner) {
  Value v = nullptr;
  // If A and then B register the same handle, B's entry replaces A's, and A's later Unregister
  // must leave it alone.
  if (Lookup(reinterpret_cast<Key>(submenu), v) && v == owner) Remove(reinterpret_cast<Key>(submenu));
}

CtxMenu* CMenuRegistry::Find(HMENU menu) {
  Value v = nullptr;
  return Lookup(reinterpret_cast<Key>(menu), v) ? static_cast<CtxMenu*>(v) : nullptr;
}
