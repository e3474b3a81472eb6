# Windows: the registry functions are the system's own (advapi32); the settings store
# and the desktop's browser discovery are the Linux stand-ins and are not built.
add_library(winreg STATIC winreg-win32.cpp key_path.cpp)
target_include_directories(winreg PUBLIC ${MIRROWEN_PLATFORM_DIR})
target_link_libraries(winreg PUBLIC advapi32)

add_executable(registry_tests key_path_test.cpp winreg-win32_test.cpp)
target_link_libraries(registry_tests PRIVATE winreg test_support GTest::gtest GTest::gtest_main)
gtest_discover_tests(registry_tests TEST_PREFIX "Registry." DISCOVERY_TIMEOUT 180)

# regtool.exe reads and sets values through the same functions, on the real registry.
target_sources(winreg PRIVATE regtool_cli.cpp)
add_executable(regtool main.cpp)
target_link_libraries(regtool PRIVATE winreg)
