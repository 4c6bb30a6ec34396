# Kills at chosen moments, failures and forged content against the user's things.
tavi_add_test(test_pm_userthings SOURCES test_pm_userthings.cpp LIBS tavipm_core)
add_dependencies(test_pm_userthings tavipm tavipm_test_resources)
target_include_directories(test_pm_userthings PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
