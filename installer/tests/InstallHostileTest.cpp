// The install in hostile surroundings: links under the installer's own names and on the way of a
// journal's paths, journals that are broken or lie, a user's own Lumo.zip, a security program that
// removes a staged file, a held file that outlasts a killed commit, a system that refuses threads.
// Every case checks the same four things: nothing outside the scripts folder changes, nothing of the
// user's is lost, a run that reports success leaves the complete pack, and the install succeeds within
// two runs once the cause is gone. Links are real POSIX symbolic links in a temporary folder; the
// rest runs on the in-memory platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "FaultInjection.h"
#include "TestSupport.h"
#include "ZipBuilder.h"
#include "install/InstallAction.h"
#include "install/InstallNames.h"
#include "testing/FileDecorators.h"
#include "testing/MemoryFileSystem.h"
#include "testing/ThreadRefusal.h"

namespace lumo {
namespace {

using test::File;
using test::Folder;
using test::Native;

const std::vector<std::pair<std::string, std::string>> kPackFiles = {
    {"LUMOVIP.lua", "print('vip')\n"},
    {"lib/A.lua", "return 'a'\n"},
    {"lib/B.lua", "return 'b'\n"},
    {"sub/victim.lua", "-- the pack's victim.lua\n"},
};

std::string MakePack() {
    std::vector<test::TestEntry> entries = {Folder("lib/"), Folder("sub/")};
    for (const auto& [name, data] : kPackFiles) {
        entries.push_back(File(name, data));
    }
    return test::BuildZip(entries);
}

std::span<const std::uint8_t> Bytes(const std::string& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

std::string Journal(const std::vector<std::string>& paths, bool endLine = true) {
    std::string text = "lumo-journal 1\n";
    for (const std::string& path : paths) {
        text += path + "\n";
    }
    return endLine ? text + "end\n" : text;
}

#ifndef _WIN32

namespace fs = std::filesystem;

// A tree as it is on the disk, links as themselves: relative path -> what it is and holds.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(root, error))) {
        return tree;
    }
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::end(it); it.increment(error)) {
        const std::string relative = it->path().lexically_relative(root).generic_string();
        const fs::file_status status = fs::symlink_status(it->path());
        if (fs::is_symlink(status)) {
            tree[relative] = "link to " + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            tree[relative] = "folder";
        } else {
            tree[relative] = "file " + test::ReadFileBytes(it->path().string());
        }
    }
    return tree;
}

// The real POSIX platform; the application-data folder and the install lock from the double.
class HostileLinks : public ::testing::Test {
  protected:
    void SetUp() override {
        services.appDataFolder = temp / "appdata/";
        fs::create_directories(test::FsPath(scripts));
        fs::create_directories(test::FsPath(outside));
        // An older version of the pack and the user's own files.
        test::WriteFileBytes(scripts + "/LUMOVIP.lua", "an older vip");
        fs::create_directories(test::FsPath(scripts + "/lib"));
        test::WriteFileBytes(scripts + "/lib/A.lua", "an older A");
        test::WriteFileBytes(scripts + "/my own.lua", "the user's");
        // What lies outside: a folder a planted link points at, and a file beside the scripts folder.
        test::WriteFileBytes(outside + "/victim.lua", "outside, never to be touched");
        fs::create_directories(test::FsPath(outside + "/deep"));
        test::WriteFileBytes(outside + "/deep/keep.txt", "outside too");
        test::WriteFileBytes(stand + "/x", "beside the scripts folder");
    }

    InstallOutcome Install(InstallMessage* message = nullptr) {
        const Platform real = SystemPlatform();
        InstallOptions options;
        InstallAction action(Platform(real.files, real.folders, services), Bytes(pack), options);
        const InstallOutcome outcome = action.Run();
        if (message != nullptr) {
            *message = action.Describe(outcome);
        }
        return outcome;
    }

    // The pack's files are all there, as the pack has them.
    [[nodiscard]] bool Complete() const {
        for (const auto& [name, data] : kPackFiles) {
            const fs::path path = test::FsPath(scripts + "/" + name);
            if (fs::is_symlink(fs::symlink_status(path)) || !fs::is_regular_file(path) ||
                test::ReadFileBytes(path.string()) != data) {
                return false;
            }
        }
        return true;
    }

