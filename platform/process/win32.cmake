# Windows: quoting and splitting are shared; the file probe, the search path and the
# starter (CreateProcessA on the joined command line) are the Windows forms.
add_library(process STATIC command_line.cpp command_line-win32.cpp process_starter-win32.cpp)
target_include_directories(process PUBLIC ${MIRROWEN_PLATFORM_DIR})

add_executable(argv_recorder argv_recorder-win32.cpp)
add_executable(process_test command_line_test.cpp process_starter-win32_test.cpp)
target_link_libraries(process_test PRIVATE process test_support GTest::gtest_main)
add_dependencies(process_test argv_recorder)
gtest_discover_tests(process_test TEST_PREFIX Process. DISCOVERY_TIMEOUT 180)
