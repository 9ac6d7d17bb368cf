# The program: the core joined to the shell, with the compiled-in application context.

set(vorn_generated "${CMAKE_BINARY_DIR}/generated/context")
file(MAKE_DIRECTORY "${vorn_generated}")

add_custom_command(
  OUTPUT "${vorn_generated}/app_config.cpp"
  COMMAND asset_packer text "${CMAKE_SOURCE_DIR}/config/app.json" "${vorn_generated}/app_config.cpp" app_config_json
  DEPENDS asset_packer "${CMAKE_SOURCE_DIR}/config/app.json"
  COMMENT "Compiling in the application configuration")
add_custom_command(
  OUTPUT "${vorn_generated}/permissions.cpp"
  COMMAND asset_packer text "${CMAKE_SOURCE_DIR}/config/permissions.json" "${vorn_generated}/permissions.cpp" permissions_json
  DEPENDS asset_packer "${CMAKE_SOURCE_DIR}/config/permissions.json"
  COMMENT "Compiling in the permission list")

# The window icon; until icons/32x32.png exists a placeholder is generated. Adding the file to
# icons/ re-runs the configuration, which then picks it up.
set(vorn_window_icon "${CMAKE_SOURCE_DIR}/icons/32x32.png")
set(vorn_icon_depends icon_packer)
if(EXISTS "${vorn_window_icon}")
  list(APPEND vorn_icon_depends "${vorn_window_icon}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/icons")
add_custom_command(
  OUTPUT "${vorn_generated}/window_icon.cpp"
  COMMAND icon_packer "${vorn_window_icon}" "${vorn_generated}/window_icon.cpp" window_icon_rgba
  DEPENDS ${vorn_icon_depends}
  COMMENT "Compiling in the window icon")

add_library(vorn_launcher_lib STATIC
  src/lib.cpp
  src/headless_launch.cpp
  src/app_context.cpp
  "${vorn_generated}/app_config.cpp"
  "${vorn_generated}/permissions.cpp"
  "${vorn_generated}/window_icon.cpp"
)
target_link_libraries(vorn_launcher_lib PUBLIC vorn_commands vorn_shell vorn_page_assets)
# The hooks through which the end-to-end tests answer dialogs exist only where tests are built;
# a release build (VORN_BUILD_TESTS=OFF) is made without them.
if(VORN_BUILD_TESTS)
  target_sources(vorn_launcher_lib PRIVATE src/test_hooks.cpp)
  target_compile_definitions(vorn_launcher_lib PRIVATE VORN_WITH_TEST_HOOKS=1)
endif()

add_executable(vorn-launcher src/main.cpp)
target_link_libraries(vorn-launcher PRIVATE vorn_launcher_lib)
set_target_properties(vorn-launcher PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
# Games start under the watcher, which sits beside the program.
add_dependencies(vorn-launcher vorn-watcher)
