#include "WindowImpl.h"
#include "Centring.h"
#include "ExceptionBarrier.h"

namespace {
// The object behind a window is kept as a window property: no thunk is
// needed, and the property is there before the window's next message.
const wchar_t kWindowObject[] = L"Quorvel.CWindowImpl";
const wchar_t kDialogObject[] = L"Quorvel.CDialogImpl";

qvcom::Rect ToRect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }
}  // namespace

void CWindow::CenterWindow() {
  RECT work = {};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT center = work;
  HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
  if (owner) {
    const LONG style = GetWindowLongW(owner, GWL_STYLE);
    if ((style & WS_VISIBLE) && !(style & WS_MINIMIZE)) GetWindowRect(owner, &center);
  }
  RECT self = {};
  GetWindowRect(m_hWnd, &self);
  const qvcom::Point p = qvcom::CenteredPosition(ToRect(center), self.right - self.left,
                                                 self.bottom - self.top, ToRect(work));
  SetWindowPos(m_hWnd, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CWindowImpl::SubclassWindow(HWND hWnd) {
  if (m_hWnd || !IsWindow(hWnd)) return FALSE;
  if (!SetPropW(hWnd, kWindowObject, static_cast<CWindowImpl*>(this))) return FALSE;
  m_hWnd = hWnd;
  auto previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProc)));
  if (!previous) {
    RemovePropW(hWnd, kWindowObject);
    m_hWnd = nullptr;
    return FALSE;
  }
  m_pfnSuperWindowProc = previous;
  return TRUE;
}

LRESULT CWindowImpl::DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return CallWindowProcW(m_pfnSuperWindowProc, m_hWnd, uMsg, wParam, lParam);
}

LRESULT CALLBACK CWindowImpl::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<CWindowImpl*>(GetPropW(hWnd, kWindowObject));
  if (!self) return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
  LRESULT result = 0;
  // A handler that throws leaves the message to the window's own procedure.
  const BOOL handled = qvcom::ExceptionBarrier<BOOL>(FALSE, FALSE, [&] {
    return self->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, result, 0);
  });
  if (!handled) result = self->DefWindowProc(uMsg, wParam, lParam);
  if (uMsg == WM_NCDESTROY) {
    // The window is gone; the object may live on but no longer has a window.
    RemovePropW(hWnd, kWindowObject);
    self->m_hWnd = nullptr;
  }
  return result;
}

INT_PTR CDialogImplBase::DoModalResource(UINT idd, HWND hWndParent, LPARAM dwInitParam) {
  m_bound = false;
  _Module.AddCreateWndData(&m_createData, static_cast<CDialogImplBase*>(this));
  const INT_PTR result = DialogBoxParamW(_Module.GetResourceInstance(), MAKEINTRESOURCEW(idd),
                                         hWndParent, StartDialogProc, dwInitParam);
  // A dialog that was never made would leave the registration behind, and
  // the thread's next dialog would be bound to this object.
  if (!m_bound) _Module.ExtractCreateWndData();
  m_hWnd = nullptr;
  return result;
}

INT_PTR CALLBACK CDialogImplBase::StartDialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<CDialogImplBase*>(_Module.ExtractCreateWndData());
  if (!self) return FALSE;
  self->m_hWnd = hWnd;
  self->m_bound = true;
  SetPropW(hWnd, kDialogObject, self);
  SetWindowLongPtrW(hWnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(DialogProc));
  return DialogProc(hWnd, uMsg, wParam, lParam);
}

INT_PTR CALLBACK CDialogImplBase::DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<CDialogImplBase*>(GetPropW(hWnd, kDialogObject));
  if (!self) return FALSE;
  LRESULT result = 0;
  // A handler that throws leaves the message to the dialog manager.
  const BOOL handled = qvcom::ExceptionBarrier<BOOL>(FALSE, FALSE, [&] {
    return self->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, result, 0);
  });
  if (uMsg == WM_NCDESTROY) {
    RemovePropW(hWnd, kDialogObject);
    self->m_hWnd = nullptr;
  }
  if (!handled) return FALSE;
  switch (uMsg) {
    // These answer through the dialog procedure's own return value.
    case WM_INITDIALOG:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return static_cast<INT_PTR>(result);
    default:
      SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, result);
      return TRUE;
  }
}
