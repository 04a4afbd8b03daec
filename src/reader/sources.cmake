list(APPEND ISOKIT_SOURCES reader/volume_scan.cc reader/directory_reader.cc reader/navigate.cc
  reader/listing.cc reader/extract.cc reader/walk.cc)
