// The accessible object over a double of the window: what it answers for each part, what it leaves to
// the system's object of the client area, and the error every wrong call gets.
#include <windows.h>

#include <gtest/gtest.h>
#include <oleacc.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window/AccessibleWindow.h"

namespace lumo {
namespace {

// Three buttons, and a progress bar as the fourth child while `installing`.
class FakeParts final : public AccessibleParts {
  public:
    // Tests flip this on a live object: it moves the child count between 3 and 4, so child 4
    // exists only while it is true.
    bool installing = false;
    // Makes AccessiblePress answer false, as for an unavailable button; the press is still
    // recorded.
    bool refusePress = false;
    // Child number given as the focus; -1 stands for no focus on any part and comes out of
    // get_accFocus as S_FALSE.
    long focus = 1;
    // Answer to every hit test, whatever the point: a child, CHILDID_SELF for the bare client
    // area, or -1 for outside it.
    long childAt = CHILDID_SELF;
    // Children passed to AccessiblePress, in call order, so a test can tell a call refused by the
    // object from one that reached the window.
    std::vector<long> pressed;
    std::vector<long> focusedOn;

    long AccessibleChildCount() const noexcept override { return installing ? 4 : 3; }
    std::optional<AccessibleItem> AccessibleItemOf(long child) const override {
        // Bounded by the current count, so 4 gets nullopt unless the install runs, and
        // CHILDID_SELF (0) never has an item.
        if (child < 1 || child > AccessibleChildCount()) {
            return std::nullopt;
        }
        if (child == 4) {
            // The box is left, top, right, bottom. The closing false, against true for the
            // buttons, goes with get_accDefaultAction finding no action on this part.
            return AccessibleItem{
                L"安装进度", ROLE_SYSTEM_PROGRESSBAR, STATE_SYSTEM_READONLY, {10, 20, 110, 40}, L"50%", false};
        }
        // Boxes differ per child so that mixed-up parts show: button 2 gets {20, 5, 28, 25}, which
        // accLocation must report as left 20, top 5, width 8, height 20.
        return AccessibleItem{L"button " + std::to_wstring(child),
                              ROLE_SYSTEM_PUSHBUTTON,
                              STATE_SYSTEM_FOCUSABLE,
                              {child * 10, 5, child * 10 + 8, 25},
                              L"",
                              true};
    }
    long AccessibleChildAt(POINT) const noexcept override { return childAt; }
    long AccessibleFocus() const noexcept override { return focus; }
    bool AccessiblePress(long child) noexcept override {
        pressed.push_back(child);
        return !refusePress;
    }
    bool AccessibleFocusOn(long child) noexcept override {
        focusedOn.push_back(child);
        return true;
    }
};

// Wraps a child number the way IAccessible takes it, as a VT_I4 VARIANT; such a value owns nothing
// and needs no VariantClear.
VARIANT Child(long id) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

// A child argument of the wrong type. The string pointer is null, so there is nothing to free.
VARIANT NotANumber() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = nullptr;
    return v;
}

// A BSTR out-parameter, freed after the call.
struct Text {
    BSTR value = nullptr;
    Text() = default;
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text() { SysFreeString(value); }
    // A null BSTR shows as "(null)", so comparing two Text values fails when one is null and the
    // other merely empty.
    [[nodiscard]] std::wstring Str() const { return value != nullptr ? std::wstring(value) : std::wstring(L"(null)"); }
};

// Gives each test a connected AccessibleWindow over parts_ and a real but unseen window. The
// system's client-area object needs a genuine window handle, so the double alone is not enough.
class AccessibleWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // COM comes first, before the object is made. SUCCEEDED also takes S_FALSE, the answer
        // when the thread is already initialised; that too must be paired with CoUninitialize.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        // STATIC is registered by the system, so no window class is needed; without WS_VISIBLE the
        // window does not appear.
        hwnd_ = CreateWindowExW(0, L"STATIC", L"Lumo test", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(hwnd_, nullptr);
        object_ = AccessibleWindow::Create(parts_, hwnd_);
        ASSERT_NE(object_, nullptr);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when an ASSERT in SetUp failed, hence the null checks. The
        // object is disconnected and released while its window and parts_ still exist, and COM is
        // closed last.
        if (object_ != nullptr) {
            object_->Disconnect();
            object_->Release();
        }
        if (hwnd_ != nullptr) {
            DestroyWindow(hwnd_);
        }
        CoUninitialize();
    }

