# Adds every immediate subdirectory of DIR that holds a CMakeLists.txt, so a new
# module needs no edit of a shared list.
function(vorn_add_source_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      get_filename_component(name "${child}" NAME)
      if(NOT name STREQUAL "shell")
        add_subdirectory("${child}")
      endif()
    endif()
  endforeach()
endfunction()

# One GoogleTest executable per module.
function(vorn_unit_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE vorn_core GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()
