list(APPEND ISOKIT_SOURCES reader/stub.cc)
