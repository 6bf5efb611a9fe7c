# The doctest suites of the toolkit-free code, built from the same sources for Linux and for
# Windows. Defines the targets and lists them in RELAYMON_DOCTEST_SUITES; registering them with
# CTest is left to the caller (Windows runs them under Wine).
find_path(DOCTEST_INCLUDE_DIR doctest.h PATHS /usr/include/doctest NO_CMAKE_FIND_ROOT_PATH
    REQUIRED)

if(NOT TARGET doctestmain)
    add_library(doctestmain STATIC ${CMAKE_CURRENT_LIST_DIR}/doctest_main.cpp)
    target_include_directories(doctestmain SYSTEM PUBLIC ${DOCTEST_INCLUDE_DIR})
    # The tables of cases that several suites share (header only, no toolkit).
    target_include_directories(doctestmain PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
endif()

if(NOT TARGET reportsession)
    # The made-up three-phase session and its report's SVG read back into columns, for the
    # suites that hold a trend's drawing against the report (no toolkit).
    add_library(reportsession STATIC ${CMAKE_CURRENT_LIST_DIR}/support/ReportSession.cpp
        ${CMAKE_CURRENT_LIST_DIR}/support/ReportSession.h)
    target_include_directories(reportsession PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
    target_link_libraries(reportsession PUBLIC record)
endif()

# The zone the suite of time stamps runs in: US Eastern time, with its changes of summer time.
set(RELAYMON_TEST_TZ "EST5EDT,M3.2.0,M11.1.0")

set(RELAYMON_DOCTEST_SUITES tst_burstgate tst_statusframe tst_calibration tst_formdesign
    tst_timestamp tst_recordfile tst_outputfile tst_portlist tst_portchoice tst_eventloop tst_logreader
    tst_report tst_plotmodel tst_recordwriter tst_trend)
foreach(suite ${RELAYMON_DOCTEST_SUITES})
    add_executable(${suite} ${CMAKE_CURRENT_LIST_DIR}/${suite}.cpp)
    target_link_libraries(${suite} PRIVATE doctestmain link form)
endforeach()
target_link_libraries(tst_timestamp PRIVATE record)
target_link_libraries(tst_recordfile PRIVATE record)
target_link_libraries(tst_outputfile PRIVATE record)
if(NOT WIN32)
    # A pseudo-terminal, and the port open on it, to show that neither is touched.
    target_link_libraries(tst_outputfile PRIVATE testsupport serial)
endif()
target_link_libraries(tst_logreader PRIVATE record)
target_link_libraries(tst_report PRIVATE record)
target_link_libraries(tst_plotmodel PRIVATE record)
target_link_libraries(tst_eventloop PRIVATE clicore)
target_link_libraries(tst_portlist PRIVATE serial)
target_sources(tst_recordwriter PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support/HangGuard.cpp)
target_link_libraries(tst_trend PRIVATE trend reportsession)
