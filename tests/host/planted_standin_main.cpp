// A program with planted stand-ins whose owner is linked.
__attribute__((weak)) int planted_probe() { return 0; }
__attribute__((weak)) int planted_draw(const double*, int) { return 0; }
int planted_owner_anchor();
int planted_draw(const double v[3][8], int n);
int main() {
  const double v[3][8] = {};
  static const double flat[24] = {};
  return planted_probe() + planted_owner_anchor() + planted_draw(v, 0) + planted_draw(flat, 0) == 7 ? 0 : 1;
}
