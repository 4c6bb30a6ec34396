# The package manager library: its entry point, messages and parameter requests.
# Test programs find the message texts beside themselves, as programs do.
add_custom_target(tavipm_test_resources ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TAVI_TEST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${PROJECT_SOURCE_DIR}/tavipmlib/tavipmlib.ovures ${TAVI_TEST_DIR}/tavipmlib.ovures)

tavi_add_test(test_pmlib SOURCES test_pmlib.cpp LIBS tavipm_core)
add_dependencies(test_pmlib tavipm_test_resources)
target_include_directories(test_pmlib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)

# Only the entry point leaves the library.
add_test(NAME tavipmlib_exports
  COMMAND sh -c "nm -D --defined-only \"$1\" | awk '{print $NF}' | tr '\\n' ' ' | grep -qx 'PMLIBDLL_QueryInterface '"
          sh $<TARGET_FILE:tavipmlib>)

# A plain C client linked to the shared library alone.
add_executable(pmlib_cclient pmlib_cclient.c)
target_link_libraries(pmlib_cclient PRIVATE tavipmlib)
set_target_properties(pmlib_cclient PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${TAVI_TEST_DIR} BUILD_RPATH "${TAVI_BIN_DIR}")
add_dependencies(pmlib_cclient tavipm_test_resources)
add_test(NAME pmlib_cclient COMMAND pmlib_cclient)
