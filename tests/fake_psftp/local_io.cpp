/*
 * Reads and writes whole local files. Reading takes the file into a string through a stream;
 * writing loops on `write` until every byte is out, retrying after EINTR.
 */
#include "tests/fake_psftp/local_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace fake_psftp {

bool read_local(const std::string& path, std::string* bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream all;
    all << file.rdbuf();
    if (file.bad()) return false;
    *bytes = all.str();
    return true;
}

bool write_local(const std::string& path, const std::string& bytes, mode_t mode) {
    // O_TRUNC leaves an existing file's rights as they are; only a newly made file takes `mode`,
    // masked to its permission bits.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 0777);
    if (file < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(file, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
    // True only when every byte went out and close succeeded.
    return ::close(file) == 0 && done == bytes.size();
}

}  // namespace fake_psftp
