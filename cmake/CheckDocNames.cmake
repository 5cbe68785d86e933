# Fails when docs/architecture.md names something in backticks that the tree
# does not hold, so that the map cannot go on naming a class, a function or a
# file after it was renamed, moved or removed.
# Run as: cmake -DSOURCE_DIR=<tree> -P CheckDocNames.cmake
#
# The tree is the text of every file of src/, tools/, tests/, bench/, fuzz/,
# cmake/, scripts/, data/ and help/ and of CMakeLists.txt; the other files at
# the top (CONTRIBUTING.md, .clang-tidy, ...) count for the path and file rules
# alone, and docs/ is not searched. Fenced code blocks of the document are not
# read; a span may run over a line break.
#
# What a span between backticks is, tried in this order:
#   - skipped, as a settings key, a switch, a pattern or a value, when it holds
#     a blank (`[CONNECTION] PARALLEL`, `harvik-inspect links`, `3 ms`), starts
#     with "/" or "-" (`/start`, `--help`), starts with "$" (`$HARVIK_HOME`:
#     the user's environment), holds one of * = < > [ ] | " ' (`NAME.damaged[.n]`,
#     `quarvel_<folder>`, `QUARVEL_FAULT=...`), is written in capitals alone
#     (`HOSTGAP`, `DISPLAY`: settings keys and environment variables) or holds
#     no letter (`*`, `$`);
#   - a path when it holds a "/" (`src/ports`, `tools/tables/`,
#     `cmake/Layers.cmake`): it must exist from the top of the tree, and not
#     under docs/; a trailing "/" asks for a folder;
#   - a file name when it ends in an extension of the tree's files (.h, .cpp,
#     .cmake, .sh, .py, .ui, .md, .txt, .ini, .html, .dat, ...) or starts with "."
#     (`Crawler.h`, `check-tidy.sh`, `.clang-tidy`): a file of that name must
#     exist somewhere in the tree; one the program makes at run time passes
#     when the sources write it as a text in double quotes ("found.txt");
#   - else a name (`ExtractLinks`, `Crawler::CheckRobotsRfc`, `Pages()`,
#     `harvik-window`, `Layers.IncludesPointDown`): without a trailing "()",
#     the whole qualified name, or else each of its "::" parts, must be a whole
#     word of the tree (a word being a run of letters, digits and "_", or also
#     "-" and "." for a name that holds them).
# A span that is none of these fails too, so that a new kind of name gets a
# rule here rather than being let through unread.
cmake_minimum_required(VERSION 3.25)
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
set(doc ${SOURCE_DIR}/docs/architecture.md)

