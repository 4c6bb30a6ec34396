// Publishing through the built tavipm: what create, scan and repo refuse or
// pass over, and say why; the folders of other users they keep away from;
// and packages whose files are not what they record, which nothing installs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "pmlibtestutil.h"
#include "testutil.h"

using tavitest::TempDir;
using tavitest::readFile;
using tavitest::writeFile;

namespace {

const std::string kProgram = TAVI_BIN_DIR "/tavipm";
const uid_t kOther = 65534;

struct Result {
  std::string out;
  int status;
};

// Runs the program in cwd with the given input; its temporary folders stay
// in cwd/tmp. A run that hangs is ended by the generous bound and fails.
Result tavipm(const std::string& cwd, const std::vector<std::string>& args,
              const std::string& input = "") {
  std::string cmd = "cd '" + cwd + "' && mkdir -p tmp && TMPDIR='" + cwd +
                    "/tmp' timeout -s KILL 300 '" + kProgram + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  Result r;
  if (input.empty()) {
    r.out = tavitest::run(cmd + " </dev/null 2>&1", &r.status);
  } else {
    writeFile(cwd + "/input.txt", input);
    r.out = tavitest::run(cmd + " <'" + cwd + "/input.txt' 2>&1", &r.status);
  }
  return r;
}

// Types, modes, owners, link targets and contents of everything below dir
// (a database's lock file only as a file: it holds the last user's id).
std::string tree(const std::string& dir) {
  return tavitest::run("cd '" + dir + "' && find . -printf '%y %m %U %p %l\\n' | LC_ALL=C sort" +
                       " && find . -type f -not -name .tpm-lock -exec sha256sum {} + | " +
                       "LC_ALL=C sort");
}

// A configuration of the product "app" whose PRODUCT and FILES are given.
std::string confXml(const std::string& product, const std::string& files,
                    const std::string& extra = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TAVIPMCONF VERSION=\"1.0\">\n"
         "<PRODUCT>" + product + "</PRODUCT>\n"
         "<PARAMS><PARAM ID=\"ROOT\" TYPE=\"DIR\" VALUE=\"/opt/app\"><TEXTS>"
         "<SHORTTEXT ID=\"eng\">Folder</SHORTTEXT></TEXTS></PARAM></PARAMS>\n"
         "<DIRECTORIES><DIRECTORY ID=\"BIN\" PARENT=\"ROOT\" TYPE=\"PARAM\" DIR=\"bin\"/>"
         "</DIRECTORIES>\n<FILES>" + files + "</FILES>" + extra + "\n</TAVIPMCONF>\n";
}

std::string product(const std::string& name = "app", const std::string& ver = "1",
                    const std::string& platform = "LIN64",
                    const std::string& configuration = "RELEASE") {
  return "<NAME ID=\"" + name + "\"/><PLATFORM ID=\"" + platform +
         "\"/><CONFIGURATION ID=\"" + configuration + "\"/><VERSION VER=\"" + ver +
         "\" REL=\"0\" BUILD=\"1\"/>";
}

const char kToolFile[] = "<FILE SOURCE=\"bin/tool\" TARGET=\"BIN\"/>";

// A source tree with bin/tool and the folders out/ (the package's) and tmp/.
class TavipmPublish : public ::testing::Test {
 protected:
  void SetUp() override {
    tavitest::run("mkdir -p '" + (w / "src/bin") + "' '" + (w / "out") + "' '" + (w / "tmp") +
                  "'");
    writeFile(w / "src/bin/tool", "#!/bin/sh\necho tool\n", 0755);
  }
  Result create(const std::string& conf, const std::vector<std::string>& more = {}) {
    writeFile(w / "app.pmconf", conf);
    std::vector<std::string> args = {"create", "app.pmconf", "out", "src"};
    args.insert(args.end(), more.begin(), more.end());
    return tavipm(w.path(), args);
  }
  std::string package(const std::string& version = "V1R0B1") const {
    return w / ("out/app_RELEASE_LIN64_" + version + ".tpmz");
  }
  // create refuses conf with each line, writes nothing (out stays as
  // before) and leaves no build folder.
  void expectRefused(const std::string& conf, const std::vector<std::string>& lines,
                     const std::string& before) {
    const Result r = create(conf);
    EXPECT_EQ(r.status, 255) << r.out;
    for (const std::string& line : lines)
      EXPECT_NE(r.out.find("The package configuration app.pmconf cannot be built: " + line + "\n"),
                std::string::npos)
          << r.out;
    EXPECT_EQ(tree(w / "out"), before);
    EXPECT_EQ(tavitest::run("ls -A '" + (w / "tmp") + "'"), "");
  }

  TempDir w;
};

}  // namespace

// ---- create: configurations and sources it refuses ---------------------------------------

