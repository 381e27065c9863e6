find_package(GTest REQUIRED)
include(GoogleTest)

# orvix_add_tests(<name> LABEL unit|rig SOURCES ... LIBS ...)
# "unit" tests need nothing but the build; "rig" tests need what scripts/test starts
# (session bus, display, secret service, the WebDAV server). Tests that share a LOCK never
# run at the same time.
function(orvix_add_tests name)
  cmake_parse_arguments(T "" "LABEL;LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  orvix_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(properties LABELS ${T_LABEL})
  if(T_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_LOCK})
  endif()
  gtest_discover_tests(${name}
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()
