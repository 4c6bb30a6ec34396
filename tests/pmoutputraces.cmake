# Another user planting links at, or racing for, the files root's commands
# write in a shared folder: in a loop, and stepped by ptrace.
add_executable(linkplanter support/linkplanter.cpp)
set_target_properties(linkplanter PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TAVI_TEST_DIR})
tavi_add_test(test_pm_outputraces SOURCES test_pm_outputraces.cpp LIBS tavipm_core)
add_dependencies(test_pm_outputraces tavipm tavipm_test_resources syscallstepper linkplanter)
target_include_directories(test_pm_outputraces PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
