# Certificates, keys and DH parameter files, checked with the openssl command.
tavi_add_test(test_pm_certs SOURCES test_pm_certs.cpp LIBS tavipm_core)
add_dependencies(test_pm_certs tavipm_test_resources)
target_include_directories(test_pm_certs PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
