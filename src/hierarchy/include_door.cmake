# The matcher's door: headers of this folder that only its own files may
# include, and the files outside it that are let in by name.
#
# Run as a script (cmake -P) by the build, with
#   -DSOURCE_DIR=<repository root> -DSTAMP=<file written when the check passes>
# It reads every C++ file under src/, tests/ and bench/ outside
# src/hierarchy and fails, naming each file and header, where one
# includes a locked header without being let in.
#
# match_engine.h is the matcher's working form (snapshots, interned texts,
# Abseil): only the tests that compare the engine against a
# straightforward form of it work on it. prepared_page.h holds the pages
# prepared once for many comparisons: the screen labeller is their user,
# and the tests and the benchmark that compare prepared comparisons with
# comparisons of the texts.
cmake_minimum_required(VERSION 3.20)

set(locked_headers match_engine.h prepared_page.h)
set(let_in_match_engine.h
  tests/hierarchy/scale_equivalence_test.cpp)
set(let_in_prepared_page.h
  src/recording/image_label.cpp
  tests/hierarchy/scale_equivalence_test.cpp
  tests/recording/label_reuse_test.cpp
  tests/fuzz/page_source_fuzz.cpp
  bench/label_reuse.cpp)

if(NOT SOURCE_DIR OR NOT STAMP)
  message(FATAL_ERROR "include_door.cmake: give -DSOURCE_DIR=... and -DSTAMP=...")
endif()

set(patterns)
foreach(area src tests bench)
  foreach(ext h hpp cpp cc)
    list(APPEND patterns ${SOURCE_DIR}/${area}/*.${ext})
  endforeach()
endforeach()
file(GLOB_RECURSE files LIST_DIRECTORIES false ${patterns})

set(faults)
foreach(file ${files})
  file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
  if(rel MATCHES "^src/hierarchy/")
    continue()
  endif()
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^\">]*)[\">].*$" "\\1" path "${line}")
    get_filename_component(header ${path} NAME)
    if(NOT header IN_LIST locked_headers)
      continue()
    endif()
    if(rel IN_LIST let_in_${header})
      continue()
    endif()
    string(STRIP "${line}" shown)
    list(APPEND faults "${rel}: ${shown}")
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR
    "include door: these files include headers of the matcher's inside from outside src/hierarchy:\n  ${text}\n"
    "Use hierarchy/xml_process.h and hierarchy/page_outcome.h, or let the file in by name in "
    "src/hierarchy/include_door.cmake when it must compare against the working form.")
endif()
file(WRITE ${STAMP} "include door passed\n")
