// fuse_library.cc -- libfuse3, loaded when a mount first calls into it rather than at every start.
//
// Only `isokit mount` needs FUSE, yet a library the tool is linked with is loaded by every start:
// for a listing that took as long as the listing itself. So the tool is not linked with libfuse3;
// the FUSE functions the mount calls are defined here, each passing its call on to the function of
// that name and symbol version in libfuse3.so.3, which loadFuseLibrary loads, all of its functions
// at once, before the mount's work begins: it throws a ToolError when libfuse3 or one of the
// functions is missing, and no later call can fail.
//
// A FUSE function the mount starts calling needs its line here (the link fails until it has one):
// its declaration from fuse_lowlevel.h and, from `nm -D isokit` of a tool linked with -lfuse3, its
// version.
#define FUSE_USE_VERSION 312

#include <dlfcn.h>
#include <fuse_lowlevel.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "fuse_library.h"
#include "messages.h"

namespace isokit::tool {

namespace {

struct FuseName {
    const char *name;
    const char *version;
};

// Every function below, with the symbol version its declaration links to.
constexpr FuseName kFuseNames[] = {
    {"fuse_add_direntry", "FUSE_3.0"},
    {"fuse_add_direntry_plus", "FUSE_3.0"},
    {"fuse_buf_size", "FUSE_3.0"},
    {"fuse_lowlevel_notify_inval_inode", "FUSE_3.0"},
    {"fuse_lowlevel_notify_store", "FUSE_3.0"},
    {"fuse_opt_free_args", "FUSE_3.0"},
    {"fuse_reply_attr", "FUSE_3.0"},
    {"fuse_reply_buf", "FUSE_3.0"},
    {"fuse_reply_data", "FUSE_3.0"},
    {"fuse_reply_entry", "FUSE_3.0"},
    {"fuse_reply_err", "FUSE_3.0"},
    {"fuse_reply_statfs", "FUSE_3.0"},
    {"fuse_req_ctx", "FUSE_3.0"},
    {"fuse_req_userdata", "FUSE_3.0"},
    {"fuse_session_destroy", "FUSE_3.0"},
    {"fuse_session_exited", "FUSE_3.0"},
    {"fuse_session_fd", "FUSE_3.0"},
    {"fuse_session_mount", "FUSE_3.0"},
    {"fuse_session_new", "FUSE_3.0"},
    {"fuse_session_process_buf", "FUSE_3.0"},
    {"fuse_session_receive_buf", "FUSE_3.0"},
    {"fuse_session_unmount", "FUSE_3.0"},
    {"fuse_set_log_func", "FUSE_3.7"},
};
constexpr size_t kFuseCount = sizeof kFuseNames / sizeof kFuseNames[0];

struct FuseFunctions {
    void *address[kFuseCount] = {};
};

FuseFunctions loadFuse() {
    void *library = dlopen("libfuse3.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *why = dlerror();
        fail("cannot mount without libfuse3.so.3, the FUSE 3 library: {}", why != nullptr ? why : "not found");
    }
    FuseFunctions functions;
    for (size_t i = 0; i < kFuseCount; ++i) {
        functions.address[i] = dlvsym(library, kFuseNames[i].name, kFuseNames[i].version);
        if (functions.address[i] == nullptr) {
            fail("cannot mount: libfuse3.so.3 lacks {} of version {}", kFuseNames[i].name, kFuseNames[i].version);
        }
    }
    return functions;
}

// Loaded once; a failed load is tried again by the next call.
const FuseFunctions &fuseFunctions() {
    static const FuseFunctions functions = loadFuse();
    return functions;
}

// A function's name as a template argument, so that its place in kFuseNames is found at compile time.
template <size_t size>
struct FunctionName {
    char text[size];
    constexpr FunctionName(const char (&name)[size]) { std::copy_n(name, size, text); }
};

template <FunctionName name>
constexpr size_t indexOf() {
    for (size_t i = 0; i < kFuseCount; ++i) {
        if (std::string_view(kFuseNames[i].name) == name.text) return i;
    }
    return kFuseCount;
}

// Calls libfuse3's function of that name, of the type of the one declared here.
template <FunctionName name, typename Result, typename... Parameters, typename... Arguments>
Result forward(Result (*)(Parameters...), Arguments &&...arguments) {
    constexpr size_t index = indexOf<name>();
    static_assert(index < kFuseCount, "a FUSE function without its line in kFuseNames");
    auto *const real = reinterpret_cast<Result (*)(Parameters...)>(fuseFunctions().address[index]);
    return real(std::forward<Arguments>(arguments)...);
}

}  // namespace

void loadFuseLibrary() { fuseFunctions(); }

}  // namespace isokit::tool

