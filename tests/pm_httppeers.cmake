# The package manager's HTTP client against recording servers and proxies on
# loopback: address literals, proxy and login texts, certificates for
# addresses, and where ca.crt may be taken from.
tavi_add_test(test_pm_httppeers SOURCES test_pm_httppeers.cpp LIBS tavipm_core)
add_dependencies(test_pm_httppeers tavipm tavipm_test_resources)
target_include_directories(test_pm_httppeers PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
