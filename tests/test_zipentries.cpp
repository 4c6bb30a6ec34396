// Archives that the host's minizip reads wrongly: zip64 entries, entries
// whose data is shorter than declared, and names longer than 4095 bytes.
// Each archive is crafted byte by byte and checked with Python's zipfile
// and Info-ZIP, the 4 GiB case itself is bench/zip64_big.sh.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "pal/zipffcb.h"
#include "pal/ziparchive.h"
#include "recordingnotify.h"
#include "testutil.h"

using namespace tavi::pal;
using namespace tavi::pal::utils;
using tavitest::python;
using tavitest::readFile;
using tavitest::RecordingNotify;
using tavitest::run;
using tavitest::TempDir;
using tavitest::writeFile;

namespace {

// craft(path, entries): writes an archive. Each entry is a dict: name, data,
// method (8 or 0), z64sizes (both sizes only in a zip64 block), z64offset
// (the local header offset only there), usize (declared size instead of the
// data's), attr (external attributes), madeby, cextra (another extra block).
const char kCraft[] = R"PY(
import struct, zlib, sys, zipfile
def craft(path, entries):
    out = bytearray(); central = bytearray()
    for e in entries:
        name = e['name'].encode(); data = e.get('data', b''); method = e.get('method', 8)
        if method == 8:
            c = zlib.compressobj(9, zlib.DEFLATED, -15); comp = c.compress(data) + c.flush()
        else:
            comp = data
        usize = e.get('usize', len(data)); csize = len(comp)
        crc = zlib.crc32(data) & 0xffffffff
        z64s = e.get('z64sizes', False); z64o = e.get('z64offset', False)
        off = len(out)
        lextra = struct.pack('<HHQQ', 1, 16, usize, csize) if z64s else b''
        out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 45 if z64s else 20, 0, method, 0, 0x21,
                           crc, 0xffffffff if z64s else csize, 0xffffffff if z64s else usize,
                           len(name), len(lextra)) + name + lextra + comp
        vals = ([usize, csize] if z64s else []) + ([off] if z64o else [])
        cx = struct.pack('<HH', 1, 8 * len(vals)) + b''.join(struct.pack('<Q', v) for v in vals) if vals else b''
        cx += e.get('cextra', b'')
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, e.get('madeby', 0x031e),
                               45 if vals else 20, 0, method, 0, 0x21, crc,
                               0xffffffff if z64s else csize, 0xffffffff if z64s else usize,
                               len(name), len(cx), 0, 0, 0, e.get('attr', 0o100644 << 16),
                               0xffffffff if z64o else off) + name + cx
    cdoff = len(out)
    out += central + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries),
                                 len(central), cdoff, 0)
    open(path, 'wb').write(out)

def blocks(extra):
    ids = []
    while len(extra) >= 4:
        ident, length = struct.unpack('<HH', extra[:4])
        ids.append(ident)
        extra = extra[4 + length:]
    return ids

def local_extra(path, info):
    b = open(path, 'rb').read()[info.header_offset:]
    n, m = struct.unpack('<HH', b[26:30])
    return b[30 + n:30 + n + m]
)PY";

// Runs kCraft followed by script; the script prints nothing when all is well.
void py(const std::string& script) { ASSERT_EQ(python(kCraft + script), ""); }

mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

bool hasCall(const RecordingNotify& n, const std::string& text) {
  for (const std::string& call : n.calls)
    if (call.find(text) != std::string::npos) return true;
  return false;
}

const char kDeflated[] = "b'deflated zip64 entry\\n' * 10";  // 210 bytes
const char kStored[] = "b'stored zip64 entry\\n' * 5";      // 95 bytes

}  // namespace

