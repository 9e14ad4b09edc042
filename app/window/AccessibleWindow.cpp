#include "window/AccessibleWindow.h"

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

void Nothing(VARIANT* out) noexcept {
    out->vt = VT_EMPTY;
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

long AccessibleWindow::ChildOf(const VARIANT& child) const noexcept {
    if (child.vt != VT_I4) {
        return -1;
    }
    if (child.lVal == CHILDID_SELF) {
        return CHILDID_SELF;
    }
    return child.lVal >= 1 && child.lVal <= window_->AccessibleChildCount() ? child.lVal : -1;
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
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    return standard_->get_accParent(parent);
}

HRESULT AccessibleWindow::get_accChildCount(long* count) {
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = window_->AccessibleChildCount();
    return S_OK;
}

HRESULT AccessibleWindow::get_accChild(VARIANT child, IDispatch** object) {
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // The parts are simple elements of this object, named by their child numbers, not objects of their own.
    const long id = ChildOf(child);
    return id > 0 ? S_FALSE : E_INVALIDARG;
}

HRESULT AccessibleWindow::get_accName(VARIANT child, BSTR* name) {
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    if (name == nullptr) {
        return E_POINTER;
    }
    *name = nullptr;
    const long id = ChildOf(child);
    if (id == CHILDID_SELF) {
        return standard_->get_accName(child, name);
    }
    AccessibleItem item;
    return id > 0 && window_->AccessibleItemOf(id, item) ? Text(item.name, name) : E_INVALIDARG;
}

HRESULT AccessibleWindow::get_accValue(VARIANT child, BSTR* value) {
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    if (value == nullptr) {
        return E_POINTER;
    }
    *value = nullptr;
    const long id = ChildOf(child);
    if (id == CHILDID_SELF) {
        return standard_->get_accValue(child, value);
    }
    AccessibleItem item;
    if (id < 0 || !window_->AccessibleItemOf(id, item)) {
        return E_INVALIDARG;
    }
    // Only the progress bar has a value: the text it shows.
    return item.role == ROLE_SYSTEM_PROGRESSBAR ? Text(item.value, value) : DISP_E_MEMBERNOTFOUND;
}

HRESULT AccessibleWindow::get_accDescription(VARIANT child, BSTR* description) {
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    if (description == nullptr) {
        return E_POINTER;
    }
    *description = nullptr;
    const long id = ChildOf(child);
    if (id == CHILDID_SELF) {
        return standard_->get_accDescription(child, description);
    }
    return id > 0 ? S_FALSE : E_INVALIDARG;
}

HRESULT AccessibleWindow::get_accRole(VARIANT child, VARIANT* role) {
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    if (role == nullptr) {
        return E_POINTER;
    }
    Nothing(role);
    const long id = ChildOf(child);
    if (id == CHILDID_SELF) {
        return standard_->get_accRole(child, role);
    }
    AccessibleItem item;
    if (id < 0 || !window_->AccessibleItemOf(id, item)) {
        return E_INVALIDARG;
    }
    Number(item.role, role);
    return S_OK;
}

HRESULT AccessibleWindow::get_accState(VARIANT child, VARIANT* state) {
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    if (state == nullptr) {
        return E_POINTER;
    }
    Nothing(state);
    const long id = ChildOf(child);
    if (id == CHILDID_SELF) {
        return standard_->get_accState(child, state);
    }
    AccessibleItem item;
    if (id < 0 || !window_->AccessibleItemOf(id, item)) {
        return E_INVALIDARG;
    }
    Number(item.state, state);
    return S_OK;
}

HRESULT AccessibleWindow::get_accHelp(VARIANT child, BSTR* help) {
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    if (help == nullptr) {
        return E_POINTER;
    }
    *help = nullptr;
    const long id = ChildOf(child);
    if (id == CHILDID_SELF) {
        return standard_->get_accHelp(child, help);
    }
    return id > 0 ? S_FALSE : E_INVALIDARG;
}

HRESULT AccessibleWindow::get_accHelpTopic(BSTR* file, VARIANT child, long* topic) {
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    if (file != nullptr) {
        *file = nullptr;
    }
    if (topic != nullptr) {
        *topic = 0;
    }
    return ChildOf(child) >= 0 ? DISP_E_MEMBERNOTFOUND : E_INVALIDARG;
}

HRESULT AccessibleWindow::get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) {
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    if (shortcut == nullptr) {
        return E_POINTER;
    }
    *shortcut = nullptr;
    const long id = ChildOf(child);
    if (id == CHILDID_SELF) {
        return standard_->get_accKeyboardShortcut(child, shortcut);
    }
    return id > 0 ? S_FALSE : E_INVALIDARG;
}

