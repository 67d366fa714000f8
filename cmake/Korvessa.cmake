# Build helpers: every library, test and fuzzer of the project is declared
# through these, with its sources listed and its links stated.

# ---- GBK text tables ---------------------------------------------------------
#
# A UTF-8 table of NAME<TAB>TEXT lines, <layer>/<stem>.tsv, becomes the header
# "<layer>/<stem>.h" of GBK byte constants in namespace korvessa::<stem>, so
# sources can write texts readably while the program holds them as GBK bytes.
add_executable(korvessa_gbktexts ${PROJECT_SOURCE_DIR}/tools/gbktexts.cpp)
set(KORVESSA_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)

function(korvessa_gbk_texts target table)
  get_filename_component(table_abs ${table} ABSOLUTE)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${table_abs})
  get_filename_component(layer ${relative} DIRECTORY)
  get_filename_component(stem ${relative} NAME_WE)
  set(out ${KORVESSA_GENERATED_DIR}/${layer}/${stem}.h)
  # Not every generator creates the folder of a custom command's output.
  file(MAKE_DIRECTORY ${KORVESSA_GENERATED_DIR}/${layer})
  add_custom_command(
    OUTPUT ${out}
    COMMAND korvessa_gbktexts ${table_abs} ${out} korvessa::${stem}
    DEPENDS korvessa_gbktexts ${table_abs}
    COMMENT "GBK texts ${layer}/${stem}.h"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PUBLIC ${KORVESSA_GENERATED_DIR})
endfunction()

# ---- libraries ---------------------------------------------------------------
#
# korvessa_add_library(<name> SOURCES ... [TEXTS table.tsv ...]
#                      [PUBLIC_LINKS ...] [PRIVATE_LINKS ...])
# A static library whose headers are included as "<layer>/<file>.h".
function(korvessa_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;TEXTS;PUBLIC_LINKS;PRIVATE_LINKS")
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${arg_PUBLIC_LINKS} PRIVATE ${arg_PRIVATE_LINKS})
  foreach(table ${arg_TEXTS})
    korvessa_gbk_texts(${name} ${table})
  endforeach()
endfunction()

# ---- tests -------------------------------------------------------------------
#
# korvessa_add_test(<name> SOURCES ... [LINKS ...] [LABELS ...]
#                   [ENVIRONMENT ...] [TIMEOUT seconds] [PROPERTIES ...] [NO_MAIN])
# A GoogleTest program whose cases are registered with ctest, with further
# test PROPERTIES as name/value pairs. Without NO_MAIN it links gtest_main.
function(korvessa_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_MAIN" "TIMEOUT" "SOURCES;LINKS;LABELS;ENVIRONMENT;PROPERTIES")
  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  if(arg_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${arg_LINKS} GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${arg_LINKS} GTest::gtest_main)
  endif()
  set(properties "")
  if(arg_LABELS)
    list(APPEND properties LABELS "${arg_LABELS}")
  endif()
  if(arg_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties} ${arg_PROPERTIES})
endfunction()

# ---- fuzzers -----------------------------------------------------------------
#
# korvessa_add_fuzzer(<name> SOURCES ... [LINKS ...] CORPUS folder ...)
# The sources define LLVMFuzzerTestOneInput. Every build replays the kept
# corpus folders through the target as a plain test (<name>_corpus), with a
# small main of our own; with KORVESSA_BUILD_FUZZERS (clang) the libFuzzer
# program <name> is built as well.
function(korvessa_add_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINKS;CORPUS")
  add_executable(${name}_replay ${arg_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/fuzzreplay.cpp)
  target_include_directories(${name}_replay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name}_replay PRIVATE ${arg_LINKS})
  set(folders "")
  foreach(folder ${arg_CORPUS})
    get_filename_component(folder_abs ${folder} ABSOLUTE)
    list(APPEND folders ${folder_abs})
  endforeach()
  add_test(NAME ${name}_corpus COMMAND ${name}_replay ${folders})
  if(KORVESSA_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      message(WARNING "${name} needs clang; only its corpus replay is built")
      return()
    endif()
    add_executable(${name} ${arg_SOURCES})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${arg_LINKS})
  endif()
endfunction()
