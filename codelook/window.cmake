# codelook's window: the lookup dialog program on top of the engine, with its
# resources, help page, icon and desktop entry. Included from CMakeLists.txt.

set(codelook_product_version ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
# The help page sits in the data directory beside the program's directory, in the
# build tree as in the installed tree.
file(RELATIVE_PATH codelook_bin_to_data ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR})
configure_file(help/codelook.html
  ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${codelook_bin_to_data}/codelook/help/codelook.html COPYONLY)

# Window-free parts: text conversion, iconic painting, resources, install layout.
add_library(codelook_window_core STATIC
  display_text.cpp
  iconic_paint.cpp
  install_layout.cpp
  window_resources.cpp)
target_include_directories(codelook_window_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(codelook_window_core PRIVATE
  CODELOOK_FILE_VERSION="${PROJECT_VERSION}"
  CODELOOK_PRODUCT_VERSION="${codelook_product_version}"
  CODELOOK_BIN_TO_DATA="${codelook_bin_to_data}")

# The dialogs.
add_library(codelook_window STATIC
  template_dialog.cpp
  main_icon.cpp
  about_dialog.cpp
  help_viewer.cpp
  sense_lookup_dialog.cpp)
target_include_directories(codelook_window PUBLIC ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(codelook_window PUBLIC ${wxWidgets_DEFINITIONS})
target_compile_options(codelook_window PUBLIC ${wxWidgets_CXX_FLAGS})
target_link_libraries(codelook_window PUBLIC codelook_window_core codelook_core
  ${wxWidgets_LIBRARIES})

add_executable(codelook main.cpp sense_lookup_app.cpp)
target_link_libraries(codelook PRIVATE codelook_window)
install(TARGETS codelook RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT codelook)
install(FILES help/codelook.html DESTINATION ${CMAKE_INSTALL_DATADIR}/codelook/help
  COMPONENT codelook)

# Icon 128 for the desktop's icon theme, exported from the compiled-in pictures.
add_executable(codelook_icon_export icon_export.cpp)
target_include_directories(codelook_icon_export PRIVATE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(codelook_icon_export PRIVATE ${wxWidgets_DEFINITIONS})
target_compile_options(codelook_icon_export PRIVATE ${wxWidgets_CXX_FLAGS})
target_link_libraries(codelook_icon_export PRIVATE ${wxWidgets_LIBRARIES})
set(codelook_icon_dir ${CMAKE_CURRENT_BINARY_DIR}/icons)
add_custom_command(
  OUTPUT ${codelook_icon_dir}/16/codelook.png ${codelook_icon_dir}/32/codelook.png
  COMMAND ${CMAKE_COMMAND} -E make_directory ${codelook_icon_dir}/16 ${codelook_icon_dir}/32
  # The tool may be built with the sanitizers; what wx keeps until exit is no fault.
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:codelook_icon_export>
          ${codelook_icon_dir}/16/codelook.png ${codelook_icon_dir}/32/codelook.png
  DEPENDS codelook_icon_export resources/codelook16.xpm resources/codelook32.xpm
  COMMENT "Exporting the codelook icon")
add_custom_target(codelook_icons ALL
  DEPENDS ${codelook_icon_dir}/16/codelook.png ${codelook_icon_dir}/32/codelook.png)
foreach(size 16 32)
  install(FILES ${codelook_icon_dir}/${size}/codelook.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT codelook)
endforeach()

# The desktop entry starts the program in the installed data folder, where it finds
# SENSDATA.DAT. The prefix is only known at install time (cmake --install --prefix),
# so the entry is written then.
if(IS_ABSOLUTE "${CMAKE_INSTALL_DATADIR}")
  set(codelook_data_expr "${CMAKE_INSTALL_DATADIR}/codelook")
else()
  set(codelook_data_expr "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/codelook")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(codelook_exec_expr "${CMAKE_INSTALL_BINDIR}/codelook")
else()
  set(codelook_exec_expr "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/codelook")
endif()
install(CODE "
  set(CODELOOK_DATA_DIR \"${codelook_data_expr}\")
  set(CODELOOK_EXEC \"${codelook_exec_expr}\")
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/codelook.desktop.in\"
                 \"${CMAKE_CURRENT_BINARY_DIR}/install/codelook.desktop\" @ONLY)
" COMPONENT codelook)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/install/codelook.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT codelook)

# Tests: the window-free parts, then the dialogs under a display.
add_executable(codelook_window_core_test
  display_text_test.cpp
  iconic_paint_test.cpp
  install_layout_test.cpp)
target_link_libraries(codelook_window_core_test PRIVATE codelook_window_core GTest::gtest
  GTest::gtest_main)
gtest_discover_tests(codelook_window_core_test TEST_PREFIX "CodelookWindow." DISCOVERY_TIMEOUT 60)

add_executable(codelook_window_test
  sense_lookup_dialog_test.cpp
  about_dialog_test.cpp)
target_link_libraries(codelook_window_test PRIVATE codelook_window test_support wx_gtest_main)
target_compile_definitions(codelook_window_test PRIVATE
  CODELOOK_HELP_PAGE="${CMAKE_CURRENT_SOURCE_DIR}/help/codelook.html")
gtest_discover_tests(codelook_window_test TEST_PREFIX "CodelookWindow." DISCOVERY_TIMEOUT 60)

add_test(NAME CodelookWindow.Install
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${CMAKE_BINARY_DIR}
          ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_DATADIR})

# The screenshot in the README, made on demand under a display:
#   cmake --build build --target codelook_screenshot
#   xvfb-run -a build/bin/codelook_screenshot codelook/doc/codelook.png
add_executable(codelook_screenshot EXCLUDE_FROM_ALL doc/screenshot.cpp)
target_link_libraries(codelook_screenshot PRIVATE codelook_window)
target_compile_definitions(codelook_screenshot PRIVATE
  CODELOOK_SAMPLE_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")

# Without a display the window cannot start; the program says so and how to look a
# code up instead, rather than failing silently.
add_test(NAME CodelookWindow.NoDisplayMessage
  COMMAND sh -c "env -u DISPLAY -u WAYLAND_DISPLAY \"$0\" 2>&1; echo \"exit status $?\""
          $<TARGET_FILE:codelook>)
set_tests_properties(CodelookWindow.NoDisplayMessage PROPERTIES
  PASS_REGULAR_EXPRESSION "codelook --lookup CODE.*exit status 1")

if(MIRROWEN_BENCHMARKS)
  add_executable(codelook_window_bench display_text_bench.cpp)
  target_link_libraries(codelook_window_bench PRIVATE codelook_window_core benchmark::benchmark)
endif()
