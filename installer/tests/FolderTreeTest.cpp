// Folder chains and tree walks over the real file system and over the double under each rule set: the
// calls they make, in order, and what they do where a chain is in the way, a link stands in the tree, a
// folder cannot be listed or the tree is thousands of folders deep.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Ground.h"
#include "platform/FolderTree.h"
#include "platform/PathRules.h"

namespace lumo {
namespace {

using test::Ground;

// Folder operations that note each call (its name and its path below the ground) and, on request, show
// one name as a link or answer one folder's listing with a chosen status.
class Noting final : public ForwardingFolders {
  public:
    Noting(FolderOperations& real, const Ground& ground) : ForwardingFolders(real), ground_(ground) {}

    FsStatus Query(std::string_view path, PathInfo* info) noexcept override {
        Note("Query", path);
        return real_.Query(path, info);
    }
    FsStatus CreateFolder(std::string_view path) noexcept override {
        Note("CreateFolder", path);
        return real_.CreateFolder(path);
    }
    FsStatus List(std::string_view folder, std::vector<FolderItem>* items) override {
        Note("List", folder);
        if (!listAnswer.first.empty() && folder == ground_ / listAnswer.first) {
            items->clear();
            injected_ = true;
            return listAnswer.second;
        }
        injected_ = false;
        const FsStatus status = real_.List(folder, items);
        for (FolderItem& item : *items) {
            item.isLink = item.isLink || item.name == linkName;
        }
        return status;
    }
    std::uint32_t LastError() const noexcept override { return injected_ ? kListError : real_.LastError(); }

    static constexpr std::uint32_t kListError = 5;
    std::vector<std::string> calls;
    std::string linkName;                         // listed as a link wherever it appears
    std::pair<std::string, FsStatus> listAnswer;  // this folder (below the ground) is listed as this

  private:
    void Note(const char* what, std::string_view path) {
        std::string relative(path);
        if (relative.size() > ground_.Root().size() &&
            relative.compare(0, ground_.Root().size(), ground_.Root()) == 0) {
            relative.erase(0, ground_.Root().size() + 1);
            std::replace(relative.begin(), relative.end(), kPathSeparator, '/');
        }
        calls.push_back(std::string(what) + " " + relative);
    }

