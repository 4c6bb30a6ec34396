tavi_add_test(test_xml
  SOURCES test_xercesglue.cpp test_xcfg.cpp test_xmlwriter.cpp
  LIBS pal_runtime)
