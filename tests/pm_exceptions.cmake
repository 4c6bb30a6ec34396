# Exceptions that escape an operation of the package manager library.
tavi_add_test(test_pm_exceptions SOURCES test_pm_exceptions.cpp LIBS tavipm_core)
add_dependencies(test_pm_exceptions tavipm_test_resources)
target_include_directories(test_pm_exceptions PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
