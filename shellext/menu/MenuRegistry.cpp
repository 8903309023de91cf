/*
 * Maps submenu handles to handler objects as plain integers, so an entry keeps neither of them
 * alive.
 */
#include "menu/MenuRegistry.h"

// Keyed by the submenu's handle value, hashed as itself.
CMenuRegistry::CMenuRegistry() : CHashMap(17, IdentityHash), m_mutex(CreateMutexW(nullptr, FALSE, nullptr)) {}

CMenuRegistry::~CMenuRegistry() { CloseHandle(m_mutex); }

void CMenuRegistry::Register(HMENU submenu, CtxMenu* owner) {
  Insert(reinterpret_cast<uintptr_t>(submenu), reinterpret_cast<uintptr_t>(owner));
}

void CMenuRegistry::Unregister(HMENU submenu, CtxMenu* owner) {
  uintptr_t v = 0;
  const auto key = reinterpret_cast<uintptr_t>(submenu);
  // CtxMenu destroys its submenu before unregistering, and Windows may reuse the handle value, so
  // the entry may by then name another object.
  if (Lookup(key, &v) && v == reinterpret_cast<uintptr_t>(owner)) Remove(key);
}

CtxMenu* CMenuRegistry::Find(HMENU menu) {
  uintptr_t v = 0;
  return Lookup(reinterpret_cast<uintptr_t>(menu), &v) ? reinterpret_cast<CtxMenu*>(v) : nullptr;
}
