// Paths left out of a scan by patterns in the syntax of .gitignore files,
// anchored at the drive's root.
#include "exclusions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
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
      // An unclosed bracket matches nothing, not even itself.
      {{"a[b"}, {{"a[b", false, false}, {"ab", false, false}}},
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

// The same pattern with one of its bytes written as a set of that byte
// alone: it matches just what it did, but by the glob, one by one.
std::string MatchedByItsGlob(std::string pattern) {
  std::size_t end = pattern.ends_with('/') ? pattern.size() - 1 : pattern.size();
  while (end > 0 && std::isalnum(static_cast<unsigned char>(pattern[end - 1])) == 0) --end;
  if (end == 0) return pattern;  // nothing fixed in it: a glob already
  return pattern.substr(0, end - 1) + "[" + pattern[end - 1] + "]" + pattern.substr(end);
}

TEST(Exclusions, PatternsLookedUpDecideAsTheSameMatchedOneByOne) {
  struct Mixed {
    std::vector<std::string> patterns;
    std::size_t oneByOne;  // of them, those matched as globs
  };
  const Mixed cases[] = {
      // A check of some files again: all out, then each taken back in.
      {{"*", "!/d/", "!/d/e", "!/a/**", "!/e/\\#n"}, 1},
      // A name, a path, a directory, and a glob after the fixed ones.
      {{"d", "!d/e", "e/", "*.tmp", "!keep.tmp"}, 1},
      {{"keep.tmp", "!*.tmp", "!/a/keep.tmp", "/a/keep.tmp/"}, 1},
      // One text in more than one pattern: the last that applies decides.
      {{"!/a", "a/", "/a", "a/d/", "!a/d/**", "a/d/e", "!a/d/e/"}, 0},
      {{"e", "e/", "!e", "e/", "!e/", "/d/e/"}, 0},
      {{"a/**", "!a/d", "d/e/**", "!*/e", "d/e/d"}, 1},
      {{"/d/e/", "**/e", "!d/e", "!**/e/**", "d/e/a/**"}, 2},
      {{"\\#n", "d/\\#n", "!\\#n/", "a/\\#n/**"}, 0},
  };
  // Every path of up to three of these names, as file and as directory.
  const std::vector<std::string> names = {"a", "d", "e", "keep.tmp", "#n"};
  std::vector<std::string> paths = names;
  for (std::size_t from = 0, depth = 1; depth < 3; ++depth) {
    const std::size_t to = paths.size();
    for (std::size_t p = from; p < to; ++p)
      for (const std::string& name : names) paths.push_back(paths[p] + "/" + name);
    from = to;
  }
  for (const Mixed& one : cases) {
    Exclusions fixed;
    Exclusions globs;
    for (const std::string& pattern : one.patterns) {
      ASSERT_FALSE(fixed.Add(pattern).has_value()) << pattern;
      ASSERT_FALSE(globs.Add(MatchedByItsGlob(pattern)).has_value()) << MatchedByItsGlob(pattern);
    }
    EXPECT_EQ(fixed.MatchedOneByOne(), one.oneByOne) << one.patterns.front();
    ASSERT_EQ(globs.MatchedOneByOne(), one.patterns.size()) << one.patterns.front();
    std::size_t excluded = 0;
    for (const std::string& path : paths) {
      for (const bool directory : {false, true}) {
        excluded += static_cast<std::size_t>(globs.Excludes(path, directory));
        EXPECT_EQ(fixed.Excludes(path, directory), globs.Excludes(path, directory))
            << one.patterns.front() << " on " << path << (directory ? "/" : "");
      }
      EXPECT_EQ(fixed.ExcludesWithin(path), globs.ExcludesWithin(path)) << one.patterns.front() << " on " << path;
    }
    // The walk's form, from a directory's names: here "d/e".
    const auto root = std::make_shared<const NameNode>();
    const auto d = std::make_shared<const NameNode>(NameNode{root, "d"});
    const auto e = std::make_shared<const NameNode>(NameNode{d, "e"});
    for (const std::string& name : names)
      for (const bool directory : {false, true})
        EXPECT_EQ(fixed.Excludes(e.get(), name, directory), globs.Excludes("d/e/" + name, directory))
            << one.patterns.front() << " on d/e/" << name;
    // Neither nothing nor everything: the table tells something.
    EXPECT_GT(excluded, 0U) << one.patterns.front();
    EXPECT_LT(excluded, 2 * paths.size()) << one.patterns.front();
  }
}

