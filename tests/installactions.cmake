# Child processes started with an argument vector; the folders, files and
# actions of a package installation.
tavi_add_test(test_process_argv SOURCES test_process_argv.cpp LIBS pal_runtime)
target_include_directories(test_process_argv PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)

tavi_add_test(test_pm_installfiles SOURCES test_pm_installfiles.cpp LIBS tavipm_core)
add_dependencies(test_pm_installfiles tavipm_test_resources)
target_include_directories(test_pm_installfiles PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)

tavi_add_test(test_pm_actions SOURCES test_pm_actions.cpp LIBS tavipm_core)
add_dependencies(test_pm_actions tavipm_test_resources)
target_include_directories(test_pm_actions PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
