# The BLAKE3 vectors' hashes as b3sum on the building machine gives them
# (tests/blake3_vectors.py), written into the build for `target` to include
# as blake3_vectors.inc.
find_program(PELORIN_B3SUM b3sum REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(pelorin_blake3_vectors target)
  set(vectors ${CMAKE_CURRENT_BINARY_DIR}/blake3_vectors.inc)
  add_custom_command(OUTPUT ${vectors}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/blake3_vectors.py ${PELORIN_B3SUM} ${vectors}
    DEPENDS ${PROJECT_SOURCE_DIR}/tests/blake3_vectors.py VERBATIM)
  target_sources(${target} PRIVATE ${vectors})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${target} PRIVATE pelorin_blake3)
endfunction()
