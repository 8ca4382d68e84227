#include "path_glob.h"

#include <array>
#include <string_view>

namespace pelorin {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool Between(unsigned c, unsigned low, unsigned high) { return c >= low && c <= high; }

// The POSIX classes git knows, over ASCII alone whatever the locale.
bool InClass(std::string_view name, unsigned c, bool& known) {
  const bool upper = Between(c, 'A', 'Z');
  const bool lower = Between(c, 'a', 'z');
  const bool digit = Between(c, '0', '9');
  const bool graph = Between(c, 0x21, 0x7e);
  known = true;
  if (name == "alnum") return upper || lower || digit;
  if (name == "alpha") return upper || lower;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 0x20 || c == 0x7f;
  if (name == "digit") return digit;
  if (name == "graph") return graph;
  if (name == "lower") return lower;
  if (name == "print") return graph || c == ' ';
  if (name == "punct") return graph && !upper && !lower && !digit;
  if (name == "space") return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  if (name == "upper") return upper;
  if (name == "xdigit") return digit || Between(c, 'A', 'F') || Between(c, 'a', 'f');
  known = false;
  return false;
}

// Where the name of the path starting at `at` ends.
std::size_t NameEnd(std::string_view path, std::size_t at) {
  const std::size_t slash = path.find('/', at);
  return slash == kNone ? path.size() : slash;
}

}  // namespace

PathGlob::PathGlob(std::string_view glob, bool wholePath) : wholePath_(wholePath) { never_ = !Compile(glob); }

std::size_t PathGlob::CompileSet(std::string_view glob, std::size_t at) {
  std::bitset<256> set;
  std::size_t i = at;
  const bool negated = i < glob.size() && (glob[i] == '!' || glob[i] == '^');
  if (negated) ++i;
  // Read as git reads it: a "]" first is a member, a range starts at the
  // byte before a "-" unless that ended a range or class, "\" takes the
  // next byte, and "[:" without its ":]" is a "[" like any other.
  int previous = -1;
  bool first = true;
  for (;; first = false) {
    if (i >= glob.size()) return 0;
    auto c = static_cast<unsigned char>(glob[i]);
    if (c == ']' && !first) break;
    if (c == '\\') {
      if (++i >= glob.size()) return 0;
      c = static_cast<unsigned char>(glob[i]);
      set.set(c);
      previous = c;
    } else if (c == '-' && previous >= 0 && i + 1 < glob.size() && glob[i + 1] != ']') {
      auto high = static_cast<unsigned char>(glob[++i]);
      if (high == '\\') {
        if (++i >= glob.size()) return 0;
        high = static_cast<unsigned char>(glob[i]);
      }
      for (unsigned b = static_cast<unsigned>(previous); b <= high; ++b) set.set(b);
      previous = -1;
    } else if (c == '[' && i + 1 < glob.size() && glob[i + 1] == ':') {
      const std::size_t close = glob.find(']', i + 2);
      if (close == kNone) return 0;
      if (close < i + 3 || glob[close - 1] != ':') {
        set.set('[');
        previous = '[';
      } else {
        const std::string_view name = glob.substr(i + 2, close - 1 - (i + 2));
        bool known = false;
        InClass(name, 0, known);
        if (!known) return 0;
        for (unsigned b = 0; b < 256; ++b)
          if (InClass(name, b, known)) set.set(b);
        i = close;
        previous = -1;
      }
    } else {
      set.set(c);
      previous = c;
    }
    ++i;
  }
  if (negated) set.flip();
  set.reset('/');  // never a separator, as no other byte of a glob but "**"
  sets_.push_back(set);
  tokens_.push_back({Kind::kSet, 0, static_cast<std::uint32_t>(sets_.size() - 1)});
  return i + 1;
}

void PathGlob::EndSegment(std::uint32_t first, bool onlyStars, int stars) {
  // "**" alone between separators: any number of names; twice is once.
  if (wholePath_ && onlyStars && stars >= 2) {
    tokens_.resize(first);
    if (segments_.empty() || !segments_.back().anyNames)
      segments_.push_back({true, first, first, Segment::Shape::kAny, {}});
    return;
  }
  Segment segment{false, first, static_cast<std::uint32_t>(tokens_.size()), Segment::Shape::kAny, {}};
  const bool starFirst = first < segment.end && tokens_[first].kind == Kind::kStar;
  segment.shape = starFirst ? Segment::Shape::kStarBytes : Segment::Shape::kBytes;
  for (std::uint32_t t = starFirst ? first + 1 : first; t < segment.end; ++t) {
    if (tokens_[t].kind != Kind::kByte) segment.shape = Segment::Shape::kAny;
    segment.bytes += static_cast<char>(tokens_[t].byte);
  }
  segments_.push_back(std::move(segment));
}

