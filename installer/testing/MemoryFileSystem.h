// A platform held in memory, for the unit tests and the fuzz target. It behaves as Windows does where
// that matters to an installer: a read-only file is neither replaced nor deleted, moves never replace,
// and a file that is open (here, or "held" by another program) can be neither moved nor deleted, nor can
// a folder around it be moved. It can run out of space, fail reads at an offset, and reports every path
// about to be created or changed. Safe to use from several threads.
//
// Under Rules::kWindows it also does what Windows does where POSIX differs, which Wine does not show:
// names compare without case (as FoldName folds them) and keep their spelling; a file open for writing
// is shared with nobody; renaming a folder with an open file in it is refused with access denied; a
// deleted file that another program still has open (with delete sharing) keeps its name until that
// program lets go: looking at it, opening it, creating or moving anything to its name is refused with
// access denied, and its folder is not empty; a path longer than the system takes fails (259 UTF-16
// units, or 32,767 in the long "\\?\" form the Windows layer hands every path in, 255 per name).
//
// Paths may lie on several volumes, between which no move goes (see AddVolume).
//
// A scanner, under either rules, opens each file written here as soon as it is closed, for a while
// counted in calls (not in time, so that tests do not wait), or takes it away.
//
// Its system services are MemoryServices'.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"
#include "testing/MemoryServices.h"

namespace lumo {

class MemoryFileSystem final : public FileOperations, public FolderOperations, public MemoryServices {
  public:
    enum class Rules { kPortable, kWindows };
    // Its error codes are MemoryServices' (kNoSpace, kInUse, ...).

    // The longest path, in UTF-16 units, that the system takes without and with the long form.
    static constexpr std::size_t kMaxShortPath = 259;
    static constexpr std::size_t kMaxLongPath = 32767 - 4;
    static constexpr std::size_t kMaxName = 255;

    explicit MemoryFileSystem(Rules rules = Rules::kPortable) noexcept
        : MemoryServices(rules == Rules::kWindows), rules_(rules) {}
    [[nodiscard]] Rules GetRules() const noexcept { return rules_; }

    // The refusals of this file system that pass by themselves (a sharing violation; access denied,
    // except for deleting a file, where it is also the read-only refusal; a folder not empty), for
    // PatientFolders over it.
    [[nodiscard]] static bool IsTransient(PatientFolders::Call call, std::string_view path,
                                          std::uint32_t error) noexcept;

    struct Node {
        bool isFolder = false;
        std::string data;
        std::uint32_t attributes = kAttrNormal;
        FileTimes times;
        std::string name;  // under Rules::kWindows: the last name as spelt (the key is folded)
        // What a power cut would do to it (see PowerCut): no part of what the node is, so never compared.
        struct AtRisk {
            bool data = false;        // written since its last flush
            bool writtenOut = false;  // ... but handed to the disk, so that a Barrier makes it durable
            bool operator==(const AtRisk&) const noexcept { return true; }
        } atRisk;

        bool operator==(const Node&) const = default;
    };

    // Back to empty, as newly made (the install locks excepted).
    void Reset();
    void AddFolder(std::string path);
    void AddFile(std::string path, std::string data, std::uint32_t attributes = kAttrNormal, FileTimes times = {});
    // The node at the path, or nullptr. Not guarded: tests that run work in parallel look afterwards.
    [[nodiscard]] const Node* Find(std::string_view path) const;
    [[nodiscard]] const std::map<std::string, Node, std::less<>>& Nodes() const noexcept { return nodes_; }
    // Another program opens the file without sharing it, or lets go of it again.
    void Hold(std::string path);
    void Release(std::string_view path);
    // What the system does for a process that was killed: every file it had open is closed.
    void CloseEverything();
    [[nodiscard]] std::size_t OpenCount() const;
    // Another program that had the file open with delete sharing lets go of it now (a pending deletion
    // completes); the scanner lets go of everything it holds.
    void ReleaseScanner();

    struct Scanner {
        // Each file written here, once closed, stays open in the scanner until this many moves or
        // deletions of it (or moves of a folder around it) have been refused.
        unsigned refusals = 0;
        // The scanner shares delete: a deletion then succeeds at once but stays pending (see above) for
        // as many calls on the file system.
        bool sharesDelete = false;
        // A file it takes away (quarantines) as soon as it is closed.
        std::function<bool(std::string_view path)> quarantine;
    } scanner;
    // Under Rules::kWindows: whether paths come through the long form (the Windows layer's), else the
    // short limit holds. The longest path seen, in UTF-16 units.
    bool longPathForm = true;
    [[nodiscard]] std::size_t LongestPath() const;

    // Volumes. Everything lies on one volume unless a root is given here: then what lies in it (the root
    // itself too) is on a volume of its own, as is a scripts folder that is a link or junction to another
    // drive, and a move between two volumes fails as the system fails it (kOtherVolume, kNotSameDevice).
    void AddVolume(std::string root);

    // Called with every path that is about to be created or changed.
    std::function<void(std::string_view path)> onChange;
    // Writes that would take the total past this many bytes fail as if the disk were full.
    std::uint64_t spaceLeft = std::numeric_limits<std::uint64_t>::max();
    // Reads that reach this offset of a file fail as if the disk had a bad sector there.
    std::uint64_t failReadsAt = std::numeric_limits<std::uint64_t>::max();
    // Whether written bytes are kept, or only counted.
    bool keepData = true;
    std::uint64_t bytesWritten = 0;

