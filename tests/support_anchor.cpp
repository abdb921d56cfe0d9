// Keeps the test-support library non-empty while tests/support grows.
namespace qor_test {
int support_library_anchor = 0;
}
