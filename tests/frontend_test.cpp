// The `qor` front end as its user meets it, without a server: the command
// line, the program's syntax, option rejections pointed at their token,
// failing statements and the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/host.h"
#include "tests/frontend_runner.h"
#include "tests/support/fake_client.h"
#include "tests/support/text_checks.h"

namespace qor_test {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- command line

TEST(frontend_command_line, help_names_every_statement_and_exits_0) {
    // The help text must name each statement form, the PARALLEL=n setting and the exit-status
    // section. A missing part is reported by its own text through the streamed message.
    const auto run = run_qor({{"--help"}, {}, {}, 60, {}});
    EXPECT_EQ(run.exit_status, 0);
    for (const char* part : {"usage: qor", "FILENAME f SFTP", "READ f", "WRITE f", "MEMBERS d", "CHECK d(member",
                             "EXISTS f", "INFO f", "PARALLEL=n", "Exit status"})
        EXPECT_TRUE(contains(run.out, part)) << part;
}

TEST(frontend_command_line, version_comes_from_the_library_version_block) {
    qor_host::host host;
    // The same library the front end loads supplies the expected version words, so the test
    // compares against its version block rather than fixed strings. A failed load stops the test
    // with the host's load error.
    ASSERT_EQ(host.load(module_path), 0u) << host.load_error();
    const std::string release = host.version().words[qor::version_release].text;
    const std::string stream = host.version().words[qor::version_stream].text;
    const std::string date = host.version().words[qor::version_build_date].text;

    // With --version the output must hold "qorxbams", the release word, and the stream word after
    // an opening parenthesis, with the build date anywhere in the output. All three must equal
    // what the host read from the library.
    const auto run = run_qor({{"--version"}, {}, {}, 60, {}});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "qorxbams " + release + " (" + stream)) << run.out;
    EXPECT_TRUE(contains(run.out, date)) << run.out;
}

