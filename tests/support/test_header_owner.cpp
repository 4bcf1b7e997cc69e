// The program that owns the test suite's precompiled header (gtest and the
// standard headers); the test programs reuse it. It is built, never run.
int main() { return 0; }
