/*
 * Checks the package configuration as it lives in memory: the vector that finds its elements by
 * id, the single element classes, and pmPackageConf, which holds them together with a CRC index
 * over its files. Small helpers build parameters and flatten containers into plain vectors, so
 * that order, count and content are compared in one expectation. The copy tests start from
 * fullConf and compare through expectSameModel, which leaves out files and CRC index; a full copy
 * takes these over while initFrom does not, so each test checks them itself. No state is shared
 * between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "packageconf.h"
#include "pal/vectorindex.h"

using tavi::pal::palLanguTexts;
using tavi::pal::vectorIndex;

namespace {

// Stores the same string as short and as long text, so a check of either can use the one value.
palLanguTexts texts(const char* eng) {
  palLanguTexts t;
  t.setText("eng", eng);
  t.setLongText("eng", eng);
  return t;
}

// Id, value and text vary, the rest is fixed. A test that needs another type, step or modifiable
// flag has to call the constructor itself.
pmPackageConfParam param(const char* id, const char* value, const char* text = "") {
  return pmPackageConfParam(id, cPMLIB_PARAM_VALUE, pmPackageConfParam::cFIXED_NONE,
                            cPMLIB_STEP_INITIALPARAMS, value, true, texts(text));
}

// Lists the ids by position, not by lookup, so comparing the result checks order and count at
// once.
std::vector<std::string> ids(const vectorIndex<pmPackageConfParam>& v) {
  std::vector<std::string> out;
  for (size_t i = 0; i < v.size(); ++i) out.push_back(v[i].getId());
  return out;
}

// The CRC index as a sorted list, so two indexes compare entry for entry.
std::vector<std::pair<uint32_t, size_t>> entries(const pmPackageConf::tCrcIndex& idx) {
  // Pairs sort by CRC first and by position second, so two files with the same CRC also come out
  // in a fixed order, however the index iterates.
  std::vector<std::pair<uint32_t, size_t>> out(idx.begin(), idx.end());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// A replacement has to overwrite the element in its slot: a pointer from an earlier lookup stays
// valid and shows the new content, and the elements behind it do not move.
TEST(VectorIndex, ReplacingByIdKeepsPositionCountAndAddress) {
  vectorIndex<pmPackageConfParam> v;
  EXPECT_EQ(v.add(param("A", "1")), 0u);
  palLanguTexts old = texts("old");
  // The replacement has no German text. If the texts were merged instead of replaced, "de" would
  // still be among the languages at the end.
  old.setText("de", "alt");
  EXPECT_EQ(v.add(pmPackageConfParam("B", cPMLIB_PARAM_VALUE, pmPackageConfParam::cFIXED_NONE,
                                     cPMLIB_STEP_INITIALPARAMS, "2", true, old)),
            1u);
  EXPECT_EQ(v.add(param("C", "3")), 2u);
  // Taken after C was appended, so the test promises a stable address for replacements and nothing
  // about appends.
  const pmPackageConfParam* before = v.lookup("B");

  // Every field but the id differs from the first B, so a field forgotten in the replacement would
  // show its old value.
  pmPackageConfParam replacement("B", cPMLIB_PARAM_PORT, pmPackageConfParam::cFIXED_OSHOSTNAME,
                                 cPMLIB_STEP_FINALPARAMS, "9", false, texts("new"));
  EXPECT_EQ(v.add(replacement), 1u);
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(ids(v), (std::vector<std::string>{"A", "B", "C"}));
  ASSERT_EQ(v.lookup("B"), before);
  EXPECT_STREQ(before->getValue(), "9");
  EXPECT_EQ(before->getParamType(), cPMLIB_PARAM_PORT);
  EXPECT_EQ(before->getFixedValueType(), pmPackageConfParam::cFIXED_OSHOSTNAME);
  EXPECT_EQ(before->getStep(), cPMLIB_STEP_FINALPARAMS);
  EXPECT_FALSE(before->isModifyable());
  EXPECT_EQ(before->getLanguTexts().getText("eng"), "new");
  EXPECT_EQ(before->getLanguTexts().getLongText("eng"), "new");
  EXPECT_EQ(before->getLanguTexts().getLanguages().count("de"), 0u);
}

TEST(VectorIndex, IdsCompareAsExactBytes) {
  vectorIndex<pmPackageConfParam> v;
  v.add(param("BIN", "upper"));
  v.add(param("bin", "lower"));
  v.add(param("", "empty"));
  v.add(param(nullptr, "null id is the empty id"));
  // Four adds leave three elements: the null id is stored as the empty one and replaces the
  // element added just before it.
  EXPECT_EQ(v.size(), 3u);
  EXPECT_STREQ(v.lookup("BIN")->getValue(), "upper");
  EXPECT_STREQ(v.lookup("bin")->getValue(), "lower");
  EXPECT_STREQ(v.lookup("")->getValue(), "null id is the empty id");
  EXPECT_EQ(v.lookup("Bin"), nullptr);
  EXPECT_EQ(v.lookup("BIN "), nullptr);
  // Lookup is stricter than add: a null id finds nothing, even though an element with the empty id
  // is there.
  EXPECT_EQ(v.lookup(nullptr), nullptr);
}

TEST(VectorIndex, CopiesAreDeepAndSelfAssignmentKeepsEverything) {
  vectorIndex<pmPackageConfParam> v;
  v.add(param("x", "1"));
  v.add(param("y", "2"));

  vectorIndex<pmPackageConfParam> copy(v);
  copy.add(param("x", "changed"));
  EXPECT_STREQ(v.lookup("x")->getValue(), "1");
  EXPECT_EQ(copy.lookup("y"), &copy[1]);  // the copy's index leads into the copy

  vectorIndex<pmPackageConfParam> assigned;
  // Gives the target an element of its own, which must vanish from the positions and from the id
  // index alike.
  assigned.add(param("z", "gone"));
  assigned = v;
  EXPECT_EQ(ids(assigned), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(assigned.lookup("z"), nullptr);

  vectorIndex<pmPackageConfParam>& alias = v;
  // An assignment that emptied its target before copying would lose both elements here.
  v = alias;
  EXPECT_EQ(ids(v), (std::vector<std::string>{"x", "y"}));
  EXPECT_STREQ(v.lookup("y")->getValue(), "2");

  v.clear();
  EXPECT_EQ(v.size(), 0u);
  EXPECT_EQ(v.lookup("x"), nullptr);
  // y was at position 1 before the clear. Getting 0 shows that the id index was emptied with the
  // elements and did not hand back the old position.
  EXPECT_EQ(v.add(param("y", "again")), 0u);
}

// Null is a legal argument for the texts of each constructor used here, and the getters turn it
// into an empty string, so their results can be compared without a null check.
TEST(PackageConfElements, NullTextsGiveEmptyFields) {
  pmPackageConfParam p(nullptr, cPMLIB_PARAM_DIR, pmPackageConfParam::cFIXED_OSDATADIR,
                       cPMLIB_STEP_NONE, nullptr, false, palLanguTexts());
  EXPECT_STREQ(p.getId(), "");
  EXPECT_STREQ(p.getValue(), "");
  EXPECT_EQ(p.getLanguTexts().getText("eng"), "");

  pmPackageConfDir d(nullptr, nullptr, pmPackageConfDir::cPARENT_DIR, nullptr);
  EXPECT_STREQ(d.getId(), "");
  EXPECT_STREQ(d.getParentValue(), "");
  EXPECT_STREQ(d.getDir(), "");

  pmPackageConfFile f(nullptr, nullptr, 1, 2, nullptr);
  EXPECT_STREQ(f.getId(), "");
  EXPECT_STREQ(f.getStorageRef(), "");

  pmPackageConfExecParam e(nullptr, nullptr, pmPackageConfExecParam::cTYPE_PARAM, nullptr,
                           nullptr);
  EXPECT_STREQ(e.getCmd(), "");
  EXPECT_STREQ(e.getOpt(), "");
  EXPECT_STREQ(e.getValue(), "");
  EXPECT_STREQ(e.getAppend(), "");
  EXPECT_EQ(e.getType(), pmPackageConfExecParam::cTYPE_PARAM);
}

// Target and source are joined with one separator where they meet. "BIN" and "tool" get a slash
// put between them, "BIN" and "/tool" need none, and "BIN/" and "/tool" give up one of their two.
// A backslash at the end of the target counts as a separator too. Slashes the source brings along
// are kept, so "//tool" gives "BIN//tool". If either side is empty or null, the id is the other
// side alone.
TEST(PackageConfElements, FileIdJoinsTargetDirAndSource) {
  struct Case {
    const char* target;
    const char* source;
    const char* id;
  } cases[] = {{"BIN", "/tool", "BIN/tool"}, {"BIN", "tool", "BIN/tool"},
               {"BIN/", "/tool", "BIN/tool"}, {"BIN\\", "tool", "BIN\\tool"},
               {"BIN", "//tool", "BIN//tool"}, {"", "/tool", "/tool"},
               {nullptr, "sub/tool", "sub/tool"}, {"BIN", "", "BIN"}};
  for (const Case& c : cases) {
    // The constructor takes the source before the target, the reverse of their order in the id.
    // The CRC needs all 32 bits and the size needs more than 32, so storing either in a narrower
    // or signed type would change it.
    pmPackageConfFile f(c.source, c.target, 0xDEADBEEF, 1LL << 40, "ref");
    EXPECT_STREQ(f.getId(), c.id) << c.target << " + " << c.source;
    EXPECT_STREQ(f.getSource(), c.source);
    EXPECT_EQ(f.getCRC(), 0xDEADBEEFu);
    EXPECT_EQ(f.getFileSize(), 1LL << 40);
    EXPECT_STREQ(f.getStorageRef(), "ref");
  }
}

TEST(PackageConfElements, DependencyCopiesKeepTheirVersion) {
  // 4294967295 is the largest 32-bit unsigned value; the copies must keep it as it is.
  pmPackageConfDep dep(pmPackageConfDep::cDEP_INSTALLER, "tavipm", 4294967295u, 2, 3);
  pmPackageConfDep copy(dep);
  // Type, id and numbers all differ from dep, so the assignment has to replace each of them.
  pmPackageConfDep assigned(pmPackageConfDep::cDEP_PACKAGE, "other", 0, 0, 0);
  assigned = dep;
  for (const pmPackageConfDep* d : {&copy, &assigned}) {
    unsigned v = 0, r = 0, b = 0;
    EXPECT_TRUE(d->getVersion(&v, &r, &b));
    EXPECT_EQ(v, 4294967295u);
    EXPECT_EQ(r, 2u);
    EXPECT_EQ(b, 3u);
    EXPECT_EQ(d->getType(), pmPackageConfDep::cDEP_INSTALLER);
    EXPECT_STREQ(d->getId(), "tavipm");
  }
  unsigned r = 0;
  EXPECT_TRUE(dep.getVersion(nullptr, &r, nullptr));  // null pointers are skipped
  EXPECT_EQ(r, 2u);
}

TEST(PackageConf, IdentityAndPackageName) {
  pmPackageConf conf;
  EXPECT_STREQ(conf.getPackageName(), "");
  EXPECT_EQ(conf.getVersion() + conf.getRelease() + conf.getBuild(), 0u);
  EXPECT_EQ(conf.getParams().size() + conf.getNoOfDirs() + conf.getNoOfFiles() +
                conf.getNoOfDeps() + conf.getCrcIdx().size(),
            0u);

  EXPECT_TRUE(conf.setProduct("tool", "LIN64", "RELEASE", 1, 2, 345));
  // The third text stands before the platform in the name, though it is passed after it: "tool",
  // "LIN64", "RELEASE" become tool_RELEASE_LIN64.
  EXPECT_STREQ(conf.getPackageName(), "tool_RELEASE_LIN64_V1R2B345");
  EXPECT_STREQ(conf.getProductName(), "tool");
  EXPECT_STREQ(conf.getPlatform(), "LIN64");

  // Null texts keep what is stored; the numbers are always taken.
  EXPECT_TRUE(conf.setProduct(nullptr, nullptr, nullptr, 4294967295u, 0, 10));
  EXPECT_STREQ(conf.getPackageName(), "tool_RELEASE_LIN64_V4294967295R0B10");
  EXPECT_EQ(conf.getVersion(), 4294967295u);
  EXPECT_EQ(conf.getRelease(), 0u);
  EXPECT_EQ(conf.getBuild(), 10u);

  // An empty text is a value, unlike null: it replaces "tool" and "RELEASE". The underscores stay,
  // so two empty parts in front of LIN32 give "__LIN32".
  EXPECT_TRUE(conf.setProduct("", "LIN32", "", 7, 8, 9));
  EXPECT_STREQ(conf.getPackageName(), "__LIN32_V7R8B9");
  EXPECT_STREQ(conf.getProductName(), "");
}

TEST(PackageConf, LookupDirIsExactAndFollowsNoParent) {
  pmPackageConf conf;
  conf.addDir(pmPackageConfDir("BIN", "INSTDIR", pmPackageConfDir::cPARENT_PARAM, "bin"));
  conf.addDir(pmPackageConfDir("bin", "BIN", pmPackageConfDir::cPARENT_DIR, "lower"));
  EXPECT_EQ(conf.getNoOfDirs(), 2u);
  EXPECT_EQ(conf.lookupDir("BIN"), conf.getDir(0));
  EXPECT_EQ(conf.lookupDir("bin"), conf.getDir(1));
  EXPECT_STREQ(conf.lookupDir("bin")->getParentValue(), "BIN");
  EXPECT_EQ(conf.lookupDir("Bin"), nullptr);
  // INSTDIR occurs as the parent value of BIN, but it is not the id of a directory, so it is not
  // found.
  EXPECT_EQ(conf.lookupDir("INSTDIR"), nullptr);
  EXPECT_EQ(conf.lookupDir(nullptr), nullptr);
}

// The result starts with the id of the topmost directory, not with a real path. A hangs on a
// parameter, which ends the chain, so its own text "ignored" and the value /opt/tool do not
// appear. B adds "/sub" to "A", and C adds "/x/y" without doubling the slash. A failure further up
// reaches the children: F fails since the parent of D is unknown.
TEST(PackageConf, EvalPackageDirFollowsChainsAndFailsOnUnknownParents) {
  pmPackageConf conf;
  conf.addParam(param("INSTDIR", "/opt/tool"));
  conf.addDir(pmPackageConfDir("A", "INSTDIR", pmPackageConfDir::cPARENT_PARAM, "ignored"));
  conf.addDir(pmPackageConfDir("B", "A", pmPackageConfDir::cPARENT_DIR, "sub"));
  conf.addDir(pmPackageConfDir("C", "B", pmPackageConfDir::cPARENT_DIR, "/x/y"));
  conf.addDir(pmPackageConfDir("D", "nope", pmPackageConfDir::cPARENT_DIR, "d"));
  conf.addDir(pmPackageConfDir("E", "INSTDIR", pmPackageConfDir::cPARENT_DIR, "e"));
  conf.addDir(pmPackageConfDir("F", "D", pmPackageConfDir::cPARENT_DIR, "f"));
  // Cycles must end; they fail like an unknown parent.
  conf.addDir(pmPackageConfDir("G", "H", pmPackageConfDir::cPARENT_DIR, "g"));
  conf.addDir(pmPackageConfDir("H", "G", pmPackageConfDir::cPARENT_DIR, "h"));
  conf.addDir(pmPackageConfDir("I", "I", pmPackageConfDir::cPARENT_DIR, "i"));
  // A parent type that is neither directory nor parameter gives 0 and leaves the output alone, so
  // 0 by itself does not say that a path was written.
  conf.addDir(pmPackageConfDir("J", "A", static_cast<pmPackageConfDir::eParentValueType>(7), "j"));

  struct Case {
    const char* id;
    unsigned rc;
    const char* out;
  } cases[] = {{"A", 0, "A"},
               {"B", 0, "A/sub"},
               {"C", 0, "A/sub/x/y"},
               {"D", 0xFFFFFFFF, "untouched"},
               {"E", 0xFFFFFFFF, "untouched"},  // a parameter is no directory
               {"F", 0xFFFFFFFF, "untouched"},
               {"G", 0xFFFFFFFF, "untouched"},
               {"I", 0xFFFFFFFF, "untouched"},
               {"J", 0, "untouched"},
               {"a", 0xFFFFFFFF, "untouched"},
               {nullptr, 0xFFFFFFFF, "untouched"}};
  for (const Case& c : cases) {
    // Filled anew for each case, so that an output left alone can be told from one that was set to
    // an empty string.
    std::string out = "untouched";
    EXPECT_EQ(conf.evalPackageDir(c.id, out), c.rc) << (c.id ? c.id : "(null)");
    EXPECT_EQ(out, c.out) << (c.id ? c.id : "(null)");
  }
}

TEST(PackageConf, CrcIndexFindsEveryFileOfOneCrc) {
  pmPackageConf conf;
  EXPECT_EQ(conf.addFile(pmPackageConfFile("a", "BIN", 0x1234, 10, nullptr)), 0u);
  EXPECT_EQ(conf.addFile(pmPackageConfFile("b", "BIN", 0x9999, 20, nullptr)), 1u);
  // The source is "a" again, but the target differs, so the id is LIB/a and the file gets a
  // position of its own.
  EXPECT_EQ(conf.addFile(pmPackageConfFile("a", "LIB", 0x1234, 10, "a")), 2u);
  auto range = conf.getCrcIdx().equal_range(0x1234);
  std::vector<size_t> found;
  // The index maps a CRC to positions in the file list, the same numbers that addFile returns and
  // getFile takes.
  for (auto it = range.first; it != range.second; ++it) found.push_back(it->second);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<size_t>{0, 2}));
  EXPECT_STREQ(conf.getFile(2)->getId(), "LIB/a");

  // Replacing a file keeps its position and records the new CRC.
  EXPECT_EQ(conf.addFile(pmPackageConfFile("b", "BIN", 0x5555, 30, nullptr)), 1u);
  EXPECT_EQ(conf.getNoOfFiles(), 3u);
  EXPECT_EQ(conf.getFile(1)->getFileSize(), 30);
  ASSERT_EQ(conf.getCrcIdx().count(0x5555), 1u);
  EXPECT_EQ(conf.getCrcIdx().find(0x5555)->second, 1u);
}

namespace {

// A configuration with one of everything, and files of its own.
pmPackageConf fullConf() {
  // Also the source of the copy tests, so each kind of entry must stay filled: expectSameModel
  // reads the first entry of the update, repair and remove lists.
  pmPackageConf conf;
  conf.setProduct("tool", "LIN64", "RELEASE", 1, 2, 3);
  conf.addParam(param("INSTDIR", "/opt/tool", "Install dir"));
  conf.addDir(pmPackageConfDir("BIN", "INSTDIR", pmPackageConfDir::cPARENT_PARAM, "bin"));
  conf.addDep(pmPackageConfDep(pmPackageConfDep::cDEP_INSTALLER, "tavipm", 0, 8, 4057));
  conf.addFile(pmPackageConfFile("run", "BIN", 0xAAAA, 5, nullptr));
  conf.addFile(pmPackageConfFile("run", "BIN", 0xBBBB, 6, nullptr));  // replaced: two entries
  // Same CRC as the first version of run, whose entry stays in the index. 0xAAAA therefore leads
  // to positions 0 and 1, although the file at 0 now has 0xBBBB; code that looks up a CRC has to
  // expect such an entry.
  conf.addFile(pmPackageConfFile("lib", "BIN", 0xAAAA, 7, "run"));
  conf.setInstallExecs({pmPackageConfExec("BIN", "setup", cPMLIB_STEP_POSTCOPY, "3")});
  conf.setUpdateExecs({pmPackageConfExec("BIN", "upd", cPMLIB_STEP_BEFORECOPY, nullptr)});
  conf.setRepairExecs({pmPackageConfExec("BIN", "fix", cPMLIB_STEP_FINALPARAMS, nullptr)});
  conf.setRemoveExecs({pmPackageConfExec("BIN", "rm", cPMLIB_STEP_BEFORECOPY, nullptr)});
  return conf;
}

// Compares ids and counts, not all fields, and no files. Update, repair and remove lists must not
// be empty on either side, since at(0) throws on an empty one.
void expectSameModel(const pmPackageConf& a, const pmPackageConf& b) {
  EXPECT_STREQ(a.getPackageName(), b.getPackageName());
  EXPECT_EQ(ids(a.getParams()), ids(b.getParams()));
  // Stops this function if the counts differ, as the loop uses the count of a to index into b.
  ASSERT_EQ(a.getNoOfDirs(), b.getNoOfDirs());
  for (size_t i = 0; i < a.getNoOfDirs(); ++i)
    EXPECT_STREQ(a.getDir(i)->getId(), b.getDir(i)->getId());
  ASSERT_EQ(a.getNoOfDeps(), b.getNoOfDeps());
  for (size_t i = 0; i < a.getNoOfDeps(); ++i)
    EXPECT_STREQ(a.getDep(i)->getId(), b.getDep(i)->getId());
  EXPECT_EQ(a.getInstallExecs().size(), b.getInstallExecs().size());
  EXPECT_STREQ(a.getUpdateExecs().at(0).getId(), b.getUpdateExecs().at(0).getId());
  EXPECT_STREQ(a.getRepairExecs().at(0).getId(), b.getRepairExecs().at(0).getId());
  EXPECT_STREQ(a.getRemoveExecs().at(0).getId(), b.getRemoveExecs().at(0).getId());
}

}  // namespace

TEST(PackageConf, CopiesKeepFilesAndTheCrcIndexEntryForEntry) {
  pmPackageConf src = fullConf();
  // Two files but three entries, as the replaced one left two. A copy that built its index anew
  // from the files would come to two entries and fail the comparison below.
  ASSERT_EQ(src.getCrcIdx().size(), 3u);

  pmPackageConf copy(src);
  pmPackageConf assigned;
  // Content the assignment has to remove, in the files and their index as well as in the
  // parameters.
  assigned.addFile(pmPackageConfFile("stale", "X", 0x1, 1, nullptr));
  assigned.addParam(param("STALE", ""));
  assigned = src;

  for (const pmPackageConf* c : {&copy, &assigned}) {
    expectSameModel(*c, src);
    EXPECT_EQ(entries(c->getCrcIdx()), entries(src.getCrcIdx()));
    ASSERT_EQ(c->getNoOfFiles(), 2u);
    EXPECT_STREQ(c->getFile(0)->getId(), "BIN/run");
    EXPECT_EQ(c->getFile(0)->getCRC(), 0xBBBBu);
    EXPECT_EQ(c->getParams().lookup("STALE"), nullptr);
  }
  // Deep: changing the copy leaves the source alone.
  copy.addParam(param("INSTDIR", "/elsewhere"));
  EXPECT_STREQ(src.getParams().lookup("INSTDIR")->getValue(), "/opt/tool");

  pmPackageConf& alias = src;
  src = alias;
  // The INSTDIR values of src and copy differ by now; this still passes because parameters are
  // compared by id alone.
  expectSameModel(src, copy);
  EXPECT_EQ(src.getNoOfFiles(), 2u);
  EXPECT_EQ(entries(src.getCrcIdx()), entries(copy.getCrcIdx()));
}

TEST(PackageConf, InitFromKeepsTheTargetsFiles) {
  pmPackageConf src = fullConf();
  pmPackageConf target;
  target.setProduct("old", "LIN32", "DEBUG", 9, 9, 9);
  target.addParam(param("OLDPARAM", "x"));
  target.addFile(pmPackageConfFile("mine", "ETC", 0x7777, 1, nullptr));
  // Taken before initFrom, as src brings three index entries of its own that must not get into the
  // target.
  const auto crcBefore = entries(target.getCrcIdx());

  EXPECT_TRUE(target.initFrom(src));
  expectSameModel(target, src);
  EXPECT_EQ(target.getParams().lookup("OLDPARAM"), nullptr);  // cleared, not merged
  EXPECT_EQ(target.getVersion(), 1u);
  ASSERT_EQ(target.getNoOfFiles(), 1u);
  EXPECT_STREQ(target.getFile(0)->getId(), "ETC/mine");
  EXPECT_EQ(entries(target.getCrcIdx()), crcBefore);

  // The package name is copied as it stands, not rebuilt.
  pmPackageConf unnamed;
  // A new configuration has an empty name. Building it from the empty parts would give
  // "___V0R0B0". expectSameModel cannot be used here, as the action lists are empty.
  target.initFrom(unnamed);
  EXPECT_STREQ(target.getPackageName(), "");
  EXPECT_EQ(target.getNoOfFiles(), 1u);
}
