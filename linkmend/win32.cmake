# Windows: the same run; linkmend.exe imports ConfigRequest from cfgsvc.dll through its
# import library, so the loader binds it at start and refuses to start linkmend when
# the DLL or its entry point is missing.
add_library(linkmend_run STATIC repair_run.cpp repair_run-win32.cpp)
target_include_directories(linkmend_run PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(linkmend_run PUBLIC cfgsvc_blocks)
target_compile_definitions(linkmend_run PRIVATE LINKMEND_VERSION="${PROJECT_VERSION}")

add_executable(linkmend_run_test repair_run_test.cpp)
target_link_libraries(linkmend_run_test PRIVATE linkmend_run test_support GTest::gtest_main)
gtest_discover_tests(linkmend_run_test DISCOVERY_TIMEOUT 180)

add_executable(linkmend main.cpp)
target_link_libraries(linkmend PRIVATE linkmend_run cfgsvc)
mirrowen_version_info(linkmend "Resets max_ifrm_rcvd of every link of a configuration")
