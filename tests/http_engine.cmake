# HTTP protocol engine: body decoders and encoders, compressors, and the
# client engine against scripted peers on 127.0.0.1.
tavi_add_test(test_httpengine
  SOURCES test_httpbody.cpp test_httpclientengine.cpp
  LIBS pal_runtime)
