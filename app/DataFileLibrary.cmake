# The candidate data file code without Qt: shared by the program and the
# kandidate-file tool. Included once, from the top CMakeLists.txt.
add_library(tarvelon_datafile STATIC
  ${PROJECT_SOURCE_DIR}/app/DataFile.cpp)
target_include_directories(tarvelon_datafile PUBLIC ${PROJECT_SOURCE_DIR})
