/* Linked into every module of the AddressSanitizer and fuzz builds.
 *
 * LeakSanitizer scans each thread's dynamic TLS blocks. When it cannot tell
 * where a module's block came from, its runtime (clang 14, gcc 12) takes a
 * block that starts 16 bytes into a page for one with a 16-byte header before
 * it, and reads that header's start and size. A block the C library allocated
 * from the heap can start there: the header is then the heap chunk's, and the
 * scan at exit reads wild addresses and the process aborts. A block aligned
 * to 32 bytes is allocated over-sized and rounded up, so it never starts 16
 * bytes into a page. This variable raises the module's TLS alignment to 32;
 * nothing reads it. */
__attribute__((used, aligned(32), visibility("hidden"))) __thread char tl_tls_block_align;
