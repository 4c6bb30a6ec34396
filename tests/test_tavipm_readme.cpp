// The README's example package for publishers, taken from README.md itself
// so that the two cannot drift: its files are written as shown and its
// commands run as shown, through the built tavipm, under a umask of 022 and
// one of 002. The action must get the operator's answer and the folder the
// configuration names, and the remove must leave nothing of the product.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

using tavitest::TempDir;
using tavitest::exists;
using tavitest::readFile;
using tavitest::writeFile;

namespace {

const char kSectionTitle[] = "## Writing a package (for publishers)";

// The example as the README shows it: the files (a fenced block after a
// paragraph that starts with the file's name in backquotes) and the command
// lines (a fenced block after any other paragraph).
struct Example {
  std::map<std::string, std::string> files;
  std::vector<std::string> commands;
};

// The file name a line introduces ("`src/bin/x`, what it is:"), or "".
std::string introducedFile(const std::string& line) {
  if (line.size() < 3 || line[0] != '`') return "";
  const size_t end = line.find('`', 1);
  if (end == std::string::npos || end + 1 >= line.size()) return "";
  const char after = line[end + 1];
  return after == ':' || after == ',' ? line.substr(1, end - 1) : "";
}

Example readmeExample(std::string& why) {
  const std::string readme = readFile(TAVI_SOURCE_DIR "/README.md");
  const size_t start = readme.find(kSectionTitle);
  if (start == std::string::npos) {
    why = std::string("README.md has no section \"") + kSectionTitle + "\"";
    return {};
  }
  const size_t end = readme.find("\n## ", start + 1);
  std::istringstream section(readme.substr(start, end - start));
  Example example;
  std::string line, previous, paragraph, block;
  bool inBlock = false;
  while (std::getline(section, line)) {
    if (line.rfind("```", 0) == 0) {
      if (inBlock) {
        const std::string name = introducedFile(paragraph);
        if (!name.empty()) {
          example.files[name] = block;
        } else {
          std::istringstream lines(block);
          for (std::string command; std::getline(lines, command);)
            if (!command.empty()) example.commands.push_back(command);
        }
        block.clear();
      }
      inBlock = !inBlock;
    } else if (inBlock) {
      block += line + "\n";
    } else if (!line.empty() && previous.empty()) {
      paragraph = line;
    }
    previous = inBlock ? "```" : line;
  }
  if (example.files.count("greeter.pmconf") == 0 || example.commands.empty())
    why = "the section shows no greeter.pmconf or no commands";
  return example;
}

// The shell's words that set the umask.
std::string umaskCommand(mode_t umask) {
  char text[32];
  std::snprintf(text, sizeof text, "umask %03o", static_cast<unsigned>(umask));
  return text;
}

struct Result {
  std::string out;
  int status;
};

// One command line as a reader types it: in the folder, with the built
// tavipm first on the PATH, under the umask; no input but what it pipes.
Result runAsReader(const std::string& folder, const std::string& tmp, mode_t umask,
                   const std::string& command) {
  const std::string script = folder + "/../command.sh";
  writeFile(script, command + "\n");
  Result r;
  r.out = tavitest::run(umaskCommand(umask) + " && cd '" + folder +
                            "' && PATH='" TAVI_BIN_DIR "':\"$PATH\" TMPDIR='" + tmp +
                            "' timeout -s KILL 300 sh -e '" + script + "' </dev/null 2>&1",
                        &r.status);
  return r;
}

class TavipmReadme : public ::testing::TestWithParam<mode_t> {};

}  // namespace

