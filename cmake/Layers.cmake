# The floors of the code: each folder of src/ (and tools/) with the folders
# directly below it that it may use. CMakeLists.txt links the libraries by
# this table and cmake/CheckIncludes.cmake fails the tests on an include that
# is not covered by it, so the arrows only ever point down. A folder may use
# everything below the folders it names:
#   app -> ui -> quesearch -> crawl, quebuilder -> analysis, data, reports -> settings -> base, ports
# A folder of the same floor is a sibling and never used (crawl and
# quebuilder, or analysis, data and reports).
set(QUARVEL_LAYER_base "")
set(QUARVEL_LAYER_ports "")
set(QUARVEL_LAYER_settings base ports)
set(QUARVEL_LAYER_analysis settings)
set(QUARVEL_LAYER_data settings)
set(QUARVEL_LAYER_reports settings)
set(QUARVEL_LAYER_crawl analysis data reports)
# The search-engine que builder stands beside the crawl: neither sees the
# other. It makes its requests through a port of its own (ResultPageSource).
set(QUARVEL_LAYER_quebuilder analysis data)
# Where the two meet, without Qt: the que builder's requests made with the
# crawl's HTTP client, which the windows and the headless harvik both use.
set(QUARVEL_LAYER_quesearch crawl quebuilder)
set(QUARVEL_LAYER_ui quesearch)
set(QUARVEL_LAYER_app ui)
# The command-line tools use the core, never the windows.
set(QUARVEL_LAYER_tools crawl)
# harvik, the program without Qt, is made of these files of src/app (and the
# headers of src/app they include); it uses the floors below the windows.
set(QUARVEL_HARVIK_SOURCES main.cpp Headless.cpp)
set(QUARVEL_LAYER_harvik quesearch)

# The names of the libraries (folders) of src/, bottom first.
set(QUARVEL_LIBRARIES base ports settings analysis data reports crawl quebuilder quesearch)

# OUT := `folder` and every folder below it.
function(quarvel_layers_below folder out)
  set(result ${folder})
  set(todo ${QUARVEL_LAYER_${folder}})
  while(todo)
    list(POP_FRONT todo next)
    if(NOT next IN_LIST result)
      list(APPEND result ${next})
      list(APPEND todo ${QUARVEL_LAYER_${next}})
    endif()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
