list(APPEND ISOKIT_SOURCES platform/clock.cc platform/codepage.cc platform/message.cc)
