// reader_fixture.cc -- the recording host and the reader test fixture.
#include "reader/reader_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace isokit::test {

std::vector<HostCall> Host::received;
std::vector<HostCall> Host::visited;
std::deque<std::uint8_t> Host::answers;
std::uint64_t Host::throwAtReceive = 0;
std::uint64_t Host::throwAtVisit = 0;
std::function<void()> Host::inside;

namespace {

Listed decodeOne(const std::uint8_t *p) {
    Listed e;
    e.size = std::uint64_t{p[0]} | (std::uint64_t{p[1]} << 8) | (std::uint64_t{p[2]} << 16) |
             (std::uint64_t{p[3]} << 24) | (std::uint64_t{p[4]} << 32);
    e.kind = p[5];
    e.year = static_cast<std::uint16_t>(p[6] | (p[7] << 8));
    e.month = p[8];
    e.day = p[9];
    e.hour = p[10];
    e.minute = p[11];
    e.second = p[12];
    e.name = reinterpret_cast<const char *>(p + 13);
    return e;
}

}  // namespace

std::vector<Listed> decodeListing(const std::uint8_t *bytes, std::size_t size) {
    std::vector<Listed> out;
    std::size_t at = 0;
    while (at < size) {
        out.push_back(decodeOne(bytes + at));
        at += 14 + out.back().name.size();
    }
    EXPECT_EQ(at, size) << "records must fill the listing exactly";
    return out;
}

void Host::reset() {
    received.clear();
    visited.clear();
    answers.clear();
    throwAtReceive = 0;
    throwAtVisit = 0;
    inside = nullptr;
}

std::uint8_t Host::receive(const char *path, const IsoEntryInfo *info, const void *data, std::uint32_t length,
                           std::uint8_t readOk, std::uint8_t continued, std::uint8_t last) {
    HostCall call;
    call.path = path;
    call.entry = decodeOne(reinterpret_cast<const std::uint8_t *>(info));
    call.dataNull = data == nullptr;
    if (data != nullptr) {
        const auto *bytes = static_cast<const std::uint8_t *>(data);
        call.data.assign(bytes, bytes + length);
    }
    call.length = length;
    call.readOk = readOk;
    call.continued = continued;
    call.last = last;
    received.push_back(std::move(call));
    if (inside) inside();
    if (received.size() == throwAtReceive) throw HostException();
    if (answers.empty()) return 0;
    const std::uint8_t answer = answers.front();
    answers.pop_front();
    return answer;
}

std::uint8_t Host::visit(const char *path, const IsoEntryInfo *info) {
    HostCall call;
    call.path = path;
    call.entry = decodeOne(reinterpret_cast<const std::uint8_t *>(info));
    visited.push_back(std::move(call));
    if (inside) inside();
    if (visited.size() == throwAtVisit) throw HostException();
    return 0;
}

std::vector<std::string> namesOf(const std::vector<Listed> &entries) {
    std::vector<std::string> out;
    for (const Listed &e : entries) out.push_back(e.name);
    return out;
}

void ReaderTest::SetUp() {
    scope_.emplace(device_);
    Host::reset();
    testhooks::failAllocationAt(0);
    liveAtStart_ = testhooks::liveBlocks();
}

void ReaderTest::TearDown() {
    testhooks::failAllocationAt(0);
    IsoClose();
    EXPECT_EQ(testhooks::liveBlocks(), liveAtStart_) << "the library must release every block";
    scope_.reset();
}

std::uint32_t ReaderTest::open(const Image &image, IsoQuerySessions query, bool withVisit) {
    IsoClose();
    device_.bytes = image;
    config_ = MemoryDevice::readConfig(&Host::receive, withVisit ? &Host::visit : nullptr, query);
    handle_ = IsoOpen(&config_, 0, nullptr);
    device_.log.clear();
    return handle_;
}

std::vector<Listed> ReaderTest::list() {
    std::uint32_t size = 0;
    const auto query = static_cast<Status>(IsoListEntries(handle_, nullptr, 0, &size, nullptr, nullptr));
    if (query != Status::BufferTooSmall) {
        ADD_FAILURE() << "size query gave " << static_cast<std::uint32_t>(query);
        return {};
    }
    std::vector<std::uint8_t> buffer(size);
    std::uint32_t count = 0;
    EXPECT_EQ(static_cast<Status>(IsoListEntries(handle_, buffer.data(), size, &size, nullptr, &count)), Status::Ok);
    std::vector<Listed> out = decodeListing(buffer.data(), buffer.size());
    EXPECT_EQ(out.size(), count);
    return out;
}

std::int32_t ReaderTest::level() {
    std::int32_t depth = -1;
    EXPECT_EQ(static_cast<Status>(IsoGetLevel(handle_, &depth)), Status::Ok);
    return depth;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> ReaderTest::reads() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const MemoryDevice::Call &c : device_.log) {
        if (c.direction == MemoryDevice::kReadSectorsCall) out.emplace_back(c.sector, c.count);
    }
    return out;
}

TempFolder::TempFolder() {
    char pattern[] = "/tmp/isokit-reader-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool installed(const char *program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

Node node(Node n, std::string isoName) {
    n.isoName = std::move(isoName);
    return n;
}

}  // namespace isokit::test
