# HTTP client: connection pool, caches, operation, client and GET request.
tavi_add_test(test_httpclient_units
  SOURCES test_httpconnmgr.cpp test_base64.cpp
  LIBS pal_runtime)
target_include_directories(test_httpclient_units PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)

# The client against real HTTP and HTTPS servers, compared with curl.
tavi_add_test(test_httpclient
  SOURCES test_httpclient.cpp
  LIBS pal_runtime)
target_include_directories(test_httpclient PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
