# The repository index with its version choice, and the XML files of the
# package configuration and the repository index.
tavi_add_test(test_packagefiles
  SOURCES test_repodir.cpp
  LIBS tavipm_model)
