// References a function nothing defines, so binding it at load must fail.
extern "C" int fixture_nowhere_defined(int);
extern "C" int fixture_call(int x) { return fixture_nowhere_defined(x); }
