# The programs find their private files (the window program, the data, the service
# library, the helper programs) by paths relative to themselves, so an installed tree
# works under any prefix, and the build tree, which mirrors the installed layout around
# its bin/ folder, works as it stands. This is the one place such a path is worked out.
#
# mirrowen_relative_install_path(<out> <from> <to> [BUILD_DIR <out_dir>])
#   <out>      the installed folder <to> relative to the installed folder <from> (both
#              absolute, the CMAKE_INSTALL_FULL_* forms): how a program in <from>
#              reaches <to> at run time.
#   BUILD_DIR  also sets <out_dir> to where <to> lies in the build tree: the same path
#              relative to the programs' folder, CMAKE_RUNTIME_OUTPUT_DIRECTORY.
function(mirrowen_relative_install_path out from to)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "BUILD_DIR" "")
  file(RELATIVE_PATH relative ${from} ${to})
  set(${out} ${relative} PARENT_SCOPE)
  if(arg_BUILD_DIR)
    file(RELATIVE_PATH bin_to_dir ${CMAKE_INSTALL_FULL_BINDIR} ${to})
    cmake_path(ABSOLUTE_PATH bin_to_dir BASE_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} NORMALIZE
      OUTPUT_VARIABLE build_dir)
    set(${arg_BUILD_DIR} ${build_dir} PARENT_SCOPE)
  endif()
endfunction()

# mirrowen_install_time_path(<out> <dir> <rest>)
#   <out>  an expression for install(CODE) that names <dir>/<rest> as installed, where
#          <dir> is a CMAKE_INSTALL_<dir> value: as it stands when absolute, else below
#          the prefix, which only install time knows (cmake --install --prefix).
function(mirrowen_install_time_path out dir rest)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}/${rest}" PARENT_SCOPE)
  else()
    set(${out} "\${CMAKE_INSTALL_PREFIX}/${dir}/${rest}" PARENT_SCOPE)
  endif()
endfunction()
