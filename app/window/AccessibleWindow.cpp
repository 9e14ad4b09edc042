#include "window/AccessibleWindow.h"

#include <utility>

#include "system/SystemLibrary.h"

namespace lumo {

namespace {

// What pressing a button is called, in the language of the window's texts.
constexpr wchar_t kPressAction[] = L"按下";

HRESULT Text(const std::wstring& text, BSTR* out) noexcept {
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

void Number(long value, VARIANT* out) noexcept {
    out->vt = VT_I4;
    out->lVal = value;
}

// An out-parameter as a call leaves it when it has nothing to give.
void Empty(BSTR* out) noexcept {
    *out = nullptr;
}
void Empty(VARIANT* out) noexcept {
    out->vt = VT_EMPTY;
}
void Empty(IDispatch** out) noexcept {
    *out = nullptr;
}
void Empty(long* out) noexcept {
    *out = 0;
}

}  // namespace

AccessibleWindow* AccessibleWindow::Create(AccessibleParts& window, HWND hwnd) {
    using CreateStdAccessibleObjectFn = HRESULT(WINAPI*)(HWND, LONG, REFIID, void**);
    // From System32 only, as every system DLL the program loads itself.
    auto createStandard = SystemFunction<CreateStdAccessibleObjectFn>(L"oleacc.dll", "CreateStdAccessibleObject");
    auto lresultFromObject = SystemFunction<LresultFromObjectFn>(L"oleacc.dll", "LresultFromObject");
    if (createStandard == nullptr || lresultFromObject == nullptr) {
        return nullptr;
    }
    IAccessible* standard = nullptr;
    if (FAILED(createStandard(hwnd, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&standard))) ||
        standard == nullptr) {
        return nullptr;
    }
    return new AccessibleWindow(window, standard, lresultFromObject);
}

AccessibleWindow::~AccessibleWindow() {
    Disconnect();
}

LRESULT AccessibleWindow::Answer(WPARAM flags) noexcept {
    return lresultFromObject_(__uuidof(IAccessible), flags, static_cast<IAccessible*>(this));
}

void AccessibleWindow::Disconnect() noexcept {
    window_ = nullptr;
    if (standard_ != nullptr) {
        standard_->Release();
        standard_ = nullptr;
    }
}

template <typename... Out>
HRESULT AccessibleWindow::Ready(Out*... outs) const noexcept {
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    if ((... || (outs == nullptr))) {
        return E_POINTER;
    }
    (Empty(outs), ...);
    return S_OK;
}

template <typename... Out>
AccessibleWindow::Target AccessibleWindow::Resolve(const VARIANT& child, Out*... outs) const {
    Target target;
    target.error = Ready(outs...);
    if (target.error != S_OK) {
        return target;
    }
    if (child.vt == VT_I4 && child.lVal == CHILDID_SELF) {
        target.self = true;
        return target;
    }
    std::optional<AccessibleItem> item;
    if (child.vt == VT_I4 && child.lVal >= 1 && child.lVal <= window_->AccessibleChildCount()) {
        item = window_->AccessibleItemOf(child.lVal);
    }
    if (!item) {
        target.error = E_INVALIDARG;
        return target;
    }
    target.child = child.lVal;
    target.item = std::move(*item);
    return target;
}

HRESULT AccessibleWindow::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, __uuidof(IAccessible))) {
        *object = static_cast<IAccessible*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG AccessibleWindow::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&references_));
}

ULONG AccessibleWindow::Release() {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) {
        delete this;
    }
    return static_cast<ULONG>(left);
}

HRESULT AccessibleWindow::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = 0;
    return S_OK;
}

HRESULT AccessibleWindow::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info != nullptr) {
        *info = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT AccessibleWindow::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}

HRESULT AccessibleWindow::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

HRESULT AccessibleWindow::get_accParent(IDispatch** parent) {
    if (const HRESULT ready = Ready(); ready != S_OK) {
        return ready;
    }
    return standard_->get_accParent(parent);
}

HRESULT AccessibleWindow::get_accChildCount(long* count) {
    if (const HRESULT ready = Ready(count); ready != S_OK) {
        return ready;
    }
    *count = window_->AccessibleChildCount();
    return S_OK;
}

HRESULT AccessibleWindow::get_accChild(VARIANT child, IDispatch** object) {
    const Target target = Resolve(child, object);
    if (target.error != S_OK) {
        return target.error;
    }
    // The parts are simple elements of this object, named by their child numbers, not objects of their own.
    return target.self ? E_INVALIDARG : S_FALSE;
}

HRESULT AccessibleWindow::get_accName(VARIANT child, BSTR* name) {
    const Target target = Resolve(child, name);
    if (target.error != S_OK) {
        return target.error;
    }
    if (target.self) {
        return standard_->get_accName(child, name);
    }
    return Text(target.item.name, name);
}

HRESULT AccessibleWindow::get_accValue(VARIANT child, BSTR* value) {
    const Target target = Resolve(child, value);
    if (target.error != S_OK) {
        return target.error;
    }
    if (target.self) {
        return standard_->get_accValue(child, value);
    }
    // Only the progress bar has a value: the text it shows.
    return target.item.role == ROLE_SYSTEM_PROGRESSBAR ? Text(target.item.value, value) : DISP_E_MEMBERNOTFOUND;
}

HRESULT AccessibleWindow::get_accDescription(VARIANT child, BSTR* description) {
    const Target target = Resolve(child, description);
    if (target.error != S_OK) {
        return target.error;
    }
    return target.self ? standard_->get_accDescription(child, description) : S_FALSE;
}

