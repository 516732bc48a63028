# Read by CPack as it makes a package: the entry times of the .deb and the
# zip are SOURCE_DATE_EPOCH's (see reproducible.cmake) unless the caller
# set one of their own.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_WRAP16_SOURCE_DATE_EPOCH}")
endif()
