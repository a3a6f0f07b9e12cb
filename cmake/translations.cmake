# Message catalogue: extract po/klv.pot from the sources, compile every po/<lang>.po
# into locale/<lang>/LC_MESSAGES/klv.mo beside the executable.
find_program(XGETTEXT xgettext REQUIRED)
find_program(MSGFMT msgfmt REQUIRED)

file(GLOB_RECURSE KLV_ALL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.h)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/po/klv.pot
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/po
  COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8 --keyword=_ --keyword=N_
          --package-name=klv --package-version=${PROJECT_VERSION} --no-location --sort-output
          -o ${CMAKE_BINARY_DIR}/po/klv.pot ${KLV_ALL_SOURCES}
  DEPENDS ${KLV_ALL_SOURCES}
  COMMENT "Extracting po/klv.pot")
add_custom_target(klv_pot ALL DEPENDS ${CMAKE_BINARY_DIR}/po/klv.pot)

find_program(MSGCAT msgcat REQUIRED)

# Each language is a folder po/<lang>/ of catalogue pieces, one per component, joined
# into one catalogue (the first translation of a message wins).
file(GLOB KLV_LANG_DIRS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/po/*)
set(KLV_MO_FILES)
foreach(dir ${KLV_LANG_DIRS})
  if(NOT IS_DIRECTORY ${dir})
    continue()
  endif()
  get_filename_component(lang ${dir} NAME)
  file(GLOB pieces CONFIGURE_DEPENDS ${dir}/*.po)
  list(SORT pieces)
  set(po ${CMAKE_BINARY_DIR}/po/${lang}.po)
  set(mo ${KLV_STAGE_DIR}/locale/${lang}/LC_MESSAGES/klv.mo)
  add_custom_command(
    OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/po ${KLV_STAGE_DIR}/locale/${lang}/LC_MESSAGES
    COMMAND ${MSGCAT} --use-first --to-code=UTF-8 -o ${po} ${pieces}
    COMMAND ${MSGFMT} --check-format -o ${mo} ${po}
    DEPENDS ${pieces}
    COMMENT "Compiling the ${lang} catalogue")
  list(APPEND KLV_MO_FILES ${mo})
endforeach()
add_custom_target(klv_catalogues ALL DEPENDS ${KLV_MO_FILES})
add_custom_command(TARGET klv_catalogues POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KLV_STAGE_DIR}/locale)
