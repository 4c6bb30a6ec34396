// Times the library's install of a package of 2000 small files and one 64 MB
// file from a folder repository against dpkg -i of a .deb with the same files,
// both into a fresh temporary root with their own database, interleaved, and
// reports the install's peak resident size (targets: ratio <= 1.0, < 32 MB).
// Then the same for packages of 5,000 and 40,000 files of 1-2 KB, with how
// the time of each grows from the one to the other and both peak sizes
// (targets: ratio <= 1.0 at 40,000 files, growth <= 9); each of these roots
// is then updated to a second version whose every file changed, against
// dpkg -i of the second .deb over the first, with the update's time and
// peak size (target: install and update each <= 128 MB at 40,000 files).
// The packages are built by the library's own create and indexed by its
// repo, so their records are what a publisher's packages hold.
// Usage: bench_install [runs [many-runs]]  (as root; needs python3, dpkg and dpkg-deb)
//        bench_install --short  (one run of small packages: checks that it runs;
//                                exits 77 when it cannot run here)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavipm/pmlib.h"

namespace {

// Writes the trees, the packages' configurations and the .debs of the same
// files: either count small files and one file of big MB, or (many) count
// files of 1-2 KB in two versions.
const char kPrepare[] = R"PY(
import os, random, sys, subprocess
work, platform, kind, count, bigMb = sys.argv[1:6]
many, count, bigMb = kind == 'many', int(count), int(bigMb)
root = os.path.join(work, 'ours-root', 'opt', 'benchapp')
random.seed(11)
files = []
if many:
    # Many files of 1-2 KB in a handful of folders.
    for i in range(count):
        rel = 'd%d/f%05d.txt' % (i % 8, i)
        data = (('line %d of file %d ' % (i, i)) * 200).encode()[: random.randint(1024, 2048)]
        files.append((rel, data))
else:
    for i in range(count):
        rel = 'd%02d/f%04d.txt' % (i % 40, i)
        data = (('line %d of file %d ' % (i, i)) * 2000).encode()[: random.randint(1024, 20 * 1024)]
        files.append((rel, data))
    big = bytearray()
    for k in range(bigMb):
        block = os.urandom(1 << 20) if k % 2 else (b'compressible text block %02d\n' % k) * 37449
        big += block[: 1 << 20].ljust(1 << 20, b'x')
    files.append(('big.bin', bytes(big)))

def package(ver, files):
    # The files once, as the .deb's tree; the package's configuration names
    # them there and leaves the records to create.
    stage = os.path.join(work, 'deb%d' % ver)
    os.makedirs(os.path.join(stage, 'DEBIAN'))
    with open(os.path.join(stage, 'DEBIAN', 'control'), 'w') as f:
        f.write('Package: benchapp\nVersion: %d.0.0\nArchitecture: all\n'
                'Maintainer: bench <bench@localhost>\nDescription: benchmark package\n' % ver)
    for rel, data in files:
        p = os.path.join(stage, 'opt', 'benchapp', rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, 'wb') as f:
            f.write(data)
    subprocess.check_call(['dpkg-deb', '-Zgzip', '--root-owner-group', '--build', stage,
                           os.path.join(work, 'benchapp%d.deb' % ver)], stdout=subprocess.DEVNULL)

    conf = ['<?xml version="1.0" encoding="UTF-8"?>', '<TAVIPMCONF VERSION="1.0">',
            '<PRODUCT><NAME ID="benchapp"/><PLATFORM ID="%s"/><CONFIGURATION ID="RELEASE"/>'
            '<VERSION VER="%d" REL="0" BUILD="0"/></PRODUCT>' % (platform, ver),
            '<PARAMS><PARAM ID="INSTALLDIR" TYPE="DIR" STEP="INITIALPARAMS" VALUE="%s"/></PARAMS>' % root,
            '<DIRECTORIES><DIRECTORY ID="APP" PARENT="INSTALLDIR" TYPE="PARAM" DIR=""/></DIRECTORIES>',
            '<FILES>']
    for rel, data in files:
        conf.append('<FILE SOURCE="benchapp/%s" TARGET="APP"/>' % rel)
    conf += ['</FILES>', '</TAVIPMCONF>']
    with open(os.path.join(work, 'benchapp%d.pmconf' % ver), 'w') as f:
        f.write('\n'.join(conf))

package(1, files)
if many:
    # The second version: every file changed, a little longer.
    package(2, [(rel, b'v2 ' + data) for rel, data in files])
print('ok')
)PY";

