// An application library that exports no entry: the engine must refuse it.
extern "C" __declspec(dllexport) int tessivar_not_an_entry() {
  return 0;
}
