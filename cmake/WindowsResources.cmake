# The Windows programs' icon and version resource, for Explorer, the taskbar and the file's
# Properties. The icon is the picture of packaging/relaymon.svg, made at build time into one
# .ico of the sizes Windows asks for (16 to 64 pixels for lists, title bars and the taskbar at
# every scale, 256 for large views): rsvg-convert draws each size, icotool puts them together,
# the 256-pixel one as PNG as Windows keeps it.
enable_language(RC)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)

set(RELAYMON_ICON_SVG ${PROJECT_SOURCE_DIR}/packaging/relaymon.svg)
set(RELAYMON_ICON ${PROJECT_BINARY_DIR}/generated/relaymon.ico)
set(icon_parts)
set(icon_commands)
foreach(size 16 20 24 32 40 48 64 256)
    set(part ${PROJECT_BINARY_DIR}/generated/relaymon-${size}.png)
    list(APPEND icon_commands COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} ${RELAYMON_ICON_SVG}
        -o ${part})
    if(size EQUAL 256)
        list(APPEND icon_parts --raw=${part})
    else()
        list(APPEND icon_parts ${part})
    endif()
endforeach()
add_custom_command(OUTPUT ${RELAYMON_ICON}
    ${icon_commands}
    COMMAND ${ICOTOOL} -c -o ${RELAYMON_ICON} ${icon_parts}
    DEPENDS ${RELAYMON_ICON_SVG} VERBATIM)
add_custom_target(relaymon_icon DEPENDS ${RELAYMON_ICON})

# Gives the program `target` the icon (resource 1, which the window's class loads too) and a
# version resource naming the project's version, `description` and the product.
function(relaymon_windows_resources target description)
    set(RESOURCE_NAME ${target})
    set(RESOURCE_DESCRIPTION ${description})
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows-resources.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${RELAYMON_ICON})
    add_dependencies(${target} relaymon_icon)
endfunction()
