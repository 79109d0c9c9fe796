// The harness's own clean-up: remove_tree takes a tree with links in it and never deletes through a link.
// The links are Unix symbolic links, planted from the Unix side as a person (or an earlier run) could leave
// them in an install folder; under Wine they are what a Windows program meets.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/win/win_files.h"

namespace {

using win_files::exists;
using win_files::list_tree;
using win_files::read_text;
using win_files::remove_tree;
using win_files::unix_name_under_wine;
using win_files::write_text;

class RemoveTree : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        root_ = std::string(temp) + "ordavin-links-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(GetTickCount());
        ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr)) << root_;
    }
    void TearDown() override { remove_tree(root_); }

    // Runs the shell SCRIPT in the scratch folder ($1 is its Unix name) and waits for its last step.
    void shell(const std::string& script) {
        const std::string unix_root = unix_name_under_wine(root_);
        ASSERT_FALSE(unix_root.empty()) << "no Unix name for " << root_ << ": this test runs under Wine";
        ASSERT_TRUE(win_files::run_unix_program("/bin/sh", {"-c", "cd \"$1\" && " + script + " && touch done", "sh",
                                                            unix_root},
                                                [&] { return exists(root_ + "\\done"); }))
            << script;
        DeleteFileA((root_ + "\\done").c_str());
    }

    std::string root_;
};

TEST_F(RemoveTree, LinksAreRemovedThemselvesAndWhatTheyPointAtIsKept) {
    // The sentinel: a folder outside the tree that links in the tree point at.
    const std::string sentinel = root_ + "\\sentinel", tree = root_ + "\\tree";
    ASSERT_TRUE(CreateDirectoryA(sentinel.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((sentinel + "\\inner").c_str(), nullptr));
    ASSERT_TRUE(write_text(sentinel + "\\keep.txt", "keep"));
    ASSERT_TRUE(write_text(sentinel + "\\inner\\deep.txt", "deep"));
    ASSERT_TRUE(CreateDirectoryA(tree.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((tree + "\\sub").c_str(), nullptr));
    ASSERT_TRUE(write_text(tree + "\\sub\\own.txt", "own"));
    ASSERT_TRUE(write_text(tree + "\\read-only.txt", "own"));
    ASSERT_TRUE(SetFileAttributesA((tree + "\\read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    shell("ln -s \"$1/sentinel\" tree/folder-link && ln -s \"$1/sentinel\" tree/sub/deeper-link && "
          "ln -s \"$1/sentinel/keep.txt\" tree/file-link && ln -s /nonexistent-ordavin-target tree/dangling && "
          "ln -s \"$1/sentinel\" top-link");

    // Listing shows a folder link as a folder and does not go into it.
    EXPECT_EQ(list_tree(tree), (std::vector<std::string>{"file-link", "folder-link\\", "read-only.txt", "sub\\",
                                                         "sub\\deeper-link\\", "sub\\own.txt"}));

    EXPECT_TRUE(remove_tree(tree));
    EXPECT_FALSE(exists(tree));
    // The folder named may be a link itself: the link goes, not what it points at.
    EXPECT_TRUE(remove_tree(root_ + "\\top-link"));
    EXPECT_FALSE(exists(root_ + "\\top-link"));

    EXPECT_EQ(list_tree(sentinel), (std::vector<std::string>{"inner\\", "inner\\deep.txt", "keep.txt"}));
    EXPECT_EQ(read_text(sentinel + "\\keep.txt"), "keep");
    EXPECT_EQ(read_text(sentinel + "\\inner\\deep.txt"), "deep");
}

TEST_F(RemoveTree, MissingFoldersAreGoneAndEmptyNamesRemoveNothing) {
    EXPECT_TRUE(remove_tree(root_ + "\\never-made"));
    EXPECT_FALSE(remove_tree(""));
    EXPECT_FALSE(remove_tree("\\"));
    EXPECT_TRUE(exists(root_));
}

}  // namespace
