# The package manager client: the program itself, and its code driven in the
# test process against the library's own objects.
tavi_add_test(test_tavipm SOURCES test_tavipm.cpp LIBS tavipm_client tavipm_core)
add_dependencies(test_tavipm tavipm tavipm_test_resources)
target_include_directories(test_tavipm PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
# What the program says when a command fails.
tavi_add_test(test_tavipm_failures SOURCES test_tavipm_failures.cpp)
add_dependencies(test_tavipm_failures tavipm tavipm_test_resources)
target_include_directories(test_tavipm_failures PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
# The install's questions at a pseudo-terminal: Ctrl-C, hang-up, termination.
tavi_add_test(test_tavipm_terminal SOURCES test_tavipm_terminal.cpp LIBS util)
add_dependencies(test_tavipm_terminal tavipm tavipm_test_resources)
target_include_directories(test_tavipm_terminal PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
