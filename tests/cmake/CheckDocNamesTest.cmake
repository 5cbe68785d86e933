# Runs cmake/CheckDocNames.cmake on a small tree made here and wants it to
# report exactly the spans that the tree does not hold, and to pass once they
# are gone. Run as:
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch folder> -P CheckDocNamesTest.cmake
cmake_minimum_required(VERSION 3.25)
set(check ${SOURCE_DIR}/cmake/CheckDocNames.cmake)
set(tree ${WORK_DIR}/tree)
file(REMOVE_RECURSE ${tree})
file(MAKE_DIRECTORY ${tree}/docs ${tree}/src/crawl ${tree}/tests)
file(WRITE ${tree}/CMakeLists.txt "add_test(NAME Layers.IncludesPointDown COMMAND x)\n")
file(WRITE ${tree}/CONTRIBUTING.md "")
file(WRITE ${tree}/src/crawl/Crawler.h
     "class Crawler {\n  bool CheckRobots();\n};\nconstexpr char kFound[] = \"found.txt\";\n"
     "// harvik-window starts the windows\n")

# Spans that name what the tree holds, and those that it skips.
set(good [=[
`Crawler`, `Crawler::CheckRobots`, `CheckRobots()`, `src/crawl`, `src/crawl/`,
`src/crawl/Crawler.h`, `Crawler.h`, `CONTRIBUTING.md`, `found.txt`, `harvik-window`,
`Layers.IncludesPointDown`, skipped: `[CONNECTION] PARALLEL`, `HOSTGAP`, `/start`, `--help`,
`$HARVIK_HOME/x`, `NAME.damaged[.n]`, `3 ms`, `*`, `QUARVEL_FAULT=after-commit:que.dat:3`,
`quarvel_<folder>`, `a span
over two lines`.

```
`InsideACodeBlock` is not read
```
]=])
# Spans that it does not hold, one a line as the check reports them.
set(bad
    "`Scheduler`: not a word of the tree"
    "`Crawler::Schedule`: not a word of the tree"
    "`Crawl`: not a word of the tree"
    "`src/sched`: no such path"
    "`src/crawl/Crawler.h/`: no such path"
    "`docs/architecture.md`: no such path"
    "`Scheduler.h`: no such file, and not a text of the sources"
    "`debug.txt`: no such file, and not a text of the sources"
    "`harvik-door`: not a word of the tree"
    "`a+b`: not a name, path or file this check can read")
set(bad_text "")
foreach(line IN LISTS bad)
  string(REGEX REPLACE ":[^`]*$" "" span "${line}")
  string(APPEND bad_text "${span}\n")
endforeach()

function(run_check doc expect_pass)
  file(WRITE ${tree}/docs/architecture.md "${doc}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${check}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "\n[ \t]+" " " out "${out}")
  if(expect_pass AND NOT status EQUAL 0)
    message(FATAL_ERROR "the check fails on names that exist:\n${out}")
  endif()
  if(NOT expect_pass AND status EQUAL 0)
    message(FATAL_ERROR "the check passes a page with names that do not exist:\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run_check("${good}" TRUE)
string(FIND "${out}" "the 11 names it checks" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the check did not check the 11 names of the page:\n${out}")
endif()

run_check("${good}${bad_text}" FALSE)
foreach(line IN LISTS bad)
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check does not report ${line}:\n${out}")
  endif()
endforeach()
foreach(span Crawler.h found.txt harvik-window InsideACodeBlock HOSTGAP)
  string(FIND "${out}" "`${span}`:" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the check reports `${span}`, which it should pass:\n${out}")
  endif()
endforeach()
message(STATUS "The name check reports what is missing and passes what exists.")