    FakeParts parts_;
    HWND hwnd_ = nullptr;
    AccessibleWindow* object_ = nullptr;
};

using Call = std::function<HRESULT(IAccessible&, VARIANT)>;

struct NamedCall {
    const char* what;
    Call call;
};

// Every call that names a child, with its out-parameters (freed where they are texts).
std::vector<NamedCall> CallsOnAChild() {
    // Out-parameters are valid in each entry, so a failure comes from the child or the
    // disconnection rather than from a missing pointer. Some entries have no answer even for a
    // good child, such as get_accHelpTopic, so the child must be checked first.
    return {
        {"get_accChild",
         [](IAccessible& a, VARIANT c) {
             IDispatch* object = nullptr;
             const HRESULT hr = a.get_accChild(c, &object);
             if (object != nullptr) {
                 object->Release();
             }
             return hr;
         }},
        {"get_accName",
         [](IAccessible& a, VARIANT c) {
             Text t;
             return a.get_accName(c, &t.value);
         }},
        {"get_accValue",
         [](IAccessible& a, VARIANT c) {
             Text t;
             return a.get_accValue(c, &t.value);
         }},
        {"get_accDescription",
         [](IAccessible& a, VARIANT c) {
             Text t;
             return a.get_accDescription(c, &t.value);
         }},
        {"get_accRole",
         [](IAccessible& a, VARIANT c) {
             VARIANT v;
             VariantInit(&v);
             return a.get_accRole(c, &v);
         }},
        {"get_accState",
         [](IAccessible& a, VARIANT c) {
             VARIANT v;
             VariantInit(&v);
             return a.get_accState(c, &v);
         }},
        {"get_accHelp",
         [](IAccessible& a, VARIANT c) {
             Text t;
             return a.get_accHelp(c, &t.value);
         }},
        {"get_accHelpTopic",
         [](IAccessible& a, VARIANT c) {
             Text t;
             long topic = 0;
             return a.get_accHelpTopic(&t.value, c, &topic);
         }},
        {"get_accKeyboardShortcut",
         [](IAccessible& a, VARIANT c) {
             Text t;
             return a.get_accKeyboardShortcut(c, &t.value);
         }},
        {"get_accDefaultAction",
         [](IAccessible& a, VARIANT c) {
             Text t;
             return a.get_accDefaultAction(c, &t.value);
         }},
        {"accSelect", [](IAccessible& a, VARIANT c) { return a.accSelect(SELFLAG_TAKEFOCUS, c); }},
        {"accLocation",
         [](IAccessible& a, VARIANT c) {
             long l = 0, t = 0, w = 0, h = 0;
             return a.accLocation(&l, &t, &w, &h, c);
         }},
        {"accNavigate",
         [](IAccessible& a, VARIANT c) {
             VARIANT v;
             VariantInit(&v);
             return a.accNavigate(NAVDIR_NEXT, c, &v);
         }},
        {"accDoDefaultAction", [](IAccessible& a, VARIANT c) { return a.accDoDefaultAction(c); }},
    };
}

TEST_F(AccessibleWindowTest, EveryCallRefusesAChildThatIsNotThere) {
    // The progress bar's number while no install runs, one past it, a negative one, and no number at all.
    const VARIANT wrong[] = {Child(4), Child(5), Child(-3), NotANumber()};
    for (const NamedCall& c : CallsOnAChild()) {
        for (const VARIANT& child : wrong) {
            EXPECT_EQ(c.call(*object_, child), E_INVALIDARG) << c.what << " child vt " << child.vt << " " << child.lVal;
        }
    }
    // The table includes accDoDefaultAction and accSelect, so empty lists show that a bad child
    // was turned away before the window was asked to act.
    EXPECT_TRUE(parts_.pressed.empty());
    EXPECT_TRUE(parts_.focusedOn.empty());
}

