/* Drives libovureuse through its exports and handle tables only, as a plain
 * C client does. Argument: the folder holding the fixture resource files.
 * Prints each failed check and a closing count; exits 1 on any failure. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ovureuse/ovureuse.h"

static int g_passed;
static int g_failed;

/* The condition is evaluated exactly once, so calls with side effects may stand inside it. In a
   chain with && the later parts are skipped once one fails, which protects uses of a pointer after
   its null test. */
#define CHECK(cond) check((cond), #cond, __LINE__)
/* A failure is counted and the run goes on, so code after a check must cope with the failed state
   itself. */
static void check(int ok, const char* what, int line) {
  if (ok) {
    ++g_passed;
  } else {
    ++g_failed;
    fprintf(stderr, "line %d: check failed: %s\n", line, what);
  }
}

/* Both texts must be non-null, as strcmp needs them. A mismatch prints the two texts first and
   then the usual line from check. */
static void checkText(const char* got, const char* want, int line) {
  int ok = strcmp(got, want) == 0;
  if (!ok) fprintf(stderr, "line %d: got \"%s\", want \"%s\"\n", line, got, want);
  check(ok, "text", line);
}
#define CHECK_TEXT(got, want) checkText((got), (want), __LINE__)

/* Both folders are set by main before the first test and only read afterwards. */
static char g_fixtures[1024];
static char g_tmpDir[1024];

/* Gives one of four static buffers in turn, so a path stays valid for three more calls and is
   overwritten by the fourth. A test that needs a path for longer has to copy it. */
static char* pathOf(const char* dir, const char* name) {
  static char buffers[4][2048];
  static int next;
  char* out = buffers[next++ % 4];
  snprintf(out, sizeof buffers[0], "%s/%s", dir, name);
  return out;
}

/* The caller owns the new list and ends it with OVUREUSE_destroyInterface. */
static taviOVUREUSE_MsgVar* newVars(void) {
  void* handle = NULL;
  CHECK(OVUREUSE_createInterface(taviOVUREUSE_cIntfMsgVar, &handle) == 0 && handle != NULL);
  return (taviOVUREUSE_MsgVar*)handle;
}

static taviOVUREUSE_Msg* newMsg(void) {
  void* handle = NULL;
  CHECK(OVUREUSE_createInterface(taviOVUREUSE_cIntfMsg, &handle) == 0 && handle != NULL);
  return (taviOVUREUSE_Msg*)handle;
}

/* Reads the kind through the table that the handles have in common, so it takes a handle of any
   interface. */
static taviOVUREUSE_eIntf kindOf(void* handle) {
  taviOVUREUSE_eIntf kind = 0;
  taviOVUREUSE_IF* table = (taviOVUREUSE_IF*)handle;
  CHECK(table->getIntfAPI(table, &kind) == 0);
  return kind;
}

/* Sets msg and renders it into a buffer that holds any fixture text. */
static const char* render(taviOVUREUSE_Msg* msg, const char* resource, const char* id,
                          const taviOVUREUSE_MsgVar* vars, const char* language) {
  /* Each call overwrites the text of the one before, so a caller must compare or copy it before
     rendering again. A null vars does not empty a list set earlier on the same msg. */
  static char buffer[4096];
  CHECK(msg->setMessageAPI(msg, resource, id, vars, taviOVUREUSE_Msg_cInfo, 0, NULL) == 0);
  CHECK(msg->getMessageAPI(msg, language, buffer, sizeof buffer) == 0);
  return buffer;
}

/* Covers creation and destruction for each interface kind, with the result codes for unknown kinds
   and null arguments. */
