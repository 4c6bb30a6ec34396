// Whatever ends an operation (a kill at a chosen moment, a failure, a full
// disk), nothing that was the user's is removed: remove afterwards leaves
// the tree as it was before the install, the user's files at their path
// (a copy may stay beside as FILE-tpm-backup), and repair completes the
// product keeping what it replaces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pminstallfixture.h"

namespace {

using tavitest::tmpfsMount;

using tavitest::exists;
using tavitest::readFile;
using tavitest::RecordingCallback;
using tavitest::writeFile;

const char kProgram[] = TAVI_BIN_DIR "/tavipm";

// Every path below dir, with its type, link target and, for a regular
// file, a checksum of its content.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  const std::string text = tavitest::python(
      "import os, hashlib, stat\n"
      "top = '" + dir + "'\n"
      "for base, dirs, files in os.walk(top):\n"
      "    for name in sorted(dirs + files):\n"
      "        p = os.path.join(base, name); st = os.lstat(p); m = st.st_mode\n"
      "        t = 'd' if stat.S_ISDIR(m) else 'l' if stat.S_ISLNK(m) else "
      "'f' if stat.S_ISREG(m) else 'p' if stat.S_ISFIFO(m) else '?'\n"
      "        link = os.readlink(p) if t == 'l' else ''\n"
      "        sum = hashlib.md5(open(p, 'rb').read()).hexdigest() if t == 'f' else ''\n"
      "        print(os.path.relpath(p, top) + '\\t' + t + ' ' + link + ' ' + sum)\n");
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    out[line.substr(0, tab)] = tab == std::string::npos ? "?" : line.substr(tab + 1);
  }
  return out;
}

std::string dump(const std::map<std::string, std::string>& tree) {
  std::string out;
  for (const auto& e : tree) out += e.first + " " + e.second + "\n";
  return out;
}

// after as the user sees it: a FILE-tpm-backup that is what the user's
// FILE was stands for it, where FILE is no longer there, or is a copy of
// it, where FILE still is.
std::map<std::string, std::string> userView(std::map<std::string, std::string> after,
                                            const std::map<std::string, std::string>& before) {
  const std::string suffix = "-tpm-backup";
  for (auto it = after.begin(); it != after.end();) {
    const std::string& path = it->first;
    const bool backup = path.size() > suffix.size() &&
                        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    const std::string base = backup ? path.substr(0, path.size() - suffix.size()) : "";
    const auto original = before.find(base);
    if (!backup || original == before.end() || original->second != it->second) {
      ++it;
      continue;
    }
    if (after.count(base) == 0) after[base] = it->second;
    it = after.erase(it);
  }
  return after;
}

// True when strace can follow a program here (it may lack the right to).
bool canTrace() {
  int status = 0;
  tavitest::run("strace -f -qq -o /dev/null true >/dev/null 2>&1", &status);
  return status == 0;
}

class PmUserThings : public PmInstall {
 protected:
  std::string root() const { return work / "root"; }

