#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

// One glob of .gitignore's syntax, compiled once: "*" (any bytes of one
// name), "?" (one byte), "[...]" (one byte of a set: ranges, "!" or "^" for
// the bytes outside it, POSIX classes such as "[:digit:]"), "\" taking the
// next byte as it is, and, over a whole path, "**" as a name of its own for
// any number of directories. Bytes compare as they are, as git compares
// them. A match takes at most the glob's length times the path's steps:
// each star remembers only where it was last tried, never a stack of them.
class PathGlob {
 public:
  // `wholePath`: matched against paths, names joined by "/", which "/" in
  // the glob separates; otherwise against one name.
  PathGlob(std::string_view glob, bool wholePath);

  // Whether `text` (a path with no empty name, or a name) matches.
  [[nodiscard]] bool Matches(std::string_view text) const;

  // A glob of bytes alone matches one text, and one of bytes then "/**"
  // every path inside the one its bytes name: either is told by a lookup,
  // where a set of many such globs would be matched one by one.
  struct Fixed {
    std::string text;     // with the names joined by "/"
    bool inside = false;  // matches what starts with `text` and a "/"
  };
  [[nodiscard]] std::optional<Fixed> FixedForm() const;

 private:
  enum class Kind : std::uint8_t { kByte, kAnyByte, kStar, kSet };
  struct Token {
    Kind kind;
    unsigned char byte;  // for kByte
    std::uint32_t set;   // for kSet: its index in sets_
  };
  // What one name of the path must match, or "**": any number of names.
  struct Segment {
    bool anyNames;
    std::uint32_t first;  // its tokens
    std::uint32_t end;
    // The commonest forms, told at once: bytes alone ("cache"), or a star
    // and bytes ("*.tmp").
    enum class Shape : std::uint8_t { kAny, kBytes, kStarBytes } shape = Shape::kAny;
    std::string bytes;
  };

  bool Compile(std::string_view glob);
  // Past the set opened at `at` (just past its "["), or 0 where it never
  // closes or names a class there is not: then no path matches, as in git.
  std::size_t CompileSet(std::string_view glob, std::size_t at);
  void EndSegment(std::uint32_t first, bool onlyStars, int stars);
  [[nodiscard]] bool TokenMatches(const Token& token, unsigned char byte) const;
  [[nodiscard]] bool SegmentMatches(const Segment& segment, std::string_view name) const;

  std::vector<Token> tokens_;
  std::vector<Segment> segments_;
  std::vector<std::bitset<256>> sets_;
  bool wholePath_;
  bool never_ = false;  // a glob git would abort on
};

}  // namespace pelorin
