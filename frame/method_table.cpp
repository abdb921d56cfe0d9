// The method table, one line per slot: number, role, function.
#include "frame/method_table.h"

#include "frame/slots.h"

namespace qor {
namespace {

struct slot_line {
    int number;
    const char* role;
    slot_entry entry;
};

// Each slot has its own signature; the table holds them all in one form and
// the host calls each through its typed form again. The detour through
// void (*)() is the conversion the compiler accepts as deliberate.
template <class Function>
slot_entry entry(Function* function) {
    return reinterpret_cast<slot_entry>(reinterpret_cast<void (*)()>(function));
}

}  // namespace

void fill_method_table(method_slot* table) {
    const slot_line lines[] = {
        {0, "assign a fileref", entry(&assign_fileref)},
        {1, "deassign a fileref", entry(&deassign_fileref)},
        {2, "is the fileref assigned", entry(&check_fileref)},
        {3, "does the remote file exist", entry(&check_exists)},
        {4, "not offered", entry(&unsupported)},
        {5, "not offered", entry(&unsupported)},
        {6, "not offered", entry(&unsupported)},
        {7, "nothing to do", entry(&no_operation)},
        {8, "file information", entry(&file_information)},
        {9, "make the Filename item", entry(&make_filename_item)},
        {10, "release the Filename item", entry(&release_filename_item)},
        {11, "open a file", entry(&open_file)},
        {12, "not offered", entry(&unsupported)},
        {13, "not offered", entry(&unsupported)},
        {14, "not offered", entry(&unsupported)},
        {15, "not offered", entry(&unsupported)},
        {16, "not offered", entry(&unsupported)},
        {17, "not offered", entry(&unsupported)},
        {18, "read a record", entry(&read_record)},
        {19, "write a record", entry(&write_record)},
        {20, "not offered", entry(&unsupported)},
        {21, "close a file", entry(&close_file)},
        {22, "close a directory", entry(&close_directory)},
        {23, "make the Directory item", entry(&make_directory_item)},
        {24, "release the Directory item", entry(&release_directory_item)},
        {25, "next directory member", entry(&read_directory_member)},
        {26, "open a directory", entry(&open_directory)},
        {27, "close a file, plain", entry(&close_file_plain)},
        {28, "check a member", entry(&check_member)},
        {29, "open a member", entry(&open_member)},
        {30, "parse one option", entry(&parse_option)},
        {31, "not offered", entry(&unsupported)},
        {32, "not offered", entry(&unsupported)},
        {33, "not offered", entry(&unsupported)},
        {34, "not offered", entry(&unsupported)},
        {35, "record-level entries", entry(&make_record_vector)},
        {36, "release an option set", entry(&release_options)},
        {37, "not offered", entry(&unsupported)},
    };
    // Every slot_word stays 0 and slots 38 to 45 stay empty.
    for (const slot_line& line : lines) table[line.number].entry = line.entry;
}

}  // namespace qor
