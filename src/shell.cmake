# The application shell: the embedded front-end, the built-in configuration, the start-up and the
# GTK/WebKitGTK windows of the executable `quillmoor`.

# The configuration file is compiled in; a change to it configures again.
set(QM_CONFIG_FILE "${CMAKE_SOURCE_DIR}/quillmoor.conf.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QM_CONFIG_FILE}")
file(READ "${QM_CONFIG_FILE}" QM_CONFIG_TEXT)
# The cloud service's built-in address; the front-end's build reads the same member.
string(JSON QM_CLOUD_SYNC_API_BASE GET "${QM_CONFIG_TEXT}" build cloud_sync_api_base)
set_property(SOURCE cloud_sync/service_address.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             "QM_CLOUD_SYNC_API_BASE=\"${QM_CLOUD_SYNC_API_BASE}\"")
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/app/built_in_config_text.cpp.in"
               "${CMAKE_CURRENT_BINARY_DIR}/built_in_config_text.cpp" @ONLY)

target_sources(quillmoor_core PRIVATE
  app/embedded_assets.cpp
  app/built_in_config.cpp
  app/startup.cpp
  app/process_start.cpp
  app/data_folder_claim.cpp
  "${CMAKE_CURRENT_BINARY_DIR}/built_in_config_text.cpp"
)
target_link_libraries(quillmoor_core PUBLIC PkgConfig::BROTLIDEC)

# The host's rules that need no window (the facility commands' arguments, where frames may go), tested headless.
add_library(quillmoor_shell_rules STATIC
  shell/facility_args.cpp
  shell/navigation_rules.cpp
  shell/website_data.cpp
  shell/web_process_environment.cpp
)
target_link_libraries(quillmoor_shell_rules PUBLIC quillmoor_core)

# The GTK host, above src/app/: one file per concern.
add_library(quillmoor_shell STATIC
  shell/gtk_shell.cpp
  shell/windows.cpp
  shell/app_scheme.cpp
  shell/bridge.cpp
  shell/bridge_scripts.cpp
  shell/navigation.cpp
  shell/child_views.cpp
  shell/facility_commands.cpp
  shell/hand_over.cpp
)
target_link_libraries(quillmoor_shell PUBLIC quillmoor_shell_rules PkgConfig::GTK3 PkgConfig::WEBKIT)

add_executable(quillmoor shell/main.cpp)
target_link_libraries(quillmoor PRIVATE quillmoor_shell quillmoor_frontend_assets)
