// STAND-IN. The background overlay compiler is not in the tree yet: it is
// never busy. Its strong definition replaces this at link time; delete it
// when it lands.
#define KV_STANDIN __attribute__((weak))

KV_STANDIN int autocompile_busy() { return 0; }
