/* The GIF rows' native floor, with the host's giflib; built and run by scripts/bench.sh.
 *   native-gif make OUT WIDTH HEIGHT FRAMES   writes an animation of FRAMES full frames
 *   native-gif time FILE REPS                 after a warm-up, REPS timings (ms) of each of
 *       "first": the first image decoded whole into RGBA pixels, the least any reader
 *                of the first frame does;
 *       "whole": DGifSlurp, every frame's pixels, as a reader that takes the whole file does;
 *     printed as "first MEDIAN MIN MAX" and "whole MEDIAN MIN MAX". */
#include <gif_lib.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int make(const char *path, int w, int h, int frames) {
  int err = 0;
  GifFileType *gif = EGifOpenFileName(path, false, &err);
  if (!gif) return 1;
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i) {  /* a colour cube of 8 x 8 x 4 */
    colours[i].Red = (GifByteType)((i >> 5) * 255 / 7);
    colours[i].Green = (GifByteType)(((i >> 2) & 7) * 255 / 7);
    colours[i].Blue = (GifByteType)((i & 3) * 255 / 3);
  }
  ColorMapObject *map = GifMakeMapObject(256, colours);
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_ERROR) return 1;
  const unsigned char loop[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, count[] = {1, 0, 0};
  EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
  EGifPutExtensionBlock(gif, sizeof loop, loop);
  EGifPutExtensionBlock(gif, sizeof count, count);
  EGifPutExtensionTrailer(gif);
  GifPixelType *row = malloc((size_t)w);
  for (int f = 0; f < frames; ++f) {
    GraphicsControlBlock gcb = {DISPOSAL_UNSPECIFIED, false, 4, NO_TRANSPARENT_COLOR};
    GifByteType ext[4];
    size_t n = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, (int)n, ext);
    if (EGifPutImageDesc(gif, 0, 0, w, h, false, NULL) == GIF_ERROR) return 1;
    for (int y = 0; y < h; ++y) {  /* broad rings and bars that move from frame to frame */
      for (int x = 0; x < w; ++x) {
        const int dx = x - w / 2 - f % 37, dy = y - h / 2;
        row[x] = (GifPixelType)(((dx * dx + dy * dy) / 400 * 9 + (x + f) / 40 * 64 + f / 10) & 0xFF);
      }
      if (EGifPutLine(gif, row, w) == GIF_ERROR) return 1;
    }
  }
  free(row);
  GifFreeMapObject(map);
  return EGifCloseFile(gif, &err) == GIF_OK ? 0 : 1;
}

/* The first image into RGBA pixels of the logical screen. */
static int first_image(const char *path) {
  int err = 0, transparent = -1, ok = 0;
  GifFileType *gif = DGifOpenFileName(path, &err);
  if (!gif) return 0;
  GifRecordType type;
  while (DGifGetRecordType(gif, &type) == GIF_OK && type == EXTENSION_RECORD_TYPE) {
    int code;
    GifByteType *block;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
    if (code == GRAPHICS_EXT_FUNC_CODE && block) {
      GraphicsControlBlock gcb;
      if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
    }
    while (block && DGifGetExtensionNext(gif, &block) == GIF_OK) {}
  }
  if (type == IMAGE_DESC_RECORD_TYPE && DGifGetImageDesc(gif) == GIF_OK) {
    const GifImageDesc *d = &gif->Image;
    const ColorMapObject *map = d->ColorMap ? d->ColorMap : gif->SColorMap;
    uint8_t *rgba = calloc((size_t)gif->SWidth * gif->SHeight, 4), *line = malloc((size_t)d->Width);
    ok = rgba && line && map;
    for (int y = 0; ok && y < d->Height; ++y) {
      ok = DGifGetLine(gif, line, d->Width) == GIF_OK;
      if (y + d->Top >= gif->SHeight) continue;
      for (int x = 0; ok && x < d->Width && x + d->Left < gif->SWidth; ++x) {
        uint8_t *p = rgba + ((size_t)(y + d->Top) * gif->SWidth + x + d->Left) * 4;
        if (line[x] == transparent || line[x] >= map->ColorCount) continue;
        p[0] = map->Colors[line[x]].Red, p[1] = map->Colors[line[x]].Green, p[2] = map->Colors[line[x]].Blue;
        p[3] = 255;
      }
    }
    free(rgba);
    free(line);
  }
  DGifCloseFile(gif, &err);
  return ok;
}

static int whole_file(const char *path) {
  int err = 0;
  GifFileType *gif = DGifOpenFileName(path, &err);
  if (!gif) return 0;
  const int ok = DGifSlurp(gif) == GIF_OK;
  DGifCloseFile(gif, &err);
  return ok;
}

static int by_value(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

static int time_it(const char *label, int (*run)(const char *), const char *path, int reps) {
  double *ms = malloc(sizeof(double) * (size_t)reps);
  if (!run(path)) return 1;  /* the warm-up */
  for (int i = 0; i < reps; ++i) {
    const double t0 = now_ms();
    if (!run(path)) return 1;
    ms[i] = now_ms() - t0;
  }
  qsort(ms, (size_t)reps, sizeof *ms, by_value);
  const double median = reps % 2 ? ms[reps / 2] : (ms[reps / 2 - 1] + ms[reps / 2]) / 2;
  printf("%s %.3f %.3f %.3f\n", label, median, ms[0], ms[reps - 1]);
  free(ms);
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 6 && strcmp(argv[1], "make") == 0) return make(argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
  if (argc == 4 && strcmp(argv[1], "time") == 0) {
    const int reps = atoi(argv[3]) > 0 ? atoi(argv[3]) : 5;
    return time_it("first", first_image, argv[2], reps) || time_it("whole", whole_file, argv[2], reps);
  }
  fprintf(stderr, "usage: native-gif make OUT WIDTH HEIGHT FRAMES | native-gif time FILE REPS\n");
  return 2;
}
