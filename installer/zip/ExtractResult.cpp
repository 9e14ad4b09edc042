// An extraction failure in plain words, as the tools print it.
#include "zip/ExtractResult.h"

namespace lumo {

// Details are appended in a fixed order, and apart from the step a field at its default adds
// nothing. Entry 3, "a.txt", kWriteFailed, path "out/a.txt" gives: entry 3 "a.txt": writing the
// file failed (out/a.txt). A system error's text and number would follow. Index 0 is a real entry,
// hence the tests for >= 0.
std::string DescribeFailure(const ExtractFailure& f, const SystemServices& services) {
    std::string text;
    if (f.entryIndex >= 0) {
        text += "entry " + std::to_string(f.entryIndex);
        if (!f.entryName.empty()) {
            text += " \"" + f.entryName + "\"";
        }
        text += ": ";
    }
    text += DescribeExtractStep(f.step);
    if (f.otherIndex >= 0) {
        text += ": entry " + std::to_string(f.otherIndex) + " \"" + f.otherName + "\"";
    }
    if (f.nameProblem != NameProblem::kNone) {
        text += ": ";
        text += DescribeNameProblem(f.nameProblem);
    }
    if (f.readError != ReadError::kNone) {
        text += ": ";
        text += DescribeReadError(f.readError);
    }
    if (!f.outputPath.empty()) {
        text += " (" + f.outputPath + ")";
    }
    if (f.systemError != 0) {
        text += ": " + services.ErrorText(f.systemError) + " (system error " + std::to_string(f.systemError) + ")";
    }
    return text;
}

}  // namespace lumo
