// --parse-only: every option of the program goes through the access
// method's own parsing, as a run would hand it over, and nothing connects.
// A FILENAME is assigned for real (the client starts only at the first
// open) and deassigned at the end; open options are parsed and dropped.
// What a run would refuse before its client starts is refused here too, and
// what a run would warn about at a statement is warned about here.
#include "frame/status_codes.h"
#include "host/frontend/assignment_advice.h"
#include "host/frontend/reporting.h"
#include "host/frontend/session.h"
#include "host/process_kernel.h"

namespace qor_front {

namespace {

constexpr std::uint32_t options_with_open = 0x2;

}  // namespace

bool session::check_options_only() {
    bool ok = true;
    for (const auto& s : program_.statements) {
        qor_host::parse_report report;
        host_.clear_message_args();
        if (s.kind == verb::assign) {
            const std::string unsendable = unsendable_name(s.path, summarize_options(s.options));
            if (!unsendable.empty()) {
                error_line(unsendable_name_error(unsendable));
                error_line("FILENAME " + s.fileref + " would not be assigned (line " + std::to_string(s.line) + ").");
                ok = false;
                continue;
            }
            attempted_.insert(s.fileref);
            if (host_.assign(s.fileref, as_written(s.path), s.options, &report) == 0) {
                filerefs_[s.fileref] = {s.path, s.options, summarize_options(s.options)};
                for (const auto& text : assignment_warnings(s.path, filerefs_[s.fileref].summary,
                                                            host_.kernel().client_variable("HOME")))
                    warning_line(text);
                continue;
            }
            mark_option(s, report, s.options.size());
            error_line("FILENAME " + s.fileref + " would not be assigned (line " + std::to_string(s.line) + ").");
            ok = false;
        } else if (s.kind == verb::clear) {
            host_.deassign(s.fileref);
            filerefs_.erase(s.fileref);
        } else if (s.kind == verb::read || s.kind == verb::write || s.kind == verb::check) {
            warn_unused_extension(s);
            if (s.options.empty()) continue;
            qor::option_set* options = nullptr;
            const auto from = host_.mark();
            const auto status = host_.parse_options(s.options, options_with_open, &options, &report);
            // Nothing opens, so no slot takes the set back: the host drops it.
            host_.release_since(from);
            if (status == 0) continue;
            mark_option(s, report, s.options.size());
            error_line(std::string(verb_name(s.kind)) + " " + s.fileref + " would not run: its options are refused (line " +
                       std::to_string(s.line) + ").");
            ok = false;
        }
    }
    host_.clear_message_args();
    return ok;
}

}  // namespace qor_front
