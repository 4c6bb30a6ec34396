# HTTP model: URIs (parser, composer), header fields, message header, request.
tavi_add_test(test_http_model
  SOURCES http_uri_parser.cpp http_uri_composer.cpp http_error.cpp
  LIBS pal_runtime)
