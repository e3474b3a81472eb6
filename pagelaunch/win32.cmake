# Windows: the same settings, loop and dialog (CMakeLists.txt) over the real registry
# and CreateProcessA; pagelaunch.exe is a GUI program with its version and manifest.
add_executable(pagelaunch WIN32 main.cpp pagelaunch.rc)
mirrowen_version_info(pagelaunch "Opens the Mirrowen for Tesk web page")
target_link_libraries(pagelaunch PRIVATE pagelaunch_ui)
target_compile_definitions(pagelaunch PRIVATE MIRROWEN_VERSION="${PROJECT_VERSION}")

add_executable(pagelaunch_core_test launch_loop_test.cpp resources_test.cpp)
target_link_libraries(pagelaunch_core_test PRIVATE pagelaunch_core test_support
                                                   GTest::gtest GTest::gtest_main)
gtest_discover_tests(pagelaunch_core_test TEST_PREFIX Pagelaunch. DISCOVERY_TIMEOUT 180)

# The settings operations on the real (under test: Wine's) registry.
add_executable(pagelaunch_settings_test launch_settings-win32_test.cpp)
target_link_libraries(pagelaunch_settings_test PRIVATE pagelaunch_core test_support
                                                       GTest::gtest GTest::gtest_main)
# Each test saves and restores the machine's settings key (its values and who may write
# it); ctest runs tests side by side, so these take turns.
gtest_discover_tests(pagelaunch_settings_test TEST_PREFIX Pagelaunch. DISCOVERY_TIMEOUT 180
                     PROPERTIES RESOURCE_LOCK machine_settings_key)

add_executable(pagelaunch_ui_test browser_launch_dialog_test.cpp)
target_link_libraries(pagelaunch_ui_test PRIVATE pagelaunch_ui test_support wx_gtest_main)
gtest_discover_tests(pagelaunch_ui_test TEST_PREFIX Pagelaunch. DISCOVERY_TIMEOUT 180)
