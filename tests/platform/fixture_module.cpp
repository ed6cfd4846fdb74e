// A module the loader tests open: one function and one data symbol.
extern "C" int fixture_answer(int x) { return x * 2 + 1; }
extern "C" const char fixture_tag[] = "fixture-module";
