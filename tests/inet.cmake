# Network transport: sockets, resolution, local host, multiplexers, poll set.
tavi_add_test(test_inet
  SOURCES test_inetsock.cpp test_inetlib.cpp test_inetmux.cpp
  LIBS pal_runtime)

# TLS sockets and the buffered stream connection against real servers.
tavi_add_test(test_tls
  SOURCES test_secsock.cpp test_inetconn.cpp
  LIBS pal_runtime)
