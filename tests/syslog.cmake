# The system log's ring file, tested at file level.
tavi_add_test(test_syslogfile
  SOURCES test_syslogfile.cpp ${PROJECT_SOURCE_DIR}/ovureuse/syslog.cpp
  LIBS pal_runtime)
target_include_directories(test_syslogfile PRIVATE ${PROJECT_SOURCE_DIR}/ovureuse)