static void testInterfaceKinds(void) {
  static const uint32_t unknown[] = {0, 5, 0xFFFFFFFFu};
  void* handle = (void*)&handle;
  size_t i;
  for (i = 0; i < sizeof unknown / sizeof unknown[0]; ++i) {
    /* The handle gets a non-null value again before each call; otherwise the null left by the
       previous round would hide a call that does not write it. */
    handle = (void*)&handle;
    CHECK(OVUREUSE_createInterface(unknown[i], &handle) == 60864);
    CHECK(handle == NULL);
  }
  CHECK(OVUREUSE_destroyInterface(NULL) == 60852);
  CHECK(OVUREUSE_createInterface(taviOVUREUSE_cIntfMsg, NULL) == 60852);

  {
    static const uint32_t kinds[] = {1, 2, 3};
    for (i = 0; i < 3; ++i) {
      taviOVUREUSE_IF* table = NULL;
      void* created = NULL;
      CHECK(OVUREUSE_createInterface(kinds[i], &created) == 0);
      table = (taviOVUREUSE_IF*)created;
      CHECK(kindOf(created) == (taviOVUREUSE_eIntf)kinds[i]);
      /* A null output pointer is refused with 60852, the same code the other handles give for it. */
      CHECK(table->getIntfAPI(table, NULL) == 60852);
      CHECK(OVUREUSE_destroyInterface(created) == 0);
    }
  }

  /* The system log: one handle for the process that destroy leaves alone. */
  {
    /* The two variables start out different, so their equality afterwards shows that both calls
       gave the same handle. */
    void* first = (void*)&first;
    void* second = NULL;
    CHECK(OVUREUSE_createInterface(taviOVUREUSE_cIntfSysLog, &first) == 0);
    CHECK(OVUREUSE_createInterface(taviOVUREUSE_cIntfSysLog, &second) == 0);
    CHECK(first != NULL && first == second);
    CHECK(kindOf(first) == taviOVUREUSE_cIntfSysLog);
    CHECK(OVUREUSE_destroyInterface(first) == 0);
    /* Asking the handle after the destroy shows that it still works; for the other kinds such a
       use would touch a destroyed object. */
    CHECK(kindOf(first) == taviOVUREUSE_cIntfSysLog);
  }
}

static void testVariableList(void) {
  taviOVUREUSE_MsgVar* vars = newVars();
  /* Starting at 99 makes the expected 0 prove that the call wrote the count. */
  uint64_t count = 99;
  const char* value = NULL;
  char text[] = "first";
  CHECK(vars->getNoOfVarsAPI(vars, &count) == 0 && count == 0);
  CHECK(vars->addAPI(vars, text) == 0);
  text[0] = 'F'; /* the list keeps its own copy */
  /* An empty string is a variable of its own and counts, while null is refused and adds nothing,
     so the count below is 2. */
  CHECK(vars->addAPI(vars, "") == 0);
  CHECK(vars->addAPI(vars, NULL) == 60852);
  CHECK(vars->getNoOfVarsAPI(vars, &count) == 0 && count == 2);
  CHECK(vars->getNoOfVarsAPI(vars, NULL) == 60852);
  CHECK(vars->getVarAPI(vars, 0, &value) == 0);
  CHECK_TEXT(value, "first");
  CHECK(vars->getVarAPI(vars, 1, &value) == 0);
  CHECK_TEXT(value, "");
  /* Indexes start at 0, so with two variables index 2 is the first one past the end. */
  CHECK(vars->getVarAPI(vars, 2, &value) == 60852);
  CHECK(vars->getVarAPI(vars, 0, NULL) == 60852);
  CHECK(OVUREUSE_destroyInterface(vars) == 0);
}

/* Follows one message through its states: new, set, set again with null parts, and refused sets.
   After each step the fields and the rendered text are read back. */
