# Package building, scanning source trees and repositories, available packages.
tavi_add_test(test_pm_create SOURCES test_pm_create.cpp LIBS tavipm_core)
add_dependencies(test_pm_create tavipm_test_resources)
target_include_directories(test_pm_create PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
