// Name checks and the archive-name-to-path conversion.
#include "zip/EntryName.h"

#include <array>

#include "platform/FileSystem.h"
#include "text/Utf8.h"

namespace lumo {
namespace {

char AsciiUpper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Folding ASCII letters alone is enough for its use in IsDeviceName, where the names compared
// against are pure ASCII. Other bytes must match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsDeviceName(std::string_view segment) noexcept {
    // Windows takes a device name followed by "." or ":" and anything at all as the device ("NUL.txt",
    // "NUL:x", "NUL::$DATA"), and ignores spaces that end the base name.
    // Every name is checked here, segment by segment: most are told apart by the length of their base
    // alone (3 to 7 bytes: "NUL" to "CONOUT$", "COM\xC2\xB9" in between), so the scan stops at the
    // eighth byte that is not a space.
    std::size_t length = 0;
    for (std::size_t at = 0; at < segment.size() && segment[at] != '.' && segment[at] != ':'; ++at) {
        if (segment[at] != ' ') {
            if (at >= 7) {
                return false;
            }
            length = at + 1;
        }
    }
    if (length < 3) {
        return false;
    }
    const std::string_view base = segment.substr(0, length);
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (EqualsIgnoringAsciiCase(base, device)) {
            return true;
        }
    }
    if (base.size() < 4) {
        return false;
    }
    const std::string_view stem = base.substr(0, 3);
    if (!EqualsIgnoringAsciiCase(stem, "COM") && !EqualsIgnoringAsciiCase(stem, "LPT")) {
        return false;
    }
    const std::string_view number = base.substr(3);
    if (number.size() == 1) {
        return number[0] >= '1' && number[0] <= '9';
    }
    // Superscript one, two and three count as digits too.
    return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// The tests run in a fixed order and the first fault found is the answer. The empty test must
// lead, because front() needs a character. The name must already be valid UTF-8, since
// Utf8LengthFromLead relies on it.
NameProblem CheckEntryName(std::string_view name) noexcept {
    if (name.empty()) {
        return NameProblem::kEmpty;
    }
    if (name.find('\0') != std::string_view::npos) {
        return NameProblem::kNulCharacter;
    }
    if (IsNameSeparator(name.front())) {
        return NameProblem::kAbsolute;
    }
    // The colon is looked for after the first character, not the first byte: in "é:x" it stands at
    // index 2, because "é" takes two bytes.
    const std::size_t first = Utf8LengthFromLead(static_cast<unsigned char>(name.front()));
    if (name.size() > first && name[first] == ':') {
        return NameProblem::kDriveQualified;
    }
    NameProblem problem = NameProblem::kNone;
    // The visitor answers false once a problem is set, which ends the walk, so a later segment
    // cannot overwrite it: "a/../NUL" gives kParentSegment, not kDeviceName.
    ForEachSegment(name, [&problem](std::string_view segment) {
        if (segment == "..") {
            problem = NameProblem::kParentSegment;
        } else if (IsDeviceName(segment)) {
            problem = NameProblem::kDeviceName;
        }
        return problem == NameProblem::kNone;
    });
    return problem;
}

NameProblem CheckPackName(std::string_view name) noexcept {
    if (const NameProblem problem = CheckEntryName(name); problem != NameProblem::kNone) {
        return problem;
    }
    if (name.find('\\') != std::string_view::npos) {
        return NameProblem::kBackslash;
    }
    if (name.back() == '/') {
        name.remove_suffix(1);
    }
    // One pass over the characters, each segment judged as it ends: every name comes through here.
    enum Kind : unsigned char { kPlain, kSlash, kColon, kForbidden, kControl };
    static constexpr auto kKinds = [] {
        std::array<Kind, 256> kinds{};
        for (unsigned c = 0; c < 0x20; ++c) {
            kinds[c] = kControl;
        }
        kinds[0x7F] = kControl;
        kinds['/'] = kSlash;
        kinds[':'] = kColon;
        for (const unsigned char c : std::string_view("<>\"|?*")) {
            kinds[c] = kForbidden;
        }
        return kinds;
    }();
    std::size_t start = 0;
    for (std::size_t at = 0; at <= name.size(); ++at) {
        switch (at < name.size() ? kKinds[static_cast<unsigned char>(name[at])] : kSlash) {
            case kPlain:
                break;
            case kSlash: {
                const std::string_view segment = name.substr(start, at - start);
                if (segment.empty() || segment == ".") {
                    return NameProblem::kEmptySegment;
                }
                if (segment.back() == ' ' || segment.back() == '.') {
                    return NameProblem::kTrailingDotOrSpace;
                }
                start = at + 1;
                break;
            }
            case kColon:
                return NameProblem::kStreamName;
            case kForbidden:
                return NameProblem::kForbiddenCharacter;
            case kControl:
                return NameProblem::kControlCharacter;
        }
    }
    return NameProblem::kNone;
}

// This only joins and does not check, so the name must have passed CheckEntryName before. An empty
// target folder adds no separator, which leaves the result a relative path. Replacing single bytes
// cannot damage UTF-8, where slash and backslash values never occur inside a longer sequence.
std::string ToOutputPath(std::string_view targetFolder, std::string_view name) {
    std::string path;
    path.reserve(targetFolder.size() + 1 + name.size());
    path.append(targetFolder);
    if (!path.empty() && !IsPathSeparator(path.back())) {
        path += kPathSeparator;
    }
    for (const char c : name) {
        path += IsNameSeparator(c) ? kPathSeparator : c;
    }
    return path;
}

std::string_view ResolvedSegment(std::string_view segment) noexcept {
    // The stream is cut first, so that dots and spaces before the colon become the end and are
    // removed too: ".lumo-undo. :x" becomes ".lumo-undo. " and then ".lumo-undo".
    segment = segment.substr(0, segment.find(':'));
    while (!segment.empty() && (segment.back() == '.' || segment.back() == ' ')) {
        segment.remove_suffix(1);
    }
    return segment;
}

}  // namespace lumo