static void testMessageFields(void) {
  taviOVUREUSE_Msg* msg = newMsg();
  taviOVUREUSE_MsgVar* vars = newVars();
  const char* res = pathOf(g_fixtures, "messages.ovures");
  uint64_t line = 0;
  const char* field = NULL;
  taviOVUREUSE_Msg_eType type = 0;
  char buffer[64];

  /* A new message. */
  CHECK(msg->getLineAPI(msg, &line) == 0 && line == UINT64_MAX);
  CHECK(msg->getFieldAPI(msg, &field) == 0 && field != NULL && field[0] == '\0');
  CHECK(msg->getTypeAPI(msg, &type) == 0 && type == taviOVUREUSE_Msg_cInfo);
  CHECK(msg->getLineAPI(msg, NULL) == 60852);
  CHECK(msg->getFieldAPI(msg, NULL) == 60852);
  CHECK(msg->getTypeAPI(msg, NULL) == 60852);
  /* The resource name of a new message is empty, which leaves two blanks in the fallback text. The
     call still returns 0: an unavailable resource shows in the text, not in the result code. */
  CHECK(msg->getMessageAPI(msg, "eng", buffer, sizeof buffer) == 0);
  CHECK_TEXT(buffer, "Resource  not available!");

  /* A second set with null variables and field keeps the first call's. */
  vars->addAPI(vars, "x");
  vars->addAPI(vars, "y");
  CHECK(msg->setMessageAPI(msg, res, "Vars", vars, taviOVUREUSE_Msg_cWarning, 7, "f1") == 0);
  /* Line and type are replaced, 7 by 9 and warning by error, but the null list and null field
     leave "x", "y" and "f1" in place. */
  CHECK(msg->setMessageAPI(msg, res, "Vars", NULL, taviOVUREUSE_Msg_cError, 9, NULL) == 0);
  CHECK(msg->getLineAPI(msg, &line) == 0 && line == 9);
  CHECK(msg->getFieldAPI(msg, &field) == 0);
  CHECK_TEXT(field, "f1");
  CHECK(msg->getTypeAPI(msg, &type) == 0 && type == taviOVUREUSE_Msg_cError);
  CHECK(msg->getMessageAPI(msg, "eng", buffer, sizeof buffer) == 0);
  CHECK_TEXT(buffer, "a=x b=y");

  /* The message copied the list: changing or dropping it changes nothing. */
  vars->addAPI(vars, "z");
  CHECK(OVUREUSE_destroyInterface(vars) == 0);
  CHECK(msg->getMessageAPI(msg, "eng", buffer, sizeof buffer) == 0);
  CHECK_TEXT(buffer, "a=x b=y");

  /* Null resource or string id: refused, nothing changes. */
  CHECK(msg->setMessageAPI(msg, res, NULL, NULL, taviOVUREUSE_Msg_cSuccess, 1, "f2") == 60852);
  CHECK(msg->setMessageAPI(msg, NULL, "Plain", NULL, taviOVUREUSE_Msg_cSuccess, 1, "f2") ==
        60852);
  CHECK(msg->getTypeAPI(msg, &type) == 0 && type == taviOVUREUSE_Msg_cError);
  CHECK(msg->getMessageAPI(msg, "eng", buffer, sizeof buffer) == 0);
  CHECK_TEXT(buffer, "a=x b=y");
  CHECK(OVUREUSE_destroyInterface(msg) == 0);
}

struct renderCase {
  const char* id;
  const char* language;
  /* With 12 the values are "3", "7", "v3" and so on up to "v12". */
  int varCount; /* variables "3", "7", then "v3" ... */
  const char* want;
};

/* Renders strings of the fixture file with different languages and numbers of variables. Languages
   match without regard to case, and an unknown, empty or null language falls back to English. The
   text ends at the first placeholder without a value: "Vars" gives "a=3 b=7" with two variables,
   "a=3 b=" with one and only "a=" with none. */
