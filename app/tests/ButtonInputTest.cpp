#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "window/ButtonInput.h"
#include "window/WindowDescription.h"

namespace lumo {
namespace {

TEST(ButtonInput, GivesEachButtonOneLookFromThePointerTheKeysAndWhetherItIsAvailable) {
    const ButtonInput untouched;
    ButtonInput hoveredOnly;
    hoveredOnly.hovered = 1;
    ButtonInput pressedOnIt;
    pressedOnIt.pressed = 1;
    pressedOnIt.pressedInside = true;
    pressedOnIt.hovered = 1;
    ButtonInput pressedThenLeft;  // the mouse went down on it and moved off, still held
    pressedThenLeft.pressed = 1;
    ButtonInput pressedElsewhere;  // the mouse holds button 0 down and moved over button 1
    pressedElsewhere.pressed = 0;
    pressedElsewhere.hovered = 1;
    ButtonInput space;
    space.keyPressed = 1;
    space.hovered = 2;
    const struct {
        const char* what;
        const ButtonInput& input;
        int place;
        bool available;
        ButtonLook look;
    } cases[] = {
        {"nothing on it", untouched, 1, true, ButtonLook::kNormal},
        {"under the pointer", hoveredOnly, 1, true, ButtonLook::kHover},
        {"under the pointer, another one", hoveredOnly, 2, true, ButtonLook::kNormal},
        {"held down by the mouse", pressedOnIt, 1, true, ButtonLook::kPressed},
        {"held down, pointer moved off", pressedThenLeft, 1, true, ButtonLook::kNormal},
        {"no hover while another is held", pressedElsewhere, 1, true, ButtonLook::kNormal},
        {"held down with Space", space, 1, true, ButtonLook::kPressed},
        {"hovered while Space holds another", space, 2, true, ButtonLook::kHover},
        {"unavailable, whatever holds it", pressedOnIt, 1, false, ButtonLook::kDisabled},
        {"unavailable, held with Space", space, 1, false, ButtonLook::kDisabled},
        {"unavailable, untouched", untouched, 0, false, ButtonLook::kDisabled},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.input.LookOf(c.place, c.available), c.look) << c.what;
    }
    // No button is never held down, whatever the fields say.
    EXPECT_FALSE(untouched.HeldDown(kNoPlace));
}

TEST(ButtonInput, FollowsThePointerWhileTheMouseHoldsAButton) {
    ButtonInput input;
    EXPECT_TRUE(input.PointAt(2));
    EXPECT_FALSE(input.PointAt(2));  // the same place again: nothing to redraw
    input.pressed = 2;
    EXPECT_TRUE(input.PointAt(2));  // now inside the held button
    EXPECT_TRUE(input.HeldDown(2));
    EXPECT_TRUE(input.PointAt(kNoPlace));  // dragged off it: still held, no longer drawn pressed
    EXPECT_FALSE(input.HeldDown(2));
    EXPECT_EQ(input.pressed, 2);
    EXPECT_TRUE(input.PointAt(0));
    EXPECT_FALSE(input.pressedInside);
    EXPECT_TRUE(input.PointAt(2));
    EXPECT_TRUE(input.HeldDown(2));
}

TEST(ButtonInput, LetsGoOfAButtonThatIsHiddenOrUnavailable) {
    ButtonInput input;
    input.hovered = 2;
    input.keyPressed = 2;
    input.pressed = 0;
    input.pressedInside = true;
    EXPECT_FALSE(input.Forget(2));  // the mouse holds another: the capture stays
    EXPECT_EQ(input.hovered, kNoPlace);
    EXPECT_EQ(input.keyPressed, kNoPlace);
    EXPECT_TRUE(input.HeldDown(0));
    EXPECT_FALSE(input.Forget(kNoPlace));
    EXPECT_TRUE(input.HeldDown(0));
    ButtonInput untouched;
    EXPECT_FALSE(untouched.Forget(kNoPlace)) << "nothing held: no capture to release";
    EXPECT_TRUE(input.Forget(0));
    EXPECT_EQ(input.pressed, kNoPlace);
    EXPECT_FALSE(input.HeldDown(0));
    EXPECT_EQ(input.focus, 0);  // the keyboard's place is not the pointer's to clear
}

TEST(ButtonInput, NumbersEachAccessibleChildAfterItsPlace) {
    constexpr int kPlaces = 3;
    const struct {
        long child;
        int place;
    } cases[] = {
        {0, kNoPlace},                       // the client area itself
        {1, 0},                              // the install button
        {2, 1},                              // the group link
        {3, 2},                              // the music button on show
        {ProgressChild(kPlaces), kNoPlace},  // the progress panel
        {-1, kNoPlace},
        {2147483647L, kNoPlace},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlaceOfChild(c.child, kPlaces), c.place) << c.child;
        if (c.place != kNoPlace) {
            EXPECT_EQ(ChildOfPlace(c.place), c.child);
        }
    }
}

