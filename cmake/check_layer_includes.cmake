# Fails when a file of one layer includes a project file its layer may not
# see. Run by the build before the layer compiles (see velmor_layer in the top
# CMakeLists.txt), with
#   -DLAYER=<name> -DSOURCE_DIR=<repo> -DMANIFEST=<file> -DSTAMP=<file>
# The manifest, written at configure time, has one line per path relative to
# the repository: "own <path>" for the layer's files, "sees <path>" for every
# file the layer may include (its own and those of the layers it links), and
# "apart <dir>" when the folders directly under <dir> may not include each
# other ("methods": no method includes another).
cmake_minimum_required(VERSION 3.25)

file(REAL_PATH "${SOURCE_DIR}" SOURCE_DIR)
file(STRINGS "${MANIFEST}" manifest)
set(own)
set(sees)
set(apart)
foreach(line IN LISTS manifest)
  if(line MATCHES "^own (.+)$")
    list(APPEND own "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^sees (.+)$")
    list(APPEND sees "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^apart (.+)$")
    list(APPEND apart "${CMAKE_MATCH_1}")
  endif()
endforeach()

# The folder directly under one of the `apart` folders that holds `path`, or
# empty (a file directly in that folder, such as the method table, sees all).
function(apart_folder path out)
  set(result "")
  foreach(root IN LISTS apart)
    if(path MATCHES "^${root}/([^/]+)/")
      set(result "${root}/${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The line number of the first line of `file` that includes `target`.
function(line_of file target out)
  file(STRINGS "${SOURCE_DIR}/${file}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"" AND CMAKE_MATCH_1 STREQUAL target)
      break()
    endif()
  endforeach()
  set(${out} ${number} PARENT_SCOPE)
endfunction()

set(failures "")
foreach(file IN LISTS own)
  file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  get_filename_component(dir "${file}" DIRECTORY)
  apart_folder("${file}" from_folder)
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(written "${CMAKE_MATCH_1}")
    # A quoted include is looked up beside the including file first, then
    # from the repository root.
    if(EXISTS "${SOURCE_DIR}/${dir}/${written}")
      file(REAL_PATH "${SOURCE_DIR}/${dir}/${written}" full)
    elseif(EXISTS "${SOURCE_DIR}/${written}")
      file(REAL_PATH "${SOURCE_DIR}/${written}" full)
    else()
      continue()  # not a file of the project: the compiler says what it finds
    endif()
    file(RELATIVE_PATH path "${SOURCE_DIR}" "${full}")
    set(why "")
    if(NOT path IN_LIST sees)
      set(why "the ${LAYER} layer may not include it")
    elseif(from_folder)
      apart_folder("${path}" to_folder)
      if(to_folder AND NOT to_folder STREQUAL from_folder)
        set(why "${from_folder}/ may not include another folder of its layer")
      endif()
    endif()
    if(why)
      line_of("${file}" "${written}" number)
      string(APPEND failures "${file}:${number}: error: #include \"${written}\": ${why}\n")
    endif()
  endforeach()
endforeach()

if(failures)
  # One unwrapped line per include, "file:line: error: ...", as compilers write.
  message(NOTICE "${failures}")
  message(FATAL_ERROR "The ${LAYER} layer includes files of layers it does not link; its links "
                      "(target_link_libraries) in CMakeLists.txt say what it may include.")
endif()
file(TOUCH "${STAMP}")