static void testRendering(void) {
  static const struct renderCase cases[] = {
      {"Plain", "eng", 0, "Hello world"},
      {"Plain", "deu", 0, "Hallo Welt"},
      {"Plain", "DeU", 0, "Hallo Welt"},
      {"Plain", "xyz", 0, "Hello world"},
      {"Plain", NULL, 0, "Hello world"},
      {"Plain", "", 0, "Hello world"},
      {"Vars", "eng", 2, "a=3 b=7"},
      {"Twelve", "eng", 12, "v12=v12."},
      {"Twelve", "eng", 2, "v12="},
      {"Leading0", "eng", 2, "v1=3."},
      {"Percent", "eng", 0, "100% done %"},
      {"Zero", "eng", 2, "before "},
      {"Vars", "eng", 0, "a="},
      {"Vars", "eng", 1, "a=3 b="},
      {"BadPercent", "eng", 0, "50"},
      {"LowerLang", "fra", 0, "hello"},
      {"LowerLang", "FRA", 0, "hello"},
      {"Dup", "deu", 0, "second"},
      {"SameLang", "eng", 0, "new"},
      {"Empty", "eng", 0, ""},
      {"Spaces", "eng", 0, "  two  spaces  "},
      {"Second", "eng", 0, "second group"},
  };
  /* String ids, unlike languages, are matched with case: "Plain" exists and "plain" does not. */
  static const char* const missing[] = {"Nope", "OnlyDeu", "LowerAttr", "LowerStringAttr",
                                        "Hidden", "plain"};
  const char* res = pathOf(g_fixtures, "messages.ovures");
  taviOVUREUSE_Msg* msg = newMsg();
  char want[4096];
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    taviOVUREUSE_MsgVar* vars = newVars();
    int v;
    /* The same small buffer serves for every value, which works because the list copies each text
       when it is added. */
    for (v = 1; v <= cases[i].varCount; ++v) {
      char value[16];
      if (v == 1) strcpy(value, "3");
      else if (v == 2) strcpy(value, "7");
      else snprintf(value, sizeof value, "v%d", v);
      vars->addAPI(vars, value);
    }
    {
      const char* got = render(msg, res, cases[i].id, vars, cases[i].language);
      if (strcmp(got, cases[i].want) != 0) {
        /* The case is named before CHECK_TEXT reports the mismatch, since the line number alone is
           the same for all rows. A null language prints as empty, because %s must not get a null
           pointer. */
        fprintf(stderr, "case %s/%s: ", cases[i].id, cases[i].language ? cases[i].language : "");
      }
      CHECK_TEXT(got, cases[i].want);
    }
    OVUREUSE_destroyInterface(vars);
  }
  /* A known file without a usable string gives a longer fallback that names both the resource and
     the string. */
  for (i = 0; i < sizeof missing / sizeof missing[0]; ++i) {
    snprintf(want, sizeof want, "Resource %s String %s not available!", res, missing[i]);
    CHECK_TEXT(render(msg, res, missing[i], NULL, "fra"), want);
  }
  OVUREUSE_destroyInterface(msg);
}

/* Covers how getMessageAPI fills a caller's buffer: the size query, cutting, the NUL padding and
   the bytes it must leave alone. */
static void testBuffers(void) {
  const char* res = pathOf(g_fixtures, "messages.ovures");
  taviOVUREUSE_Msg* msg = newMsg();
  taviOVUREUSE_MsgVar* vars = newVars();
  static char big[2048];
  char small[16];
  char longValue[3001];
  size_t i;

  CHECK(msg->setMessageAPI(msg, res, "Long", NULL, taviOVUREUSE_Msg_cInfo, 0, NULL) == 0);
  /* A null buffer with size 0 asks for the space needed, counting the closing NUL. This is the one
     use in which the return value is a size and not a result code. */
  CHECK(msg->getMessageAPI(msg, "eng", NULL, 0) == 11);
  memset(small, 'X', sizeof small);
  /* A text that does not fit is cut and still ends in a NUL, and the call returns 0. Size 5 holds
     "abcd" and the NUL; the bytes behind keep their X. */
  CHECK(msg->getMessageAPI(msg, "eng", small, 5) == 0);
  CHECK(memcmp(small, "abcd\0XXX", 8) == 0);
  /* Size 1 has room for the NUL only; the "b" of the previous call stays behind it. */
  CHECK(msg->getMessageAPI(msg, "eng", small, 1) == 0);
  CHECK(small[0] == '\0' && small[1] == 'b');
  /* Size 0 is a query only with a null buffer. With a real buffer it is refused and nothing is
     written. */
  CHECK(msg->getMessageAPI(msg, "eng", small, 0) == 60852);
  CHECK(small[0] == '\0' && small[1] == 'b');

  /* A shorter text leaves NUL bytes up to the size given, nothing past it. */
  CHECK(msg->setMessageAPI(msg, res, "Vars", NULL, taviOVUREUSE_Msg_cInfo, 0, NULL) == 0);
  /* This message never had variables, so "Vars" renders as "a=". Of the 10 bytes given, 2 hold
     text and 8 are NUL, and the next two keep their X. */
  memset(small, 'X', sizeof small);
  CHECK(msg->getMessageAPI(msg, "eng", small, 10) == 0);
  CHECK(memcmp(small, "a=\0\0\0\0\0\0\0\0XX", 12) == 0);

  /* 2047 of 2048 bytes: 2046 characters and a NUL, the last byte untouched. */
  memset(longValue, 'L', 3000);
  longValue[3000] = '\0';
  vars->addAPI(vars, longValue);
  CHECK(msg->setMessageAPI(msg, res, "Whole", vars, taviOVUREUSE_Msg_cInfo, 0, NULL) == 0);
  CHECK(msg->getMessageAPI(msg, "eng", NULL, 0) == 3001);
  memset(big, 'X', sizeof big);
  CHECK(msg->getMessageAPI(msg, "eng", big, 2047) == 0);
  /* The empty loop counts the leading L's; reaching 2046 proves that none of them is missing or
     changed. */
  for (i = 0; i < 2046 && big[i] == 'L'; ++i) {
  }
  CHECK(i == 2046 && big[2046] == '\0' && big[2047] == 'X');

  OVUREUSE_destroyInterface(vars);
  OVUREUSE_destroyInterface(msg);
}

