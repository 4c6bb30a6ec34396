/*
 * Runs programTrace::setup on command lines and checks its return code, the message it writes and
 * what it leaves in the shared trace manager. The fixture parses the words into args and passes
 * them to pt, which stays alive for the test, so a test can trace through the installed writer and
 * then call pt.release() to see the console writer return. The manager outlives a single test, so
 * its mask is saved first and put back afterwards.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "pal/trace.h"
#include "pal/tracesetup.h"

using namespace tavi::pal;

namespace {

class TraceSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    mgr = trace::TraceWriterMgr::getTraceWriterMgr();
    savedMask = mgr->m_Mask;
    char tmpl[] = "/tmp/tavi-trcsetup-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // Release comes before the folder is deleted, so that a writer a test left installed is let go
    // while its file still exists, and before the mask is restored, so that the saved value is the
    // last one written.
    pt.release();
    mgr->m_Mask = savedMask;
    std::string cmd = "rm -rf " + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  uint32_t setup(std::vector<const char*> words) {
    args.registerOption("t", true);
    args.registerOption("trc", true);
    // The parser takes an argv-style array whose first entry is the program name, so setup({"-t",
    // "1"}) hands over three words.
    words.insert(words.begin(), "prog");
    args.parseArgs(static_cast<int>(words.size()), words.data(), false, true);
    return pt.setup(args, out);
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  trace::TraceWriterMgr* mgr = nullptr;
  uint32_t savedMask = 0;
  std::string dir;
  util::CmdArgs args;
  trace::programTrace pt;
  std::ostringstream out;
};

}  // namespace

TEST_F(TraceSetup, NoOptionsClearTheMask) {
  mgr->m_Mask = 7;
  EXPECT_EQ(setup({}), 0u);
  EXPECT_EQ(mgr->m_Mask, 0u);
  EXPECT_EQ(mgr->m_CurrentWriter, &mgr->m_ConsoleWriter);
}

TEST_F(TraceSetup, LevelWithoutFile) {
  EXPECT_EQ(setup({"-t", "4095"}), 0u);
  EXPECT_EQ(mgr->m_Mask, 4095u);
  EXPECT_EQ(mgr->m_CurrentWriter, &mgr->m_ConsoleWriter);
}

TEST_F(TraceSetup, MissingFolderFailsAndKeepsTheMask) {
  // The value 3 differs from both 0 and the requested 4095, so a failed setup that cleared the
  // mask or applied the new level would show.
  mgr->m_Mask = 3;
  const std::string target = dir + "/no/such/trace.log";
  EXPECT_EQ(setup({"-t", "4095", "-trc", target.c_str()}), 0xFFFFFFFFu);
  EXPECT_EQ(out.str(),
            "Opening the trace file " + target + " failed with OS error: 2 (no such file or directory)\n");
  EXPECT_EQ(mgr->m_Mask, 3u);
  EXPECT_EQ(mgr->m_CurrentWriter, &mgr->m_ConsoleWriter);
}

TEST_F(TraceSetup, ExistingFileIsRecreatedThenAppended) {
  const std::string path = dir + "/trace.log";
  { std::ofstream(path) << "old content\n"; }
  ASSERT_EQ(setup({"-t", "1", "-trc", path.c_str()}), 0u);
  EXPECT_EQ(mgr->m_CurrentWriter, pt.writer());
  {
    // The scope ends the Trace object before release takes away the writer it wrote to.
    trace::Trace t("C", "m", "f", 1);
    t << trace::exception << "one";
    t.insertEndSection();
  }
  pt.release();
  EXPECT_EQ(mgr->m_CurrentWriter, &mgr->m_ConsoleWriter);
  const std::string text = slurp(path);
  EXPECT_EQ(text.find("old content"), std::string::npos);
  EXPECT_NE(text.find("EXCEPT>one\n"), std::string::npos);
}

TEST_F(TraceSetup, InheritedDescriptorInHexIsUsedAndClosed) {
  const std::string path = dir + "/fd.log";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Descriptor 16 is 0x10, the number the option names in hex. Closing the first descriptor leaves
  // 16 as the only one on the file, so the fcntl check after release shows that the writer closed
  // it.
  ASSERT_EQ(dup2(fd, 16), 16);
  close(fd);
  ASSERT_EQ(setup({"-t", "4", "-trc", "TAVIFILEDESCR:0x10"}), 0u);
  EXPECT_EQ(pt.writer()->getOSDescr(), 16);
  {
    trace::Trace t("C", "m", "f", 1);
    t << trace::error << "via fd";
    t.insertEndSection();
  }
  pt.release();
  EXPECT_EQ(fcntl(16, F_GETFD), -1);
  EXPECT_NE(slurp(path).find("ERROR->via fd\n"), std::string::npos);
}

TEST_F(TraceSetup, DescriptorFormsThatAreRefused) {
  for (const char* v : {"TAVIFILEDESCR:-1", "TAVIFILEDESCR:", "TAVIFILEDESCR:zz"}) {
    // Fresh arguments, stream and trace object per value keep one refusal from affecting the next.
    util::CmdArgs a;
    a.registerOption("trc", true);
    const char* argv[] = {"prog", "-trc", v, nullptr};
    a.parseArgs(3, argv, false, true);
    std::ostringstream o;
    trace::programTrace p;
    EXPECT_EQ(p.setup(a, o), 0xFFFFFFFFu) << v;
    EXPECT_EQ(o.str(), std::string("Opening the trace file ") + v +
                           " failed: it names no open descriptor\n");
  }
}
