// Every form of exclusion pattern leaves out exactly what git leaves out:
// each case's patterns go into a .gitignore beside a tree of its paths,
// and `git check-ignore` answers for every path in it, directories too.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "exclusions.h"
#include "temp_tree.h"

namespace pelorin {
namespace {

struct Case {
  std::vector<std::string> patterns;
  std::vector<std::string> paths;  // files, or directories where they end in "/"
};

const Case kCases[] = {
    // Stars and "?": within one name.
    {{"*.log"}, {"a.log", "d/b.log", "d/b.log.x", ".log"}},
    {{"a*b*c"}, {"abc", "aXbYc", "ac", "a/b/c", "abcb"}},
    {{"d/*.o"}, {"d/x.o", "d/e/x.o", "x.o"}},
    {{"f?le", "g??"}, {"file", "fle", "f/le", "gab", "ga", "gabc"}},
    {{"*"}, {"a", "d/e"}},
    // "**": leading, in the middle, trailing, and as a plain star elsewhere.
    {{"**/cache"}, {"cache/f", "x/y/cache", "xcache"}},
    {{"**/d/*.o"}, {"d/a.o", "x/d/b.o", "x/d/e/c.o"}},
    {{"a/**/z"}, {"a/z", "a/b/z", "a/b/c/z", "b/a/z", "a/zz"}},
    {{"a/**/b/**/c"}, {"a/b/c", "a/x/b/y/c", "a/b/b/c", "a/c", "a/x/c"}},
    {{"a/**"}, {"a/b", "a/c/d/", "ab", "a/"}},
    {{"/x/**"}, {"x/", "x/y", "d/x/y"}},
    {{"a**z", "x/**y", "***/q", "/**", "n/**/**"}, {"abz", "a/z", "x/y", "x/ay", "x/a/y", "q", "d/q", "n/m/", "n/"}},
    // Sets, ranges, and sets git reads its own way.
    {{"[abc]x", "[!a-c]y", "[^0-9]z"}, {"ax", "dx", "ay", "dy", "0z", "az"}},
    {{"[]]1", "[a-]2", "[\\]]3", "[a\\-z]4", "[z-a]5", "[a-c-e]6"},
     {"]1", "a1", "a2", "-2", "b2", "]3", "\\3", "-4", "b4", "a5", "z5", "b6", "d6", "e6", "-6"}},
    {{"[0-9][a-f]"}, {"0a", "9f", "0g", "a0"}},
    // POSIX classes, a set of them, unknown and unfinished ones.
    {{"[[:digit:]]*", "[[:upper:]][[:lower:]]"}, {"5", "5x", "Ab", "AB", "ab", "x5"}},
    {{"[[:alpha:]]", "[[:space:]]", "[[:punct:]]x", "[![:alnum:]]y"},
     {"a", "Z", "1", " ", "%x", "ax", "_y", "ay", "1y"}},
    {{"[[:alnum:][:punct:]]q", "[[:xdigit:]]h", "[[:blank:]]b", "[[:graph:]]g", "[[:print:]]p"},
     {"aq", "!q", " q", "fh", "gh", " b", "xb", "~g", " g", " p"}},
    // (A path git is asked about never starts with ":", its pathspec magic.)
    {{"[[:bogus:]]", "[[:digit:]", "y[[:x]", "[x"}, {"1", "b", "y:", "y[", "yx", "y[[:x]", "x", "["}},
    // "!": taken back in; the last pattern decides, and nothing comes back
    // from inside a directory left out.
    {{"*.tmp", "!keep.tmp"}, {"a.tmp", "keep.tmp", "d/keep.tmp"}},
    {{"!keep.tmp", "*.tmp"}, {"keep.tmp"}},
    {{"d/", "!d/x"}, {"d/x", "d/y"}},
    {{"d/*", "!d/x"}, {"d/x", "d/y"}},
    // Escapes, a backslash with nothing after it, comments.
    {{"\\*", "\\?x", "\\#hash", "\\!bang", "a\\[b]", "\\a\\b", "x\\", "# no", "#no"},
     {"*", "s", "?x", "ax", "#hash", "!bang", "a[b]", "ab", "x\\", "x", "# no", "#no"}},
    // Trailing spaces: dropped, unless escaped.
    {{"sp  ", "sq\\ ", "sr\\  ", "ss\\\\ ", "st \\ "},
     {"sp", "sp ", "sq", "sq ", "sr", "sr ", "sr  ", "ss", "ss\\", "ss\\ ", "st  ", "st "}},
    // Directories only, from the root, and a "/" inside.
    {{"out/", "a/b/", "**/tmp/"}, {"out/f", "x/out/f", "out2", "a/b/", "c/a/b/", "tmp", "x/tmp/f"}},
    {{"/top", "d/e"}, {"top", "d/top", "d/e/f", "x/d/e"}},
    // An unclosed bracket and a character git would compare bytewise.
    {{"a[b", "\xc3\xa9?"}, {"a[b", "ab", "\xc3\xa9x", "\xc3\xa9"}},
};

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The paths git's patterns leave out, of those `paths` names.
std::set<std::string> IgnoredByGit(const test::TempTree& tree, const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& path : paths) list += path + '\0';
  tree.File("paths", list);
  const std::string git = "git -C " + Quoted(tree.Path("repo").string());
  const std::string command = git + " init -q && " + git +
                              " -c core.excludesFile=/dev/null check-ignore --no-index -z --stdin <" +
                              Quoted(tree.Path("paths").string());
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return {};
  std::string out;
  std::array<char, 4096> buffer{};
  for (std::size_t got = 0; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    out.append(buffer.data(), got);
  const int status = ::pclose(pipe);
  // 1 where nothing is left out.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << command;
  std::set<std::string> ignored;
  for (std::size_t at = 0, end = 0; (end = out.find('\0', at)) != std::string::npos; at = end + 1)
    ignored.insert(out.substr(at, end - at));
  return ignored;
}

// Whether a walk leaves out the directory at `path`: itself, or one above it.
bool LeavesOutDirectory(const Exclusions& exclusions, const std::string& path) {
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    if (exclusions.Excludes(path.substr(0, slash), true)) return true;
  return exclusions.Excludes(path, true);
}

TEST(ExclusionsAgainstGit, EveryFormOfPatternLeavesOutWhatGitDoes) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs git";
  int left = 0;
  for (const Case& one : kCases) {
    const test::TempTree tree;
    std::string gitignore;
    Exclusions exclusions;
    for (const std::string& pattern : one.patterns) {
      gitignore += pattern + "\n";
      ASSERT_FALSE(exclusions.Add(pattern).has_value()) << pattern;
    }
    tree.Dir("repo");
    tree.File("repo/.gitignore", gitignore);
    // Every path, and every directory above one.
    std::set<std::string> directories;
    std::set<std::string> files;
    for (const std::string& path : one.paths) {
      for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        directories.insert(path.substr(0, slash));
      if (!path.ends_with('/')) files.insert(path);
    }
    for (const std::string& directory : directories) tree.Dir("repo/" + directory);
    for (const std::string& file : files) tree.File("repo/" + file, "");
    std::vector<std::string> asked(directories.begin(), directories.end());
    asked.insert(asked.end(), files.begin(), files.end());
    const std::set<std::string> ignored = IgnoredByGit(tree, asked);
    for (const std::string& path : asked) {
      const bool isDirectory = directories.contains(path);
      const bool ours = isDirectory ? LeavesOutDirectory(exclusions, path) : exclusions.ExcludesWithin(path);
      EXPECT_EQ(ours, ignored.contains(path))
          << one.patterns.front() << " on " << path << (isDirectory ? " (a directory)" : "");
    }
    left += static_cast<int>(ignored.size());
  }
  EXPECT_GT(left, 50);  // git was asked and answered
}

}  // namespace
}  // namespace pelorin
