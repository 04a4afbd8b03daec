list(APPEND ISOKIT_SOURCES exports/entry_points.cc)
