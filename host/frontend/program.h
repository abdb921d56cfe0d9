// A qor program: its text split into statements, each parsed into the verb
// it asks for and the option text it hands to the access method unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/password_mask.h"

namespace qor_front {

enum class verb {
    assign,   // FILENAME fref SFTP path [options]
    clear,    // FILENAME fref CLEAR
    read,     // READ fref[(member)] [TO 'local' | TO STDOUT] [options]
    write,    // WRITE fref[(member)] [FROM 'local' | FROM STDIN | LINES 'text' ...] [options]
    members,  // MEMBERS fref [SPLIT]
    check,    // CHECK fref(member)
    exists,   // EXISTS fref
    info,     // INFO fref
    echo,     // ECHO 'text'
};

const char* verb_name(verb kind);

// A member of a DIR fileref, written fref(name) or fref(name, extension).
struct member_ref {
    bool given = false;
    std::string name;
    bool has_extension = false;
    std::string extension;  // at most 8 bytes
};

struct statement {
    verb kind = verb::echo;
    std::size_t offset = 0;         // where the statement starts in the program text
    std::size_t source_length = 0;  // its length there, the ";" not counted
    std::size_t line = 0;           // the program line of its first word
    std::size_t first_line = 0;     // the program line of its first byte
    std::string text;               // the statement as typed (comments blanked), without its ";"
    std::string fileref;            // upper case
    member_ref member;
    std::string path;           // assign: quoted path without its quotes, or an MGET list "( ... )" as typed
    bool local_given = false;   // read TO / write FROM a local file (else standard output / input)
    std::string local;          // that file's name (or, with to_directory, the directory's)
    bool to_directory = false;  // read TO DIRECTORY: each member to its own file there
    bool inline_lines = false;  // write LINES
    std::vector<std::string> lines;
    bool split = false;              // members SPLIT: the name without its extension
    std::string options;             // the option text, as typed
    std::size_t options_offset = 0;  // where it starts in `text`
    std::string echo_text;
    bool substituted = false;  // macro references were replaced: `text` differs from the program text
};

// A fault in the program's own syntax, before anything runs.
struct syntax_error {
    std::size_t offset = 0;  // in the program text, or in `substituted_text` when that is set
    std::size_t length = 0;
    std::string message;
    std::string substituted_text;  // the statement after macro substitution, when the fault is in it
    std::size_t first_line = 0;    // the program line that statement begins on
};

struct program {
    std::string name;    // file name, "-e" or "standard input"
    std::string source;  // the text as read
    std::vector<statement> statements;
    std::vector<std::size_t> line_starts;         // where each line of `source` begins
    std::vector<qor_host::text_span> passwords;  // the -pw values in `source`, masked wherever it is shown

    // The line number (from 1) of an offset in `source`.
    std::size_t line_of(std::size_t offset) const;
};

// Splits the program, applies %LET and macro references (see macro_text.h)
// and parses each statement; statements are kept only when there
// is no syntax error at all (a program with a syntax error runs nothing).
program parse_program(std::string name, std::string source, std::vector<syntax_error>& errors);

// The canonical form of a statement, one line (for `qor --parse-only`).
std::string describe(const statement& s);

// Shows where an error stands: the program line, or the substituted statement.
void show_syntax_error(const program& p, const syntax_error& error);

}  // namespace qor_front
