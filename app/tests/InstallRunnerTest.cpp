#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <thread>

#include "run/InstallRunner.h"
#include "testing/MemoryFileSystem.h"
#include "testing/ThreadRefusal.h"

namespace lumo {
namespace {

constexpr char kAppData[] = "C:\\Users\\player\\AppData\\Roaming\\";
constexpr char kScripts[] = "C:\\Users\\player\\AppData\\Roaming\\Stand\\Lua Scripts";

class InstallRunnerTest : public testing::Test {
  protected:
    void SetUp() override {
        fs.appDataFolder = kAppData;
        for (const char* folder :
             {"C:", "C:\\Users", "C:\\Users\\player", "C:\\Users\\player\\AppData",
              "C:\\Users\\player\\AppData\\Roaming", "C:\\Users\\player\\AppData\\Roaming\\Stand", kScripts}) {
            fs.AddFolder(folder);
        }
    }

    // Polls, as the window would wait for a message.
    bool WaitForPhase(InstallPhase phase) {
        for (int i = 0; i < 1000 && runner.Phase() != phase; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return runner.Phase() == phase;
    }

    MemoryFileSystem fs;
    const std::string pack = "not looked at before the first question";
    InstallRunner runner{
        InstallEnvironment{Platform(fs), InstallOptions{}},
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pack.data()), pack.size())};
};

// A system with no thread to give: the click is answered, nothing is done, and a later click may start.
TEST_F(InstallRunnerTest, NoThreadToRunOnIsSaidAndLeavesNothingBehind) {
    const auto before = fs.Nodes();
    {
        const ThreadRefusal refusal(0);
        EXPECT_EQ(runner.Start(nullptr), InstallStart::kNoThread);
    }
    EXPECT_FALSE(runner.Running());
    EXPECT_EQ(fs.Nodes(), before);
    EXPECT_EQ(runner.Start(nullptr), InstallStart::kStarted);
    (void)runner.Finish();
}

// Held while the user is asked, the steps take the answer at their next question: a Yes there undoes
// everything, although the steps were running when it was asked.
TEST_F(InstallRunnerTest, HeldStepsTakeACancelAtTheirNextQuestion) {
    const auto before = fs.Nodes();
    // They wait for another install's lock first, so that the hold comes before their first question.
    auto other = fs.LockInstallTarget(kScripts, {});
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(runner.Start(nullptr), InstallStart::kStarted);
    EXPECT_EQ(runner.Start(nullptr), InstallStart::kRunningAlready);
    ASSERT_TRUE(WaitForPhase(InstallPhase::kWaiting));
    runner.Hold();
    other.reset();
    // Held, they write nothing however long the user takes to answer. (Not held, they would be through
    // the whole install of this small pack within this time, far into its writing.)
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(runner.Phase(), InstallPhase::kWaiting);
    EXPECT_EQ(fs.Nodes(), before);
    runner.Cancel();
    EXPECT_EQ(runner.Finish().problem, InstallProblem::kCancelled);
    EXPECT_FALSE(runner.Running());
    EXPECT_EQ(fs.Nodes(), before);
}

}  // namespace
}  // namespace lumo