/* Replaces any earlier content of the file. The text may reach the file only when fclose flushes
   it, so the result of fclose decides the success. */
static int writeFile(const char* path, const char* text) {
  FILE* f = fopen(path, "w");
  if (f == NULL) return 0;
  fputs(text, f);
  return fclose(f) == 0;
}

/* Covers when a resource file is read and when the loaded content is reused. The files are created
   in the temporary folder while the test runs, and the same msg renders them all. */
static void testResourceFiles(void) {
  taviOVUREUSE_Msg* msg = newMsg();
  /* Own copies: pathOf's buffers are reused by later calls. */
  char late[2048], broken[2048];
  snprintf(late, sizeof late, "%s", pathOf(g_tmpDir, "late.ovures"));
  snprintf(broken, sizeof broken, "%s", pathOf(g_tmpDir, "broken.ovures"));
  /* This pointer is used only before the next pathOf calls, so it needs no copy. */
  const char* missing = pathOf(g_fixtures, "missing.ovures");
  char want[4096];

  snprintf(want, sizeof want, "Resource %s not available!", missing);
  CHECK_TEXT(render(msg, missing, "Plain", NULL, "eng"), want);

  /* A file missing at first is loaded once it exists, then never again. */
  snprintf(want, sizeof want, "Resource %s not available!", late);
  CHECK_TEXT(render(msg, late, "Hi", NULL, "eng"), want);
  /* The second try shows that asking repeatedly while the file is absent gives the same fallback
     and does not spoil the later load. */
  CHECK_TEXT(render(msg, late, "Hi", NULL, "eng"), want);
  CHECK(writeFile(late, "<r><STRINGS><STRING ID=\"Hi\"><TEXT ID=\"ENG\">hi %1</TEXT>"
                        "</STRING></STRINGS></r>"));
  /* No variables were ever set on this message, so the text ends at %1 and only "hi " remains. */
  CHECK_TEXT(render(msg, late, "Hi", NULL, "eng"), "hi ");
  CHECK(writeFile(late, "<r><STRINGS><STRING ID=\"Hi\"><TEXT ID=\"ENG\">changed</TEXT>"
                        "</STRING></STRINGS></r>"));
  /* The old text proves that the content loaded first is still used although the file has changed
     on disk. */
  CHECK_TEXT(render(msg, late, "Hi", NULL, "eng"), "hi ");

  /* A file that does not parse is not available, and is tried again. */
  CHECK(writeFile(broken, "<r><STRINGS><STRING ID=\"Hi\">"));
  snprintf(want, sizeof want, "Resource %s not available!", broken);
  CHECK_TEXT(render(msg, broken, "Hi", NULL, "eng"), want);
  /* The unfinished document was not kept as loaded, so the mended file is read under the same
     path. */
  CHECK(writeFile(broken, "<r><STRINGS><STRING ID=\"Hi\"><TEXT ID=\"ENG\">mended</TEXT>"
                          "</STRING></STRINGS></r>"));
  CHECK_TEXT(render(msg, broken, "Hi", NULL, "eng"), "mended");

  /* An external entity is never read into a text. */
  {
    /* With these two calls the function has used pathOf five times, one more than there are
       buffers; late and broken survive because they were copied. */
    const char* entity = pathOf(g_tmpDir, "entity.ovures");
    const char* secret = pathOf(g_tmpDir, "secret.txt");
    char doc[4096];
    const char* got;
    CHECK(writeFile(secret, "SECRET"));
    snprintf(doc, sizeof doc,
             "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://%s\">]>"
             "<r><STRINGS><STRING ID=\"E\"><TEXT ID=\"ENG\">[&x;]</TEXT></STRING></STRINGS></r>",
             secret);
    CHECK(writeFile(entity, doc));
    got = render(msg, entity, "E", NULL, "eng");
    /* Only the absence of the file's content is required. What is rendered in its place, a
       fallback or a text without the entity, is left open. */
    CHECK(strstr(got, "SECRET") == NULL);
    remove(entity);
    remove(secret);
  }
  /* The files have to go, because the rmdir at the end of main removes only an empty folder. */
  remove(late);
  remove(broken);
  OVUREUSE_destroyInterface(msg);
}

