/*
 * Checks how a package configuration is written to XML and read back. The tests write into
 * temporary folders or read fixtures below tests/data/packagefiles, then compare the result field
 * by field through expectSameConf, byte for byte with a stored file, or through xmllint as a
 * second reader. The program xmllint must therefore be on the path. fullConf and awkwardConf
 * supply the content, the second adding texts that are hard to carry in XML. Failure tests also
 * look at what stays behind: the configuration passed in, the file written before, and the listing
 * of the folder.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <locale>
#include <set>
#include <string>
#include <vector>

#include "packageconf.h"
#include "testutil.h"

using tavi::pal::palLanguTexts;
using tavitest::TempDir;

namespace {

// Returned for a missing root, a refused or missing include and a text that cannot be written. A
// write into a folder that does not exist returns the errno value instead, so tests compare with
// this constant only where no system error is expected.
const unsigned kFailed = 0xFFFFFFFFu;
const std::string kData = std::string(TAVI_SOURCE_DIR) + "/tests/data/packagefiles/";

int xmllintStatus(const std::string& path) {
  // Starts at a value other than 0, so a status that was never set does not pass for a well-formed
  // file.
  int status = -1;
  tavitest::run("xmllint --noout '" + path + "' 2>&1", &status);
  return status;
}

// The value of an XPath expression as xmllint reads the file.
std::string xpath(const std::string& path, const std::string& expr) {
  // The shell sees the expression in double quotes and the path in single ones. Literals inside an
  // expression therefore need single quotes, and neither may contain its own kind of quote. Error
  // output is dropped, so a failed query looks like an empty value.
  std::string out = tavitest::run("xmllint --xpath \"" + expr + "\" '" + path + "' 2>/dev/null");
  // Removes the one line end that xmllint adds and no more, so line ends that belong to the value
  // are kept.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// All four strings differ, so mixing up the languages, or short and long text, shows in a
// comparison.
palLanguTexts texts(const char* eng, const char* de) {
  palLanguTexts t;
  t.setText("eng", eng);
  t.setText("de", de);
  t.setLongText("eng", (std::string(eng) + " long").c_str());
  t.setLongText("de", (std::string(de) + " lang").c_str());
  return t;
}

// Gives each action one parameter of each type, with command, option, value and append filled in
// different combinations, so a swapped or dropped attribute is noticed. An empty ignore text means
// that no codes are ignored.
pmPackageConfExec action(const char* file, pmLibPackageStep step, const char* ignore) {
  pmPackageConfExec exec("BIN", file, step, ignore);
  exec.add(pmPackageConfExecParam("--run", "", pmPackageConfExecParam::cTYPE_VALUE, "", ""));
  exec.add(pmPackageConfExecParam("", "-d", pmPackageConfExecParam::cTYPE_DIR, "LIB", "/etc"));
  exec.add(pmPackageConfExecParam("", "--port", pmPackageConfExecParam::cTYPE_PARAM, "PORT", ""));
  exec.getLanguTexts() = texts(file, "Programm");
  return exec;
}

// Every kind of entry, every step and keyword the format carries.
pmPackageConf fullConf() {
  pmPackageConf c;
  c.setProduct("tool", "LIN64", "RELEASE", 3, 14, 159);
  c.addDep(pmPackageConfDep(pmPackageConfDep::cDEP_INSTALLER, "tavipm", 2, 0, 7));
  c.addDep(pmPackageConfDep(pmPackageConfDep::cDEP_PACKAGE, "libfoo", 1, 2, 3));
  c.addParam(pmPackageConfParam("INSTALLDIR", cPMLIB_PARAM_DIR,
                                pmPackageConfParam::cFIXED_OSPROGRAMDIR,
                                cPMLIB_STEP_INITIALPARAMS, "/opt/tool", true,
                                texts("Folder", "Ordner")));
  c.addParam(pmPackageConfParam("PORT", cPMLIB_PARAM_PORT, pmPackageConfParam::cFIXED_NONE,
                                cPMLIB_STEP_POSTCOPY, "8080", false, palLanguTexts()));
  c.addParam(pmPackageConfParam("HOST", cPMLIB_PARAM_VALUE,
                                pmPackageConfParam::cFIXED_OSHOSTNAME, cPMLIB_STEP_BEFORECOPY,
                                "", false, texts("Host", "Rechner")));
  c.addParam(pmPackageConfParam("DATA", cPMLIB_PARAM_DIR, pmPackageConfParam::cFIXED_OSDATADIR,
                                cPMLIB_STEP_COPYFILES, "d", true, palLanguTexts()));
  c.addParam(pmPackageConfParam("DOMAIN", cPMLIB_PARAM_VALUE,
                                pmPackageConfParam::cFIXED_OSDOMAIN, cPMLIB_STEP_INITIALPARAMS,
                                "example.org", true, palLanguTexts()));
  c.addDir(pmPackageConfDir("BIN", "INSTALLDIR", pmPackageConfDir::cPARENT_PARAM, "bin"));
  c.addDir(pmPackageConfDir("LIB", "BIN", pmPackageConfDir::cPARENT_DIR, "../lib"));
  // The CRC is the largest 32-bit value, and the size is above 4294967296, so it does not fit into
  // 32 bits. The next file has the same two numbers and names this one's source as its storage
  // reference.
  c.addFile(pmPackageConfFile("bin/tool", "BIN", 0xFFFFFFFFu, 5000000000LL, nullptr));
  c.addFile(pmPackageConfFile("lib/copy", "LIB", 0xFFFFFFFFu, 5000000000LL, "bin/tool"));
  // Zero for CRC and size and an empty reference must come back as they are.
  c.addFile(pmPackageConfFile("empty", "LIB", 0, 0, ""));
  // The repeated 3 is deliberate: ignore codes are compared as text, so order and duplicates have
  // to survive.
  c.setInstallExecs({action("pre", cPMLIB_STEP_BEFORECOPY, "3,7,3"),
                     action("post", cPMLIB_STEP_POSTCOPY, ""),
                     action("final", cPMLIB_STEP_FINALPARAMS, "1")});
  c.setUpdateExecs({action("init", cPMLIB_STEP_INITIALPARAMS, ""),
                    action("copy", cPMLIB_STEP_COPYFILES, "2")});
  c.setRepairExecs({action("none", cPMLIB_STEP_NONE, "")});
  c.setRemoveExecs({action("rm", cPMLIB_STEP_BEFORECOPY, "9,8")});
  return c;
}

// Texts of every kind the format must carry: markup characters, white space
// of each sort, multi-byte UTF-8, leading and trailing blanks, empty ones.
std::vector<std::string> awkwardTexts() {
  // All printable ASCII characters from blank to tilde, which takes in the ampersand, angle
  // brackets and both quotes. 0x7f is left to an entry of its own.
  std::string ascii;
  for (int c = 0x20; c < 0x7f; ++c) ascii += static_cast<char>(c);
  // An XML parser turns a bare carriage return into a line feed, and tabs and line ends in
  // attributes into blanks, so these must be written as character references to come back
  // unchanged. "]]>" may not stand unescaped in element text. The last entry has characters of
  // two, three and four bytes.
  return {ascii,      "tab\there",     "nl\nhere", "cr\rhere", "crlf\r\nx",
          "del\x7fx", "]]>",           "  lead and trail  ",  "",
          "utf8 \xc3\xa4 \xe2\x82\xac \xf0\x9d\x84\x9e \xc2\x85 \xee\x80\x80 \xef\xbf\xbd"};
}

// fullConf with those texts in files, folders, values and language texts.
pmPackageConf awkwardConf() {
  pmPackageConf c = fullConf();
  // Folders are added here only after this call, as in the test for unwritable texts below.
  c.recordFolders();
  const std::vector<std::string> all = awkwardTexts();
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string& v = all[i];
    // The number makes each source different, also for the empty text, so no file replaces
    // another. Size -1 checks that a negative number is carried too.
    c.addFile(pmPackageConfFile((v + std::to_string(i)).c_str(), v.c_str(), 7, -1, v.c_str()));
    c.addFolder(v + std::to_string(i));
    // The short text goes under a language key of its own, the long text under "de", so each
    // parameter has languages with only one of the two kinds.
    palLanguTexts t;
    t.setText(("l" + std::to_string(i)).c_str(), v.c_str());
    t.setLongText("de", v.c_str());
    c.addParam(pmPackageConfParam(("P" + std::to_string(i)).c_str(), cPMLIB_PARAM_VALUE,
                                  pmPackageConfParam::cFIXED_NONE, cPMLIB_STEP_INITIALPARAMS,
                                  v.c_str(), true, t));
  }
  return c;
}

void expectSameExecs(const pmPackageConf::tExecList& a, const pmPackageConf::tExecList& b,
                     const char* list) {
  // An ASSERT leaves only this function; the calling test goes on with its next check. Here it
  // keeps the loop from reading past the end of the shorter list.
  ASSERT_EQ(a.size(), b.size()) << list;
  for (size_t i = 0; i < a.size(); ++i) {
    // Puts the list name and action id in front of each failure below, as the four action lists
    // share this function.
    SCOPED_TRACE(std::string(list) + " " + a[i].getId());
    EXPECT_STREQ(a[i].getDir(), b[i].getDir());
    EXPECT_STREQ(a[i].getExecFile(), b[i].getExecFile());
    EXPECT_EQ(a[i].getStep(), b[i].getStep());
    std::string ia, ib;
    // Hands the codes out as one text, such as "3,7,3", so comparing strings also compares their
    // order and repeats.
    a[i].getIgnoreCodes(ia);
    b[i].getIgnoreCodes(ib);
    EXPECT_EQ(ia, ib);
    EXPECT_TRUE(a[i].getLanguTexts() == b[i].getLanguTexts());
    ASSERT_EQ(a[i].size(), b[i].size());
    for (size_t p = 0; p < a[i].size(); ++p) {
      EXPECT_STREQ(a[i].get(p)->getCmd(), b[i].get(p)->getCmd());
      EXPECT_STREQ(a[i].get(p)->getOpt(), b[i].get(p)->getOpt());
      EXPECT_EQ(a[i].get(p)->getType(), b[i].get(p)->getType());
      EXPECT_STREQ(a[i].get(p)->getValue(), b[i].get(p)->getValue());
      EXPECT_STREQ(a[i].get(p)->getAppend(), b[i].get(p)->getAppend());
    }
  }
}

// Compares position by position, so a changed order counts as a difference. Recorded folders are
// not compared; a test that uses them has to check getFolders itself.
void expectSameConf(const pmPackageConf& a, const pmPackageConf& b) {
  EXPECT_STREQ(a.getProductName(), b.getProductName());
  EXPECT_STREQ(a.getPlatform(), b.getPlatform());
  EXPECT_STREQ(a.getPackageName(), b.getPackageName());
  EXPECT_EQ(a.getVersion(), b.getVersion());
  EXPECT_EQ(a.getRelease(), b.getRelease());
  EXPECT_EQ(a.getBuild(), b.getBuild());

  ASSERT_EQ(a.getNoOfDeps(), b.getNoOfDeps());
  for (size_t i = 0; i < a.getNoOfDeps(); ++i) {
    const pmPackageConfDep *x = a.getDep(i), *y = b.getDep(i);
    // Left unset on purpose: getVersion fills all three numbers, since no pointer passed to it is
    // null.
    unsigned xv[3], yv[3];
    x->getVersion(&xv[0], &xv[1], &xv[2]);
    y->getVersion(&yv[0], &yv[1], &yv[2]);
    EXPECT_STREQ(x->getId(), y->getId());
    EXPECT_EQ(x->getType(), y->getType());
    EXPECT_EQ(std::vector<unsigned>(xv, xv + 3), std::vector<unsigned>(yv, yv + 3));
  }
  ASSERT_EQ(a.getParams().size(), b.getParams().size());
  for (size_t i = 0; i < a.getParams().size(); ++i) {
    const pmPackageConfParam &x = a.getParams()[i], &y = b.getParams()[i];
    SCOPED_TRACE(x.getId());
    EXPECT_STREQ(x.getId(), y.getId());
    EXPECT_EQ(x.getParamType(), y.getParamType());
    EXPECT_EQ(x.getFixedValueType(), y.getFixedValueType());
    EXPECT_EQ(x.getStep(), y.getStep());
    EXPECT_STREQ(x.getValue(), y.getValue());
    EXPECT_EQ(x.isModifyable(), y.isModifyable());
    EXPECT_TRUE(x.getLanguTexts() == y.getLanguTexts());
  }
  ASSERT_EQ(a.getNoOfDirs(), b.getNoOfDirs());
  for (size_t i = 0; i < a.getNoOfDirs(); ++i) {
    EXPECT_STREQ(a.getDir(i)->getId(), b.getDir(i)->getId());
    EXPECT_STREQ(a.getDir(i)->getParentValue(), b.getDir(i)->getParentValue());
    EXPECT_EQ(a.getDir(i)->getParentValueType(), b.getDir(i)->getParentValueType());
    EXPECT_STREQ(a.getDir(i)->getDir(), b.getDir(i)->getDir());
  }
  ASSERT_EQ(a.getNoOfFiles(), b.getNoOfFiles());
  for (size_t i = 0; i < a.getNoOfFiles(); ++i) {
    EXPECT_STREQ(a.getFile(i)->getId(), b.getFile(i)->getId());
    EXPECT_STREQ(a.getFile(i)->getSource(), b.getFile(i)->getSource());
    EXPECT_STREQ(a.getFile(i)->getTargetDir(), b.getFile(i)->getTargetDir());
    EXPECT_EQ(a.getFile(i)->getCRC(), b.getFile(i)->getCRC());
    EXPECT_EQ(a.getFile(i)->getFileSize(), b.getFile(i)->getFileSize());
    EXPECT_STREQ(a.getFile(i)->getStorageRef(), b.getFile(i)->getStorageRef());
  }
  expectSameExecs(a.getInstallExecs(), b.getInstallExecs(), "install");
  expectSameExecs(a.getUpdateExecs(), b.getUpdateExecs(), "update");
  expectSameExecs(a.getRepairExecs(), b.getRepairExecs(), "repair");
  expectSameExecs(a.getRemoveExecs(), b.getRemoveExecs(), "remove");
}

// Restores the process locale at the end of a scope.
class LocaleScope {
 public:
  // With a null name setlocale only reports the current one. The text it points to may be
  // overwritten by the next call, so it is kept as a string.
  LocaleScope() : m_Global(std::locale()), m_C(std::setlocale(LC_ALL, nullptr)) {}
  ~LocaleScope() {
    // Setting a named global C++ locale also sets the C locale. The C locale therefore has to be
    // restored after it, or its saved name would be overwritten again.
    std::locale::global(m_Global);
    std::setlocale(LC_ALL, m_C.c_str());
  }

 private:
  std::locale m_Global;
  std::string m_C;
};

}  // namespace

TEST(PackageConfFile, FullConfigurationRoundTrip) {
  TempDir dir;
  const std::string path = dir / "tool.tpm-info";
  const pmPackageConf written = fullConf();
  ASSERT_EQ(written.write(path.c_str()), 0u);
  EXPECT_EQ(xmllintStatus(path), 0);
  // These read the file with xmllint, so a keyword that was written and read wrongly in the same
  // way would still be noticed.
  EXPECT_EQ(xpath(path, "string(//PARAM[@ID='PORT']/@STEP)"), "POSTCOPY");
  EXPECT_EQ(xpath(path, "string(//PARAM[@ID='PORT']/@ISMODIFYABLE)"), "no");
  EXPECT_EQ(xpath(path, "string(//DIRECTORY[@ID='BIN']/@TYPE)"), "PARAM");

  pmPackageConf read;
  ASSERT_EQ(pmPackageConf::parse(path.c_str(), read), 0u);
  expectSameConf(written, read);
  // Nothing but the written file is left in the folder.
  EXPECT_EQ(tavitest::run("ls -A '" + dir.path() + "'"), "tool.tpm-info\n");
}

TEST(PackageConfFile, EmptyConfigurationHasEverySection) {
  TempDir dir;
  const std::string path = dir / "empty.pmconf";
  ASSERT_EQ(pmPackageConf().write(path.c_str()), 0u);
  EXPECT_EQ(xmllintStatus(path), 0);
  // Empty sections are still written: six children below the root, the last of them ACTIONS with
  // its four lists.
  EXPECT_EQ(xpath(path, "count(/TAVIPMCONF/*)"), "6");
  EXPECT_EQ(xpath(path, "name(/TAVIPMCONF/*[6])"), "ACTIONS");
  EXPECT_EQ(xpath(path, "count(/TAVIPMCONF/ACTIONS/*)"), "4");
  EXPECT_EQ(xpath(path, "string(/TAVIPMCONF/@VERSION)"), "1.0");
  pmPackageConf read;
  ASSERT_EQ(pmPackageConf::parse(path.c_str(), read), 0u);
  EXPECT_STREQ(read.getProductName(), "");
  EXPECT_EQ(read.getVersion() + read.getRelease() + read.getBuild(), 0u);
  EXPECT_EQ(read.getParams().size() + read.getNoOfDirs() + read.getNoOfFiles() +
                read.getNoOfDeps() + read.getInstallExecs().size(),
            0u);
}

// Several of these files must be refused for what they include or lack. Being well-formed rules
// out a syntax error as the reason for those failures.
TEST(PackageConfFile, FixturesAreWellFormed) {
  for (const char* name :
       {"matching.pmconf", "noroot.pmconf", "scanoutput.pmconf", "xxe.pmconf", "outside.pmconf",
        "inc/main.pmconf", "inc/sub/params.pmconf", "inc/sub/dirs.pmconf", "inc/escape.pmconf",
        "inc/missing.pmconf", "repo/variants.xml", "repo/sub/more.xml", "repo/noroot.xml",
        "repo/escape.xml"})
    EXPECT_EQ(xmllintStatus(kData + name), 0) << name;
}

TEST(PackageConfFile, MatchingRulesDefaultsAndRepetition) {
  pmPackageConf c;
  ASSERT_EQ(pmPackageConf::parse((kData + "matching.pmconf").c_str(), c), 0u);

  // Root found deep in the tree; the second root is ignored. Unreadable
  // VERSION numbers keep the earlier element's values.
  EXPECT_STREQ(c.getPackageName(), "tool_RELEASE_LIN64_V2R3B7");

  ASSERT_EQ(c.getNoOfDeps(), 2u);
  // Filled by the call below; the numbers are compared as a list of three.
  unsigned v, r, b;
  c.getDep(0)->getVersion(&v, &r, &b);
  EXPECT_EQ(c.getDep(0)->getType(), pmPackageConfDep::cDEP_INSTALLER);
  EXPECT_EQ(std::vector<unsigned>({v, r, b}), std::vector<unsigned>({2, 0, 5}));
  EXPECT_STREQ(c.getDep(1)->getId(), "other");
  EXPECT_EQ(c.getDep(1)->getType(), pmPackageConfDep::cDEP_PACKAGE);

  // "id" is not "ID", a missing TYPE skips the parameter.
  const auto& params = c.getParams();
  ASSERT_EQ(params.size(), 3u);
  const pmPackageConfParam* empty = params.lookup("EMPTYTYPE");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->getParamType(), cPMLIB_PARAM_VALUE);
  EXPECT_EQ(empty->getStep(), cPMLIB_STEP_POSTCOPY);
  EXPECT_FALSE(empty->isModifyable());
  const pmPackageConfParam* lower = params.lookup("LOWERDIR");
  ASSERT_NE(lower, nullptr);
  EXPECT_EQ(lower->getParamType(), cPMLIB_PARAM_DIR);
  EXPECT_EQ(lower->getFixedValueType(), pmPackageConfParam::cFIXED_OSDATADIR);
  EXPECT_EQ(lower->getStep(), cPMLIB_STEP_INITIALPARAMS);
  EXPECT_TRUE(lower->isModifyable());
  EXPECT_STREQ(lower->getValue(), "");  // not the previous element's "v1"
  const palLanguTexts& t = lower->getLanguTexts();
  EXPECT_EQ(t.getTexts().at("eng"), "Lower");
  // at() throws if the language is missing, so an empty text that is present can be told from none
  // at all. getText returns an empty string in both cases.
  EXPECT_EQ(t.getTexts().at("es"), "");
  EXPECT_EQ(t.getTexts().at("it"), "Ciao");
  EXPECT_EQ(t.getLongTexts().at("de"), "Lang");
  EXPECT_EQ(t.getLongTexts().at("fr"), "");
  // The union of both maps: eng, es and it were found in the short texts above, de and fr in the
  // long ones.
  EXPECT_EQ(t.getLanguages(), (std::set<std::string>{"de", "eng", "es", "fr", "it"}));
  const pmPackageConfParam* port = params.lookup("PORTPARAM");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->getParamType(), cPMLIB_PARAM_PORT);
  EXPECT_EQ(port->getFixedValueType(), pmPackageConfParam::cFIXED_OSHOSTNAME);
  EXPECT_EQ(port->getStep(), cPMLIB_STEP_INITIALPARAMS);

  ASSERT_EQ(c.getNoOfDirs(), 3u);
  EXPECT_EQ(c.lookupDir("BIN")->getParentValueType(), pmPackageConfDir::cPARENT_PARAM);
  EXPECT_EQ(c.lookupDir("LIB")->getParentValueType(), pmPackageConfDir::cPARENT_DIR);
  EXPECT_EQ(c.lookupDir("NODIR"), nullptr);
  ASSERT_NE(c.lookupDir("bin"), nullptr);
  EXPECT_STREQ(c.lookupDir("bin")->getDir(), "");

  // Numbers with trailing letters count up to the letters.
  struct File {
    // The expected values cover the largest 32-bit CRC, a negative size, which is accepted, and
    // 8589934592, which is 2 to the power of 33 and needs a 64-bit size.
    const char* id;
    uint32_t crc;
    long long size;
    const char* storageRef;
  } files[] = {{"BIN/a.txt", 4294967295u, 12, ""},
               {"BIN/b.txt", 0, 0, "a.txt"},
               {"BIN/c.txt", 17, -5, ""},
               {"LIB/d.txt", 42, 8589934592LL, ""}};
  ASSERT_EQ(c.getNoOfFiles(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(c.getFile(i)->getId(), files[i].id);
    EXPECT_EQ(c.getFile(i)->getCRC(), files[i].crc) << files[i].id;
    EXPECT_EQ(c.getFile(i)->getFileSize(), files[i].size) << files[i].id;
    EXPECT_STREQ(c.getFile(i)->getStorageRef(), files[i].storageRef);
  }

  // The second INSTALL replaces the first.
  const pmPackageConf::tExecList& install = c.getInstallExecs();
  // Stops the test before the fixed indexes 0 to 3 are used on a shorter list.
  ASSERT_EQ(install.size(), 4u);
  EXPECT_STREQ(install[0].getExecFile(), "setup");
  EXPECT_EQ(install[0].getStep(), cPMLIB_STEP_POSTCOPY);
  std::string ignore;
  install[0].getIgnoreCodes(ignore);
  EXPECT_EQ(ignore, "3,7,3");
  EXPECT_EQ(install[0].getLanguTexts().getText("eng"), "Set up");
  ASSERT_EQ(install[0].size(), 5u);
  const pmPackageConfExecParam::eType types[] = {
      pmPackageConfExecParam::cTYPE_VALUE, pmPackageConfExecParam::cTYPE_DIR,
      pmPackageConfExecParam::cTYPE_VALUE, pmPackageConfExecParam::cTYPE_PARAM,
      pmPackageConfExecParam::cTYPE_PARAM};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(install[0].get(i)->getType(), types[i]) << i;
  EXPECT_STREQ(install[0].get(1)->getAppend(), "/x");
  EXPECT_STREQ(install[1].getDir(), "");
  EXPECT_EQ(install[1].getStep(), cPMLIB_STEP_NONE);
  EXPECT_EQ(install[2].getStep(), cPMLIB_STEP_NONE);
  EXPECT_EQ(install[3].getStep(), cPMLIB_STEP_FINALPARAMS);
  ASSERT_EQ(c.getRemoveExecs().size(), 1u);
  EXPECT_EQ(c.getRemoveExecs()[0].getStep(), cPMLIB_STEP_BEFORECOPY);
  EXPECT_TRUE(c.getUpdateExecs().empty());

  // A second read replaces every id in place.
  ASSERT_EQ(pmPackageConf::parse((kData + "matching.pmconf").c_str(), c), 0u);
  // Appending instead would give 6 parameters, 8 files and 8 actions.
  EXPECT_EQ(c.getParams().size(), 3u);
  EXPECT_EQ(c.getNoOfFiles(), 4u);
  EXPECT_EQ(c.getInstallExecs().size(), 4u);
}

TEST(PackageConfFile, FailedReadsLeaveTheConfigurationUntouched) {
  TempDir dir;
  // PRODUCT is never closed, so the parser rejects the file before any content could be taken
  // over.
  tavitest::writeFile(dir / "broken.pmconf", "<TAVIPMCONF><PRODUCT></TAVIPMCONF>");
  pmPackageConf c;
  c.setProduct("keep", "LIN64", "RELEASE", 1, 2, 3);
  // A missing root gives kFailed, as does the missing include below. For the broken and the absent
  // file only a code other than 0 is promised.
  EXPECT_EQ(pmPackageConf::parse((kData + "noroot.pmconf").c_str(), c), kFailed);
  EXPECT_NE(pmPackageConf::parse((dir / "broken.pmconf").c_str(), c), 0u);
  EXPECT_NE(pmPackageConf::parse((dir / "absent.pmconf").c_str(), c), 0u);
  EXPECT_EQ(pmPackageConf::parse((kData + "inc/missing.pmconf").c_str(), c), kFailed);
  // The name contains all six values of setProduct, so one comparison covers them after four
  // failed reads.
  EXPECT_STREQ(c.getPackageName(), "keep_RELEASE_LIN64_V1R2B3");
}

TEST(PackageConfFile, IncludesNestAndAreConfinedForPackageFiles) {
  pmPackageConf c;
  // The third argument of parse is left at its default, which confines includes. They may lead
  // into subfolders, and from there further, as long as they stay in the tree.
  ASSERT_EQ(pmPackageConf::parse((kData + "inc/main.pmconf").c_str(), c), 0u);
  EXPECT_STREQ(c.getProductName(), "included");
  EXPECT_NE(c.getParams().lookup("FROMSUB"), nullptr);
  EXPECT_NE(c.lookupDir("BIN"), nullptr);

  // A package's file may not reach outside its folder tree.
  TempDir dir;
  // The file is written at run time because it includes an absolute path, which depends on where
  // the sources lie.
  tavitest::writeFile(dir / "abs.pmconf", "<TAVIPMCONF><TAVIPMINCLUDE FILE=\"" + kData +
                                              "outside.pmconf\"/></TAVIPMCONF>");
  for (const std::string& path : {kData + "inc/escape.pmconf", dir / "abs.pmconf"}) {
    pmPackageConf confined;
    // The same two files are refused here and accepted below, so it is the confinement that fails
    // them and not their content.
    EXPECT_EQ(pmPackageConf::parse(path.c_str(), confined), kFailed) << path;
    EXPECT_EQ(confined.getParams().size(), 0u);
    pmPackageConf operatorFile;
    // With false the confinement is off, and the parameter OUTSIDE proves that the include was
    // really followed.
    EXPECT_EQ(pmPackageConf::parse(path.c_str(), operatorFile, false), 0u) << path;
    EXPECT_NE(operatorFile.getParams().lookup("OUTSIDE"), nullptr) << path;
  }
}

TEST(PackageConfFile, ExternalEntityIsNotExpanded) {
  pmPackageConf c;
  const unsigned rc = pmPackageConf::parse((kData + "xxe.pmconf").c_str(), c);
  const pmPackageConfParam* p = c.getParams().lookup("P");
  // Refusing the file and reading it without the entity are both accepted. After a success the
  // parameter must exist, or the check below would be skipped and the test would pass without
  // looking at anything.
  if (rc == 0) {
    ASSERT_NE(p, nullptr);
  }
  if (p != nullptr) {
    EXPECT_EQ(p->getLanguTexts().getText("eng").find("TOP-SECRET"), std::string::npos);
  }
}

TEST(PackageConfFile, ScanOutputHoldsOnlyFiles) {
  TempDir dir;
  const std::string path = dir / "scan.xml";
  ASSERT_EQ(fullConf().writeFiles(path.c_str()), 0u);
  EXPECT_EQ(xmllintStatus(path), 0);
  // All three children are FILE elements, so no section of the full format is written.
  EXPECT_EQ(xpath(path, "count(/TAVIPMCONF/*)"), "3");
  EXPECT_EQ(xpath(path, "count(/TAVIPMCONF/FILE)"), "3");
  EXPECT_EQ(xpath(path, "string(/TAVIPMCONF/FILE[1]/@FILESIZE)"), "5000000000");
  pmPackageConf read;
  EXPECT_EQ(pmPackageConf::parse(path.c_str(), read), 0u);
  // The read succeeds but takes no files: FILE elements directly below the root are not picked up,
  // while files written by write do come back.
  EXPECT_EQ(read.getNoOfFiles(), 0u);
  EXPECT_EQ(pmPackageConf::parse((kData + "scanoutput.pmconf").c_str(), read), 0u);
  EXPECT_EQ(read.getNoOfFiles(), 0u);

  ASSERT_EQ(pmPackageConf().writeFiles(path.c_str()), 0u);
  // node() also counts text, so not even white space stands inside the root. One attribute remains
  // on it.
  EXPECT_EQ(xpath(path, "count(/TAVIPMCONF/node())"), "0");
  EXPECT_EQ(xpath(path, "count(/TAVIPMCONF/@*)"), "1");
}

TEST(PackageConfFile, FailedWriteLeavesNoFileAndKeepsTheOldOne) {
  TempDir dir;
  const std::string missing = dir / "missing/conf.xml";
  // The missing folder is not created, neither here nor by writeFiles, as the empty listing below
  // shows.
  EXPECT_EQ(fullConf().write(missing.c_str()), static_cast<unsigned>(ENOENT));
  EXPECT_EQ(fullConf().writeFiles(missing.c_str()), static_cast<unsigned>(ENOENT));
  EXPECT_EQ(tavitest::run("ls -A '" + dir.path() + "'"), "");

  // A text that is not UTF-8 fails the write; the good file stays.
  const std::string path = dir / "conf.xml";
  ASSERT_EQ(fullConf().write(path.c_str()), 0u);
  const std::string good = tavitest::readFile(path);
  pmPackageConf bad = fullConf();
  // Null keeps platform and third text, so the product name is the only broken text. 0xff and 0xfe
  // occur nowhere in UTF-8.
  bad.setProduct("bad\xff\xfe", nullptr, nullptr, 1, 0, 0);
  EXPECT_EQ(bad.write(path.c_str()), kFailed);
  // The old file may be replaced only once the new content is complete; writing straight into it
  // would have destroyed it by now.
  EXPECT_EQ(tavitest::readFile(path), good);
  EXPECT_EQ(tavitest::run("ls -A '" + dir.path() + "'"), "conf.xml\n");
}

TEST(PackageConfFile, Utf8SurvivesWhateverTheLocale) {
  LocaleScope restore;
  // The literal is split before the "e" because a hex escape takes in every hex digit that follows
  // and would otherwise swallow it.
  const std::string name = "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac";  // Grüße 日本
  const std::string source = "dir/na\xc3\xafve \xe2\x82\xac.txt";              // naïve €
  for (const char* loc : {"C", "C.utf8"}) {
    SCOPED_TRACE(loc);
    // Both names must exist on the machine, or the test stops here; "C.utf8" is not installed
    // everywhere.
    ASSERT_NE(std::setlocale(LC_ALL, loc), nullptr);
    // setlocale changes the C functions, this changes the streams created from now on. Writer and
    // reader have to be independent of both.
    std::locale::global(std::locale(loc));
    pmPackageConf c;
    c.setProduct(name.c_str(), "LIN64", "RELEASE", 1, 0, 0);
    palLanguTexts t;
    t.setText("eng", name.c_str());
    c.addParam(pmPackageConfParam("P", cPMLIB_PARAM_DIR, pmPackageConfParam::cFIXED_NONE,
                                  cPMLIB_STEP_INITIALPARAMS, source.c_str(), true, t));
    c.addFile(pmPackageConfFile(source.c_str(), "BIN", 1, 2, nullptr));
    TempDir dir;
    const std::string path = dir / "utf8.xml";
    ASSERT_EQ(c.write(path.c_str()), 0u);
    // Stored as UTF-8 bytes, and so read by another parser.
    EXPECT_NE(tavitest::readFile(path).find(name), std::string::npos);
    EXPECT_EQ(xpath(path, "string(//NAME/@ID)"), name);
    pmPackageConf read;
    ASSERT_EQ(pmPackageConf::parse(path.c_str(), read), 0u);
    // Both directions ran under the same locale, so this alone would miss an error that cancels
    // itself out; the byte search and xmllint above cover that.
    expectSameConf(c, read);
    EXPECT_STREQ(read.getFile(0)->getSource(), source.c_str());
  }
}

// The entry format is what earlier versions wrote, byte for byte: the file
// holds what the tree serialiser of those versions made of the same
// configuration, so readers of either read the other.
TEST(PackageConfFile, WritesTheFormatByteForByte) {
  TempDir dir;
  const pmPackageConf conf = awkwardConf();
  const std::string path = dir / "entry.tpm-install";
  ASSERT_EQ(conf.write(path.c_str()), 0u);
  // A change in order, white space or escaping fails here even if the result could still be read
  // back.
  EXPECT_EQ(tavitest::readFile(path), tavitest::readFile(kData + "awkward.tpm-install"));
  pmPackageConf read;
  ASSERT_EQ(pmPackageConf::parse(path.c_str(), read), 0u);
  expectSameConf(conf, read);
  // Checked apart, as expectSameConf does not look at folders.
  EXPECT_EQ(read.getFolders(), conf.getFolders());
  // Goes to the same path, so it also has to replace the longer file completely.
  ASSERT_EQ(conf.writeFiles(path.c_str()), 0u);
  EXPECT_EQ(tavitest::readFile(path), tavitest::readFile(kData + "awkward-files.pmconf"));
}

// A text XML cannot carry, or that is not UTF-8, fails the write wherever
// it stands, and the file written before stays.
TEST(PackageConfFile, UnwritableTextFailsAndKeepsTheFile) {
  TempDir dir;
  const std::string path = dir / "entry.tpm-install";
  ASSERT_EQ(fullConf().write(path.c_str()), 0u);
  const std::string before = tavitest::readFile(path);
  // The first three hold control characters other than tab, line feed and carriage return. The
  // next two are U+FFFE and U+FFFF, valid UTF-8 but not allowed in XML. The others are no UTF-8: a
  // byte that never occurs, a two-byte character cut short, an encoded surrogate, and a slash
  // encoded in two bytes instead of one.
  for (const char* bad : {"ctl\x01x", "us\x1fx", "vt\x0bx", "\xef\xbf\xbe", "\xef\xbf\xbf",
                          "bad\xffx", "trunc\xc3", "sur\xed\xa0\x80x", "ovl\xc0\xafx"}) {
    // PrintToString escapes the bytes, so control characters and broken UTF-8 stay readable in a
    // failure message.
    SCOPED_TRACE(::testing::PrintToString(std::string(bad)));
    // Three separate configurations, each with the bad text in one place only, so a check missing
    // for files, folders or language texts cannot hide behind another.
    pmPackageConf inFile = fullConf(), inFolder = fullConf(), inText = fullConf();
    inFile.addFile(pmPackageConfFile(bad, "BIN", 0, 0, nullptr));
    inFolder.recordFolders();
    inFolder.addFolder(bad);
    palLanguTexts t;
    t.setLongText("en", bad);
    inText.addParam(pmPackageConfParam("X", cPMLIB_PARAM_VALUE, pmPackageConfParam::cFIXED_NONE,
                                       cPMLIB_STEP_INITIALPARAMS, "", true, t));
    for (const pmPackageConf* c : {&inFile, &inFolder, &inText}) {
      EXPECT_EQ(c->write(path.c_str()), kFailed);
      EXPECT_EQ(tavitest::readFile(path), before);
    }
    // Three writes have failed by now for this text, and none may leave a temporary file next to
    // the good one.
    EXPECT_EQ(tavitest::run("ls -A '" + dir.path() + "'"), "entry.tpm-install\n");
  }
}
