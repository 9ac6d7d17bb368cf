# Adds every immediate subdirectory of DIR (relative to the calling folder) that holds a
# CMakeLists.txt, except those named after EXCLUDE, so a new module needs no edit of a shared list.
function(vorn_add_subdirectories dir)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXCLUDE")
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    get_filename_component(name "${child}" NAME)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt" AND NOT name IN_LIST arg_EXCLUDE)
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# One GoogleTest executable per module: vorn_unit_test(name source... LINKS library...).
# Each test names the libraries it links, and so reaches only the layers it tests.
# WITH_WATCHER: the test starts games, which run under the watcher built beside the program.
function(vorn_unit_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WITH_WATCHER" "" "LINKS")
  if(NOT arg_LINKS)
    message(FATAL_ERROR "vorn_unit_test(${name}): name the libraries the test links after LINKS")
  endif()
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${arg_LINKS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(arg_WITH_WATCHER)
    add_dependencies(${name} vorn-watcher)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS unit ENVIRONMENT "VORN_WATCHER=$<TARGET_FILE:vorn-watcher>")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  endif()
endfunction()
