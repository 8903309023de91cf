#include "menu/PopupHook.h"
#include <new>
#include "ExceptionBarrier.h"
#include "menu/CtxMenu.h"
#include "menu/MenuRegistry.h"
#include "thumbnail/ThumbnailRenderer.h"

namespace {
DWORD g_hookSlot = TLS_OUT_OF_INDEXES;

CHookRecord* ThreadRecord() {
  return g_hookSlot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<CHookRecord*>(TlsGetValue(g_hookSlot));
}
}  // namespace

CHookRecord::~CHookRecord() {
  if (hook) UnhookWindowsHookEx(hook);
}

void AllocHookSlot() { g_hookSlot = TlsAlloc(); }

void ClearThreadHookSlot() {
  if (g_hookSlot != TLS_OUT_OF_INDEXES) TlsSetValue(g_hookSlot, nullptr);
}

void FreeHookSlot() {
  if (g_hookSlot != TLS_OUT_OF_INDEXES) TlsFree(g_hookSlot);
  g_hookSlot = TLS_OUT_OF_INDEXES;
}

bool AcquireThreadHook() {
  if (g_hookSlot == TLS_OUT_OF_INDEXES) return false;
  CHookRecord* rec = ThreadRecord();
  if (!rec) {
    rec = new (std::nothrow) CHookRecord;
    if (!rec) return false;
    if (!TlsSetValue(g_hookSlot, rec)) {
      delete rec;
      return false;
    }
  }
  ++rec->handlers;
  // A failed installation leaves null; the next handler object tries again.
  if (!rec->hook) rec->hook = SetWindowsHookExW(WH_CALLWNDPROC, PopupHookProc, GetModuleHandleW(nullptr), GetCurrentThreadId());
  return true;
}

void ReleaseThreadHook() {
  CHookRecord* rec = ThreadRecord();
  if (!rec || --rec->handlers > 0) return;
  TlsSetValue(g_hookSlot, nullptr);
  delete rec;  // unhooks
}

namespace {
// Gives the picture item of a registered Quorvel submenu its face.
void FaceSubmenu(HMENU menu) {
  // The registry is locked for the lookup only: a loader that faults (the
  // callback dispatcher swallows it) or never returns must leave nothing
  // held. The object cannot go away meanwhile, since it lives and dies on
  // this thread.
  CtxMenu* obj;
  {
    CMenuRegistryLock lock(g_MenuRegistry);
    obj = g_MenuRegistry.Find(menu);
  }
  if (obj) {
    MENUITEMINFOW mii = {};
    mii.cbSize = kMenuItemInfoSize;
    mii.fMask = MIIM_TYPE;
    CThumbnailTarget& thumb = obj->Thumbnail();
    if (RenderThumbnail(thumb)) {
      mii.fType = MFT_BITMAP;
      mii.dwTypeData = reinterpret_cast<LPWSTR>(thumb.m_bitmap);
    } else {
      mii.fType = MFT_STRING;
      mii.dwTypeData = const_cast<LPWSTR>(L"対応していないフォーマットです");
    }
    SetMenuItemInfoW(obj->Submenu(), kPictureItem, TRUE, &mii);
  }
}
}  // namespace

LRESULT CALLBACK PopupHookProc(int nCode, WPARAM wParam, LPARAM lParam) {
  const auto* cwp = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (nCode >= 0 && cwp && cwp->message == WM_INITMENUPOPUP) {
    // The message goes on whatever happens to the face.
    qvcom::ExceptionBarrier(false, false, [&] {
      FaceSubmenu(reinterpret_cast<HMENU>(cwp->wParam));
      return true;
    });
  }
  CHookRecord* rec = ThreadRecord();
  return CallNextHookEx(rec ? rec->hook : nullptr, nCode, wParam, lParam);
}
