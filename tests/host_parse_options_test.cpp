// How the host drives slot 30 over an option statement: one call per option,
// the cursor set to where the module's consumed count says, the report of a
// rejected token, and nothing left behind by a failed statement. Slot 30 is
// replaced here by a scripted stand-in so that only the host is under test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/module_fixture.h"

namespace {

// The inputs of one slot call, saved by scripted_parse for the tests to check.
struct slot_call {
    bool with_source;
    std::uint32_t call_flags;
    qor::host_allocator* allocator;
    std::string keyword;  // the token text the call began with
};
// Shared between scripted_parse and the fixture, and cleared in SetUp so each test sees only its
// own calls.
std::vector<slot_call> calls;

// A stand-in for slot 30 that speaks the protocol: creates the set on the
// first call, reads a keyword, and for "KEY = value" the "=" and the value.
// A keyword without "=" has read one token too many: it consumes 1 and the
// host must go back. BAD is an unknown option, a value NOPE a bad value,
// STALL consumes nothing.
qor::status_code scripted_parse(void*, qor::host_allocator* allocator, void*, std::uint32_t call_flags,
                                qor::host_token_source* source, std::int32_t* consumed, qor::option_set** set) {
    // Reaches the host under test through host::active(), as it has no other way to it.
    const auto& r = *qor_host::host::active().context()->routines;
    qor::host_context* context = qor_host::host::active().context();
    // Only the first call of a statement finds *set null and creates it. Later calls reuse it. A
    // failed pool allocation returns the out-of-memory status.
    if (*set == nullptr) {
        *set = static_cast<qor::option_set*>(r.pool_allocate(context->default_pool, 1064, 6));
        if (*set == nullptr) return 0x80000803;
    }
    calls.push_back({source != nullptr, call_flags, allocator, {}});
    // With no source there is nothing to read, so the call only creates the set. This is the
    // empty-statement case.
    if (source == nullptr) return 0;
    qor::option_token keyword{};
    // Each call that reads a keyword is later matched by one host_options_end, either on the paths
    // below or in reject. That keeps the begin and end counts equal (5 and 5 for five options).
    r.host_options_begin(&keyword);
    if (const auto status = r.host_options_next(call_flags, source, &keyword)) return status;
    calls.back().keyword.assign(keyword.text, keyword.length);
    // Sets consumed, marks the error on the token's source, and leaves two message arguments: the
    // length as an int32 and the token text. It then ends the token. The host builds its report
    // from these.
    auto reject = [&](qor::option_token& token, std::int32_t count, qor::status_code status) {
        *consumed = count;
        token.source->error_mark = 1;
        const std::int32_t length = token.length;
        const qor::message_arg args[2] = {{&length, 4}, {token.text, length + 1}};
        r.host_set_message_args(2, args);
        r.host_options_end(&token);
        return status;
    };
    // Nothing is consumed, so the host reports the keyword itself as the bad token, as typed.
    if (calls.back().keyword == "BAD") return reject(keyword, 0, 0x80001017);
    // Succeeding without consuming anything is what the host must catch as no progress. For "dir
    // stall stall" it stops after two calls, at offset 4.
    if (calls.back().keyword == "STALL") {
        *consumed = 0;
        return 0;
    }
    qor::option_token equals{};
    if (const auto status = r.host_options_next(call_flags, source, &equals)) return status;
    // Two tokens were read but only the keyword counts. With consumed 1, the host resumes at the
    // token after the keyword. In "debug lrecl=80", DEBUG reads "lrecl", and the next call begins
    // at LRECL.
    if (equals.length != 1 || equals.text[0] != '=') {
        *consumed = 1;
        return r.host_options_end(&keyword);
    }
    qor::option_token value{};
    if (const auto status = r.host_options_next(call_flags, source, &value)) return status;
    // With consumed 2, the keyword and "=" are taken and the value is rejected. For "dir cd=Nope"
    // this gives offset 7.
    if (std::string(value.text, value.length) == "NOPE") return reject(value, 2, 0x80001018);
    // A kept text, as the module keeps values, from the call's allocator.
    void* text = allocator->ops->alloc(allocator, value.length + 1, 0x2004);
    if (text == nullptr) return 0x80000803;
    // Keeping the pointer inside the set ties the block to the set. release_since must then free
    // both with nothing left over.
    std::memcpy(reinterpret_cast<char*>(*set) + 16, &text, sizeof text);  // parked in the set
    *consumed = 3;
    return r.host_options_end(&keyword);
}

class host_parse_options : public qor_test::module_test {
protected:
    // Swaps the parse-option slot's entry for scripted_parse and keeps the original for TearDown.
    // The cast goes through a plain function pointer to reach the slot's entry type.
    void SetUp() override {
        module_test::SetUp();
        calls.clear();
        auto& entry = host->instance()->methods[qor::slot_parse_option].entry;
        original = entry;
        entry = reinterpret_cast<qor::slot_entry>(reinterpret_cast<void (*)()>(&scripted_parse));
    }
    void TearDown() override {
        // Restores the slot only while the host and its instance still exist.
        if (host && host->instance()) host->instance()->methods[qor::slot_parse_option].entry = original;
        module_test::TearDown();
    }
    std::vector<std::string> keywords() const {
        std::vector<std::string> result;
        for (const auto& c : calls) result.push_back(c.keyword);
        return result;
    }
    qor::slot_entry original = nullptr;
};

TEST_F(host_parse_options, an_empty_statement_makes_one_call_without_source) {
    // An empty or blank statement, or one starting with ";", still makes one call without a
    // source, and the set is still created.
    for (const char* text : {"", "   ", "; lrecl=80"}) {
        calls.clear();
        qor::option_set* set = nullptr;
        qor_host::parse_report report;
        EXPECT_EQ(host->parse_options(text, 0, &set, &report), 0u) << text;
        ASSERT_EQ(calls.size(), 1u) << text;
        EXPECT_FALSE(calls[0].with_source);
        EXPECT_NE(set, nullptr);
        // Frees what this pass allocated, so the loop can end with no leak.
        host->release_since(baseline_mark);
    }
    expect_no_leak();
}

TEST_F(host_parse_options, one_call_per_option_each_at_its_keyword) {
    qor::option_set* set = nullptr;
    qor_host::parse_report report;
    // The flags 0x12 must reach every call unchanged.
    ASSERT_EQ(host->parse_options("debug lrecl=80 dir user='u' ls", 0x12, &set, &report), 0u);
    // The keywords are typed in lower case but arrive upper case. The host hands out tokens
    // uppercased.
    EXPECT_EQ(keywords(), (std::vector<std::string>{"DEBUG", "LRECL", "DIR", "USER", "LS"}));
    for (const auto& c : calls) {
        EXPECT_TRUE(c.with_source);
        EXPECT_EQ(c.call_flags, 0x12u);
        EXPECT_EQ(c.allocator, host->allocator());
    }
    EXPECT_EQ(report.status, 0u);
    // An offset of -1 means no token was rejected.
    EXPECT_EQ(report.error_offset, -1);
    EXPECT_EQ(host->options_begin_calls(), 5);
    EXPECT_EQ(host->options_end_calls(), 5);
    host->release_since(baseline_mark);
    expect_no_leak();
}

struct rejection_case {
    const char* title;
    const char* text;
    qor::status_code status;
    std::int32_t consumed;
    std::int32_t error_offset;
    const char* error_token;
    std::size_t calls;
    const char* line;  // the line the host reports
};

class rejections : public host_parse_options, public ::testing::WithParamInterface<rejection_case> {};

TEST_P(rejections, stop_at_the_marked_token_and_report_it_as_typed) {
    const auto& c = GetParam();
    qor::option_set* set = nullptr;
    qor_host::parse_report report;
    EXPECT_EQ(qor_test::hex_status(host->parse_options(c.text, 0, &set, &report)), qor_test::hex_status(c.status));
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(report.consumed, c.consumed);
    EXPECT_EQ(report.error_offset, c.error_offset);
    EXPECT_EQ(report.error_token, c.error_token);
    EXPECT_EQ(calls.size(), c.calls);
    ASSERT_FALSE(host->messages().empty());
    EXPECT_EQ(host->messages().back().text, c.line);
    host->release_since(baseline_mark);
    expect_no_leak();
}

// In "lrecl=80 bad dir", LRECL consumes 3, and BAD is rejected at offset 9 on the second call. The
// report keeps "bad" as typed while the line is upper case. The unterminated quote fails in the
// host's own token reading, at offset 5, after a single call.
INSTANTIATE_TEST_SUITE_P(
    statements, rejections,
    ::testing::Values(rejection_case{"unknown_keyword", "lrecl=80 bad dir", 0x80001017, 0, 9, "bad", 2,
                                     "ERROR: Option BAD is not recognized."},
                      rejection_case{"bad_value_typed_case_kept", "dir cd=Nope", 0x80001018, 2, 7, "Nope", 2,
                                     "ERROR: Option value or syntax in error at NOPE."},
                      rejection_case{"no_progress_is_not_a_loop", "dir stall stall", qor_host::host_status::no_progress,
                                     0, 4, "stall", 2, "ERROR: The access method took no token of the option."},
                      rejection_case{
                          "unterminated_quote", "user='abc", qor_host::host_status::bad_statement, 0, 5, "'abc", 1,
                          "ERROR: The option statement has an unterminated quoted string or an over-long token."}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(host_parse_options, a_failed_statement_for_an_unassigned_fileref_leaves_nothing) {
    qor_host::parse_report report;
    // assign runs the same statement for a new file reference. It fails on bad, and nothing from
    // it may stay allocated.
    EXPECT_EQ(host->assign("NEWREF", "/home/u/x", "lrecl=80 user=u bad", &report), 0x80001017u);
    EXPECT_EQ(report.error_token, "bad");
    ASSERT_EQ(host->message_args().size(), 2u) << "the module's arguments stay for the caller";
    // The integer argument left by the module is the length of "bad".
    EXPECT_EQ(qor_host::message_integer(host->message_args()[0]), 3);
    expect_no_leak();
}

TEST_F(host_parse_options, an_allocation_failure_inside_the_statement_leaves_nothing) {
    // The check is called with the number of the failed allocation. After each failure it asks for
    // no invalid frees and no blocks beyond the baseline.
    sweep_allocation_failures([&] { host->assign("NEWREF", "/p", "lrecl=80 user=u bad"); },
                              [&](std::int64_t nth) {
                                  EXPECT_EQ(host->memory().invalid_frees(), 0) << nth;
                                  EXPECT_EQ(host->outstanding().blocks, baseline.blocks) << nth;
                              });
    expect_no_leak();
}

}  // namespace
