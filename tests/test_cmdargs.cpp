/*
 * Feeds word lists to CmdArgs as a program's main would and checks which parameter or option each
 * word ends up in. Parameters and options are registered first, since parsing sorts the words by
 * what is registered, and the getters are asked afterwards. In strict mode an unknown option or a
 * surplus word raises palException; in tolerant mode both are let through.
 */
#include <gtest/gtest.h>

#include "pal/cmdargs.h"
#include "pal/palexception.h"

using tavi::pal::palException;
using tavi::pal::util::CmdArgs;

namespace {

// The registration both programs use: CMD, DEST and the collecting "*".
CmdArgs makeArgs() {
  // Parameters are filled in the order registered, so "*" comes last to take the rest. The flag of
  // registerOption says whether the option takes the next word as its value.
  CmdArgs a;
  a.registerParameter("CMD");
  a.registerParameter("DEST");
  a.registerParameter("*");
  a.registerOption("t", true);
  a.registerOption("trc", true);
  a.registerOption("o", false);
  return a;
}

// Builds argv as main receives it: the program name first and a null pointer at the end that is
// not counted. {"zip"} gives a count of 2.
void parse(CmdArgs& a, std::vector<const char*> words, bool allowUnknown = false) {
  words.insert(words.begin(), "prog");
  std::vector<const char*> argv = words;
  argv.push_back(nullptr);
  a.parseArgs(static_cast<int>(words.size()), argv.data(), allowUnknown, true);
}

}  // namespace

TEST(CmdArgs, ProgramNameAlone) {
  CmdArgs a = makeArgs();
  parse(a, {});
  EXPECT_EQ(a.getProgramPath(), "prog");
  EXPECT_EQ(a.getParameter("CMD", 0), nullptr);
  EXPECT_EQ(a.getParameter("*", 0), nullptr);
  EXPECT_FALSE(a.isOptionSet("o"));
  EXPECT_FALSE(a.isOptionSet("t"));
}

// "5" goes to -t, so "zip" is the first positional word. "-o" between "x" and "y" does not
// interrupt the collector. An index past the last value gives "", while an unregistered name gives
// null.
TEST(CmdArgs, ParametersOptionsAndCollector) {
  CmdArgs a = makeArgs();
  parse(a, {"-t", "5", "zip", "out.zip", "x", "-o", "y"});
  EXPECT_STREQ(a.getParameter("CMD", 0), "zip");
  EXPECT_STREQ(a.getParameter("DEST", 0), "out.zip");
  EXPECT_STREQ(a.getParameter("*", 0), "x");
  EXPECT_STREQ(a.getParameter("*", 1), "y");
  EXPECT_STREQ(a.getParameter("*", 2), "");
  EXPECT_STREQ(a.getParameter("DEST", 3), "");
  EXPECT_EQ(a.getParameter("NOPE", 0), nullptr);
  EXPECT_STREQ(a.getOptionParameter("t"), "5");
  EXPECT_TRUE(a.isOptionSet("o"));
  EXPECT_EQ(a.getOptionParameter("o"), nullptr);
}

// A value may look like an option itself. With no word left, the option counts as set but its
// value is null; when it is repeated, the last value wins.
TEST(CmdArgs, ValueOptionTakesTheNextWordWhateverItIs) {
  CmdArgs a = makeArgs();
  parse(a, {"-trc", "-t"});
  EXPECT_STREQ(a.getOptionParameter("trc"), "-t");
  EXPECT_FALSE(a.isOptionSet("t"));

  CmdArgs b = makeArgs();
  parse(b, {"zip", "-t"});
  EXPECT_TRUE(b.isOptionSet("t"));
  EXPECT_EQ(b.getOptionParameter("t"), nullptr);

  CmdArgs c = makeArgs();
  parse(c, {"-t", "1", "-t", "2"});
  EXPECT_STREQ(c.getOptionParameter("t"), "2");
}

// One pair of quotes is removed, and only when the word both starts and ends with one: a single
// quote character stays, as do inner quotes. A parameter left empty by this reads as null.
TEST(CmdArgs, QuoteStripping) {
  struct Case {
    const char* word;
    const char* stored;  // null: getParameter gives null
  } cases[] = {{"\"a b\"", "a b"}, {"\"\"", nullptr}, {"\"", "\""}, {"a\"b\"", "a\"b\""},
               {"\"in\"ner\"", "in\"ner"}};
  for (const Case& c : cases) {
    CmdArgs a = makeArgs();
    parse(a, {c.word});
    if (c.stored == nullptr)
      EXPECT_EQ(a.getParameter("CMD", 0), nullptr) << c.word;
    else
      EXPECT_STREQ(a.getParameter("CMD", 0), c.stored) << c.word;
  }
  CmdArgs q = makeArgs();
  parse(q, {"-t", "\"7\""});
  EXPECT_STREQ(q.getOptionParameter("t"), "7");
}

// The position is the index in argv with the program name as 0, so "-x" after "zip" is reported as
// 2. The last case has no collector, so its third word has nowhere to go.
TEST(CmdArgs, StrictModeErrors) {
  struct Case {
    std::vector<const char*> words;
    int code;
    const char* pos;
    const char* arg;
    bool collector;
  } cases[] = {
      {{"zip", "-x"}, 60502, "2", "-x", true},
      {{"--t"}, 60502, "1", "--t", true},
      {{"a", "b", "c"}, 60503, "3", "c", false},
  };
  for (const Case& c : cases) {
    CmdArgs a;
    a.registerParameter("CMD");
    a.registerParameter("DEST");
    if (c.collector) a.registerParameter("*");
    a.registerOption("t", true);
    try {
      parse(a, c.words);
      // Reached only when nothing was thrown; it records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << c.arg << " accepted";
    } catch (const palException& e) {
      EXPECT_EQ(e.error, c.code);
      EXPECT_EQ(e.osError, 0xFFFFFFFFu);
      ASSERT_EQ(e.details.size(), 1u);
      EXPECT_EQ(e.details[0].name, c.pos);
      EXPECT_EQ(e.details[0].value, c.arg);
    }
  }
}

// An unknown option takes the next word unless that looks like an option: -v is followed by -k and
// stays without a value, while -k takes "val". "extra" has no parameter left and is tolerated.
TEST(CmdArgs, TolerantModeRegistersUnknownOptions) {
  CmdArgs a;
  a.registerParameter("CMD");
  parse(a, {"-v", "-k", "val", "cmd", "extra", "-z"}, true);
  EXPECT_TRUE(a.isOptionSet("v"));
  EXPECT_EQ(a.getOptionParameter("v"), nullptr);
  EXPECT_STREQ(a.getOptionParameter("k"), "val");
  EXPECT_TRUE(a.isOptionSet("z"));
  EXPECT_STREQ(a.getParameter("CMD", 0), "cmd");
}

// If the second registration of t counted, -t would take "word" and CMD would be null.
TEST(CmdArgs, FirstRegistrationWinsAndReplacedValue) {
  CmdArgs a;
  a.registerOption("t", false);
  a.registerOption("t", true);
  a.registerParameter("CMD");
  a.registerParameter("CMD");
  parse(a, {"-t", "word"}, true);  // "word" is positional: t takes no value
  EXPECT_TRUE(a.isOptionSet("t"));
  EXPECT_EQ(a.getOptionParameter("t"), nullptr);
  EXPECT_STREQ(a.getParameter("CMD", 0), "word");
}
