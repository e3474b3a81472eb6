# The Windows edition's end-to-end checks, each a test of the Windows tree: run under Wine
# (on the display scripts/test --windows gives them) against the Linux build named by
# MIRROWEN_LINUX_BUILD, since most compare what the two editions do. They share the tree's
# own Wine prefix, which the WinePrefix fixture makes first when it is not there yet.
set(MIRROWEN_LINUX_BUILD "" CACHE PATH
  "The Linux build the Windows end-to-end checks compare against (none: no checks)")
if(NOT MIRROWEN_LINUX_BUILD)
  return()
endif()

# No Mono/Gecko prompt (it would wait for a click on Xvfb forever) and no debugger for a
# program that crashes (it would wait too, until the test's time is up).
set(mirrowen_wine_environment
  "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix" WINEARCH=win64 WINEDEBUG=-all
  "WINEDLLOVERRIDES=mscoree,mshtml,winedbg.exe=d")

add_test(NAME WindowsChecks.WinePrefix COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wine-prefix)
set_tests_properties(WindowsChecks.WinePrefix PROPERTIES
  FIXTURES_SETUP WinePrefix ENVIRONMENT "${mirrowen_wine_environment}")

# mirrowen_windows_check(NAME SCRIPT [test properties...])
function(mirrowen_windows_check name script)
  add_test(NAME WindowsChecks.${name}
    COMMAND bash ${PROJECT_SOURCE_DIR}/${script} ${MIRROWEN_LINUX_BUILD} ${CMAKE_BINARY_DIR})
  set_tests_properties(WindowsChecks.${name} PROPERTIES
    FIXTURES_REQUIRED WinePrefix ENVIRONMENT "${mirrowen_wine_environment}" ${ARGN})
endfunction()

mirrowen_windows_check(CodelookLookups codelook/windows_lookup_check.sh)
mirrowen_windows_check(LinkmendRepairs linkmend/windows_repair_check.sh)
mirrowen_windows_check(CfgtoolUsage cfgtool/windows_usage_check.sh)
# These two change the Wine registry.
mirrowen_windows_check(RegeditRoundTrip regtool/windows_regedit_check.sh RESOURCE_LOCK wine-registry)
mirrowen_windows_check(Installer installer/windows_install_check.sh
  RESOURCE_LOCK wine-registry TIMEOUT 900)
