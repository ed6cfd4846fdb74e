// A program with a planted stand-in whose owner is linked.
__attribute__((weak)) int planted_probe() { return 0; }
int planted_owner_anchor();
int main() { return planted_probe() + planted_owner_anchor() == 7 ? 0 : 1; }
