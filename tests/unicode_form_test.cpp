// Names in Unicode's composed form: two spellings of one name come out the
// same, and nothing else is changed.
#include "unicode_form.h"

#include <gtest/gtest.h>

#include <string>

namespace pelorin {
namespace {

TEST(UnicodeForm, TwoSpellingsOfOneNameComeOutTheSameAndNothingElseChanges) {
  const struct {
    std::string text;
    std::string composed;
  } cases[] = {
      {"Fre\xCC\x81"
       "de\xCC\x81ric.txt",
       "Fr\xC3\xA9"
       "d\xC3\xA9ric.txt"},  // decomposed, as a Mac writes it
      {"Fr\xC3\xA9"
       "d\xC3\xA9ric.txt",
       "Fr\xC3\xA9"
       "d\xC3\xA9ric.txt"},                          // composed already
      {"A\xCC\x8A", "\xC3\x85"},                     // A and a ring above: one letter
      {"README.txt", "README.txt"},                  // case is left as it is
      {"\xEA\xB0\x80", "\xEA\xB0\x80"},              // a Hangul syllable
      {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},  // the same from its letters
      {"", ""},
  };
  for (const auto& name : cases) EXPECT_EQ(ComposedForm(name.text), name.composed) << name.text;
}

TEST(UnicodeForm, TextThatIsNotUtf8HasNone) {
  for (const std::string& text : {std::string("caf\xE9"), std::string("\xC3"),
                                  std::string("a\xFF"
                                              "b")})
    EXPECT_FALSE(ComposedForm(text).has_value()) << text;
}

}  // namespace
}  // namespace pelorin