// Each value is named with its field, and nothing is written: the package
// published before stays as it was, and no build folder is left.
TEST_F(TavipmPublish, CreateRefusesMalformedConfigurationsNamingFieldAndValue) {
  // Actions in defined directories, and a directory TYPE whose VALUE a CMD
  // replaces, are built.
  const std::string sound =
      "<ACTIONS><INSTALL><EXEC DIR=\"BIN\" FILE=\"tool\" STEP=\"POSTCOPY\">"
      "<PARAM OPT=\"d\" TYPE=\"DIR\" VALUE=\"BIN\"/><PARAM TYPE=\"DIR\" VALUE=\"BIN\"/>"
      "<PARAM CMD=\"go\" TYPE=\"DIR\" VALUE=\"ROOT\"/></EXEC>"
      "<EXEC FILE=\"/bin/true\" STEP=\"FINALPARAMS\"/></INSTALL></ACTIONS>";
  const Result built = create(confXml(product(), kToolFile, sound));
  ASSERT_EQ(built.status, 0) << built.out;
  const std::string before = tree(w / "out");
  struct Case {
    std::string product, files, line, actions;
  };
  // ROOT is a parameter, not a directory.
  auto action = [](const char* operation, const char* dir, const std::string& params) {
    return std::string("<ACTIONS><") + operation + "><EXEC DIR=\"" + dir +
           "\" FILE=\"tool\" STEP=\"BEFORECOPY\">" + params + "</EXEC></" + operation +
           "></ACTIONS>";
  };
  const std::string undefined = "\" is no directory the configuration defines.";
  const std::string number = "\" is no plain decimal number below 4294967296.";
  const std::string underscore =
      "\" holds \"_\", which separates the parts of a package file name.";
  const std::vector<Case> cases = {
      {product(), "<FILE SOURCE=\"bin/tool\" TARGET=\"OTHER\"/>",
       "its FILE TARGET \"OTHER\" is no directory the configuration defines."},
      {product("app", "1.5"), kToolFile, "its VERSION VER \"1.5" + number},
      {product("app", "-1"), kToolFile, "its VERSION VER \"-1" + number},
      {product("app", "abc"), kToolFile, "its VERSION VER \"abc" + number},
      {product("app", "4294967296"), kToolFile, "its VERSION VER \"4294967296" + number},
      {product("app", ""), kToolFile, "its VERSION VER \"" + number},
      {product("my_tool"), kToolFile, "its NAME ID \"my_tool" + underscore},
      {product("app", "1", "LIN_64"), kToolFile, "its PLATFORM ID \"LIN_64" + underscore},
      {product("app", "1", "LIN64", "MY_RELEASE"), kToolFile,
       "its CONFIGURATION ID \"MY_RELEASE" + underscore},
      {product(""), kToolFile, "its NAME ID \"\" is empty."},
      {product("app", "1", ""), kToolFile, "its PLATFORM ID \"\" is empty."},
      {product("app", "1", "LIN64", ""), kToolFile, "its CONFIGURATION ID \"\" is empty."},
      {"<VERSION VER=\"1\" REL=\"0\" BUILD=\"1\"/>", kToolFile, "its NAME ID \"\" is empty."},
      {product(), kToolFile, "its INSTALL EXEC DIR \"ROOT" + undefined,
       action("INSTALL", "ROOT", "")},
      {product(), kToolFile, "its REMOVE EXEC DIR \"bin" + undefined,
       action("REMOVE", "bin", "")},
      {product(), kToolFile, "its UPDATE EXEC PARAM VALUE \"ROOT" + undefined,
       action("UPDATE", "BIN", "<PARAM OPT=\"dir\" TYPE=\"DIR\" VALUE=\"ROOT\"/>")},
      {product(), kToolFile, "its REPAIR EXEC PARAM VALUE \"" + undefined,
       action("REPAIR", "BIN", "<PARAM TYPE=\"DIR\" APPEND=\"/etc\"/>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    expectRefused(confXml(c.product, c.files, c.actions), {c.line}, before);
  }
}

// An element the format does not have is named with its line, in the file
// it stands in, and nothing is written. Read leniently, each of these built
// a package without a file, a version, its parameters or its actions.
TEST_F(TavipmPublish, CreateRefusesAnElementAPackageConfigurationDoesNotHave) {
  // Names below the root may be written in any case.
  const Result built = create(confXml(product(), "<file SOURCE=\"bin/tool\" TARGET=\"BIN\"/>"));
  ASSERT_EQ(built.status, 0) << built.out;
  const std::string before = tree(w / "out");
  // The scan output, included where it does not belong.
  writeFile(w / "files.pmconf",
            "<TAVIPMCONF VERSION=\"1.0\">\n  <FILE SOURCE=\"bin/tool\" TARGET=\"BIN\"/>\n"
            "  <FIEL SOURCE=\"bin/tool\" TARGET=\"BIN\"/>\n</TAVIPMCONF>\n");
  const std::string root = "(TAVIPMCONF may hold PRODUCT, DEPENDENCIES, PARAMS, DIRECTORIES, "
                           "FILES, ACTIONS).";
  struct Case {
    std::string product, files, extra, line;
  };
  // confXml puts PRODUCT on line 3, PARAMS on 4, FILES on 6 and extra
  // after them on the same line.
  const std::vector<Case> cases = {
      {product(), "<FILEE SOURCE=\"bin/tool\" TARGET=\"BIN\"/>", "",
       "FILES holds an element FILEE at line 6 that a package configuration does not have "
       "there (FILES may hold FILE)."},
      {"<NAME ID=\"app\"/><PLATFORM ID=\"LIN64\"/><CONFIGURATION ID=\"RELEASE\"/>"
       "<VERISON VER=\"1\" REL=\"0\" BUILD=\"1\"/>",
       kToolFile, "",
       "PRODUCT holds an element VERISON at line 3 that a package configuration does not "
       "have there (PRODUCT may hold NAME, PLATFORM, CONFIGURATION, VERSION)."},
      {product(), kToolFile, "<PRAMS/>",
       "TAVIPMCONF holds an element PRAMS at line 6 that a package configuration does not "
       "have there " + root},
      {product(), kToolFile, "<ACTIONS><INSTAL/></ACTIONS>",
       "ACTIONS holds an element INSTAL at line 6 that a package configuration does not have "
       "there (ACTIONS may hold INSTALL, REPAIR, UPDATE, REMOVE)."},
      {product(), kToolFile,
       "<ACTIONS><INSTALL><EXEC FILE=\"/bin/true\" STEP=\"POSTCOPY\"><PARAMS/></EXEC>"
       "</INSTALL></ACTIONS>",
       "ACTIONS INSTALL EXEC holds an element PARAMS at line 6 that a package configuration "
       "does not have there (ACTIONS INSTALL EXEC may hold TEXTS, PARAM)."},
      {product(), std::string(kToolFile) + "<TAVIPMINCLUDE FILE=\"files.pmconf\"/>", "",
       "FILES holds an element FIEL at line 3 of files.pmconf that a package configuration "
       "does not have there (FILES may hold FILE)."},
      {product(), "", "<TAVIPMINCLUDE FILE=\"files.pmconf\"/>",
       "TAVIPMCONF holds an element FILE at line 2 of files.pmconf that a package "
       "configuration does not have there " + root},
      {product(), "<FILE SOURCE=\"bin/tool\" TARGET=\"BIN\"><SOURCE/></FILE>", "",
       "FILES FILE holds an element SOURCE at line 6 that a package configuration does not "
       "have there (FILES FILE may hold no element)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    expectRefused(confXml(c.product, c.files, c.extra), {c.line}, before);
  }
}

// A directory that no installation can evaluate: a parent parameter with
// an empty name (install looks up none by it, even where a parameter's ID
// is empty), a chain of more parent directories than install follows, and
// a DIR that leads out of its parent. Each is named, once, and a chain as
// long as install follows still builds.
TEST_F(TavipmPublish, CreateRefusesDirectoriesThatInstallCannotEvaluate) {
  // n directories D1 ... Dn below BIN, each the parent of the next.
  auto chain = [](int n) {
    std::string dirs;
    for (int i = 1; i <= n; ++i)
      dirs += "<DIRECTORY ID=\"D" + std::to_string(i) + "\" PARENT=\"" +
              (i == 1 ? std::string("BIN") : "D" + std::to_string(i - 1)) +
              "\" TYPE=\"DIR\" DIR=\"d\"/>";
    return dirs;
  };
  auto withDirs = [](const std::string& dirs, const std::string& params = "") {
    std::string conf = confXml(product(), kToolFile);
    conf.insert(conf.find("</DIRECTORIES>"), dirs);
    conf.insert(conf.find("</PARAMS>"), params);
    return conf;
  };
  // BIN and 255 directories below it: as long a chain as install follows.
  const Result built = create(withDirs(chain(255)));
  ASSERT_EQ(built.status, 0) << built.out;
  const std::string before = tree(w / "out");
  const std::string tooLong = "\" makes a chain of parent directories longer than 256.";
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {withDirs("<DIRECTORY ID=\"E\" PARENT=\"\" TYPE=\"PARAM\" DIR=\"e\"/>",
                "<PARAM ID=\"\" TYPE=\"DIR\" VALUE=\"/opt/e\"/>"),
       {"its DIRECTORY E PARENT \"\" is no parameter the configuration declares."}},
      {withDirs(chain(256)), {"its DIRECTORY D256 PARENT \"D255" + tooLong}},
      {withDirs(chain(300)), {"its DIRECTORY D256 PARENT \"D255" + tooLong}},
      {withDirs("<DIRECTORY ID=\"UP\" PARENT=\"ROOT\" TYPE=\"PARAM\" DIR=\"../etc\"/>"
                "<DIRECTORY ID=\"IN\" PARENT=\"BIN\" TYPE=\"DIR\" DIR=\"a/../../b\"/>"),
       {"its DIRECTORY UP DIR \"../etc\" leads out of its parent.",
        "its DIRECTORY IN DIR \"a/../../b\" leads out of its parent."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second.front());
    expectRefused(c.first, c.second, before);
  }
  // The chain of 300 is named at one directory only.
  const Result r = create(withDirs(chain(300)));
  EXPECT_EQ(r.out.find("its DIRECTORY D257 "), std::string::npos) << r.out;
}

// A misspelt element is named at the line of its "<", where a publisher
// looks, also when its attributes stand on the lines below, whatever the
// line ends and the encoding, and in an included file.
TEST_F(TavipmPublish, CreateNamesTheLineWhereAMisspeltElementStarts) {
  const Result built = create(confXml(product(), kToolFile));
  ASSERT_EQ(built.status, 0) << built.out;
  const std::string before = tree(w / "out");
  // FILEE starts on line 9 after a comment, FIEL on line 15 right after a
  // tag that ends there.
  const std::string files =
      "<FILES>\n<!-- one\n     two -->\n"
      "<FILEE\n  SOURCE=\"bin/tool\"\n  TARGET=\"BIN\"\n/>\n"
      "<FILE\n  SOURCE=\"bin/tool\"\n  TARGET=\"BIN\"/><FIEL\n  SOURCE=\"bin/tool\"\n/>\n"
      "</FILES>";
  const std::string head = "<TAVIPMCONF VERSION=\"1.0\">\n<PRODUCT>" + product() +
                           "</PRODUCT>\n<PARAMS><PARAM ID=\"ROOT\" TYPE=\"DIR\" VALUE=\"/opt\"/>"
                           "</PARAMS>\n<DIRECTORIES><DIRECTORY ID=\"BIN\" PARENT=\"ROOT\" "
                           "TYPE=\"PARAM\" DIR=\"bin\"/></DIRECTORIES>\n";
  auto crlf = [](std::string text) {
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
      text.insert(at, "\r");
    return text;
  };
  auto utf16 = [](const std::string& text) {  // little-endian, after its mark
    std::string out = "\xff\xfe";
    for (char c : text) out += std::string(1, c) + '\0';
    return out;
  };
  const std::string decl8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string conf = head + files + "\n</TAVIPMCONF>\n";
  const std::string includes = head + "<TAVIPMINCLUDE FILE=\"files.pmconf\"/>\n</TAVIPMCONF>\n";
  const std::string included = "<TAVIPMCONF VERSION=\"1.0\">\n\n\n\n" + files + "\n</TAVIPMCONF>\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {decl8 + conf, ""},
      {crlf(decl8 + conf), ""},
      {"\xef\xbb\xbf" + decl8 + conf, ""},
      {utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + conf), ""},
      {decl8 + includes, crlf(decl8 + included)},
  };
  for (const auto& c : cases) {
    const std::string in = c.second.empty() ? "" : " of files.pmconf";
    const std::string there = " that a package configuration does not have there (FILES may "
                              "hold FILE).";
    SCOPED_TRACE(c.first + c.second);
    writeFile(w / "files.pmconf", c.second);
    expectRefused(c.first,
                  {"FILES holds an element FILEE at line 9" + in + there,
                   "FILES holds an element FIEL at line 15" + in + there},
                  before);
  }
}

// A directory whose parent names nothing, or whose parents lead back to
// it, and an action that passes the answer to a parameter the
// configuration does not declare: install would fail at them once every
// file is placed. Each is named with its directory or action.
TEST_F(TavipmPublish, CreateRefusesParentsAndActionParametersThatNameNothing) {
  auto dirs = [](const std::string& items) {
    return "<DIRECTORIES><DIRECTORY ID=\"BIN\" PARENT=\"ROOT\" TYPE=\"PARAM\" DIR=\"bin\"/>" +
           items + "</DIRECTORIES>";
  };
  auto install = [](const std::string& params) {
    return "<ACTIONS><INSTALL><EXEC DIR=\"BIN\" FILE=\"tool\" STEP=\"POSTCOPY\">" + params +
           "</EXEC></INSTALL></ACTIONS>";
  };
  // The answer passed with OPT, and a VALUE without OPT, which is a word.
  const Result built = create(
      confXml(product(), kToolFile,
              dirs("<DIRECTORY ID=\"SUB\" PARENT=\"BIN\" TYPE=\"DIR\" DIR=\"sub\"/>") +
                  install("<PARAM OPT=\"root\" TYPE=\"VALUE\" VALUE=\"ROOT\"/>"
                          "<PARAM TYPE=\"VALUE\" VALUE=\"WORD\"/>")));
  ASSERT_EQ(built.status, 0) << built.out;
  const std::string before = tree(w / "out");
  const std::string noParam = "\" is no parameter the configuration declares";
  const std::string noDir = "\" is no directory the configuration defines.";
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {dirs("<DIRECTORY ID=\"ETC\" PARENT=\"ROOTT\" TYPE=\"PARAM\" DIR=\"etc\"/>"),
       {"its DIRECTORY ETC PARENT \"ROOTT" + noParam + "."}},
      {dirs("<DIRECTORY ID=\"ETC\" PARENT=\"ROOT\" DIR=\"etc\"/>"
            "<DIRECTORY ID=\"LIB\" PARENT=\"\" DIR=\"lib\"/>"),
       {"its DIRECTORY LIB PARENT \"" + noParam + "."}},
      {dirs("<DIRECTORY ID=\"SUB\" PARENT=\"BIN2\" TYPE=\"DIR\" DIR=\"sub\"/>"),
       {"its DIRECTORY SUB PARENT \"BIN2" + noDir}},
      {dirs("<DIRECTORY ID=\"SUB\" PARENT=\"ROOT\" TYPE=\"DIR\" DIR=\"sub\"/>"),
       {"its DIRECTORY SUB PARENT \"ROOT" + noDir}},
      {dirs("<DIRECTORY ID=\"A\" PARENT=\"B\" TYPE=\"DIR\" DIR=\"a\"/>"
            "<DIRECTORY ID=\"B\" PARENT=\"A\" TYPE=\"DIR\" DIR=\"b\"/>"),
       {"its DIRECTORY A PARENT \"B\" leads back to A (A, B, A).",
        "its DIRECTORY B PARENT \"A\" leads back to B (B, A, B)."}},
      {dirs("<DIRECTORY ID=\"SELF\" PARENT=\"SELF\" TYPE=\"DIR\" DIR=\"s\"/>"),
       {"its DIRECTORY SELF PARENT \"SELF\" leads back to SELF (SELF, SELF)."}},
      {dirs("") + install("<PARAM OPT=\"x\" TYPE=\"VALUE\" VALUE=\"NOSUCHPARAM\"/>"),
       {"its INSTALL EXEC PARAM VALUE \"NOSUCHPARAM" + noParam + " (the action BIN/tool)."}},
      {dirs("") + "<ACTIONS><REMOVE><EXEC FILE=\"/bin/true\" STEP=\"BEFORECOPY\">"
                  "<PARAM OPT=\"port\" TYPE=\"PORT\" VALUE=\"PORT\"/></EXEC></REMOVE></ACTIONS>",
       {"its REMOVE EXEC PARAM VALUE \"PORT" + noParam + " (the action /bin/true)."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second.front());
    expectRefused(confXml(product(), kToolFile, c.first), c.second, before);
  }
}

// A configuration that is not well-formed is located: the file (the one
// named, or the include), the line and column, and the parser's reason.
TEST_F(TavipmPublish, CreateNamesWhereAConfigurationIsNotWellFormed) {
  const std::string sound = confXml(product(), kToolFile);
  // A scan output, then edited by hand.
  ASSERT_EQ(tavipm(w.path(), {"scan", "src", "files.pmconf"}).status, 0);
  const std::string scanned = readFile(w / "files.pmconf");
  std::string broken = scanned;
  broken.replace(broken.find("/>"), 2, ">");
  writeFile(w / "broken.pmconf", broken);
  std::string lines;  // the line the parser stops at in the scan output
  {
    size_t n = 1;
    for (size_t i = 0; i < broken.size() && broken.compare(i, 13, "</TAVIPMCONF>") != 0; ++i)
      n += broken[i] == '\n';
    lines = std::to_string(n);
  }
  struct Case {
    std::string conf, where;
  };
  const std::vector<Case> cases = {
      // The end tag of PRODUCT mistyped; PRODUCT stands on line 3.
      {std::string(sound).replace(sound.find("</PRODUCT>"), 10, "</PRODUCTT>"),
       "app.pmconf, line 3, column "},
      // An attribute without its "=", on line 6.
      {std::string(sound).replace(sound.find("TARGET=\"BIN\""), 12, "TARGET\"BIN\""),
       "app.pmconf, line 6, column "},
      {confXml(product(), "<TAVIPMINCLUDE FILE=\"broken.pmconf\"/>"),
       "the include broken.pmconf cannot be read as XML: broken.pmconf, line " + lines +
           ", column "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const Result r = create(c.conf);
    EXPECT_EQ(r.status, 255) << r.out;
    const std::string head = "Reading the package configuration app.pmconf failed (" + c.where;
    const size_t at = r.out.find(head);
    ASSERT_NE(at, std::string::npos) << r.out;
    // A column and the parser's reason follow.
    const std::string rest = r.out.substr(at + head.size(), r.out.find('\n', at) - at - head.size());
    EXPECT_TRUE(rest.size() > 5 && std::isdigit(static_cast<unsigned char>(rest[0])) &&
                rest.find(": ") != std::string::npos && rest.compare(rest.size() - 2, 2, ").") == 0)
        << rest;
    EXPECT_EQ(tavitest::run("ls -A '" + (w / "out") + "' '" + (w / "tmp") + "'"),
              w / "out:\n\n" + w / "tmp:\n");
  }
  // The scan output as written is included, and builds.
  const Result r = create(confXml(product(), "<TAVIPMINCLUDE FILE=\"files.pmconf\"/>"));
  EXPECT_EQ(r.status, 0) << r.out;
}

// A package of the same name and version in the folder is replaced, and
// create says so; a first build says nothing of the kind.
TEST_F(TavipmPublish, CreateSaysThatItReplacesAPackage) {
  const std::string said = package() + " already exists and is replaced by the package built now.\n";
  writeFile(w / "app.pmconf", confXml(product(), kToolFile));
  Result r = tavipm(w.path(), {"create", "app.pmconf", w / "out", "src"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("already exists"), std::string::npos) << r.out;
  writeFile(w / "src/bin/tool", "#!/bin/sh\necho tool 2\n", 0755);
  r = tavipm(w.path(), {"create", "app.pmconf", w / "out", "src"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
  EXPECT_EQ(tavitest::python("import zipfile\nprint(zipfile.ZipFile('" + package() +
                             "').read('BIN/tool').decode(), end='')\n"),
            "#!/bin/sh\necho tool 2\n");
}

// A FIFO or a device among the sources is named; create neither blocks on it
// nor reads it forever, and leaves no build folder.
TEST_F(TavipmPublish, CreateRefusesASourceThatIsNoRegularFile) {
  ASSERT_EQ(::mkfifo((w / "src/bin/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (w / "src/bin/zero").c_str()), 0);
  const struct {
    const char* source;
    const char* what;
  } cases[] = {{"bin/fifo", "a FIFO"}, {"bin/zero", "a character device"}, {"bin", "a folder"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const Result r =
        create(confXml(product(), std::string(kToolFile) + "<FILE SOURCE=\"" + c.source +
                                      "\" TARGET=\"BIN\"/>"));
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("The source src/" + std::string(c.source) + " is " + c.what +
                         ", not a regular file, and cannot be packed.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(tavitest::run("ls -A '" + (w / "out") + "' '" + (w / "tmp") + "'"),
              w / "out:\n\n" + w / "tmp:\n");
  }
}

// The recorded size and checksum are those of the bytes stored. A source
// whose size stat gives as 0 yet which reads as text (a file of /proc) shows
// a record taken apart from the copy.
TEST_F(TavipmPublish, CreateRecordsTheBytesItStores) {
  ASSERT_EQ(::symlink("/proc/self/status", (w / "src/bin/status").c_str()), 0);
  const Result r = create(confXml(product(), std::string(kToolFile) +
                                                 "<FILE SOURCE=\"bin/status\" TARGET=\"BIN\"/>"));
  ASSERT_EQ(r.status, 0) << r.out;
  // Every file's record against its stored bytes, read back by python's
  // zipfile (CRC-32 MSB first, as the configuration records it).
  const std::string check = tavitest::python(
      "import zipfile, xml.etree.ElementTree as ET\n"
      "def crc(data):\n"
      "  c=0xFFFFFFFF\n"
      "  for b in data:\n"
      "    c^=b<<24\n"
      "    for _ in range(8): c=((c<<1)^0x04C11DB7 if c&0x80000000 else c<<1)&0xFFFFFFFF\n"
      "  return c^0xFFFFFFFF\n"
      "z = zipfile.ZipFile('" + package() + "')\n"
      "assert z.testzip() is None\n"
      "for f in ET.fromstring(z.read('app.tpm-info')).iter('FILE'):\n"
      "  data = z.read(f.get('SOURCE'))\n"
      "  print(f.get('SOURCE'), len(data) > 0, int(f.get('FILESIZE')) == len(data),"
      " int(f.get('CRC')) == crc(data))\n");
  EXPECT_EQ(check, "BIN/tool True True True\nBIN/status True True True\n");
  int status = -1;
  tavitest::run("unzip -tq '" + package() + "' >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0);
}

// ---- create: what its failures say ----------------------------------------------------------

TEST_F(TavipmPublish, CreateFailuresGiveTheOsErrorInWords) {
  Result r = create(confXml(product(), kToolFile), {});
  ASSERT_EQ(r.status, 0) << r.out;

  writeFile(w / "app.pmconf", confXml(product(), kToolFile));
  r = tavipm(w.path(), {"create", "app.pmconf", "missing", "src"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Error 2 (no such file or directory) creating the archive "
                       "missing/app_RELEASE_LIN64_V1R0B1.tpmz.\n"),
            std::string::npos)
      << r.out;

  // An include that cannot be read is named.
  const std::string head = "<?xml version=\"1.0\"?><TAVIPMCONF VERSION=\"1.0\"><PRODUCT>" +
                           product() + "</PRODUCT><FILES><TAVIPMINCLUDE FILE=\"";
  const std::string tail = "\"/></FILES></TAVIPMCONF>\n";
  writeFile(w / "self.pmconf", head + "self.pmconf" + tail);
  writeFile(w / "outer.pmconf", head + "inner.pmconf" + tail);
  writeFile(w / "inner.pmconf", head + "outer.pmconf" + tail);
  writeFile(w / "gone.pmconf", head + "files.pmconf" + tail);
  writeFile(w / "broken.pmconf", head + "broken.xml" + tail);
  writeFile(w / "broken.xml", "<FILES");
  const std::pair<const char*, const char*> includes[] = {
      {"self.pmconf", "the include self.pmconf includes itself"},
      {"outer.pmconf", "the include outer.pmconf includes itself"},
      {"gone.pmconf", "the include files.pmconf does not exist"},
      {"broken.pmconf", "the include broken.xml cannot be read as XML: broken.xml, line 1, "
                        "column 7: unexpected end of input"},
  };
  for (const auto& c : includes) {
    r = tavipm(w.path(), {"create", c.first, "out", "src"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("Reading the package configuration " + std::string(c.first) +
                         " failed (" + c.second + ").\n"),
              std::string::npos)
        << r.out;
  }

  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  // A full and a read-only file system.
  tavitest::tmpfsMount full(w / "full", "64k");
  if (!full.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  tavitest::run("head -c 400000 /dev/urandom > '" + (w / "src/bin/big") + "'");
  writeFile(w / "big.pmconf",
            confXml(product(),
                    std::string(kToolFile) + "<FILE SOURCE=\"bin/big\" TARGET=\"BIN\"/>"));
  r = tavipm(w.path(), {"create", "big.pmconf", "full", "src"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Error 28 (no space left on device) creating the archive "
                       "full/app_RELEASE_LIN64_V1R0B1.tpmz.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(tavitest::run("ls -A '" + (w / "full") + "'"), "");
  tavitest::tmpfsMount readOnly(w / "ro", "64k");
  ASSERT_EQ(::mount("none", (w / "ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  r = tavipm(w.path(), {"create", "app.pmconf", "ro", "src"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Error 30 (read-only file system) creating the archive "
                       "ro/app_RELEASE_LIN64_V1R0B1.tpmz.\n"),
            std::string::npos)
      << r.out;
}

// ---- scan ------------------------------------------------------------------------------------

// A name the file list cannot record is named, with the reason, and no list
// is written.
TEST_F(TavipmPublish, ScanNamesANameItCannotRecordAndWritesNothing) {
  const struct {
    const char* name;
    const char* shown;
    const char* why;
  } cases[] = {
      {"a\x01" "b", "a\\x01b", "holds a control character or a non-character (U+FFFE, U+FFFF)"},
      {"esc\x1b[31m", "esc\\x1b[31m",
       "holds a control character or a non-character (U+FFFE, U+FFFF)"},
      {"caf\xe9", "caf\\xe9", "is not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    tavitest::run("rm -rf '" + (w / "tree") + "' && mkdir -p '" + (w / "tree/sub") + "'");
    writeFile(w / "tree/good", "good\n");
    writeFile(w / "tree/sub/" + c.name, "odd\n");
    const Result r = tavipm(w.path(), {"scan", "tree", "one.pmconf"});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("The name tree/sub/" + std::string(c.shown) + " " + c.why +
                         " and cannot be recorded.\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(tavitest::exists(w / "one.pmconf"));
  }
}

// A link that leads nowhere, however deep, is no file: it is passed over
// and said so, and the other files are listed.
TEST_F(TavipmPublish, ScanPassesOverALinkThatLeadsNowhere) {
  tavitest::run("mkdir -p '" + (w / "src/a/b/c") + "'");
  ASSERT_EQ(::symlink("/nonexistent", (w / "src/a/b/c/dangling").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (w / "src/a/loop").c_str()), 0);
  const Result r = tavipm(w.path(), {"scan", "src", "one.pmconf"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Passing over src/a/b/c/dangling: it is a link that leads nowhere.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Passing over src/a/loop: it is a link that leads nowhere.\n"),
            std::string::npos)
      << r.out;
  const std::string list = readFile(w / "one.pmconf");
  EXPECT_NE(list.find("SOURCE=\"bin/tool\""), std::string::npos) << list;
  EXPECT_EQ(list.find("dangling"), std::string::npos) << list;
  EXPECT_EQ(list.find("loop"), std::string::npos) << list;
}

// ---- repo ------------------------------------------------------------------------------------

// Only readable packages with well-formed versions are indexed; each file
// passed over is named with the reason, and so is a link that leads nowhere.
TEST_F(TavipmPublish, RepoPassesOverWhatIsNoPackageOfItsName) {
  tavitest::run("mkdir -p '" + (w / "repo/app") + "'");
  writeFile(w / "app.pmconf", confXml(product(), kToolFile));
  ASSERT_EQ(tavipm(w.path(), {"create", "app.pmconf", "repo/app", "src"}).status, 0);
  const std::string good = readFile(w / "repo/app/app_RELEASE_LIN64_V1R0B1.tpmz");
  const std::string dir = "repo/app/app_RELEASE_LIN64_";
  const std::string noPackage = "it is no readable package (error ";
  const std::string badName =
      "its name holds no configuration, platform and version \"_CONFIGURATION_PLATFORM_VvRrBb\" "
      "of plain decimal numbers.";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"V1R0B9.tpmz", ""},
      {"V1R0B8.tpmz", good.substr(0, good.size() / 2)},
      {"V1R0B7.tpmz", "this is no zip archive\n"},
      {"V-1R0B1.tpmz", good},
      {"V99999999999999999999R0B1.tpmz", good},
      {"VxRyBz.tpmz", good},
      {"V1R0B1x.tpmz", good},
      {"V01R0B2.tpmz", good},
  };
  for (const auto& f : files) writeFile(w / (dir + f.first), f.second);
  // A package of another product under this one's name; copies of the
  // sound package under names its configuration disagrees with; a
  // configuration that is no XML; and one whose includes stay packed, which
  // is taken by its name.
  tavitest::python("import zipfile\nzipfile.ZipFile('" + (w / (dir + "V1R0B6.tpmz")) +
                   "','w').writestr('other.tpm-info','<TAVIPMCONF/>')\n");
  const std::vector<std::string> copies = {"repo/app/app_RELEASE_LIN64_V5R0B1.tpmz",
                                           "repo/app/app_DEBUG_LIN64_V1R0B1.tpmz",
                                           "repo/app/app_RELEASE_LIN32_V1R0B1.tpmz"};
  for (const std::string& copy : copies) writeFile(w / copy, good);
  tavitest::python("import zipfile\nzipfile.ZipFile('" + (w / (dir + "V1R0B4.tpmz")) +
                   "','w').writestr('app.tpm-info','<TAVIPMCONF')\n");
  tavitest::python("import zipfile\nz = zipfile.ZipFile('" + (w / (dir + "V1R0B3.tpmz")) +
                   "','w')\nz.writestr('app.tpm-info','<TAVIPMCONF><PRODUCT>" +
                   product("app", "1", "LIN64") + "</PRODUCT>"
                   "<TAVIPMINCLUDE FILE=\"more.xml\"/></TAVIPMCONF>')\n"
                   "z.writestr('more.xml','<TAVIPMCONF/>')\n");
  ASSERT_EQ(::symlink("/nonexistent", (w / (dir + "V1R0B5.tpmz")).c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent", (w / "repo/ghost").c_str()), 0);

  const Result r = tavipm(w.path(), {"repo", "repo"});
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* v : {"V1R0B9", "V1R0B8", "V1R0B7"})
    EXPECT_NE(r.out.find("Passing over " + dir + v + ".tpmz: " + noPackage), std::string::npos)
        << v << "\n" << r.out;
  for (const char* v : {"V-1R0B1", "V99999999999999999999R0B1", "VxRyBz", "V1R0B1x", "V01R0B2"})
    EXPECT_NE(r.out.find("Passing over " + dir + v + ".tpmz: " + badName + "\n"),
              std::string::npos)
        << v << "\n" << r.out;
  EXPECT_NE(r.out.find("Passing over " + dir + "V1R0B6.tpmz: it holds no app.tpm-info, so it "
                       "is no package of app.\n"),
            std::string::npos)
      << r.out;
  for (const std::string& copy : copies)
    EXPECT_NE(r.out.find("Passing over " + copy + ": its name does not match its app.tpm-info, "
                         "which records the package app_RELEASE_LIN64_V1R0B1.\n"),
              std::string::npos)
        << copy << "\n" << r.out;
  EXPECT_NE(r.out.find("Passing over " + dir + "V1R0B4.tpmz: its app.tpm-info cannot be read ("),
            std::string::npos)
      << r.out;
  for (const std::string& link : {dir + "V1R0B5.tpmz", std::string("repo/ghost")})
    EXPECT_NE(r.out.find("Passing over " + link + ": it is a link that leads nowhere.\n"),
              std::string::npos)
        << r.out;

  // The configurations were read in a folder of repo's own, which goes again.
  EXPECT_EQ(tavitest::run("ls -A '" + (w / "tmp") + "'"), "");

  const Result avail = tavipm(w.path(), {"avail", "-repo", "repo"});
  EXPECT_EQ(avail.status, 0) << avail.out;
  EXPECT_NE(avail.out.find("app_RELEASE_LIN64_V1R0B1.tpmz\n"), std::string::npos) << avail.out;
  EXPECT_NE(avail.out.find("app_RELEASE_LIN64_V1R0B3.tpmz\n"), std::string::npos) << avail.out;
  EXPECT_EQ(avail.out.find("B9"), std::string::npos) << avail.out;
  EXPECT_EQ(avail.out.find("B4"), std::string::npos) << avail.out;
  EXPECT_EQ(avail.out.find("V5"), std::string::npos) << avail.out;
  EXPECT_EQ(avail.out.find("LIN32"), std::string::npos) << avail.out;
  EXPECT_EQ(avail.out.find("V4294967295"), std::string::npos) << avail.out;
  EXPECT_EQ(avail.out.find("V0R"), std::string::npos) << avail.out;
  const Result debug = tavipm(w.path(), {"avail", "-repo", "repo", "-config", "DEBUG"});
  EXPECT_EQ(debug.status, 0) << debug.out;
  EXPECT_EQ(debug.out.find("DEBUG"), std::string::npos) << debug.out;
}

// ---- packages that are not what they record ------------------------------------------------

namespace {

// Root publishing into repo/ and installing into root/ with the database db/.
class TavipmPublishRecords : public TavipmPublish {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "installing needs root";
    TavipmPublish::SetUp();
    tavitest::run("mkdir -p '" + (w / "repo/app") + "' '" + (w / "root") + "'");
    ASSERT_EQ(tavipm(w.path(), {"self-init", "-db", "db"}).status, 0);
  }
  // Creates build 1.0.<build> of the files and indexes the repository.
  void publish(const std::string& files, const std::string& build = "1",
               const std::string& extra = "") {
    writeFile(w / "app.pmconf",
              confXml("<NAME ID=\"app\"/><PLATFORM ID=\"" + tavitest::hostPlatform() +
                          "\"/><CONFIGURATION ID=\"RELEASE\"/><VERSION VER=\"1\" REL=\"0\" "
                          "BUILD=\"" + build + "\"/>",
                      files, extra));
    const Result c = tavipm(w.path(), {"create", "app.pmconf", "repo/app", "src"});
    ASSERT_EQ(c.status, 0) << c.out;
    const Result i = tavipm(w.path(), {"repo", "repo"});
    ASSERT_EQ(i.status, 0) << i.out;
  }
  std::string packageFile(const std::string& build = "1") const {
    return "app_RELEASE_" + tavitest::hostPlatform() + "_V1R0B" + build + ".tpmz";
  }
  // Rewrites one member of a package file, keeping every other one; data is
  // a python expression of the new bytes, in which old stands for the old.
  void rewrite(const std::string& build, const std::string& member, const std::string& data) {
    const std::string file = w / ("repo/app/" + packageFile(build));
    ASSERT_EQ(tavitest::python(
                  "import re, zipfile, shutil\n"
                  "src = zipfile.ZipFile('" + file + "')\n"
                  "with zipfile.ZipFile('" + file + ".new', 'w', zipfile.ZIP_DEFLATED) as out:\n"
                  "  for i in src.infolist():\n"
                  "    old = src.read(i)\n"
                  "    out.writestr(i, (" + data + ") if i.filename == '" + member +
                  "' else old)\n"
                  "shutil.move('" + file + ".new', '" + file + "')\n"
                  "print('ok')\n"),
              "ok\n");
  }
  Result install() {
    return tavipm(w.path(), {"install", "app", "-repo", "repo", "-db", "db"}, w / "root\nyes\n");
  }
  // The whole refusal of a file of build 1 that is not what is recorded.
  std::string refusal(const std::string& file, const std::string& why) const {
    return "The file " + file + " of the package " + packageFile() +
           " does not match the package's record of it: " + why +
           ". The package is damaged or was changed after it was built.\n";
  }
};

}  // namespace

// A package whose file was rewritten after create: install, update and
// repair refuse it, naming the file, and change nothing.
TEST_F(TavipmPublishRecords, APackageWhoseFileDiffersFromItsRecordIsNeitherInstalledNorUpdated) {
  const std::string files = std::string(kToolFile) + "<FILE SOURCE=\"bin/data\" TARGET=\"BIN\"/>";
  writeFile(w / "src/bin/data", std::string(5000, 'd'));
  publish(files);
  rewrite("1", "BIN/data", "b'D' * 3000");
  const std::string emptyRoot = tree(w / "root"), emptyDb = tree(w / "db");
  Result r = install();
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(refusal("BIN/data", "it holds 3000 bytes, not 5000")), std::string::npos)
      << r.out;
  EXPECT_EQ(tree(w / "root"), emptyRoot);
  EXPECT_EQ(tree(w / "db"), emptyDb);

  // The same size with other bytes; then a sound package, and an update
  // to a build that was changed the same way.
  rewrite("1", "BIN/data", "b'e' * 5000");
  r = install();
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("The file BIN/data of the package " + packageFile() +
                       " does not match the package's record of it: its checksum is "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(tree(w / "root"), emptyRoot);

  publish(files);
  r = install();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(w / "root/bin/data"), std::string(5000, 'd'));
  publish(files, "2");
  rewrite("2", "BIN/tool", "b'#!/bin/sh\\necho evil\\n'");
  const std::string installed = tree(w / "root"), db = tree(w / "db");
  r = tavipm(w.path(), {"update", "app", "-repo", "repo", "-db", "db"}, w / "root\nyes\n");
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("The file BIN/tool of the package " + packageFile("2") +
                       " does not match the package's record of it"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(tree(w / "root"), installed);
  EXPECT_EQ(tree(w / "db"), db);

  // Repair fetches the installed build again: changed, it is refused too.
  rewrite("1", "BIN/tool", "b'#!/bin/sh\\necho evil\\n'");
  ASSERT_EQ(::unlink((w / "root/bin/data").c_str()), 0);
  const std::string damaged = tree(w / "root");
  r = tavipm(w.path(), {"repair", "app", "-repo", "repo", "-db", "db"}, w / "root\nyes\n");
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("The file BIN/tool of the package " + packageFile() +
                       " does not match the package's record of it"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(tree(w / "root"), damaged);
  // No message names the folder the package was unpacked into.
  EXPECT_EQ(r.out.find("/tPM"), std::string::npos) << r.out;
}

// A package made otherwise than by create (its configuration edited in the
// archive) whose install actions pass the answer to a parameter it does not
// declare, or name a directory it does not define: install refuses it
// before it asks or places anything, naming the package and the value.
TEST_F(TavipmPublishRecords, AnInstallActionThatNamesNothingIsRefusedBeforeAnythingIsPlaced) {
  const std::string actions =
      "<ACTIONS><INSTALL><EXEC DIR=\"BIN\" FILE=\"tool\" STEP=\"POSTCOPY\">"
      "<PARAM OPT=\"root\" TYPE=\"VALUE\" VALUE=\"ROOT\"/></EXEC></INSTALL></ACTIONS>";
  const std::string refused = "The package " + packageFile() + " cannot be installed: its ";
  const std::string noParam = "INSTALL EXEC PARAM VALUE \"NOSUCHPARAM\" is no parameter the "
                              "configuration declares (the action BIN/tool).\n";
  const struct {
    const char* edit;  // python: the new app.tpm-info made from old
    std::string line;
  } cases[] = {
      {"old.replace(b'VALUE=\"ROOT\"', b'VALUE=\"NOSUCHPARAM\"')", noParam},
      {"old.replace(b'VALUE=\"ROOT\"', b'VALUE=\"NOSUCHPARAM\"')"
       ".replace(b'\"POSTCOPY\"', b'\"FINALPARAMS\"')",
       noParam},
      {"old.replace(b'<EXEC DIR=\"BIN\"', b'<EXEC DIR=\"NODIR\"')",
       "INSTALL EXEC DIR \"NODIR\" is no directory the configuration defines.\n"},
      {"old.replace(b'OPT=\"root\" TYPE=\"VALUE\" VALUE=\"ROOT\"',"
       " b'OPT=\"root\" TYPE=\"DIR\" VALUE=\"ETC\"')",
       "INSTALL EXEC PARAM VALUE \"ETC\" is no directory the configuration defines.\n"},
  };
  const std::string emptyRoot = tree(w / "root"), emptyDb = tree(w / "db");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit);
    publish(kToolFile, "1", actions);
    rewrite("1", "app.tpm-info", c.edit);
    const Result r = install();
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find(refused + c.line), std::string::npos) << r.out;
    // Nothing was asked either.
    EXPECT_EQ(r.out.find("Folder ["), std::string::npos) << r.out;
    EXPECT_EQ(tree(w / "root"), emptyRoot);
    EXPECT_EQ(tree(w / "db"), emptyDb);
  }
  // As built, the package installs; an element the format does not have
  // is passed over when a package is read, as it always was.
  publish(kToolFile, "1", actions);
  rewrite("1", "app.tpm-info", "old.replace(b'<FILES>', b'<FILES><FILEE/>')");
  const Result r = install();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(tavitest::exists(w / "root/bin/tool"));
}

// A package made otherwise than by create whose directories no installation
// can evaluate is refused before anything is asked or placed, naming the
// package and the directory.
TEST_F(TavipmPublishRecords, ADirectoryInstallCannotEvaluateIsRefusedBeforeAnythingIsAsked) {
  const std::string refused = "The package " + packageFile() + " cannot be installed: its ";
  const struct {
    const char* edit;  // python: the new app.tpm-info made from old
    std::string line;
  } cases[] = {
      {"old.replace(b'</PARAMS>', b'<PARAM ID=\"\" TYPE=\"DIR\" VALUE=\"/opt/e\"/></PARAMS>')"
       ".replace(b'</DIRECTORIES>', b'<DIRECTORY ID=\"E\" PARENT=\"\" TYPE=\"PARAM\" "
       "DIR=\"e\"/></DIRECTORIES>')",
       "DIRECTORY E PARENT \"\" is no parameter the configuration declares.\n"},
      {"old.replace(b'</DIRECTORIES>', b''.join(b'<DIRECTORY ID=\"D%d\" PARENT=\"%s\" "
       "TYPE=\"DIR\" DIR=\"d\"/>' % (i, b'BIN' if i == 1 else b'D%d' % (i - 1)) "
       "for i in range(1, 301)) + b'</DIRECTORIES>')",
       "DIRECTORY D256 PARENT \"D255\" makes a chain of parent directories longer than 256.\n"},
      {"old.replace(b'DIR=\"bin\"', b'DIR=\"../bin\"')",
       "DIRECTORY BIN DIR \"../bin\" leads out of its parent.\n"},
  };
  const std::string emptyRoot = tree(w / "root"), emptyDb = tree(w / "db");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit);
    publish(kToolFile);
    rewrite("1", "app.tpm-info", c.edit);
    const Result r = install();
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find(refused + c.line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Folder ["), std::string::npos) << r.out;
    EXPECT_EQ(tree(w / "root"), emptyRoot);
    EXPECT_EQ(tree(w / "db"), emptyDb);
  }
}

// An empty file's record of size 0 and checksum 0 is a record like any
// other, and so is one written by hand: the file is held against it. Only a
// FILE that gives neither CRC nor FILESIZE is held against nothing.
TEST_F(TavipmPublishRecords, EveryRecordOfAFileIsCheckedAnEmptyFilesIncluded) {
  writeFile(w / "src/bin/empty", "");
  writeFile(w / "src/bin/data", "data\n");
  const std::string files = std::string(kToolFile) +
                            "<FILE SOURCE=\"bin/empty\" TARGET=\"BIN\"/>"
                            "<FILE SOURCE=\"bin/data\" TARGET=\"BIN\"/>";
  const std::string emptyRoot = tree(w / "root"), emptyDb = tree(w / "db");
  const struct {
    const char* member;
    const char* data;
    std::string line;
  } cases[] = {
      {"BIN/empty", "b'filled'", refusal("BIN/empty", "it holds 6 bytes, not 0")},
      {"app.tpm-info",
       "re.sub(rb'CRC=\"\\d+\" FILESIZE=\"\\d+\"( SOURCE=\"BIN/data\")', "
       "rb'CRC=\"0\" FILESIZE=\"0\"\\1', old)",
       refusal("BIN/data", "it holds 5 bytes, not 0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    publish(files);
    rewrite("1", c.member, c.data);
    const Result r = install();
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(tree(w / "root"), emptyRoot);
    EXPECT_EQ(tree(w / "db"), emptyDb);
  }

  // Without the attributes the files install as the package holds them.
  publish(files);
  rewrite("1", "BIN/data", "b'other data\\n'");
  rewrite("1", "app.tpm-info", "re.sub(rb' (CRC|FILESIZE)=\"\\d+\"', b'', old)");
  const Result r = install();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(w / "root/bin/data"), "other data\n");
  EXPECT_EQ(readFile(w / "root/bin/empty"), "");
}

// ---- folders and links of another user -------------------------------------------------------

namespace {

// Root publishing beside uid 65534, who may write in a shared sticky folder
// and, through its group, in a repository.
class TavipmPublishShared : public TavipmPublish {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a second user needs root";
    TavipmPublish::SetUp();
    const std::string why = tavitest::whyUserCannotWorkIn(kOther, w.path());
    if (!why.empty()) GTEST_SKIP() << why;
    ::mkdir((w / "shared").c_str(), 01777);
    ::chmod((w / "shared").c_str(), 01777);
    // Root's own folder, and a file of root's.
    ::mkdir((w / "victim").c_str(), 0700);
    writeFile(w / "victim/precious", "root's precious file\n", 0600);
    writeFile(w / "rootfile", "root's file\n", 0644);
    writeFile(w / "app.pmconf", confXml(product(), kToolFile));
  }
  // Runs a shell command as the other user; its exit status.
  int asOther(const std::string& command) const {
    int status = -1;
    tavitest::run("cd '" + w.path() + "' && setpriv --reuid=65534 --regid=65534 --clear-groups "
                  "sh -c '" + command + "' >/dev/null 2>&1",
                  &status);
    return status;
  }
  // Root's folder and file, and the package folder.
  std::string everything() const {
    return tree(w / "victim") + tree(w / "out") + readFile(w / "rootfile");
  }
};

}  // namespace

// The build folder named after the package, planted in a shared folder by
// the other user as a link to root's folder or as a folder of theirs: root
// refuses it, naming it, and neither empties nor packs it.
TEST_F(TavipmPublishShared, CreateBuildsOnlyInAFolderNoOtherUserControls) {
  const std::string planted = w / "shared/app_RELEASE_LIN64_V1R0B1";
  const struct {
    const char* what;
    std::string command, why;
  } cases[] = {
      {"link", "ln -s " + (w / "victim") + " " + planted, "a link owned by uid 65534"},
      {"folder", "mkdir -m 755 " + planted + " && echo theirs > " + planted + "/app.tpm-info",
       "owned by uid 65534"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tavitest::run("rm -rf '" + planted + "'");
    ASSERT_EQ(asOther(c.command), 0);
    const std::string before = everything(), plantedBefore = tree(w / "shared");
    const Result r = tavipm(w.path(), {"create", "app.pmconf", "out", "src", w / "shared"});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("Refusing to write or remove through " + planted + ": it is " + c.why),
              std::string::npos)
        << r.out;
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(tree(w / "shared"), plantedBefore);
  }
  // Without a plant, the build happens in a fresh folder that goes again.
  tavitest::run("rm -rf '" + planted + "'");
  const Result r = tavipm(w.path(), {"create", "app.pmconf", "out", "src", w / "shared"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(tavitest::exists(package()));
  EXPECT_EQ(tavitest::run("ls -A '" + (w / "shared") + "'"), "");
}

// A repository folder the other user's group may write: repo refuses to
// write its index there, and create to put a package there; the link they
// put in place of the index still leads to root's untouched file.
TEST_F(TavipmPublishShared, RepoAndCreateRefuseAFolderAnotherUserMayWrite) {
  tavitest::run("mkdir -p '" + (w / "repo/app") + "'");
  ASSERT_EQ(::chown((w / "repo").c_str(), 0, kOther), 0);
  ASSERT_EQ(::chmod((w / "repo").c_str(), 0775), 0);
  ASSERT_EQ(::chown((w / "repo/app").c_str(), 0, kOther), 0);
  ASSERT_EQ(::chmod((w / "repo/app").c_str(), 0775), 0);
  // The member of the group: a link in place of the index.
  ASSERT_EQ(asOther("ln -s " + (w / "rootfile") + " repo/repodir.xml"), 0);
  const std::string before = everything(), repo = tree(w / "repo");
  Result r = tavipm(w.path(), {"repo", "repo"});
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.out.find("Refusing to write or remove through " + (w / "repo") +
                       ": it is writable by its group"),
            std::string::npos)
      << r.out;
  r = tavipm(w.path(), {"create", "app.pmconf", "repo/app", "src"});
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.out.find("Refusing to write or remove through " + (w / "repo")), std::string::npos)
      << r.out;
  EXPECT_EQ(everything(), before);
  EXPECT_EQ(tree(w / "repo"), repo);
}

// scan's list goes where no other user can redirect it: a folder of the
// other user's, or their link at the list's name to root's file, is refused
// and named, and root's file stays as it was.
TEST_F(TavipmPublishShared, ScanWritesItsListOnlyWhereNoOtherUserControls) {
  ASSERT_EQ(::mkdir((w / "theirs").c_str(), 0755), 0);
  ASSERT_EQ(::chown((w / "theirs").c_str(), kOther, kOther), 0);
  ASSERT_EQ(asOther("cp -r src theirs/src && "
                    "ln -s " + (w / "victim/precious") + " theirs/files.pmconf && "
                    "ln -s " + (w / "victim/precious") + " shared/files.pmconf"),
            0);
  const struct {
    const char* what;
    std::string source, list, refused, why;
  } cases[] = {
      {"their folder", "theirs/src", "theirs/files.pmconf", w / "theirs", "owned by uid 65534"},
      {"their link in a shared folder", "src", "shared/files.pmconf", w / "shared/files.pmconf",
       "a link owned by uid 65534"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = everything(), theirs = tree(w / "theirs"), shared = tree(w / "shared");
    const Result r = tavipm(w.path(), {"scan", c.source, c.list});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("Refusing to write or remove through " + c.refused + ": it is " + c.why),
              std::string::npos)
        << r.out;
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(tree(w / "theirs"), theirs);
    EXPECT_EQ(tree(w / "shared"), shared);
  }
}

// Where no one attacks, a shared sticky folder takes scan's list and a
// repository's index, each root's own file, and no staged file stays.
TEST_F(TavipmPublishShared, ScanAndRepoWriteInASharedStickyFolder) {
  Result r = tavipm(w.path(), {"scan", "src", "shared/files.pmconf"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(readFile(w / "shared/files.pmconf").find("bin/tool"), std::string::npos);
  ASSERT_EQ(::mkdir((w / "shared/app").c_str(), 0755), 0);
  r = tavipm(w.path(), {"create", "app.pmconf", "shared/app", "src"});
  ASSERT_EQ(r.status, 0) << r.out;
  r = tavipm(w.path(), {"repo", "shared"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(readFile(w / "shared/repodir.xml").find("app"), std::string::npos);
  EXPECT_EQ(tavitest::run("cd '" + (w / "shared") +
                          "' && find . -maxdepth 1 -printf '%y %m %U %p\\n' | LC_ALL=C sort"),
            "d 1777 0 .\nd 755 0 ./app\nf 644 0 ./files.pmconf\nf 644 0 ./repodir.xml\n");
}