bool PathGlob::Compile(std::string_view glob) {
  auto first = static_cast<std::uint32_t>(tokens_.size());
  bool onlyStars = true;
  int stars = 0;
  for (std::size_t i = 0; i < glob.size();) {
    const char c = glob[i];
    if (c == '*') {
      ++stars;
      ++i;
      // Stars in a row are one.
      if (tokens_.size() == first || tokens_.back().kind != Kind::kStar) tokens_.push_back({Kind::kStar, 0, 0});
      continue;
    }
    unsigned char literal = 0;
    if (c == '[') {
      const std::size_t past = CompileSet(glob, i + 1);
      if (past == 0) return false;
      onlyStars = false;
      i = past;
      continue;
    }
    if (c == '?') {
      tokens_.push_back({Kind::kAnyByte, 0, 0});
      onlyStars = false;
      ++i;
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= glob.size()) return false;  // escapes nothing: git matches nothing
      literal = static_cast<unsigned char>(glob[i + 1]);
      i += 2;
    } else {
      literal = static_cast<unsigned char>(c);
      ++i;
    }
    if (literal == '/' && wholePath_) {
      EndSegment(first, onlyStars, stars);
      first = static_cast<std::uint32_t>(tokens_.size());
      onlyStars = true;
      stars = 0;
      continue;
    }
    tokens_.push_back({Kind::kByte, literal, 0});
    onlyStars = false;
  }
  EndSegment(first, onlyStars, stars);
  // A trailing "/**" is everything inside: one name at least, then any.
  if (segments_.size() > 1 && segments_.back().anyNames) {
    const auto star = static_cast<std::uint32_t>(tokens_.size());
    tokens_.push_back({Kind::kStar, 0, 0});
    segments_.insert(segments_.end() - 1, {false, star, star + 1, Segment::Shape::kStarBytes, {}});
  }
  return true;
}

bool PathGlob::TokenMatches(const Token& token, unsigned char byte) const {
  switch (token.kind) {
    case Kind::kByte:
      return byte == token.byte;
    case Kind::kAnyByte:
      return true;
    case Kind::kSet:
      return sets_[token.set].test(byte);
    case Kind::kStar:
      break;
  }
  return false;
}

// The two-pointer match: on a mismatch only the last star grows, by one
// byte; an earlier star never needs to, since what lies between two stars
// is fixed in length and is best taken where it first fits.
bool PathGlob::SegmentMatches(const Segment& segment, std::string_view name) const {
  if (segment.shape == Segment::Shape::kBytes) return name == segment.bytes;
  if (segment.shape == Segment::Shape::kStarBytes) return name.ends_with(segment.bytes);
  std::uint32_t t = segment.first;
  std::size_t j = 0;
  std::uint32_t star = segment.end;  // none yet
  std::size_t starAt = 0;
  while (j < name.size()) {
    if (t < segment.end && tokens_[t].kind == Kind::kStar) {
      star = t++;
      starAt = j;
    } else if (t < segment.end && TokenMatches(tokens_[t], static_cast<unsigned char>(name[j]))) {
      ++t;
      ++j;
    } else if (star != segment.end) {
      t = star + 1;
      j = ++starAt;
    } else {
      return false;
    }
  }
  while (t < segment.end && tokens_[t].kind == Kind::kStar) ++t;
  return t == segment.end;
}

std::optional<PathGlob::Fixed> PathGlob::FixedForm() const {
  if (never_) return std::nullopt;
  Fixed fixed;
  std::size_t names = segments_.size();
  // A trailing "/**" compiles to a star, for the one name it needs at
  // least, and "**" for any after it.
  if (wholePath_ && names > 2 && segments_[names - 1].anyNames && !segments_[names - 2].anyNames &&
      segments_[names - 2].shape == Segment::Shape::kStarBytes && segments_[names - 2].bytes.empty()) {
    fixed.inside = true;
    names -= 2;
  }
  for (std::size_t s = 0; s < names; ++s) {
    if (segments_[s].anyNames || segments_[s].shape != Segment::Shape::kBytes) return std::nullopt;
    if (s != 0) fixed.text += '/';
    fixed.text += segments_[s].bytes;
  }
  return fixed;
}

// The same over names, "**" taking the star's place: a fixed run of names
// between two of them is best taken where it first fits.
bool PathGlob::Matches(std::string_view text) const {
  if (never_) return false;
  if (!wholePath_) return SegmentMatches(segments_.front(), text);
  const std::size_t done = text.size() + 1;  // past the last name
  auto next = [&](std::size_t at) { return NameEnd(text, at) + 1; };
  std::size_t s = 0;
  std::size_t at = 0;
  std::size_t star = segments_.size();  // none yet
  std::size_t starAt = 0;
  while (at < done) {
    if (s < segments_.size() && segments_[s].anyNames) {
      star = s++;
      starAt = at;
    } else if (s < segments_.size() && SegmentMatches(segments_[s], text.substr(at, NameEnd(text, at) - at))) {
      ++s;
      at = next(at);
    } else if (star != segments_.size()) {
      s = star + 1;
      starAt = next(starAt);
      at = starAt;
    } else {
      return false;
    }
  }
  while (s < segments_.size() && segments_[s].anyNames) ++s;
  return s == segments_.size();
}

}  // namespace pelorin
