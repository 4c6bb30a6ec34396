# Zip archives the host's minizip reads wrongly: zip64 entries, short data,
# over-long names. The 4 GiB case is bench/zip64_big.sh.
tavi_add_test(test_zipentries SOURCES test_zipentries.cpp LIBS pal_runtime)
target_include_directories(test_zipentries PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
