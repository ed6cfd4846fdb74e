// Program entry. Start-up grows here stage by stage; for now it identifies the
// build.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  std::fprintf(stderr, "kelvane: start\n");
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--demo") == 0) std::printf("kelvane: demo\n");
  return 0;
}
