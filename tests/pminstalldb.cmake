# The package manager library: host facts, installation database, local host.
tavi_add_test(test_pm_installdb SOURCES test_pm_installdb.cpp LIBS tavipm_core)
add_dependencies(test_pm_installdb tavipm_test_resources)
target_include_directories(test_pm_installdb PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
