tavi_add_test(test_taviflate
  SOURCES test_taviflate.cpp ${PROJECT_SOURCE_DIR}/taviflate/flateclient.cpp
  LIBS pal_runtime)
target_include_directories(test_taviflate PRIVATE ${PROJECT_SOURCE_DIR}/taviflate)
target_include_directories(test_taviflate PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
add_dependencies(test_taviflate taviflate)

# Another user swapping or exchanging names while the tool works, stepped by
# ptrace or free-running.
tavi_add_test(test_flate_races SOURCES test_flate_races.cpp LIBS pal_runtime)
target_include_directories(test_flate_races PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
add_executable(nameexchanger support/nameexchanger.cpp)
set_target_properties(nameexchanger PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TAVI_TEST_DIR})
add_dependencies(test_flate_races taviflate syscallstepper nameexchanger)