# The tree: the file names (for the file rule) and its text.
set(searched src tools tests bench fuzz cmake scripts data help)
set(files "")
foreach(folder IN LISTS searched)
  file(GLOB_RECURSE found LIST_DIRECTORIES false ${SOURCE_DIR}/${folder}/*)
  list(APPEND files ${found})
endforeach()
list(APPEND files ${SOURCE_DIR}/CMakeLists.txt)
set(file_names "\n")
set(tree "")
foreach(file IN LISTS files)
  get_filename_component(name ${file} NAME)
  string(APPEND file_names "${name}\n")
  file(READ ${file} content)
  string(APPEND tree "${content}\n")
endforeach()
# The other files at the top count as files, not as text: README.md is a
# document like this one.
file(GLOB top LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/* ${SOURCE_DIR}/.*)
foreach(name IN LISTS top)
  string(APPEND file_names "${name}\n")
endforeach()

# The tree's words, one a line between line breaks, so that a word is found by
# one search for "\nWORD\n".
string(REGEX MATCHALL "[A-Za-z0-9_]+" words "${tree}")
list(REMOVE_DUPLICATES words)
list(JOIN words "\n" words)
set(words "\n${words}\n")
string(REGEX MATCHALL "[A-Za-z0-9_][A-Za-z0-9_.-]*[A-Za-z0-9_]" long_words "${tree}")
list(REMOVE_DUPLICATES long_words)
list(JOIN long_words "\n" long_words)
set(long_words "\n${long_words}\n")

file(READ ${doc} text)
# Fenced code blocks (the floors' drawing) are left out.
set(prose "")
while(TRUE)
  string(FIND "${text}" "```" open)
  if(open EQUAL -1)
    string(APPEND prose "${text}")
    break()
  endif()
  string(SUBSTRING "${text}" 0 ${open} before)
  string(APPEND prose "${before}")
  math(EXPR after "${open} + 3")
  string(SUBSTRING "${text}" ${after} -1 text)
  string(FIND "${text}" "```" close)
  if(close EQUAL -1)
    message(FATAL_ERROR "docs/architecture.md: a code block that is never closed")
  endif()
  math(EXPR after "${close} + 3")
  string(SUBSTRING "${text}" ${after} -1 text)
endwhile()
string(REGEX REPLACE "\n[ \t]*" " " prose "${prose}")

set(problems "")
set(checked 0)
while(TRUE)
  string(FIND "${prose}" "`" open)
  if(open EQUAL -1)
    break()
  endif()
  math(EXPR after "${open} + 1")
  string(SUBSTRING "${prose}" ${after} -1 prose)
  string(FIND "${prose}" "`" close)
  if(close EQUAL -1)
    string(APPEND problems "  a backtick that is never closed\n")
    break()
  endif()
  string(SUBSTRING "${prose}" 0 ${close} span)
  math(EXPR after "${close} + 1")
  string(SUBSTRING "${prose}" ${after} -1 prose)

  if(span MATCHES "[ \t]" OR span MATCHES "^[-/$]" OR span MATCHES "[][*=<>|\"']"
     OR span MATCHES "^[A-Z0-9_]*$" OR NOT span MATCHES "[A-Za-z]")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  if(span MATCHES "/")
    string(REGEX REPLACE "/$" "" path "${span}")
    if(path MATCHES "^docs(/|$)" OR NOT EXISTS ${SOURCE_DIR}/${path}
       OR (span MATCHES "/$" AND NOT IS_DIRECTORY ${SOURCE_DIR}/${path}))
      string(APPEND problems "  `${span}`: no such path\n")
    endif()
  elseif(span MATCHES "^\\." OR span MATCHES
         "\\.(h|cpp|cmake|sh|py|ui|md|txt|ini|html|dat|qrc|desktop|svg|supp|json)$")
    string(FIND "${file_names}" "\n${span}\n" at)
    if(at EQUAL -1)
      string(FIND "${tree}" "\"${span}\"" at)
    endif()
    if(at EQUAL -1)
      string(APPEND problems "  `${span}`: no such file, and not a text of the sources\n")
    endif()
  elseif(span MATCHES "^[A-Za-z_][A-Za-z0-9_.-]*(::[A-Za-z_][A-Za-z0-9_]*)*(\\(\\))?$")
    string(REGEX REPLACE "\\(\\)$" "" name "${span}")
    set(found FALSE)
    string(FIND "${tree}" "${name}" at)
    if(name MATCHES "::" AND NOT at EQUAL -1)
      set(found TRUE)
    else()
      set(found TRUE)
      string(REPLACE "::" ";" parts "${name}")
      foreach(part IN LISTS parts)
        if(part MATCHES "[.-]")
          string(FIND "${long_words}" "\n${part}\n" at)
        else()
          string(FIND "${words}" "\n${part}\n" at)
        endif()
        if(at EQUAL -1)
          set(found FALSE)
        endif()
      endforeach()
    endif()
    if(NOT found)
      string(APPEND problems "  `${span}`: not a word of the tree\n")
    endif()
  else()
    string(APPEND problems "  `${span}`: not a name, path or file this check can read\n")
  endif()
endwhile()

if(problems)
  message(FATAL_ERROR "docs/architecture.md names what the tree does not hold:\n${problems}")
endif()
message(STATUS "docs/architecture.md: the ${checked} names it checks exist in the tree.")
