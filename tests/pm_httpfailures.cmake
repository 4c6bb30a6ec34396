# The client's messages for failed downloads against real servers on 127.0.0.1.
tavi_add_test(test_pm_httpfailures SOURCES test_pm_httpfailures.cpp LIBS tavipm_core)
add_dependencies(test_pm_httpfailures tavipm tavipm_test_resources)
target_include_directories(test_pm_httpfailures PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
