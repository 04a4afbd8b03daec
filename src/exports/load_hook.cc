// load_hook.cc -- closes the library when the process unloads it or exits.
#include "isokit.h"

namespace {

__attribute__((destructor)) void closeOnUnload() { IsoClose(); }

}  // namespace