    const Ground& ground_;
    bool injected_ = false;
};

class FolderTreeCases : public ::testing::TestWithParam<Ground::Kind> {
  protected:
    Ground ground{GetParam()};
    Noting folders{ground.folders(), ground};
};

// Walks up to the deepest folder there is, then makes the rest downwards; anything already under the
// name counts as there, anything else in the way fails.
TEST_P(FolderTreeCases, ChainsAreMadeFromTheDeepestFolderThereDownwards) {
    struct Case {
        const char* what;
        const char* file;  // there before, below the ground
        const char* path;
        bool made;
        std::vector<std::string> calls;  // where every platform makes the same
        std::vector<std::string> tree;
    };
    const Case cases[] = {
        {"a missing chain",
         nullptr,
         "a/b/c",
         true,
         {"CreateFolder a/b/c", "CreateFolder a/b", "CreateFolder a", "CreateFolder a/b", "CreateFolder a/b/c"},
         {"a/", "a/b/", "a/b/c/"}},
        {"separators at the end", nullptr, "a//", true, {"CreateFolder a"}, {"a/"}},
        {"a file under the name", "f", "f", true, {"CreateFolder f"}, {"f"}},
        {"a file on the way", "f", "f/sub/x", false, {}, {"f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ground fresh(GetParam());
        Noting noting(fresh.folders(), fresh);
        if (c.file != nullptr) {
            fresh.WriteBytes(fresh / c.file, "x");
        }
        EXPECT_EQ(CreateFolderWithParents(noting, fresh / c.path), c.made);
        if (!c.calls.empty()) {
            EXPECT_EQ(noting.calls, c.calls);
        }
        EXPECT_EQ(fresh.Tree(), c.tree);
    }
    ASSERT_EQ(folders.CreateFolder(ground / "a"), FsStatus::kOk);
    folders.calls.clear();
    EXPECT_TRUE(MakeFolderChain(folders, ground / "a"));
    EXPECT_EQ(folders.calls, (std::vector<std::string>{"Query a"})) << "a folder there is not made again";
    EXPECT_FALSE(CreateFolderWithParents(folders, ""));
    if (kPathSeparator == '\\') {
        EXPECT_TRUE(CreateFolderWithParents(folders, "C:")) << "a drive is there without being made";
    }
    EXPECT_EQ(folders.calls, (std::vector<std::string>{"Query a"}));
}

// The root first, each folder after the one it is in, one listing each; files and links in the rest,
// a link never listed, whatever it leads to.
TEST_P(FolderTreeCases, TheWalkListsEachFolderOnceAndNeverEntersALink) {
    ASSERT_EQ(folders.CreateFolder(ground / "a"), FsStatus::kOk);
    ASSERT_EQ(folders.CreateFolder(ground / "a/b"), FsStatus::kOk);
    ASSERT_EQ(folders.CreateFolder(ground / "a/link"), FsStatus::kOk);
    ground.WriteBytes(ground / "a/link/inside.lua", "not to be seen");
    ground.WriteBytes(ground / "a/b/x.lua", "x");
    ground.WriteBytes(ground / "top.lua", "t");
    folders.linkName = "link";
    folders.calls.clear();
    std::vector<TreeItem> inside;
    std::vector<TreeItem> rest;
    ASSERT_TRUE(WalkTree(folders, ground.Root(), &inside, &rest));
    EXPECT_EQ(folders.calls, (std::vector<std::string>{"List " + ground.Root(), "List a", "List a/b"}));
    ASSERT_EQ(inside.size(), 3u);
    EXPECT_EQ(inside[0].path, ground.Root());
    EXPECT_EQ(inside[0].relative, "");
    EXPECT_EQ(inside[1].relative, "a");
    EXPECT_EQ(inside[1].parent, 0u);
    EXPECT_EQ(inside[2].path, ground / "a/b");
    EXPECT_EQ(inside[2].relative, JoinPath("a", "b"));
    EXPECT_EQ(inside[2].parent, 1u);
    std::vector<std::string> found;
    for (const TreeItem& item : rest) {
        EXPECT_EQ(item.path, JoinPath(ground.Root(), item.relative));
        EXPECT_EQ(item.path.substr(0, inside[item.parent].path.size()), inside[item.parent].path);
        found.push_back(item.relative + (item.link ? " link" : "") + (item.folder ? " folder" : ""));
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{JoinPath(JoinPath("a", "b"), "x.lua"),
                                               JoinPath("a", "link") + " link folder", "top.lua"}));
}

// A folder that cannot be listed ends the walk with the system's error; one gone before its listing
// counts as empty.
TEST_P(FolderTreeCases, AListingFailureIsReportedAndAFolderGoneIsEmpty) {
    ASSERT_TRUE(CreateFolderWithParents(folders, ground / "a/b"));
    ground.WriteBytes(ground / "a/b/x.lua", "x");
    std::vector<TreeItem> inside;
    std::vector<TreeItem> rest;
    folders.listAnswer = {"a", FsStatus::kFailed};
    EXPECT_FALSE(WalkTree(folders, ground.Root(), &inside, &rest));
    EXPECT_EQ(folders.LastError(), Noting::kListError);
    folders.listAnswer = {"a", FsStatus::kNotFound};
    folders.calls.clear();
    ASSERT_TRUE(WalkTree(folders, ground.Root(), &inside, &rest));
    EXPECT_EQ(folders.calls, (std::vector<std::string>{"List " + ground.Root(), "List a"}));
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_TRUE(rest.empty());
}

INSTANTIATE_TEST_SUITE_P(On, FolderTreeCases, test::kGrounds, test::GroundName);

// Thousands of folders deep, as a hostile name may make them: made and walked with lists, not the
// stack. On the double only: no real file system takes a path this long.
TEST(FolderTree, AChainThousandsOfFoldersDeepIsMadeAndWalked) {
    for (const auto rules : {MemoryFileSystem::Rules::kPortable, MemoryFileSystem::Rules::kWindows}) {
        MemoryFileSystem fs(rules);
        const std::string root = test::Native("C:\\deep");
        fs.AddFolder(test::Native("C:"));
        fs.AddFolder(root);
        constexpr std::size_t kDepth = 2000;
        std::string path = root;
        for (std::size_t i = 0; i < kDepth; ++i) {
            path += kPathSeparator;
            path += 'd';
        }
        ASSERT_TRUE(CreateFolderWithParents(fs, path));
        fs.AddFile(JoinPath(path, "x.lua"), "x");
        std::vector<TreeItem> inside;
        std::vector<TreeItem> rest;
        ASSERT_TRUE(WalkTree(fs, root, &inside, &rest));
        ASSERT_EQ(inside.size(), kDepth + 1);
        EXPECT_EQ(inside.back().path, path);
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_EQ(rest[0].path, JoinPath(path, "x.lua"));
        EXPECT_EQ(rest[0].parent, kDepth);
    }
}

}  // namespace
}  // namespace lumo
