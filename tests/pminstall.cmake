# The package manager library: install, update, patch, repair and remove.
tavi_add_test(test_pm_install SOURCES test_pm_install.cpp LIBS tavipm_core)
add_dependencies(test_pm_install tavipm_test_resources)
target_include_directories(test_pm_install PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
