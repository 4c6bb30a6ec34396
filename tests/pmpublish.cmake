# Publishing through the program: create, scan and repo refusing, passing
# over and naming; packages that differ from their record.
tavi_add_test(test_tavipm_publish SOURCES test_tavipm_publish.cpp LIBS tavipm_core)
add_dependencies(test_tavipm_publish tavipm tavipm_test_resources)
target_include_directories(test_tavipm_publish PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
