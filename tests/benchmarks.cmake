# Every benchmark once in its short mode, so that one cannot break unseen:
# it checks that the benchmark runs, not how fast (this tree is a debug one).
# A benchmark that cannot run here (not root, a peer missing) exits 77 and
# is reported as skipped.
# tavi_add_bench(name program [arguments...]): runs "program --short arguments".
function(tavi_add_bench name program)
  add_test(NAME bench_short_${name} COMMAND ${program} --short ${ARGN})
  # The bound only ends a hung run.
  set_tests_properties(bench_short_${name} PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS bench)
endfunction()

set(TAVI_BENCH_DIR ${PROJECT_SOURCE_DIR}/bench)
tavi_add_bench(crc32 $<TARGET_FILE:bench_crc32>)
tavi_add_bench(dhparams $<TARGET_FILE:bench_dhparams>)
tavi_add_bench(install $<TARGET_FILE:bench_install>)
tavi_add_bench(http ${TAVI_BENCH_DIR}/http_bench.sh ${CMAKE_BINARY_DIR})
tavi_add_bench(flate ${TAVI_BENCH_DIR}/flate_bench.sh $<TARGET_FILE:taviflate>)
tavi_add_bench(zip64 ${TAVI_BENCH_DIR}/zip64_big.sh $<TARGET_FILE:taviflate>)
tavi_add_bench(folder_race ${TAVI_BENCH_DIR}/folder_race.sh $<TARGET_FILE:tavipm>)
