# The package manager library: repository layout, copies and index, unpacking.
tavi_add_test(test_pm_repository SOURCES test_pm_repository.cpp LIBS tavipm_core)
add_dependencies(test_pm_repository tavipm_test_resources)
target_include_directories(test_pm_repository PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