// The host's minizip leaves the sizes of a zip64 entry at 0xFFFFFFFF and
// its local header offset unread: listing showed the marker, extraction
// failed or read past the entry.
TEST(Zip64Entry, ListedExtractedAndCheckedWithTheirTrueSizes) {
  TempDir d;
  const std::string zip = d / "z64.zip";
  py("craft('" + zip + "', [dict(name='a.txt', data=" + kDeflated +
     ", z64sizes=True, z64offset=True, attr=0o100755<<16),\n"
     "  dict(name='s.txt', data=" + kStored + ", method=0, z64sizes=True),\n"
     "  dict(name='o.txt', data=b'offset only', z64offset=True),\n"
     "  dict(name='n.txt', data=b'plain\\n')])\n");
  int status = -1;
  run("unzip -tq '" + zip + "' >/dev/null 2>&1", &status);
  ASSERT_EQ(status, 0) << "Info-ZIP does not accept the crafted archive";

  struct Expect {
    const char* name;
    uint64_t size;
    unsigned long method;
  };
  const Expect expect[] = {{"a.txt", 210, 8}, {"s.txt", 95, 0}, {"o.txt", 11, 8}, {"n.txt", 6, 8}};
  zipArchiveEnumerator e(zip.c_str());
  size_t i = 0;
  for (bool more = e.getFirst(); more; more = e.getNext(), ++i) {
    ASSERT_LT(i, 4u);
    EXPECT_EQ(e.getFileName(), expect[i].name);
    EXPECT_EQ(e.getUncompressedSize(), expect[i].size) << expect[i].name;
    EXPECT_EQ(e.getCompressionMethod(), expect[i].method) << expect[i].name;
    EXPECT_EQ(e.getCompressedSize() * 100 / e.getUncompressedSize(), e.getCompressionRatio());
  }
  EXPECT_EQ(i, 4u);
  ASSERT_TRUE(e.locate("a.txt"));
  EXPECT_LT(e.getCompressionRatio(), 50u);  // the markers gave 100

  RecordingNotify n;
  zipArchive::extractArchive(zip.c_str(), (d / "out").c_str(), false, nullptr, &n);
  EXPECT_FALSE(hasCall(n, "error")) << n.calls.back();
  py("import os\n"
     "d='" + d.path() + "'\n"
     "want={'a.txt':" + kDeflated + ",'s.txt':" + kStored + ",'o.txt':b'offset only','n.txt':b'plain\\n'}\n"
     "for k,v in want.items():\n"
     "    got=open(os.path.join(d,'out',k),'rb').read()\n"
     "    if got!=v: print(k, len(got))\n");
  EXPECT_EQ(modeOf(d / "out/a.txt") & 0777, 0755u);

  // The read-back check of an added file reads the entry the same way.
  for (const char* name : {"a.txt", "s.txt", "o.txt"})
    EXPECT_NO_THROW(zipArchive::ffCB::verifyEntry((d / "out").c_str(), zip.c_str(), name)) << name;
}

