# The local host's name and domain, in private namespaces.
tavi_add_test(test_pm_localhost SOURCES test_pm_localhost.cpp LIBS tavipm_core)
add_dependencies(test_pm_localhost tavipm_test_resources)
target_include_directories(test_pm_localhost PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
