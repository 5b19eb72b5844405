# The programs' command-line texts in Chinese: po/zh_CN.po, compiled by
# msgfmt (gettext) at build time. msgfmt --check refuses a translation whose
# printf conversions differ from its English text's.
#   lanvoy_catalogue(TARGET OUTPUT) builds OUTPUT (a .mo file) as part of
#   TARGET's build.
find_program(LANVOY_MSGFMT msgfmt REQUIRED)
set(LANVOY_PO ${PROJECT_SOURCE_DIR}/po/zh_CN.po)

function(lanvoy_catalogue target output)
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
                     COMMAND ${LANVOY_MSGFMT} --check -o ${output} ${LANVOY_PO}
                     DEPENDS ${LANVOY_PO} VERBATIM)
  string(MAKE_C_IDENTIFIER "${output}" id)
  add_custom_target(catalogue_${id} DEPENDS ${output})
  add_dependencies(${target} catalogue_${id})
endfunction()
