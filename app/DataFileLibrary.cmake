# The candidate data file code without Qt: shared by the program and the
# kandidate-file tool, so it is defined by whichever of them comes first.
if(NOT TARGET tarvelon_datafile)
  add_library(tarvelon_datafile STATIC
    ${PROJECT_SOURCE_DIR}/app/DataFile.cpp)
  target_include_directories(tarvelon_datafile PUBLIC ${PROJECT_SOURCE_DIR})
endif()