    test::TempFolder temp;
    MemoryFileSystem services;
    const std::string pack = MakePack();
    const std::string stand = temp / "appdata/Stand";
    const std::string scripts = temp / "appdata/Stand/Lua Scripts";
    const std::string outside = temp / "outside";
};

TEST_F(HostileLinks, LinksAreNeverFollowedAndTheInstallSucceeds) {
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool setAside;                     // the repair must put what it found where the user sees it
        std::vector<const char*> kept;     // names in the scripts folder that must stay exactly as planted
        const char* besideKept = nullptr;  // a name beside it that must too
    };
    const auto link = [](const std::string& target, const std::string& at) {
        fs::create_symlink(test::FsPath(target), test::FsPath(at));
    };
    const Case cases[] = {
        // Not made by the installer: moved aside as links, never deleted.
        {"the staging folder is a link to a folder outside",
         [&] { link(outside, scripts + "/.lumo-staging"); },
         true,
         {}},
        {"the kept-aside folder is a link to a folder outside",
         [&] { link(outside, scripts + "/.lumo-aside"); },
         true,
         {}},
        {"the staging folder is a link, beside a commit journal",
         [&] {
             link(outside, scripts + "/.lumo-staging");
             test::WriteFileBytes(scripts + "/.lumo-commit", Journal({"victim.lua", "deep"}));
         },
         true,
         {}},
        {"an undo journal names ../x",
         [&] {
             fs::create_directories(test::FsPath(scripts + "/.lumo-staging"));
             fs::create_directories(test::FsPath(scripts + "/.lumo-aside"));
             test::WriteFileBytes(scripts + "/.lumo-aside/x", "planted");
             test::WriteFileBytes(scripts + "/.lumo-undo", Journal({"../x"}));
         },
         true,
         {}},
        {"an undo journal names a path through a link of the user's",
         [&] {
             link(outside, scripts + "/sub");
             fs::create_directories(test::FsPath(scripts + "/.lumo-staging/sub"));
             test::WriteFileBytes(scripts + "/.lumo-undo", Journal({"sub/victim.lua"}));
         },
         true,
         {}},
        {"a journal that is itself a link",
         [&] {
             fs::create_directories(test::FsPath(scripts + "/.lumo-staging"));
             test::WriteFileBytes(outside + "/journal", Journal({"LUMOVIP.lua"}));
             link(outside + "/journal", scripts + "/.lumo-undo");
         },
         true,
         {}},
        {"the backup folder's name is a link to a folder outside",
         [&] { link(outside, stand + "/Lua Scripts 备份"); },
         false,
         {},
         "Lua Scripts 备份"},
        {"the user's own Lumo.zip", [&] { test::WriteFileBytes(scripts + "/Lumo.zip", "mine"); }, false, {"Lumo.zip"}},
        {"the user's Lumo.zip is a link to a file outside",
         [&] { link(outside + "/victim.lua", scripts + "/Lumo.zip"); },
         false,
         {"Lumo.zip"}},
        {"the user's Lumo.zip is a dangling link",
         [&] { link(outside + "/nothing.zip", scripts + "/Lumo.zip"); },
         false,
         {"Lumo.zip"}},
        {"the reserved archive name is a link to a file outside, beside the user's Lumo.zip",
         [&] {
             test::WriteFileBytes(scripts + "/Lumo.zip", "mine");
             link(outside + "/victim.lua", scripts + "/.lumo-archive.zip");
         },
         false,
         {"Lumo.zip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(test::FsPath(temp.Path()));
        SetUp();
        c.plant();
        const auto outsideBefore = Snapshot(test::FsPath(outside));
        const auto scriptsBefore = Snapshot(test::FsPath(scripts));
        const auto standBefore = Snapshot(test::FsPath(stand));
        InstallMessage message;
        InstallOutcome outcome = Install(&message);
        if (outcome.problem != InstallProblem::kNone) {
            outcome = Install(&message);  // a second chance, as the user would click again
        }
        EXPECT_EQ(outcome.problem, InstallProblem::kNone) << message.text;
        EXPECT_TRUE(Complete());
        EXPECT_EQ(Snapshot(test::FsPath(outside)), outsideBefore);
        EXPECT_EQ(test::ReadFileBytes(stand + "/x"), "beside the scripts folder");
        const auto scriptsAfter = Snapshot(test::FsPath(scripts));
        EXPECT_EQ(scriptsAfter.at("my own.lua"), "file the user's");
        for (const char* name : c.kept) {
            EXPECT_EQ(scriptsAfter.at(name), scriptsBefore.at(name)) << name;
        }
        if (c.besideKept != nullptr) {
            EXPECT_EQ(Snapshot(test::FsPath(stand)).at(c.besideKept), standBefore.at(c.besideKept));
            // The older A went into a backup folder of its own beside it.
            EXPECT_EQ(test::ReadFileBytes(stand + "/Lua Scripts 备份 (2)/2027-01-04 13.58.06/lib/A.lua"), "an older A");
        }
        for (const auto& [path, what] : scriptsAfter) {
            EXPECT_TRUE(!path.starts_with(".lumo-") || path == kRecordName) << path << " is left";
        }
        // Whatever the repair could not reason about is moved aside whole, where the user sees it.
        const std::string setAside = scripts + " 未完成的安装";
        EXPECT_EQ(outcome.setAsideDir, c.setAside ? setAside : std::string());
        EXPECT_EQ(fs::exists(fs::symlink_status(test::FsPath(setAside))), c.setAside);
        if (c.setAside) {
            EXPECT_NE(message.text.find(setAside), std::string::npos) << message.text;
            EXPECT_FALSE(Snapshot(test::FsPath(setAside)).empty());
        }
    }
}

#endif  // !_WIN32

// The in-memory platform: journals, a security program, a held file, a refused thread.
class HostileSurroundings : public ::testing::Test {
  protected:
    void SetUp() override {
        fs.appDataFolder = roaming + kPathSeparator;
        for (const char* folder :
             {"C:", "C:\\Users", "C:\\Users\\player", "C:\\Users\\player\\AppData",
              "C:\\Users\\player\\AppData\\Roaming", "C:\\Users\\player\\AppData\\Roaming\\Stand"}) {
            fs.AddFolder(Native(folder));
        }
        fs.AddFile(Native("C:\\Users\\player\\AppData\\Roaming\\Stand\\x"), "beside the scripts folder");
        fs.AddFolder(scripts);
        fs.AddFile(In("\\LUMOVIP.lua"), "an older vip");
        fs.AddFile(In("\\my own.lua"), "the user's");
        fs.AddFolder(In("\\lib"));
        fs.AddFile(In("\\lib\\A.lua"), "an older A");
        fs.AddFile(In("\\lib\\mine.lua"), "the user's too");
        options.threads = 1;
    }

    std::string In(const char* relative) const { return scripts + Native(relative); }

    InstallOutcome Install(FileOperations& files, FolderOperations& folders, InstallMessage* message = nullptr) {
        InstallAction action(Platform(files, folders, fs), Bytes(pack), options);
        const InstallOutcome outcome = action.Run();
        if (message != nullptr) {
            *message = action.Describe(outcome);
        }
        return outcome;
    }
    InstallOutcome Install(InstallMessage* message = nullptr) { return Install(fs, fs, message); }

    // The number of the first call of an undisturbed install on a copy of the folder for which
    // `match(operation, path, other path)` holds; 0 when none does.
    std::size_t FirstCall(const std::function<bool(std::string_view, std::string_view, std::string_view)>& match) {
        MemoryFileSystem copy;
        for (const auto& [path, node] : fs.Nodes()) {
            node.isFolder ? copy.AddFolder(path) : copy.AddFile(path, node.data, node.attributes, node.times);
        }
        copy.appDataFolder = fs.appDataFolder;
        test::FaultInjection recording(copy, copy);
        recording.record = true;
        if (InstallAction(Platform(recording, recording, copy), Bytes(pack), options).Run().problem !=
            InstallProblem::kNone) {
            return 0;
        }
        for (const std::string& line : recording.Trace()) {
            // "<call> <operation> <path>[ -> <other path>]"
            const std::size_t space = line.find(' ');
            const std::size_t pathAt = line.find(' ', space + 1);
            const std::size_t arrow = line.find(" -> ");
            const std::string_view view(line);
            const std::string_view operation = view.substr(space + 1, pathAt - space - 1);
            const std::string_view path =
                view.substr(pathAt + 1, arrow == std::string::npos ? std::string::npos : arrow - pathAt - 1);
            const std::string_view other = arrow == std::string::npos ? std::string_view() : view.substr(arrow + 4);
            if (match(operation, path, other)) {
                return std::stoul(line.substr(0, space));
            }
        }
        return 0;
    }

    // Outside the scripts folder (its set-aside sibling apart), and the user's own files.
    [[nodiscard]] std::map<std::string, MemoryFileSystem::Node> Outside() const {
        std::map<std::string, MemoryFileSystem::Node> tree;
        for (const auto& [path, node] : fs.Nodes()) {
            if (!path.starts_with(scripts)) {
                tree.emplace(path, node);
            }
        }
        return tree;
    }
    [[nodiscard]] bool UsersFilesKept() const {
        const auto* own = fs.Find(In("\\my own.lua"));
        const auto* mine = fs.Find(In("\\lib\\mine.lua"));
        return own != nullptr && own->data == "the user's" && mine != nullptr && mine->data == "the user's too";
    }
    [[nodiscard]] bool Complete() const {
        for (const auto& [name, data] : kPackFiles) {
            std::string path = scripts + kPathSeparator + name;
            std::replace(path.begin(), path.end(), '/', kPathSeparator);
            const auto* node = fs.Find(path);
            if (node == nullptr || node->data != data) {
                return false;
            }
        }
        return true;
    }
    [[nodiscard]] bool NoLeftovers() const {
        for (const auto& [path, node] : fs.Nodes()) {
            if (path.starts_with(scripts + kPathSeparator) &&
                path.find(kPathSeparator + std::string(".lumo-")) != std::string::npos &&
                !path.ends_with(kRecordName)) {
                return false;
            }
        }
        return true;
    }

    MemoryFileSystem fs;
    InstallOptions options;
    const std::string pack = MakePack();
    const std::string roaming = Native("C:\\Users\\player\\AppData\\Roaming");
    const std::string scripts = Native("C:\\Users\\player\\AppData\\Roaming\\Stand\\Lua Scripts");
};

// A journal the install cannot read or trust blocks nothing: what it cannot reason about is set aside,
// visible and whole, the box says where, and the install goes on.
TEST_F(HostileSurroundings, ABrokenJournalIsSetAsideAndTheInstallGoesOn) {
    struct Case {
        const char* what;
        const char* journal;
        std::string text;
        bool staging;
    };
    const Case cases[] = {
        {"an undo journal without its end line", ".lumo-undo", Journal({"LUMOVIP.lua"}, false), true},
        {"an undo journal of bytes that are no journal", ".lumo-undo", std::string("\x00\xFFlumo\x80\n", 8), true},
        {"an undo journal with a bad escape", ".lumo-undo", Journal({"LUMO%ZZ.lua"}), true},
        {"an undo journal naming an installer's own name", ".lumo-undo", Journal({".lumo-aside"}), true},
        {"an undo journal naming a device", ".lumo-undo", Journal({"lib/NUL.lua"}), true},
        {"a commit journal whose staging folder the user deleted", ".lumo-commit", Journal({"LUMOVIP.lua"}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs.Reset();
        SetUp();
        // What the broken run left: the old vip kept aside, the journal, maybe the staging folder.
        fs.AddFolder(In("\\.lumo-aside"));
        fs.AddFile(In("\\.lumo-aside\\kept.lua"), "kept aside by the broken run");
        if (c.staging) {
            fs.AddFolder(In("\\.lumo-staging"));
        }
        fs.AddFile(scripts + kPathSeparator + c.journal, c.text);
        const auto outside = Outside();
        InstallMessage message;
        const InstallOutcome outcome = Install(&message);
        EXPECT_EQ(outcome.problem, InstallProblem::kNone) << message.text;
        EXPECT_TRUE(Complete());
        EXPECT_TRUE(UsersFilesKept());
        EXPECT_TRUE(NoLeftovers());
        const std::string setAside = scripts + " 未完成的安装";
        EXPECT_EQ(outcome.setAsideDir, setAside);
        EXPECT_NE(message.text.find(setAside), std::string::npos) << message.text;
        EXPECT_NE(message.text.find("没有删除"), std::string::npos) << message.text;
        const auto* kept = fs.Find(setAside + kPathSeparator + "原来的文件" + kPathSeparator + "kept.lua");
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->data, "kept aside by the broken run");
        ASSERT_NE(fs.Find(setAside + kPathSeparator + c.journal), nullptr);
        EXPECT_EQ(fs.Find(setAside + kPathSeparator + c.journal)->data, c.text);
        auto now = Outside();
        std::erase_if(now, [&](const auto& item) { return item.first.starts_with(setAside); });
        EXPECT_EQ(now, outside);
        // A second broken run later sets its leftovers aside beside the first, never over it.
        fs.AddFile(In("\\.lumo-undo"), "broken again");
        fs.AddFolder(In("\\.lumo-staging"));
        EXPECT_EQ(Install().setAsideDir, setAside + " (2)");
    }
}

// File operations that refuse to create any file below a folder, as a full or read-only volume there.
class RefusesFilesUnder final : public ForwardingFiles {
  public:
    RefusesFilesUnder(FileOperations& real, std::string folder) : ForwardingFiles(real), folder_(std::move(folder)) {}
    FsStatus CreateForWriting(std::string_view path, NativeFile* file) noexcept override {
        if (path.starts_with(folder_)) {
            *file = kNoFile;
            return FsStatus::kFailed;
        }
        return real_.CreateForWriting(path, file);
    }

  private:
    std::string folder_;
};

// What the installer finds beside and in the scripts folder, of the user's or left by runs before: every
// byte the user wrote ends somewhere the user can see (what an install replaced in the backup the box
// names), what stood under the backup's and the set-aside folder's names stays exactly as it was, and
// the install succeeds (at the second click at most) and leaves the whole pack.
TEST_F(HostileSurroundings, EveryByteOfTheUsersStaysVisibleAndTheInstallSucceeds) {
    const std::string backup = scripts + std::string(kBackupFolderSuffix);
    const std::string setAside = scripts + std::string(kSetAsideSuffix);
    const std::string firstStamp = Native("\\2027-01-04 13.58.06");
    struct Case {
        const char* what;
        // Makes the state; may run installs itself (through `install`) and writes files of the user's
        // through `mine`.
        std::function<void()> arrange;
        // What must hold once the install succeeded, beside the common checks; the last box's text.
        std::function<void(const InstallOutcome&, const std::string&)> check;
    };
    std::multiset<std::string> users;
    // The user writes a file (what it held before, the user's too, is the user's to lose).
    const auto mine = [&](const std::string& path, const std::string& data) {
        if (const MemoryFileSystem::Node* old = fs.Find(path); old != nullptr && users.count(old->data) != 0) {
            users.erase(users.find(old->data));
        }
        fs.AddFile(path, data);
        users.insert(data);
    };
    const auto journal = [&](const char* name, const std::vector<std::string>& paths) {
        fs.AddFile(scripts + kPathSeparator + name, Journal(paths));
    };
    const auto unchanged = [&](const std::map<std::string, MemoryFileSystem::Node>& planted) {
        for (const auto& [path, node] : planted) {
            ASSERT_NE(fs.Find(path), nullptr) << path;
            EXPECT_EQ(*fs.Find(path), node) << path;
        }
    };
    std::map<std::string, MemoryFileSystem::Node> planted;
    const auto plant = [&](const std::string& path, const char* data) {
        data == nullptr ? fs.AddFolder(path) : mine(path, data);
        planted.emplace(fs.Nodes().find(path)->first, *fs.Find(path));
    };
    const Case cases[] = {
        {"the backup's name is a folder of the user's",
         [&] {
             plant(backup, nullptr);
             plant(backup + Native("\\notes.txt"), "my notes");
         },
         [&](const InstallOutcome& outcome, const std::string&) {
             unchanged(planted);
             EXPECT_EQ(outcome.backupDir, backup + " (2)" + firstStamp);
         }},
        {"the backup's name is a file of the user's", [&] { plant(backup, "a file named like the backup"); },
         [&](const InstallOutcome& outcome, const std::string&) {
             unchanged(planted);
             EXPECT_EQ(outcome.backupDir, backup + " (2)" + firstStamp);
         }},
        {"two updates with an edit each",
         [&] {
             ASSERT_EQ(Install().problem, InstallProblem::kNone);
             mine(In("\\lib\\A.lua"), "the first edit");
             fs.clock = LocalTime{2027, 1, 10, 20, 0, 0};
             ASSERT_EQ(Install().problem, InstallProblem::kNone);
             fs.clock = LocalTime{2027, 2, 1, 8, 30, 0};
             mine(In("\\lib\\A.lua"), "the second edit");
         },
         [&](const InstallOutcome& outcome, const std::string& box) {
             EXPECT_EQ(outcome.backupDir, backup + Native("\\2027-02-01 08.30.00"));
             EXPECT_NE(box.find(outcome.backupDir), std::string::npos) << box;
             EXPECT_EQ(fs.Find(backup + Native("\\2027-01-10 20.00.00\\lib\\A.lua"))->data, "the first edit");
         }},
        {"the scripts folder on another volume",
         [&] {
             fs.AddVolume(scripts);
             mine(In("\\lib\\A.lua"), "edited on the other drive");
         },
         [&](const InstallOutcome& outcome, const std::string&) {
             EXPECT_EQ(outcome.backupDir, backup + firstStamp);
             EXPECT_EQ(fs.Find(backup + firstStamp + Native("\\lib\\A.lua"))->data, "edited on the other drive");
         }},
        {"the scripts folder on another volume, and no copy can be made there",
         [&] {
             fs.AddVolume(scripts);
             options.threads = 1;
         },
         [&](const InstallOutcome& outcome, const std::string& box) {
             EXPECT_EQ(outcome.backupDir, "");
             const std::string kept = In("\\被替换的文件 2027-01-04 13.58.06");
             EXPECT_EQ(outcome.keptInPlaceDir, kept);
             EXPECT_NE(box.find(kept), std::string::npos) << box;
             EXPECT_EQ(fs.Find(kept + Native("\\lib\\A.lua"))->data, "an older A");
         }},
        {"a planted undo journal naming a folder of the user's",
         [&] {
             plant(In("\\my folder"), nullptr);
             plant(In("\\my folder\\keep.lua"), "in the user's folder");
             fs.AddFolder(In("\\.lumo-staging"));
             journal(".lumo-undo", {"my folder"});
         },
         [&](const InstallOutcome& outcome, const std::string& box) {
             unchanged(planted);
             EXPECT_EQ(outcome.setAsideDir, setAside);
             EXPECT_NE(box.find(setAside), std::string::npos) << box;
         }},
        {"a planted undo journal naming a pack folder the user added to",
         [&] {
             fs.AddFolder(In("\\.lumo-staging"));
             journal(".lumo-undo", {"lib"});
         },
         [&](const InstallOutcome& outcome, const std::string&) {
             EXPECT_EQ(fs.Find(In("\\lib\\mine.lua"))->data, "the user's too");
             EXPECT_EQ(outcome.setAsideDir, "");
         }},
        {"a finished commit whose journal a scanner held, then a script added and a pack file deleted",
         [&] {
             fs.Hold(In("\\.lumo-commit"));
             InstallMessage message;
             const InstallOutcome outcome = Install(&message);
             ASSERT_EQ(outcome.problem, InstallProblem::kNone) << message.text;
             ASSERT_NE(fs.Find(In("\\.lumo-commit")), nullptr);
             fs.Release(In("\\.lumo-commit"));
             mine(In("\\lib\\added.lua"), "added after the install");
             ASSERT_EQ(fs.RemoveFile(In("\\lib\\B.lua")), FsStatus::kOk);
         },
         [&](const InstallOutcome& outcome, const std::string&) {
             EXPECT_TRUE(outcome.recovered);
             EXPECT_EQ(fs.Find(In("\\lib\\added.lua"))->data, "added after the install");
             EXPECT_EQ(outcome.setAsideDir, "");
         }},
        {"an undo cut short before its journal went, then a scanner removed a staged file",
         [&] {
             fs.AddFolder(In("\\.lumo-staging"));
             fs.AddFile(In("\\.lumo-staging\\LUMOVIP.lua"), "print('vip')\n");
             journal(".lumo-undo", {"LUMOVIP.lua", Native("lib\\A.lua")});
         },
         [&](const InstallOutcome& outcome, const std::string&) {
             EXPECT_EQ(fs.Find(backup + firstStamp + Native("\\lib\\A.lua"))->data, "an older A");
             EXPECT_EQ(outcome.setAsideDir, "");
         }},
        {"a broken journal, the scripts folder on another volume",
         [&] {
             fs.AddVolume(scripts);
             fs.AddFolder(In("\\.lumo-staging"));
             fs.AddFolder(In("\\.lumo-aside"));
             mine(In("\\.lumo-aside\\kept.lua"), "kept aside by the broken run");
             fs.AddFile(In("\\.lumo-undo"), "not a journal");
         },
         [&](const InstallOutcome& outcome, const std::string&) {
             EXPECT_EQ(outcome.setAsideDir, setAside);
             EXPECT_EQ(fs.Find(setAside + Native("\\原来的文件\\kept.lua"))->data, "kept aside by the broken run");
         }},
        {"the set-aside folder's first 101 names taken, and a journal to set aside",
         [&] {
             plant(setAside, "a file named like the set-aside folder");
             for (int n = 2; n <= 101; ++n) {
                 plant(setAside + " (" + std::to_string(n) + ")", nullptr);
             }
             fs.AddFolder(In("\\.lumo-staging"));
             fs.AddFile(In("\\.lumo-undo"), "not a journal");
         },
         [&](const InstallOutcome& outcome, const std::string&) {
             unchanged(planted);
             EXPECT_EQ(outcome.setAsideDir, setAside + " (102)");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs.Reset();
        SetUp();
        planted.clear();
        users.clear();
        for (const auto& [path, node] : fs.Nodes()) {
            if (!node.isFolder) {
                users.insert(node.data);
            }
        }
        c.arrange();
        if (HasFatalFailure()) {
            return;
        }
        const bool refuse = std::string_view(c.what).find("no copy") != std::string_view::npos;
        RefusesFilesUnder refusing(fs, backup);
        FileOperations& files = refuse ? static_cast<FileOperations&>(refusing) : fs;
        InstallMessage message;
        InstallOutcome outcome = Install(files, fs, &message);
        if (outcome.problem != InstallProblem::kNone) {
            outcome = Install(files, fs, &message);  // the second click
        }
        ASSERT_EQ(outcome.problem, InstallProblem::kNone) << message.text;
        EXPECT_TRUE(Complete());
        std::multiset<std::string> seen = test::VisibleContents(fs);
        for (const std::string& data : users) {
            const auto it = seen.find(data);
            ASSERT_NE(it, seen.end()) << "lost: " << data;
            seen.erase(it);
        }
        c.check(outcome, message.text);
        for (const auto& [path, node] : fs.Nodes()) {
            EXPECT_FALSE(path.starts_with(In("\\") + std::string(kSetAsideSuffix.substr(1))))
                << "inside the scripts folder: " << path;
        }
        // And the install after it.
        EXPECT_EQ(Install().problem, InstallProblem::kNone);
        EXPECT_TRUE(Complete());
        EXPECT_TRUE(NoLeftovers());
    }
}

// File operations through which a security program removes a staged file the moment it is closed.
class Quarantine final : public ForwardingFiles {
  public:
    Quarantine(MemoryFileSystem& fs, std::string name, int times)
        : ForwardingFiles(fs), fs_(fs), name_(std::move(name)), times_(times) {}

    FsStatus CreateForWriting(std::string_view path, NativeFile* file) noexcept override {
        const FsStatus status = real_.CreateForWriting(path, file);
        if (status == FsStatus::kOk && path.ends_with(name_) && path.find(".lumo-staging") != std::string_view::npos) {
            const std::lock_guard<std::mutex> guard(mutex_);
            watched_[*file] = std::string(path);
        }
        return status;
    }
    void Close(NativeFile file) noexcept override {
        real_.Close(file);
        const std::lock_guard<std::mutex> guard(mutex_);
        if (const auto it = watched_.find(file); it != watched_.end()) {
            if (times_ != 0) {
                --times_;
                (void)fs_.RemoveFile(it->second);
                ++removed;
            }
            watched_.erase(it);
        }
    }

    int removed = 0;

  private:
    MemoryFileSystem& fs_;
    std::string name_;
    int times_;  // negative: every time
    std::mutex mutex_;
    std::map<NativeFile, std::string> watched_;
};

TEST_F(HostileSurroundings, AStagedFileRemovedBeforeTheCommitIsExtractedAgainOrNothingChanges) {
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        fs.Reset();
        SetUp();
        options.threads = threads;
        const auto before = fs.Nodes();
        // Once: extracted again, and installed.
        Quarantine once(fs, Native("lib\\A.lua"), 1);
        InstallMessage message;
        EXPECT_EQ(Install(once, fs, &message).problem, InstallProblem::kNone) << message.text;
        EXPECT_EQ(once.removed, 1);
        EXPECT_TRUE(Complete());
        EXPECT_TRUE(UsersFilesKept());
        EXPECT_TRUE(NoLeftovers());

        // Every time: nothing changes, and the box says what a security program may have done.
        fs.Reset();
        SetUp();
        options.threads = threads;
        Quarantine always(fs, Native("lib\\A.lua"), -1);
        const InstallOutcome outcome = Install(always, fs, &message);
        EXPECT_EQ(outcome.problem, InstallProblem::kStagedFileRemoved);
        EXPECT_EQ(always.removed, 2);
        EXPECT_EQ(fs.Nodes(), before);
        EXPECT_EQ(outcome.problemPath, In("\\lib\\A.lua"));
        EXPECT_NE(message.text.find(In("\\lib\\A.lua")), std::string::npos) << message.text;
        EXPECT_NE(message.text.find("杀毒软件"), std::string::npos) << message.text;
        EXPECT_NE(message.text.find("没有任何改动"), std::string::npos) << message.text;
        // The exception made, the next install succeeds.
        EXPECT_EQ(Install().problem, InstallProblem::kNone);
        EXPECT_TRUE(Complete());
        EXPECT_TRUE(UsersFilesKept());
    }
}

// A commit killed after its first move while an old file is held open: the repair cannot roll forward
// past the held file, so it undoes, and the folder is as before for as long as the file stays held;
// once it is let go, the next install succeeds.
TEST_F(HostileSurroundings, ACommitCutShortByAHeldFileIsUndoneWhileTheFileStaysHeld) {
    const auto before = fs.Nodes();
    const auto outside = Outside();
    // The commit's first move in, and the install killed right after it.
    const std::size_t firstMoveIn = FirstCall([](std::string_view operation, std::string_view path, std::string_view) {
        return operation == "Move" && path.find(".lumo-staging") != std::string_view::npos;
    });
    ASSERT_NE(firstMoveIn, 0u);
    test::FaultInjection dying(fs, fs);
    dying.DeadFrom(firstMoveIn + 1);
    (void)Install(dying, dying);
    fs.CloseEverything();
    ASSERT_NE(fs.Find(In("\\.lumo-commit")), nullptr) << "the kill did not cut the commit short";

    fs.Hold(In("\\lib\\A.lua"));  // the obstacle stays
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + " with the file held");
        InstallMessage message;
        const InstallOutcome outcome = Install(&message);
        EXPECT_NE(outcome.problem, InstallProblem::kNone);
        EXPECT_EQ(fs.Nodes(), before) << message.text;
    }
    fs.Release(In("\\lib\\A.lua"));  // and goes
    EXPECT_EQ(Install().problem, InstallProblem::kNone);
    EXPECT_TRUE(Complete());
    EXPECT_TRUE(UsersFilesKept());
    EXPECT_TRUE(NoLeftovers());
    EXPECT_EQ(Outside(), outside);
}

// Full disk while making the kept-aside folder: the box gives that error, not a later call's.
TEST_F(HostileSurroundings, TheFirstErrorIsTheOneReported) {
    const std::size_t makeAside = FirstCall([](std::string_view operation, std::string_view path, std::string_view) {
        return operation == "CreateFolder" && path.ends_with(".lumo-aside");
    });
    ASSERT_NE(makeAside, 0u);
    const auto before = fs.Nodes();
    test::FaultInjection recording(fs, fs);
    recording.FailOnly(makeAside);
    const InstallOutcome outcome = Install(recording, recording);
    EXPECT_EQ(outcome.problem, InstallProblem::kCommitFailed);
    EXPECT_EQ(outcome.systemError, test::FaultInjection::kInjectedError);
    EXPECT_EQ(outcome.problemPath, In("\\.lumo-aside"));
    EXPECT_EQ(fs.Nodes(), before);
}

// A system that gives fewer threads than asked, or none: the pools work with what they get.
TEST_F(HostileSurroundings, AThreadTheSystemRefusesIsNoEndOfTheProgram) {
    for (const int allowed : {0, 1, 2}) {
        SCOPED_TRACE(std::to_string(allowed) + " threads given");
        fs.Reset();
        SetUp();
        options.threads = 4;
        const ThreadRefusal refusal(allowed);
        const InstallOutcome outcome = Install();
        EXPECT_EQ(outcome.problem, InstallProblem::kNone);
        EXPECT_TRUE(Complete());
        EXPECT_TRUE(UsersFilesKept());
    }
}

}  // namespace
}  // namespace lumo
