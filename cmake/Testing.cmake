find_package(GTest REQUIRED)
include(GoogleTest)

# orvix_add_tests(<name> LABEL unit|rig SOURCES ... LIBS ...)
# "unit" tests need nothing but the build; "rig" tests need what scripts/test starts
# (session bus, display, secret service, the WebDAV server).
function(orvix_add_tests name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  orvix_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL}
    DISCOVERY_TIMEOUT 60)
endfunction()
