/* The two block helpers the compiler may call even in freestanding code
   (structure copies, zeroed arrays). Byte loops: they are for tests, not
   speed. */
typedef unsigned int size_t;

void* memcpy(void* dst, const void* src, size_t n) {
  unsigned char* d = dst;
  const unsigned char* s = src;
  while (n--) *d++ = *s++;
  return dst;
}

void* memset(void* dst, int value, size_t n) {
  unsigned char* d = dst;
  while (n--) *d++ = (unsigned char)value;
  return dst;
}
