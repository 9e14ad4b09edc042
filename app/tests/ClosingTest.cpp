#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/Closing.h"

namespace lumo {
namespace {

using S = CloseState;
using E = CloseEvent;
using A = CloseAction;

struct Step {
    CloseEvent event;
    CloseAction action;  // what the window is told to do
    CloseState state;    // and the state after it
};

// The sequences a window meets, from its start. The cancel question's modal box lets every other event
// in while it is up: a close request again, the commit beginning, the install ending.
TEST(Closing, EachSequenceOfEventsGivesTheWindowItsActions) {
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"no install: the window closes at once", {{E::kCloseRequested, A::kCloseNow, S::kNoInstall}}},
        {"an install that ends by itself, then a close",
         {{E::kInstallStarted, A::kNone, S::kInstalling},
          {E::kCommitBegun, A::kNone, S::kCommitting},
          {E::kInstallEnded, A::kFinish, S::kNoInstall},
          {E::kCloseRequested, A::kCloseNow, S::kNoInstall}}},
        {"No lets the install go on, and a later request asks again",
         {{E::kInstallStarted, A::kNone, S::kInstalling},
          {E::kCloseRequested, A::kAsk, S::kAsking},
          {E::kAnsweredNo, A::kGoOn, S::kInstalling},
          {E::kCloseRequested, A::kAsk, S::kAsking}}},
        {"Yes cancels, and the window goes once the install has ended",
         {{E::kInstallStarted, A::kNone, S::kInstalling},
          {E::kCloseRequested, A::kAsk, S::kAsking},
          {E::kAnsweredYes, A::kCancel, S::kCancelling},
          {E::kCloseRequested, A::kNone, S::kCancelling},
          {E::kInstallEnded, A::kFinishThenClose, S::kNoInstall}}},
        {"close requests while the question is up ask nothing more",
         {{E::kInstallStarted, A::kNone, S::kInstalling},
          {E::kCloseRequested, A::kAsk, S::kAsking},
          {E::kCloseRequested, A::kNone, S::kAsking},
          {E::kCloseRequested, A::kNone, S::kAsking},
          {E::kAnsweredNo, A::kGoOn, S::kInstalling}}},
        {"past the commit a request asks nothing: the install is finished first",
         {{E::kInstallStarted, A::kNone, S::kInstalling},
          {E::kCommitBegun, A::kNone, S::kCommitting},
          {E::kCloseRequested, A::kNone, S::kFinishingFirst},
          {E::kCloseRequested, A::kNone, S::kFinishingFirst},
          {E::kInstallEnded, A::kFinishThenClose, S::kNoInstall}}},
        {"the commit begins while the question is up, then Yes",
         {{E::kInstallStarted, A::kNone, S::kInstalling},
          {E::kCloseRequested, A::kAsk, S::kAsking},
          {E::kCommitBegun, A::kNone, S::kAskingCommitting},
          {E::kAnsweredYes, A::kGoOn, S::kFinishingFirst},
          {E::kInstallEnded, A::kFinishThenClose, S::kNoInstall}}},
        {"the commit begins while the question is up, then No",
         {{E::kInstallStarted, A::kNone, S::kInstalling},
          {E::kCloseRequested, A::kAsk, S::kAsking},
          {E::kCommitBegun, A::kNone, S::kAskingCommitting},
          {E::kAnsweredNo, A::kGoOn, S::kCommitting},
          {E::kInstallEnded, A::kFinish, S::kNoInstall}}},
        {"the install ends while the question is up, then Yes",
         {{E::kInstallStarted, A::kNone, S::kInstalling},
          {E::kCloseRequested, A::kAsk, S::kAsking},
          {E::kInstallEnded, A::kNone, S::kAskingEnded},
          {E::kCloseRequested, A::kNone, S::kAskingEnded},
          {E::kAnsweredYes, A::kFinishThenClose, S::kNoInstall}}},
        {"the install ends while the question is up, after the commit, then No",
         {{E::kInstallStarted, A::kNone, S::kInstalling},
          {E::kCloseRequested, A::kAsk, S::kAsking},
          {E::kCommitBegun, A::kNone, S::kAskingCommitting},
          {E::kInstallEnded, A::kNone, S::kAskingEnded},
          {E::kAnsweredNo, A::kFinish, S::kNoInstall},
          {E::kCloseRequested, A::kCloseNow, S::kNoInstall}}},
        {"the steps had passed their last question before the Yes: they finish",
         {{E::kInstallStarted, A::kNone, S::kInstalling},
          {E::kCloseRequested, A::kAsk, S::kAsking},
          {E::kAnsweredYes, A::kCancel, S::kCancelling},
          {E::kCommitBegun, A::kNone, S::kFinishingFirst},
          {E::kInstallEnded, A::kFinishThenClose, S::kNoInstall}}},
        {"a second install after the first starts where the first did",
         {{E::kInstallStarted, A::kNone, S::kInstalling},
          {E::kCommitBegun, A::kNone, S::kCommitting},
          {E::kInstallEnded, A::kFinish, S::kNoInstall},
          {E::kInstallStarted, A::kNone, S::kInstalling},
          {E::kCloseRequested, A::kAsk, S::kAsking}}},
    };
    for (const auto& c : cases) {
        Closing closing;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            EXPECT_EQ(closing.Step(step.event), step.action) << c.what << ", step " << i;
            EXPECT_EQ(closing.State(), step.state) << c.what << ", step " << i;
        }
    }
}

// The panel says what the window is waiting for, and nothing while the user is still asked.
TEST(Closing, ThePanelNotesTheCancelAndTheFinishOnly) {
    const struct {
        std::vector<CloseEvent> events;
        PanelNote note;
    } cases[] = {
        {{}, PanelNote::kNone},
        {{E::kInstallStarted, E::kCloseRequested}, PanelNote::kNone},
        {{E::kInstallStarted, E::kCloseRequested, E::kAnsweredYes}, PanelNote::kCancelling},
        {{E::kInstallStarted, E::kCloseRequested, E::kAnsweredNo}, PanelNote::kNone},
        {{E::kInstallStarted, E::kCommitBegun, E::kCloseRequested}, PanelNote::kFinishingFirst},
        {{E::kInstallStarted, E::kCloseRequested, E::kAnsweredYes, E::kCommitBegun}, PanelNote::kFinishingFirst},
        {{E::kInstallStarted, E::kCloseRequested, E::kAnsweredYes, E::kInstallEnded}, PanelNote::kNone},
    };
    for (const auto& c : cases) {
        Closing closing;
        std::string path;
        for (const CloseEvent event : c.events) {
            (void)closing.Step(event);
            path += std::to_string(static_cast<int>(event)) + " ";
        }
        EXPECT_EQ(closing.Note(), c.note) << "events " << path;
    }
}

}  // namespace
}  // namespace lumo
