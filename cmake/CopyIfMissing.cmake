# Copies SRC to DST unless DST already exists (a user's edited file stays).
if(NOT EXISTS "${DST}")
  configure_file("${SRC}" "${DST}" COPYONLY)
endif()
