tavi_add_test(test_xmldepth
  SOURCES test_xmldepth.cpp
  LIBS pal_runtime)