using isokit::tool::forward;

extern "C" {

size_t fuse_add_direntry(fuse_req_t req, char *buf, size_t bufsize, const char *name, const struct stat *stbuf, off_t off) {
    return forward<"fuse_add_direntry">(fuse_add_direntry, req, buf, bufsize, name, stbuf, off);
}
size_t fuse_add_direntry_plus(fuse_req_t req, char *buf, size_t bufsize, const char *name, const struct fuse_entry_param *e,
                              off_t off) {
    return forward<"fuse_add_direntry_plus">(fuse_add_direntry_plus, req, buf, bufsize, name, e, off);
}
size_t fuse_buf_size(const struct fuse_bufvec *bufv) { return forward<"fuse_buf_size">(fuse_buf_size, bufv); }
int fuse_lowlevel_notify_inval_inode(struct fuse_session *se, fuse_ino_t ino, off_t off, off_t len) {
    return forward<"fuse_lowlevel_notify_inval_inode">(fuse_lowlevel_notify_inval_inode, se, ino, off, len);
}
int fuse_lowlevel_notify_store(struct fuse_session *se, fuse_ino_t ino, off_t offset, struct fuse_bufvec *bufv,
                               enum fuse_buf_copy_flags flags) {
    return forward<"fuse_lowlevel_notify_store">(fuse_lowlevel_notify_store, se, ino, offset, bufv, flags);
}
void fuse_opt_free_args(struct fuse_args *args) { forward<"fuse_opt_free_args">(fuse_opt_free_args, args); }
int fuse_reply_attr(fuse_req_t req, const struct stat *attr, double attr_timeout) {
    return forward<"fuse_reply_attr">(fuse_reply_attr, req, attr, attr_timeout);
}
int fuse_reply_buf(fuse_req_t req, const char *buf, size_t size) { return forward<"fuse_reply_buf">(fuse_reply_buf, req, buf, size); }
int fuse_reply_data(fuse_req_t req, struct fuse_bufvec *bufv, enum fuse_buf_copy_flags flags) {
    return forward<"fuse_reply_data">(fuse_reply_data, req, bufv, flags);
}
int fuse_reply_entry(fuse_req_t req, const struct fuse_entry_param *e) { return forward<"fuse_reply_entry">(fuse_reply_entry, req, e); }
int fuse_reply_err(fuse_req_t req, int err) { return forward<"fuse_reply_err">(fuse_reply_err, req, err); }
int fuse_reply_statfs(fuse_req_t req, const struct statvfs *stbuf) { return forward<"fuse_reply_statfs">(fuse_reply_statfs, req, stbuf); }
const struct fuse_ctx *fuse_req_ctx(fuse_req_t req) { return forward<"fuse_req_ctx">(fuse_req_ctx, req); }
void *fuse_req_userdata(fuse_req_t req) { return forward<"fuse_req_userdata">(fuse_req_userdata, req); }
void fuse_session_destroy(struct fuse_session *se) { forward<"fuse_session_destroy">(fuse_session_destroy, se); }
int fuse_session_exited(struct fuse_session *se) { return forward<"fuse_session_exited">(fuse_session_exited, se); }
int fuse_session_fd(struct fuse_session *se) { return forward<"fuse_session_fd">(fuse_session_fd, se); }
int fuse_session_mount(struct fuse_session *se, const char *mountpoint) {
    return forward<"fuse_session_mount">(fuse_session_mount, se, mountpoint);
}
struct fuse_session *fuse_session_new(struct fuse_args *args, const struct fuse_lowlevel_ops *op, size_t op_size,
                                      void *userdata) {
    return forward<"fuse_session_new">(fuse_session_new, args, op, op_size, userdata);
}
void fuse_session_process_buf(struct fuse_session *se, const struct fuse_buf *buf) {
    forward<"fuse_session_process_buf">(fuse_session_process_buf, se, buf);
}
int fuse_session_receive_buf(struct fuse_session *se, struct fuse_buf *buf) {
    return forward<"fuse_session_receive_buf">(fuse_session_receive_buf, se, buf);
}
void fuse_session_unmount(struct fuse_session *se) { forward<"fuse_session_unmount">(fuse_session_unmount, se); }
void fuse_set_log_func(fuse_log_func_t func) { forward<"fuse_set_log_func">(fuse_set_log_func, func); }

}  // extern "C"
