tavi_add_test(test_cmdline
  SOURCES test_cmdargs.cpp test_sigmgr.cpp test_tracesetup.cpp
  LIBS pal_runtime)
