# korvessa_gbk_texts(<target> <table.tsv> <header-name> <namespace>)
#
# Generates <build>/generated/<header-name> from a UTF-8 table of NAME<TAB>TEXT
# lines and adds it to <target>, so sources can write texts readably while the
# program holds them as GBK bytes.
add_executable(korvessa_gbktexts ${PROJECT_SOURCE_DIR}/tools/gbktexts.cpp)

function(korvessa_gbk_texts target table header namespace)
  set(out ${PROJECT_BINARY_DIR}/generated/${header})
  get_filename_component(table_abs ${table} ABSOLUTE)
  add_custom_command(
    OUTPUT ${out}
    COMMAND korvessa_gbktexts ${table_abs} ${out} ${namespace}
    DEPENDS korvessa_gbktexts ${table_abs}
    COMMENT "GBK texts ${header}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PUBLIC ${PROJECT_BINARY_DIR}/generated)
endfunction()

# korvessa_layer_texts(<target> <layer>): every <layer>/<stem>.tsv becomes
# the header "<layer>/<stem>.h" with namespace korvessa::<stem>.
function(korvessa_layer_texts target layer)
  file(GLOB tables CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${layer}/*.tsv)
  foreach(table ${tables})
    get_filename_component(stem ${table} NAME_WE)
    korvessa_gbk_texts(${target} ${table} ${layer}/${stem}.h korvessa::${stem})
  endforeach()
endfunction()
