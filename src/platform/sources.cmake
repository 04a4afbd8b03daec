# The build picks one platform layer; the rest of the library is the same for both.
if(WIN32)
  list(APPEND ISOKIT_SOURCES platform/clock_win32.cc platform/codepage_win32.cc platform/message_win32.cc
    platform/fault_shield_win32.cc)
else()
  list(APPEND ISOKIT_SOURCES platform/clock.cc platform/codepage.cc platform/message.cc platform/fault_shield.cc)
endif()
