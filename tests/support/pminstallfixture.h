// The fixture of the install tests: packages built with python's zipfile in
// a folder repository, installed into a temporary root with a temporary
// database and a temporary TMPDIR.
#ifndef TAVI_TESTS_PMINSTALLFIXTURE_H
#define TAVI_TESTS_PMINSTALLFIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "pmtestutil.h"
#include "pmlibtestutil.h"
#include "tavipmlib.h"
#include "testutil.h"

namespace {

using tavitest::readFile;
using tavitest::RecordingCallback;
using tavitest::TempDir;
using tavitest::writeFile;

using tavitest::lib;

using tavitest::hostPlatform;

using tavitest::exists;

using tavitest::entries;

// Builds package archives on disk and runs the library's install, update, patch, repair and remove
// calls on them, with repository, database, target folder and TMPDIR under one temporary folder. A
// test fills in a Package; publish() stages its files with generated XML, zips them and rewrites
// the repository index; the wrappers then hand the same repository and database paths to the
// library. publish() relies on the folders and script that SetUp() creates, and has to precede a
// call that needs its version. Version texts such as V1R0B0 link the file names, the index and the
// answer of installedVersion().
std::string vtext(unsigned v, unsigned r, unsigned b) {
  return "V" + std::to_string(v) + "R" + std::to_string(r) + "B" + std::to_string(b);
}

// One package: its configuration's identity, its files (stored path inside
// the package, "APP/..." or "BIN/...", to content; names ending in ".sh" are
// made executable) and raw XML for dependencies and actions.
struct Package {
  // Product and platform reach the configuration XML and the stage folder's name only. publish()
  // names the archive and index entry with "app" and hostPlatform(), so other values here make a
  // package that disagrees with its file name.
  std::string product = "app";
  std::string platform = hostPlatform();
  unsigned v = 1, r = 0, b = 0;
  std::map<std::string, std::string> files;
  std::string deps;
  std::string actions;
  // Raw DIRECTORY elements placed after APP and BIN, giving files in other top folders a TARGET to
  // refer to.
  std::string extraDirs;
  std::string extraFiles;  // raw FILE elements for files the package does not hold
  std::string xmlVersion = "1.0";
  std::string paramText = "Folder";
  std::string paramValue;   // INSTALLDIR's VALUE; empty for the folder app()
  std::string extraParams;  // raw PARAM elements after INSTALLDIR
};

// Control characters as character references (XML 1.1 takes them so).
inline std::string controlsEscaped(const std::string& text) {
  std::string out;
  char ref[16];
  for (unsigned char c : text) {
    // Byte 0x01 becomes "&#x1;", while tab, newline and carriage return stay as they are. The
    // unsigned loop variable keeps UTF-8 bytes from 0x80 up from counting as negative and being
    // escaped too. Markup characters such as & pass through unchanged.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      std::snprintf(ref, sizeof ref, "&#x%X;", c);
      out += ref;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Entries are named relative to the stage folder and keep the file's mode, so a script stays
// executable. compress_type is set on each entry because writestr takes it from the ZipInfo, not
// from the archive.
const char kZip[] = R"PY(
import os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    for dp, dn, fn in os.walk(src):
        for f in sorted(fn):
            p = os.path.join(dp, f)
            zi = zipfile.ZipInfo.from_file(p, os.path.relpath(p, src))
            zi.compress_type = zipfile.ZIP_DEFLATED
            with open(p, 'rb') as fh:
                z.writestr(zi, fh.read())
print('ok')
)PY";

class PmInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "installing needs root";
    for (const char* d : {"repo", "db", "root", "tmp", "stage"}) mkdir((work / d).c_str(), 0755);
    writeFile(work / "zip.py", kZip);
    const char* old = std::getenv("TMPDIR");
    m_HadTmp = old != nullptr;
    // Copied before setenv below, which may invalidate the pointer getenv returned.
    if (old) m_OldTmp = old;
    setenv("TMPDIR", tmp().c_str(), 1);
  }
  void TearDown() override {
    if (m_HadTmp)
      setenv("TMPDIR", m_OldTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

  std::string repo() const { return work / "repo"; }
  std::string db() const { return work / "db"; }
  std::string tmp() const { return work / "tmp"; }
  std::string app() const { return work / "root/app"; }
  std::string entry(const std::string& name = "app") const {
    return db() + "/" + name + "/" + name + "_" + hostPlatform() + ".tpm-install";
  }

  std::string confXml(const Package& p) const {
    std::string files;
    for (const auto& f : p.files) {
      // The part before the first slash is the directory ID: "APP/doc/guide.txt" gives APP. It
      // must be declared under DIRECTORIES below or in extraDirs.
      const std::string target = f.first.substr(0, f.first.find('/'));
      // Checksum and size come from the same string publish() writes to the stage, so they agree
      // with the packed file.
      files += "<FILE SOURCE=\"" + controlsEscaped(f.first) + "\" TARGET=\"" + target + "\" CRC=\"" + tavitest::crcText(f.second) + "\" FILESIZE=\"" +
               std::to_string(f.second.size()) + "\"/>\n";
    }
    // Only file names and paramText are escaped for control characters; the other fields go in
    // verbatim, so they must already be valid XML where the test wants a readable configuration.
    return "<?xml version=\"" + p.xmlVersion +
           "\" encoding=\"UTF-8\"?>\n<TAVIPMCONF VERSION=\"1.0\">\n"
           "<PRODUCT><NAME ID=\"" + p.product + "\"/><PLATFORM ID=\"" + p.platform +
           "\"/><CONFIGURATION ID=\"RELEASE\"/><VERSION VER=\"" + std::to_string(p.v) +
           "\" REL=\"" + std::to_string(p.r) + "\" BUILD=\"" + std::to_string(p.b) +
           "\"/></PRODUCT>\n<DEPENDENCIES>" + p.deps +
           "</DEPENDENCIES>\n<PARAMS><PARAM ID=\"INSTALLDIR\" TYPE=\"DIR\" STEP=\"INITIALPARAMS\" "
           "ISMODIFYABLE=\"yes\" VALUE=\"" + (p.paramValue.empty() ? app() : p.paramValue) +
           "\"><TEXTS><SHORTTEXT ID=\"ENG\">" + controlsEscaped(p.paramText) + "</SHORTTEXT></TEXTS></PARAM>" + p.extraParams + "</PARAMS>\n"
           "<DIRECTORIES><DIRECTORY ID=\"APP\" PARENT=\"INSTALLDIR\" TYPE=\"PARAM\" DIR=\"\"/>"
           "<DIRECTORY ID=\"BIN\" PARENT=\"APP\" TYPE=\"DIR\" DIR=\"bin\"/>" + p.extraDirs +
           "</DIRECTORIES>\n<FILES>\n" + files + p.extraFiles + "</FILES>\n<ACTIONS>" + p.actions +
           "</ACTIONS>\n</TAVIPMCONF>\n";
  }

  // Builds the package file and lists it in the repository index; the file
  // name carries fileVersion when given (a package that lies about itself).
  void publish(const Package& p, const std::string& fileVersion = "") {
    // A given fileVersion also names the stage folder and the index entry; the XML inside keeps v,
    // r and b. It needs the V1R0B0 form, because the index loop reads its numbers back.
    const std::string version = fileVersion.empty() ? vtext(p.v, p.r, p.b) : fileVersion;
    const std::string stage = work / ("stage/" + p.product + version + p.platform);
    // Emptying the stage keeps files of an earlier publish of the same version out of the new
    // archive. A failed ASSERT leaves publish() only, not the calling test.
    ASSERT_EQ(tavitest::run("rm -rf '" + stage + "' && mkdir -p '" + stage + "'"), "");
    writeFile(stage + "/app.tpm-info", confXml(p));
    for (const auto& f : p.files) {
      const std::string path = stage + "/" + f.first;
      tavitest::run("mkdir -p \"$(dirname '" + path + "')\"");
      // The length test comes first, since size() - 3 would wrap around for a shorter path.
      const bool script = f.first.size() > 3 && f.first.compare(f.first.size() - 3, 3, ".sh") == 0;
      writeFile(path, f.second, script ? 0755 : 0644);
    }
    // The package folder and index name the product asked for.
    const std::string name = "app";
    mkdir((repo() + "/" + name).c_str(), 0755);
    const std::string file =
        repo() + "/" + name + "/" + name + "_RELEASE_" + hostPlatform() + "_" + version + ".tpmz";
    // The script prints ok as its last act, so an exception on the way shows up as different
    // output.
    ASSERT_EQ(tavitest::run("python3 '" + (work / "zip.py") + "' '" + stage + "' '" + file + "'"),
              "ok\n");
    // The index is written anew from all versions published so far, and the set lists a
    // republished one once. Order is by text, so V10R0B0 comes before V2R0B0.
    m_Index.insert(version);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TAVIPMDIR VERSION=\"1.0\">"
                      "<PACKAGE ID=\"app\">";
    for (const std::string& key : m_Index) {
      unsigned v = 0, r = 0, b = 0;
      sscanf(key.c_str(), "V%uR%uB%u", &v, &r, &b);
      xml += "<VERSION PLATFORM=\"" + hostPlatform() + "\" CONFIGURATION=\"RELEASE\" VER=\"" +
             std::to_string(v) + "\" REL=\"" + std::to_string(r) + "\" BUILD=\"" +
             std::to_string(b) + "\"/>";
    }
    writeFile(repo() + "/repodir.xml", xml + "</PACKAGE></TAVIPMDIR>\n");
  }

  // The wrappers return the library's result unchanged and collect its messages in rec. A null
  // version names none; repair and remove take no version at all.
  uint32_t install(RecordingCallback& rec, const char* version = nullptr) {
    return lib().getInterface()->install("app", version, nullptr, repo().c_str(), nullptr,
                                         nullptr, db().c_str(), rec.cb());
  }
  uint32_t update(RecordingCallback& rec, const char* version = nullptr) {
    return lib().getInterface()->update("app", version, nullptr, repo().c_str(), nullptr,
                                        nullptr, db().c_str(), rec.cb());
  }
  uint32_t patch(RecordingCallback& rec, const char* version = nullptr) {
    return lib().getInterface()->patch("app", version, nullptr, repo().c_str(), nullptr, nullptr,
                                       db().c_str(), rec.cb());
  }
  uint32_t repair(RecordingCallback& rec) {
    return lib().getInterface()->repair("app", nullptr, repo().c_str(), nullptr, nullptr,
                                        db().c_str(), rec.cb());
  }
  uint32_t remove(RecordingCallback& rec) {
    return lib().getInterface()->remove("app", nullptr, db().c_str(), rec.cb());
  }

  // The installed version as the entry records it, "" without one.
  std::string installedVersion() const {
    pmPackageConf conf;
    // An entry that cannot be parsed gives the same empty answer as a missing one.
    if (pmPackageConf::parse(entry().c_str(), conf) != 0) return "";
    return vtext(conf.getVersion(), conf.getRelease(), conf.getBuild());
  }

  Package basic(unsigned v = 1, unsigned r = 0, unsigned b = 0) const {
    Package p;
    p.v = v;
    p.r = r;
    p.b = b;
    p.files["APP/readme.txt"] = "read me " + vtext(v, r, b) + "\n";
    // The tool and readme contents change with the version while guide.txt stays the same, so an
    // update meets both changed and unchanged files. For V1R0B0 the tool has 3006 bytes.
    p.files["BIN/tool"] = std::string(3000, 't') + vtext(v, r, b);
    p.files["APP/doc/guide.txt"] = "guide\n";
    return p;
  }

  TempDir work;

 private:
  // Starts empty in each test, as googletest makes a new fixture object for each.
  std::set<std::string> m_Index;
  // Tells a TMPDIR that was unset from one that was set but empty.
  bool m_HadTmp = false;
  std::string m_OldTmp;
};

// A macro, so that a failure is reported at the test's own line; it calls tmp() and therefore
// works only inside the fixture's tests.
#define EXPECT_TMP_EMPTY() \
  EXPECT_TRUE(entries(tmp()).empty()) << "left in TMPDIR: " << entries(tmp()).size()

}  // namespace

#endif  // TAVI_TESTS_PMINSTALLFIXTURE_H
