# The values that differ from one deployment to the next. Names under .invalid never resolve, so a library that nobody
# configured talks to the CDN and to no one else.

set(HLSMESH_CONFIG_HOST "config.hlsmesh.invalid" CACHE STRING "Configuration CGI, as host or host:port")
set(HLSMESH_TRACKER_HOST "tracker.hlsmesh.invalid" CACHE STRING "Tracker for on-demand video")
set(HLSMESH_LIVE_TRACKER_HOST "live-tracker.hlsmesh.invalid" CACHE STRING "Tracker for live streams")
set(HLSMESH_PUNCH_HOST "punch.hlsmesh.invalid" CACHE STRING "Punch server")
set(HLSMESH_STUN_HOST "stun.hlsmesh.invalid" CACHE STRING "STUN server")
set(HLSMESH_TORRENT_HOST "torrent.hlsmesh.invalid" CACHE STRING "Torrent server")
set(HLSMESH_UPLOAD_TEST_HOST "upload-test.hlsmesh.invalid" CACHE STRING "Upload-test server")
set(HLSMESH_COLLECTOR_HOST "collector.hlsmesh.invalid" CACHE STRING "Statistics collector, as host or host:port")
set(HLSMESH_HTTP_DNS_1 "" CACHE STRING "First HTTP DNS server, a dotted IPv4 address")
set(HLSMESH_HTTP_DNS_2 "" CACHE STRING "Second HTTP DNS server, a dotted IPv4 address")
set(HLSMESH_CDN_PARTNER_CODE "0000000000000000" CACHE STRING "CDN partner code, 16 upper-case hexadecimal digits")
set(HLSMESH_COLLECTOR_STEP_ACCESS 0 CACHE STRING "Collector access number for report kinds 3 and 7")
set(HLSMESH_COLLECTOR_TASK_ACCESS 0 CACHE STRING "Collector access number for every other report kind")

string(LENGTH "${HLSMESH_CDN_PARTNER_CODE}" partner_code_length)
if(NOT partner_code_length EQUAL 16 OR NOT HLSMESH_CDN_PARTNER_CODE MATCHES "^[0-9A-F]+$")
  message(FATAL_ERROR "HLSMESH_CDN_PARTNER_CODE must be 16 upper-case hexadecimal digits")
endif()

configure_file(${PROJECT_SOURCE_DIR}/src/config/deployment.h.in ${PROJECT_BINARY_DIR}/generated/config/deployment.h @ONLY)
