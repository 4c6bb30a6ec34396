# The installation entry after failures, kills, full disks and concurrent runs.
tavi_add_test(test_pm_entrytruth SOURCES test_pm_entrytruth.cpp LIBS tavipm_core)
add_dependencies(test_pm_entrytruth tavipm tavipm_test_resources)
target_include_directories(test_pm_entrytruth PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
