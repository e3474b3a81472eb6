# Windows: the same GUI test main; the scratch-space helpers in their Windows form.
add_library(wx_gtest_main STATIC wx_gtest_main.cpp)
target_include_directories(wx_gtest_main PUBLIC ${MIRROWEN_PLATFORM_DIR} ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(wx_gtest_main PUBLIC ${wxWidgets_DEFINITIONS})
target_compile_options(wx_gtest_main PUBLIC ${wxWidgets_CXX_FLAGS})
target_link_libraries(wx_gtest_main PUBLIC GTest::gtest dialogkit_ui ${wxWidgets_LIBRARIES})

add_library(test_support STATIC test_support-win32.cpp)
target_include_directories(test_support PUBLIC ${MIRROWEN_PLATFORM_DIR})
