# Mirror etc/ and var/ into the build folder so that ./klv finds them beside itself.
add_custom_target(klv_runtime_layout ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/etc ${KLV_STAGE_DIR}/etc
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/var ${KLV_STAGE_DIR}/var
  COMMENT "Laying out etc/ and var/ beside klv")
add_dependencies(klv klv_runtime_layout)