HRESULT AccessibleWindow::get_accRole(VARIANT child, VARIANT* role) {
    const Target target = Resolve(child, role);
    if (target.error != S_OK) {
        return target.error;
    }
    if (target.self) {
        return standard_->get_accRole(child, role);
    }
    Number(target.item.role, role);
    return S_OK;
}

HRESULT AccessibleWindow::get_accState(VARIANT child, VARIANT* state) {
    const Target target = Resolve(child, state);
    if (target.error != S_OK) {
        return target.error;
    }
    if (target.self) {
        return standard_->get_accState(child, state);
    }
    Number(target.item.state, state);
    return S_OK;
}

HRESULT AccessibleWindow::get_accHelp(VARIANT child, BSTR* help) {
    const Target target = Resolve(child, help);
    if (target.error != S_OK) {
        return target.error;
    }
    return target.self ? standard_->get_accHelp(child, help) : S_FALSE;
}

HRESULT AccessibleWindow::get_accHelpTopic(BSTR* file, VARIANT child, long* topic) {
    // Both out-parameters may be left out.
    if (file != nullptr) {
        Empty(file);
    }
    if (topic != nullptr) {
        Empty(topic);
    }
    const Target target = Resolve(child);
    return target.error != S_OK ? target.error : DISP_E_MEMBERNOTFOUND;
}

HRESULT AccessibleWindow::get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) {
    const Target target = Resolve(child, shortcut);
    if (target.error != S_OK) {
        return target.error;
    }
    return target.self ? standard_->get_accKeyboardShortcut(child, shortcut) : S_FALSE;
}

HRESULT AccessibleWindow::get_accFocus(VARIANT* child) {
    if (const HRESULT ready = Ready(child); ready != S_OK) {
        return ready;
    }
    const long focused = window_->AccessibleFocus();
    if (focused < 0) {
        return S_FALSE;
    }
    Number(focused, child);
    return S_OK;
}

HRESULT AccessibleWindow::get_accSelection(VARIANT* children) {
    const HRESULT ready = Ready(children);
    return ready != S_OK ? ready : S_FALSE;  // nothing here can be selected
}

HRESULT AccessibleWindow::get_accDefaultAction(VARIANT child, BSTR* action) {
    const Target target = Resolve(child, action);
    if (target.error != S_OK) {
        return target.error;
    }
    if (target.self) {
        return standard_->get_accDefaultAction(child, action);
    }
    return target.item.pressable ? Text(kPressAction, action) : DISP_E_MEMBERNOTFOUND;
}

HRESULT AccessibleWindow::accSelect(long flags, VARIANT child) {
    const Target target = Resolve(child);
    if (target.error != S_OK) {
        return target.error;
    }
    if (target.self) {
        return standard_->accSelect(flags, child);
    }
    if (flags != SELFLAG_TAKEFOCUS) {
        return DISP_E_MEMBERNOTFOUND;
    }
    return window_->AccessibleFocusOn(target.child) ? S_OK : S_FALSE;
}

HRESULT AccessibleWindow::accLocation(long* left, long* top, long* width, long* height, VARIANT child) {
    const Target target = Resolve(child, left, top, width, height);
    if (target.error != S_OK) {
        return target.error;
    }
    if (target.self) {
        return standard_->accLocation(left, top, width, height, child);
    }
    const RECT& r = target.item.screen;
    *left = r.left;
    *top = r.top;
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    return S_OK;
}

HRESULT AccessibleWindow::accNavigate(long direction, VARIANT start, VARIANT* end) {
    const Target target = Resolve(start, end);
    if (target.error != S_OK) {
        return target.error;
    }
    const long count = window_->AccessibleChildCount();
    long to = 0;
    if (target.self) {
        switch (direction) {
            case NAVDIR_FIRSTCHILD:
                to = 1;
                break;
            case NAVDIR_LASTCHILD:
                to = count;
                break;
            default:
                // Beside the client area: the frame's other parts, which the system knows.
                return standard_->accNavigate(direction, start, end);
        }
    } else {
        switch (direction) {
            case NAVDIR_NEXT:
            case NAVDIR_DOWN:
            case NAVDIR_RIGHT:
                to = target.child + 1;
                break;
            case NAVDIR_PREVIOUS:
            case NAVDIR_UP:
            case NAVDIR_LEFT:
                to = target.child - 1;
                break;
            default:
                return E_INVALIDARG;  // a simple element has no children
        }
    }
    if (to < 1 || to > count) {
        return S_FALSE;
    }
    Number(to, end);
    return S_OK;
}

HRESULT AccessibleWindow::accHitTest(long left, long top, VARIANT* child) {
    if (const HRESULT ready = Ready(child); ready != S_OK) {
        return ready;
    }
    const long id = window_->AccessibleChildAt(POINT{left, top});
    if (id < 0) {
        return S_FALSE;
    }
    Number(id, child);
    return S_OK;
}

HRESULT AccessibleWindow::accDoDefaultAction(VARIANT child) {
    const Target target = Resolve(child);
    if (target.error != S_OK) {
        return target.error;
    }
    if (target.self) {
        return standard_->accDoDefaultAction(child);
    }
    if (!target.item.pressable) {
        return DISP_E_MEMBERNOTFOUND;
    }
    // An unavailable button cannot be pressed this way either.
    return window_->AccessiblePress(target.child) ? S_OK : E_FAIL;
}

HRESULT AccessibleWindow::put_accName(VARIANT, BSTR) {
    return E_NOTIMPL;
}

HRESULT AccessibleWindow::put_accValue(VARIANT, BSTR) {
    return E_NOTIMPL;
}

}  // namespace lumo
