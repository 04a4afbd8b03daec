// cmd_info.cc -- `isokit info`: what an image's volume descriptors say, and its totals.
#include <nlohmann/json.hpp>

#include "buffered_stdout.h"
#include "commands.h"
#include "json_text.h"
#include "descriptors.h"
#include "messages.h"
#include "session.h"
#include "text.h"

namespace isokit::tool {

namespace {

// Gathers first and prints afterwards: runInfo opens the image in a ReadSession, collect turns
// what the session knows into an InfoReport, and either printJson or printText writes that report,
// so both forms rest on the same facts. An image without a usable descriptor ends the command
// before any output. A tree walk that fails is only recorded in the report, and the descriptors
// are shown without the totals.
struct InfoOptions {
    std::string image;
    bool json = false;
    bool isoNames = false;  // the ISO 9660 tree, also where there is a Joliet one
};


// The wording for the text form. A boot record's identifier goes in as it was read, so printText
// escapes the whole result before showing it.
std::string kindText(const Descriptor &d) {
    switch (d.kind) {
        case DescriptorKind::Boot: return d.bootSystemId.empty() ? "boot record" : fmt::format("boot record ({})", d.bootSystemId);
        case DescriptorKind::Primary: return "primary";
        case DescriptorKind::Joliet: return fmt::format("Joliet level {}", d.jolietLevel);
        case DescriptorKind::Supplementary: return "other supplementary";
        case DescriptorKind::Partition: return "partition";
        case DescriptorKind::Terminator: return "terminator";
    }
    // Reached by a value outside the enumerators above; the switch has no default.
    return "unknown";
}

// Fixed words for the JSON form. The Joliet level and the boot system get keys of their own in
// printJson, so the word depends on the kind alone.
const char *kindKey(DescriptorKind kind) {
    switch (kind) {
        case DescriptorKind::Boot: return "boot";
        case DescriptorKind::Primary: return "primary";
        case DescriptorKind::Joliet: return "joliet";
        case DescriptorKind::Supplementary: return "supplementary";
        case DescriptorKind::Partition: return "partition";
        case DescriptorKind::Terminator: return "terminator";
    }
    return "unknown";
}

// Tests set before valid, so that a date never recorded reads "not set" and is not reported as a
// malformed one.
std::string dateLine(const DescriptorDate &date) {
    if (!date.set) return "not set";
    if (!date.valid) return fmt::format("not a valid date ({})", quote(date.raw));
    return utcText(date.utcSeconds, ' ') + " UTC";
}

// An unset date and an invalid one both become JSON null; only the text form tells them apart and
// shows the raw value.
nlohmann::ordered_json dateJson(const DescriptorDate &date) {
    if (!date.set || !date.valid) return nullptr;
    return utcText(date.utcSeconds, 'T') + "Z";
}


// What info shows, collected before it is printed.
struct InfoReport {
    // Not owned: this pointer and the two below lead into the session's descriptors, so a report
    // must not outlive its ReadSession.
    const DescriptorSet *set;
    const Descriptor *texts;   // the primary descriptor's, or the Joliet one's when there is no primary
    const Descriptor *joliet;  // the first Joliet descriptor; nullptr for none
    uint32_t sessionStart;
    uint64_t declaredBytes;
    uint64_t fileBytes;
    bool namesFromJoliet;
    std::string namesReason;  // why that tree
    uint32_t files, directories;  // the totals (IsoTreeTotals is packed: its fields are copied out)
    uint64_t bytes;
    std::string walkFailure;  // empty: the totals are known
};

InfoReport collect(ReadSession &session, const std::string &imagePath) {
    const DescriptorSet &set = session.descriptors();
    // Past this check used is not null, which the fallback for texts and the test of used->kind
    // below rely on.
    if (set.used == nullptr) fail("{}: no primary or Joliet volume descriptor isokit can read", quote(imagePath));
    InfoReport report{};
    report.set = &set;
    report.texts = set.primary != nullptr ? set.primary : set.used;
    for (const Descriptor &d : set.descriptors) {
        // Binding d by reference makes this the address of the element in the set, not of a copy.
        // The null test keeps the first Joliet descriptor when there are several.
        if (d.kind == DescriptorKind::Joliet && report.joliet == nullptr) report.joliet = &d;
    }
    report.sessionStart = 0;  // the tool reads the first session
    // Widened before the multiplication, since the product can pass 32 bits: with sectors of 2048
    // bytes, 3000000 sectors are 6144000000 bytes.
    report.declaredBytes = uint64_t{report.texts->volumeSpaceSectors} * ISO_SECTOR_SIZE;
    report.fileBytes = session.image().sizeBytes();
    // Asks the descriptor in use, not texts: an image can show the primary descriptor's texts and
    // still have its names read from the Joliet tree.
    report.namesFromJoliet = set.used->kind == DescriptorKind::Joliet;
    report.namesReason = session.treeChoice().reason;
    // A tree that cannot be walked leaves the totals out; what the descriptors say is still shown.
    IsoTreeTotals totals{};
    const IsoStatus status = session.walk(ISO_WALK_TOTALS, &totals);
    // After a failure the three numbers copied below are not to be relied on; both printers test
    // walkFailure before they use them.
    if (status != ISO_OK) report.walkFailure = session.walkFailure(status, nullptr);
    report.files = totals.fileCount;
    report.directories = totals.directoryCount;
    report.bytes = totals.byteCount;
    return report;
}

void printJson(BufferedStdout &out, const InfoReport &report) {
    const Descriptor &texts = *report.texts;
    // ordered_json keeps the order of insertion, so the order of these assignments is the order of
    // the keys in the output.
    nlohmann::ordered_json object;
    object["volume"] = texts.volumeId;
    object["system"] = texts.systemId;
    object["publisher"] = texts.publisherId;
    object["preparer"] = texts.preparerId;
    object["application"] = texts.applicationId;
    object["created"] = dateJson(texts.created);
    object["modified"] = dateJson(texts.modified);
    object["volumeSectors"] = texts.volumeSpaceSectors;
    object["volumeBytes"] = report.declaredBytes;
    object["fileBytes"] = report.fileBytes;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Descriptor &d : report.set->descriptors) {
        nlohmann::ordered_json item;
        item["sector"] = d.sector;
        item["type"] = kindKey(d.kind);
        // Keys that belong to one kind are left out for the others, so a reader of the JSON has to
        // test for them.
        if (d.kind == DescriptorKind::Joliet) item["level"] = d.jolietLevel;
        if (d.kind == DescriptorKind::Boot) item["bootSystem"] = d.bootSystemId;
        if (d.kind == DescriptorKind::Primary || d.kind == DescriptorKind::Joliet) {
            item["pathTableBytes"] = d.pathTableBytes;
            item["pathTableSector"] = d.pathTableSector;
        }
        list.push_back(std::move(item));
    }
    object["descriptors"] = std::move(list);
    object["sessionStart"] = report.sessionStart;
    object["names"] = report.namesFromJoliet ? "joliet" : "iso9660";
    object["namesReason"] = report.namesReason;
    // The walkFailure key is written only when the walk failed, so its presence marks the totals
    // as unknown.
    if (report.walkFailure.empty()) {
        object["files"] = report.files;
        object["directories"] = report.directories;
        object["bytes"] = report.bytes;
    } else {
        object["files"] = object["directories"] = object["bytes"] = nullptr;
        object["walkFailure"] = report.walkFailure;
    }
    out.print("{}\n", jsonText(object, 2));
}

void printText(BufferedStdout &out, const InfoReport &report) {
    const Descriptor &texts = *report.texts;
    // Pads labels to 16 columns; the longest, "Session start:", takes 14. Values are printed as
    // given, so callers escape text that comes from the image.
    const auto line = [&](std::string_view label, const std::string &value) { out.print("{:<16}{}\n", label, value); };
    line("Volume:", escapeControls(texts.volumeId));
    line("System:", escapeControls(texts.systemId));
    line("Publisher:", escapeControls(texts.publisherId));
    line("Preparer:", escapeControls(texts.preparerId));
    line("Application:", escapeControls(texts.applicationId));
    line("Created:", dateLine(texts.created));
    line("Modified:", dateLine(texts.modified));
    std::string size = fmt::format("{} sectors ({} bytes); the file holds {} bytes", texts.volumeSpaceSectors, report.declaredBytes,
                                   report.fileBytes);
    // The comparison also keeps the unsigned subtraction from wrapping. With 2048000 bytes
    // declared and 2000000 in the file, the line ends in ", 48000 fewer"; a longer file gets no
    // remark.
    if (report.fileBytes < report.declaredBytes) size += fmt::format(", {} fewer", report.declaredBytes - report.fileBytes);
    line("Volume size:", size);
    std::string list;
    for (const Descriptor &d : report.set->descriptors) {
        if (!list.empty()) list += ", ";
        list += fmt::format("{} (sector {})", escapeControls(kindText(d)), d.sector);
    }
    line("Descriptors:", list);
    std::string tables;
    // Either pointer may be null and is skipped. Further Joliet descriptors do not appear here,
    // whereas the JSON form gives the path table of each.
    for (const Descriptor *d : {report.set->primary, report.joliet}) {
        if (d == nullptr) continue;
        if (!tables.empty()) tables += ", ";
        tables += fmt::format("{} {} bytes at sector {}", d->kind == DescriptorKind::Joliet ? "Joliet" : "primary", d->pathTableBytes,
                              d->pathTableSector);
    }
    line("Path tables:", tables);
    line("Session start:", fmt::format("sector {}", report.sessionStart));
    line("Names:", fmt::format("{} ({})", report.namesFromJoliet ? "Joliet" : "ISO 9660", report.namesReason));
    if (report.walkFailure.empty()) {
        line("Contents:", fmt::format("{}, {}, {} ({})", plural(report.files, "file"), plural(report.directories, "directory"),
                                      plural(report.bytes, "byte"), humanBytes(report.bytes)));
    } else {
        line("Contents:", "not counted: " + escapeControls(report.walkFailure));
    }
}

int runInfo(const InfoOptions &options) {
    ReadSession session(options.image, nullptr, options.isoNames);
    const InfoReport report = collect(session, options.image);
    BufferedStdout out;
    if (options.json) {
        printJson(out, report);
    } else {
        printText(out, report);
    }
    out.flush();
    // A failed walk gives exit code 1 even though the report was printed.
    return report.walkFailure.empty() ? 0 : 1;
}

}  // namespace

Subcommand addInfo(CLI::App &app) {
    // options refers to the InfoOptions that subcommand.run shares ownership of, so the fields
    // bound to flags below stay valid after this function returns, as long as run or a copy of it
    // exists.
    auto [subcommand, command, options] = newSubcommand<InfoOptions>(app, "info", "Show what an image's volume descriptors say, and its totals.", runInfo);
    command.add_flag("--json", options.json, "Print the same as a JSON object");
    addIsoNamesFlag(command, options.isoNames);
    command.add_option("IMAGE", options.image, kImageOperandHelp)->required();
    command.footer("Dates are shown in UTC, the offsets the descriptors record applied.\n\n" +
                        examples({"isokit info photos.iso", "isokit info --json photos.iso"}));
    return subcommand;
}

}  // namespace isokit::tool
