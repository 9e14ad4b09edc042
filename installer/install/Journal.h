// The installer's own hidden files beside the scripts, their format, and how far each is trusted.
//
// The journal of a commit lists the paths the commit moves, one per line (only '%', CR and LF escaped),
// between a header and an end line. It is written whole under a draft name, flushed, then renamed: after a
// power cut it is whole or absent. Its name is its state (".lumo-commit" forward, ".lumo-undo" back).
// A journal is followed only when it is whole and every path in it is one the pack installs (a file or a
// folder of it), passes the checks of an entry's name, is spelt as this platform writes it, and runs
// through no link in the scripts, staging or kept-aside folder.
//
// The record says what the last install put in place: each file's path, size and CRC-32, in the same
// line format. It is a hint, never a proof on its own: a record that is missing, cut short or not ours
// only makes the next install keep more in its backup.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "install/PackContents.h"
#include "platform/Platform.h"

namespace lumo {

enum class JournalRead {
    kRead,
    kUntrusted,  // not a whole journal of ours, or a path in it is not one the pack installs
    kFailed,     // it could not be read now (`error`, `failedAt`)
};

// Where a journal's paths lead, each examined for links on the way.
struct JournalRoots {
    const std::string& scripts;
    const std::string& staging;
    const std::string& aside;
};

// Writes the journal under `draft`, flushes it, and renames it to `path`. On a failure nothing is left
// and `failedAt` and `error` say where and why.
[[nodiscard]] bool WriteJournal(const Platform& platform, const std::string& draft, const std::string& path,
                                const std::vector<std::string>& moves, std::string* failedAt, std::uint32_t* error);

// Reads and checks the journal at `path` (see above). Without `pack`, no journal is trusted.
[[nodiscard]] JournalRead ReadJournal(const Platform& platform, const std::string& path, const JournalRoots& roots,
                                      const PackContents* pack, std::vector<std::string>* moves, std::string* failedAt,
                                      std::uint32_t* error);

// What the last install put in place, by path as the file system compares it.
class InstallRecord {
  public:
    // The record at `path`; empty when there is none, or it cannot be read or is not whole.
    [[nodiscard]] static InstallRecord Read(const Platform& platform, const std::string& path);
    // Writes the pack's files as the record at `path` (hidden); a failure leaves at worst no record.
    static bool Write(const Platform& platform, const std::string& path, const PackContents& pack);

    // Whether the last install put exactly this content at `relative`.
    [[nodiscard]] bool Wrote(std::string_view relative, std::uint64_t size, std::uint32_t crc32) const;
    [[nodiscard]] bool Empty() const noexcept { return files_.empty(); }

  private:
    bool ignoresCase_ = false;
    std::map<std::string, PackContents::File> files_;  // by key; index unused
};

}  // namespace lumo
