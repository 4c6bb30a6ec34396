# The database path as every command reads it, and entry writes that fail.
tavi_add_test(test_pm_entrypaths SOURCES test_pm_entrypaths.cpp LIBS tavipm_core)
add_dependencies(test_pm_entrypaths tavipm tavipm_test_resources)
target_include_directories(test_pm_entrypaths PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
