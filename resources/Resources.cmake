# Attaches the default resources to the launcher right after it is linked:
# the string table, the font its language blocks name, the icon and, once the
# skin builds one, the default image pack (rcdata id 1). The launcher built
# here has no settings resource; operators add it with `packsmith set`.
if(NOT TARGET launcher OR NOT TARGET packsmith)
  return()
endif()

set(LAUNCHER_FONT_FILE "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf" CACHE FILEPATH
    "Font embedded in the launcher (Latin and Arabic glyphs; Debian package fonts-dejavu-core)")
if(NOT EXISTS "${LAUNCHER_FONT_FILE}")
  message(FATAL_ERROR "Font ${LAUNCHER_FONT_FILE} not found: run scripts/bootstrap (fonts-dejavu-core)")
endif()
find_program(LAUNCHER_CONVERT convert REQUIRED)

set(_res_src ${PROJECT_SOURCE_DIR}/resources)
set(_res_out ${PROJECT_BINARY_DIR}/resources)
set(_icon ${_res_out}/icon.png)

# The icon is drawn at build time: a light triangle ("start") on a rounded blue square.
add_custom_command(
  OUTPUT ${_icon}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_res_out}
  COMMAND ${LAUNCHER_CONVERT} ${LAUNCHER_ICON_DRAW} PNG32:${_icon}
  DEPENDS ${CMAKE_CURRENT_LIST_FILE} ${PROJECT_SOURCE_DIR}/cmake/Icon.cmake
  VERBATIM)
add_custom_target(launcher_icon DEPENDS ${_icon})

# The launcher's link rule belongs to src/, so the attaching runs as its own
# step after the link: it rewrites the launcher in place (new file + rename)
# and leaves a stamp. A relinked launcher or a changed source runs it again.
set(_stamp ${_res_out}/launcher.resources.stamp)
# packsmith by its target name: a cross build runs it through its emulator (wine).
set(_attach
  COMMAND packsmith attach-defaults $<TARGET_FILE:launcher>
          --strings ${_res_src}/strings.txt --font ${LAUNCHER_FONT_FILE} --icon ${_icon})
set(_inputs launcher packsmith ${_res_src}/strings.txt ${LAUNCHER_FONT_FILE} ${_icon})

# The skin's default image pack: the target skin_default_pack produces this file.
# A build without Qt (the Windows build) takes the one a Linux build drew.
set(LAUNCHER_SKIN_PACK "" CACHE FILEPATH "Image pack for a build that cannot draw the default skin")
if(NOT LAUNCHER_SKIN_PACK AND LAUNCHER_LINUX_BIN_DIR AND EXISTS ${LAUNCHER_LINUX_BIN_DIR}/../resources/skin.pack)
  get_filename_component(_linux_pack ${LAUNCHER_LINUX_BIN_DIR}/../resources/skin.pack ABSOLUTE)
  set(LAUNCHER_SKIN_PACK ${_linux_pack})
endif()
if(NOT TARGET skin_default_pack AND LAUNCHER_SKIN_PACK)
  list(APPEND _attach
    COMMAND packsmith put $<TARGET_FILE:launcher> ${LAUNCHER_SKIN_PACK} --type rcdata --id 1)
  list(APPEND _inputs ${LAUNCHER_SKIN_PACK})
elseif(TARGET skin_default_pack)
  set(_pack ${_res_out}/skin.pack)
  list(APPEND _attach
    COMMAND packsmith put $<TARGET_FILE:launcher> ${_pack} --type rcdata --id 1)
  list(APPEND _inputs skin_default_pack ${_pack})
endif()

add_custom_command(
  OUTPUT ${_stamp}
  ${_attach}
  COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
  DEPENDS ${_inputs}
  COMMENT "Attaching the default resources to the launcher"
  VERBATIM)
add_custom_target(launcher_resources ALL DEPENDS ${_stamp})

# Whatever runs the launcher needs it whole.
foreach(t e2e_tests gui_tests window_tests)
  if(TARGET ${t})
    add_dependencies(${t} launcher_resources)
  endif()
endforeach()
