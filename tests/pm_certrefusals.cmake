# Certificate requests the package manager library refuses before writing.
tavi_add_test(test_pm_certrefusals SOURCES test_pm_certrefusals.cpp LIBS tavipm_core)
add_dependencies(test_pm_certrefusals tavipm_test_resources)
target_include_directories(test_pm_certrefusals PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
