# The system log: the ring file tested at file level, and the C interface
# driven from a C program linked to the library alone.
tavi_add_test(test_syslogfile SOURCES test_syslogfile.cpp LIBS ovureuse_core)
tavi_add_test(test_syslogif SOURCES test_syslogif.cpp syslog_client.c LIBS ovureuse)