// Each bad command line pairs its arguments with the text its error message must hold. Each must
// end with status 2, its message on standard error and nothing on standard output, so no statement
// ran.
TEST(frontend_command_line, usage_errors_exit_2_and_run_nothing) {
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"-e"}, "-e needs the program text"},
        {{"--library"}, "--library needs a path"},
        {{"--client-env", "NOEQUALS"}, "--client-env needs NAME=VALUE"},
        {{"a.qor", "b.qor"}, "only one program file"},
        {{"-e", "echo 'x';", "prog.qor"}, "not both"},
        {{"/nonexistent/program.qor"}, "cannot read the program file /nonexistent/program.qor"},
    };
    for (const auto& c : cases) {
        const auto run = run_qor({c.arguments, {}, {}, 60, {}});
        EXPECT_EQ(run.exit_status, 2) << c.message;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

// The command line here is valid and only the library path fails, so the status is 3 rather than
// the usage status 2. The ECHO given with -e prints nothing.
TEST(frontend_command_line, a_library_that_cannot_be_loaded_exits_3) {
    const auto run = run_qor({{"--library", "/nonexistent/libqorxbams.so", "-e", "echo 'x';"}, {}, {}, 60, {}});
    EXPECT_EQ(run.exit_status, 3);
    EXPECT_TRUE(contains(run.err, "ERROR: The access method library /nonexistent/libqorxbams.so could not be loaded"))
        << run.err;
    EXPECT_TRUE(run.out.empty());
}

TEST(frontend_command_line, the_program_comes_from_a_file_from_e_or_from_standard_input) {
    // The process id in the file name keeps test processes running at the same time from sharing
    // one program file.
    const fs::path file = fs::temp_directory_path() / ("qor-frontend-" + std::to_string(::getpid()) + ".qor");
    std::ofstream(file) << "echo 'from a file';\n";
    const auto from_file = run_qor({{file.string()}, {}, {}, 60, {}});
    const auto from_e = run_qor({{"-e", "echo 'from -e'"}, {}, {}, 60, {}});  // the last ";" may be left out
    // With no file name and no -e, the program text is read from standard input.
    const auto from_stdin = run_qor({{}, {}, "echo 'from stdin';", 60, {}});
    // "-" names standard input explicitly, and ECHO in capitals shows that statement words are
    // read in any letter case.
    const auto from_dash = run_qor({{"-"}, {}, "ECHO 'from -';", 60, {}});
    // The file is removed once all four runs are done and before the checks, so a failed
    // expectation leaves no file behind.
    fs::remove(file);
    EXPECT_EQ(from_file.out, "from a file\n");
    EXPECT_EQ(from_e.out, "from -e\n");
    EXPECT_EQ(from_stdin.out, "from stdin\n");
    EXPECT_EQ(from_dash.out, "from -\n");
    for (const auto* run : {&from_file, &from_e, &from_stdin, &from_dash}) EXPECT_EQ(run->exit_status, 0) << run->err;
}

// ---------------------------------------------------------------- program syntax

TEST(frontend_syntax, errors_are_marked_and_nothing_runs) {
    // Each case gives a faulty statement, the ERROR text expected and the text the caret must
    // stand under. Cases with nullptr check only the message.
    const struct {
        const char* program;
        const char* message;
        const char* marked;  // the text the marker stands under
    } cases[] = {
        {"frobnicate x;", "Statement FROBNICATE is not known", "frobnicate"},
        {"read;", "A fileref name is expected after READ.", nullptr},
        {"read 9lives;", "A fileref name has 1 to 8 letters", "9lives"},
        {"filename verylongname sftp '/x';", "A fileref name has 1 to 8 letters", "verylongname"},
        {"filename a ftp '/x';", "Only the SFTP access method is available.", "ftp"},
        {"filename a sftp /x;", "A quoted remote path, or a parenthesised list", "/x"},
        {"filename a;", "The access method SFTP (or CLEAR) is expected", nullptr},
        {"filename a clear now;", "Nothing more is expected after CLEAR.", "now"},
        {"filename a sftp ('x' 'y' mget;", "The list of remote names is not closed", "("},
        {"echo 'never closed;", "The quoted string is not closed.", "'never"},
        {"echo 'x'; /* never closed", "The comment is not closed with */.", "/*"},
        {"check d;", "CHECK needs a member: CHECK fref(name).", nullptr},
        {"read d(report.txt, toolongext);", "A member extension has at most 8 bytes.", "toolongext"},
        {"read d(report.txt;", "A closing parenthesis is expected", nullptr},
        {"read d();", "A member name is expected inside the parentheses.", ")"},
        {"write d lines;", "Quoted lines are expected after LINES.", nullptr},
        {"read d to;", "A quoted local file name or STDOUT is expected after TO.", nullptr},
        {"write d from 42;", "A quoted local file name or STDIN is expected after FROM.", "42"},
        {"members d extra;", "Nothing more is expected after the fileref.", "extra"},
        {"echo unquoted;", "ECHO takes one quoted text.", "unquoted"},
        {"filename f sftp \"&nowhere/x\";", "The macro variable &nowhere is not defined", "&nowhere"},
        {"%let = 1;", "A macro variable name is expected after %LET.", nullptr},
        {"%let v 1;", "\"=\" is expected after the macro variable name.", nullptr},
        {"%let v = %sysget(QOR_TEST_SURELY_UNSET_VARIABLE);",
         "The environment variable "
         "QOR_TEST_SURELY_UNSET_VARIABLE is not set.",
         "%sysget"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // A statement before the faulty one would print if anything ran.
        const auto run = run_qor({{"-e", std::string("echo 'ran';\n") + c.program}, {}, {}, 60, {}});
        // Status 2 with "nothing was run" shows the whole program is read before any statement
        // runs, so the echo 'ran' in front of the fault never prints.
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_TRUE(contains(run.err, std::string("ERROR: ") + c.message)) << run.err;
        EXPECT_TRUE(contains(run.err, "nothing was run")) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        if (c.marked != nullptr) {
            // The first check requires the marked text to be found on the shown line (a
            // non-negative column). The second requires the caret to stand in that same column.
            const auto [caret, token] = marker_columns(run.err, c.marked);
            EXPECT_GE(token, 0) << run.err;
            EXPECT_EQ(caret, token) << run.err;
        }
    }
}

TEST(frontend_syntax, statements_read_the_same_in_any_letter_case) {
    // Each case gives a program and the canonical form --parse-only prints for it. Statement words
    // and fileref names come out in capitals, while options keep their spelling. Quoted texts are
    // shown in single quotes with inner quotes doubled, so "/it's here" becomes '/it''s here'.
    const struct {
        const char* program;
        const char* canonical;
    } cases[] = {
        {"FileName Data SFTP '/home/u/data.txt' Host='h' user=U;",
         "FILENAME DATA path='/home/u/data.txt' options=[Host='h' user=U]"},
        {"filename data sftp \"/it's here\";", "FILENAME DATA path='/it''s here'"},
        {"filename m sftp ('a.txt' \"b c.txt\" d.txt) mget cd='/in';",
         "FILENAME M path='(''a.txt'' \"b c.txt\" d.txt)' options=[mget cd='/in']"},
        {"Filename x CLEAR;", "FILENAME CLEAR X"},
        {"read data;", "READ DATA to=STDOUT"},
        {"READ data TO 'out.txt' lrecl=80 recfm=f;", "READ DATA to='out.txt' options=[lrecl=80 recfm=f]"},
        {"read dir(report.2024.txt) to stdout;", "READ DIR('report.2024.txt') to=STDOUT"},
        {"read dir('My File', TXT);", "READ DIR('My File', 'TXT') to=STDOUT"},
        {"write out lines 'it''s' \"two\";", "WRITE OUT lines=2 'it''s' 'two'"},
        {"write out from 'in.txt' recfm=s;", "WRITE OUT from='in.txt' options=[recfm=s]"},
        {"Write out From StdIn;", "WRITE OUT from=STDIN"},
        {"members d Split;", "MEMBERS D split"},
        {"check d(a.txt);", "CHECK D('a.txt')"},
        {"exists f; info f;", "EXISTS F\nINFO F"},
        {"/* a comment; with a semicolon */ echo 'x'; * a comment statement; echo 'y';", "ECHO 'x'\nECHO 'y'"},
        {"%let conn = host='h' user='u'; filename f sftp \"/x/&conn\" &conn. lrecl=1;",
         "FILENAME F path='/x/host=''h'' user=''u''' options=[host='h' user='u' lrecl=1]"},
        {"%let d = /srv; filename f sftp '&d/x' cd=\"&d\";", "FILENAME F path='&d/x' options=[cd=\"/srv\"]"},
    };
    // The last two cases show macro substitution. &conn is replaced both inside the double-quoted
    // path and as bare options, and the dot after it ends the name before " lrecl". Inside single
    // quotes '&d/x' stays as typed, while "&d" becomes "/srv".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // --parse-only prints one canonical line per statement and runs none, so no fileref need
        // exist. The "exists f; info f;" case gives two lines.
        const auto run = run_qor({{"--parse-only", "-e", c.program}, {}, {}, 60, {}});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, std::string(c.canonical) + "\n");
    }
}

