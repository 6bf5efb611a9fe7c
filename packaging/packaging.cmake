# What `cmake --install` puts where, and the packages `cpack` makes from it: a .deb on Linux,
# a zip for Windows (a mingw-w64 cross build). Included from the top level after every
# program's target exists, so a program that is not built here is simply left out.

include(GNUInstallDirs)

set(RELAYMON_MAINTAINER "relaymon maintainers <maintainers@relaymon.example>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME relaymon)
set(CPACK_PACKAGE_VENDOR "The relaymon developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${RELAYMON_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "watch and calibrate a three-phase voltage-monitoring relay over RS-232")
set(CPACK_STRIP_FILES ON)

if(WIN32)
    # One folder in the zip holding the programs and a README in plain Windows text.
    foreach(program relaymon relaymon-cli)
        if(TARGET ${program})
            install(TARGETS ${program} RUNTIME DESTINATION .)
        endif()
    endforeach()
    configure_file(${CMAKE_CURRENT_LIST_DIR}/README-windows.txt.in
        ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt DESTINATION .)

    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME relaymon-${PROJECT_VERSION}-windows-x86_64)
else()
    foreach(program relaymon relaymon-cli relaysim)
        if(TARGET ${program})
            install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
            list(APPEND manual_pages ${program}.1)
        endif()
    endforeach()
    if(TARGET relaymon)
        install(FILES ${CMAKE_CURRENT_LIST_DIR}/relaymon.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
        install(FILES ${CMAKE_CURRENT_LIST_DIR}/relaymon.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    endif()

    # Manual pages and the change log carry the version, and are installed compressed.
    set(compressed)
    foreach(file ${manual_pages} changelog)
        set(plain ${CMAKE_BINARY_DIR}/packaging/${file})
        configure_file(${CMAKE_CURRENT_LIST_DIR}/${file} ${plain} @ONLY)
        add_custom_command(OUTPUT ${plain}.gz
            COMMAND ${CMAKE_COMMAND} -DINPUT=${plain} -DOUTPUT=${plain}.gz
                -P ${CMAKE_CURRENT_LIST_DIR}/gzip.cmake
            DEPENDS ${plain} ${CMAKE_CURRENT_LIST_DIR}/gzip.cmake
            VERBATIM)
        list(APPEND compressed ${plain}.gz)
        if(file STREQUAL changelog)
            install(FILES ${plain}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
        else()
            install(FILES ${plain}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
        endif()
    endforeach()
    add_custom_target(compressed_docs ALL DEPENDS ${compressed})
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # The libraries come from the binaries (dpkg-shlibdeps). Beyond them the window needs its
    # fonts, and the platform plugins that Qt's GUI library only recommends: without them it
    # cannot open on the desktop.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, qt6-qpa-plugins")
    set(CPACK_PACKAGE_DESCRIPTION [=[
relaymon shows each burst of bytes the relay sends as a byte dump, decodes its
status frame into voltage, current, phase, setpoints, calibration constant and
sixteen relay flags, and sends a new calibration constant as one byte
(19200 baud, 8N1).

The package holds the window (relaymon), a command-line program for logging
readings and calibrating in series (relaymon-cli), and a simulated relay on a
pseudo-terminal for trying both without the hardware (relaysim).

Serial ports (/dev/ttyS*, /dev/ttyUSB*) belong to the dialout group: add the
user to it (sudo usermod -aG dialout USERNAME) and log in again.]=])
endif()

include(CPack)