// Patterns that once took exponential time: a hang here meets the test's
// time limit. Each is matched against a name or path of 4096 bytes.
TEST(Exclusions, PatternsOfManyStarsMatchWithoutBacktracking) {
  const std::string as(4095, 'a');
  std::string deep;  // 60 directories deep
  for (int level = 0; level < 60; ++level) deep += std::string(67, 'd') + "/";
  deep += std::string(4095 - deep.size(), 'd');
  std::string manyGlobstars;
  for (int i = 0; i < 20; ++i) manyGlobstars += "**/";
  std::string manyStars;
  for (int i = 0; i < 100; ++i) manyStars += "*a";
  struct Slow {
    std::string pattern;
    std::string stem;  // matches with "b" after it, and not without
  };
  const Slow slow[] = {
      {"*a*a*a*a*a*a*a*a*b", as},
      {"/*a*a*a*a*a*a*a*a*b", as},
      {manyStars + "*b", as},
      {manyGlobstars + "*d*d*d*d*d*d*b", deep},
      {manyGlobstars + "d*/" + manyGlobstars + "*b", deep},
  };
  for (const Slow& one : slow) {
    Exclusions exclusions;
    ASSERT_FALSE(exclusions.Add(one.pattern).has_value()) << one.pattern;
    EXPECT_FALSE(exclusions.ExcludesWithin(one.stem + "c")) << one.pattern;
    EXPECT_TRUE(exclusions.ExcludesWithin(one.stem + "b")) << one.pattern;
  }
}

// One name spelled composed (U+00E9) or decomposed ("e" and a combining
// accent) is left out alike, whichever spelling the pattern has: names are
// compared so everywhere else.
TEST(Exclusions, APatternLeavesOutANameInEitherUnicodeForm) {
  const std::string composed = "caf\xc3\xa9";
  const std::string decomposed = "cafe\xcc\x81";
  const std::vector<std::string> patterns[] = {
      {"PLACE"}, {"PLACE*"}, {"/PLACE/"}, {"**/PLACE/**"}, {"*.tmp", "!PLACE.tmp"}, {"[[:alpha:]]af?*"}};
  const std::string paths[] = {"PLACE", "PLACE.tmp", "x/PLACE", "PLACE/inside", "PLACEx"};
  auto spelled = [](std::string text, const std::string& place) {
    for (std::size_t at = text.find("PLACE"); at != std::string::npos; at = text.find("PLACE"))
      text.replace(at, 5, place);
    return text;
  };
  int excluded = 0;
  for (const std::vector<std::string>& lines : patterns) {
    Exclusions byComposed;
    Exclusions byDecomposed;
    for (const std::string& line : lines) {
      ASSERT_FALSE(byComposed.Add(spelled(line, composed)).has_value());
      ASSERT_FALSE(byDecomposed.Add(spelled(line, decomposed)).has_value());
    }
    for (const std::string& path : paths) {
      const bool expected = byComposed.ExcludesWithin(spelled(path, composed));
      excluded += expected ? 1 : 0;
      EXPECT_EQ(byComposed.ExcludesWithin(spelled(path, decomposed)), expected) << lines.front() << " on " << path;
      EXPECT_EQ(byDecomposed.ExcludesWithin(spelled(path, composed)), expected) << lines.front() << " on " << path;
      EXPECT_EQ(byDecomposed.ExcludesWithin(spelled(path, decomposed)), expected) << lines.front() << " on " << path;
    }
  }
  EXPECT_GT(excluded, 6);  // the forms were told apart by something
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
