# The package manager library: faults found in review, each with its case.
tavi_add_test(test_pm_review SOURCES test_pm_review.cpp LIBS tavipm_core)
add_dependencies(test_pm_review tavipm_test_resources)
target_include_directories(test_pm_review PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
