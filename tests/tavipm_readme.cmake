# The README's example package for publishers, read out of README.md and run
# as its commands say through the built tavipm.
tavi_add_test(test_tavipm_readme SOURCES test_tavipm_readme.cpp)
add_dependencies(test_tavipm_readme tavipm tavipm_test_resources)
target_include_directories(test_tavipm_readme PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