  // A package with a file at each path where the user keeps something.
  Package userPaths() const {
    Package p = basic();
    for (const char* name : {"dangling", "devnull", "dirlink", "empty.txt", "fifo"})
      p.files[std::string("APP/") + name] = std::string("product's ") + name + "\n";
    return p;
  }
  // What the user has at those paths before the install, in a folder of
  // their own that the product installs into.
  void placeUserThings(bool withFolder) {
    ::mkdir(app().c_str(), 0755);
    ::mkdir((work / "root/elsewhere").c_str(), 0755);
    writeFile(app() + "/empty.txt", "");
    ASSERT_EQ(::symlink((work / "root/nowhere").c_str(), (app() + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink((work / "root/elsewhere").c_str(), (app() + "/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/null", (app() + "/devnull").c_str()), 0);
    ASSERT_EQ(::mkfifo((app() + "/fifo").c_str(), 0644), 0);
    if (withFolder) {
      ASSERT_EQ(::mkdir((app() + "/folder").c_str(), 0755), 0);
    }
  }

  // The command line of an operation of the program, answering its questions.
  std::string command(const std::string& operation) const {
    const std::string args = "' " + operation + " app -repo '" + repo() + "' -db '" + db() + "'";
    const std::string answers = operation == "install" ? "printf '%s\\nyes\\n' '" + app() + "'"
                                                       : "printf 'yes\\n'";
    return answers + " | '" + kProgram + args + " >/dev/null 2>&1";
  }
  // Runs the operation traced and lists what each of its renames names.
  std::vector<std::string> renames(const std::string& operation) {
    const std::string log = work / "renames.log";
    tavitest::run("strace -f -qq -o '" + log + "' -e trace=rename,renameat,renameat2 sh -c \"" +
                  command(operation) + "\"");
    std::vector<std::string> out;
    std::istringstream in(readFile(log));
    for (std::string line; std::getline(in, line);)
      if (line.find("rename") != std::string::npos && line.find(" = ") != std::string::npos)
        out.push_back(line);
    return out;
  }
  // The call a strace line shows ("PID  call(..."), and whether it names
  // path: whole, or by its last name in a folder the program holds open
  // (relative to its descriptor, or through /proc's view of it).
  static std::string callOf(const std::string& line) {
    const size_t name = line.find_first_not_of(' ', line.find(' '));
    return name == std::string::npos ? "" : line.substr(name, line.find('(', name) - name);
  }
  static bool names(const std::string& line, const std::string& path) {
    const std::string last = path.substr(path.rfind('/') + 1);
    if (line.find("\"" + path + "\"") != std::string::npos ||
        line.find(", \"" + last + "\"") != std::string::npos)
      return true;
    const std::string held = ", \"/proc/self/fd/";
    for (size_t at = line.find(held); at != std::string::npos; at = line.find(held, at + 1)) {
      const size_t slash = line.find('/', at + held.size());
      if (slash != std::string::npos && line.compare(slash + 1, last.size() + 1, last + "\"") == 0)
        return true;
    }
    return false;
  }
  // Each rename of the operation as the number of its call among the
  // program's calls of that name (strace counts each call apart).
  std::vector<std::pair<std::string, int>> renameCalls(const std::string& operation) {
    std::vector<std::pair<std::string, int>> out;
    std::map<std::string, int> counts;
    for (const std::string& line : renames(operation)) {
      const std::string call = callOf(line);
      out.emplace_back(call, ++counts[call]);
    }
    return out;
  }
  // The number of the nth rename of an install that names path, among the
  // calls of its name, which goes to m_Call; the install's work is taken
  // away again.
  int renameNumber(const std::string& path, int nth) {
    const std::vector<std::string> all = renames("install");
    std::map<std::string, int> counts;
    int found = 0;
    for (const std::string& line : all) {
      const int number = ++counts[callOf(line)];
      if (names(line, path) && ++found == nth) {
        m_Call = callOf(line);
        return number;
      }
    }
    return 0;
  }
  std::string m_Call = "rename";
  // Runs the operation again under strace, which sends sig when the
  // program is about to make its number-th rename; the rename is not
  // carried out. Returns the shell's status.
  int stoppedAt(const std::string& operation, size_t number, const char* sig,
                const std::string& calls = "rename,renameat,renameat2") {
    const std::string out = tavitest::run(
        "strace -f -qq -o /dev/null -e trace=" + calls + " -e inject=" + calls +
        ":error=EIO:signal=" + std::string(sig) + ":when=" + std::to_string(number) +
        " sh -c \"" + command(operation) + "\"; echo $?");
    return std::stoi(out.empty() ? "-1" : out);
  }
  // The number, among the program's calls of call, of the first that names
  // path when the operation runs traced; 0 when none does.
  int callNumber(const std::string& operation, const std::string& call, const std::string& path) {
    const std::string log = work / "calls.log";
    // The call by its path, or by a folder's descriptor.
    const std::string family =
        call == "rename" ? "rename,renameat,renameat2" : call + "," + call + "at";
    tavitest::run("strace -f -qq -o '" + log + "' -e trace=" + family + " sh -c \"" +
                  command(operation) + "\"");
    // By process and call: strace counts each apart.
    std::map<std::string, int> counts;
    std::istringstream in(readFile(log));
    for (std::string line; std::getline(in, line);) {
      // "PID  call(...": strace pads the process number.
      const std::string name = callOf(line);
      if (name.compare(0, call.size(), call) != 0 || line.find('(') == std::string::npos) continue;
      const int number = ++counts[line.substr(0, line.find(' ')) + name];
      if (names(line, path)) {
        m_Call = name;
        return number;
      }
    }
    return 0;
  }
  int installStoppedAt(int number, const char* sig) {
    return stoppedAt("install", number, sig, m_Call);
  }
  // Takes an install's work away and puts the user's things back.
  void reset(bool withFolder) {
    tavitest::run("rm -rf '" + app() + "' '" + (work / "root/elsewhere") + "' '" + db() +
                  "/app'");
    placeUserThings(withFolder);
  }

  // The names of copies under way: none may outlive an operation's end.
  std::string hiddenCopies() const {
    return tavitest::run("find '" + root() + "' -name '.tpm-*'");
  }
  void expectRemoveRestores(const std::map<std::string, std::string>& before) {
    RecordingCallback gone;
    EXPECT_EQ(remove(gone), 0u) << gone.dump();
    EXPECT_EQ(hiddenCopies(), "");
    EXPECT_EQ(dump(userView(snapshot(root()), before)), dump(before)) << gone.dump();
    EXPECT_FALSE(exists(entry()));
  }
};

// A kill at three moments of the first batch: after the entry names every
// file but before any is placed, after the backups, and while the files go
// in place. The six things the user keeps where the package puts files
// stay, and remove leaves no copy under way.
TEST_F(PmUserThings, AKilledInstallLeavesWhatWasTheUsers) {
  if (!canTrace()) GTEST_SKIP() << "strace is needed to stop the program at a chosen moment";
  publish(userPaths());
  placeUserThings(true);
  const auto before = snapshot(root());
  struct Moment {
    const char* what;
    std::string path;
    int when;
    const char* sig;
  };
  const Moment moments[] = {
      {"before the first backup is in place", app() + "/dangling-tpm-backup", 1, "KILL"},
      {"between the backups", app() + "/empty.txt-tpm-backup", 1, "KILL"},
      {"before the entry names the first batch", entry(), 2, "KILL"},
      {"while the first batch goes in place", app() + "/dangling", 1, "KILL"},
      {"a hang-up while the first batch goes in place", app() + "/devnull", 1, "HUP"},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.what);
    const int number = renameNumber(m.path, m.when);
    ASSERT_GT(number, 0);
    reset(true);
    ASSERT_EQ(dump(snapshot(root())), dump(before));
    EXPECT_NE(installStoppedAt(number, m.sig), 0);
    ASSERT_TRUE(exists(entry()));
    expectRemoveRestores(before);
  }
}

// A kill at every rename of an install, of an update and of a repair: after
// each, remove leaves what was the user's, and repair completes the product.
TEST_F(PmUserThings, AKillAtAnyMomentLeavesWhatWasTheUsers) {
  if (!canTrace()) GTEST_SKIP() << "strace is needed to stop the program at a chosen moment";
  Package v1 = userPaths();
  Package v2 = userPaths();
  v2.r = 1;
  v2.files["APP/readme.txt"] = "read me V1R1B0\n";
  v2.files["APP/new/added.txt"] = "new in V1R1B0\n";
  publish(v1);
  publish(v2);
  placeUserThings(true);
  const auto before = snapshot(root());
  // The state each operation starts from: nothing installed, or V1R0B0.
  auto prepare = [&](const std::string& operation) {
    reset(true);
    if (operation == "install") return;
    RecordingCallback rec;
    ASSERT_EQ(install(rec, "V1R0B0"), 0u) << rec.dump();
    if (operation != "repair") return;
    // Something for the repair to do: files gone.
    ::unlink((app() + "/readme.txt").c_str());
    ::unlink((app() + "/bin/tool").c_str());
  };
  for (const std::string operation : {"install", "update", "repair"}) {
    prepare(operation);
    const auto calls = renameCalls(operation);
    ASSERT_GT(calls.size(), 3u) << operation;
    for (const auto& at : calls) {
      const size_t number = static_cast<size_t>(&at - calls.data()) + 1;
      SCOPED_TRACE(operation + " stopped at " + at.first + " " + std::to_string(at.second));
      prepare(operation);
      EXPECT_NE(stoppedAt(operation, static_cast<size_t>(at.second), "KILL", at.first), 0);
      if (!exists(entry())) {
        // Stopped before anything was recorded: nothing was placed.
        EXPECT_EQ(dump(userView(snapshot(root()), before)), dump(before));
        continue;
      }
      if (number % 2 == 0) {
        RecordingCallback fix;
        EXPECT_EQ(repair(fix), 0u) << fix.dump();
        EXPECT_EQ(hiddenCopies(), "");
      }
      expectRemoveRestores(before);
    }
  }
}

// After a kill before the first backup, repair completes the product and
// keeps the user's file as an install would; remove then restores the tree.
TEST_F(PmUserThings, RepairAfterAKillKeepsTheUsersFile) {
  if (!canTrace()) GTEST_SKIP() << "strace is needed to stop the program at a chosen moment";
  const Package p = userPaths();
  publish(p);
  placeUserThings(false);
  const auto before = snapshot(root());
  const int number = renameNumber(app() + "/empty.txt-tpm-backup", 1);
  ASSERT_GT(number, 0);
  reset(false);
  EXPECT_NE(installStoppedAt(number, "KILL"), 0);
  EXPECT_NE(hiddenCopies(), "");

  RecordingCallback fix;
  ASSERT_EQ(repair(fix), 0u) << fix.dump();
  EXPECT_EQ(hiddenCopies(), "");
  EXPECT_EQ(readFile(app() + "/empty.txt"), p.files.at("APP/empty.txt"));
  ASSERT_TRUE(exists(app() + "/empty.txt-tpm-backup")) << fix.dump();
  EXPECT_EQ(readFile(app() + "/empty.txt-tpm-backup"), "");
  expectRemoveRestores(before);
}

// A failed install that placed nothing removes only the folders it made:
// the user's empty folders stay, below the product's folders or not.
TEST_F(PmUserThings, AFailedInstallRemovesOnlyTheFoldersItMade) {
  struct Case {
    const char* what;
    std::function<bool(Package&)> prepare;  // false: skip
  };
  std::unique_ptr<tmpfsMount> disk;
  const Case cases[] = {
      {"a folder where the first file belongs",
       [&](Package& p) {
         p.files["APP/aaa"] = "first\n";
         ::mkdir(app().c_str(), 0755);
         return ::mkdir((app() + "/aaa").c_str(), 0755) == 0;
       }},
      {"a full file system",
       [&](Package& p) {
         disk.reset(new tmpfsMount(root(), "1m"));
         if (!disk->mounted()) return false;
         p.files["APP/aaa"] = std::string(2 << 20, 'a');
         ::mkdir(app().c_str(), 0755);
         return true;
       }},
  };
  unsigned build = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Package p = basic(1, 0, ++build);
    p.files["APP/share/cache/x"] = "x\n";
    if (!c.prepare(p)) continue;
    for (const char* dir : {"/bin", "/bin/plugins", "/share", "/share/cache", "/share/spool",
                            "/share/spool/incoming"})
      ::mkdir((app() + dir).c_str(), 0755);
    publish(p);
    const auto before = snapshot(root());
    RecordingCallback rec;
    EXPECT_NE(install(rec, vtext(1, 0, build).c_str()), 0u) << rec.dump();
    EXPECT_EQ(dump(snapshot(root())), dump(before)) << rec.dump();
    EXPECT_FALSE(exists(entry()));
    disk.reset();
    tavitest::run("rm -rf '" + app() + "'");
  }
}

// An update stopped while the old files go or while the new ones go in
// place, then repair and remove, or remove alone: nothing of the product
// stays, only the user's edit (at its path or as its kept copy), and remove
// names as kept only files that stay. A repair stopped in turn changes
// nothing of that.
TEST_F(PmUserThings, AStoppedUpdateLeavesOnlyTheUsersEdit) {
  if (!canTrace()) GTEST_SKIP() << "strace is needed to stop the program at a chosen moment";
  // Every file differs between the versions.
  auto spread = [&](unsigned r) {
    Package p = basic(1, r, 0);
    p.files.clear();
    for (int d = 0; d < 3; ++d)
      for (int f = 0; f < 3; ++f)
        p.files["APP/share/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt"] =
            "file " + std::to_string(f) + " of " + vtext(1, r, 0) + "\n";
    p.files["BIN/tool"] = std::string(3000, 't') + vtext(1, r, 0);
    return p;
  };
  publish(spread(0));
  publish(spread(1));
  const auto before = snapshot(root());
  const std::string edited = app() + "/share/d2/f0.txt";
  const std::string edit = "the user's edit\n";
  tavitest::run("mkdir -p '" + app() + "/share/d2'");
  writeFile(edited, edit);
  const auto withEdit = snapshot(root());
  auto prepare = [&](bool userEdit) {
    tavitest::run("rm -rf '" + app() + "' '" + db() + "/app'");
    RecordingCallback rec;
    ASSERT_EQ(install(rec, "V1R0B0"), 0u) << rec.dump();
    if (userEdit) writeFile(edited, edit);
  };
  struct Moment {
    const char* what;
    const char* call;
    std::string path;
    const char* sig;
    std::string repairPath;  // where a following repair is stopped too, if anywhere
  };
  const Moment moments[] = {
      {"the entry in place, no old file gone yet", "unlink", app() + "/share/d0/f0.txt", "KILL",
       ""},
      {"a hang-up while the old files go", "unlink", app() + "/share/d1/f1.txt", "HUP", ""},
      {"while the new files go in place", "rename", app() + "/share/d1/f0.txt", "KILL", ""},
      {"a repair stopped while it replaces the old files", "unlink",
       app() + "/share/d1/f1.txt", "HUP", app() + "/share/d2/f2.txt"},
  };
  for (const Moment& m : moments) {
    for (const bool userEdit : {false, true}) {
      for (const bool repairFirst : {true, false}) {
        SCOPED_TRACE(std::string(m.what) + (userEdit ? ", a file edited" : "") +
                     (repairFirst ? ", then repair and remove" : ", then remove"));
        prepare(userEdit);
        const int number = callNumber("update", m.call, m.path);
        ASSERT_GT(number, 0);
        prepare(userEdit);
        EXPECT_NE(stoppedAt("update", number, m.sig, m_Call), 0);
        ASSERT_TRUE(exists(entry()));
        if (!m.repairPath.empty()) {
          // The same stopped update again, its repair traced and then stopped.
          tavitest::run("cp -a '" + app() + "' '" + (work / "saved") + "' && cp -a '" + db() +
                        "/app' '" + (work / "savedDb") + "'");
          const int at = callNumber("repair", "rename", m.repairPath);
          ASSERT_GT(at, 0);
          tavitest::run("rm -rf '" + app() + "' '" + db() + "/app' && mv '" + (work / "saved") +
                        "' '" + app() + "' && mv '" + (work / "savedDb") + "' '" + db() + "/app'");
          EXPECT_NE(stoppedAt("repair", at, "KILL", m_Call), 0);
        }
        if (repairFirst) {
          RecordingCallback fix;
          EXPECT_EQ(repair(fix), 0u) << fix.dump();
          EXPECT_EQ(hiddenCopies(), "");
        }
        RecordingCallback gone;
        EXPECT_EQ(remove(gone), 0u) << gone.dump();
        const auto& expected = userEdit ? withEdit : before;
        EXPECT_EQ(dump(userView(snapshot(root()), expected)), dump(expected)) << gone.dump();
        EXPECT_FALSE(exists(entry()));
        for (const tavitest::RecordedMsg& msg : gone.messages) {
          const std::string kept = " was changed after installation";
          const size_t end = msg.text.find(kept);
          if (end == std::string::npos) continue;
          const std::string path = msg.text.substr(msg.text.find('/'), end - msg.text.find('/'));
          EXPECT_TRUE(exists(path)) << msg.text;
        }
      }
    }
  }
}

// A package whose REPAIR and REMOVE actions run its own bin/beh.sh.
Package withOwnActions(const Package& base) {
  Package p = base;
  p.actions = "<REPAIR><EXEC DIR=\"BIN\" FILE=\"beh.sh\" STEP=\"BEFORECOPY\"/></REPAIR>"
              "<REMOVE><EXEC DIR=\"BIN\" FILE=\"beh.sh\" STEP=\"BEFORECOPY\"/></REMOVE>";
  p.files["BIN/beh.sh"] = "#!/bin/sh\necho beh " + vtext(p.v, p.r, p.b) + "\n";
  return p;
}

// An update stopped (killed, or hung up) once its own action program is
// gone, and a complete installation whose program was deleted: repair puts
// it back and remove takes all away, also alone; the root is as before.
TEST_F(PmUserThings, AProductWhoseOwnActionProgramIsGoneStaysRepairableAndRemovable) {
  if (!canTrace()) GTEST_SKIP() << "strace is needed to stop the program at a chosen moment";
  const Package v1 = withOwnActions(basic(1, 0, 0));
  const Package v2 = withOwnActions(basic(2, 0, 0));
  publish(v1);
  publish(v2);
  const auto before = snapshot(root());
  const std::string script = app() + "/bin/beh.sh";
  auto prepare = [&] {
    tavitest::run("rm -rf '" + app() + "' '" + db() + "/app'");
    RecordingCallback rec;
    ASSERT_EQ(install(rec, "V1R0B0"), 0u) << rec.dump();
  };
  auto passedOver = [&](const RecordingCallback& rec) {
    return rec.has("its program " + script + ", a file of the product, is missing.");
  };
  // Removed after the script: the update is held there with the script gone.
  prepare();
  const int number = callNumber("update", "unlink", app() + "/bin/tool");
  ASSERT_GT(number, 0);
  for (const char* sig : {"KILL", "HUP"}) {
    for (const bool repairFirst : {true, false}) {
      SCOPED_TRACE(std::string(sig) + (repairFirst ? ", then repair and remove" : ", then remove"));
      prepare();
      EXPECT_NE(stoppedAt("update", number, sig, m_Call), 0);
      ASSERT_TRUE(exists(entry()));
      ASSERT_FALSE(exists(script));
      if (repairFirst) {
        RecordingCallback fix;
        EXPECT_EQ(repair(fix), 0u) << fix.dump();
        EXPECT_TRUE(passedOver(fix)) << fix.dump();
        EXPECT_EQ(readFile(script), v2.files.at("BIN/beh.sh"));
      }
      RecordingCallback gone;
      EXPECT_EQ(remove(gone), 0u) << gone.dump();
      EXPECT_EQ(passedOver(gone), !repairFirst) << gone.dump();
      EXPECT_EQ(dump(snapshot(root())), dump(before)) << gone.dump();
      EXPECT_FALSE(exists(entry()));
    }
  }
  // The administrator deleted the script of a complete installation.
  for (const bool repairFirst : {true, false}) {
    SCOPED_TRACE(repairFirst ? "deleted, then repair and remove" : "deleted, then remove");
    prepare();
    ASSERT_EQ(::unlink(script.c_str()), 0);
    if (repairFirst) {
      RecordingCallback fix;
      EXPECT_EQ(repair(fix), 0u) << fix.dump();
      EXPECT_TRUE(passedOver(fix)) << fix.dump();
      EXPECT_EQ(readFile(script), v1.files.at("BIN/beh.sh"));
    }
    RecordingCallback gone;
    EXPECT_EQ(remove(gone), 0u) << gone.dump();
    EXPECT_EQ(dump(snapshot(root())), dump(before)) << gone.dump();
    EXPECT_FALSE(exists(entry()));
  }
}

// A path of the new version that the user's things take is seen before
// anything is removed: the user's file where a folder must go is set aside
// and the update goes on; the user's folder with content where a file must
// go refuses the update, naming it, with the old version whole. Remove
// then leaves only the user's things.
class PmTakenPaths : public PmUserThings {
 protected:
  void SetUp() override {
    PmUserThings::SetUp();
    if (IsSkipped()) return;
    v1.files["APP/share/c.txt"] = "c of V1R0B0\n";
    v2.files["APP/share/c.txt/inner.txt"] = "inner of V2R0B0\n";
    v3.files["APP/share/c.txt"] = "c of V3R0B0\n";
    publish(v1);
    publish(v2);
    publish(v3);
    empty = snapshot(root());
  }
  std::string c() const { return app() + "/share/c.txt"; }