// No program, however large or however it grows, crashes qor: substitution
// is bounded, and memory that runs out anyway ends the run with a message.
TEST(frontend_syntax, programs_that_would_exhaust_memory_fail_with_a_message) {
    // Each doubling statement makes the value of a twice as long, 2^n bytes after n of them. It
    // reaches 16 MiB (2^24 bytes) after about 24 of the 40, so the length limit must stop it long
    // before memory runs out.
    std::string doubling = "%let a = x;\n";
    for (int i = 0; i < 40; ++i) doubling += "%let a = &a&a;\n";
    doubling += "echo 'ran'; echo \"&a\";";
    std::string many = "echo 'x';\n";
    // Doubling the text 20 times gives 2^20 = 1,048,576 copies of a 10-byte statement, about 10
    // MiB of program text that must all be held as statements.
    for (int i = 0; i < 20; ++i) many += many;  // about a million statements
    // Eight variables of 9 MiB each: none too long, all together too much.
    std::string filling = "%let a = " + std::string(9 << 20, 'x') + ";\n";
    // a plus these seven names make eight variables of 9 MiB, 72 MiB in all. That is over the 64
    // MiB total, though each is under the 16 MiB limit.
    for (const char* name : {"b", "c", "d", "e", "f", "g", "h"}) filling += std::string("%let ") + name + " = &a;\n";
    filling += "echo 'ran';";
    // One variable given its 9 MiB again and again holds 9 MiB.
    std::string renewing = "%let a = " + std::string(9 << 20, 'x') + ";\n";
    // Each %let replaces the value of a, so the total stays at 9 MiB. This is the one case that
    // must succeed and print "ran".
    for (int i = 0; i < 8; ++i) renewing += "%let a = &a;\n";
    renewing += "echo 'ran';";
    // An environment variable is short (the system takes at most 128 KiB),
    // but many references to it are not.
    const std::string environment_value(100 << 10, 'y');
    std::string sysgets = "echo \"";
    for (int i = 0; i < 170; ++i) sysgets += "%sysget(QOR_TEST_LONG_VALUE)";
    sysgets += "\";";
#if defined(__SANITIZE_ADDRESS__)
    const bool limit_works = false;  // the sanitizer reserves more address space than any limit allows
#else
    const bool limit_works = true;
#endif
    const struct {
        const char* title;
        std::string program;
        // The field is 0 in every case except the million-statement one, which sets 150 << 20
        // bytes (150 MiB) when the limit can work.
        long address_space_limit;
        int exit_status;
        const char* message;
    } cases[] = {
        {"a variable doubled 40 times", doubling, 0, 2,
         "ERROR: Macro substitution would make the statement longer than 16 MiB."},
        {"references that add up", "%let a = " + std::string(9 << 20, 'x') + ";\necho 'ran'; echo \"&a&a\";", 0, 2,
         "ERROR: Macro substitution would make the statement longer than 16 MiB."},
        {"a variable over 16 MiB", "%let a = " + std::string(17 << 20, 'x') + ";\necho 'ran';", 0, 2,
         "ERROR: A macro variable holds at most 16 MiB, and all of them together at most 64 MiB."},
        {"variables over 64 MiB together", filling, 0, 2,
         "ERROR: A macro variable holds at most 16 MiB, and all of them together at most 64 MiB."},
        {"one variable renewed", renewing, 0, 0, ""},
        {"environment values that add up", sysgets, 0, 2,
         "ERROR: Macro substitution would make the statement longer than 16 MiB."},
        {"a million statements in 150 MB", many, limit_works ? 150L << 20 : 0, 5,
         "ERROR: qor ran out of memory; the program was stopped."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Under the address sanitizer no limit is set, so the out-of-memory case could not end
        // with status 5 and is skipped.
        if (c.exit_status == 5 && !limit_works) continue;
        qor_invocation invocation;
        invocation.input = c.program;
        invocation.address_space_limit = c.address_space_limit;
        // Every case gets the long environment variable, though only the %sysget case reads it.
        invocation.environment = {{"QOR_TEST_LONG_VALUE", environment_value}};
        const auto run = run_qor(invocation);
        // Only the first 2000 bytes of standard error are streamed, which keeps a failure report
        // short when the output is large.
        EXPECT_EQ(run.exit_status, c.exit_status) << run.err.substr(0, 2000);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err.substr(0, 2000);
        // Standard output must be "ran\n" only for the case that succeeds. For all the others,
        // including the out-of-memory stop, the echo statements must print nothing.
        EXPECT_EQ(run.out, c.exit_status == 0 ? "ran\n" : "") << run.out.substr(0, 200);
    }
}

// ---------------------------------------------------------------- option rejections

// The access method rejects an option; the front end shows the statement
// line with the marker under the rejected token as typed.
TEST(frontend_options, a_rejected_option_is_marked_where_it_was_typed) {
    // The messages name the rejected token in capitals, but the caret must stand under it as
    // typed. The cases include a token on a continuation line, one after macro substitution, and
    // options of READ and WRITE.
    const struct {
        const char* program;
        const char* message;
        const char* marked;
    } cases[] = {
        {"filename f sftp '/x' host=h lrecl=abc;", "Option value or syntax in error at ABC.", "abc"},
        {"filename f sftp '/x' colour=red;", "Option COLOUR is not recognized.", "colour"},
        {"filename f sftp '/x' recfm=q host=h;", "Option value or syntax in error at Q.", "q host"},
        {"filename f sftp '/x' options=unquoted;", "Option value or syntax in error at UNQUOTED.", "unquoted"},
        {"filename f sftp '/x' lrecl 80;", "Option value or syntax in error at 80.", "80"},
        {"filename f sftp '/x' wait_milliseconds=-5;", "Option value or syntax in error", "-5"},
        {"filename f sftp '/x'\n   host='h' nbyte=n;", "Option NBYTE is not recognized.", "nbyte"},
        {"%let c = host='h' user='u'; filename f sftp '/x' &c bogus;", "Option BOGUS is not recognized.", "bogus"},
        {"filename f sftp '/x' host=h; read f lrecl=zz;", "Option value or syntax in error at ZZ.", "zz"},
        {"filename f sftp '/x' host=h; write f lines 'a' frob;", "Option FROB is not recognized.", "frob"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // These programs parse; the rejection comes when the statement runs, so the status is 1
        // rather than the syntax status 2.
        const auto run = run_program(c.program);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_TRUE(contains(run.err, std::string("ERROR: ") + c.message)) << run.err;
        const auto [caret, token] = marker_columns(run.err, c.marked);
        EXPECT_GE(token, 0) << run.err;
        EXPECT_EQ(caret, token) << run.err;
        EXPECT_FALSE(contains(run.err, "Host memory")) << run.err;
    }
}

// ---------------------------------------------------------------- failing statements

TEST(frontend_statements, failures_are_reported_and_the_program_goes_on) {
    // Each case fails when run, without needing a server, and pairs its program with a text its
    // error output must hold.
    const struct {
        const char* program;
        const char* message;
    } cases[] = {
        {"read nope;", "ERROR: Fileref NOPE is not assigned."},
        {"filename nope clear;", "ERROR: Fileref NOPE is not assigned."},
        {"exists nope;", "ERROR: Fileref NOPE is not assigned."},
        {"info nope;", "ERROR: Fileref NOPE is not assigned."},
        {"filename f sftp '/x' host=h; members f;", "opens a directory only for a fileref assigned with DIR"},
        {"filename f sftp '/x' host=h; check f(a.txt);", "opens a directory only for a fileref assigned with DIR"},
        {"filename f sftp '/x' host=h; write f from '/nonexistent/in.txt';", "cannot open /nonexistent/in.txt"},
        {"filename f sftp '/x' host=h recfm=f lrecl=4; write f lines 'abc' 'abcdef';",
         "Line 2 has 6 bytes, more than LRECL=4, and RECFM=F takes no longer record; nothing was written"},
        {"filename f sftp '/x' host=h; read f to '/nonexistent/dir/out.txt';",
         "cannot create a file in /nonexistent/dir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // The appended ECHO tests that the program goes on. Status 1 together with "went on" on
        // standard output shows that a failing statement marks the run as failed but does not stop
        // it.
        const auto run = run_program(std::string(c.program) + " echo 'went on';");
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_EQ(run.out, "went on\n");
        EXPECT_FALSE(contains(run.err, "Host memory")) << run.err;
    }
}

TEST(frontend_statements, standard_input_holding_the_program_cannot_be_written_up) {
    // Here the program itself is read from standard input, so this WRITE cannot take its records
    // from there too. The statement fails with status 1.
    const auto run = run_qor({{"--check-leaks"}, {}, "filename f sftp '/x' host=h; write f;", 60, {}});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(contains(run.err, "Standard input holds the program")) << run.err;
}

TEST(frontend_statements, assign_info_and_clear_succeed_without_a_server) {
    // Assignment, INFO and CLEAR need no connection, so the host names given here are only
    // recorded and shown back.
    const auto run = run_program(
        "filename report sftp '/home/demo/2025-06.txt' host='sftp.example.com' user='demo' lrecl=512;\n"
        "info report;\n"
        "filename listing sftp '/home/demo/archive' dir host='sftp.example.com';\n"
        "info listing;\n"
        "filename report clear; filename listing clear;");
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // INFO prints the fileref name and then one indented line per property, with each value padded
    // to start in the same column.
    EXPECT_TRUE(contains(run.out,
                         "Fileref REPORT\n  access method  SFTP\n  kind           file\n"
                         "  path           /home/demo/2025-06.txt\n  host           sftp.example.com\n"
                         "  user           demo\n"))
        << run.out;
    // A fileref assigned with DIR reports its kind as directory and shows its remote path on a
    // Directory line.
    EXPECT_TRUE(contains(run.out, "  kind           directory\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "  Directory      /home/demo/archive\n")) << run.out;
    EXPECT_TRUE(contains(run.err,
                         "NOTE: Fileref REPORT was assigned: remote path /home/demo/2025-06.txt on host "
                         "sftp.example.com as user demo."))
        << run.err;
    EXPECT_TRUE(contains(run.err, "NOTE: Fileref LISTING was deassigned.")) << run.err;
}

TEST(frontend_statements, echo_shows_statements_as_typed_with_passwords_masked) {
    // With --echo each statement line goes to standard error with its line number.
    const auto run = run_program(
        "%let pw = -pw secret;\nfilename f sftp '/x'\n   host=h options=\"&pw\";\n"
        "filename g sftp '/y' options='-pw hunter2';",
        {"--echo"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // The statement is echoed as typed, so "&pw" appears rather than its value, and the
    // continuation line keeps its own number.
    EXPECT_TRUE(contains(run.err, "2     filename f sftp '/x'\n3        host=h options=\"&pw\";\n")) << run.err;
    // The literal password after -pw in single quotes is shown as ****, and neither secret appears
    // anywhere on standard error.
    EXPECT_TRUE(contains(run.err, "options='-pw ****")) << run.err;
    EXPECT_FALSE(contains(run.err, "hunter2")) << run.err;
    EXPECT_FALSE(contains(run.err, "secret")) << run.err;
}

// Wherever the front end shows statement text (under an option or syntax
// error, with --echo, with --parse-only) and when a login fails, a password
// given with -pw is masked; the marker still stands under its token.
// A WRITE that fails part-way (a record with no form in the encoding, an F
// record too long that only standard input shows) abandons its output: the
// client is sent no put, the remote file keeps its bytes, nothing is left
// beside it, and the message says the file is unchanged.
TEST(frontend_statements, a_write_that_fails_part_way_leaves_the_remote_file_unchanged) {
    // One directory per process holds the remote tree and the command log. Removing it first drops
    // anything an earlier run left there.
    const fs::path root = fs::temp_directory_path() / ("qor-frontend-abandon-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "remote");
    const fs::path lines = root / "lines.txt";
    // The third line holds bytes outside US-ASCII, so under encoding='us-ascii' the WRITE fails on
    // that record after two good ones.
    std::ofstream(lines) << "new1\nnew2\ncaf\xc3\xa9\nnew4\n";
    // path= makes the fileref run the fake client program. The environment given to each run
    // points that client at the remote tree and the command log.
    const std::string stand_in = "path='" + fake_client::program() + "' host=h user=u";
    const struct {
        const char* title;
        std::string program;
        std::string input;
    } cases[] = {
        {"a record with no form in US-ASCII",
         "filename f sftp '/b.txt' " + stand_in + " encoding='us-ascii';\nwrite f from '" + lines.string() + "';", ""},
        {"an F record too long, from standard input",
         "filename f sftp '/b.txt' " + stand_in + " recfm=f lrecl=4;\nwrite f from stdin;", "new1\nnew2\ntoo long\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Each case starts with the remote file holding "old\n", which it must still hold
        // afterwards.
        std::ofstream(root / "remote" / "b.txt") << "old\n";
        const fs::path log = root / "commands.log";
        // The log is removed so that the check for "put " sees only this case's commands.
        fs::remove(log);
        qor_invocation invocation;
        invocation.arguments = {"--check-leaks", "-e", c.program};
        invocation.environment = {{"FAKE_PSFTP_ROOT", (root / "remote").string()}, {"FAKE_PSFTP_LOG", log.string()}};
        // Only the second case reads its records from standard input. Its third line, "too long",
        // has 8 bytes, over LRECL=4 under RECFM=F.
        invocation.input = c.input;
        const auto run = run_qor(invocation);
        EXPECT_EQ(run.exit_status, 1) << run.err;
        EXPECT_TRUE(contains(run.err, "NOTE: The output was abandoned; nothing was uploaded and the remote file "
                                      "\"/b.txt\" is unchanged."))
            << run.err;
        EXPECT_FALSE(contains(run.err, "received the")) << run.err;
        std::ifstream remote(root / "remote" / "b.txt");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(remote), {}), "old\n");
        // The remote directory must hold exactly one entry, b.txt, so no partial or temporary file
        // was left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(root / "remote"), {}), 1);
        std::ifstream sent(log);
        const std::string commands(std::istreambuf_iterator<char>(sent), {});
        // No "put " in the log shows the client was never asked to upload anything.
        EXPECT_FALSE(contains(commands, "put ")) << commands;
    }
    fs::remove_all(root);
}

TEST(frontend_statements, a_password_never_reaches_the_output) {
    const fs::path root = fs::temp_directory_path() / ("qor-frontend-pw-" + std::to_string(::getpid()));
    fs::create_directories(root);
    const std::string stand_in = "path='" + fake_client::program() + "' host=h user=u";
    // This environment makes the fake client ask for a password. Only the failed-login case uses
    // it, and that case must end with status 8.
    const std::vector<std::pair<std::string, std::string>> asks_password = {{"FAKE_PSFTP_ROOT", root.string()},
                                                                             {"FAKE_PSFTP_ASK_PASSWORD", "1"}};
    const struct {
        const char* title;
        std::string program;
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> environment;
        int exit_status;
        const char* marked;  // the token the marker must stand under
        // said stays empty unless a case names a message that must appear on standard error.
        const char* said = "";
    } cases[] = {
        {"option error", "filename f sftp '/x' options='-pw S3CR3T' lrecl=abc;", {}, {}, 1, "abc"},
        {"option error in a second line", "filename f sftp '/x'\n options='-P 22 -pw\tS3CR3T -v' lrecl=abc;", {}, {},
         1, "abc"},
        {"launcher quoting with a doubled quote",
         "filename f sftp '/x' options='-pw \"S3CR3T\"\"S3CR3T S3CR3T\"' lrecl=abc;", {}, {}, 1, "abc"},
        {"doubled statement quote", "filename f sftp '/x' options='-pw S3CR3T''S3CR3T' lrecl=abc;", {}, {}, 1,
         "abc"},
        {"option error after substitution", "%let pw = S3CR3T;\nfilename f sftp '/x' options=\"-pw &pw\" bogus;",
         {}, {}, 1, "bogus"},
        {"syntax error on the line", "%let c = options='-pw S3CR3T' &undefined;", {}, {}, 2, "&undefined"},
        {"echo", "filename f sftp '/x' options='-pw \"S3CR3T S3CR3T\"';\nfilename f clear;", {"--echo"}, {}, 0,
         nullptr},
        {"parse only", "%let pw = S3CR3T;\nfilename f sftp '/x' options=\"-pw &pw\" optionsx='-pw S3CR3T';",
         {"--parse-only"}, {}, 0, nullptr},
        {"failed login", "filename f sftp '/x.txt' " + stand_in + " debug options='-pw S3CR3T';\nread f;", {"--echo"},
         asks_password, 8, nullptr, "ERROR: The SFTP client asked for a password"},
    };
    // The cases cover the password after a tab, on a later line, inside launcher double quotes
    // with a doubled quote, split by a doubled statement quote, after macro substitution, with
    // --echo and --parse-only, and in a failed login.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto run = run_program(c.program, c.arguments, c.environment);
        EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
        // The secret must be absent from both streams while "****" is present, so the text is
        // masked rather than dropped.
        EXPECT_FALSE(contains(run.out + run.err, "S3CR3T")) << run.out << run.err;
        EXPECT_TRUE(contains(run.out + run.err, "****")) << run.out << run.err;
        EXPECT_TRUE(contains(run.err, c.said)) << run.err;
        if (c.marked != nullptr) {
            const auto [caret, token] = marker_columns(run.err, c.marked);
            EXPECT_GE(token, 0) << run.err;
            EXPECT_EQ(caret, token) << run.err;
        }
    }
    // The directory is removed after all cases; only the failed-login case wrote through it.
    fs::remove_all(root);
}

}  // namespace
}  // namespace qor_test
