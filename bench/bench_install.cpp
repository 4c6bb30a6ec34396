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
// Usage: bench_install [runs [many-runs]]  (as root; needs python3, dpkg and dpkg-deb)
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

// Builds the tree, the package with its configuration and repository index,
// and the .deb of the same files.
const char kPrepare[] = R"PY(
import os, random, sys, zlib, zipfile, subprocess
work, platform = sys.argv[1], sys.argv[2]
many = int(sys.argv[3]) if len(sys.argv) > 3 else 0
root = os.path.join(work, 'ours-root', 'opt', 'benchapp')
random.seed(11)
files = []
if many:
    # Many files of 1-2 KB in a handful of folders.
    for i in range(many):
        rel = 'd%d/f%05d.txt' % (i % 8, i)
        data = (('line %d of file %d ' % (i, i)) * 200).encode()[: random.randint(1024, 2048)]
        files.append((rel, data))
else:
    for i in range(2000):
        rel = 'd%02d/f%04d.txt' % (i % 40, i)
        data = (('line %d of file %d ' % (i, i)) * 2000).encode()[: random.randint(1024, 20 * 1024)]
        files.append((rel, data))
    big = bytearray()
    for k in range(64):
        block = os.urandom(1 << 20) if k % 2 else (b'compressible text block %02d\n' % k) * 37449
        big += block[: 1 << 20].ljust(1 << 20, b'x')
    files.append(('big.bin', bytes(big)))

def package(ver, files):
    conf = ['<?xml version="1.0" encoding="UTF-8"?>', '<TAVIPMCONF VERSION="1.0">',
            '<PRODUCT><NAME ID="benchapp"/><PLATFORM ID="%s"/><CONFIGURATION ID="RELEASE"/>'
            '<VERSION VER="%d" REL="0" BUILD="0"/></PRODUCT>' % (platform, ver),
            '<PARAMS><PARAM ID="INSTALLDIR" TYPE="DIR" STEP="INITIALPARAMS" VALUE="%s"/></PARAMS>' % root,
            '<DIRECTORIES><DIRECTORY ID="APP" PARENT="INSTALLDIR" TYPE="PARAM" DIR=""/></DIRECTORIES>',
            '<FILES>']
    for rel, data in files:
        conf.append('<FILE SOURCE="APP/%s" TARGET="APP" CRC="%d" FILESIZE="%d"/>'
                    % (rel, zlib.crc32(data), len(data)))
    conf += ['</FILES>', '</TAVIPMCONF>']
    pkgdir = os.path.join(work, 'repo', 'benchapp')
    os.makedirs(pkgdir, exist_ok=True)
    with zipfile.ZipFile(os.path.join(pkgdir, 'benchapp_RELEASE_%s_V%dR0B0.tpmz' % (platform, ver)),
                         'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('benchapp.tpm-info', '\n'.join(conf))
        for rel, data in files:
            z.writestr('APP/' + rel, data)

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

package(1, files)
versions = '<VERSION PLATFORM="%s" CONFIGURATION="RELEASE" VER="1" REL="0" BUILD="0"/>' % platform
if many:
    # The second version: every file changed, a little longer.
    package(2, [(rel, b'v2 ' + data) for rel, data in files])
    versions += '<VERSION PLATFORM="%s" CONFIGURATION="RELEASE" VER="2" REL="0" BUILD="0"/>' % platform
with open(os.path.join(work, 'repo', 'repodir.xml'), 'w') as f:
    f.write('<TAVIPMDIR VERSION="1.0"><PACKAGE ID="benchapp">%s</PACKAGE></TAVIPMDIR>' % versions)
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

// The measured child: one install (or update) through the library's table,
// as a client program makes it.
int operateOnce(bool update, const char* repo, const char* db, const char* version) {
  void* table = nullptr;
  PMLIBDLL_QueryInterface(&table, 0);
  pmLibCallback cb = {&quiet, &quiet, &noRequest};
  const pmLibInterface* lib = static_cast<const pmLibInterface*>(table);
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

// Builds in work the packages of the 2000-file case, or of count small files.
bool prepare(const std::string& work, const std::string& platform, int count) {
  const std::string script = work + "/prepare.py";
  if (FILE* f = std::fopen(script.c_str(), "w")) {
    std::fputs(kPrepare, f);
    std::fclose(f);
  }
  return shell("python3 '" + script + "' '" + work + "' " + platform + " " +
               (count ? std::to_string(count) : std::string()) + " >/dev/null") == 0;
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
             int count, int runs, tTimes& t, tTimes* update = nullptr) {
  const std::string work = base + "/case" + std::to_string(count);
  bool ok = shell("mkdir -p '" + work + "'") == 0 && prepare(work, platform, count);
  if (!ok)
    std::fprintf(stderr, "bench_install: preparing the packages failed\n");
  else if (!(ok = timeInstalls(self, work, runs, t, update)))
    std::fprintf(stderr, "bench_install: an install or update failed\n");
  shell("rm -rf '" + work + "'");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && (std::string(argv[1]) == "--install" || std::string(argv[1]) == "--update"))
    return operateOnce(std::string(argv[1]) == "--update", argv[2], argv[3], argv[4]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int manyRuns = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (geteuid() != 0) {
    std::fprintf(stderr, "bench_install: run as root (dpkg and the install write a root tree)\n");
    return 1;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/install-bench-XXXXXX";
  if (mkdtemp(&work[0]) == nullptr) return 1;
  const std::string self = argv[0];
  const std::string platform = sizeof(void*) == 8 ? "LIN64" : "LIN32";

  tTimes mixed;
  if (!runCase(self, work, platform, 0, runs, mixed)) {
    shell("rm -rf '" + work + "'");
    return 1;
  }
  const double o = median(mixed.ours), d = median(mixed.dpkg);
  std::printf("install (2000 files + 64 MB, %d runs): tavipm median %.3fs  dpkg median %.3fs  ratio %.2f\n",
              runs, o, d, o / d);
  std::printf("install peak RSS %.1f MB (target < 32 MB)\n", mixed.oursPeakKb / 1024.0);
  std::fflush(stdout);

  const int counts[] = {5000, 40000};
  tTimes many[2], updates[2];
  for (int k = 0; k < 2; ++k) {
    if (!runCase(self, work, platform, counts[k], manyRuns, many[k], &updates[k])) {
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
  std::printf("install time 40000/5000 files: tavipm %.2f  dpkg %.2f (target: tavipm <= 9)\n",
              median(many[1].ours) / median(many[0].ours),
              median(many[1].dpkg) / median(many[0].dpkg));
  // Peak resident sizes: tavipm against dpkg (target: tavipm <= 128 MB each).
  std::printf("install peak RSS at 40000 files: tavipm %.1f MB  dpkg %.1f MB  ratio %.2f\n",
              many[1].oursPeakKb / 1024.0, many[1].dpkgPeakKb / 1024.0,
              static_cast<double>(many[1].oursPeakKb) / many[1].dpkgPeakKb);
  std::printf("update peak RSS at 40000 files: tavipm %.1f MB  dpkg %.1f MB  ratio %.2f\n",
              updates[1].oursPeakKb / 1024.0, updates[1].dpkgPeakKb / 1024.0,
              static_cast<double>(updates[1].oursPeakKb) / updates[1].dpkgPeakKb);
  return 0;
}
