// What went wrong in the install's transaction: the step, the path, the system's error.
#pragma once

#include <cstdint>
#include <string>

namespace lumo {

enum class TransactionStep {
    kNone,
    kStagingNotCreated,  // the staging folder could not be made
    kNotExamined,        // a folder could not be listed, or a path could not be looked at
    kFolderInTheWay,     // a folder stands where the pack has a file
    kJournalNotWritten,
    kMoveAsideFailed,  // what stood at a pack path could not be moved aside
    kMoveInFailed,     // a staged file or folder could not be moved into place
    kRestoreFailed,    // moving back: a file could not be put back where it was
    kJournalUnreadable,
    kUnexpected,  // a path is not as any install would leave it: something else changed the folder
    kCleanupFailed,
    kSetAsideFailed,  // what an unreadable journal left could not be moved to the set-aside folder
};

// Whose fault a failed step is, which decides what the user is advised to do.
enum class TransactionFault {
    kSystem,          // the system refused: its error code says why
    kInUse,           // something else is changing the folder now: the game or Stand, most likely
    kFolderInTheWay,  // a folder of the user's stands where the pack has a file
};

// Each step's fault; a new value must be placed here, or this does not compile.
[[nodiscard]] constexpr TransactionFault FaultOf(TransactionStep step) noexcept {
    switch (step) {
        case TransactionStep::kFolderInTheWay:
            return TransactionFault::kFolderInTheWay;
        case TransactionStep::kUnexpected:
            return TransactionFault::kInUse;
        case TransactionStep::kNone:
        case TransactionStep::kStagingNotCreated:
        case TransactionStep::kNotExamined:
        case TransactionStep::kJournalNotWritten:
        case TransactionStep::kMoveAsideFailed:
        case TransactionStep::kMoveInFailed:
        case TransactionStep::kRestoreFailed:
        case TransactionStep::kJournalUnreadable:
        case TransactionStep::kCleanupFailed:
        case TransactionStep::kSetAsideFailed:
            return TransactionFault::kSystem;
    }
    return TransactionFault::kSystem;
}

struct TransactionFailure {
    TransactionStep step = TransactionStep::kNone;
    std::string path;  // in the scripts folder, as the user knows it
    std::uint32_t systemError = 0;
};

}  // namespace lumo
