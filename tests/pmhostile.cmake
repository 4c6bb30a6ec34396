# The package manager library against hostile packages, damaged state and
# operations that meet each other.
tavi_add_test(test_pm_hostile SOURCES test_pm_hostile.cpp LIBS tavipm_core)
add_dependencies(test_pm_hostile tavipm_test_resources)
target_include_directories(test_pm_hostile PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
