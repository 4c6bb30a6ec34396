# Folders and links of another user on the way to what root installs or removes.
tavi_add_test(test_pm_folderowners SOURCES test_pm_folderowners.cpp LIBS tavipm_core)
add_dependencies(test_pm_folderowners tavipm tavipm_test_resources nameexchanger)
target_include_directories(test_pm_folderowners PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
