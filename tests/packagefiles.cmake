# The repository index with its version choice, and the XML files of the
# package configuration and the repository index.
tavi_add_test(test_packagefiles
  SOURCES test_repodir.cpp test_repodirfile.cpp test_packageconffile.cpp
  LIBS tavipm_model)
target_include_directories(test_packagefiles PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
