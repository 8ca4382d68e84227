// Paths left out of a scan by patterns in the syntax of .gitignore files,
// anchored at the drive's root.
#include "exclusions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelorin {
namespace {

struct Path {
  const char* path;
  bool isDirectory;
  bool excluded;
};

struct Case {
  std::vector<std::string> patterns;
  std::vector<Path> paths;
};

TEST(Exclusions, EachFormOfPatternLeavesOutWhatGitWould) {
  const Case cases[] = {
      // A name alone: at any depth, files and directories.
      {{"*.tmp"},
       {{"a.tmp", false, true}, {"d/e/a.tmp", false, true}, {"a.tmpx", false, false}, {"d.tmp", true, true}}},
      // A leading "/": from the root only.
      {{"/top"}, {{"top", false, true}, {"top", true, true}, {"d/top", false, false}}},
      // A "/" inside: from the root too.
      {{"d/e"}, {{"d/e", true, true}, {"x/d/e", true, false}, {"d/e/f", false, false}}},
      // A trailing "/": directories only.
      {{"cache/"}, {{"cache", true, true}, {"d/cache", true, true}, {"cache", false, false}}},
      // "**": any number of directories, none included.
      {{"**/logs/"}, {{"logs", true, true}, {"a/b/logs", true, true}, {"logs", false, false}}},
      {{"a/**/z"}, {{"a/z", false, true}, {"a/b/c/z", false, true}, {"b/a/z", false, false}}},
      {{"a/**"}, {{"a/b", false, true}, {"a/b/c", true, true}, {"ab", false, false}}},
      // "*", "?" and classes never cross a "/".
      {{"d/*.log"}, {{"d/x.log", false, true}, {"d/e/x.log", false, false}}},
      {{"f?le"}, {{"file", false, true}, {"f/le", false, false}, {"fle", false, false}}},
      {{"[a-c]x[!0-9]"}, {{"bxy", false, true}, {"dxy", false, false}, {"bx5", false, false}}},
      // "!": taken back in; the last pattern that matches decides.
      {{"*.tmp", "!keep.tmp"}, {{"a.tmp", false, true}, {"keep.tmp", false, false}}},
      {{"!keep.tmp", "*.tmp"}, {{"keep.tmp", false, true}}},
      // Escapes, comments, blank lines and trailing blanks.
      {{"\\#notes", "# a comment", "", "  ", "\\!bang", "trail  "},
       {{"#notes", false, true}, {"# a comment", false, false}, {"!bang", false, true}, {"trail", false, true}}},
      // An unclosed bracket is itself.
      {{"a[b"}, {{"a[b", false, true}, {"ab", false, false}}},
  };
  for (const Case& one : cases) {
    Exclusions exclusions;
    for (const std::string& pattern : one.patterns) ASSERT_FALSE(exclusions.Add(pattern).has_value()) << pattern;
    for (const Path& path : one.paths)
      EXPECT_EQ(exclusions.Excludes(path.path, path.isDirectory), path.excluded)
          << one.patterns.front() << " on " << path.path;
  }
}

TEST(Exclusions, AFileBelowADirectoryLeftOutIsLeftOutWhateverComesAfter) {
  Exclusions exclusions;
  ASSERT_FALSE(exclusions.Add("build/").has_value());
  ASSERT_FALSE(exclusions.Add("!build/keep").has_value());
  EXPECT_TRUE(exclusions.ExcludesWithin("build/keep"));
  EXPECT_TRUE(exclusions.ExcludesWithin("src/build/x/y"));
  EXPECT_FALSE(exclusions.ExcludesWithin("src/builder/x"));
  // The walk's own form of a path: its directory's names from the root.
  const auto root = std::make_shared<const NameNode>();
  const auto src = std::make_shared<const NameNode>(NameNode{root, "src"});
  EXPECT_TRUE(exclusions.Excludes(src.get(), "build", true));
  EXPECT_FALSE(exclusions.Excludes(src.get(), "build", false));
}

TEST(Exclusions, PatternsThatCannotBeAreRefused) {
  for (const char* wrong : {"/", "!", "a\tb", "!/"}) EXPECT_TRUE(Exclusions().Add(wrong).has_value()) << wrong;
  Exclusions exclusions;
  EXPECT_FALSE(exclusions.Add("# only a comment").has_value());
  EXPECT_TRUE(exclusions.Empty());
  EXPECT_TRUE(exclusions.Given().empty());
}

}  // namespace
}  // namespace pelorin
