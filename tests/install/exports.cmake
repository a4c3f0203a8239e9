# The shared library must export what varnek.h declares and nothing more.
#   cmake -DNM=nm -DLIBRARY=libvarnek.so -P exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [TDBRVW] [^\n@]+" entries "${symbols}")
set(exported)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^[0-9a-f]+ . " "" name "${entry}")
  list(APPEND exported ${name})
endforeach()
list(SORT exported)
set(expected heap_free pat_compile pat_free pat_linear pat_notes pat_options pat_replace pat_replace_all pat_replace_all_begin
    pat_replace_all_end pat_replace_len pat_search pat_search_len
    pat_series_begin pat_series_end pat_series_search pat_status_message)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported: ${exported}\nexpected: ${expected}")
endif()
