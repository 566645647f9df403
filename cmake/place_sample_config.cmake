# cmake -DSAMPLE=... -DDESTINATION=... -P place_sample_config.cmake: puts the sample config.ini at
# DESTINATION only when no file is there, so the merchant's own credentials are never replaced.
if(NOT EXISTS "${DESTINATION}")
  get_filename_component(directory "${DESTINATION}" DIRECTORY)
  file(COPY "${SAMPLE}" DESTINATION "${directory}")
endif()
