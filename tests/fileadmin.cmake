# File administration: paths, wildcard search, file operations, CRC-32.
tavi_add_test(test_fileadmin
  SOURCES test_fileadmin_path.cpp test_fileadmin_find.cpp test_fileadmin_ops.cpp test_crc32.cpp
  LIBS pal_runtime)
