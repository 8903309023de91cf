/* The floor of a PNG thumbnail: the same file decoded whole by the host's libspng
 * into the rows Quorvel's decoder asks for (8-bit RGB, or RGBA when the picture
 * may be transparent), timed natively. Built and run by scripts/bench.sh.
 *   png_floor REPS FILE...   prints "FILE<TAB>median ms<TAB>min ms<TAB>max ms"
 */
#include <spng.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static int cmp(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* One whole decode, reading the file as a stream like the DLL does. */
static int decode(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  spng_ctx* ctx = spng_ctx_new(0);
  struct spng_ihdr ihdr;
  struct spng_trns trns;
  size_t size = 0;
  unsigned char* image = NULL;
  int ret = spng_set_png_file(ctx, f) || spng_get_ihdr(ctx, &ihdr);
  if (!ret) {
    const int alpha = ihdr.color_type == 4 || ihdr.color_type == 6 || spng_get_trns(ctx, &trns) == 0;
    const int fmt = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    ret = spng_decoded_image_size(ctx, fmt, &size);
    if (!ret && (image = malloc(size)) == NULL) ret = -1;
    if (!ret) ret = spng_decode_image(ctx, image, size, fmt, SPNG_DECODE_TRNS);
  }
  free(image);
  spng_ctx_free(ctx);
  fclose(f);
  return ret;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: png_floor REPS FILE...\n");
    return 2;
  }
  const int reps = atoi(argv[1]) > 0 ? atoi(argv[1]) : 1;
  double* ms = malloc(sizeof(double) * reps);
  for (int i = 2; i < argc; ++i) {
    if (decode(argv[i]) != 0) { /* the warm-up, and a check */
      printf("%s\tfailed\n", argv[i]);
      continue;
    }
    for (int r = 0; r < reps; ++r) {
      const double t0 = now_ms();
      decode(argv[i]);
      ms[r] = now_ms() - t0;
    }
    qsort(ms, reps, sizeof(double), cmp);
    const double median = reps % 2 ? ms[reps / 2] : (ms[reps / 2 - 1] + ms[reps / 2]) / 2;
    printf("%s\t%.3f\t%.3f\t%.3f\n", argv[i], median, ms[0], ms[reps - 1]);
  }
  free(ms);
  return 0;
}