// Replacing an entry copies the others byte for byte: a zip64 entry keeps
// its one zip64 block in both headers (minizip's copy added a second one)
// and its true sizes.
TEST(Zip64Entry, ReplacingAnotherEntryCopiesItWithOneZip64Block) {
  TempDir d;
  const std::string zip = d / "r.zip";
  // huge.bin declares 5 GiB; only its headers are looked at, never its data.
  // small.txt comes first: the others move, their offsets in the zip64 block too.
  py("craft('" + zip + "', [dict(name='small.txt', data=b'first\\n'),\n"
     "  dict(name='a.txt', data=" + kDeflated +
     ", z64sizes=True, z64offset=True, attr=0o100755<<16, cextra=struct.pack('<HHBI', 0x5455, 5, 1, 12345)),\n"
     "  dict(name='huge.bin', data=b'x' * 64, method=0, usize=5 << 30, z64sizes=True, attr=0o100750<<16)])\n");
  writeFile(d / "small.txt", "second version\n");
  {
    zipArchive writer(zip.c_str(), zipArchive::cARCHIVE_WRITE);
    writer.open(nullptr, static_cast<zipArchive::eArchiveMode>(0), false);
    writer.add("small.txt", d.path().c_str());
    writer.close();
  }
  int status = -1;
  run("unzip -tq '" + zip + "' a.txt small.txt >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0) << "Info-ZIP rejects the rewritten archive";
  py("z = zipfile.ZipFile('" + zip + "')\n"
     "names = [i.filename for i in z.infolist()]\n"
     "if names != ['a.txt', 'huge.bin', 'small.txt']: print(names)\n"
     "a = z.getinfo('a.txt')\n"
     "if z.read('a.txt') != " + kDeflated + ": print('a.txt data')\n"
     "if blocks(a.extra) != [1, 0x5455]: print('a.txt central', blocks(a.extra))\n"
     "if blocks(local_extra('" + zip + "', a)) != [1]: print('a.txt local', blocks(local_extra('" + zip + "', a)))\n"
     "if a.create_system != 3 or a.external_attr >> 16 != 0o100755: print('a.txt mode', a.create_system, oct(a.external_attr))\n"
     "h = z.getinfo('huge.bin')\n"
     "if (h.file_size, h.compress_size) != (5 << 30, 64): print('huge sizes', h.file_size, h.compress_size)\n"
     "if blocks(h.extra) != [1]: print('huge central', blocks(h.extra))\n"
     "if blocks(local_extra('" + zip + "', h)) != [1]: print('huge local', blocks(local_extra('" + zip + "', h)))\n"
     "if h.create_system != 3 or h.external_attr >> 16 != 0o100750: print('huge mode', h.create_system, oct(h.external_attr))\n"
     "if z.read('small.txt') != b'second version\\n': print('small.txt data')\n");
}

// minizip checks the CRC only once the declared size was read, so data
// that ends early passed as a shorter file.
TEST(ZipEntryData, DataShorterThanDeclaredFailsWith97010) {
  TempDir d;
  const std::string zip = d / "short.zip";
  py("craft('" + zip + "', [dict(name='stored.txt', data=b's' * 100, method=0, usize=1000),\n"
     "  dict(name='deflated.txt', data=b'd' * 100, usize=1000),\n"
     "  dict(name='zip64.txt', data=b'z' * 100, usize=1000, z64sizes=True, z64offset=True),\n"
     "  dict(name='good.txt', data=b'good')])\n");
  int status = -1;
  run("unzip -tq '" + zip + "' >/dev/null 2>&1", &status);
  ASSERT_NE(status, 0) << "Info-ZIP accepts the short entries";

  RecordingNotify n;
  zipArchive::extractArchive(zip.c_str(), (d / "out").c_str(), false, nullptr, &n);
  for (const char* name : {"stored.txt", "deflated.txt", "zip64.txt"})
    EXPECT_TRUE(hasCall(n, std::string("error 1 ") + name + "|(null) 97010 ")) << name;
  EXPECT_EQ(readFile(d / "out/good.txt"), "good");
  EXPECT_FALSE(hasCall(n, "good.txt|(null) 97"));

  // The zip tool's notifier answers false: the extraction fails.
  RecordingNotify strict;
  strict.errorAnswer = false;
  try {
    zipArchive::extractArchive(zip.c_str(), (d / "out2").c_str(), false, nullptr, &strict);
    ADD_FAILURE() << "a short entry extracted without an error";
  } catch (const zipException& e) {
    EXPECT_EQ(e.error, cERR_ZIP_READENTRY);
  }
}

// A name was read into 4096 bytes and cut there; a cut that ended on "/"
// made a file entry a folder entry, created silently without its data.
TEST(ZipEntryName, NamesLongerThan4095BytesAreRefused) {
  std::string folders;
  for (int i = 0; i < 20; ++i) folders += std::string(200, 'd') + "/";  // 4020 bytes
  const std::string tooLong = folders + std::string(75, 'e') + "/f.txt";  // "/" at byte 4096
  const std::string longest = folders + std::string(69, 'e') + "/f.txt";  // 4095 bytes
  ASSERT_EQ(tooLong[4095], '/');
  ASSERT_EQ(longest.size(), 4095u);

  TempDir d;
  const std::string zip = d / "long.zip";
  py("craft('" + zip + "', [dict(name='" + tooLong + "', data=b'dropped'),\n"
     "  dict(name='" + longest + "', data=b'kept')])\n");

  zipArchiveEnumerator e(zip.c_str());
  ASSERT_TRUE(e.getFirst());
  EXPECT_EQ(e.getFileName(), tooLong);  // listed in full

  RecordingNotify n;
  zipArchive::extractArchive(zip.c_str(), (d / "out").c_str(), false, nullptr, &n);
  EXPECT_TRUE(hasCall(n, "error 1 " + tooLong + "|(null) 97016 "));
  EXPECT_FALSE(hasCall(n, "error 1 " + longest));
  // Paths this long are walked folder by folder. The refused entry left
  // nothing: its last folder (where the cut name ended) is absent.
  py("import os\n"
     "def walk(path):\n"
     "    fd = os.open('" + d.path() + "/out', os.O_RDONLY)\n"
     "    for part in path.split('/'):\n"
     "        try: fd = os.open(part, os.O_RDONLY, dir_fd=fd)\n"
     "        except FileNotFoundError: return None\n"
     "    return os.read(fd, 100)\n"
     "if walk('" + longest + "') != b'kept': print('longest', walk('" + longest + "'))\n"
     "if walk('" + folders + std::string(75, 'e') + "') is not None: print('folder of the cut name')\n");
}