    // Power cuts. What is surely on the disk: a file's data once flushed, or written out and followed
    // by a Barrier (of any file); every change of names, attributes and times up to the last Barrier or
    // durable move, in the order they were made, as a journaling file system keeps them. Whether
    // WriteOut can be done here (not under Wine 8, nor on ReFS):
    bool writeOutWorks = true;
    // Whether changes are kept to be undone (each costs a copy of what it replaces, so only on request).
    bool powerCuts = false;
    // The power goes: the newest `undone` changes not yet durable are undone (all by default), then
    // every file whose data is not surely on the disk comes back empty or, with `cutShort`, with its
    // first half only; then as after a restart: nothing open, the scanner gone.
    void PowerCut(bool cutShort, std::size_t undone = std::numeric_limits<std::size_t>::max());
    // How many changes a cut now could undo.
    [[nodiscard]] std::size_t ChangesAtRisk() const;

    // File operations.
    NativeFile OpenForReading(std::string_view path) noexcept override;
    FsStatus CreateForWriting(std::string_view path, NativeFile* file) noexcept override;
    bool ReadAt(NativeFile file, std::uint64_t offset, void* buffer, std::size_t size,
                std::size_t* got) noexcept override;
    bool FileSize(NativeFile file, std::uint64_t* size) noexcept override;
    bool Write(NativeFile file, const void* data, std::size_t size) noexcept override;
    bool Flush(NativeFile file) noexcept override;
    bool WriteOut(NativeFile file) noexcept override;
    bool Barrier(NativeFile file) noexcept override;
    bool Finish(NativeFile file, const FileTimes& times, std::uint32_t attributes) noexcept override;
    void Close(NativeFile file) noexcept override;

    // Folder operations.
    FsStatus Query(std::string_view path, PathInfo* info) noexcept override;
    FsStatus CreateFolder(std::string_view path) noexcept override;
    FsStatus RemoveFile(std::string_view path) noexcept override;
    FsStatus RemoveFolder(std::string_view path) noexcept override;
    FsStatus Move(std::string_view from, std::string_view to, bool durable) noexcept override;
    FsStatus List(std::string_view folder, std::vector<FolderItem>* items) override;
    bool SetAttributes(std::string_view path, std::uint32_t attributes) noexcept override;
    bool SetTimesAndAttributes(std::string_view path, const FileTimes& times,
                               std::uint32_t attributes) noexcept override;
    bool IgnoresCase() const noexcept override { return rules_ == Rules::kWindows; }

    // The error of the last failed call on this thread, of the three interfaces alike.
    std::uint32_t LastError() const noexcept override;

  private:
    struct OpenFile {
        std::string path;  // the key
        bool writing = false;
        std::string spelt;  // as it was opened
    };

    [[nodiscard]] std::string Key(std::string_view path) const;
    [[nodiscard]] const Node* FindKey(std::string_view key) const;
    [[nodiscard]] bool ParentExists(std::string_view key) const;
    // Open or held, itself or anything below it.
    [[nodiscard]] bool InUse(std::string_view key) const;
    [[nodiscard]] bool Pending(std::string_view key) const;
    // Which volume a key lies on: the index of the longest root in volumes_ that holds it, 0 for none.
    [[nodiscard]] std::size_t VolumeOf(std::string_view key) const;
    // Under Rules::kWindows, false (the error set) for a path the system would not take.
    [[nodiscard]] bool Takes(std::string_view path);
    // Counts a call; a pending deletion whose time is over completes.
    void Tick();
    // Whether the scanner holds the path or a file below it; each such hold has one refusal fewer left.
    bool ScannerRefuses(std::string_view key);
    void NewNode(const std::string& key, std::string_view path, Node node);
    Node* FindOpen(NativeFile file, bool forWriting) noexcept;
    void Changing(std::string_view path) const;
    // The node whose times or attributes are about to change, the change announced; nullptr (the error
    // set) when there is none or its deletion is pending.
    Node* ChangeableNode(std::string_view path);

    // The power-cut model's side (under the lock): how to undo each change not yet durable, newest last.
    using Undo = std::function<void()>;
    void Changed(Undo undo);
    // The node's times and attributes as they are now, to be put back.
    void ChangingDetails(const std::string& key);
    // The node, or nothing, at the key and below it as they are now, to be put back.
    void ChangingTree(const std::string& key);
    [[nodiscard]] Undo SavedTree(const std::string& key);
    void Durable();

    const Rules rules_;
    std::vector<Undo> undo_;
    mutable std::mutex mutex_;
    std::map<std::string, Node, std::less<>> nodes_;
    std::map<NativeFile, OpenFile> open_;
    std::multiset<std::string, std::less<>> held_;
    std::map<std::string, unsigned, std::less<>> scanned_;  // refusals left
    std::map<std::string, unsigned, std::less<>> pending_;  // deleted: calls until the name goes
    std::size_t longestPath_ = 0;
    NativeFile next_ = 100;
    std::vector<std::string> volumes_;  // the keys of the roots given to AddVolume
};

}  // namespace lumo