TEST_P(TavipmReadme, PublisherExampleBuildsInstallsRunsItsActionAndGoes) {
  if (geteuid() != 0) GTEST_SKIP() << "installing needs root";
  std::string why;
  const Example example = readmeExample(why);
  ASSERT_TRUE(why.empty()) << why;

  const mode_t umask = GetParam();
  TempDir w;
  const std::string folder = w / "greeter", tmp = w / "tmp";
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  // Made as the reader's own umask makes them.
  tavitest::run(umaskCommand(umask) + " && mkdir -p '" + folder + "'");
  for (const auto& file : example.files) {
    const std::string path = folder + "/" + file.first;
    std::string parent = path.substr(0, path.rfind('/'));
    tavitest::run(umaskCommand(umask) + " && mkdir -p '" + parent + "'");
    writeFile(path, file.second, 0666 & ~umask);
  }

  const std::string greeting = folder + "/root/etc/greeting";
  bool installed = false, ran = false, removed = false;
  for (const std::string& command : example.commands) {
    const Result r = runAsReader(folder, tmp, umask, command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out;
    if (command.find("tavipm install") != std::string::npos) {
      installed = true;
      // The action got the answer, blanks and all, as one argument, and the
      // path of the directory the configuration names, with its APPEND.
      EXPECT_EQ(readFile(greeting), "Hello, world\n") << r.out;
      EXPECT_NE(r.out.find("Writing the greeting"), std::string::npos) << r.out;
    } else if (command == "root/bin/greeter") {
      ran = true;
      EXPECT_EQ(r.out, "Hello, world\n");
    } else if (command.find("tavipm remove") != std::string::npos) {
      removed = true;
      // The remove action deleted the file the install action wrote, so
      // the folders the install made went with the product's files.
      EXPECT_FALSE(exists(greeting)) << r.out;
      EXPECT_FALSE(exists(folder + "/root")) << tavitest::tree(folder + "/root");
    }
  }
  EXPECT_TRUE(installed && ran && removed)
      << "the commands must install greeter, run root/bin/greeter and remove it";
}

INSTANTIATE_TEST_SUITE_P(Umask, TavipmReadme, ::testing::Values(mode_t{022}, mode_t{002}),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                           return info.param == 022 ? std::string("Umask022")
                                                    : std::string("Umask002");
                         });

// A publisher whose umask lets the group write indexes the repository again
// after each new package: the index repo wrote must not be refused by the
// next repo as writable by others.
TEST(TavipmReadmeRepository, RepoIndexesAgainOverItsOwnIndexUnderAGroupUmask) {
  TempDir w;
  const std::string repo = w / "repo", tmp = w / "tmp";
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(repo.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((repo + "/greeter").c_str(), 0755), 0);
  for (int round = 1; round <= 2; ++round) {
    const Result r = runAsReader(repo, tmp, 002, "tavipm repo ../repo");
    ASSERT_EQ(r.status, 0) << "round " << round << "\n" << r.out;
    struct stat st;
    ASSERT_EQ(::stat((repo + "/repodir.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}

namespace {

// The first command of README.md, in backquotes, that starts with start;
// "" when there is none.
std::string readmeCommand(const std::string& start) {
  const std::string readme = readFile(TAVI_SOURCE_DIR "/README.md");
  const size_t at = readme.find("`" + start);
  if (at == std::string::npos) return "";
  const size_t end = readme.find('`', at + 1);
  return end == std::string::npos ? "" : readme.substr(at + 1, end - at - 1);
}

}  // namespace

// create_sc as the README calls it, after its create_ss: a server
// certificate that the CA of create_ss signed. Called without its CA key,
// it names what is missing and writes nothing.
TEST(TavipmReadmeCerts, CreateScAsTheReadmeCallsItIsSignedByTheCA) {
  const std::string ss = readmeCommand("tavipm cert create_ss certs ");
  const std::string sc = readmeCommand("tavipm cert create_sc ");
  ASSERT_NE(ss, "");
  ASSERT_NE(sc, "") << "README.md shows no create_sc command";
  TempDir w;
  const std::string folder = w / "work", tmp = w / "tmp";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((folder + "/certs").c_str(), 0700), 0);
  Result r = runAsReader(folder, tmp, 022, ss);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string before = tavitest::tree(folder);

  // The CA key left out.
  std::string missing = sc;
  const size_t key = missing.find(" certs/taviCA-Example.pem");
  ASSERT_NE(key, std::string::npos) << sc;
  missing.erase(key, std::string(" certs/taviCA-Example.pem").size());
  r = runAsReader(folder, tmp, 022, missing + " || echo status $?");
  EXPECT_EQ(r.out.rfind("cert create_sc BASE CACERT CAKEY: CAKEY is missing.\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("status 255\n"), std::string::npos) << r.out;
  EXPECT_EQ(tavitest::tree(folder), before);

  r = runAsReader(folder, tmp, 022, sc);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(exists(folder + "/certs/www-key.pem"));
  EXPECT_EQ(tavitest::run("cd '" + folder + "' && openssl verify -CAfile certs/taviCA-Example.crt "
                          "certs/www.crt 2>&1 && openssl x509 -noout -subject -in certs/www.crt"),
            "certs/www.crt: OK\nsubject=O = Example, CN = www.example.com\n");
}
