tavi_add_test(test_process SOURCES test_process.cpp LIBS pal_runtime)
target_include_directories(test_process PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