TEST(WindowDescription, EveryButtonHasAKeyboardPlaceAndEveryPlaceOneButtonShownAtStart) {
    const WindowDescription& window = MainWindowDescription();
    const int places = window.PlaceCount();
    EXPECT_EQ(places, 3);
    std::vector<int> shownAt(static_cast<std::size_t>(places), 0);
    std::set<int> taken;
    for (const ControlDescription& control : window.controls) {
        if (control.kind != ControlKind::kPictureButton) {
            EXPECT_EQ(control.place, kNoPlace) << control.storedName;
            continue;
        }
        // A button without a place could be neither clicked, nor reached by the keys or a screen reader.
        ASSERT_GE(control.place, 0) << control.storedName;
        ASSERT_LT(control.place, places) << control.storedName;
        EXPECT_NE(std::wstring(control.spokenName), L"") << control.storedName;
        taken.insert(control.place);
        if (control.visibleAtStart) {
            ++shownAt[static_cast<std::size_t>(control.place)];
        }
    }
    EXPECT_EQ(static_cast<int>(taken.size()), places) << "a place with no button";
    for (int place = 0; place < places; ++place) {
        EXPECT_EQ(shownAt[static_cast<std::size_t>(place)], 1) << "place " << place;
    }
    EXPECT_EQ(window.Find(ControlName::InstallButton)->place, 0) << "the keyboard starts on the install button";
}

// The tooltips say what the picture does not: where the install writes, what the group button opens; the
// music buttons' tips are their names.
TEST(WindowDescription, TooltipsSayWhereTheScriptsGoAndWhatTheGroupButtonOpens) {
    const WindowDescription& window = MainWindowDescription();
    const std::wstring scripts = L"C:\\Users\\玩家\\AppData\\Roaming\\Stand\\Lua Scripts";
    const struct {
        ControlName button;
        std::wstring withFolder;
        std::wstring withoutFolder;
    } cases[] = {
        {ControlName::InstallButton, L"将脚本安装到 Stand 的 Lua 脚本文件夹：\n" + scripts,
         L"将脚本安装到 Stand 的 Lua 脚本文件夹"},
        {ControlName::GroupLinkButton, L"在浏览器中打开Q群的邀请页面", L"在浏览器中打开Q群的邀请页面"},
        {ControlName::MuteButton, L"关闭音乐", L"关闭音乐"},
        {ControlName::UnmuteButton, L"打开音乐", L"打开音乐"},
    };
    for (const auto& c : cases) {
        const ControlDescription& control = *window.Find(c.button);
        EXPECT_EQ(ButtonTip(control, scripts), c.withFolder) << control.storedName;
        EXPECT_EQ(ButtonTip(control, L""), c.withoutFolder) << control.storedName;
    }
}

// The property's numbers stay 0, 1 and 2, and a number written outside them is taken as the nearest.
TEST(WindowDescription, APlayModeOutOfRangeIsClampedToTheNearest) {
    const struct {
        int written;
        PlayMode stored;
    } cases[] = {
        {-2147483647 - 1, PlayMode::kLoop},
        {-1, PlayMode::kLoop},
        {0, PlayMode::kLoop},
        {1, PlayMode::kOnce},
        {2, PlayMode::kNone},
        {3, PlayMode::kNone},
        {2147483647, PlayMode::kNone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClampPlayMode(static_cast<PlayMode>(c.written)), c.stored) << c.written;
    }
    EXPECT_EQ(MainWindowDescription().musicPlayMode, PlayMode::kLoop) << "the music loops from the start";
}

}  // namespace

}  // namespace lumo
