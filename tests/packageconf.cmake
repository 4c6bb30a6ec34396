# The package configuration model, its actions and the parameter table; the
# C client is compiled as C.
tavi_add_test(test_packageconf
  SOURCES test_packageconf.cpp test_packageexec.cpp test_paramvalue.cpp pmlibparam_client.c
  LIBS tavipm_model)