  Package v1 = basic(1, 0, 0), v2 = basic(2, 0, 0), v3 = basic(3, 0, 0);
  std::map<std::string, std::string> empty;
};

TEST_F(PmTakenPaths, TheUsersFileWhereAFolderMustGoIsSetAside) {
  RecordingCallback rec;
  ASSERT_EQ(install(rec, "V1R0B0"), 0u) << rec.dump();
  writeFile(c(), "the user's edit\n");
  RecordingCallback up;
  EXPECT_EQ(update(up, "V2R0B0"), 0u) << up.dump();
  EXPECT_EQ(readFile(c() + "-tpm-backup"), "the user's edit\n");
  EXPECT_EQ(readFile(c() + "/inner.txt"), v2.files.at("APP/share/c.txt/inner.txt"));
  EXPECT_TRUE(up.has(c() + " is where the package needs a folder; it is kept as " + c() +
                     "-tpm-backup.")) << up.dump();
  // Set aside, not kept at its path: it is said once, where it now is.
  EXPECT_FALSE(up.has(c() + " was changed after installation; it is kept.")) << up.dump();
  RecordingCallback gone;
  EXPECT_EQ(remove(gone), 0u) << gone.dump();
  EXPECT_EQ(readFile(c() + "-tpm-backup"), "the user's edit\n");
  ::unlink((c() + "-tpm-backup").c_str());
  tavitest::run("rmdir '" + app() + "/share' '" + app() + "'");
  EXPECT_EQ(dump(snapshot(root())), dump(empty));
}

TEST_F(PmTakenPaths, TheUsersFolderWhereAFileMustGoRefusesBeforeAnythingIsRemoved) {
  RecordingCallback rec;
  ASSERT_EQ(install(rec, "V2R0B0"), 0u) << rec.dump();
  writeFile(c() + "/mine.txt", "the user's own\n");
  const auto whole = snapshot(root());
  const std::string entryBefore = readFile(entry());
  RecordingCallback refused;
  EXPECT_EQ(update(refused, "V3R0B0"), PMLIB_REFUSED) << refused.dump();
  EXPECT_TRUE(refused.has("The package puts a file at " + c() + ", where a folder")) << refused.dump();
  EXPECT_EQ(dump(snapshot(root())), dump(whole));
  EXPECT_EQ(readFile(entry()), entryBefore);
  RecordingCallback gone;
  EXPECT_EQ(remove(gone), 0u) << gone.dump();
  EXPECT_EQ(readFile(c() + "/mine.txt"), "the user's own\n");
  tavitest::run("rm -rf '" + app() + "'");
  EXPECT_EQ(dump(snapshot(root())), dump(empty));
}

// Content forged to the recorded size and CRC-32 counts as the product's
// own file: repair puts the package's bytes back.
TEST_F(PmUserThings, RepairReplacesContentForgedToTheRecordedChecksum) {
  const Package p = basic();
  publish(p);
  RecordingCallback rec;
  ASSERT_EQ(install(rec), 0u) << rec.dump();
  const std::string readme = app() + "/readme.txt";
  uint32_t recordedCrc = 0;
  pmPackageConf conf;
  ASSERT_EQ(pmPackageConf::parse(entry().c_str(), conf), 0u);
  for (size_t i = 0; i < conf.getNoOfFiles(); ++i)
    if (readme == conf.getFile(i)->getSource()) recordedCrc = conf.getFile(i)->getCRC();
  // Changes the first bytes and sets four more so that the checksum stays:
  // the CRC is affine in the bits, so the four bytes solve a linear system.
  int status = 0;
  const std::string out = tavitest::python(
      "import sys\n"
      "def checksum(d):\n"
      "    c = 0xFFFFFFFF\n"
      "    for b in d:\n"
      "        c ^= b << 24\n"
      "        for _ in range(8):\n"
      "            c = ((c << 1) ^ 0x04C11DB7 if c & 0x80000000 else c << 1) & 0xFFFFFFFF\n"
      "    return c ^ 0xFFFFFFFF\n"
      "p = '" + readme + "'\n"
      "data = bytearray(open(p, 'rb').read())\n"
      "want = " + std::to_string(recordedCrc) + "\n"
      "if checksum(bytes(data)) != want: sys.exit('not the recorded checksum')\n"
      "data[0:4] = b'EVIL'\n"
      "at = 4\n"
      "def crc(x):\n"
      "    d = bytearray(data); d[at:at+4] = x.to_bytes(4, 'little'); return checksum(bytes(d))\n"
      "base = crc(0)\n"
      "basis = {}\n"
      "for i in range(32):\n"
      "    v, c = crc(1 << i) ^ base, 1 << i\n"
      "    for b in range(31, -1, -1):\n"
      "        if not v >> b & 1: continue\n"
      "        if b not in basis: basis[b] = (v, c); break\n"
      "        v ^= basis[b][0]; c ^= basis[b][1]\n"
      "target, x = want ^ base, 0\n"
      "for b in range(31, -1, -1):\n"
      "    if target >> b & 1:\n"
      "        if b not in basis: sys.exit('singular')\n"
      "        target ^= basis[b][0]; x ^= basis[b][1]\n"
      "data[at:at+4] = x.to_bytes(4, 'little')\n"
      "assert checksum(bytes(data)) == want\n"
      "open(p, 'wb').write(bytes(data))\n"
      "print('forged')\n",
      &status);
  ASSERT_EQ(out, "forged\n");
  const std::string forged = readFile(readme);
  ASSERT_NE(forged, p.files.at("APP/readme.txt"));

  RecordingCallback fix;
  ASSERT_EQ(repair(fix), 0u) << fix.dump();
  EXPECT_EQ(readFile(readme), p.files.at("APP/readme.txt"));
  EXPECT_FALSE(exists(readme + "-tpm-backup")) << fix.dump();
}

}  // namespace
