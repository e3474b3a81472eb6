# Windows: the same core, store format and contract; the service is cfgsvc.dll, which
# exports ConfigRequest (cfgsvc.def) and carries its runtime statically, so it needs
# no MinGW DLL beside it.
add_library(cfgsvc_blocks STATIC request_blocks.cpp reason_advice.cpp)
target_include_directories(cfgsvc_blocks PUBLIC ${MIRROWEN_PLATFORM_DIR})

add_library(cfgsvc_core STATIC store.cpp store-win32.cpp guarded_vfs-win32.cpp service.cpp
  link_pattern.cpp cfgtool.cpp)
target_link_libraries(cfgsvc_core PUBLIC cfgsvc_blocks SQLite::SQLite3)
target_compile_definitions(cfgsvc_core PRIVATE MIRROWEN_VERSION="${PROJECT_VERSION}")

add_library(cfgsvc SHARED config_request.cpp cfgsvc.def)
target_link_libraries(cfgsvc PRIVATE cfgsvc_core)
target_include_directories(cfgsvc INTERFACE ${MIRROWEN_PLATFORM_DIR})
# cfgsvc.dll, not libcfgsvc.dll; the import library stays libcfgsvc.dll.a.
set_target_properties(cfgsvc PROPERTIES PREFIX "")
mirrowen_version_info(cfgsvc "Mirrowen for Tesk configuration service")

add_executable(cfgtool main.cpp)
target_link_libraries(cfgtool PRIVATE cfgsvc_core)
mirrowen_version_info(cfgtool "Makes and inspects Mirrowen for Tesk configurations")

# cfgtool's tests and the crash tests start processes and kill them the POSIX way;
# scripts/windows-checks runs cfgtool.exe and linkmend.exe against the Linux build.
add_executable(cfgsvc_test request_blocks_test.cpp store_test.cpp service_test.cpp
                           config_request_test.cpp)
target_link_libraries(cfgsvc_test PRIVATE cfgsvc_core test_support GTest::gtest_main GTest::gmock)
add_dependencies(cfgsvc_test cfgsvc)
gtest_discover_tests(cfgsvc_test PROPERTIES TIMEOUT 280 DISCOVERY_TIMEOUT 180)
