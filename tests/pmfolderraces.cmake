# Another user changing the folders an operation makes, between its calls,
# stepped by ptrace.
add_executable(syscallstepper support/syscallstepper.cpp)
set_target_properties(syscallstepper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TAVI_TEST_DIR})
tavi_add_test(test_pm_folderraces SOURCES test_pm_folderraces.cpp LIBS tavipm_core)
add_dependencies(test_pm_folderraces tavipm tavipm_test_resources syscallstepper nameexchanger)
target_include_directories(test_pm_folderraces PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
