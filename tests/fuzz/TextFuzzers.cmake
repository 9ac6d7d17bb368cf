# The readers of the watchers' messages and of the small stores are C++23 and return
# std::expected. libstdc++ 12 offers it only to a compiler that announces C++20 concepts in
# full (__cpp_concepts 202002): clang 16 implements what std::expected needs from them
# (conditionally trivial special members) but still announces the older level, so it is told
# the level here. clang 14 lacks that feature and cannot build these targets at all.
find_program(VORN_CLANGXX_23 NAMES clang++-16 clang++-17 clang++-18)
if(NOT VORN_CLANGXX_23)
  message(WARNING "clang++ 16 or later not found: the watcher message and store reader fuzzers are not built")
  return()
endif()

set(text_fuzz_flags -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -D_GNU_SOURCE -O1 -g
    -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
    -I "${PROJECT_SOURCE_DIR}/src" -I "${PROJECT_SOURCE_DIR}/src/io/include"
    -I "${PROJECT_SOURCE_DIR}/src/shell/include")
file(GLOB_RECURSE text_fuzz_headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/*.hpp")

# vorn_text_fuzzer(NAME SOURCES <files under src/>...): tests/fuzz/<NAME>.cpp over those sources,
# seeded from tests/fuzz/seeds/<NAME>/, run for VORN_TEXT_FUZZ_SECONDS as the test <NAME>.
function(vorn_text_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
  list(TRANSFORM arg_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/src/")
  set(harness "${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp")
  # Not the target's own name, which Ninja keeps for the target.
  set(fuzzer "${CMAKE_CURRENT_BINARY_DIR}/${name}er")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/${name}-work")
  add_custom_command(
    OUTPUT "${fuzzer}"
    COMMAND "${VORN_CLANGXX_23}" ${text_fuzz_flags} ${arg_SOURCES} "${harness}" -o "${fuzzer}"
    DEPENDS ${arg_SOURCES} ${text_fuzz_headers} "${harness}"
    COMMENT "Building the ${name} fuzzer with clang"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${fuzzer}")
  # The corpus grows in the build tree; the seeds stay as they are in the source tree.
  add_test(NAME ${name}_prepare COMMAND "${CMAKE_COMMAND}" -E rm -rf "${work}")
  add_test(NAME ${name}_prepare_corpus COMMAND "${CMAKE_COMMAND}" -E make_directory "${work}/corpus")
  add_test(NAME ${name}
           COMMAND "${fuzzer}" -max_total_time=${VORN_TEXT_FUZZ_SECONDS} -timeout=30 -rss_limit_mb=2048
                   -print_final_stats=1 "-dict=${CMAKE_CURRENT_SOURCE_DIR}/json.dict"
                   "${work}/corpus" "${CMAKE_CURRENT_SOURCE_DIR}/seeds/${name}")
  set_tests_properties(${name}_prepare PROPERTIES FIXTURES_SETUP ${name}_clean LABELS fuzz)
  set_tests_properties(${name}_prepare_corpus PROPERTIES FIXTURES_SETUP ${name}_corpus DEPENDS ${name}_prepare
                       LABELS fuzz)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${name}_clean;${name}_corpus"
                       ENVIRONMENT "TMPDIR=${work}" LABELS fuzz TIMEOUT 300)
endfunction()

vorn_text_fuzzer(watcher_messages_fuzz SOURCES watcher/protocol.cpp error.cpp io/fd.cpp)
# The settings reader names unexpected values through the shell's argument layer.
vorn_text_fuzzer(store_readers_fuzz
  SOURCES games/time_played.cpp store/store_file.cpp store/file_lock.cpp error.cpp io/fd.cpp
          launch_options/options.cpp launch_options/words.cpp json/records_reader.cpp json/records_writer.cpp
          json/utf8.cpp shell/args.cpp)
