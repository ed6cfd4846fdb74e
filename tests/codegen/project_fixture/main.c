/* The rebuilt program: records how it was started in a marker file in its
 * working folder (the project root), then ends. */
#include <stdio.h>

int main(int argc, char** argv) {
  FILE* f = fopen("kx-runtime.started", "w");
  if (!f) return 1;
  for (int i = 1; i < argc; i++) fprintf(f, "%s\n", argv[i]);
  return fclose(f) == 0 ? 0 : 1;
}
