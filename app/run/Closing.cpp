#include "run/Closing.h"

namespace lumo {

namespace {

using S = CloseState;
using E = CloseEvent;
using A = CloseAction;

struct Transition {
    CloseState from;
    CloseEvent on;
    CloseState to;
    CloseAction action;
};

// Every event that changes something, in the state where it does. Any other event in any other state
// (a second close request while the question is up, say) changes nothing and asks for nothing.
// clang-format off
constexpr Transition kTransitions[] = {
    {S::kNoInstall,        E::kInstallStarted, S::kInstalling,       A::kNone},
    {S::kNoInstall,        E::kCloseRequested, S::kNoInstall,        A::kCloseNow},
    // The steps wait at their next question while the user is asked, so that a Yes stops them where they
    // were, not in a commit begun while the user was reading.
    {S::kInstalling,       E::kCloseRequested, S::kAsking,           A::kAsk},
    {S::kInstalling,       E::kCommitBegun,    S::kCommitting,       A::kNone},
    {S::kInstalling,       E::kInstallEnded,   S::kNoInstall,        A::kFinish},
    {S::kCommitting,       E::kCloseRequested, S::kFinishingFirst,   A::kNone},
    {S::kCommitting,       E::kInstallEnded,   S::kNoInstall,        A::kFinish},
    {S::kAsking,           E::kCommitBegun,    S::kAskingCommitting, A::kNone},
    {S::kAsking,           E::kAnsweredYes,    S::kCancelling,       A::kCancel},
    {S::kAsking,           E::kAnsweredNo,     S::kInstalling,       A::kGoOn},
    {S::kAsking,           E::kInstallEnded,   S::kAskingEnded,      A::kNone},
    {S::kAskingCommitting, E::kAnsweredYes,    S::kFinishingFirst,   A::kGoOn},
    {S::kAskingCommitting, E::kAnsweredNo,     S::kCommitting,       A::kGoOn},
    {S::kAskingCommitting, E::kInstallEnded,   S::kAskingEnded,      A::kNone},
    {S::kAskingEnded,      E::kAnsweredYes,    S::kNoInstall,        A::kFinishThenClose},
    {S::kAskingEnded,      E::kAnsweredNo,     S::kNoInstall,        A::kFinish},
    // The steps had passed their last question before the Yes reached them: they finish.
    {S::kCancelling,       E::kCommitBegun,    S::kFinishingFirst,   A::kNone},
    {S::kCancelling,       E::kInstallEnded,   S::kNoInstall,        A::kFinishThenClose},
    {S::kFinishingFirst,   E::kInstallEnded,   S::kNoInstall,        A::kFinishThenClose},
};
// clang-format on

}  // namespace

CloseAction Closing::Step(CloseEvent event) noexcept {
    for (const Transition& transition : kTransitions) {
        if (transition.from == state_ && transition.on == event) {
            state_ = transition.to;
            return transition.action;
        }
    }
    return CloseAction::kNone;
}

PanelNote Closing::Note() const noexcept {
    switch (state_) {
        case S::kCancelling:
            return PanelNote::kCancelling;
        case S::kFinishingFirst:
            return PanelNote::kFinishingFirst;
        case S::kNoInstall:
        case S::kInstalling:
        case S::kCommitting:
        case S::kAsking:
        case S::kAskingCommitting:
        case S::kAskingEnded:
            return PanelNote::kNone;
    }
    return PanelNote::kNone;
}

}  // namespace lumo
