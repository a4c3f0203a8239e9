// pat_notes: a note for each habit from sed and perl that reads otherwise
// here, found by the compiler's and the builder's own reading, and none for
// what only looks like one.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "pattern/varnek.h"

namespace {

// A note as the table writes it: a piece of its text that no other kind's
// text holds, "@" and its offset, with "mask " in front for the mask's.
std::string key_of(const char *key_piece, const PatNote &note, const char *pattern, const char *mask) {
  const char *base = note.in_mask ? mask : pattern;
  return std::string(note.in_mask ? "mask " : "") + key_piece + "@" + std::to_string(note.at - base);
}

// The pieces that tell the kinds apart, one per kind.
constexpr const char *kPieces[] = {
    "\\s in", "\\S in", "\\d in", "\\D in", "\\w in", "\\W in", "\\e in", "\\( and \\)", "\\b in",
    "[:alpha:]", "[:digit:]", "[:alnum:]", "[:upper:]", "[:lower:]", "[:space:]", "[:blank:]", "[:punct:]",
    "[:print:]", "[:graph:]", "[:cntrl:]", "[:xdigit:]", "backslash in a set", "count written",
    "\\U in", "\\u in", "\\l in", "\\E in", "\\L in", "$1 to $9", "more alternatives",
};

std::vector<std::string> notes_of(const char *pattern, const char *mask) {
  PatNote notes[PAT_NOTES_MAX];
  size_t count = 99;
  const int16_t status = pat_notes(pattern, mask, notes, PAT_NOTES_MAX, &count);
  EXPECT_EQ(status, PAT_OK);
  std::vector<std::string> keys;
  for (size_t i = 0; i < count && i < PAT_NOTES_MAX; ++i) {
    const char *piece = nullptr;
    for (const char *p : kPieces)
      if (std::strstr(notes[i].text, p) == notes[i].text || (piece == nullptr && std::strstr(notes[i].text, p)))
        piece = p;
    EXPECT_NE(piece, nullptr) << notes[i].text;
    EXPECT_EQ(std::strchr(notes[i].text, '\n'), nullptr) << notes[i].text;
    keys.push_back(key_of(piece != nullptr ? piece : "?", notes[i], pattern, mask));
  }
  return keys;
}

struct Row {
  const char *pattern, *mask;
  std::vector<std::string> notes;
};

// Every kind, where it is a habit and where it only looks like one.
TEST(Notes, EachHabitOnceAndNothingThatOnlyResemblesOne) {
  const Row rows[] = {
      // The letters after a backslash, which are those letters here.
      {"\\s+$", "", {"\\s in@0"}},
      {"a\\Sb", "", {"\\S in@1"}},
      {"\\d\\d-\\d", "", {"\\d in@0"}},  // each kind once, at its first place
      {"\\D\\w\\W\\e", "", {"\\D in@0", "\\w in@2", "\\W in@4", "\\e in@6"}},
      {"\\<\\d", "", {"\\d in@2"}},
      {"\\\\s", "", {}},          // an escaped backslash, then the letter s
      {"\\\\\\s", "", {"\\s in@2"}},
      {"\\x5cs\\x5cd", "", {}},  // a backslash byte by its hex escape
      {"\\1\\s", "", {"\\s in@2"}},
      {"\\B\\N\\q", "", {}},
      // Parentheses and the backspace.
      {"\\(a\\)", "", {"\\( and \\)@0"}},
      {"x\\)", "", {"\\( and \\)@1"}},
      {"\\\\(a)", "", {}},
      {"\\bcat\\b", "", {"\\b in@0"}},
      {"\\\\b", "", {}},
      // Named classes, whose ']' ends the set.
      {"[[:digit:]]+", "", {"[:digit:]@1"}},
      {"[^[:space:]]", "", {"[:space:]@2"}},
      {"[_[:alpha:]]", "", {"[:alpha:]@2"}},
      {"[:upper:]", "", {"[:upper:]@0"}},
      {"[[:alpha:][:digit:]]", "", {"[:alpha:]@1", "[:digit:]@10"}},
      {"[[:foo:]] [x:digit:] [[:] [::]", "", {}},
      // A backslash inside a set.
      {"[ \\t]+", "", {"backslash in a set@2"}},
      {"[\\s]", "", {"backslash in a set@1"}},  // a set, not \s
      {"[^\\]]", "", {"backslash in a set@2"}},
      {"[\\\\] [\\\\/] [a\\] [^\\\\]", "", {}},  // backslashes meant as backslashes
      {"\\[\\s\\]", "", {"\\s in@2"}},           // no set at all
      // Counts in braces.
      {"x{3}", "", {"count written@1"}},
      {"[0-9]{2,5}", "", {"count written@5"}},
      {"a{2,} b{,5}", "", {"count written@1"}},
      {"x\\{3\\} {} {x} a{,} [{3}]", "", {}},
      // The mask's case changes and justification.
      {"(a)", "\\U\\1", {"mask \\U in@0"}},
      {"(a)", "\\u\\1 \\l\\1", {"mask \\u in@0", "mask \\l in@5"}},
      {"(a)", "\\U\\1\\E", {"mask \\U in@0", "mask \\E in@4"}},
      {"(a)", "x\\L\\1", {"mask \\L in@1"}},
      {"(a)", "\\L\\L\\1", {"mask \\L in@2"}},
      {"(a)", "\\L\\1 \\R\\1 \\C\\1", {}},       // justification, first in the alternative
      {"(a)", "\\R\\U\\1", {"mask \\U in@2"}},
      {"(a)", "\\\\U \\x5cU \\+U \\(0)1U", {}},  // a backslash, a hex escape, a modifier with no digit, a slice
      // Dollars.
      {"(a)", "$1", {"mask $1 to $9@0"}},
      {"(a)", "a$9$1", {"mask $1 to $9@1"}},
      {"(a)", "\\$1 $0 $ $x 1$", {}},
      // Alternatives.
      {",", "|", {"mask more alternatives@0"}},
      {"a|b", "x|y|z", {"mask more alternatives@3"}},
      {"a|b", "x|y", {}},
      {"(a|b)", "x|y", {"mask more alternatives@1"}},  // a bar inside a group splits no alternative
      {"a", "x\\|y", {}},
      {"a|b|c", "\\L|\\U", {"mask \\U in@3"}},
      // Pattern first, then mask, each in its own order.
      {"\\d\\s\\d", "$1\\U$2", {"\\d in@0", "\\s in@2", "mask $1 to $9@0", "mask \\U in@2"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string("pattern ") + row.pattern + "  mask " + row.mask);
    EXPECT_EQ(notes_of(row.pattern, row.mask), row.notes);
  }
}

// The notes follow the flags as the compiler and the builder do.
TEST(Notes, FollowTheOptionFlags) {
  const uint16_t all = pat_options(0, 0);
  const struct {
    int flag;
    Row row;
  } rows[] = {
      {OPT_ESCAPES, {"\\bx\\d", "", {"\\d in@3"}}},  // \b is the letter b
      {OPT_ALT_MASKS, {",", "|", {}}},
      {OPT_JUSTIFY, {"(a)", "x\\L\\1", {}}},
      {OPT_CASE_SWITCH, {"\\<\\d", "", {"\\d in@2"}}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string("flag ") + std::to_string(r.flag) + ": " + r.row.pattern + "  " + r.row.mask);
    pat_options(0, static_cast<uint16_t>(1u << r.flag));
    EXPECT_EQ(notes_of(r.row.pattern, r.row.mask), r.row.notes);
    pat_options(all, 0);
  }
}

TEST(Notes, CountsAllAndWritesWhatFits) {
  PatNote one[1] = {};
  size_t count = 0;
  ASSERT_EQ(pat_notes("\\d\\s", "$1", one, 1, &count), PAT_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_NE(std::strstr(one[0].text, "\\d in"), nullptr);
  ASSERT_EQ(pat_notes("\\d\\s", "$1", nullptr, 0, &count), PAT_OK);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(pat_notes("\\d", nullptr, one, 1, &count), PAT_OK);  // no mask
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(one[0].in_mask, 0);
}

TEST(Notes, RefuseAnEmptyPatternAndNullArguments) {
  PatNote notes[PAT_NOTES_MAX];
  size_t count = 7;
  EXPECT_EQ(pat_notes("", "$1", notes, PAT_NOTES_MAX, &count), PAT_EMPTY);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(pat_notes(nullptr, "", notes, PAT_NOTES_MAX, &count), PAT_ENULL);
  EXPECT_EQ(pat_notes("a", "", notes, PAT_NOTES_MAX, nullptr), PAT_ENULL);
  EXPECT_EQ(pat_notes("a", "", nullptr, 1, &count), PAT_ENULL);
}

// A pattern the compiler refuses is read without a fault: a set or an escape
// cut short by the end of the text ends the reading there.
TEST(Notes, ReadAPatternThatDoesNotCompileSafely) {
  const Row rows[] = {
      {"\\d(", "$1", {"\\d in@0", "mask $1 to $9@0"}},
      {"[\\s", "", {}},
      {"a\\", "", {}},
      {"\\x4", "", {}},
      {"a\\{2", "", {}},
      {"[[:digit:", "", {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string("pattern ") + row.pattern + "  mask " + row.mask);
    EXPECT_EQ(notes_of(row.pattern, row.mask), row.notes);
  }
}

// What the class notes tell a reader to write matches exactly the bytes the
// class names, in the C locale.
TEST(Notes, ClassAdviceMatchesTheClass) {
  const struct {
    const char *name, *advice;
    int (*is)(int);
  } rows[] = {
      {"alpha", "[A-Za-z]", isalpha},   {"digit", "[0-9]", isdigit},
      {"alnum", "[A-Za-z0-9]", isalnum}, {"upper", "[A-Z]", isupper},
      {"lower", "[a-z]", islower},      {"space", "( |\\t|\\r|\\n|\\x0b|\\x0c)", isspace},
      {"blank", "( |\\t)", isblank},    {"punct", "[!-/:-@[-`{-~]", ispunct},
      {"print", "[ -~]", isprint},      {"graph", "[!-~]", isgraph},
      {"xdigit", "[0-9A-Fa-f]", isxdigit},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const std::string pattern = std::string("[[:") + row.name + ":]]";
    PatNote note;
    size_t count = 0;
    ASSERT_EQ(pat_notes(pattern.c_str(), "", &note, 1, &count), PAT_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_NE(std::strstr(note.text, (std::string(" write ") + row.advice).c_str()), nullptr) << note.text;
    PatNode *p = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile((std::string("^") + row.advice + "$").c_str(), &p, &errpos), PAT_OK);
    for (int c = 1; c < 256; ++c) {
      const char text[2] = {static_cast<char>(c), '\0'};
      PatMatch m;
      EXPECT_EQ(pat_search(p, text, 1, &m) == PAT_OK, row.is(c) != 0) << "byte " << c;
    }
    pat_free(&p);
  }
}

}  // namespace
