tavi_add_test(test_process SOURCES test_process.cpp LIBS pal_runtime)
