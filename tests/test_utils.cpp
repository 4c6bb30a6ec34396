/*
 * Covers the small helpers of the platform layer one by one: number parsing, lower-casing and text
 * copying, language texts with their fallback, reference counting, the recursive mutex and the
 * queries about machine and program path. The tests share no state, and Owned serves only the
 * reference count tests, where a counter outside the object records its destruction.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "pal/langutexts.h"
#include "pal/palexception.h"
#include "pal/palutils.h"
#include "pal/refcount.h"

using namespace tavi::pal;

// Leading blanks and a sign are accepted and reading stops at the first character that is no
// decimal digit, so "17abc" gives 17, "0x10" gives 0 and "042" gives 42 rather than octal 34. A
// minus wraps modulo 2^32: "-2" becomes 4294967294.
TEST(TSTRToInt, ReadsLikeAStreamExtraction) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {{"4294967295", 4294967295u}, {" 7", 7}, {"-1", 4294967295u}, {"17abc", 17},
               {"0x10", 0},                 {"+42", 42}, {"\t 042", 42}, {"-2", 4294967294u}};
  for (const Case& c : cases) EXPECT_EQ(TSTRToInt(c.text), c.value) << c.text;
}

// The first text is one above the largest uint32_t, so overflow throws just as a missing number
// does, instead of being clamped. No system call is involved, hence cNoOSError.
TEST(TSTRToInt, RejectsTextsWithoutANumber) {
  for (const char* text : {"4294967296", "", "-", "+", "abc", " x1", "99999999999"}) {
    try {
      TSTRToInt(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const palException& e) {
      EXPECT_EQ(e.error, cERR_CONVERSION) << text;
      EXPECT_EQ(e.osError, cNoOSError) << text;
    }
  }
}

TEST(TextHelpers, LowerCaseAndCopy) {
  std::string out = "old";
  toLowerCase("ENG", out);
  EXPECT_EQ(out, "eng");
  // Null empties the target, so a caller never sees the value left from an earlier call.
  toLowerCase(nullptr, out);
  EXPECT_EQ(out, "");
  toLowerCase("MiXeD-9_Z", out);
  EXPECT_EQ(out, "mixed-9_z");

  safeTSTRToSTR7("abc", out);
  EXPECT_EQ(out, "abc");
  safeTSTRToSTR7(nullptr, out);
  EXPECT_EQ(out, "");
}

TEST(LanguTexts, LookupFallsBackToEng) {
  palLanguTexts t;
  t.setText("de", "Hallo");
  t.setText("ENG", "Hello");
  t.setLongText("de", "Langer Text");
  EXPECT_EQ(t.getText("DE"), "Hallo");
  EXPECT_EQ(t.getText("fr"), "Hello");
  EXPECT_EQ(t.getLongText("de"), "Langer Text");
  EXPECT_EQ(t.getLongText("fr"), "");  // no long "eng" text

  palLanguTexts onlyDe;
  onlyDe.setText("de", "Hallo");
  EXPECT_EQ(onlyDe.getText("fr"), "");
  // A failed lookup returns a reference to one shared empty string rather than to a temporary, so
  // the reference stays usable after the call.
  EXPECT_EQ(&onlyDe.getText("fr"), &palLanguTexts::getEmptyString());

  palLanguTexts twice;
  twice.setText("EN", "first");
  twice.setText("en", "second");
  EXPECT_EQ(twice.getText("en"), "second");
  // Language keys are folded to lower case, so "EN" and "en" are one entry and the later text
  // wins.
  EXPECT_EQ(twice.getLanguages(), std::set<std::string>{"en"});

  palLanguTexts copy = t;
  EXPECT_EQ(copy, t);
  EXPECT_EQ(copy.getLanguages(), (std::set<std::string>{"de", "eng"}));
}

namespace {
// The object carries its own count and passes itself to it, so it must live on the heap: the last
// removeRef deletes it. The count starts at 0, which means the creator has to call addRef before
// relying on the object.
struct Owned {
  explicit Owned(int* destroyed) : ref(this), destroyed(destroyed) {}
  virtual ~Owned() { ++*destroyed; }
  ipc::refCount<Owned> ref;
  int* destroyed;
};
}  // namespace

TEST(RefCount, LastReleaseDeletesTheOwner) {
  int destroyed = 0;
  Owned* o = new Owned(&destroyed);
  o->ref.addRef();
  o->ref.addRef();
  o->ref.removeRef();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(o->ref.count(), 1);
  o->ref.removeRef();
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCount, ConcurrentReferencesBalance) {
  int destroyed = 0;
  Owned* o = new Owned(&destroyed);
  // This reference is held across all the threads. Without it the count could fall to 0 between
  // two pairs and delete the object while other threads still use it.
  o->ref.addRef();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([o] {
      for (int k = 0; k < 10000; ++k) {
        o->ref.addRef();
        o->ref.removeRef();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(destroyed, 0);
  o->ref.removeRef();
  EXPECT_EQ(destroyed, 1);
}

TEST(ThreadMutex, IsRecursive) {
  ipc::ThreadMutex m;
  EXPECT_EQ(m.lock(), 0);
  EXPECT_EQ(m.lock(), 0);
  EXPECT_EQ(m.unlock(), 0);
  EXPECT_EQ(m.unlock(), 0);
}

TEST(Platform, MachineAndProgramPath) {
  FILE* p = popen("uname -m", "r");
  ASSERT_NE(p, nullptr);
  char buf[64] = {0};
  ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
  pclose(p);
  std::string machine(buf);
  // Cuts the newline that fgets keeps: in "x86_64\n" the last other character is at index 5, so
  // erasing starts at 6.
  machine.erase(machine.find_last_not_of("\n") + 1);
  EXPECT_EQ(is64BitOS(), machine == "x86_64");

  std::string path;
  ipc::getProcessFileName(path);
  char* real = realpath(TAVI_TEST_DIR "/test_palcore", nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(path, real);
  free(real);
}
