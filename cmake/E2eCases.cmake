# lanvoy_e2e_cases(<out-var> <script> [args...]): the case names that an
# end-to-end script lists with --list (and args), read at configure time;
# the script's changes make CMake configure again.
function(lanvoy_e2e_cases out_var script)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  execute_process(COMMAND ${Python3_EXECUTABLE} ${script} --list ${ARGN}
                  OUTPUT_VARIABLE cases RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    get_filename_component(name ${script} NAME)
    message(FATAL_ERROR "${name} --list failed")
  endif()
  set(${out_var} ${cases} PARENT_SCOPE)
endfunction()
