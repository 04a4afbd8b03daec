// status.cc -- names of the status codes.
#include "frame/status.h"

namespace isokit {

const char *statusName(Status status) {
    switch (status) {
#define ISOKIT_STATUS_NAME(name, value) \
    case Status::name:                  \
        return #name;
        ISOKIT_STATUS_LIST(ISOKIT_STATUS_NAME)
#undef ISOKIT_STATUS_NAME
    }
    return nullptr;
}

}  // namespace isokit