struct tRun {
  double seconds;
  long maxRssKb;
  int status;
};

// Runs argv as a child and waits for it: wall time, its peak resident size.
tRun runChild(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  const auto t1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(t1 - t0).count(), ru.ru_maxrss,
          WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

int shell(const std::string& cmd) { return std::system(cmd.c_str()); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

uint32_t quiet(pmLibCallback*, const taviOVUREUSE_Msg*) { return 0; }
uint32_t noRequest(pmLibCallback*, pmLibPackageStep, pmLibCallbackRequest*) { return 0; }

// Errors and warnings go to standard error, so a failed run says why.
uint32_t failuresOnly(pmLibCallback*, const taviOVUREUSE_Msg* msg) {
  taviOVUREUSE_Msg_eType type = taviOVUREUSE_Msg::cInfo;
  msg->getTypeAPI(msg, &type);
  if (type == taviOVUREUSE_Msg::cError || type == taviOVUREUSE_Msg::cWarning) {
    char text[2048] = {0};
    msg->getMessageAPI(msg, "eng", text, sizeof text - 1);
    std::fprintf(stderr, "bench_install: %s\n", text);
  }
  return 0;
}

const pmLibInterface* library() {
  void* table = nullptr;
  PMLIBDLL_QueryInterface(&table, 0);
  return static_cast<const pmLibInterface*>(table);
}

// A child that builds one package with create, or indexes the repository.
int publishOnce(int argc, char** argv) {
  pmLibCallback cb = {&failuresOnly, &quiet, &noRequest};
  const pmLibInterface* lib = library();
  const uint32_t rc = argc == 5 ? lib->create(argv[2], argv[3], argv[4], nullptr, &cb)
                                : lib->scanRepo(argv[2], &cb);
  return rc == 0 ? 0 : 1;
}

// The measured child: one install (or update) through the library's table,
// as a client program makes it.
int operateOnce(bool update, const char* repo, const char* db, const char* version) {
  pmLibCallback cb = {&failuresOnly, &quiet, &noRequest};
  const pmLibInterface* lib = library();
  const uint32_t rc = update ? lib->update("benchapp", version, nullptr, repo, nullptr, nullptr,
                                           db, &cb)
                             : lib->install("benchapp", version, nullptr, repo, nullptr, nullptr,
                                            db, &cb);
  return rc == 0 ? 0 : 1;
}

struct tTimes {
  std::vector<double> ours, dpkg;
  long oursPeakKb = 0, dpkgPeakKb = 0;
};

// One set of packages: count small files and one file of bigMb MB, or
// (many) count files of 1-2 KB in two versions.
struct tCase {
  bool many;
  int count;
  int bigMb;
};

// Writes in work the trees, configurations and .debs of a case, then builds
// its packages with create and indexes them with repo.
bool prepare(const std::string& self, const std::string& work, const std::string& platform,
             const tCase& c) {
  const std::string script = work + "/prepare.py";
  if (FILE* f = std::fopen(script.c_str(), "w")) {
    std::fputs(kPrepare, f);
    std::fclose(f);
  }
  if (shell("python3 '" + script + "' '" + work + "' " + platform + " " +
            (c.many ? "many " : "mixed ") + std::to_string(c.count) + " " +
            std::to_string(c.bigMb) + " >/dev/null") != 0)
    return false;
  // In children, as the installs are: a child's peak size starts from its
  // parent's, which must stay small.
  const std::string repo = work + "/repo", folder = repo + "/benchapp";
  if (shell("mkdir -p '" + folder + "'") != 0) return false;
  for (int version = 1; version <= (c.many ? 2 : 1); ++version) {
    const std::string v = std::to_string(version);
    if (runChild({self, "--create", work + "/benchapp" + v + ".pmconf", work + "/deb" + v + "/opt",
                  folder}).status != 0)
      return false;
  }
  return runChild({self, "--repo", repo}).status == 0;
}

// Installs the packages prepared in work runs times each, interleaved, each
// into a fresh root with a fresh database, and, when update is given, then
// updates each root to the second version; false when an operation failed.
bool timeInstalls(const std::string& self, const std::string& work, int runs, tTimes& t,
                  tTimes* update = nullptr) {
  const std::string ours = work + "/ours-root", dpkgRoot = work + "/dpkg-root";
  const std::string db = work + "/ours-db", opTmp = work + "/optmp";
  const std::string repo = work + "/repo";
  auto note = [](tTimes& into, const tRun& r, bool ourRun) {
    (ourRun ? into.ours : into.dpkg).push_back(r.seconds);
    long& peak = ourRun ? into.oursPeakKb : into.dpkgPeakKb;
    peak = std::max(peak, r.maxRssKb);
  };
  for (int i = 0; i < runs; ++i) {
    shell("rm -rf '" + ours + "' '" + db + "' '" + opTmp + "' && mkdir -p '" + ours + "' '" +
          opTmp + "'");
    const tRun a = runChild({self, "--install", repo, db, "V1R0B0"}, {"TMPDIR=" + opTmp});
    if (a.status != 0) return false;
    note(t, a, true);
    if (update != nullptr) {
      const tRun u = runChild({self, "--update", repo, db, "V2R0B0"}, {"TMPDIR=" + opTmp});
      if (u.status != 0) return false;
      note(*update, u, true);
    }

    shell("rm -rf '" + dpkgRoot + "' && mkdir -p '" + dpkgRoot + "/var/lib/dpkg/updates' '" +
          dpkgRoot + "/var/lib/dpkg/info' && touch '" + dpkgRoot + "/var/lib/dpkg/status'");
    // dpkg's own safe writes: a container's dpkg.cfg may switch them off.
    auto dpkgInstall = [&](const char* deb) {
      return runChild({"dpkg", "--root=" + dpkgRoot, "--force-script-chrootless",
                       "--refuse-unsafe-io", "-i", work + "/" + deb});
    };
    const tRun b = dpkgInstall("benchapp1.deb");
    if (b.status != 0) return false;
    note(t, b, false);
    if (update != nullptr) {
      const tRun u = dpkgInstall("benchapp2.deb");
      if (u.status != 0) return false;
      note(*update, u, false);
    }
  }
  return true;
}

// Prepares and times one case in a folder of its own under base.
bool runCase(const std::string& self, const std::string& base, const std::string& platform,
             const tCase& c, int runs, tTimes& t, tTimes* update = nullptr) {
  const std::string work = base + "/case" + std::to_string(c.count);
  bool ok = shell("mkdir -p '" + work + "'") == 0 && prepare(self, work, platform, c);
  if (!ok)
    std::fprintf(stderr, "bench_install: preparing the packages failed\n");
  else if (!(ok = timeInstalls(self, work, runs, t, update)))
    std::fprintf(stderr, "bench_install: an install or update failed\n");
  shell("rm -rf '" + work + "'");
  return ok;
}

// Why this machine cannot run the benchmark, or null.
const char* missingNeed() {
  if (geteuid() != 0) return "run as root (dpkg and the install write a root tree)";
  if (shell("command -v dpkg >/dev/null && command -v dpkg-deb >/dev/null") != 0)
    return "dpkg and dpkg-deb are needed (apt-get install dpkg)";
  if (shell("command -v python3 >/dev/null") != 0) return "python3 is needed";
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && (std::string(argv[1]) == "--install" || std::string(argv[1]) == "--update"))
    return operateOnce(std::string(argv[1]) == "--update", argv[2], argv[3], argv[4]);
  if ((argc == 5 && std::string(argv[1]) == "--create") ||
      (argc == 3 && std::string(argv[1]) == "--repo"))
    return publishOnce(argc, argv);
  // The short run builds, installs and updates small packages once each:
  // it shows that the benchmark works, not how fast.
  const bool brief = argc > 1 && std::string(argv[1]) == "--short";
  const int runs = brief ? 1 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int manyRuns = brief ? 1 : argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (const char* why = missingNeed()) {
    std::fprintf(stderr, "bench_install: %s\n", why);
    return brief ? 77 : 1;
  }
  // The benchmark's folders must not be their group's: tavipm refuses them.
  ::umask(022);
  const char* tmp = std::getenv("TMPDIR");
  std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/install-bench-XXXXXX";
  if (mkdtemp(&work[0]) == nullptr) return 1;
  const std::string self = argv[0];
  const std::string platform = sizeof(void*) == 8 ? "LIN64" : "LIN32";

  const tCase mixedCase = brief ? tCase{false, 50, 2} : tCase{false, 2000, 64};
  tTimes mixed;
  if (!runCase(self, work, platform, mixedCase, runs, mixed)) {
    shell("rm -rf '" + work + "'");
    return 1;
  }
  const double o = median(mixed.ours), d = median(mixed.dpkg);
  std::printf("install (%d files + %d MB, %d runs): tavipm median %.3fs  dpkg median %.3fs  ratio %.2f\n",
              mixedCase.count, mixedCase.bigMb, runs, o, d, o / d);
  std::printf("install peak RSS %.1f MB (target < 32 MB)\n", mixed.oursPeakKb / 1024.0);
  std::fflush(stdout);

  const int counts[] = {brief ? 100 : 5000, brief ? 400 : 40000};
  tTimes many[2], updates[2];
  for (int k = 0; k < 2; ++k) {
    if (!runCase(self, work, platform, tCase{true, counts[k], 0}, manyRuns, many[k], &updates[k])) {
      shell("rm -rf '" + work + "'");
      return 1;
    }
    const double mo = median(many[k].ours), md = median(many[k].dpkg);
    std::printf("install (%d files of 1-2 KB, %d runs): tavipm median %.3fs  dpkg median %.3fs  "
                "ratio %.2f\n", counts[k], manyRuns, mo, md, mo / md);
    const double uo = median(updates[k].ours), ud = median(updates[k].dpkg);
    std::printf("update (%d files of 1-2 KB, all changed, %d runs): tavipm median %.3fs  "
                "dpkg median %.3fs  ratio %.2f\n", counts[k], manyRuns, uo, ud, uo / ud);
    std::fflush(stdout);
  }
  shell("rm -rf '" + work + "'");
  std::printf("install time %d/%d files: tavipm %.2f  dpkg %.2f (target: tavipm <= 9)\n",
              counts[1], counts[0], median(many[1].ours) / median(many[0].ours),
              median(many[1].dpkg) / median(many[0].dpkg));
  // Peak resident sizes: tavipm against dpkg (target: tavipm <= 128 MB each).
  std::printf("install peak RSS at %d files: tavipm %.1f MB  dpkg %.1f MB  ratio %.2f\n",
              counts[1], many[1].oursPeakKb / 1024.0, many[1].dpkgPeakKb / 1024.0,
              static_cast<double>(many[1].oursPeakKb) / many[1].dpkgPeakKb);
  std::printf("update peak RSS at %d files: tavipm %.1f MB  dpkg %.1f MB  ratio %.2f\n",
              counts[1], updates[1].oursPeakKb / 1024.0, updates[1].dpkgPeakKb / 1024.0,
              static_cast<double>(updates[1].oursPeakKb) / updates[1].dpkgPeakKb);
  return 0;
}
