# Zip archives the host's minizip reads wrongly: zip64 entries, short data,
# over-long names. The 4 GiB case is bench/zip64_big.sh.
tavi_add_test(x1_zipfaults SOURCES x1_zipfaults.cpp LIBS pal_runtime)
target_include_directories(x1_zipfaults PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