/* Renders two strings of the library's own resource file, one that takes seven variables and one
   that takes none. */
static void testLibraryMessages(void) {
  /* The values are all different, so a swapped or repeated placeholder would show in the rendered
     line. */
  static const char* const values[] = {"pkg", "2", "1", "0", "4294967295", "5", "6"};
  const char* res = pathOf(g_fixtures, "tavipmlib.ovures");
  taviOVUREUSE_Msg* msg = newMsg();
  taviOVUREUSE_MsgVar* vars = newVars();
  size_t i;
  for (i = 0; i < 7; ++i) vars->addAPI(vars, values[i]);
  CHECK_TEXT(render(msg, res, "PackageInstalledNewer", vars, "eng"),
             "PackageInstalledNewer: pkg 2 1 0 4294967295 5 6");
  /* The null list keeps the seven values in the message; a text without placeholders just ignores
     them. */
  CHECK_TEXT(render(msg, res, "CopyingFiles", NULL, "eng"), "CopyingFiles");
  OVUREUSE_destroyInterface(vars);
  OVUREUSE_destroyInterface(msg);
}

/* Fills a collection with six messages of mixed types, then checks its counts, its stored copies
   and its state after a clear. */
static void testCollection(void) {
  /* The last value, 3, belongs to none of the four counted types; it is there to show that such a
     message is stored but not counted. */
  static const taviOVUREUSE_Msg_eType types[] = {1, 2, 4, 8, 8, 3};
  const char* res = pathOf(g_fixtures, "messages.ovures");
  void* handle = NULL;
  taviOVUREUSE_MsgColl* coll;
  taviOVUREUSE_Msg* msg = newMsg();
  const taviOVUREUSE_Msg* stored = NULL;
  const taviOVUREUSE_Msg* again = NULL;
  /* The starting 9 differs from every expected result, so a count that was not written would be
     noticed. */
  uint64_t errors = 9, warnings = 9, infos = 9, successes = 9, count = 9;
  taviOVUREUSE_Msg_eType type = 0;
  char buffer[64];
  size_t i;

  CHECK(OVUREUSE_createInterface(taviOVUREUSE_cIntfMsgColl, &handle) == 0);
  coll = (taviOVUREUSE_MsgColl*)handle;
  CHECK(coll->getCountsAPI(coll, &errors, &warnings, &infos, &successes) == 0);
  CHECK(errors == 0 && warnings == 0 && infos == 0 && successes == 0);
  CHECK(coll->addMessageAPI(coll, NULL) == 60852);

  for (i = 0; i < sizeof types / sizeof types[0]; ++i) {
    /* One message object is set anew and added in each round, which is possible because the
       collection copies it. Only the first uses "Plain", so index 0 can be told from the rest by
       its text. */
    CHECK(msg->setMessageAPI(msg, res, i == 0 ? "Plain" : "Long", NULL, types[i], i, "f") == 0);
    CHECK(coll->addMessageAPI(coll, msg) == 0);
  }
  /* The collection keeps copies: the original may change or go. */
  CHECK(msg->setMessageAPI(msg, res, "Dup", NULL, 4, 0, NULL) == 0);
  CHECK(OVUREUSE_destroyInterface(msg) == 0);

  CHECK(coll->getNoOfMessagesAPI(coll, &count) == 0 && count == 6);
  CHECK(coll->getNoOfMessagesAPI(coll, NULL) == 60852);
  CHECK(coll->getCountsAPI(coll, &errors, &warnings, &infos, &successes) == 0);
  /* The four counts add up to 5 of the 6 messages. Type 8 was added twice and gives the 2
     successes; type 3 appears in no count. */
  CHECK(errors == 1 && warnings == 1 && infos == 1 && successes == 2);
  /* Any value the call would not produce will do here: 77 must survive, as the null pointer leaves
     that count out. */
  warnings = 77;
  CHECK(coll->getCountsAPI(coll, &errors, NULL, &infos, &successes) == 0);
  CHECK(errors == 1 && warnings == 77 && infos == 1 && successes == 2);

  CHECK(coll->getMessageAPI(coll, 0, &stored) == 0 && stored != NULL);
  /* The same index gives the same pointer, so the collection hands out its own element and no
     fresh copy. The test therefore does not destroy stored messages, and must not use them after
     the clear. */
  CHECK(coll->getMessageAPI(coll, 0, &again) == 0 && again == stored);
  CHECK(kindOf((void*)stored) == taviOVUREUSE_cIntfMsg);
  CHECK(stored->getTypeAPI(stored, &type) == 0 && type == 1);
  /* The text can still be rendered, and in another language, after the original message was
     changed to "Dup" and destroyed. */
  CHECK(stored->getMessageAPI(stored, "deu", buffer, sizeof buffer) == 0);
  CHECK_TEXT(buffer, "Hallo Welt");
  CHECK(coll->getMessageAPI(coll, 5, &stored) == 0);
  CHECK(stored->getTypeAPI(stored, &type) == 0 && type == 3);
  CHECK(coll->getMessageAPI(coll, 6, &stored) == 60852);

  /* Clearing empties the collection but keeps the handle usable: the count is 0 and index 0 is now
     past the end. */
  CHECK(coll->clearAPI(coll) == 0);
  CHECK(coll->getNoOfMessagesAPI(coll, &count) == 0 && count == 0);
  CHECK(coll->getMessageAPI(coll, 0, &stored) == 60852);
  CHECK(OVUREUSE_destroyInterface(coll) == 0);
}

