# The message library: its internals in a GoogleTest program, its C contract
# from a plain C client linked to libovureuse alone.
tavi_add_test(test_ovureuse SOURCES test_ovureuse.cpp LIBS ovureuse_core)

add_executable(ovureuse_cclient ovureuse_cclient.c)
target_link_libraries(ovureuse_cclient PRIVATE ovureuse)
set_target_properties(ovureuse_cclient PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${TAVI_TEST_DIR} BUILD_RPATH "${TAVI_BIN_DIR}")
add_test(NAME ovureuse_cclient
  COMMAND ovureuse_cclient ${CMAKE_CURRENT_SOURCE_DIR}/ovureuse)
set_tests_properties(ovureuse_cclient PROPERTIES TIMEOUT 120)

# Only the two C functions leave the library.
add_test(NAME ovureuse_exports
  COMMAND sh -c "nm -D --defined-only \"$1\" | awk '{print $NF}' | sort | tr '\\n' ' ' | grep -qx 'OVUREUSE_createInterface OVUREUSE_destroyInterface '"
          sh $<TARGET_FILE:ovureuse>)

find_program(XMLLINT xmllint REQUIRED)
add_test(NAME ovureuse_fixtures_wellformed
  COMMAND ${XMLLINT} --noout ${CMAKE_CURRENT_SOURCE_DIR}/ovureuse/messages.ovures
          ${CMAKE_CURRENT_SOURCE_DIR}/ovureuse/tavipmlib.ovures)
