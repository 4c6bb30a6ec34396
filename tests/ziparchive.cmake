tavi_add_test(test_ziparchive SOURCES test_ziparchive.cpp test_zipextract.cpp LIBS pal_runtime)
target_include_directories(test_ziparchive PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
