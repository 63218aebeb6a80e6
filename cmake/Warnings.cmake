# Project-wide warning flags; VANTOREL_WERROR (on in CI) turns them into errors.
add_library(vantorel_warnings INTERFACE)
target_compile_options(vantorel_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)
# GCC 12 reports -Wrestrict false positives inside libstdc++'s std::string at -O3 (GCC bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vantorel_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()
if(VANTOREL_WERROR)
  target_compile_options(vantorel_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX,C>:-Werror>)
endif()

# Every test executable: GoogleTest main, warnings, discovered by CTest.
function(vantorel_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main vantorel_warnings)
  if(T_LABELS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# A folder's tests: every tests/*_test.cpp becomes its own executable named <prefix>_<file>,
# linked with the given libraries; files named *_concurrent_test.cpp also carry the label
# "concurrency" (these are the ones the ThreadSanitizer build runs).
function(vantorel_add_folder_tests prefix)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(src ${test_sources})
    get_filename_component(stem ${src} NAME_WE)
    if(stem MATCHES "_concurrent_test$")
      vantorel_add_test(${prefix}_${stem} SOURCES ${src} LIBS ${T_LIBS} LABELS concurrency)
    else()
      vantorel_add_test(${prefix}_${stem} SOURCES ${src} LIBS ${T_LIBS})
    endif()
  endforeach()
endfunction()

# A folder's libFuzzer targets: every fuzz/fuzz_*.cpp, built only with VANTOREL_FUZZ (clang).
function(vantorel_add_folder_fuzzers)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  if(NOT VANTOREL_FUZZ)
    return()
  endif()
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
  foreach(src ${fuzz_sources})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(${stem} ${src})
    target_compile_options(${stem} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${stem} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${stem} PRIVATE ${T_LIBS})
  endforeach()
endfunction()
