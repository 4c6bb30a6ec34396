tavi_add_test(test_taviflate
  SOURCES test_taviflate.cpp ${PROJECT_SOURCE_DIR}/taviflate/flateclient.cpp
  LIBS pal_runtime)
target_include_directories(test_taviflate PRIVATE ${PROJECT_SOURCE_DIR}/taviflate)
target_include_directories(test_taviflate PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
add_dependencies(test_taviflate taviflate)

# Another user swapping the names of the staged files, stepped by ptrace.
tavi_add_test(test_flate_races SOURCES test_flate_races.cpp LIBS pal_runtime)
target_include_directories(test_flate_races PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
add_dependencies(test_flate_races taviflate syscallstepper)
