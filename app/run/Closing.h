// Closing the window while an install runs, as one state: the window feeds it what happens (the install
// starting, a close request, the user's answer to the cancel question, the commit beginning, the install
// ending) and does what each step returns. No Windows header, so that the native build tests it.
#pragma once

namespace lumo {

enum class CloseState {
    kNoInstall,         // a close request closes the window at once
    kInstalling,        // before the commit: a close request asks whether to cancel
    kCommitting,        // past the point of no return: a close request waits for the end
    kAsking,            // the cancel question is up; its modal box lets the other events in meanwhile
    kAskingCommitting,  // the question is up, and the commit has begun since it was asked
    kAskingEnded,       // the question is up, and the install has ended since: the answer decides what follows
    kCancelling,        // Yes: the install stops and undoes what it did, then the window closes
    kFinishingFirst,    // too late to stop: the install is finished, then the window closes
};

enum class CloseEvent {
    kInstallStarted,
    kCloseRequested,  // the close box, Alt+F4, Esc, the system menu
    kCommitBegun,     // the install is past its last question (its phase is kFinishing)
    kAnsweredYes,     // to the cancel question
    kAnsweredNo,
    kInstallEnded,  // its thread has told the window
};

// What the window does for a step.
enum class CloseAction {
    kNone,
    kCloseNow,         // the window goes
    kAsk,              // hold the install at its next question and ask (the answer is the next event)
    kCancel,           // let the held install go on, told to stop and undo what it did
    kGoOn,             // let the held install go on
    kFinish,           // take the install's outcome and show its box; the window stays
    kFinishThenClose,  // the same, then the window goes
};

// What the progress panel adds to the install's own state once the user has asked to close.
enum class PanelNote {
    kNone,
    kCancelling,      // the steps are stopping and undoing what they did
    kFinishingFirst,  // too late to stop: the install is finished, then the window closes
};

class Closing {
  public:
    [[nodiscard]] CloseAction Step(CloseEvent event) noexcept;
    [[nodiscard]] CloseState State() const noexcept { return state_; }
    [[nodiscard]] PanelNote Note() const noexcept;

  private:
    CloseState state_ = CloseState::kNoInstall;
};

}  // namespace lumo
