list(APPEND ISOKIT_SOURCES builder/stub.cc)
