tavi_add_test(test_taviflate SOURCES test_taviflate.cpp LIBS pal_runtime)
target_include_directories(test_taviflate PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
add_dependencies(test_taviflate taviflate)
