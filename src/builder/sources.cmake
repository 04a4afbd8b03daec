list(APPEND ISOKIT_SOURCES builder/sector_blocks.cc builder/identifiers.cc builder/extents.cc
  builder/fixup.cc builder/path_tables.cc builder/volume_descriptors.cc builder/finalise.cc)
