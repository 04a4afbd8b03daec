list(APPEND ISOKIT_SOURCES frame/status.cc frame/memory.cc frame/context.cc frame/callbacks.cc
  frame/handle.cc frame/open_close.cc)
