# The package manager library: repositories on HTTP(S) servers.
tavi_add_test(test_pm_http SOURCES test_pm_http.cpp LIBS tavipm_core)
add_dependencies(test_pm_http tavipm tavipm_test_resources)
target_include_directories(test_pm_http PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
target_compile_definitions(test_pm_http PRIVATE
  PM_HTTP_REPO_PY="${CMAKE_CURRENT_LIST_DIR}/support/pm_http_repo.py")
