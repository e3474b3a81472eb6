# Windows: the registry functions are the system's own (advapi32); the settings store
# and the desktop's browser discovery are the Linux stand-ins and are not built.
add_library(winreg STATIC winreg-win32.cpp key_path.cpp)
target_include_directories(winreg PUBLIC ${MIRROWEN_PLATFORM_DIR})
target_link_libraries(winreg PUBLIC advapi32)

add_executable(registry_tests key_path_test.cpp winreg-win32_test.cpp)
target_link_libraries(registry_tests PRIVATE winreg test_support GTest::gtest GTest::gtest_main)
gtest_discover_tests(registry_tests TEST_PREFIX "Registry." DISCOVERY_TIMEOUT 180)

# regtool.exe reads and sets values through the same functions, on the real registry,
# and lists them as the Linux edition does (the .reg form's escaping of names; that
# header names the settings store's value type, hence SQLite's header).
target_sources(winreg PRIVATE regtool_cli.cpp regfile.cpp)
target_link_libraries(winreg PRIVATE SQLite::SQLite3)
target_compile_definitions(winreg PRIVATE MIRROWEN_VERSION="${PROJECT_VERSION}")
add_executable(regtool main.cpp)
target_link_libraries(regtool PRIVATE winreg)
mirrowen_version_info(regtool "Reads and sets the Mirrowen for Tesk settings")
