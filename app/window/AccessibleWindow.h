// The window's accessible object (Active Accessibility): its client area and the parts drawn in it, as a
// screen reader (Narrator, NVDA) sees them. The buttons are pictures drawn by MainWindow, with no system
// window of their own, so without it a screen reader would hear nothing; the window says what each is
// through AccessibleParts.
#pragma once

#include <oleacc.h>
#include <windows.h>

#include "window/AccessibleParts.h"

namespace lumo {

// A COM object is deleted by its own Release, never through an interface pointer, so the interfaces'
// destructors need not be virtual.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class AccessibleWindow final : public IAccessible {
  public:
    // For the client area of `hwnd`, whose parts `window` describes. One reference for the caller;
    // nullptr when the system has no Active Accessibility (oleacc.dll).
    [[nodiscard]] static AccessibleWindow* Create(AccessibleParts& window, HWND hwnd);
    AccessibleWindow(const AccessibleWindow&) = delete;
    AccessibleWindow& operator=(const AccessibleWindow&) = delete;

    // The answer to WM_GETOBJECT for the client area.
    [[nodiscard]] LRESULT Answer(WPARAM flags) noexcept;
    // The window is going: every later call fails as disconnected, since clients may hold on to it.
    void Disconnect() noexcept;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch: not offered (scripts reach the object through IAccessible).
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override;
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override;
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override;
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override;
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override;
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override;
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override;
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override;
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override;
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override;
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override;
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override;
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override;
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override;
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override;
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override;
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override;
    HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override;
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override;
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override;
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override;

  private:
    using LresultFromObjectFn = LRESULT(WINAPI*)(REFIID, WPARAM, LPUNKNOWN);

    // The child a call names, found once for every call that names one.
    struct Target {
        HRESULT error = S_OK;  // else the call's answer: disconnected, no out-parameter, or no such child
        bool self = false;     // CHILDID_SELF, the client area itself: the system's object answers for it
        long child = 0;        // otherwise a part of the window ...
        AccessibleItem item;   // ... as the window describes it
    };

    AccessibleWindow(AccessibleParts& window, IAccessible* standard, LresultFromObjectFn lresultFromObject) noexcept
        : window_(&window), standard_(standard), lresultFromObject_(lresultFromObject) {}
    ~AccessibleWindow();

    // What every call checks first: still connected, and every out-parameter given (each is emptied).
    template <typename... Out>
    [[nodiscard]] HRESULT Ready(Out*... outs) const noexcept;
    // Ready, then the child: the client area, or one of the window's parts (1 .. count).
    template <typename... Out>
    [[nodiscard]] Target Resolve(const VARIANT& child, Out*... outs) const;

    AccessibleParts* window_;  // nullptr once disconnected
    IAccessible* standard_;    // the system's object for the client area: the window's own name, place, parent
    LresultFromObjectFn lresultFromObject_;
    LONG references_ = 1;
};
#pragma GCC diagnostic pop

}  // namespace lumo
