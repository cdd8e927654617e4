# The demo folder of the run command, <build>/demo: the demo database
# protocol.abs made from the sources in data/ by our own tools with the
# build's password (scripts/build-demo-db.sh), and the candidate file
# kandidate.dat of district TARVELON_DEMO_DISTRICT (12) made from
# data/kandidates.txt. Both are rebuilt when a source, a tool or the district
# changes; neither is ever committed.
set(TARVELON_DEMO_DIR ${CMAKE_BINARY_DIR}/demo)
set(TARVELON_DEMO_DATABASE ${TARVELON_DEMO_DIR}/protocol.abs)
set(TARVELON_DEMO_KANDIDATE_FILE ${TARVELON_DEMO_DIR}/kandidate.dat)
set(TARVELON_DEMO_DISTRICT 12 CACHE STRING "District number of the demo candidate file")
set(_demo_sources
  ${PROJECT_SOURCE_DIR}/data/schema.sql
  ${PROJECT_SOURCE_DIR}/data/data.sql
  ${PROJECT_SOURCE_DIR}/data/control_rules.sql
  ${PROJECT_SOURCE_DIR}/data/instruction.md
  ${PROJECT_SOURCE_DIR}/scripts/build-demo-db.sh)
add_custom_command(
  OUTPUT ${TARVELON_DEMO_DATABASE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TARVELON_DEMO_DIR}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
          TARVELON_DB_TOOL=$<TARGET_FILE:tarvelon-db> TARVELON_INSTRUCTION_TOOL=$<TARGET_FILE:make-instruction>
          bash ${PROJECT_SOURCE_DIR}/scripts/build-demo-db.sh ${CMAKE_BINARY_DIR} ${TARVELON_DEMO_DATABASE}
  DEPENDS ${_demo_sources} tarvelon-db make-instruction
  COMMENT "Building the demo database demo/protocol.abs"
  VERBATIM)
add_custom_command(
  OUTPUT ${TARVELON_DEMO_KANDIDATE_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TARVELON_DEMO_DIR}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:kandidate-file> encode --district ${TARVELON_DEMO_DISTRICT}
          ${PROJECT_SOURCE_DIR}/data/kandidates.txt ${TARVELON_DEMO_KANDIDATE_FILE}
  DEPENDS ${PROJECT_SOURCE_DIR}/data/kandidates.txt kandidate-file
  COMMENT "Building the demo candidate file demo/kandidate.dat"
  VERBATIM)
add_custom_target(demo-data ALL DEPENDS ${TARVELON_DEMO_DATABASE} ${TARVELON_DEMO_KANDIDATE_FILE})
