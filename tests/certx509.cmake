tavi_add_test(test_certx509 SOURCES test_certx509.cpp LIBS pal_runtime)
