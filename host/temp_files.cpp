// Placeholder until the file engine lands: every request fails.
#include "host/temp_files.h"

namespace qor_host {

namespace {
constexpr qor::status_code not_available = 0x80000805;
}

struct temp_files::state {
    std::string directory;
    temp_faults faults;
};

temp_files::temp_files(const std::string&) : state_(std::make_unique<state>()) {}
temp_files::~temp_files() = default;
qor::status_code temp_files::assign_temp(char*) { return not_available; }
qor::status_code temp_files::fileref_path(const char*, qor::path_information*) { return not_available; }
qor::status_code temp_files::open_inner(qor::inner_file**, const char*, const qor::inner_open_request*) {
    return not_available;
}
qor::status_code temp_files::close_inner(qor::inner_file*) { return not_available; }
qor::status_code temp_files::deassign(const char*) { return not_available; }
const std::string& temp_files::directory() const { return state_->directory; }
int temp_files::assigned() const { return 0; }
int temp_files::open_files() const { return 0; }
temp_faults& temp_files::faults() { return state_->faults; }
qor::status_code temp_files::open_path(qor::inner_file**, const std::string&, const qor::inner_open_request*) {
    return not_available;
}

}  // namespace qor_host
