# Windows: the same settings, loop and dialog over the real registry and
# CreateProcessA; pagelaunch.exe is a GUI program with its version and manifest.
add_library(pagelaunch_core STATIC launch_settings.cpp launch_loop.cpp browse_folder.cpp
                                   resources.cpp)
target_include_directories(pagelaunch_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(pagelaunch_core PUBLIC winreg process dialogkit_core)

add_library(pagelaunch_ui STATIC browser_launch_dialog.cpp browser_launch_app.cpp)
target_link_libraries(pagelaunch_ui PUBLIC pagelaunch_core btnkit dialogkit_ui)

add_executable(pagelaunch WIN32 main.cpp pagelaunch.rc)
target_link_libraries(pagelaunch PRIVATE pagelaunch_ui)

add_executable(pagelaunch_core_test launch_loop_test.cpp resources_test.cpp)
target_link_libraries(pagelaunch_core_test PRIVATE pagelaunch_core test_support
                                                   GTest::gtest GTest::gtest_main)
gtest_discover_tests(pagelaunch_core_test TEST_PREFIX Pagelaunch. DISCOVERY_TIMEOUT 180)

# The settings operations on the real (under test: Wine's) registry.
add_executable(pagelaunch_settings_test launch_settings-win32_test.cpp)
target_link_libraries(pagelaunch_settings_test PRIVATE pagelaunch_core test_support
                                                       GTest::gtest GTest::gtest_main)
gtest_discover_tests(pagelaunch_settings_test TEST_PREFIX Pagelaunch. DISCOVERY_TIMEOUT 180)

add_executable(pagelaunch_ui_test browser_launch_dialog_test.cpp)
target_link_libraries(pagelaunch_ui_test PRIVATE pagelaunch_ui test_support wx_gtest_main)
gtest_discover_tests(pagelaunch_ui_test TEST_PREFIX Pagelaunch. DISCOVERY_TIMEOUT 180)