TEST_F(AccessibleWindowTest, EveryCallFailsAsDisconnectedOnceTheWindowHasGone) {
    // Only the object is cut off; hwnd_ is still alive, so the errors come from Disconnect and not
    // from a dead window. TearDown calls Disconnect again, so a second call has to be harmless.
    object_->Disconnect();
    for (const NamedCall& c : CallsOnAChild()) {
        EXPECT_EQ(c.call(*object_, Child(1)), RPC_E_DISCONNECTED) << c.what;
        // The client area is tried separately because its answers come from the system's object,
        // which could still answer for the live window.
        EXPECT_EQ(c.call(*object_, Child(CHILDID_SELF)), RPC_E_DISCONNECTED) << c.what;
    }
    IDispatch* parent = nullptr;
    long count = 0;
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(object_->get_accParent(&parent), RPC_E_DISCONNECTED);
    EXPECT_EQ(object_->get_accChildCount(&count), RPC_E_DISCONNECTED);
    EXPECT_EQ(object_->get_accFocus(&v), RPC_E_DISCONNECTED);
    EXPECT_EQ(object_->get_accSelection(&v), RPC_E_DISCONNECTED);
    EXPECT_EQ(object_->accHitTest(1, 1, &v), RPC_E_DISCONNECTED);
    EXPECT_TRUE(parts_.pressed.empty());
}

TEST_F(AccessibleWindowTest, ACallWithoutItsOutParameterGetsEPointer) {
    const VARIANT button = Child(2);
    long n = 0;
    // The calls run while the array is being filled; the loop only compares. accLocation gets
    // three good pointers and one null, so one missing pointer is enough for E_POINTER.
    const struct {
        const char* what;
        HRESULT result;
    } cases[] = {
        {"get_accChildCount", object_->get_accChildCount(nullptr)},
        {"get_accChild", object_->get_accChild(button, nullptr)},
        {"get_accName", object_->get_accName(button, nullptr)},
        {"get_accValue", object_->get_accValue(button, nullptr)},
        {"get_accDescription", object_->get_accDescription(button, nullptr)},
        {"get_accRole", object_->get_accRole(button, nullptr)},
        {"get_accState", object_->get_accState(button, nullptr)},
        {"get_accHelp", object_->get_accHelp(button, nullptr)},
        {"get_accKeyboardShortcut", object_->get_accKeyboardShortcut(button, nullptr)},
        {"get_accFocus", object_->get_accFocus(nullptr)},
        {"get_accSelection", object_->get_accSelection(nullptr)},
        {"get_accDefaultAction", object_->get_accDefaultAction(button, nullptr)},
        {"accLocation", object_->accLocation(&n, &n, nullptr, &n, button)},
        {"accNavigate", object_->accNavigate(NAVDIR_NEXT, button, nullptr)},
        {"accHitTest", object_->accHitTest(1, 1, nullptr)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, E_POINTER) << c.what;
    }
}

