// A helper that commits one fault a sanitizer reports: "address" reads freed memory
// (AddressSanitizer), "undefined" overflows a signed integer (UndefinedBehaviorSanitizer).
// Built only in instrumented trees, where the window harness's test starts it as a program's
// child with piped output, to see that its real report reaches the test.
#include <climits>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "address") == 0) {
    int* block = new int[4];
    delete[] block;
    return block[argc];
  }
  volatile int largest = INT_MAX;
  const int sum = largest + argc;
  return sum == 0;
}