/* The handle is shared by the whole process and outlives a destroy, so callers do not have to give
   it back. */
static taviOVUREUSE_SyslogIf* sysLog(void) {
  void* handle = NULL;
  CHECK(OVUREUSE_createInterface(taviOVUREUSE_cIntfSysLog, &handle) == 0 && handle != NULL);
  return (taviOVUREUSE_SyslogIf*)handle;
}

/* Reads entry index of a result: its text in the query's language. */
static const char* logText(const taviOVUREUSE_SyslogResult* result, uint64_t index,
                           taviOVUREUSE_Msg_eType* type) {
  int64_t time = 0;
  const char* server = NULL;
  const char* appl = NULL;
  /* An empty text instead of null keeps CHECK_TEXT working when the call below fails. */
  const char* text = "";
  CHECK(result->getMessageAPI(result, index, &time, &server, &appl, &text, type) == 0);
  CHECK(time > 0);
  return text;
}

/* Writes two entries, reads them back newest first in the stored English
 * and rendered anew in German, and checks the result's edges. */
static void testSystemLog(void) {
  taviOVUREUSE_SyslogIf* log = sysLog();
  taviOVUREUSE_SyslogWriter* writer = NULL;
  taviOVUREUSE_SyslogReader* reader = NULL;
  taviOVUREUSE_SyslogResult* result = NULL;
  taviOVUREUSE_MsgVar* vars = newVars();
  taviOVUREUSE_Msg_eType type = 0;
  const char* res = pathOf(g_fixtures, "messages.ovures");
  const char* path = pathOf(g_tmpDir, "sys.log");
  uint64_t count = 0;
  const char* s = NULL;
  int64_t t = 0;
  const char* languages[] = {"eng", "deu"};
  const char* plain[] = {"Hello world", "Hallo Welt"};
  int i;

  /* A reader needs an existing log: before the writer has created the file, the call fails and
     leaves the pointer null. */
  CHECK(log->createReaderAPI(log, path, &reader) == 60857 && reader == NULL);
  CHECK(log->createWriterAPI(log, NULL, &writer) == 50010 && writer == NULL);
  CHECK(log->createWriterAPI(log, path, &writer) == 0 && writer != NULL);
  CHECK(vars->addAPI(vars, "1") == 0 && vars->addAPI(vars, "2") == 0);
  CHECK(writer->addMessageAPI(writer, "srv", "app", res, "Vars", vars, taviOVUREUSE_Msg_cError) == 0);
  CHECK(writer->addMessageAPI(writer, "srv", "app", res, "Plain", NULL, taviOVUREUSE_Msg_cInfo) == 0);
  /* A message whose string cannot be found is refused and leaves no entry, so the queries below
     still count 2. */
  CHECK(writer->addMessageAPI(writer, "srv", "app", res, "NoSuchString", NULL, 1) == 60864);
  /* The writer and the variables are gone before the reader opens the file, so what is read back
     comes from the log and the resource file. */
  CHECK(log->destroyWriterAPI(log, writer) == 0);
  CHECK(OVUREUSE_destroyInterface(vars) == 0);

  CHECK(log->createReaderAPI(log, path, &reader) == 0 && reader != NULL);
  for (i = 0; i < 2; ++i) {
    /* Set back to null in each round, so that a failed query skips the rest and does not reuse a
       released result. */
    result = NULL;
    CHECK(reader->queryMessagesAPI(reader, languages[i], "srv", NULL, 15, 10, 0, &result) == 0);
    if (result == NULL) continue;
    CHECK(result->getNoOfMessagesAPI(result, &count) == 0 && count == 2);
    CHECK(result->getNoOfEntriesAPI(result, &count) == 0 && count == 2);
    /* Index 0 is the entry written last, "Plain", which exists in both languages. */
    CHECK_TEXT(logText(result, 0, &type), plain[i]);
    CHECK(type == taviOVUREUSE_Msg_cInfo);
    CHECK_TEXT(logText(result, 1, &type), "a=1 b=2"); /* no German text: English anew */
    CHECK(type == taviOVUREUSE_Msg_cError);
    /* Two entries make index 2 the first one past the end. The outputs are of no interest here, so
       s can serve for three of them. */
    CHECK(result->getMessageAPI(result, 2, &t, &s, &s, &s, &type) == 50010);
    /* Each result is handed back before the next query and before its reader is destroyed;
       logText's pointers are not used after this. */
    CHECK(reader->releaseResultAPI(reader, result) == 0);
  }
  CHECK(reader->releaseResultAPI(reader, NULL) == 0);
  CHECK(log->destroyReaderAPI(log, reader) == 0);
  unlink(path);
}

/* An empty TMPDIR counts as unset. mkdtemp replaces the X's in g_tmpDir itself, so afterwards it
   holds the real name of a new folder. */
static int makeTmpDir(void) {
  const char* base = getenv("TMPDIR");
  snprintf(g_tmpDir, sizeof g_tmpDir, "%s/ovureuse_XXXXXX", base && *base ? base : "/tmp");
  return mkdtemp(g_tmpDir) != NULL;
}

/* Gives 2 when the tests could not start, which keeps a wrong call or a missing folder apart from
   the 1 of a failed check. Both folders must be set before the first test runs. */
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FIXTURE_DIR\n", argv[0]);
    return 2;
  }
  snprintf(g_fixtures, sizeof g_fixtures, "%s", argv[1]);
  if (!makeTmpDir()) {
    perror("mkdtemp");
    return 2;
  }
  testInterfaceKinds();
  testVariableList();
  testMessageFields();
  testRendering();
  testBuffers();
  testResourceFiles();
  testLibraryMessages();
  testCollection();
  testSystemLog();
  /* Works only on an empty folder, so each test removes the files it has written. */
  rmdir(g_tmpDir);
  printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
