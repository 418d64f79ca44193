# cpack reads this file when it runs (CPACK_PROJECT_CONFIG_FILE): the
# package's values, written at build time from the application definition,
# and the time its files carry.
include("${CPACK_WF_VALUES_FILE}")

# CPack stamps every member of the .deb, and the archive members around them,
# with SOURCE_DATE_EPOCH when it is set, else with the clock. The clock would
# make two packages of one commit differ, so the time is settled here, once,
# by the one script that decides it for every artefact: SOURCE_DATE_EPOCH
# itself when the caller set it, else the last commit's time.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND bash "${CPACK_WF_SOURCE_DIR}/scripts/source-date-epoch"
                          "${CPACK_WF_SOURCE_DIR}"
                  OUTPUT_VARIABLE _wf_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(ENV{SOURCE_DATE_EPOCH} "${_wf_epoch}")
endif()
