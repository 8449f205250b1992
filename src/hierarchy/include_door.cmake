# The matcher's door: the headers of this folder that files outside it may
# include, every other file of it locked, and the files outside it that are
# let in to a locked header by name.
#
# Run as a script (cmake -P) by the build, with
#   -DSOURCE_DIR=<repository root> -DSTAMP=<file written when the check passes>
# It reads every C++ file (source, header and inline part, of any suffix)
# under src/, tests/ and bench/ and fails, naming each file and include,
#   * where a file outside src/hierarchy includes a locked file of it
#     without being let in, and
#   * where a public header includes a locked file: what a public header
#     includes, every file that includes it includes too, so the public
#     headers include public ones only (and the check need not follow
#     includes).
# An include is resolved as the compiler does: next to the including file,
# then under src/ and tests/ (the include folders); one that names no file
# there (a system or outside header) is not the matcher's.
#
# match_engine.h is the matcher's working form (snapshots, interned texts,
# Abseil): only the tests that compare the engine against a
# straightforward form of it work on it. prepared_page.h holds the pages
# prepared once for many comparisons: the screen labeller is their user,
# and the tests and the benchmark that compare prepared comparisons with
# comparisons of the texts. Any file added to this folder is locked until
# it is listed here.
cmake_minimum_required(VERSION 3.20)

# The front of the matcher: the page compare and annotation, their outcome,
# the node tree they build and the ordered map that tree holds.
set(public_headers
  xml_process.h
  page_outcome.h
  ui_node.h
  ordered_map.h)
set(let_in_match_engine.h
  tests/hierarchy/scale_equivalence_test.cpp)
set(let_in_prepared_page.h
  src/recording/image_label.cpp
  tests/hierarchy/scale_equivalence_test.cpp
  tests/recording/label_reuse_test.cpp
  tests/fuzz/page_source_fuzz.cpp
  bench/label_reuse.cpp)
# Every suffix a C++ file goes by: sources, headers, and the inline and
# template parts that headers include.
set(suffixes h hpp hh hxx inl ipp tpp c cc cpp cxx)
set(include_roots src tests)

if(NOT SOURCE_DIR OR NOT STAMP)
  message(FATAL_ERROR "include_door.cmake: give -DSOURCE_DIR=... and -DSTAMP=...")
endif()

set(patterns)
foreach(area src tests bench)
  foreach(suffix ${suffixes})
    list(APPEND patterns ${SOURCE_DIR}/${area}/*.${suffix})
  endforeach()
endforeach()
file(GLOB_RECURSE files LIST_DIRECTORIES false ${patterns})

set(faults)
foreach(file ${files})
  file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
  get_filename_component(name ${file} NAME)
  if(rel MATCHES "^src/hierarchy/")
    # Inside, only the public headers are looked at.
    if(NOT rel MATCHES "^src/hierarchy/[^/]+$" OR NOT name IN_LIST public_headers)
      continue()
    endif()
    set(public_header TRUE)
  else()
    set(public_header FALSE)
  endif()
  get_filename_component(folder ${file} DIRECTORY)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^\">]*)[\">].*$" "\\1" path "${line}")
    # The file the include names, if it is one of ours.
    set(target "")
    foreach(root ${folder} ${SOURCE_DIR}/src ${SOURCE_DIR}/tests)
      get_filename_component(candidate ${path} ABSOLUTE BASE_DIR ${root})
      if(EXISTS ${candidate} AND NOT IS_DIRECTORY ${candidate})
        file(RELATIVE_PATH target ${SOURCE_DIR} ${candidate})
        break()
      endif()
    endforeach()
    if(NOT target MATCHES "^src/hierarchy/")
      continue()
    endif()
    get_filename_component(header ${target} NAME)
    if(target MATCHES "^src/hierarchy/[^/]+$" AND header IN_LIST public_headers)
      continue()
    endif()
    if(NOT public_header AND rel IN_LIST let_in_${header})
      continue()
    endif()
    string(STRIP "${line}" shown)
    if(public_header)
      list(APPEND faults "${rel}: ${shown} (a public header includes a locked one)")
    else()
      list(APPEND faults "${rel}: ${shown}")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR
    "include door: these files reach locked files of the matcher's inside:\n  ${text}\n"
    "Use the public headers (hierarchy/xml_process.h, hierarchy/page_outcome.h, hierarchy/ui_node.h, "
    "hierarchy/ordered_map.h), or let the file in by name in src/hierarchy/include_door.cmake when it must "
    "compare against the working form; a public header includes public ones only.")
endif()
file(WRITE ${STAMP} "include door passed\n")
