// READ f TO DIRECTORY 'out/' for an MGET fileref: each file of the input to a
// local file of its own in `out/`, named by the last part of its remote
// name. A file gets its name only once it was read whole (the atomic write
// of local_output); one that fails leaves nothing. A name that would lead
// out of the directory is refused, and so is a second file of the same last
// name (it would silently replace the first); the records of a refused file
// are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "host/frontend/local_files.h"

namespace qor_front {

class mget_directory_output {
public:
    // `directory` as the statement names it; `fileref` for the messages.
    mget_directory_output(std::string directory, std::string fileref);

    // A file of the input begins (the one before it, if any, was completed
    // or abandoned). Its local file is opened, or it is refused with a
    // WARNING, or its local file cannot be made (an ERROR; counted failed).
    void begin(const std::string& remote_name);
    // The file begun has been read whole: its local file takes its name.
    void complete();
    // The reading ended before the file begun was whole: it leaves nothing
    // and counts as failed. Nothing when no file is begun.
    void abandon();
    // Where the records of the file begun go; null while they are dropped.
    local_output* current() { return output_.get(); }

    std::int64_t written() const { return written_; }
    std::int64_t refused() const { return refused_; }
    std::int64_t failed() const { return failed_; }
    std::int64_t begun() const { return begun_; }
    // "a.txt, b.txt, ..." of the first failed ones.
    const std::string& failed_names() const { return failed_names_; }

    // The local name of a remote one: its last part (after the last "/").
    static std::string local_name(const std::string& remote_name);

private:
    void count_failure(const std::string& name);

    std::string base_;  // the directory with a "/" at its end
    std::string fileref_;
    std::string shown_directory_;
    std::unique_ptr<local_output> output_;
    std::string current_name_;  // local name of the file begun, while one is
    bool in_file_ = false;
    std::set<std::string> used_;  // local names given to a file of this reading
    std::int64_t written_ = 0;
    std::int64_t refused_ = 0;
    std::int64_t failed_ = 0;
    std::int64_t begun_ = 0;
    std::string failed_names_;
};

}  // namespace qor_front
