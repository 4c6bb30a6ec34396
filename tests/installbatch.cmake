# Package files put in place together: order, failures, and when the
# unpacked file itself may become the installed one.
tavi_add_test(test_pm_installbatch SOURCES test_pm_installbatch.cpp LIBS tavipm_core)
add_dependencies(test_pm_installbatch tavipm_test_resources)
target_include_directories(test_pm_installbatch PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