HRESULT AccessibleWindow::get_accFocus(VARIANT* child) {
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    if (child == nullptr) {
        return E_POINTER;
    }
    const long focused = window_->AccessibleFocus();
    if (focused < 0) {
        Nothing(child);
        return S_FALSE;
    }
    Number(focused, child);
    return S_OK;
}

HRESULT AccessibleWindow::get_accSelection(VARIANT* children) {
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    if (children == nullptr) {
        return E_POINTER;
    }
    Nothing(children);
    return S_FALSE;  // nothing here can be selected
}

HRESULT AccessibleWindow::get_accDefaultAction(VARIANT child, BSTR* action) {
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    if (action == nullptr) {
        return E_POINTER;
    }
    *action = nullptr;
    const long id = ChildOf(child);
    if (id == CHILDID_SELF) {
        return standard_->get_accDefaultAction(child, action);
    }
    AccessibleItem item;
    if (id < 0 || !window_->AccessibleItemOf(id, item)) {
        return E_INVALIDARG;
    }
    return item.pressable ? Text(kPressAction, action) : DISP_E_MEMBERNOTFOUND;
}

HRESULT AccessibleWindow::accSelect(long flags, VARIANT child) {
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    const long id = ChildOf(child);
    if (id == CHILDID_SELF) {
        return standard_->accSelect(flags, child);
    }
    if (id < 0) {
        return E_INVALIDARG;
    }
    if (flags != SELFLAG_TAKEFOCUS) {
        return DISP_E_MEMBERNOTFOUND;
    }
    return window_->AccessibleFocusOn(id) ? S_OK : S_FALSE;
}

HRESULT AccessibleWindow::accLocation(long* left, long* top, long* width, long* height, VARIANT child) {
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) {
        return E_POINTER;
    }
    const long id = ChildOf(child);
    if (id == CHILDID_SELF) {
        return standard_->accLocation(left, top, width, height, child);
    }
    AccessibleItem item;
    if (id < 0 || !window_->AccessibleItemOf(id, item)) {
        return E_INVALIDARG;
    }
    *left = item.screen.left;
    *top = item.screen.top;
    *width = item.screen.right - item.screen.left;
    *height = item.screen.bottom - item.screen.top;
    return S_OK;
}

HRESULT AccessibleWindow::accNavigate(long direction, VARIANT start, VARIANT* end) {
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    if (end == nullptr) {
        return E_POINTER;
    }
    Nothing(end);
    const long id = ChildOf(start);
    const long count = window_->AccessibleChildCount();
    long to = 0;
    if (id == CHILDID_SELF) {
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
    } else if (id > 0) {
        switch (direction) {
            case NAVDIR_NEXT:
            case NAVDIR_DOWN:
            case NAVDIR_RIGHT:
                to = id + 1;
                break;
            case NAVDIR_PREVIOUS:
            case NAVDIR_UP:
            case NAVDIR_LEFT:
                to = id - 1;
                break;
            default:
                return E_INVALIDARG;  // a simple element has no children
        }
    } else {
        return E_INVALIDARG;
    }
    if (to < 1 || to > count) {
        return S_FALSE;
    }
    Number(to, end);
    return S_OK;
}

HRESULT AccessibleWindow::accHitTest(long left, long top, VARIANT* child) {
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    if (child == nullptr) {
        return E_POINTER;
    }
    const long id = window_->AccessibleChildAt(POINT{left, top});
    if (id < 0) {
        Nothing(child);
        return S_FALSE;
    }
    Number(id, child);
    return S_OK;
}

HRESULT AccessibleWindow::accDoDefaultAction(VARIANT child) {
    if (window_ == nullptr) {
        return RPC_E_DISCONNECTED;
    }
    const long id = ChildOf(child);
    if (id == CHILDID_SELF) {
        return standard_->accDoDefaultAction(child);
    }
    AccessibleItem item;
    if (id < 0 || !window_->AccessibleItemOf(id, item)) {
        return E_INVALIDARG;
    }
    if (!item.pressable) {
        return DISP_E_MEMBERNOTFOUND;
    }
    // An unavailable button cannot be pressed this way either.
    return window_->AccessiblePress(id) ? S_OK : E_FAIL;
}

HRESULT AccessibleWindow::put_accName(VARIANT, BSTR) {
    return E_NOTIMPL;
}

HRESULT AccessibleWindow::put_accValue(VARIANT, BSTR) {
    return E_NOTIMPL;
}

}  // namespace lumo
