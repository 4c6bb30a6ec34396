# HTTP model: URIs (parser, composer), error texts, header fields, message
# header and the request model.
tavi_add_test(test_http_model
  SOURCES http_uri_parser.cpp http_uri_composer.cpp http_error.cpp
          http_header.cpp http_request.cpp
  LIBS pal_runtime)