TEST_F(AccessibleWindowTest, APartIsDescribedByTheWindowAndTheClientAreaByTheSystem) {
    parts_.installing = true;
    const VARIANT button = Child(2);
    const VARIANT progress = Child(4);
    {
        Text name;
        ASSERT_EQ(object_->get_accName(button, &name.value), S_OK);
        EXPECT_EQ(name.Str(), L"button 2");
    }
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(object_->get_accRole(button, &v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, ROLE_SYSTEM_PUSHBUTTON);
    ASSERT_EQ(object_->get_accState(progress, &v), S_OK);
    EXPECT_EQ(v.lVal, STATE_SYSTEM_READONLY);
    long left = 0, top = 0, width = 0, height = 0;
    ASSERT_EQ(object_->accLocation(&left, &top, &width, &height, button), S_OK);
    EXPECT_EQ((std::vector<long>{left, top, width, height}), (std::vector<long>{20, 5, 8, 20}));
    {
        // Only the progress bar has a value; only the buttons have an action.
        Text value;
        Text none;
        EXPECT_EQ(object_->get_accValue(progress, &value.value), S_OK);
        EXPECT_EQ(value.Str(), L"50%");
        EXPECT_EQ(object_->get_accValue(button, &none.value), DISP_E_MEMBERNOTFOUND);
        EXPECT_EQ(none.value, nullptr);
        Text action;
        Text noAction;
        EXPECT_EQ(object_->get_accDefaultAction(button, &action.value), S_OK);
        EXPECT_EQ(action.Str(), L"按下");
        EXPECT_EQ(object_->get_accDefaultAction(progress, &noAction.value), DISP_E_MEMBERNOTFOUND);
    }
    {
        // What a part has none of: no text, and no object of its own.
        Text t;
        // topic and object start with values the calls must overwrite; the 0 and nullptr below
        // then prove the out-parameters were written. object is only a non-null marker here, and
        // the test never dereferences it.
        long topic = 7;
        IDispatch* object = reinterpret_cast<IDispatch*>(&topic);
        EXPECT_EQ(object_->get_accDescription(button, &t.value), S_FALSE);
        EXPECT_EQ(object_->get_accHelp(button, &t.value), S_FALSE);
        EXPECT_EQ(object_->get_accKeyboardShortcut(button, &t.value), S_FALSE);
        EXPECT_EQ(object_->get_accHelpTopic(&t.value, button, &topic), DISP_E_MEMBERNOTFOUND);
        EXPECT_EQ(topic, 0);
        EXPECT_EQ(object_->get_accChild(button, &object), S_FALSE);
        EXPECT_EQ(object, nullptr);
        // CHILDID_SELF is valid elsewhere, but the object is not its own child.
        EXPECT_EQ(object_->get_accChild(Child(CHILDID_SELF), &object), E_INVALIDARG);
    }
    long count = 0;
    ASSERT_EQ(object_->get_accChildCount(&count), S_OK);
    EXPECT_EQ(count, 4);

    // The client area itself: the same answers as the system's own object for the window.
    using CreateFn = HRESULT(WINAPI*)(HWND, LONG, REFIID, void**);
    HMODULE oleacc = LoadLibraryW(L"oleacc.dll");
    ASSERT_NE(oleacc, nullptr);
    const auto create =
        reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(oleacc, "CreateStdAccessibleObject")));
    IAccessible* system = nullptr;
    ASSERT_TRUE(SUCCEEDED(create(hwnd_, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&system))));
    const VARIANT self = Child(CHILDID_SELF);
    Text ours;
    Text theirs;
    // Compares the results as well as the texts, so the check holds whatever the system answers
    // here, a missing name included.
    EXPECT_EQ(object_->get_accName(self, &ours.value), system->get_accName(self, &theirs.value));
    EXPECT_EQ(ours.Str(), theirs.Str());
    VARIANT ourRole;
    VARIANT theirRole;
    VariantInit(&ourRole);
    VariantInit(&theirRole);
    EXPECT_EQ(object_->get_accRole(self, &ourRole), system->get_accRole(self, &theirRole));
    EXPECT_EQ(ourRole.vt, theirRole.vt);
    EXPECT_EQ(ourRole.lVal, theirRole.lVal);
    long ourBox[4] = {};
    long theirBox[4] = {};
    EXPECT_EQ(object_->accLocation(&ourBox[0], &ourBox[1], &ourBox[2], &ourBox[3], self),
              system->accLocation(&theirBox[0], &theirBox[1], &theirBox[2], &theirBox[3], self));
    EXPECT_EQ(std::vector<long>(ourBox, ourBox + 4), std::vector<long>(theirBox, theirBox + 4));
    // Released before FreeLibrary, because the object's code lives in that DLL.
    system->Release();
    FreeLibrary(oleacc);
}

