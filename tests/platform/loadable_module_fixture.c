// A small module for the loader's tests to load from memory: one symbol to find.
int lumavrik_fixture_answer(void) {
  return 42;
}
