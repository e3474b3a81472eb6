# Windows: the same engine, console lookup and window; codelook.exe is a GUI program
# with its version and manifest, and the help page and SENSDATA.DAT lie beside it
# (codelook\help\codelook.html), in the build tree as in the installed folder.
set(codelook_product_version ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
configure_file(help/codelook.html
  ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/codelook/help/codelook.html COPYONLY)

add_library(codelook_core STATIC
  text_mode_reader.cpp
  sense_lookup.cpp
  console_lookup.cpp
  display_text.cpp
  install_layout.cpp
  resources.cpp)
target_include_directories(codelook_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(codelook_core PRIVATE
  CODELOOK_VERSION="${PROJECT_VERSION}"
  CODELOOK_FILE_VERSION="${PROJECT_VERSION}"
  CODELOOK_PRODUCT_VERSION="${codelook_product_version}"
  CODELOOK_BIN_TO_DATA=".")
target_link_libraries(codelook_core PUBLIC dialogkit_core)

add_library(codelook_ui STATIC
  main_icon.cpp
  about_dialog.cpp
  help_viewer.cpp
  sense_lookup_dialog.cpp
  sense_lookup_app.cpp)
target_link_libraries(codelook_ui PUBLIC codelook_core dialogkit_ui)

add_executable(codelook WIN32 main.cpp codelook.rc)
target_link_libraries(codelook PRIVATE codelook_ui)

add_executable(codelook_core_test
  text_mode_reader_test.cpp
  sense_lookup_test.cpp
  console_lookup_test.cpp
  display_text_test.cpp
  sense_data_test.cpp)
target_link_libraries(codelook_core_test PRIVATE codelook_core test_support GTest::gtest GTest::gtest_main)
target_compile_definitions(codelook_core_test PRIVATE
  CODELOOK_SAMPLE_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data/SENSDATA.DAT"
  CODELOOK_SENSE_FACTS="${CMAKE_CURRENT_SOURCE_DIR}/testdata/sense-codes.tsv"
  CODELOOK_VERSION="${PROJECT_VERSION}")
gtest_discover_tests(codelook_core_test TEST_PREFIX "Lookup." NO_PRETTY_VALUES DISCOVERY_TIMEOUT 180)

add_executable(codelook_ui_test
  sense_lookup_dialog_test.cpp
  about_dialog_test.cpp)
target_link_libraries(codelook_ui_test PRIVATE codelook_ui test_support wx_gtest_main)
target_compile_definitions(codelook_ui_test PRIVATE
  CODELOOK_HELP_PAGE="${CMAKE_CURRENT_SOURCE_DIR}/help/codelook.html")
gtest_discover_tests(codelook_ui_test TEST_PREFIX "CodelookWindow." DISCOVERY_TIMEOUT 180)