TEST_F(AccessibleWindowTest, NavigatesAmongThePartsAndStopsAtTheEnds) {
    // start and direction go in, result and to come out. Right and down count as next, left and up
    // as previous. With the progress bar shown, next from 3 leads to 4 instead of ending with
    // S_FALSE.
    const struct {
        const char* what;
        bool installing;
        long start;
        long direction;
        HRESULT result;
        long to;  // 0: VT_EMPTY
    } cases[] = {
        {"first child", false, CHILDID_SELF, NAVDIR_FIRSTCHILD, S_OK, 1},
        {"last child", false, CHILDID_SELF, NAVDIR_LASTCHILD, S_OK, 3},
        {"last child, with the progress bar", true, CHILDID_SELF, NAVDIR_LASTCHILD, S_OK, 4},
        {"next", false, 1, NAVDIR_NEXT, S_OK, 2},
        {"right", false, 2, NAVDIR_RIGHT, S_OK, 3},
        {"down", false, 2, NAVDIR_DOWN, S_OK, 3},
        {"previous", false, 3, NAVDIR_PREVIOUS, S_OK, 2},
        {"left", false, 2, NAVDIR_LEFT, S_OK, 1},
        {"up", false, 2, NAVDIR_UP, S_OK, 1},
        {"past the last button", false, 3, NAVDIR_NEXT, S_FALSE, 0},
        {"from the last button to the progress bar", true, 3, NAVDIR_NEXT, S_OK, 4},
        {"before the first", false, 1, NAVDIR_PREVIOUS, S_FALSE, 0},
        {"a part has no children", false, 2, NAVDIR_FIRSTCHILD, E_INVALIDARG, 0},
    };
    for (const auto& c : cases) {
        parts_.installing = c.installing;
        // Starts as VT_I4 99, so VT_EMPTY on a row that leads nowhere must have been written by
        // the call, also when it returns E_INVALIDARG.
        VARIANT end;
        VariantInit(&end);
        end.vt = VT_I4;
        end.lVal = 99;
        EXPECT_EQ(object_->accNavigate(c.direction, Child(c.start), &end), c.result) << c.what;
        if (c.to == 0) {
            EXPECT_EQ(end.vt, VT_EMPTY) << c.what;
        } else {
            EXPECT_EQ(end.vt, VT_I4) << c.what;
            EXPECT_EQ(end.lVal, c.to) << c.what;
        }
    }
}

TEST_F(AccessibleWindowTest, PressesFocusesAndFindsPartsThroughTheWindow) {
    parts_.installing = true;
    EXPECT_EQ(object_->accDoDefaultAction(Child(2)), S_OK);
    EXPECT_EQ(object_->accDoDefaultAction(Child(4)), DISP_E_MEMBERNOTFOUND);  // the progress bar
    parts_.refusePress = true;
    EXPECT_EQ(object_->accDoDefaultAction(Child(1)), E_FAIL);  // an unavailable button
    // Children 2 and 1 only: the progress bar was refused by the object itself, while the
    // unavailable button did reach AccessiblePress, whose false became E_FAIL.
    EXPECT_EQ(parts_.pressed, (std::vector<long>{2, 1}));

    EXPECT_EQ(object_->accSelect(SELFLAG_TAKEFOCUS, Child(3)), S_OK);
    // Of the two flags tried, only taking the focus may reach AccessibleFocusOn, so the list below
    // holds a single 3.
    EXPECT_EQ(object_->accSelect(SELFLAG_TAKESELECTION, Child(3)), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(parts_.focusedOn, (std::vector<long>{3}));

    VARIANT v;
    VariantInit(&v);
    parts_.focus = 2;
    EXPECT_EQ(object_->get_accFocus(&v), S_OK);
    EXPECT_EQ((std::vector<long>{v.vt, v.lVal}), (std::vector<long>{VT_I4, 2}));
    // v still holds child 2 here, so VT_EMPTY shows that get_accFocus reset it.
    parts_.focus = -1;
    EXPECT_EQ(object_->get_accFocus(&v), S_FALSE);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(object_->get_accSelection(&v), S_FALSE);
    EXPECT_EQ(v.vt, VT_EMPTY);

    parts_.childAt = 3;
    EXPECT_EQ(object_->accHitTest(5, 5, &v), S_OK);
    EXPECT_EQ((std::vector<long>{v.vt, v.lVal}), (std::vector<long>{VT_I4, 3}));
    parts_.childAt = CHILDID_SELF;
    // A point on no part is still a hit on the client area: S_OK with child 0, unlike the -1 case,
    // which yields S_FALSE and an empty VARIANT.
    EXPECT_EQ(object_->accHitTest(5, 5, &v), S_OK);
    EXPECT_EQ(v.lVal, CHILDID_SELF);
    parts_.childAt = -1;  // outside the client area
    EXPECT_EQ(object_->accHitTest(5000, 5, &v), S_FALSE);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

}  // namespace
}  // namespace lumo
